#pragma once

#include "speech/speech_session.h"

#include <memory>

namespace klarinto {

struct SpeechAudioForwardingSummary {
    int enqueuedBufferCount = 0;
    int forwardedBufferCount = 0;
    int droppedBufferCount = 0;

    friend bool operator==(const SpeechAudioForwardingSummary &, const SpeechAudioForwardingSummary &) = default;
};

// Carries captured packets from the real-time audio thread to a speech session, in capture
// order. At most `capacity` packets wait; while full, newer packets are refused (the oldest
// are kept) and counted as dropped. Offering never waits: no lock, no allocation, one
// non-blocking wake-up write.
//
// Construct on a thread with an event loop: it runs the consumer, whose every append hops onto
// the session's own executor and back, one at a time.
// Destroying the forwarder finishes its stream, so the consumer delivers what is buffered and
// then lets go of the session.
class SpeechAudioForwarder
{
public:
    static constexpr int defaultCapacity = 1024;

    SpeechAudioForwarder(std::shared_ptr<SpeechTranscriptionSession> session, int capacity);
    ~SpeechAudioForwarder();
    SpeechAudioForwarder(const SpeechAudioForwarder &) = delete;
    SpeechAudioForwarder &operator=(const SpeechAudioForwarder &) = delete;

    // Audio thread; single producer.
    void enqueue(AudioBufferPacket packet);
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
