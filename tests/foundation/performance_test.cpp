/*
 * Pins down how dictation timings are computed and written out. Checkpoints recorded in a trace
 * become durations in whole milliseconds, and those become JSON and can be read back. Absent and
 * zero are kept apart throughout: a stage without its checkpoints has no value, while one that
 * took no time has 0. Instants are built from fixed offsets, so no test reads a clock.
 */
#include "foundation/performance.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace klarinto;
using namespace std::chrono_literals;
using C = DictationPerformanceCheckpoint;

namespace {

// All instants share a base of 100 s, which drops out of every difference: at(4ms) minus at(1ms)
// is 3 ms.
ContinuousTimePoint at(ContinuousClock::duration offset)
{
    return ContinuousTimePoint(100s + offset);
}

} // namespace

TEST(PerformanceTest, DurationTruncatesToWholeMillisecondsAndRejectsNegativeSpans)
{
    // Spans are cut, not rounded: 1,999,900 ns gives 1. The span from 5 ms to 4,999,999 ns is -1
    // ns, which would itself be cut to 0, so the sign must be judged before converting to
    // milliseconds.
    const struct {
        ContinuousClock::duration from;
        ContinuousClock::duration to;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {0ns, 0ns, 0},
        {0ns, 1'999'900ns, 1}, // 0.0019999 s
        {0ns, 2ms, 2},
        {5ms, 4'999'999ns, std::nullopt},
        {1ms, 3600s + 1ms, 3'600'000},
        {0ns, 999'999ns, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(durationMilliseconds(at(c.from), at(c.to)), c.expected) << c.from.count() << " -> " << c.to.count();
}

TEST(PerformanceTest, RawValuesAndNamesAreTheLoggedSnakeCaseNames)
{
    const std::vector<std::string_view> checkpoints = {
        "session_requested", "capture_started",       "released",          "release_tail_completed",
        "audio_stopped",     "audio_drain_completed", "safe_text_started", "safe_text_completed",
        "polish_started",    "polish_completed",      "insertion_started", "insertion_completed",
        "visible_completion"};
    // Equal sizes are required before the loop, which uses one index for both lists.
    ASSERT_EQ(kAllDictationPerformanceCheckpoints.size(), checkpoints.size());
    for (std::size_t i = 0; i < checkpoints.size(); ++i) {
        EXPECT_EQ(rawValue(kAllDictationPerformanceCheckpoints[i]), checkpoints[i]);
        EXPECT_EQ(checkpointFromRawValue(checkpoints[i]), kAllDictationPerformanceCheckpoints[i]);
    }
    // Lookup is case-sensitive, and an unknown name gives no value instead of a default.
    EXPECT_EQ(checkpointFromRawValue("Released"), std::nullopt);

    const std::vector<std::string_view> phases = {"stop_requested",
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
                                                  "controller_deadline_exceeded"};
    // The position in the list is cast to the enum value, so the names must follow the order of
    // declaration. A phase inserted in the middle needs its name at the same place here.
    for (std::size_t i = 0; i < phases.size(); ++i)
        EXPECT_EQ(phaseName(static_cast<DictationLifecyclePhase>(i)), phases[i]);

    const std::vector<std::string_view> outcomes = {"no_audio", "started", "succeeded", "empty", "failed"};
    for (std::size_t i = 0; i < outcomes.size(); ++i)
        EXPECT_EQ(outcomeName(static_cast<WhisperInferenceOutcome>(i)), outcomes[i]);
}

TEST(PerformanceTest, MetricsOfACompleteTraceUseTheRightPairs)
{
    DictationPerformanceTrace trace;
    // Distinct gaps, so a field computed from the wrong pair of checkpoints shows.
    const std::pair<C, ContinuousClock::duration> recorded[] = {
        {C::sessionRequested, 0ms},      {C::captureStarted, 1ms},      {C::released, 4ms},
        {C::releaseTailCompleted, 11ms}, {C::audioStopped, 27ms},       {C::audioDrainCompleted, 59ms},
        {C::safeTextStarted, 123ms},     {C::safeTextCompleted, 251ms}, {C::polishStarted, 507ms},
        {C::polishCompleted, 1019ms},    {C::insertionStarted, 2043ms}, {C::insertionCompleted, 4091ms},
        {C::visibleCompletion, 8187ms},
    };
    for (const auto &[checkpoint, offset] : recorded) trace.record(checkpoint, at(offset));
    // The first figure is the queue time and the second the decode time. Both are copied into the
    // metrics, not worked out from checkpoints.
    trace.inference = SpeechInferencePerformanceMetrics{40, 900};
    // History writes add up, so these two must give 3 + 4 = 7.
    trace.addHistoryWrite(3);
    trace.addHistoryWrite(4);

    // Each stage is its end minus its start: capture is 4 - 1 = 3, safe text 251 - 123 = 128,
    // insertion 4091 - 2043 = 2048. The gaps of 64, 256, 1024 and 4096 ms lie between one stage's
    // end and the next one's start and belong to no stage field.
    DictationPerformanceMetrics expected;
    expected.hotkeyToCaptureMilliseconds = 1;
    expected.captureMilliseconds = 3;
    expected.releaseTailMilliseconds = 7;
    expected.audioStopMilliseconds = 16;
    expected.audioDrainMilliseconds = 32;
    expected.inferenceQueueMilliseconds = 40;
    expected.decodeMilliseconds = 900;
    expected.safeTextMilliseconds = 128;
    expected.polishMilliseconds = 512;
    expected.historyWriteMilliseconds = 7;
    expected.insertionMilliseconds = 2048;
    // Counted from the release, 8187 - 4, whereas the total counts from the session request, 8187
    // - 0.
    expected.releaseToVisibleCompletionMilliseconds = 8183;
    expected.totalMilliseconds = 8187;
    EXPECT_EQ(makePerformanceMetrics(trace), expected);
}

TEST(PerformanceTest, MissingInputsLeaveTheirFieldsAbsent)
{
    DictationPerformanceTrace early;
    early.record(C::sessionRequested, at(0ms));
    early.record(C::captureStarted, at(30ms));
    // Comparing whole structs also catches a field that was filled in although its checkpoints are
    // missing.
    DictationPerformanceMetrics onlyCapture;
    onlyCapture.hotkeyToCaptureMilliseconds = 30;
    EXPECT_EQ(makePerformanceMetrics(early), onlyCapture);

    DictationPerformanceTrace unpolished;
    for (const C checkpoint : kAllDictationPerformanceCheckpoints) {
        // The remaining checkpoints share one instant, so their pairs give 0 and stay present;
        // only polish loses both its ends.
        if (checkpoint != C::polishStarted && checkpoint != C::polishCompleted) unpolished.record(checkpoint, at(10ms));
    }
    const DictationPerformanceMetrics metrics = makePerformanceMetrics(unpolished);
    EXPECT_FALSE(metrics.polishMilliseconds);
    EXPECT_EQ(metrics.safeTextMilliseconds, 0);
    EXPECT_EQ(metrics.totalMilliseconds, 0);
    EXPECT_FALSE(metrics.inferenceQueueMilliseconds);
    EXPECT_FALSE(metrics.decodeMilliseconds);
    EXPECT_FALSE(metrics.historyWriteMilliseconds);

    // A write that took 0 ms still counts as a write, so the field is present.
    DictationPerformanceTrace zeroWrite;
    zeroWrite.addHistoryWrite(0);
    EXPECT_EQ(makePerformanceMetrics(zeroWrite).historyWriteMilliseconds, 0);
}

TEST(PerformanceTest, ARecordedCheckpointKeepsItsLatestInstant)
{
    DictationPerformanceTrace trace;
    trace.record(C::sessionRequested, at(0ms));
    trace.record(C::captureStarted, at(5ms));
    // The second recording replaces the first, so the span is 9 ms and not 5. Taken the other way
    // round it is negative and gives no value.
    trace.record(C::captureStarted, at(9ms));
    EXPECT_EQ(checkpointMilliseconds(trace, C::sessionRequested, C::captureStarted), 9);
    EXPECT_EQ(checkpointMilliseconds(trace, C::captureStarted, C::sessionRequested), std::nullopt);
}

TEST(PerformanceTest, JsonLeavesAbsentFieldsOutAndRequiresBothInferenceFigures)
{
    DictationPerformanceMetrics metrics;
    metrics.captureMilliseconds = 12;
    metrics.historyWriteMilliseconds = 0;
    const nlohmann::json encoded = metrics;
    // The zero is written out while unset fields get no key at all, not even null.
    EXPECT_EQ(encoded, nlohmann::json::parse(R"({"captureMilliseconds":12,"historyWriteMilliseconds":0})"));
    EXPECT_EQ(encoded.get<DictationPerformanceMetrics>(), metrics);
    // An empty object is valid input and leaves the metrics without values.
    EXPECT_EQ(nlohmann::json::object().get<DictationPerformanceMetrics>(), DictationPerformanceMetrics{});

    const SpeechInferencePerformanceMetrics inference{7, 8};
    EXPECT_EQ(nlohmann::json(inference), nlohmann::json::parse(R"({"queueMilliseconds":7,"decodeMilliseconds":8})"));
    EXPECT_EQ(nlohmann::json(inference).get<SpeechInferencePerformanceMetrics>(), inference);

    // Here both figures are mandatory and must be whole numbers: a missing key, the fraction 1.5
    // and the string "7" are each refused, with no rounding or conversion.
    for (const char *malformed : {R"({"queueMilliseconds":7})", R"({"queueMilliseconds":7,"decodeMilliseconds":1.5})",
                                  R"({"queueMilliseconds":"7","decodeMilliseconds":8})"}) {
        EXPECT_THROW(nlohmann::json::parse(malformed).get<SpeechInferencePerformanceMetrics>(),
                     nlohmann::json::exception)
            << malformed;
    }
    // A field of the full metrics may be left out, but one that is present with the wrong type
    // throws and is not treated as absent.
    EXPECT_THROW(nlohmann::json::parse(R"({"totalMilliseconds":"9"})").get<DictationPerformanceMetrics>(),
                 nlohmann::json::exception);
}
