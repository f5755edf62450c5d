#include "speech/asr_speech_engine.h"

#include "asr/whisper_engine.h"

namespace klarinto::speech {

namespace {

asr::DecodingOptions toAsr(const WhisperDecodingOptions &options)
{
    asr::DecodingOptions mapped;
    mapped.task =
        options.task == WhisperDecodingOptions::Task::translate ? asr::Task::translate : asr::Task::transcribe;
    mapped.language = options.language;
    mapped.detectLanguage = options.detectLanguage;
    mapped.temperature = options.temperature;
    mapped.temperatureIncrementOnFallback = options.temperatureIncrementOnFallback;
    mapped.temperatureFallbackCount = options.temperatureFallbackCount;
    mapped.sampleLength = options.sampleLength;
    mapped.topK = options.topK;
    mapped.usePrefillPrompt = options.usePrefillPrompt;
    mapped.skipSpecialTokens = options.skipSpecialTokens;
    // Timestamps, word timestamps, the initial-timestamp and seek limits and clip timestamps
    // are never asked for by the session; the engine decodes without timestamps.
    mapped.withoutTimestamps = true;
    mapped.windowClipTime = options.windowClipTime;
    mapped.promptTokens = options.promptTokens.value_or(std::vector<int>{});
    mapped.prefixTokens = options.prefixTokens.value_or(std::vector<int>{});
    mapped.suppressBlank = options.suppressBlank;
    mapped.suppressTokens = options.suppressTokens;
    mapped.compressionRatioThreshold = options.compressionRatioThreshold;
    mapped.logProbThreshold = options.logProbThreshold;
    mapped.firstTokenLogProbThreshold = options.firstTokenLogProbThreshold;
    mapped.noSpeechThreshold = options.noSpeechThreshold;
    mapped.concurrentWorkerCount = options.concurrentWorkerCount.value_or(0);
    mapped.chunkingStrategy = options.chunkingStrategy == WhisperDecodingOptions::ChunkingStrategy::voiceActivity
                                  ? asr::ChunkingStrategy::voiceActivity
                                  : asr::ChunkingStrategy::none;
    return mapped;
}

std::vector<EngineSegment> fromAsr(const std::vector<asr::TranscriptionSegment> &segments)
{
    std::vector<EngineSegment> copies;
    copies.reserve(segments.size());
    for (const auto &segment : segments) copies.push_back({segment.id, segment.seek, segment.start, segment.text});
    return copies;
}

asr::SegmentCallback toAsr(EngineSegmentCallback callback)
{
    if (!callback) return {};
    return [callback = std::move(callback)](const std::vector<asr::TranscriptionSegment> &segments) {
        callback(fromAsr(segments));
    };
}

class AsrPipeline final : public SpeechEnginePipeline
{
public:
    AsrPipeline(std::unique_ptr<asr::WhisperEngine> engine, std::string folder)
        : m_engine(std::move(engine)), m_folder(std::move(folder))
    {}

    std::optional<std::string> modelFolder() const override { return m_folder; }

    std::vector<EngineResult> transcribe(const std::vector<float> &samples, const WhisperDecodingOptions &options,
                                         EngineProgressCallback progress, EngineSegmentCallback segments,
                                         EngineCancelFlag cancel) override
    {
        asr::ProgressCallback onProgress;
        if (progress)
            onProgress = [progress = std::move(progress)](const asr::TranscriptionProgress &report) {
                return progress(EngineProgress{report.windowId, report.text, double(report.totalFallbacks)});
            };
        try {
            std::vector<EngineResult> results;
            for (auto &result :
                 m_engine->transcribe(samples, toAsr(options), onProgress, toAsr(std::move(segments)), cancel))
                results.push_back({std::move(result.text)});
            return results;
        } catch (const asr::AsrError &error) {
            throw EngineError(error.what());
        }
    }

    EngineSegmentCallback segmentDiscoveryCallback() const override
    {
        std::lock_guard lock(m_mutex);
        return m_ownCallback;
    }

    void setSegmentDiscoveryCallback(EngineSegmentCallback callback) override
    {
        std::lock_guard lock(m_mutex);
        m_ownCallback = callback;
        m_engine->setSegmentDiscoveryCallback(toAsr(std::move(callback)));
    }

    std::optional<EngineMetrics> lastMetrics() const override
    {
        const asr::TranscriptionMetrics metrics = m_engine->lastMetrics();
        return EngineMetrics{metrics.loadMilliseconds,   metrics.melMilliseconds, metrics.encodeMilliseconds,
                             metrics.decodeMilliseconds, metrics.windows,         metrics.tokens,
                             metrics.fallbacks};
    }

private:
    std::unique_ptr<asr::WhisperEngine> m_engine;
    std::string m_folder;
    mutable std::mutex m_mutex;
    EngineSegmentCallback m_ownCallback;
};

} // namespace

std::shared_ptr<SpeechEnginePipeline> AsrSpeechEngine::createPipeline(const PipelineConfiguration &configuration)
{
    try {
        // The session's own warm-up transcription prewarms the model; loading maps the files.
        return std::make_shared<AsrPipeline>(
            asr::WhisperEngine::load(configuration.modelFolder, configuration.tokenizerFolder),
            configuration.modelFolder);
    } catch (const asr::AsrError &error) {
        throw EngineError(error.what());
    }
}

} // namespace klarinto::speech
