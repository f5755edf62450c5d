#pragma once
// The port through which the speech services drive a Whisper speech-recognition engine, in the
// engine's own option, progress, result and error types (src/asr). Every call may block for
// long; the services call them off their own thread.

#include "asr/error.h"
#include "asr/options.h"
#include "foundation/cancel_token.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace klarinto::speech {

// A loaded model.
class SpeechEnginePipeline
{
public:
    virtual ~SpeechEnginePipeline() = default;

    // The folder the model was loaded from, when the engine reports one.
    virtual std::optional<std::string> modelFolder() const = 0;

    // Transcribes 16 kHz mono samples; one result per audio chunk. Throws asr::AsrError (of kind
    // cancelled soon after `cancel` fires: the engine checks it between its steps).
    virtual std::vector<asr::TranscriptionResult> transcribe(const std::vector<float> &samples,
                                                             const asr::DecodingOptions &options,
                                                             asr::ProgressCallback progress,
                                                             asr::SegmentCallback segments, CancelToken cancel) = 0;

    // The engine object's own segment-discovery callback (used when none is passed).
    virtual asr::SegmentCallback segmentDiscoveryCallback() const = 0;
    virtual void setSegmentDiscoveryCallback(asr::SegmentCallback callback) = 0;

    virtual std::optional<asr::TranscriptionMetrics> lastMetrics() const = 0;

    // Which of its compute kernels the engine chose for this CPU, and why (for the log); empty
    // when it has no choice to report.
    virtual std::string kernelChoice() const { return {}; }
};

struct PipelineConfiguration {
    std::string modelFolder;
    std::string tokenizerFolder;
    std::string downloadBase;
    std::string cacheFolder; // where the engine may keep what it measured about this CPU; none when empty
    bool prewarm = false;
    bool load = true;
    bool download = false;
    // A load stops soon after this fires (asr::AsrError of kind cancelled) and keeps nothing:
    // a quit or a change of model need not wait for it.
    CancelToken cancel;
};

// Builds pipelines. Throws asr::AsrError.
class SpeechEngine
{
public:
    virtual ~SpeechEngine() = default;
    virtual std::shared_ptr<SpeechEnginePipeline> createPipeline(const PipelineConfiguration &configuration) = 0;
};

} // namespace klarinto::speech
