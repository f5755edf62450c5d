/*
 * Adapts the Whisper engine to the speech engine interface. Creating a pipeline loads an engine
 * and wraps it with its model folder; the pipeline then forwards calls to that engine. Loading and
 * transcribing each take the caller's cancel token, which is bridged to the engine's own token
 * type only for as long as that one call runs.
 */
#include "speech/asr_speech_engine.h"

#include "asr/whisper_engine.h"

namespace klarinto::speech {

namespace {

// The engine polls a flag of its own between its steps; the caller's token sets it while this
// lives.
class EngineCancel
{
public:
    // The callback holds its own copy of the token, which shares the flag with m_token, so
    // cancelling the copy is seen by the engine.
    explicit EngineCancel(const CancelToken &cancel) : m_bridge(cancel.onCancel([token = m_token] { token.cancel(); }))
    {}
    const asr::CancelToken &token() const { return m_token; }

private:
    // Members are built in declaration order and destroyed in reverse, so the registration also
    // ends before this token does.
    asr::CancelToken m_token; // before the bridge, which copies it
    CancelRegistration m_bridge;
};

class AsrPipeline final : public SpeechEnginePipeline
{
public:
    AsrPipeline(std::unique_ptr<asr::WhisperEngine> engine, std::string folder)
        : m_engine(std::move(engine)), m_folder(std::move(folder))
    {}

    std::optional<std::string> modelFolder() const override { return m_folder; }

    std::vector<asr::TranscriptionResult> transcribe(const std::vector<float> &samples,
                                                     const asr::DecodingOptions &options,
                                                     asr::ProgressCallback progress, asr::SegmentCallback segments,
                                                     CancelToken cancel) override
    {
        // Must stay a named local: it keeps the bridge registered until the engine returns.
        const EngineCancel engineCancel(cancel);
        return m_engine->transcribe(samples, options, progress, segments, engineCancel.token());
    }

    asr::SegmentCallback segmentDiscoveryCallback() const override { return m_engine->segmentDiscoveryCallback(); }

    void setSegmentDiscoveryCallback(asr::SegmentCallback callback) override
    {
        m_engine->setSegmentDiscoveryCallback(std::move(callback));
    }

    std::optional<asr::TranscriptionMetrics> lastMetrics() const override { return m_engine->lastMetrics(); }

    std::string kernelChoice() const override
    {
        const asr::KernelChoice &choice = m_engine->kernelChoice();
        // A name "a" with reason "b" gives "a (b)"; without a name the reason is dropped too.
        return choice.name.empty() ? std::string() : choice.name + " (" + choice.reason + ")";
    }

private:
    std::unique_ptr<asr::WhisperEngine> m_engine;
    std::string m_folder;
};

} // namespace

std::shared_ptr<SpeechEnginePipeline> AsrSpeechEngine::createPipeline(const PipelineConfiguration &configuration)
{
    // The session's own warm-up transcription prewarms the model; loading maps the files.
    const EngineCancel engineCancel(configuration.cancel);
    // The bridge ends when this function returns, so cancelling the configuration's token later
    // does not reach the loaded engine through it; each transcription brings its own token.
    return std::make_shared<AsrPipeline>(asr::WhisperEngine::load(configuration.modelFolder,
                                                                  configuration.tokenizerFolder,
                                                                  configuration.cacheFolder, engineCancel.token()),
                                         configuration.modelFolder);
}

} // namespace klarinto::speech
