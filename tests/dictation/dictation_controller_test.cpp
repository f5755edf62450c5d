// The controller's own state machines on fakes and the virtual clock: the shortcut rules, the
// destination choice, the model gate, the capture start and its watchdog, partial texts, the
// speech model's lifecycle, the shortcut listener's lifecycle and shutdown.

#include "controller_harness.h"
#include "support/row_test_name.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace klarinto::testing {
namespace {

// The tests store this setting before make(), so the controller finds the scheme when it is built.
const QString schemeKey = QStringLiteral("dictationShortcutScheme");

// ---- Shortcut rules × status × starting flag ----

enum class Event { press, release, toggle };

// One row plants a controller state, sends a single event and says what must hold directly
// afterwards. The state is planted through the peer, so no real recording runs behind a status of
// listening or processing.
struct RuleRow {
    std::string name;
    QString scheme;
    DictationStatus status;
    // Kept apart from the status, because a capture can still be starting while the status reads
    // idle. In that state a press must not request a second start, as press_while_capture_starts
    // checks.
    bool starting;
    bool handsFree;
    bool retryRunning;
    Event event;
    // The request is what counts here, not whether the microphone opens; the capture start tests
    // below cover that.
    bool begins; // a capture start is requested
    bool handsFreeAfter;
    // Left empty in the rows where a start is requested, so the status is checked just where the
    // event is refused, ends something or switches the mode.
    std::optional<DictationStatus> statusAfter;
};

class ShortcutRuleTest : public ::testing::TestWithParam<RuleRow>
{};

// The checks follow the event with no settling in between, so they see the decision the controller
// takes within the call itself and not what a started capture does later.
TEST_P(ShortcutRuleTest, DecidesWhetherADictationBegins)
{
    const RuleRow &row = GetParam();
    ControllerHarness h;
    h.settings.setValue(schemeKey, row.scheme);
    h.make();
    auto peer = h.peer();
    peer.setStatus(row.status);
    peer.setStartingCapture(row.starting);
    peer.setHandsFree(row.handsFree);
    // A running retry also shows as processing. The flag is what separates a press that may take
    // over from a press that must leave a running dictation alone.
    if (row.retryRunning) peer.setRetryRunning();
    const auto startedBefore = peer.startedAt();
    // Read before the event, because the rule is about the difference: one more means that a start
    // was requested, an equal value that it was refused.
    const qint64 generation = peer.captureStartGeneration();

    switch (row.event) {
    case Event::press:
        h.controller->handleHoldHotkey(true);
        break;
    case Event::release:
        h.controller->handleHoldHotkey(false);
        break;
    case Event::toggle:
        h.controller->toggleHandsFree();
        break;
    }

    EXPECT_EQ(peer.captureStartGeneration() - generation, row.begins ? 1 : 0);
    EXPECT_EQ(h.controller->isHandsFreeListening(), row.handsFreeAfter);
    if (row.statusAfter) EXPECT_EQ(h.controller->status(), *row.statusAfter);
    // The press that begins a new dictation must also have dropped the retry, or the two would
    // work at the same time.
    if (row.retryRunning) EXPECT_FALSE(peer.retryRunning());
    // A refused start leaves the session fields of the dictation that runs alone.
    if (!row.begins) EXPECT_EQ(peer.startedAt(), startedBefore);
    // Lets the work set going by the event run while the harness still exists.
    h.settle();
}

using S = DictationStatus;
// The stored texts of the two schemes. They part ways on a toggle while listening: under fn the
// running hold recording becomes hands-free, under co the toggle changes nothing.
const QString fn = QStringLiteral("function");
const QString co = QStringLiteral("controlOption");

// Compare two toggles while a capture starts. Without hands-free, toggle_starting_function turns
// the mode on for the capture already under way and the status stays idle. With hands-free on,
// toggle_ends_hands_free turns it off and moves the status to processing, since the toggle now
// means stop. Neither requests another start.
INSTANTIATE_TEST_SUITE_P(
    Rows, ShortcutRuleTest,
    ::testing::Values(
        RuleRow{"press_idle", fn, S::idle, false, false, false, Event::press, true, false, {}},
        RuleRow{"press_completed", fn, S::completed, false, false, false, Event::press, true, false, {}},
        RuleRow{"press_error", co, S::error, false, false, false, Event::press, true, false, {}},
        RuleRow{"press_listening", fn, S::listening, false, false, false, Event::press, false, false, S::listening},
        RuleRow{"press_processing_leaves_the_running_session_alone", fn, S::processing, false, false, false,
                Event::press, false, false, S::processing},
        RuleRow{"press_while_capture_starts", fn, S::idle, true, false, false, Event::press, false, false, S::idle},
        RuleRow{"press_during_retry_abandons_it", fn, S::processing, false, false, true, Event::press, true, false, {}},
        RuleRow{"press_hands_free", fn, S::listening, false, true, false, Event::press, false, true, S::listening},
        RuleRow{"release_hands_free", fn, S::listening, false, true, false, Event::release, false, true, S::listening},
        RuleRow{"release_while_starting", fn, S::idle, true, false, false, Event::release, false, false, S::processing},
        RuleRow{"release_idle", fn, S::idle, false, false, false, Event::release, false, false, S::idle},
        RuleRow{"toggle_idle", fn, S::idle, false, false, false, Event::toggle, true, true, {}},
        RuleRow{"toggle_error_control_option", co, S::error, false, false, false, Event::toggle, true, true, {}},
        RuleRow{"toggle_listening_function", fn, S::listening, false, false, false, Event::toggle, false, true,
                S::listening},
        RuleRow{"toggle_starting_function", fn, S::idle, true, false, false, Event::toggle, false, true, S::idle},
        RuleRow{"toggle_listening_control_option", co, S::listening, false, false, false, Event::toggle, false, false,
                S::listening},
        RuleRow{"toggle_processing", fn, S::processing, false, false, false, Event::toggle, false, false,
                S::processing},
        RuleRow{"toggle_ends_hands_free", fn, S::idle, true, true, false, Event::toggle, false, false, S::processing}),
    RowTestName());

// ---- Destination ----

struct DestinationRow {
    std::string name;
    // The process in front when the key goes down: 42 is the editor, 1 is our own program, 77 is a
    // process without a known name or identifier, and an empty value means that nothing is in
    // front.
    std::optional<qint64> frontmost;
    bool practiceActive;
    // Blanks the editor's name. The target must then carry the fallback name but keep its
    // application identifier, unlike process 77, which has neither.
    bool nameless;
    DictationDeliveryDestination destination;
    // Empty when the text goes to no other program, both for the practice field and for an
    // unavailable destination.
    std::optional<DictationTargetApp> target;
};

class DestinationTest : public ::testing::TestWithParam<DestinationRow>
{};

// The destination is read straight after the press and before settle(), so it must be fixed at the
// moment the dictation begins, not once the capture has started.
TEST_P(DestinationTest, ChoosesTheTargetWhenTheDictationBegins)
{
    const DestinationRow &row = GetParam();
    ControllerHarness h;
    if (row.nameless) h.applications.running[42].name.clear();
    h.applications.frontmost = row.frontmost;
    h.make();
    h.controller->setOnboardingPracticeActive(row.practiceActive);
    h.controller->handleHoldHotkey(true);
    auto peer = h.peer();
    EXPECT_EQ(peer.destination(), row.destination);
    EXPECT_EQ(peer.targetApplication(), row.target);
    // The process identifier has to agree with the target: 42 in the editor rows, and empty when
    // there is no target, whatever the destination itself holds.
    EXPECT_EQ(peer.targetProcessIdentifier(),
              row.target ? std::optional<qint64>(row.destination.processIdentifier) : std::nullopt);
    h.settle();
}

const QString editorId = QStringLiteral("org.example.Editor");
using D = DictationDeliveryDestination;

// Practice mode matters only while our own window is in front. With the editor in front the text
// still goes to the editor, and with nothing in front practice does not make a destination
// available.
INSTANTIATE_TEST_SUITE_P(
    Rows, DestinationTest,
    ::testing::Values(DestinationRow{"other_program", 42, false, false, D::externalApplication(42),
                                     DictationTargetApp{editorId, QStringLiteral("Editor")}},
                      DestinationRow{"other_program_during_practice", 42, true, false, D::externalApplication(42),
                                     DictationTargetApp{editorId, QStringLiteral("Editor")}},
                      DestinationRow{"nameless_program", 42, false, true, D::externalApplication(42),
                                     DictationTargetApp{editorId, QStringLiteral("Onbekende app")}},
                      DestinationRow{"unknown_process", 77, false, false, D::externalApplication(77),
                                     DictationTargetApp{std::nullopt, QStringLiteral("Onbekende app")}},
                      DestinationRow{"own_window_practice", 1, true, false, D::onboardingPractice(), std::nullopt},
                      DestinationRow{"own_window", 1, false, false, D::unavailable(), std::nullopt},
                      DestinationRow{"nothing_in_front", std::nullopt, true, false, D::unavailable(), std::nullopt}),
    RowTestName());

// ---- Model gate ----

struct GateRow {
    // A refused start answers in one of two ways: a passing notice while the model is still on its
    // way, or an error once it has failed. No row has both.
    std::string name;
    WhisperModelState state;
    bool begins;
    std::optional<ListeningOverlayNotice> notice;
    QString error;
};

class ModelGateTest : public ::testing::TestWithParam<GateRow>
{};

// The toggle is used because it would also switch hands-free on. A refusal must leave that mode
// off, or the controller would claim to listen without a capture.
TEST_P(ModelGateTest, LetsOnlyAReadyModelStartACapture)
{
    const GateRow &row = GetParam();
    ControllerHarness h;
    h.make();
    // Planted after make(), so that it replaces the model state the controller was built with.
    h.peer().setModelState(row.state);
    h.controller->toggleHandsFree();
    h.settle();
    // The harness is new and gets one toggle, so the counter itself can be compared, without a
    // value read beforehand.
    EXPECT_EQ(h.peer().captureStartGeneration(), row.begins ? 1 : 0);
    EXPECT_EQ(h.controller->listeningOverlayNotice(), row.notice);
    EXPECT_EQ(h.controller->isHandsFreeListening(), row.begins);
    EXPECT_EQ(h.controller->lastError(), row.error);
    // Three outcomes: ready gives listening, a state with a notice stays idle, and failed gives
    // error. With preparing, for example, begins is false and error is empty, so idle is expected.
    EXPECT_EQ(h.controller->status(), row.begins ? S::listening : row.error.isEmpty() ? S::idle : S::error);
}

// The failed state carries the text "x", yet the expected error is the controller's own fixed
// sentence: the reason inside the model state is not what the user reads here.
INSTANTIATE_TEST_SUITE_P(Rows, ModelGateTest,
                         ::testing::Values(GateRow{"ready", WhisperModelState::ready(), true, std::nullopt, {}},
                                           GateRow{"preparing",
                                                   WhisperModelState::preparing(),
                                                   false,
                                                   ListeningOverlayNotice::startingSpeechRecognition,
                                                   {}},
                                           GateRow{"not_installed",
                                                   WhisperModelState::notInstalled(),
                                                   false,
                                                   ListeningOverlayNotice::installingSpeechRecognition,
                                                   {}},
                                           GateRow{"downloading",
                                                   WhisperModelState::downloading(),
                                                   false,
                                                   ListeningOverlayNotice::installingSpeechRecognition,
                                                   {}},
                                           GateRow{"failed", WhisperModelState::failed(QStringLiteral("x")), false,
                                                   std::nullopt, DictationController::modelFailedToStartMessage}),
                         RowTestName());

// The second press comes at 3 s and starts the four seconds again. At 6 s the notice is still
// there, although the first press alone would have ended it at 4 s, and at 7 s it is gone.
TEST(ModelGate, ANoticeLastsFourSecondsFromTheLatestPress)
{
    ControllerHarness h;
    h.make();
    h.peer().setModelState(WhisperModelState::preparing());
    h.controller->handleHoldHotkey(true);
    h.advance(3s);
    h.controller->handleHoldHotkey(true);
    h.advance(3s);
    EXPECT_EQ(h.controller->listeningOverlayNotice(), ListeningOverlayNotice::startingSpeechRecognition);
    h.advance(1s);
    EXPECT_EQ(h.controller->listeningOverlayNotice(), std::nullopt);
}

// ---- Capture start ----

TEST(CaptureStart, ListensAndClearsThePreviousDictation)
{
    ControllerHarness h;
    h.make();
    // A recording kept from an earlier dictation. It belongs to no pipeline and has an empty text
    // callback; its discard counter is what the test looks at.
    auto kept = std::make_shared<FakeSpeechSession>(speech::TextCallback(), *h.clock);
    kept->keepsAudio = true;
    h.peer().keepRecording(kept);
    h.peer().fail(QStringLiteral("oud"));
    int statusChanges = 0;
    // Connected after fail(), so the change into the error status is not counted and the only
    // change left to count is the one the new dictation causes.
    QObject::connect(h.controller.get(), &DictationController::statusChanged, [&] { ++statusChanges; });

    h.pressAndListen();

    EXPECT_EQ(h.controller->status(), S::listening);
    EXPECT_FALSE(h.controller->isStartingCapture());
    EXPECT_EQ(h.controller->lastError(), QString());
    EXPECT_EQ(h.session().startCount, 1);
    EXPECT_FALSE(h.controller->canRetryLastTranscription());
    // The new recording replaces the kept one: its audio is discarded exactly once, and retry is
    // no longer offered.
    EXPECT_EQ(kept->discardCount, 1);
    EXPECT_EQ(statusChanges, 1); // error → listening, published once
    ASSERT_TRUE(h.peer().trace());
    EXPECT_TRUE(h.peer().trace()->checkpoints.contains(DictationPerformanceCheckpoint::captureStarted));
}

struct StartFailureRow {
    std::string name;
    // Runs after make(), because most rows change something that exists only then, such as the
    // first input or the current session.
    std::function<void(ControllerHarness &)> arrange;
    QString message;
    // True when the failed start must leave a new capture service behind. A refused microphone
    // permission is the one row where the old service stays.
    bool rebuildsPipeline;
};

class CaptureStartFailureTest : public ::testing::TestWithParam<StartFailureRow>
{};

// Each failure must end the same way: an error with its sentence, the starting flag cleared, and
// idle again after 1800 ms. A flag left standing would make the controller refuse the next press.
TEST_P(CaptureStartFailureTest, EndsInADutchErrorAndLeavesAFreshPipeline)
{
    const StartFailureRow &row = GetParam();
    ControllerHarness h;
    h.make();
    row.arrange(h);
    // Finishes what the row set going, such as the permission refresh, before the key is pressed.
    h.settle();
    // Taken after arrange(), since one row resets the pipeline itself. Taken earlier, that reset
    // would already look like the rebuild this test wants to see after the failure.
    const auto capture = h.peer().captureService();

    h.pressAndListen();

    EXPECT_EQ(h.controller->status(), S::error);
    EXPECT_EQ(h.controller->lastError(), row.message);
    EXPECT_FALSE(h.controller->isStartingCapture());
    EXPECT_EQ(h.peer().captureService() != capture, row.rebuildsPipeline);
    h.advance(1800ms);
    EXPECT_EQ(h.controller->status(), S::idle);
}

INSTANTIATE_TEST_SUITE_P(Rows, CaptureStartFailureTest,
                         ::testing::Values(StartFailureRow{"microphone_refused",
                                                           [](ControllerHarness &h) {
                                                               // Set before the refresh below, which has to find
                                                               // the new answer.
                                                               h.probes->microphone =
                                                                   MicrophoneAuthorizationStatus::denied;
                                                               // The manager is passed as a parameter and not
                                                               // captured: the lambda object is gone at the end of
                                                               // this statement, while the coroutine may still be
                                                               // suspended in refresh(). The settle() in the test
                                                               // body lets it finish.
                                                               [](PermissionManager &p) -> QCoro::Task<> {
                                                                   co_await p.refresh();
                                                               }(h.permissions);
                                                           },
                                                           DictationController::microphonePermissionMessage, false},
                                           StartFailureRow{"audio_server_text_is_not_shown",
                                                           [](ControllerHarness &h) {
                                                               // The audio server's own wording is technical and in
                                                               // English, so the user must get the fixed Dutch
                                                               // sentence in its place.
                                                               h.inputs.back()->startFailure =
                                                                   QStringLiteral("Connection refused");
                                                           },
                                                           QStringLiteral("De microfoon kon niet starten."), true},
                                           StartFailureRow{"no_input",
                                                           [](ControllerHarness &h) {
                                                               // A format with a sample rate but zero channels
                                                               // counts as having no input, and has a sentence of
                                                               // its own.
                                                               h.inputs.back()->format = AudioFormat{48000, 0};
                                                           },
                                                           QStringLiteral("Geen microfooningang beschikbaar."), true},
                                           StartFailureRow{"audio_forwarder_not_ready",
                                                           [](ControllerHarness &h) {
                                                               // The first pipeline already exists at this point.
                                                               // The flag is set first and the pipeline then
                                                               // rebuilt, so that the press meets a forwarder whose
                                                               // wake-up failed.
                                                               h.audioWakeUpFails = true;
                                                               h.peer().resetPipeline();
                                                           },
                                                           audioForwarderWakeUpUnavailableMessage, true},
                                           StartFailureRow{"session_cannot_start",
                                                           [](ControllerHarness &h) { h.session().startFails = true; },
                                                           description(WhisperSessionError::modelNotInstalled), true}),
                         RowTestName());

// The start takes 30 s and the controller gives up at 20 s. The error clears at 21.8 s, a second
// recording begins, and 10 s later, at 31.8 s, the hung start has come back. It may then change
// neither the status, the starting flag, the error nor the new pipeline.
TEST(CaptureStart, AHungStartIsDisownedAndCannotTouchTheNextRecording)
{
    ControllerHarness h;
    h.make();
    // Applies to this session only. The pipeline that replaces it gets another session without the
    // delay, so the second recording starts at once.
    h.session().startDelay = 30s;
    const auto hungSession = h.peer().session();

    h.pressAndListen();
    EXPECT_TRUE(h.controller->isStartingCapture());
    h.advance(20s);
    EXPECT_EQ(h.controller->status(), S::error);
    EXPECT_EQ(h.controller->lastError(), DictationController::microphoneUnresponsiveMessage);
    EXPECT_FALSE(h.controller->isStartingCapture());
    ASSERT_NE(h.peer().session(), hungSession); // a new pipeline at once

    h.advance(1800ms);
    h.pressAndListen();
    ASSERT_EQ(h.controller->status(), S::listening);
    auto &next = h.session();
    // Remembered so the end of the test can show that the returning start did not rebuild the
    // pipeline under the running recording.
    const auto nextCapture = h.peer().captureService();

    h.advance(10s); // the hung start comes back
    EXPECT_EQ(h.controller->status(), S::listening);
    EXPECT_FALSE(h.controller->isStartingCapture());
    EXPECT_EQ(h.peer().captureService(), nextCapture);
    // The sum covers the three ways a session can be ended. Zero means the late start did not end
    // the new recording by any of them.
    EXPECT_EQ(next.finishCount + next.discardCount + next.cancelCount, 0);
    EXPECT_EQ(h.controller->lastError(), QString());
}

// The release comes while the start is still pending, so there is no recording to stop yet. The
// status goes to processing at once, the stop is remembered, and the flag is cleared when the
// start ends a second later.
TEST(CaptureStart, AStopDuringTheStartIsHonouredWhenItEnds)
{
    ControllerHarness h;
    h.make();
    h.session().startDelay = 1s;
    h.controller->handleHoldHotkey(true);
    h.settle();
    h.controller->handleHoldHotkey(false);
    EXPECT_EQ(h.controller->status(), S::processing);
    EXPECT_TRUE(h.peer().stopRequestedWhileStarting());
    h.advance(1s);
    EXPECT_FALSE(h.peer().stopRequestedWhileStarting());
    EXPECT_FALSE(h.controller->isStartingCapture());
}

TEST(CaptureStart, AMicrophoneChangeEndsTheRecordingAndTheHandsFreeMode)
{
    ControllerHarness h;
    h.make();
    h.peer().routeChanged();
    EXPECT_EQ(h.peer().pendingInterruptionMessage(), std::nullopt); // idle: nothing

    // Keeps the start pending, so the change of microphone arrives before there is a recording to
    // end.
    h.session().startDelay = 1s;
    h.controller->toggleHandsFree();
    h.settle();
    ASSERT_TRUE(h.controller->isStartingCapture());
    // Handled like a stop during the start, but with a message held back to tell why the recording
    // ended. Hands-free goes off as well, since the user did not end it with a toggle.
    h.peer().routeChanged();
    EXPECT_EQ(h.controller->status(), S::processing);
    EXPECT_TRUE(h.peer().stopRequestedWhileStarting());
    EXPECT_EQ(h.peer().pendingInterruptionMessage(), DictationController::microphoneChangedMessage);
    EXPECT_FALSE(h.controller->isHandsFreeListening());
    h.advance(1s);
}

// A clock whose wall reading can be stepped, as an administrator or NTP would.
class SteppingClock final : public Clock
{
public:
    // Keeps a reference and no copy, so time moves only through the base clock, which has to
    // outlive this one.
    explicit SteppingClock(VirtualClock &base) : m_base(base) {}
    TimePoint now() const override { return m_base.now(); }
    ContinuousTimePoint continuousNow() const override { return m_base.continuousNow(); }
    // The offset touches this reading alone. Both monotonic readings pass through unchanged, which
    // is what lets a test tell apart code that measures with the wall clock.
    QDateTime wallNow() const override { return m_base.wallNow().addSecs(m_wallOffsetSeconds); }
    QCoro::Task<bool> sleep(Duration duration, CancelToken token = {}) override
    {
        // Sleeps wait on the base clock, so a stepped wall time neither wakes a timer early nor
        // holds it up.
        return m_base.sleep(duration, token);
    }
    qint64 m_wallOffsetSeconds = 0;

private:
    VirtualClock &m_base;
};

TEST(CaptureStart, TheRecordingLengthIgnoresAWallClockStep)
{
    ControllerHarness h;
    SteppingClock stepping(*h.clock);
    // Set before make(), so that the controller is built with the stepping clock.
    h.controllerClock = &stepping;
    h.make();
    h.pressAndListen();
    h.advance(3s);
    // One hour back between the start and the release. A length taken from wall times would come
    // out as 3 - 3600 = -3597 seconds; the monotonic clock gives 3.
    stepping.m_wallOffsetSeconds = -3600;
    h.peer().markReleased();
    EXPECT_DOUBLE_EQ(h.peer().captureDurationSeconds(), 3.0);
}

// ---- Partial texts ----

TEST(PartialTexts, ShowOnlyUsableTextOfTheOpenUtteranceOfTheCurrentPipeline)
{
    ControllerHarness h;
    h.make();
    h.pressAndListen();
    auto &session = h.session();

    // The spaces around the text are cut off before it is shown and before it is kept for
    // recovery.
    session.emitText(QStringLiteral("  hallo  "));
    h.settle();
    EXPECT_EQ(h.controller->transcript(), QStringLiteral("hallo"));
    EXPECT_EQ(h.controller->temporaryTranscriptRecovery().text, QStringLiteral("hallo"));

    // Punctuation and spaces alone do not count as text. They do replace the earlier "hallo", so
    // both the transcript and the recovery text become empty again.
    session.emitText(QStringLiteral(" … ?! "));
    h.settle();
    EXPECT_EQ(h.controller->transcript(), QString());
    EXPECT_EQ(h.controller->temporaryTranscriptRecovery().text, std::nullopt);

    // On its way when the final text arrived: dropped.
    session.emitText(QStringLiteral("laat"));
    // The order matters: the text was emitted while the utterance was open, but settle() delivers
    // it only after the close. The check therefore has to be made on delivery.
    h.peer().closeUtterance();
    h.settle();
    EXPECT_EQ(h.controller->transcript(), QString());

    // Of an earlier utterance, or of a replaced pipeline: dropped.
    const qint64 generation = h.peer().speechPipelineGeneration();
    // The generation is the current one, so only the utterance number can cause this text to be
    // dropped.
    h.peer().partialText(QStringLiteral("oud"), generation, 1);
    h.peer().resetPipeline();
    h.settle();
    // The reference still names the session of the pipeline that was just replaced, so this is a
    // late text from the old session.
    session.emitText(QStringLiteral("vorige pijplijn"));
    h.settle();
    EXPECT_EQ(h.controller->transcript(), QString());
}

// ---- Completion dismissal ----

TEST(Completion, ReturnsToIdleOnlyFromTheStatusItWasScheduledFor)
{
    // A completed dictation shows for 140 ms: after 139 ms the status still stands, and 1 ms later
    // it is idle.
    ControllerHarness h;
    h.make();
    h.peer().complete();
    h.advance(139ms);
    EXPECT_EQ(h.controller->status(), S::completed);
    h.advance(1ms);
    EXPECT_EQ(h.controller->status(), S::idle);

    // This error would clear after 1800 ms. The new dictation begins at 1 s and the last check is
    // at 2 s, so the moment of the old dismissal has passed and must not have ended the recording.
    h.peer().fail(QStringLiteral("fout"));
    h.advance(1s);
    h.pressAndListen(); // a new dictation replaces the error
    h.advance(1s);
    EXPECT_EQ(h.controller->status(), S::listening);
    EXPECT_EQ(h.controller->lastError(), QString());
}

TEST(Performance, ACheckpointOfAnotherRunChangesNothing)
{
    ControllerHarness h;
    h.make();
    h.pressAndListen();
    // A copy of the checkpoints, so the comparison below would notice any that were added to the
    // trace in the meantime.
    const auto before = h.peer().trace()->checkpoints;
    // Work of an earlier dictation can report late. A checkpoint counts only with the identifier
    // of the current trace; a foreign identifier and a missing one are both ignored.
    h.peer().markCheckpoint(DictationPerformanceCheckpoint::released, QUuid::createUuid());
    h.peer().markCheckpoint(DictationPerformanceCheckpoint::released, std::nullopt);
    EXPECT_EQ(h.peer().trace()->checkpoints, before);
    h.peer().markCheckpoint(DictationPerformanceCheckpoint::released, h.peer().traceID());
    EXPECT_TRUE(h.peer().trace()->checkpoints.contains(DictationPerformanceCheckpoint::released));
}

// ---- Construction ----

TEST(Construction, ReadsTheSchemeAndTheModelState)
{
    struct Row {
        std::optional<QString> stored;
        DictationShortcutScheme scheme;
    };
    // The stored text must match exactly, capitals included: "ControlOption" is not recognised.
    // Anything unknown, or nothing stored, gives the function scheme.
    for (const Row &row : {Row{std::nullopt, DictationShortcutScheme::function},
                           Row{QStringLiteral("controlOption"), DictationShortcutScheme::controlOption},
                           Row{QStringLiteral("ControlOption"), DictationShortcutScheme::function},
                           Row{QStringLiteral("x"), DictationShortcutScheme::function}}) {
        ControllerHarness h;
        if (row.stored) h.settings.setValue(schemeKey, *row.stored);
        h.make();
        EXPECT_EQ(h.controller->dictationShortcutScheme(), row.scheme) << row.stored.value_or("-").toStdString();
    }
    for (const bool installed : {true, false}) {
        ControllerHarness h;
        // With this switch set the model counts as ready even when it is not installed, and the
        // two cases below could not be told apart.
        h.environment.unset(QStringLiteral("KLARINTO_ASSUME_MODEL_READY"));
        h.model->installed = installed;
        h.make();
        EXPECT_EQ(h.controller->whisperModelState(),
                  installed ? WhisperModelState::preparing() : WhisperModelState::notInstalled());
    }
}

// ---- Speech model lifecycle ----

struct ModelHarness : ControllerHarness {
    // Starts from a machine without the model and without the switch that assumes it is ready.
    // Both are set in the constructor, because the controller reads them during make(); tests that
    // need an installed model change it back before that call.
    ModelHarness()
    {
        environment.unset(QStringLiteral("KLARINTO_ASSUME_MODEL_READY"));
        model->installed = false;
    }
};

TEST(SpeechModel, LaunchWithTheSwitchStartsNeitherPreparationNorInstallation)
{
    ControllerHarness h;
    h.model->installed = false;
    h.make();
    h.controller->startAfterLaunch();
    h.settle();
    EXPECT_EQ(h.controller->whisperModelState(), WhisperModelState::ready());
    EXPECT_EQ(h.model->installCount, 0);
    EXPECT_EQ(h.session().prepareCount, 0);
}

TEST(SpeechModel, ProgressNeverGoesBackAndNearlyDoneMeansPreparing)
{
    ModelHarness h;
    h.model->progressReports = {0.2, 0.1, -0.3, 0.5};
    // Keeps the installation unfinished, so the downloading state and its progress can still be
    // seen after settle().
    h.model->installDelay = 10s;
    h.make();
    QList<QVariant> seen;
    QObject::connect(h.controller.get(), &DictationController::whisperDownloadProgressChanged,
                     [&] { seen << h.controller->whisperDownloadProgressValue(); });
    h.controller->startAfterLaunch();
    h.settle();
    EXPECT_EQ(h.controller->whisperModelState(), WhisperModelState::downloading());
    EXPECT_EQ(seen, (QList<QVariant>{0.0, 0.2, 0.5}));

    h.controller->ensureSpeechModelInstalled(); // already running: nothing
    EXPECT_EQ(h.model->installCount, 1);
}

// 0.9995 already counts as done: the state moves to preparing and the progress value is removed.
// The 0.6 that follows must not bring the download back.
TEST(SpeechModel, AReportOfNearlyAllMovesToPreparing)
{
    ModelHarness h;
    h.model->progressReports = {0.4, 0.9995, 0.6};
    h.model->installDelay = 10s;
    h.make();
    h.controller->startAfterLaunch();
    h.settle();
    EXPECT_EQ(h.controller->whisperModelState(), WhisperModelState::preparing());
    EXPECT_EQ(h.controller->whisperDownloadProgress(), std::nullopt);
}

TEST(SpeechModel, ASuccessfulInstallationPutsANewPipelineInPlaceAndClearsAnError)
{
    ModelHarness h;
    h.model->installDelay = 1s;
    h.make();
    const auto first = h.peer().session();
    h.controller->startAfterLaunch();
    h.settle();
    // Placed while the installation still runs. It ends after 1 s, before the 1800 ms at which an
    // error clears by itself, so the return to idle below comes from the installation.
    h.peer().fail(QStringLiteral("x"));
    h.advance(1s);
    EXPECT_EQ(h.controller->whisperModelState(), WhisperModelState::ready());
    EXPECT_EQ(h.controller->status(), S::idle);
    EXPECT_EQ(h.controller->lastError(), QString());
    EXPECT_NE(h.peer().session(), first);
    EXPECT_EQ(h.session().prepareCount, 1);

    // The new session's texts reach the controller; the old one's no longer do.
    h.pressAndListen();
    // The old session can still emit after it was replaced. Its text is sent first, so if it got
    // through, it would reach the controller alongside the new one.
    static_cast<FakeSpeechSession &>(*first).emitText(QStringLiteral("oud"));
    h.session().emitText(QStringLiteral("nieuw"));
    h.settle();
    EXPECT_EQ(h.controller->transcript(), QStringLiteral("nieuw"));
}

// Without a network every attempt fails within a fraction of a second: the retry still shows that
// it runs before the failure is told again, and each failure leaves a line in the log.
TEST(SpeechModel, AFailedInstallationShowsItsOwnSentenceAndCanBeStartedAgain)
{
    ModelHarness h;
    h.model->installError = WhisperSessionError::networkUnavailable;
    h.make();
    h.controller->startAfterLaunch();
    h.settle();
    // The failure is known almost at once but published only after this minimum time, so that the
    // attempt can be seen.
    h.advance(DictationController::minimumInstallationAttemptShown);
    const WhisperModelState failed = WhisperModelState::failed(description(WhisperSessionError::networkUnavailable));
    EXPECT_EQ(h.controller->whisperModelState(), failed);
    // The log line names the reason with a fixed word and not with the Dutch sentence the user
    // sees.
    const FakeLogger::Entry logged{LogCategory::dictationLifecycle,
                                   "phase=model_installation_failed reason=network_unavailable"};
    EXPECT_EQ(std::ranges::count(h.logger.entries(), logged), 1);

    h.controller->ensureSpeechModelInstalled();
    h.settle();
    EXPECT_EQ(h.controller->whisperModelState(), WhisperModelState::downloading()) << "the retry shows nothing";
    // Stops one millisecond short of the minimum, to pin down that the failure is published
    // exactly when it is reached.
    h.advance(DictationController::minimumInstallationAttemptShown - 1ms);
    EXPECT_EQ(h.controller->whisperModelState(), WhisperModelState::downloading());
    h.advance(1ms);
    EXPECT_EQ(h.controller->whisperModelState(), failed);
    EXPECT_EQ(std::ranges::count(h.logger.entries(), logged), 2);
    EXPECT_EQ(h.model->installCount, 2);

    h.model->installError.reset();
    // The minimum time holds back failures only: here the model is ready after settle(), without
    // the clock moving.
    h.controller->ensureSpeechModelInstalled();
    h.settle();
    EXPECT_EQ(h.controller->whisperModelState(), WhisperModelState::ready());
    EXPECT_EQ(h.model->installCount, 3);
}

TEST(SpeechModel, AnInstallationWhileADictationRunsChangesNothing)
{
    ModelHarness h;
    h.make();
    // Only the status is planted. That is enough for the installation to be refused, and the model
    // state stays as it was.
    h.peer().setStatus(S::listening);
    h.controller->ensureSpeechModelInstalled();
    h.settle();
    EXPECT_EQ(h.controller->whisperModelState(), WhisperModelState::notInstalled());
    EXPECT_EQ(h.model->installCount, 0);
    h.peer().setStatus(S::idle);
    h.controller->ensureSpeechModelInstalled(); // the handle was cleared: it starts now
    h.settle();
    EXPECT_EQ(h.controller->whisperModelState(), WhisperModelState::ready());
}

TEST(SpeechModel, PreparationOfTheInstalledModel)
{
    {
        ModelHarness h;
        h.model->installed = true;
        // Set before make(), because the session that will be prepared is created there.
        h.model->configureSession = [](FakeSpeechSession &s) { s.prepareFails = true; };
        h.make();
        h.controller->startAfterLaunch();
        h.settle();
        EXPECT_EQ(h.controller->whisperModelState(),
                  WhisperModelState::failed(DictationController::modelPreparationFailedMessage));
        // Sessions created from here on prepare normally. The model is still marked as installed,
        // yet asking again after a failed preparation runs an installation.
        h.model->configureSession = nullptr;
        h.controller->ensureSpeechModelInstalled();
        h.settle();
        EXPECT_EQ(h.model->installCount, 1);
    }
    // The preparation takes 1 s and the status is set in the meantime. When the model becomes
    // ready it clears an error, but leaves a completed dictation as it is. setStatus() starts no
    // dismissal of its own, so completed would not turn idle by itself.
    for (const S status : {S::error, S::completed}) {
        ModelHarness h;
        h.model->installed = true;
        h.model->configureSession = [](FakeSpeechSession &s) { s.prepareDelay = 1s; };
        h.make();
        h.controller->startAfterLaunch();
        h.settle();
        if (status == S::error)
            h.peer().fail(QStringLiteral("x"));
        else
            h.peer().setStatus(S::completed);
        h.clock->advance(1s);
        EXPECT_EQ(h.controller->whisperModelState(), WhisperModelState::ready());
        EXPECT_EQ(h.controller->status(), status == S::error ? S::idle : S::completed);
    }
}

// ---- Shortcut listener ----

std::vector<std::string> retryLines(const FakeLogger &logger)
{
    // Keeps only the lines on retries and recovery, so the tests can compare the whole list
    // without being upset by other messages of the listener.
    std::vector<std::string> lines;
    for (const std::string &line : logger.lines(LogCategory::globalHotkey))
        if (line.find("retry_scheduled") != std::string::npos || line.find("recovered") != std::string::npos)
            lines.push_back(line);
    return lines;
}

// Each delay counts from the previous attempt, so the retries come 100, 400, 1100 and 2600 ms
// after launch. With the attempt at launch that makes five starts, and after the last one the
// listener stays off.
TEST(HotkeyListener, RetriesFourTimesWithGrowingDelaysThenGivesUp)
{
    ControllerHarness h;
    h.tap->failStart = true;
    h.make();
    h.controller->startAfterLaunch();
    h.settle();
    for (const auto delay : {100ms, 300ms, 700ms, 1500ms}) {
        // Stops just before the retry is due and counts the starts, so the next millisecond must
        // bring exactly one more.
        h.advance(delay - 1ms);
        const int starts = h.tap->startCount;
        h.advance(1ms);
        EXPECT_EQ(h.tap->startCount, starts + 1);
    }
    // Much longer than the longest delay, so a fifth retry would show up in the count.
    h.advance(10s);
    EXPECT_EQ(h.tap->startCount, 5);
    EXPECT_FALSE(h.controller->hotkeyIsRunning());
    EXPECT_EQ(retryLines(h.logger),
              (std::vector<std::string>{eventTapRetryScheduledLine(1), eventTapRetryScheduledLine(2),
                                        eventTapRetryScheduledLine(3), eventTapRetryScheduledLine(4)}));
}

TEST(HotkeyListener, RecoversOnALaterAttemptAndARefreshStartsCountingAgain)
{
    ControllerHarness h;
    h.tap->failStart = true;
    h.make();
    h.controller->startAfterLaunch();
    h.settle();
    h.advance(100ms);
    h.tap->failStart = false;
    // The retry at 100 ms still failed. The second one, 300 ms later, succeeds, which is why the
    // recovery line carries the number 2.
    h.advance(300ms);
    EXPECT_TRUE(h.controller->hotkeyIsRunning());
    EXPECT_EQ(retryLines(h.logger).back(), eventTapRecoveredLine(2));

    // Revoked: stopped; granted again: the same listener starts again.
    h.probes->accessibility = false;
    // The changed permission is noticed when the application becomes active again, so both the
    // withdrawal and the new grant go through this call.
    h.controller->handleApplicationDidBecomeActive();
    h.settle();
    EXPECT_FALSE(h.controller->hotkeyIsRunning());
    EXPECT_FALSE(h.tap->isStarted());
    h.probes->accessibility = true;
    h.controller->handleApplicationDidBecomeActive();
    h.settle();
    EXPECT_TRUE(h.controller->hotkeyIsRunning());
}

TEST(HotkeyListener, ARefreshCancelsAPendingRetry)
{
    ControllerHarness h;
    h.tap->failStart = true;
    h.make();
    h.controller->startAfterLaunch();
    h.advance(100ms);
    h.advance(300ms); // attempts 1 and 2 logged, the third retry pending
    // The refresh tries at once, fails and schedules retry 1. Had the old series gone on, the last
    // line would carry a higher number.
    h.controller->refreshHotkeyAvailability(true, true);
    EXPECT_EQ(retryLines(h.logger).back(), eventTapRetryScheduledLine(1));
}

TEST(HotkeyListener, AssumedPermissionsMirrorTheApplicationAndBuildNoListener)
{
    ControllerHarness h;
    // With this switch no listener is built. The running flag then follows the application: false
    // before launch, true after it, false after shutdown, while the tap is never started.
    h.environment.set(QStringLiteral("KLARINTO_ASSUME_PERMISSIONS_READY"), QStringLiteral("1"));
    h.make();
    EXPECT_FALSE(h.controller->hotkeyIsRunning());
    h.controller->startAfterLaunch();
    h.settle();
    EXPECT_TRUE(h.controller->hotkeyIsRunning());
    h.controller->shutDown();
    EXPECT_FALSE(h.controller->hotkeyIsRunning());
    EXPECT_EQ(h.tap->startCount, 0);
}

TEST(HotkeyListener, ANewHoldKeyOrARestartBuildsANewListener)
{
    ControllerHarness h;
    h.make();
    h.controller->startAfterLaunch();
    h.settle();
    ASSERT_TRUE(h.controller->hotkeyIsRunning());
    // The new hold key takes effect inside setValue(), without settling: the old tap is stopped
    // once and a second start follows.
    h.settings.setValue(QStringLiteral("dictationHoldKey"), QStringLiteral("Alt_R"));
    EXPECT_EQ(h.tap->stopCount, 1);
    EXPECT_EQ(h.tap->startCount, 2);
    EXPECT_TRUE(h.controller->hotkeyIsRunning());

    h.controller->restartHotkeyService();
    // Unlike the change of hold key, the restart is checked only after pending work has run.
    h.settle();
    EXPECT_TRUE(h.controller->hotkeyIsRunning());
    EXPECT_EQ(h.tap->startCount, 3);
}

TEST(HotkeyListener, ALostTapReportsTheListenerStoppedAndRebuildsItThroughTheRetries)
{
    ControllerHarness h;
    h.make();
    h.controller->startAfterLaunch();
    h.settle();
    ASSERT_TRUE(h.controller->hotkeyIsRunning());
    std::vector<bool> published;
    // Connected once the listener runs, so the list starts with the loss and does not contain the
    // start at launch.
    QObject::connect(h.controller.get(), &DictationController::hotkeyIsRunningChanged,
                     [&] { published.push_back(h.controller->hotkeyIsRunning()); });

    // The display connection is gone and a new tap cannot be made at once.
    h.tap->failStart = true;
    h.tap->send({KeyEventType::tapLost});
    h.settle();
    // The loss is published once. The immediate new attempt fails as well, but the listener was
    // already reported as stopped, so no second false follows.
    EXPECT_EQ(published, std::vector<bool>{false});
    // One start at launch and one directly after the loss. The second fails and leads into the
    // same delays as a failed launch.
    EXPECT_EQ(h.tap->startCount, 2) << "no new listener was tried";
    const std::vector<std::string> lines = h.logger.lines(LogCategory::globalHotkey);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "phase=event_tap_connection_lost"), 1);
    EXPECT_EQ(retryLines(h.logger), std::vector<std::string>{eventTapRetryScheduledLine(1)});

    h.tap->failStart = false;
    h.advance(100ms);
    EXPECT_TRUE(h.controller->hotkeyIsRunning());
    EXPECT_EQ(published, (std::vector<bool>{false, true}));
    EXPECT_EQ(retryLines(h.logger).back(), eventTapRecoveredLine(1));
}

// ---- Shutdown ----

TEST(Shutdown, StopsTheListenerAndTheTimersAndEndsTheRecording)
{
    ControllerHarness h;
    h.make();
    h.controller->startAfterLaunch();
    h.settle();
    // Makes the shutdown fall in the middle of a capture start, where there is no recording yet
    // that could be stopped on the spot.
    h.session().startDelay = 1s;
    h.controller->toggleHandsFree();
    h.settle();
    h.controller->shutDown();
    EXPECT_FALSE(h.controller->hotkeyIsRunning());
    EXPECT_FALSE(h.tap->isStarted());
    EXPECT_FALSE(h.controller->isHandsFreeListening());
    EXPECT_EQ(h.controller->status(), S::processing); // the start finishes the recording
    // The start ends only after the shutdown, and must still clear its own flag.
    h.advance(1s);
    EXPECT_FALSE(h.controller->isStartingCapture());
}

} // namespace
} // namespace klarinto::testing
