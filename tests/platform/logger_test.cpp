/*
 * Pins down, character for character, what the logging helpers emit, since a changed word or field
 * order would alter the log output. Helpers that write lines or signposts run against a
 * FakeLogger, which keeps both in separate lists that the tests compare as a whole. One test sends
 * the same kind of calls through the stream logger into a pipe and reads the text back. The
 * journal field builders need no logger: they return their fields as a list, and the order of that
 * list is part of the check.
 */
#include "platform/logger.h"
#include "support/fake_logger.h"

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

using namespace klarinto;

namespace {

// One row of the format table: log makes the call under test, category and line are what must come
// out of it, and what only labels a failure.
struct LineCase {
    const char *what;
    std::function<void(Logger &)> log;
    LogCategory category;
    std::string line;
};

} // namespace

TEST(LoggerTest, EveryLineHasItsExactFormatAndCategory)
{
    using P = DictationLifecyclePhase;
    using O = WhisperInferenceOutcome;
    // The large generation is 2^53 + 1, which a double cannot hold: a detour through floating
    // point would print 9007199254740992. Zero and -1 are here because they must be printed like
    // other values, not left out or clamped.
    const LineCase cases[] = {
        {"phase", [](Logger &l) { logLifecyclePhase(l, P::processingCompleted, 7); }, LogCategory::dictationLifecycle,
         "phase=processing_completed generation=7"},
        {"first phase", [](Logger &l) { logLifecyclePhase(l, P::stopRequested, 0); }, LogCategory::dictationLifecycle,
         "phase=stop_requested generation=0"},
        {"watchdog phase, large generation",
         [](Logger &l) { logLifecyclePhase(l, P::controllerDeadlineExceeded, 9'007'199'254'740'993); },
         LogCategory::dictationLifecycle, "phase=controller_deadline_exceeded generation=9007199254740993"},
        {"drain summary", [](Logger &l) { logAudioDrainSummary(l, 3, 120, 118, 2); }, LogCategory::dictationLifecycle,
         "phase=audio_drain_summary generation=3 enqueued=120 forwarded=118 dropped=2"},
        {"inference with prompt", [](Logger &l) { logWhisperInference(l, O::succeeded, 48'000, true); },
         LogCategory::dictationLifecycle, "phase=whisper_inference outcome=succeeded samples=48000 prompt=true"},
        {"inference without audio", [](Logger &l) { logWhisperInference(l, O::noAudio, 0, false); },
         LogCategory::dictationLifecycle, "phase=whisper_inference outcome=no_audio samples=0 prompt=false"},
        {"tap creation", [](Logger &l) { logEventTapFailure(l, EventTapFailure::creationFailed); },
         LogCategory::globalHotkey, "phase=event_tap_creation_failed"},
        {"tap source", [](Logger &l) { logEventTapFailure(l, EventTapFailure::runLoopSourceFailed); },
         LogCategory::globalHotkey, "phase=event_tap_run_loop_source_failed"},
        {"tap lost", [](Logger &l) { logEventTapFailure(l, EventTapFailure::connectionLost); },
         LogCategory::globalHotkey, "phase=event_tap_connection_lost"},
        {"retry", [](Logger &l) { logEventTapRetryScheduled(l, 2); }, LogCategory::globalHotkey,
         "phase=event_tap_retry_scheduled attempt=2"},
        {"recovered", [](Logger &l) { logEventTapRecovered(l, 4); }, LogCategory::globalHotkey,
         "phase=event_tap_recovered attempt=4"},
        {"negative count", [](Logger &l) { logAudioDrainSummary(l, -1, 0, 0, 0); }, LogCategory::dictationLifecycle,
         "phase=audio_drain_summary generation=-1 enqueued=0 forwarded=0 dropped=0"},
    };
    for (const LineCase &c : cases) {
        FakeLogger logger;
        c.log(logger);
        // The whole list is compared, so a helper that writes a second line fails just as one that
        // writes nothing. This relies on the fresh logger for each case.
        EXPECT_EQ(logger.entries(), (std::vector<FakeLogger::Entry>{{c.category, c.line}})) << c.what;
    }
}

TEST(LoggerTest, CheckpointsBecomeSignpostEventsAndADisabledLogGetsNothing)
{
    FakeLogger logger;
    signpostCheckpoint(logger, DictationPerformanceCheckpoint::releaseTailCompleted);
    EXPECT_EQ(logger.signposts(),
              (std::vector<FakeLogger::Signpost>{{"DictationCheckpoint", "checkpoint=release_tail_completed"}}));
    // A checkpoint goes out as a signpost alone; a copy among the ordinary lines would count as a
    // failure.
    EXPECT_TRUE(logger.entries().empty());

    FakeLogger disabled;
    // Set before the calls, because the helpers must find the log disabled. The three calls cover
    // both routes, signposts and lines, and neither may leave a trace.
    disabled.enabled = false;
    signpostCheckpoint(disabled, DictationPerformanceCheckpoint::released);
    logLifecyclePhase(disabled, DictationLifecyclePhase::audioStopped, 1);
    logEventTapRecovered(disabled, 1);
    EXPECT_TRUE(disabled.entries().empty());
    EXPECT_TRUE(disabled.signposts().empty());
}

TEST(LoggerTest, RecordingACheckpointTakesTheContinuousClockAndSignpostsIt)
{
    using namespace std::chrono_literals;
    VirtualClock clock;
    FakeLogger logger;
    DictationPerformanceTrace trace;
    recordCheckpoint(trace, DictationPerformanceCheckpoint::sessionRequested, clock, logger);
    clock.advance(25ms);
    recordCheckpoint(trace, DictationPerformanceCheckpoint::captureStarted, clock, logger);
    // The clock moves only through advance, so the result is exact: captureStarted lies 25 ms
    // after sessionRequested, whatever time the clock began at. A recording that read the real
    // clock would give some other number.
    EXPECT_EQ(makePerformanceMetrics(trace).hotkeyToCaptureMilliseconds, 25);
    EXPECT_EQ(logger.signposts(),
              (std::vector<FakeLogger::Signpost>{{"DictationCheckpoint", "checkpoint=session_requested"},
                                                 {"DictationCheckpoint", "checkpoint=capture_started"}}));
}

TEST(LoggerTest, StreamBackendWritesOneTaggedLinePerEntry)
{
    int fds[2];
    // One thread writes first and reads afterwards. That works because three short lines fit in
    // the pipe's buffer; much more output would block the writer with nobody reading.
    ASSERT_EQ(::pipe(fds), 0);
    {
        // The inner scope ends the logger's life before its descriptor is closed, so it never
        // holds a closed one.
        const std::unique_ptr<Logger> logger = makeStreamLogger(fds[1]);
        logLifecyclePhase(*logger, DictationLifecyclePhase::audioDrainStarted, 12);
        logEventTapRetryScheduled(*logger, 1);
        signpostCheckpoint(*logger, DictationPerformanceCheckpoint::visibleCompletion);
    }
    ::close(fds[1]);
    std::string output;
    char buffer[512];
    // read returns 0 only once the write end is closed, so without the close above this loop would
    // wait forever. It appends the number of bytes got, as the buffer is not null-terminated.
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(got));
    ::close(fds[0]);
    // A line has its category in brackets and then the message; a signpost also has its name
    // between the two. The order is that of the calls.
    EXPECT_EQ(output, "[DictationLifecycle] phase=audio_drain_started generation=12\n"
                      "[GlobalHotkey] phase=event_tap_retry_scheduled attempt=1\n"
                      "[DictationPerformance] DictationCheckpoint checkpoint=visible_completion\n");
}

TEST(LoggerTest, JournalEntriesCarryCategoryAndSubsystemAsFields)
{
    // The first equals sign ends the field name, so MESSAGE=phase=... carries the value phase=...
    // with its own equals signs intact.
    EXPECT_EQ(
        journalLineFields(LogCategory::globalHotkey, "phase=event_tap_recovered attempt=1"),
        (std::vector<std::string>{"MESSAGE=phase=event_tap_recovered attempt=1", "KLARINTO_CATEGORY=GlobalHotkey",
                                  "PRIORITY=5", "SYSLOG_IDENTIFIER=klarinto", "KLARINTO_SUBSYSTEM=com.klarinto.app"}));
    // The caller passes no category here: a signpost is filed under DictationPerformance. The
    // numeric identifier becomes decimal text, 42 in this case.
    EXPECT_EQ(journalSignpostFields("DictationCheckpoint", "checkpoint=released", 42),
              (std::vector<std::string>{"MESSAGE=checkpoint=released", "KLARINTO_CATEGORY=DictationPerformance",
                                        "KLARINTO_SIGNPOST_NAME=DictationCheckpoint", "KLARINTO_SIGNPOST_TYPE=event",
                                        "KLARINTO_SIGNPOST_ID=42", "PRIORITY=5", "SYSLOG_IDENTIFIER=klarinto",
                                        "KLARINTO_SUBSYSTEM=com.klarinto.app"}));
}
