#pragma once

// The vocabulary of a dictation's performance trail: the checkpoints recorded on the
// continuous clock (Clock::continuousNow, which counts time asleep), the trace that holds
// them, the millisecond durations derived from it, and the names of the logged lifecycle
// phases and inference outcomes.

#include "foundation/clock.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

namespace klarinto {

enum class DictationPerformanceCheckpoint {
    sessionRequested,
    captureStarted,
    released,
    releaseTailCompleted,
    audioStopped,
    audioDrainCompleted,
    safeTextStarted,
    safeTextCompleted,
    polishStarted,
    polishCompleted,
    insertionStarted,
    insertionCompleted,
    visibleCompletion,
};

inline constexpr std::array<DictationPerformanceCheckpoint, 13> kAllDictationPerformanceCheckpoints = {
    DictationPerformanceCheckpoint::sessionRequested,  DictationPerformanceCheckpoint::captureStarted,
    DictationPerformanceCheckpoint::released,          DictationPerformanceCheckpoint::releaseTailCompleted,
    DictationPerformanceCheckpoint::audioStopped,      DictationPerformanceCheckpoint::audioDrainCompleted,
    DictationPerformanceCheckpoint::safeTextStarted,   DictationPerformanceCheckpoint::safeTextCompleted,
    DictationPerformanceCheckpoint::polishStarted,     DictationPerformanceCheckpoint::polishCompleted,
    DictationPerformanceCheckpoint::insertionStarted,  DictationPerformanceCheckpoint::insertionCompleted,
    DictationPerformanceCheckpoint::visibleCompletion,
};

// "session_requested" … "visible_completion".
std::string_view rawValue(DictationPerformanceCheckpoint checkpoint);
std::optional<DictationPerformanceCheckpoint> checkpointFromRawValue(std::string_view raw);

// What the speech session reports about its last transcription.
struct SpeechInferencePerformanceMetrics {
    std::int64_t queueMilliseconds = 0;  // request until the model was granted
    std::int64_t decodeMilliseconds = 0; // grant until the transcription finished
    bool operator==(const SpeechInferencePerformanceMetrics &) const = default;
};

// One dictation's checkpoints; a plain value owned by the controller on the main thread.
struct DictationPerformanceTrace {
    std::map<DictationPerformanceCheckpoint, ContinuousTimePoint> checkpoints;
    std::optional<SpeechInferencePerformanceMetrics> inference;
    std::int64_t accumulatedHistoryWriteMilliseconds = 0;
    bool hasHistoryWrite = false;

    // A later recording of the same checkpoint replaces the earlier one.
    void record(DictationPerformanceCheckpoint checkpoint, ContinuousTimePoint at) { checkpoints[checkpoint] = at; }
    void addHistoryWrite(std::int64_t milliseconds)
    {
        accumulatedHistoryWriteMilliseconds += milliseconds;
        hasHistoryWrite = true;
    }
};

// Millisecond durations of one dictation; absent where an input was missing.
struct DictationPerformanceMetrics {
    std::optional<std::int64_t> hotkeyToCaptureMilliseconds;
    std::optional<std::int64_t> captureMilliseconds;
    std::optional<std::int64_t> releaseTailMilliseconds;
    std::optional<std::int64_t> audioStopMilliseconds;
    std::optional<std::int64_t> audioDrainMilliseconds;
    std::optional<std::int64_t> inferenceQueueMilliseconds;
    std::optional<std::int64_t> decodeMilliseconds;
    std::optional<std::int64_t> safeTextMilliseconds;
    std::optional<std::int64_t> polishMilliseconds;
    std::optional<std::int64_t> historyWriteMilliseconds;
    std::optional<std::int64_t> insertionMilliseconds;
    std::optional<std::int64_t> releaseToVisibleCompletionMilliseconds;
    std::optional<std::int64_t> totalMilliseconds;
    bool operator==(const DictationPerformanceMetrics &) const = default;
};

// Whole milliseconds from `from` to `to`, truncated; absent when `to` lies before `from`.
std::optional<std::int64_t> durationMilliseconds(ContinuousTimePoint from, ContinuousTimePoint to);

// Absent unless both checkpoints are in the trace.
std::optional<std::int64_t> checkpointMilliseconds(const DictationPerformanceTrace &trace,
                                                   DictationPerformanceCheckpoint from,
                                                   DictationPerformanceCheckpoint to);

DictationPerformanceMetrics makePerformanceMetrics(const DictationPerformanceTrace &trace);

// JSON: field names as keys. Inference figures need both keys; metrics leave absent
// fields out and accept any missing key. Decoding throws nlohmann::json::exception.
void to_json(nlohmann::json &json, const SpeechInferencePerformanceMetrics &metrics);
void from_json(const nlohmann::json &json, SpeechInferencePerformanceMetrics &metrics);
void to_json(nlohmann::json &json, const DictationPerformanceMetrics &metrics);
void from_json(const nlohmann::json &json, DictationPerformanceMetrics &metrics);

// The processing phases written to the lifecycle log.
enum class DictationLifecyclePhase {
    stopRequested,
    audioStopping,
    audioStopped,
    audioDrainStarted,
    audioDrainCompleted,
    speechFinishStarted,
    speechInputClosed,
    analyzerFinalizeStarted,
    analyzerFinalizeCompleted,
    speechStreamsCompleted,
    speechDeadlineExceeded,
    speechFinishCompleted,
    safeTextPrepared,
    writingAssistantStarted,
    writingAssistantCompleted,
    insertionStarted,
    insertionCompleted,
    processingCompleted,
    controllerDeadlineExceeded,
};

// "stop_requested" … "controller_deadline_exceeded".
std::string_view phaseName(DictationLifecyclePhase phase);

// The outcome of one speech inference as the speech session logs it.
enum class WhisperInferenceOutcome { noAudio, started, succeeded, empty, failed };

// "no_audio", "started", "succeeded", "empty", "failed".
std::string_view outcomeName(WhisperInferenceOutcome outcome);

} // namespace klarinto
