#pragma once

#include "platform/audio_buffer_packet.h"
#include "platform/audio_input.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace klarinto {

class SerialExecutor;

struct AudioCaptureState {
    enum class Kind { failed, idle, starting, capturing, stopped };
    Kind kind = Kind::idle;
    QString message; // a complete Dutch sentence, only with `failed`

    static AudioCaptureState failed(QString message) { return {Kind::failed, std::move(message)}; }
    bool operator==(const AudioCaptureState &) const = default;
};

struct AudioCaptureError {
    enum class Kind { noInput, engineFailed };
    Kind kind = Kind::noInput;
    QString description;
};

enum class AudioCaptureInterruption { inputConfigurationChanged };

inline const QString audioCaptureNoInputMessage = QStringLiteral("Geen microfooningang beschikbaar.");
inline const QString audioCaptureStartFailedMessage = QStringLiteral("De microfoon kon niet starten.");
inline const QString audioCaptureConfigurationChangedMessage =
    QStringLiteral("De microfoon is losgekoppeld of gewijzigd. Controleer je invoerapparaat en probeer opnieuw.");

// Records the default input while a dictation listens. Start, stop and configuration recovery
// run one at a time on the service's own thread; buffers and levels arrive on the audio thread.
class AudioCaptureService
{
public:
    // Audio thread: the buffer is the input's own, valid only during the call; a handler that keeps
    // it makes its copy, and must neither wait nor throw.
    using BufferHandler = std::function<void(const AudioPcmBuffer &buffer, double speechLevel)>;
    using LevelHandler = std::function<void(double smoothedLevel)>;            // audio thread
    using InterruptionHandler = std::function<void(AudioCaptureInterruption)>; // service thread

    AudioCaptureService(std::unique_ptr<AudioInput> audioEngine, BufferHandler onBuffer, LevelHandler onAudioLevel,
                        InterruptionHandler onInterruption);
    // Waits for an operation already running on the service thread, then ends a running capture.
    ~AudioCaptureService();
    AudioCaptureService(const AudioCaptureService &) = delete;
    AudioCaptureService &operator=(const AudioCaptureService &) = delete;

    // No error: capture runs (or already ran).
    QCoro::Task<std::optional<AudioCaptureError>> start();
    QCoro::Task<void> stop();

    AudioCaptureState state() const;

private:
    struct Core;
    std::shared_ptr<Core> m_core;
    std::unique_ptr<SerialExecutor> m_executor;
};

} // namespace klarinto
