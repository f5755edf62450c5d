#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace klarinto::asr {

enum class Task { transcribe, translate };
enum class ChunkingStrategy { none, voiceActivity };

// How the engine decodes. Defaults are the engine's own; the speech session sets every field.
struct DecodingOptions {
    Task task = Task::transcribe;
    std::string language = "nl"; // a Whisper language code
    bool detectLanguage = false; // pick the language from the audio instead
    float temperature = 0.0f;    // first attempt; 0 is greedy
    float temperatureIncrementOnFallback = 0.2f;
    int temperatureFallbackCount = 5; // re-decodes of a window at a raised temperature
    int sampleLength = 224;           // tokens decoded per window at most
    int topK = 5;                     // candidates sampled from above temperature 0
    bool usePrefillPrompt = true;     // force language and task; off: the language is detected
    bool skipSpecialTokens = true;    // off: the text shows the special tokens too
    bool withoutTimestamps = true;    // only text tokens; timestamp decoding is not offered
    double windowClipTime = 1.0;      // seconds: a later window with no more audio than this is not decoded
    std::vector<int> promptTokens;    // previous text, placed behind <|startofprev|>
    std::vector<int> prefixTokens;    // forced at the start of every window's text
    bool suppressBlank = false;       // no blank or end-of-text as a window's first token
    std::vector<int> suppressTokens;  // never produced
    std::optional<float> compressionRatioThreshold = 2.4f;
    std::optional<float> logProbThreshold = -1.0f;
    std::optional<float> firstTokenLogProbThreshold = -1.5f;
    std::optional<float> noSpeechThreshold = 0.6f;
    int concurrentWorkerCount = 0; // windows decoded at once; 0: the engine's default (1)
    ChunkingStrategy chunkingStrategy = ChunkingStrategy::none;
    std::uint64_t seed = 0; // top-k sampling is reproducible for a given seed
    // Encode only the audio of a short window (plus one second of silence, in whole seconds)
    // instead of a whole 30 s window. Much faster for short recordings, but the model was
    // trained on whole windows and can lose accuracy, so it is off unless asked for.
    bool shortenEncoderInput = false;

    friend bool operator==(const DecodingOptions &, const DecodingOptions &) = default;
};

// Reported while a window decodes (after every token) and when it ends.
struct TranscriptionProgress {
    int windowId = 0;         // numbered from 0 in the order windows start, across workers
    std::string text;         // the window's text so far
    int windowFallbacks = 0;  // re-decodes of this window so far
    int totalFallbacks = 0;   // re-decodes of every window of this transcription so far
    double temperature = 0.0; // of the running attempt
};

// A piece of text the engine will not revise any more (one per decoded window).
struct TranscriptionSegment {
    int id = 0;      // numbered in the order segments are confirmed
    int seek = 0;    // the window's first mel frame (10 ms each) in the whole recording
    float start = 0; // seconds from the start of the recording
    float end = 0;
    std::string text;
    std::vector<int> tokens;
    float temperature = 0;
    float averageLogProb = 0;
    float compressionRatio = 0;
    float noSpeechProbability = 0;
};

// One result per voice-activity chunk (one for the whole recording without chunking).
struct TranscriptionResult {
    std::string text;
    std::string language;
    double start = 0; // seconds
    double end = 0;
    std::vector<TranscriptionSegment> segments;
};

struct TranscriptionMetrics {
    double loadMilliseconds = 0; // of the model, when the engine was made
    double melMilliseconds = 0;
    double encodeMilliseconds = 0;
    double decodeMilliseconds = 0;
    int windows = 0;
    int tokens = 0;
    int fallbacks = 0;
};

// Return false to end the window's decoding early (its text so far is kept).
using ProgressCallback = std::function<bool(const TranscriptionProgress &)>;
using SegmentCallback = std::function<void(const std::vector<TranscriptionSegment> &)>;

} // namespace klarinto::asr
