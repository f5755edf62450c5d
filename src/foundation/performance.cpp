/*
 * Turns the time points recorded in a trace into optional millisecond durations, and carries those
 * durations to and from JSON. makePerformanceMetrics looks up pairs of checkpoints; a pair that is
 * incomplete or runs backwards gives an absent field, which encoding leaves out and decoding
 * restores as absent. One field table drives both JSON directions of the metrics, so their keys
 * cannot drift apart. The name arrays are indexed by enum value and have to follow the order of
 * the enum declarations.
 */
#include "foundation/performance.h"

#include <nlohmann/json.hpp>

#include <string>

namespace klarinto {

namespace {

// Position is the enum value: captureStarted is 1 and gives "capture_started". An enumerator
// inserted in the middle without its string here would shift the names after it.
constexpr std::array<std::string_view, 13> kCheckpointRawValues = {
    "session_requested",  "capture_started",       "released",          "release_tail_completed",
    "audio_stopped",      "audio_drain_completed", "safe_text_started", "safe_text_completed",
    "polish_started",     "polish_completed",      "insertion_started", "insertion_completed",
    "visible_completion",
};

// Same positional rule as above. With too few strings the array still compiles and its last
// entries are empty views.
constexpr std::array<std::string_view, 19> kPhaseNames = {
    "stop_requested",
    "audio_stopping",
    "audio_stopped",
    "audio_drain_started",
    "audio_drain_completed",
    "speech_finish_started",
    "speech_input_closed",
    "analyzer_finalize_started",
    "analyzer_finalize_completed",
    "speech_streams_completed",
    "speech_deadline_exceeded",
    "speech_finish_completed",
    "safe_text_prepared",
    "writing_assistant_started",
    "writing_assistant_completed",
    "insertion_started",
    "insertion_completed",
    "processing_completed",
    "controller_deadline_exceeded",
};

constexpr std::array<std::string_view, 5> kOutcomeNames = {"no_audio", "started", "succeeded", "empty", "failed"};

// The metrics fields in their declared order, with their JSON keys.
struct MetricsField {
    const char *key;
    // A pointer to member lets one loop read or write whichever field the entry names.
    std::optional<std::int64_t> DictationPerformanceMetrics::*member;
};
// A field left out of this table is neither encoded nor decoded, even when makePerformanceMetrics
// fills it.
constexpr std::array<MetricsField, 13> kMetricsFields = {{
    {"hotkeyToCaptureMilliseconds", &DictationPerformanceMetrics::hotkeyToCaptureMilliseconds},
    {"captureMilliseconds", &DictationPerformanceMetrics::captureMilliseconds},
    {"releaseTailMilliseconds", &DictationPerformanceMetrics::releaseTailMilliseconds},
    {"audioStopMilliseconds", &DictationPerformanceMetrics::audioStopMilliseconds},
    {"audioDrainMilliseconds", &DictationPerformanceMetrics::audioDrainMilliseconds},
    {"inferenceQueueMilliseconds", &DictationPerformanceMetrics::inferenceQueueMilliseconds},
    {"decodeMilliseconds", &DictationPerformanceMetrics::decodeMilliseconds},
    {"safeTextMilliseconds", &DictationPerformanceMetrics::safeTextMilliseconds},
    {"polishMilliseconds", &DictationPerformanceMetrics::polishMilliseconds},
    {"historyWriteMilliseconds", &DictationPerformanceMetrics::historyWriteMilliseconds},
    {"insertionMilliseconds", &DictationPerformanceMetrics::insertionMilliseconds},
    {"releaseToVisibleCompletionMilliseconds", &DictationPerformanceMetrics::releaseToVisibleCompletionMilliseconds},
    {"totalMilliseconds", &DictationPerformanceMetrics::totalMilliseconds},
}};

// Integers only: a fractional or textual figure is a malformed document, not a value to round.
std::int64_t integerAt(const nlohmann::json &json, const char *key)
{
    // at() throws on a missing key, which makes both inference figures mandatory; the metrics
    // decoder looks for the key before it calls here.
    const nlohmann::json &value = json.at(key);
    // The test is on the stored JSON type, so 12.0 is refused although its value is whole.
    if (!value.is_number_integer())
        throw nlohmann::json::type_error::create(302, std::string("expected an integer for ") + key, &value);
    return value.get<std::int64_t>();
}

} // namespace

std::string_view rawValue(DictationPerformanceCheckpoint checkpoint)
{
    // The index is unchecked: only declared enumerators may be passed.
    return kCheckpointRawValues[static_cast<std::size_t>(checkpoint)];
}

std::optional<DictationPerformanceCheckpoint> checkpointFromRawValue(std::string_view raw)
{
    // Searches through rawValue, so both directions use the same table. The match is exact and
    // case-sensitive.
    for (const DictationPerformanceCheckpoint checkpoint : kAllDictationPerformanceCheckpoints) {
        if (rawValue(checkpoint) == raw) return checkpoint;
    }
    return std::nullopt;
}

std::string_view phaseName(DictationLifecyclePhase phase)
{
    return kPhaseNames[static_cast<std::size_t>(phase)];
}

std::string_view outcomeName(WhisperInferenceOutcome outcome)
{
    return kOutcomeNames[static_cast<std::size_t>(outcome)];
}

std::optional<std::int64_t> durationMilliseconds(ContinuousTimePoint from, ContinuousTimePoint to)
{
    const auto elapsed = to - from;
    // Tested before truncation: -0.4 ms would otherwise become 0 and pass for a real duration.
    // Equal points do give 0.
    if (elapsed < ContinuousClock::duration::zero()) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

std::optional<std::int64_t> checkpointMilliseconds(const DictationPerformanceTrace &trace,
                                                   DictationPerformanceCheckpoint from,
                                                   DictationPerformanceCheckpoint to)
{
    const auto start = trace.checkpoints.find(from);
    const auto end = trace.checkpoints.find(to);
    // A missing checkpoint means the step was not recorded, which must stay distinct from a step
    // that took 0 ms.
    if (start == trace.checkpoints.end() || end == trace.checkpoints.end()) return std::nullopt;
    return durationMilliseconds(start->second, end->second);
}

DictationPerformanceMetrics makePerformanceMetrics(const DictationPerformanceTrace &trace)
{
    using C = DictationPerformanceCheckpoint;
    const auto span = [&trace](C from, C to) { return checkpointMilliseconds(trace, from, to); };
    DictationPerformanceMetrics metrics;
    // Neighbouring spans share a checkpoint but are truncated separately, so their sum can fall
    // below a span over the whole: 1.6 ms and 1.6 ms give 1 + 1, while 3.2 ms gives 3.
    metrics.hotkeyToCaptureMilliseconds = span(C::sessionRequested, C::captureStarted);
    metrics.captureMilliseconds = span(C::captureStarted, C::released);
    metrics.releaseTailMilliseconds = span(C::released, C::releaseTailCompleted);
    metrics.audioStopMilliseconds = span(C::releaseTailCompleted, C::audioStopped);
    metrics.audioDrainMilliseconds = span(C::audioStopped, C::audioDrainCompleted);
    // These two arrive as finished millisecond figures, not as checkpoints, and are present or
    // absent together.
    if (trace.inference) {
        metrics.inferenceQueueMilliseconds = trace.inference->queueMilliseconds;
        metrics.decodeMilliseconds = trace.inference->decodeMilliseconds;
    }
    metrics.safeTextMilliseconds = span(C::safeTextStarted, C::safeTextCompleted);
    metrics.polishMilliseconds = span(C::polishStarted, C::polishCompleted);
    // The flag tells writes that added up to 0 ms from no write at all.
    if (trace.hasHistoryWrite) metrics.historyWriteMilliseconds = trace.accumulatedHistoryWriteMilliseconds;
    metrics.insertionMilliseconds = span(C::insertionStarted, C::insertionCompleted);
    // Overlaps the spans above, as does the total, so adding up all the fields would count time
    // twice.
    metrics.releaseToVisibleCompletionMilliseconds = span(C::released, C::visibleCompletion);
    metrics.totalMilliseconds = span(C::sessionRequested, C::visibleCompletion);
    return metrics;
}

void to_json(nlohmann::json &json, const SpeechInferencePerformanceMetrics &metrics)
{
    json = nlohmann::json{{"queueMilliseconds", metrics.queueMilliseconds},
                          {"decodeMilliseconds", metrics.decodeMilliseconds}};
}

void from_json(const nlohmann::json &json, SpeechInferencePerformanceMetrics &metrics)
{
    metrics.queueMilliseconds = integerAt(json, "queueMilliseconds");
    metrics.decodeMilliseconds = integerAt(json, "decodeMilliseconds");
}

void to_json(nlohmann::json &json, const DictationPerformanceMetrics &metrics)
{
    // Starting from an object makes metrics without any value encode as {} and not null, which
    // from_json would refuse.
    json = nlohmann::json::object();
    for (const MetricsField &field : kMetricsFields) {
        if (const auto &value = metrics.*field.member) json[field.key] = *value;
    }
}

void from_json(const nlohmann::json &json, DictationPerformanceMetrics &metrics)
{
    // find() on a non-object simply returns end(), so without this check an array or a number
    // would decode as metrics with every field absent.
    if (!json.is_object())
        throw nlohmann::json::type_error::create(302, "expected an object for performance metrics", &json);
    // Clears a reused target, so a key missing from the document does not leave an old value
    // behind.
    metrics = {};
    for (const MetricsField &field : kMetricsFields) {
        // An explicit null counts as absent, while any other non-integer throws and leaves the
        // fields decoded so far in place. Unknown keys are ignored.
        if (const auto found = json.find(field.key); found != json.end() && !found->is_null())
            metrics.*field.member = integerAt(json, field.key);
    }
}

} // namespace klarinto
