#pragma once

#include "speech/speech_engine.h"

#include <memory>
#include <mutex>
#include <string>

namespace klarinto::speech {

// The one loaded model of the process, shared by every speech session: a rebuilt session, or a
// session that keeps a recording beside the fresh one, costs no second load and no second copy
// in memory. The sessions hold the pipeline they use; this only remembers it, so the model is
// released when the last session lets go of it. An installation publishes its new pipeline
// here, and every session takes that one at its next load.
class SharedSpeechModel
{
public:
    // The pipeline for `configuration`'s model and tokenizer folders: the one held already, or
    // one loaded now through `engine`. Blocks for the whole load; call it off the caller's own
    // thread. A second caller during a load waits for that load instead of loading again.
    // Throws what the engine throws.
    std::shared_ptr<SpeechEnginePipeline> pipeline(SpeechEngine &engine, const PipelineConfiguration &configuration);

    // Makes `pipeline` (just installed) the model of those folders, in place of any held before.
    void publish(const PipelineConfiguration &configuration, const std::shared_ptr<SpeechEnginePipeline> &pipeline);

    // Whether `pipeline` is still the model the sessions share (not replaced since).
    bool isCurrent(const std::shared_ptr<SpeechEnginePipeline> &pipeline) const;

    // The warm-up transcription runs once per loaded model, not once per session.
    void markWarm(const std::shared_ptr<SpeechEnginePipeline> &pipeline);
    bool isWarm(const std::shared_ptr<SpeechEnginePipeline> &pipeline) const;

private:
    std::mutex m_loading; // held for a whole load
    mutable std::mutex m_mutex;
    std::string m_modelFolder;
    std::string m_tokenizerFolder;
    std::weak_ptr<SpeechEnginePipeline> m_pipeline;
    std::weak_ptr<SpeechEnginePipeline> m_warm;
};

} // namespace klarinto::speech
