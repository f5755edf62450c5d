#pragma once
// The port through which the speech services drive a Whisper speech-recognition engine.
// Every call may block for long; the services call them off their own thread.

#include "asr/cancel.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace klarinto::speech {

struct WhisperDecodingOptions {
    enum class Task { transcribe, translate };
    enum class ChunkingStrategy { none, voiceActivity };

    bool verbose = false;
    Task task = Task::transcribe;
    std::string language = "nl";
    float temperature = 0;
    float temperatureIncrementOnFallback = 0.2f;
    int temperatureFallbackCount = 1;
    int sampleLength = 224;
    int topK = 5;
    bool usePrefillPrompt = true;
    bool detectLanguage = false;
    bool skipSpecialTokens = true;
    bool withoutTimestamps = true;
    bool wordTimestamps = false;
    std::optional<float> maxInitialTimestamp;
    std::optional<int> maxWindowSeek;
    std::vector<float> clipTimestamps;
    float windowClipTime = 0.1f;
    std::optional<std::vector<int>> promptTokens;
    std::optional<std::vector<int>> prefixTokens;
    bool suppressBlank = false;
    std::vector<int> suppressTokens;
    std::optional<float> compressionRatioThreshold = 2.4f;
    std::optional<float> logProbThreshold = -1.0f;
    std::optional<float> firstTokenLogProbThreshold = -1.5f;
    std::optional<float> noSpeechThreshold = 0.6f;
    std::optional<int> concurrentWorkerCount;
    ChunkingStrategy chunkingStrategy = ChunkingStrategy::none;

    friend bool operator==(const WhisperDecodingOptions &, const WhisperDecodingOptions &) = default;
};

// Progress of one decoding window (window numbers are global across workers).
struct EngineProgress {
    int window = 0;
    std::string text; // UTF-8, the window's text so far
    double totalFallbacks = 0;
};

struct EngineSegment {
    int id = 0;
    int seek = 0;
    float start = 0;
    std::string text; // UTF-8
};

struct EngineResult {
    std::string text; // UTF-8
};

struct EngineMetrics {
    double loadMilliseconds = 0;
    double melMilliseconds = 0;
    double encodeMilliseconds = 0;
    double decodeMilliseconds = 0;
    int windows = 0;
    int tokens = 0;
    int fallbacks = 0;
};

// Set from any thread; the engine checks it between its steps and returns promptly.
using EngineCancelFlag = asr::CancelToken;

using EngineProgressCallback = std::function<bool(const EngineProgress &)>; // false asks the engine to stop
using EngineSegmentCallback = std::function<void(const std::vector<EngineSegment> &)>;

// Thrown by an engine (or its adapter) when a call fails.
class EngineError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A loaded model.
class SpeechEnginePipeline
{
public:
    virtual ~SpeechEnginePipeline() = default;

    // The folder the model was loaded from, when the engine reports one.
    virtual std::optional<std::string> modelFolder() const = 0;

    // Transcribes 16 kHz mono samples; one result per audio chunk. Throws EngineError.
    virtual std::vector<EngineResult> transcribe(const std::vector<float> &samples,
                                                 const WhisperDecodingOptions &options, EngineProgressCallback progress,
                                                 EngineSegmentCallback segments, EngineCancelFlag cancel) = 0;

    // The engine object's own segment-discovery callback (used when none is passed).
    virtual EngineSegmentCallback segmentDiscoveryCallback() const = 0;
    virtual void setSegmentDiscoveryCallback(EngineSegmentCallback callback) = 0;

    virtual std::optional<EngineMetrics> lastMetrics() const = 0;
};

struct PipelineConfiguration {
    std::string modelFolder;
    std::string tokenizerFolder;
    std::string downloadBase;
    bool prewarm = false;
    bool load = true;
    bool download = false;
};

// Builds pipelines. Throws EngineError.
class SpeechEngine
{
public:
    virtual ~SpeechEngine() = default;
    virtual std::shared_ptr<SpeechEnginePipeline> createPipeline(const PipelineConfiguration &configuration) = 0;
};

} // namespace klarinto::speech
