#pragma once

#include "foundation/performance.h"
#include "platform/audio_buffer_packet.h"
#include "speech/async_support.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace klarinto {

enum class LocalSpeechEngine { whisper };

inline QString rawValue(LocalSpeechEngine)
{
    return QStringLiteral("whisper");
}

// One speech-engine session as the dictation controller drives it. Calls run one at a time
// on the session's executor; a call that suspends lets the next one in. Cancellation reaches
// an operation through its token.
class SpeechTranscriptionSession
{
public:
    virtual ~SpeechTranscriptionSession() = default;

    // Loads the model and warms it up once; throws on failure.
    virtual QCoro::Task<void> prepare(CancelToken token = {}) = 0;
    // Begins a recording; throws what prepare throws.
    virtual QCoro::Task<void> start(CancelToken token = {}) = 0;
    // Adds one captured buffer; cannot fail.
    virtual QCoro::Task<void> append(std::shared_ptr<const AudioPcmBuffer> buffer, double speechLevel) = 0;
    // The final raw text, or the empty string when nothing usable was recognised.
    virtual QCoro::Task<QString> finish(CancelToken token = {}) = 0;
    virtual QCoro::Task<bool> hasRecoverableAudio() = 0;
    virtual QCoro::Task<QString> retryRecoverableTranscription(CancelToken token = {}) = 0;
    virtual QCoro::Task<void> discardRecoverableAudio() = 0;
    virtual QCoro::Task<void> cancel() = 0;
    virtual QCoro::Task<void> setPromptTerms(QStringList terms) = 0;
    virtual QCoro::Task<std::optional<SpeechInferencePerformanceMetrics>> inferencePerformanceMetrics() = 0;
};

} // namespace klarinto
