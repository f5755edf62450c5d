#pragma once

#include "speech/speech_session.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace klarinto {

struct SpeechAudioForwardingSummary {
    int enqueuedBufferCount = 0;
    int forwardedBufferCount = 0;
    int droppedBufferCount = 0;

    friend bool operator==(const SpeechAudioForwardingSummary &, const SpeechAudioForwardingSummary &) = default;
};

// Why a forwarder cannot carry audio; the controller refuses to start a recording on it.
enum class SpeechAudioForwarderError {
    wakeUpUnavailable, // the consumer's wake-up descriptor could not be opened
};

inline const QString audioForwarderWakeUpUnavailableMessage =
    QStringLiteral("De opname kon niet starten omdat het systeem geen middelen meer vrij had. Sluit een paar "
                   "programma's en probeer het opnieuw.");

QString description(SpeechAudioForwarderError error);

struct SpeechAudioForwarderOptions {
    // Opens the consumer's wake-up: a non-blocking, close-on-exec descriptor that counts writes
    // (an eventfd when empty); negative on failure.
    std::function<int()> openWakeUp;
    // Makes the private copy of a captured buffer on the audio thread (a plain copy when empty);
    // may throw std::bad_alloc.
    std::function<std::shared_ptr<const AudioPcmBuffer>(const AudioPcmBuffer &)> copyBuffer;
};

// Carries captured packets from the real-time audio thread to a speech session, in capture
// order. At most `capacity` packets wait; while full, newer packets are refused (the oldest
// are kept) and counted as dropped. Offering never waits: no lock, no allocation, one
// non-blocking wake-up write.
//
// Without its wake-up the forwarder is not ready: it carries nothing (every offer is dropped)
// and its drain ends at once, so a recording must not start on it.
//
// Construct on a thread with an event loop: it runs the consumer, whose every append hops onto
// the session's own executor and back, one at a time.
// Destroying the forwarder finishes its stream, so the consumer delivers what is buffered and
// then lets go of the session.
class SpeechAudioForwarder
{
public:
    static constexpr int defaultCapacity = 1024;

    SpeechAudioForwarder(std::shared_ptr<SpeechTranscriptionSession> session, int capacity,
                         SpeechAudioForwarderOptions options = {});
    ~SpeechAudioForwarder();
    SpeechAudioForwarder(const SpeechAudioForwarder &) = delete;
    SpeechAudioForwarder &operator=(const SpeechAudioForwarder &) = delete;

    // Empty when the forwarder can carry audio.
    std::optional<SpeechAudioForwarderError> error() const;

    // Audio thread; single producer.
    void enqueue(AudioBufferPacket packet);
    // Audio thread: makes the packet's private copy first. A copy that cannot be allocated is
    // counted as dropped; nothing is thrown into the audio server's callback.
    void enqueue(const AudioPcmBuffer &buffer, double speechLevel) noexcept;
    // Finishes the stream and waits until every buffered packet reached the session.
    QCoro::Task<SpeechAudioForwardingSummary> finishAndDrain();
    // Finishes the stream and stops the consumer before its next append; buffered packets are
    // released without reaching the session.
    void stopForwarding();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace klarinto
