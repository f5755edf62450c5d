// The processing run from the release to a delivered text, its deadlines and watchdog, the kept
// recording and its retry, the text stages and the history record, on fakes and the virtual clock.

#include "dictation_world.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace klarinto::testing {
namespace {

// ---- The outcome table of one run ----

struct OutcomeRow {
    // Becomes the suffix of the generated test's name, so it may hold only letters, digits and
    // underscores and must be unique within the suite.
    std::string name;
    // May be left empty for a run on the default fakes; the test checks for that before the call.
    std::function<void(World &)> arrange;        // before the controller is made
    // Goes to dictate() without a check for an empty function, so every row supplies one.
    std::function<void(World &)> whileListening; // partial texts, captured packets, the session's answers
    DictationStatus status;
    // Compared exactly, so an empty string in a row is a claim of its own: no error may be shown.
    QString lastError;
    QString insertionMessage;
    QString fieldText;
    // The three routes default to false and are checked in every row. A row that leaves them out
    // therefore asserts that the route is not offered; it does not skip the check.
    bool canRetry = false;
    bool canPaste = false;
    bool canUndo = false;
};

void print(const OutcomeRow &row, std::ostream *os)
{
    *os << row.name;
}

// Holds no state of its own: each row builds a new World in the test body, so nothing carries over
// from one row to the next.
class ProcessingOutcomeTest : public ::testing::TestWithParam<OutcomeRow>
{};

// Arranges the fakes, makes the controller, dictates once and compares everything the user could
// see or do afterwards. The order matters: whileListening works on the session and input of a
// dictation that has already begun, while arrange has to come before both.
TEST_P(ProcessingOutcomeTest, EndsInTheRowsStatusMessagesAndRoutes)
{
    const OutcomeRow &row = GetParam();
    World w;
    // Calling an empty std::function throws std::bad_function_call, and several rows have nothing
    // to arrange.
    if (row.arrange) row.arrange(w);
    w.make();
    w.dictate(row.whileListening);
    // Stops the row here if the run has not ended: the checks below would otherwise compare the
    // half-finished state of a run still under way and hide the real cause.
    ASSERT_NE(w.h.controller->status(), DictationStatus::processing);

    EXPECT_EQ(w.h.controller->status(), row.status);
    EXPECT_EQ(w.h.controller->lastError(), row.lastError);
    EXPECT_EQ(w.h.controller->insertionMessage(), row.insertionMessage);
    EXPECT_EQ(w.fieldText(), row.fieldText);
    EXPECT_EQ(w.h.controller->canRetryLastTranscription(), row.canRetry);
    EXPECT_EQ(w.h.controller->canPasteLatestTranscript(), row.canPaste);
    EXPECT_EQ(w.h.controller->canUndoLastInsertion(), row.canUndo);
    // The run leaves a fresh, idle pipeline for the next dictation and no target behind.
    EXPECT_EQ(w.h.peer().destination(), DictationDeliveryDestination::unavailable());
    EXPECT_EQ(w.h.peer().captureService()->state().kind, AudioCaptureState::Kind::idle);
}

// The sentences from here on are written out in the test and not taken from the controller, so a
// change of wording there fails the rows until both agree.
const QString inserted = QStringLiteral("Tekst ingevoegd in het actieve veld.");
const QString noSpeech = QStringLiteral("Ik kon geen duidelijke spraak uit deze opname halen. Probeer het opnieuw.");
// For a run that ended without usable text while the audio is still there. slowKept below tells
// the same outcome for a run that was cut off by time.
const QString kept =
    QStringLiteral("De lokale verwerking is mislukt, maar je opname is veilig in het geheugen bewaard. "
                   "Je kunt opnieuw verwerken of meteen verder dicteren.");
const QString incomplete = QStringLiteral("De opname kon niet volledig lokaal worden verwerkt. Probeer opnieuw.");
// The insertion was too slow here, so the text is complete. The two slowSpeech sentences below are
// for speech processing that was too slow, where only the text shown so far exists.
const QString slowReadyToPaste =
    QStringLiteral("De automatische invoer duurde te lang. Je tekst staat klaar voor de veilige plakroute.");
const QString slowSpeechReadyToPaste = QStringLiteral(
    "De lokale spraakverwerking duurde te lang. Je tekst tot dan toe staat klaar voor de veilige plakroute.");
// Differs from slowSpeechReadyToPaste only in its ending: without an external field in front there
// is nothing to paste into, so the text is offered for copying.
const QString slowSpeechReadyToCopy = QStringLiteral(
    "De lokale spraakverwerking duurde te lang. Je tekst tot dan toe blijft tijdelijk beschikbaar om te kopiëren.");
const QString slowKept = QStringLiteral("De lokale spraakverwerking duurde te lang, maar je opname is veilig in het "
                                        "geheugen bewaard. Je kunt opnieuw verwerken of meteen verder dicteren.");
// Both this and frontUnknown mean that no target was found. The desktop session decides between
// them: an unknown front program gives frontUnknown under Wayland and this one under X11.
const QString noField =
    QStringLiteral("Er was geen extern tekstveld actief. Je tekst blijft tijdelijk beschikbaar om te kopiëren.");
const QString frontUnknown =
    QStringLiteral("Welke app vooraan staat, kan Klarinto hier niet zien; regels per app gelden nu niet. Je tekst "
                   "blijft tijdelijk beschikbaar om te kopiëren.");
const QString pastedMessage = QStringLiteral("Tekst via de veilige plakroute ingevoegd.");
const QString noFocusedFieldKept =
    QStringLiteral("Er is geen actief tekstveld gevonden; je tekst is behouden. Je tekst kan opnieuw worden geplakt.");
// Two parts joined: why the direct insertion was refused, then what became of the paste that was
// tried next. refusedClipboardUnreadable begins with the same first part.
const QString refusedAndNotPasted =
    QStringLiteral("Dit tekstveld ondersteunt geen directe invoer. Plakken kon niet worden voorbereid.");
const QString refusedClipboardUnreadable =
    QStringLiteral("Dit tekstveld ondersteunt geen directe invoer. Je klembord kon niet op tijd worden bewaard, want "
                   "het programma waaruit je kopieerde reageert niet; je klembord is niet aangeraakt en je tekst is "
                   "behouden. Je tekst kan opnieuw worden geplakt.");

// The rows are filled by position, in the order of OutcomeRow's members, so a member added in the
// middle shifts every value after it. The first row ends in {}, inserted, safe(spoken), false,
// false, true: no error, the inserted message, the text in the field, no retry, no paste again,
// but an undo. Values left off at the end take the defaults, an empty string or false.
INSTANTIATE_TEST_SUITE_P(
    Rows, ProcessingOutcomeTest,
    ::testing::Values(
        OutcomeRow{"text_is_inserted_directly",
                   {},
                   finishes(spoken),
                   DictationStatus::completed,
                   {},
                   inserted,
                   safe(spoken),
                   false,
                   false,
                   true},
        OutcomeRow{"no_text_and_no_audio", {}, finishes({}), DictationStatus::error, noSpeech, {}, {}},
        OutcomeRow{"punctuation_only_with_audio_kept_for_a_retry",
                   {},
                   finishes(QStringLiteral(" … ?! "), true),
                   DictationStatus::error,
                   kept,
                   {},
                   {},
                   true},
        // An empty final text with a partial shown: the partial is delivered and the recording kept.
        OutcomeRow{"empty_final_text_delivers_the_partial_and_keeps_the_recording",
                   {},
                   then(showsPartial(spoken), finishes({}, true)),
                   DictationStatus::completed,
                   {},
                   inserted,
                   safe(spoken),
                   true,
                   false,
                   true},
        // One packet that never reached the session: nothing is transcribed, the recording is kept.
        OutcomeRow{"a_dropped_packet_keeps_the_recording_for_a_retry",
                   {},
                   [](World &w) {
                       // The session is given a good final text as well as kept audio. The field
                       // is still expected to stay empty, which shows that a text made from
                       // incomplete audio is not delivered.
                       finishes(spoken, true)(w);
                       const AudioPcmBuffer buffer{AudioFormat{48000, 1}, std::vector<float>(1024, 0.1f)};
                       // One delivery more than the forwarder's default capacity, back to back and
                       // without moving the clock, so the queue gets no time to drain between them
                       // and the last packet finds no room.
                       for (int i = 0; i < SpeechAudioForwarder::defaultCapacity + 1; ++i)
                           w.h.inputs.back()->deliver(buffer);
                   },
                   DictationStatus::error,
                   incomplete,
                   {},
                   {},
                   true},
        // A timeout is one event, told in one sentence: what took too long and where the text is.
        OutcomeRow{"a_slow_drain_with_a_partial_keeps_the_text_for_the_paste_route",
                   {},
                   [](World &w) {
                       w.partial(spoken);
                       // Set before the packet is delivered, so that this packet's append is the
                       // slow one. The packet is 480 samples at 48 kHz, 10 ms of silence, yet its
                       // append takes 5 s and is still under way when the run wants to drain.
                       w.session().appendDelay = 5s;
                       w.h.inputs.back()->deliver(AudioPcmBuffer{AudioFormat{48000, 1}, std::vector<float>(480, 0)});
                   },
                   DictationStatus::error,
                   slowSpeechReadyToPaste,
                   slowSpeechReadyToPaste,
                   {},
                   false,
                   true},
        OutcomeRow{"a_slow_transcription_with_a_partial_and_no_field_keeps_the_text_for_copying",
                   [](World &w) { w.h.applications.frontmost = w.h.applications.own; },
                   [](World &w) {
                       w.partial(spoken);
                       // Beyond any deadline a transcription can get here: a short recording is
                       // allowed about 30 s, and even one of 400 s gets 285 s. The partial set
                       // above is then the only text there is.
                       w.session().finishDelay = 400s;
                   },
                   DictationStatus::error,
                   slowSpeechReadyToCopy,
                   slowSpeechReadyToCopy,
                   {}},
        OutcomeRow{"a_slow_transcription_without_text_keeps_the_recording",
                   {},
                   [](World &w) { w.session().finishDelay = 400s; },
                   DictationStatus::error,
                   slowKept,
                   {},
                   {},
                   true},
        OutcomeRow{"the_watchdog_keeps_the_recording_of_a_run_that_hangs",
                   {},
                   [](World &w) {
                       finishes({}, true)(w);
                       // The transcription itself returns in time, so its own deadline does not
                       // catch this run. The hang sits in the step after it, and 100 s is well
                       // past the 45 s the watchdog allows a short recording.
                       w.session().metricsDelay = 100s;
                   },
                   DictationStatus::error,
                   slowKept,
                   {},
                   {},
                   true},
        // Nothing inserted is no success: the reason is the error the overlay and the panel show.
        OutcomeRow{"no_external_field",
                   [](World &w) { w.h.applications.frontmost = w.h.applications.own; },
                   finishes(spoken),
                   DictationStatus::error,
                   noField,
                   noField,
                   {}},
        // A Wayland desktop that does not name the program in front: no per-app rule can hold, and
        // the user learns why rather than meeting a missing field.
        OutcomeRow{"front_program_unknown_in_a_wayland_session",
                   [](World &w) {
                       w.h.applications.frontmost.reset();
                       // Both flags are set on purpose of the case: an X11 display can exist
                       // inside a Wayland session, and the Wayland sentence is expected all the
                       // same.
                       w.h.permissions.setDesktopSession({.wayland = true, .x11Display = true});
                   },
                   finishes(spoken),
                   DictationStatus::error,
                   frontUnknown,
                   frontUnknown,
                   {}},
        OutcomeRow{"front_program_unknown_in_an_x11_session",
                   [](World &w) { w.h.applications.frontmost.reset(); },
                   finishes(spoken),
                   DictationStatus::error,
                   noField,
                   noField,
                   {}},
        OutcomeRow{"a_refusal_that_allows_the_paste_route_pastes_at_once",
                   [](World &w) {
                       // Refuses the direct insertion, which sends the run on to the paste route.
                       w.field->settable = false;
                       // Plays the program that receives the paste shortcut: it takes what the
                       // clipboard holds at that moment and puts it into its field. Without this
                       // hook the shortcut would change nothing in the fake field.
                       w.h.keyboard.onPost = [&w](SyntheticShortcut) {
                           w.field->value->append(w.h.clipboard.text().value_or(QString()));
                           // Counts the program's request for the clipboard's contents, which goes
                           // with a real paste.
                           ++w.h.clipboard.requests;
                       };
                   },
                   finishes(spoken),
                   DictationStatus::completed,
                   {},
                   pastedMessage,
                   safe(spoken),
                   false,
                   false,
                   true},
        // Paste again is offered where it can work, and the message says so.
        OutcomeRow{"a_refusal_whose_paste_fails_keeps_the_text_for_paste_again",
                   [](World &w) {
                       w.field->settable = false;
                       // The first line makes the run try the paste route, and this one makes it
                       // fail before the shortcut: the clipboard's old contents cannot be read, so
                       // they could not be put back. The obstacle may pass, so paste again stays
                       // offered.
                       w.h.clipboard.ownerHangs = true;
                   },
                   finishes(spoken),
                   DictationStatus::error,
                   refusedClipboardUnreadable,
                   refusedClipboardUnreadable,
                   {},
                   false,
                   true},
        // The paste's own check of the field fails where the insertion found no field at all: one
        // event, one sentence.
        OutcomeRow{"no_focused_field_for_either_route_is_told_once",
                   [](World &w) { w.h.accessibility.focused.remove(editor); },
                   finishes(spoken),
                   DictationStatus::error,
                   noFocusedFieldKept,
                   noFocusedFieldKept,
                   {},
                   false,
                   true},
        // Without synthetic keys no paste can work: none is offered.
        OutcomeRow{"a_refusal_without_synthetic_keys_offers_no_paste_again",
                   [](World &w) {
                       w.field->settable = false;
                       // The direct route is refused as in the row above, but this obstacle would
                       // stop a later paste just as well. That is why canPaste stays false here
                       // and is true there.
                       w.h.keyboard.available = false;
                   },
                   finishes(spoken),
                   DictationStatus::error,
                   refusedAndNotPasted,
                   refusedAndNotPasted,
                   {}},
        OutcomeRow{"a_secure_field_gets_neither_route",
                   [](World &w) {
                       // The role alone decides: the fake field is otherwise unchanged and could
                       // be written to. The refusal must also keep the run from falling back to
                       // the paste route, as it does for a field that is merely not settable.
                       w.field->role = AccessibilityRoleDescription{accessibilityRoleSecureTextField, {}};
                   },
                   finishes(spoken),
                   DictationStatus::error,
                   insertion_messages::secureField,
                   insertion_messages::secureField,
                   {}}),
    [](const auto &info) { return info.param.name; });

// ---- Details of single runs ----

TEST(ProcessingRun, ATextRefusedByAPasswordFieldIsKeptNowhere)
{
    World w;
    w.field->role = AccessibilityRoleDescription{accessibilityRoleSecureTextField, {}};
    w.make();
    w.dictate(finishes(spoken));
    EXPECT_EQ(w.h.controller->lastError(), insertion_messages::secureField);
    EXPECT_TRUE(w.h.controller->lastErrorIsRefusal()) << "a deliberate refusal is no fault";
    // Each place where the text could stay behind is checked by itself, since clearing one says
    // nothing of the others: transcript, temporary recovery, safe base text, paste again, history
    // and the field.
    EXPECT_TRUE(w.h.controller->transcript().isEmpty());
    EXPECT_FALSE(w.h.controller->temporaryTranscriptRecovery().text);
    EXPECT_TRUE(w.h.controller->safeBaseText().isEmpty());
    EXPECT_FALSE(w.h.controller->canPasteLatestTranscript());
    EXPECT_TRUE(w.h.history.records().isEmpty()) << "it may be a password";
    EXPECT_EQ(w.fieldText(), QString());
}

// A terminal that asks before it pastes several lines: the user takes longer to answer than the
// processing's own watch allows. The paste's own deadline holds the whole wait, no new dictation
// starts at the question, and once the user confirms the text is in.
TEST(ProcessingRun, ATerminalsQuestionIsWaitedForPastTheWatchdogAndNothingStartsMeanwhile)
{
    World w;
    w.field->settable = false;
    w.field->role = AccessibilityRoleDescription{accessibilityRoleTerminal, {}};
    // Stands for the button of the terminal's question. It is a second element of the same
    // program, and its role is neither a text field nor a terminal.
    auto question = fakeField(editor, QString(), 0);
    question->role = AccessibilityRoleDescription{QStringLiteral("push button"), {}};
    // Empty until the shortcut is posted, so a run that never got as far as the paste can be told
    // from one that pasted an empty clipboard.
    std::optional<QString> shown;
    w.h.keyboard.onPost = [&](SyntheticShortcut) {
        shown = w.h.clipboard.text();
        // The terminal has asked for the clipboard's contents, but nothing is appended to the
        // field: it holds the text back until the user answers. Moving the focus to the question
        // is what the program can see of that.
        ++w.h.clipboard.requests;
        w.h.accessibility.focused[editor] = question;
    };
    w.make();
    w.press();
    finishes(spoken)(w);
    w.release();
    // 50 s of virtual time in 1000 steps of 50 ms. That is past the 45 s watchdog of a short
    // recording and still inside the paste's own minute, so only the paste's deadline can explain
    // a run that goes on. Settling after each step lets the work that has fallen due run before
    // the clock moves again.
    for (Duration t{}; t < 50s; t += 50ms) {
        w.h.advance(50ms);
        w.h.settle();
    }
    // Dereferenced further down when the user confirms, so the test must stop here if no shortcut
    // was posted.
    ASSERT_TRUE(shown);
    EXPECT_EQ(w.h.controller->status(), DictationStatus::processing);
    EXPECT_TRUE(w.h.controller->isAwaitingPasteConfirmation());
    EXPECT_EQ(w.h.controller->insertionMessage(), DictationController::awaitingPasteConfirmationMessage);
    EXPECT_EQ(w.h.clipboard.text(), shown) << "the text left the clipboard while the question was open";

    // A press of the dictation key while the question is open: the status stays at processing and
    // the message tells the user to answer first.
    w.h.controller->handleHoldHotkey(true);
    w.h.settle();
    EXPECT_EQ(w.h.controller->status(), DictationStatus::processing);
    EXPECT_EQ(w.h.controller->insertionMessage(), DictationController::answerPasteConfirmationFirstMessage);
    w.h.controller->handleHoldHotkey(false);

    // The user's confirmation: the text goes in and the focus returns to the field. Both happen
    // before the clock moves again, so the run cannot see the focus back without the text.
    w.field->value->append(*shown);
    w.h.accessibility.focused[editor] = w.field;
    w.runToEnd();
    EXPECT_EQ(w.h.controller->status(), DictationStatus::completed);
    EXPECT_EQ(w.fieldText(), safe(spoken));
    EXPECT_EQ(w.h.controller->insertionMessage(), pastedMessage);
    EXPECT_FALSE(w.h.controller->isAwaitingPasteConfirmation());
    EXPECT_FALSE(w.h.controller->canPasteLatestTranscript());
}

// The user never answers the terminal's question: after the paste's own minute the program stops
// waiting, with no moment of error, and says so where the user looks; the text is kept for paste
// again, which a question confirmed now cannot double.
TEST(ProcessingRun, ATerminalsQuestionLeftOpenEndsWithoutAnErrorAndOffersPasteAgain)
{
    World w;
    w.field->settable = false;
    w.field->role = AccessibilityRoleDescription{accessibilityRoleTerminal, {}};
    auto question = fakeField(editor, QString(), 0);
    question->role = AccessibilityRoleDescription{QStringLiteral("push button"), {}};
    // The same question as in the test above, but the focus never returns to the field and no text
    // is appended.
    w.h.keyboard.onPost = [&](SyntheticShortcut) {
        ++w.h.clipboard.requests;
        w.h.accessibility.focused[editor] = question;
    };
    w.make();
    std::vector<DictationStatus> statuses;
    // Every status on the way is recorded, because an error that showed briefly and then gave way
    // to idle would be missed by looking at the end alone. The connection is made before the press
    // so that the first change is caught too.
    QObject::connect(w.h.controller.get(), &DictationController::statusChanged, w.h.controller.get(),
                     [&] { statuses.push_back(w.h.controller->status()); });
    w.press();
    finishes(spoken)(w);
    w.release();
    // Longer than the minute the paste waits, so the run ends by its own deadline within this
    // time.
    w.runToEnd(90s);
    EXPECT_EQ(w.h.controller->status(), DictationStatus::idle);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), DictationStatus::error), 0);
    // The reason is given as the last error although the status never became error: the text of
    // the message and the status are separate here.
    EXPECT_EQ(w.h.controller->lastError(), paste_messages::confirmationUnanswered);
    EXPECT_EQ(w.h.controller->insertionMessage(), paste_messages::confirmationUnanswered);
    EXPECT_TRUE(w.h.controller->canPasteLatestTranscript());
    EXPECT_EQ(w.fieldText(), QString());
}

// Dictates `spoken` and lets the run go on until `hang` hangs the insertion.
void dictateUntilTheInsertionHangs(World &w, const HangingCall &hang)
{
    // Makes the controller itself, so the caller sets its hooks on the field first and does not
    // call make() again. It presses and releases instead of using dictate(), which would carry the
    // run to its end and past the hang.
    w.make();
    w.press();
    w.session().finishText = spoken;
    w.release();
    // Stops at the first 50 ms step after which the call hangs, so the caller can measure the
    // insertion's time limit from there with an error of at most one step. After 100 steps, 5 s,
    // it gives up without a failure; the callers therefore assert isHanging() themselves.
    for (int step = 0; step < 100 && !hang.isHanging(); ++step) w.h.advance(50ms);
}

// The field's program stops answering in the middle of the insertion: after two seconds the text is
// kept for paste again, and the insertion that goes on once the program answers writes nothing.
TEST(ProcessingRun, AnInsertionThatHangsTimesOutAndWritesNothingWhenItAnswersLate)
{
    World w;
    HangingCall hang;
    // Hangs after the field's value was read and before anything is written, so a late answer
    // finds the insertion with its write still ahead of it.
    w.field->afterValueRead = [&](FakeElement &) { hang.once(); };
    dictateUntilTheInsertionHangs(w, hang);
    ASSERT_TRUE(hang.isHanging()) << "the insertion never read the field";

    // The hang began up to 50 ms before this point, so between 1900 and 1950 ms have passed
    // afterwards: still under the limit of 2 s. The next 200 ms bring it to between 2100 and 2150
    // ms, over the limit in either case.
    w.h.advance(1900ms);
    EXPECT_EQ(w.h.controller->status(), DictationStatus::processing) << "given up before the two seconds";
    w.h.advance(200ms);
    w.runToEnd();
    EXPECT_EQ(w.h.controller->status(), DictationStatus::error);
    // One event, one sentence: the panel, the overlay and the main window show this one alone.
    EXPECT_EQ(w.h.controller->lastError(), slowReadyToPaste);
    EXPECT_EQ(w.h.controller->insertionMessage(), slowReadyToPaste);
    EXPECT_TRUE(w.h.controller->smartPolishMessage().isEmpty()) << w.h.controller->smartPolishMessage().toStdString();
    EXPECT_TRUE(w.h.controller->canPasteLatestTranscript());
    // The text behind paste again is the finished one, the same that the insertion was about to
    // write.
    EXPECT_EQ(w.h.peer().preparedPasteText(), safe(spoken));
    EXPECT_FALSE(w.h.controller->canUndoLastInsertion());
    EXPECT_EQ(w.h.controller->transcript(), safe(spoken));

    // Lets the blocked call return, and settling runs whatever the old insertion still does
    // afterwards. It must notice that its time is up before it writes.
    hang.release();
    w.h.settle();
    // The writes are counted as well as the text compared, since a write that left the field empty
    // would not show in its value.
    EXPECT_EQ(w.field->writes, 0) << "the late insertion wrote into the field";
    EXPECT_EQ(w.fieldText(), QString());
    // Nothing went in, so the late answer must leave the route to the text open; the next test has
    // the opposite case.
    EXPECT_TRUE(w.h.controller->canPasteLatestTranscript());
}

// The write itself was on its way when the two seconds passed and lands afterwards: the text is in
// the field, so it is not offered for pasting a second time, and it can be undone. Once a new
// dictation has begun, the routes are that dictation's and the late write changes none of them.
TEST(ProcessingRun, AWriteThatLandsAfterTheInsertionTimedOutWithdrawsPasteAgainAndOffersUndo)
{
    for (const bool newDictationMeanwhile : {false, true}) {
        SCOPED_TRACE(newDictationMeanwhile);
        World w;
        HangingCall hang;
        // One step later than in the test above: the write has already been handed to the field
        // and can no longer be held back, only accounted for once it lands.
        w.field->onWrite = [&](FakeElement &) { hang.once(); };
        dictateUntilTheInsertionHangs(w, hang);
        ASSERT_TRUE(hang.isHanging()) << "the insertion never wrote";

        w.h.advance(2100ms);
        w.runToEnd();
        EXPECT_EQ(w.h.controller->status(), DictationStatus::error);
        EXPECT_EQ(w.h.controller->insertionMessage(), slowReadyToPaste);
        EXPECT_TRUE(w.h.controller->canPasteLatestTranscript());
        // Begins the new dictation while the old write still hangs, so that the write lands in the
        // middle of it.
        if (newDictationMeanwhile) w.press();

        hang.release();
        w.h.settle();
        // Holds in both cases: a new dictation does not stop the old write from reaching the
        // field.
        EXPECT_EQ(w.fieldText(), safe(spoken));
        EXPECT_FALSE(w.h.controller->canPasteLatestTranscript()) << "paste again would insert the text twice";
        EXPECT_FALSE(w.h.peer().preparedPasteText());
        if (newDictationMeanwhile) {
            // The late success belongs to a run that is over. Had it been applied, it would have
            // ended the listening and offered an undo for a text the current dictation did not
            // insert.
            EXPECT_EQ(w.h.controller->status(), DictationStatus::listening);
            EXPECT_FALSE(w.h.controller->canUndoLastInsertion());
            EXPECT_TRUE(w.h.controller->insertedText().isEmpty());
        } else {
            EXPECT_TRUE(w.h.controller->canUndoLastInsertion());
            EXPECT_EQ(w.h.controller->insertionMessage(), inserted);
            // The text is in: nothing of the timeout stands beside it.
            EXPECT_TRUE(w.h.controller->lastError().isEmpty());
            EXPECT_TRUE(w.h.controller->smartPolishMessage().isEmpty())
                << w.h.controller->smartPolishMessage().toStdString();
            // The run that had ended as an error is turned into a completed one after the fact,
            // with the same messages and routes as an insertion that was in time.
            EXPECT_EQ(w.h.controller->status(), DictationStatus::completed);
            EXPECT_EQ(w.h.controller->insertedText(), safe(spoken));
        }
    }
}

// A run that takes too long while the onboarding practice field is the destination.
TEST(ProcessingRun, ATimeoutFillsThePracticeFieldWithTheTextShownOrKeepsTheRecording)
{
    for (const bool partialShown : {true, false}) {
        SCOPED_TRACE(partialShown);
        World w;
        // The program's own window is in front. Without an active practice that gives the noField
        // error, so it is the practice switch below that makes a destination of it.
        w.h.applications.frontmost = w.h.applications.own;
        w.make();
        w.h.controller->setOnboardingPracticeActive(true);
        w.dictate([&](World &world) {
            if (partialShown) world.partial(spoken);
            world.session().finishDelay = 400s;
            // Set in both cases, so the partial text is the only thing that differs between them
            // and decides between filling the field and keeping the recording.
            world.session().keepsAudio = true;
        });
        if (partialShown) {
            // The same kind of timeout ends as an error when an external field was the target.
            // Here the text shown so far goes into the practice field at once, so the run counts
            // as completed.
            EXPECT_EQ(w.h.controller->status(), DictationStatus::completed);
            EXPECT_EQ(w.h.controller->lastError(), QString());
            EXPECT_EQ(w.h.controller->insertionMessage(), QStringLiteral("Oefentekst lokaal ingevuld."));
            EXPECT_EQ(w.h.controller->smartPolishMessage(),
                      QStringLiteral("De snelle veilige versie is in het oefenveld gezet; de volledige lokale "
                                     "verzorging is overgeslagen."));
            ASSERT_TRUE(w.h.controller->onboardingPracticeDelivery());
            EXPECT_EQ(w.h.controller->onboardingPracticeDelivery()->text, safe(spoken));
        } else {
            EXPECT_EQ(w.h.controller->status(), DictationStatus::error);
            EXPECT_EQ(w.h.controller->lastError(),
                      QStringLiteral("De lokale spraakverwerking duurde te lang, maar je opname is veilig bewaard. Je "
                                     "kunt opnieuw verwerken of meteen verder dicteren."));
            EXPECT_TRUE(w.h.controller->canRetryLastTranscription());
            EXPECT_FALSE(w.h.controller->onboardingPracticeDelivery());
        }
    }
}

// Right Control held past the hold delay, then C: a copy in the program in front, not a dictation.
TEST(ProcessingRun, AKeyPressedWhileTheHoldKeyIsDownEndsTheDictationWithoutATrace)
{
    World w;
    w.make();
    // Events sent to a tap that was not started would have no effect, and the checks for an empty
    // result would then pass without a dictation.
    ASSERT_TRUE(w.h.tap->isStarted());
    // The hold key is a modifier: going down and coming up both arrive as flagsChanged for the
    // same key, and only the flag tells them apart, set for down and 0 for up.
    const auto holdKey = [&](bool down) {
        w.h.tap->send({KeyEventType::flagsChanged, hotkey_key::function, down ? hotkey_flag::secondaryFunction : 0});
    };
    // Gives the session a text to deliver, and the partial below shows one as well. A dictation
    // that was wrongly processed would thus leave something in the field, the transcript or the
    // history.
    w.session().finishText = spoken;
    holdKey(true);
    w.h.advance(300ms);
    ASSERT_EQ(w.h.controller->status(), DictationStatus::listening);
    w.partial(spoken);

    w.h.tap->send({KeyEventType::keyDown, hotkey_key::other, 0});
    w.h.settle();
    // Idle at once, while the hold key is still down; the release that follows must not be taken
    // for the end of a dictation and start the processing.
    EXPECT_EQ(w.h.controller->status(), DictationStatus::idle);
    holdKey(false);
    w.runToEnd();
    // Another 2 s, so that anything still scheduled by the ended dictation would have shown itself
    // before the checks.
    w.h.advance(2s);
    EXPECT_EQ(w.h.controller->status(), DictationStatus::idle);
    EXPECT_EQ(w.fieldText(), QString());
    EXPECT_TRUE(w.h.controller->transcript().isEmpty());
    EXPECT_TRUE(w.h.history.records().isEmpty());

    // The next dictation works as ever.
    w.dictate(finishes(spoken));
    EXPECT_EQ(w.fieldText(), safe(spoken));
}

// Consecutive dictations are not glued together, where the field's text before the caret can be
// read and the program is no terminal.
TEST(ProcessingRun, ASecondDictationIsSeparatedFromTheWordBeforeTheCaret)
{
    World w;
    w.make();
    w.dictate(finishes(QStringLiteral("eerste zin.")));
    const QString first = w.fieldText();
    // With an empty field there is no word before the caret and no space would be due, so the
    // comparison below would test something else.
    ASSERT_FALSE(first.isEmpty());
    w.dictate(finishes(QStringLiteral("tweede zin")));
    EXPECT_EQ(w.fieldText(), first + QLatin1Char(' ') + safe(QStringLiteral("tweede zin")));
    // The undo takes back exactly what went in, its space with it.
    w.h.controller->undoLastInsertion();
    w.h.advance(500ms);
    EXPECT_EQ(w.fieldText(), first);
    // The history and the text to copy hold the dictation itself.
    EXPECT_EQ(w.h.history.records().front().transcript, safe(QStringLiteral("tweede zin")));
}

TEST(ProcessingRun, NoSeparatingSpaceGoesIntoATerminal)
{
    World w;
    constexpr qint64 terminal = 43;
    w.h.applications.add(terminal, QStringLiteral("org.gnome.Terminal")).name = QStringLiteral("Terminal");
    w.h.applications.frontmost = terminal;
    // The caret stands at 4, right behind the last letter of "echo". In an ordinary field this is
    // just the place where a separating space would be added.
    auto prompt = fakeField(terminal, QStringLiteral("echo"), 4);
    prompt->role = AccessibilityRoleDescription{accessibilityRoleTerminal, {}};
    w.h.accessibility.focused[terminal] = prompt;
    w.h.keyboard.onPost = [&](SyntheticShortcut) {
        // Appends the clipboard's text unchanged, so a space added on the way to the paste would
        // show up in the prompt.
        prompt->value->append(w.h.clipboard.text().value_or(QString()));
        ++w.h.clipboard.requests;
    };
    w.make();
    w.dictate(finishes(spoken));
    EXPECT_EQ(prompt->value, QStringLiteral("echo") + safe(spoken));
}

TEST(ProcessingRun, AStaleRunThatResumesLateChangesNothing)
{
    World w;
    w.make();
    // The watchdog ends this run after about 45 s while the call for the metrics still has the
    // rest of its 100 s to go. dictate() returns at the timeout, with the old run still suspended.
    w.dictate([](World &w) {
        w.session().finishText = spoken;
        w.session().metricsDelay = 100s;
    });
    ASSERT_EQ(w.h.controller->lastError(), slowKept);
    const auto trace = w.h.peer().trace();
    // The watchdog's run resumes from its metrics now, long after the timeout took over.
    w.h.advance(120s);
    w.h.settle();
    // The error has given way to idle by now, but its message stays, so the user can still read
    // why nothing was delivered.
    EXPECT_EQ(w.h.controller->status(), DictationStatus::idle);
    EXPECT_EQ(w.h.controller->lastError(), slowKept);
    EXPECT_TRUE(w.h.controller->transcript().isEmpty());
    EXPECT_TRUE(w.fieldText().isEmpty());
    EXPECT_TRUE(w.h.history.records().isEmpty());
    EXPECT_EQ(w.h.peer().trace()->checkpoints.size(), trace->checkpoints.size());
}

TEST(ProcessingRun, DeadlinesFollowTheRecordingsLengthWithinTheirBounds)
{
    struct Row {
        double seconds;
        Duration transcription;
        Duration watchdog;
    };
    // The rows fit 30 s plus 0.75 s for each second recorded, with the watchdog 15 s later. For 10
    // s that is 30 + 7.5 = 37.5 s and 52.5 s. A negative length counts as zero. 20.0008 s gives
    // 45.0006 s, rounded up to the next whole millisecond, 45001 ms. 400 s would give 330 s, but
    // the upper bounds hold it to 285 s and 300 s.
    for (const Row &row : {Row{-3, 30s, 45s}, Row{0, 30s, 45s}, Row{10, 37500ms, 52500ms},
                           Row{20.0008, 45001ms, 60001ms}, Row{400, 285s, 300s}}) {
        EXPECT_EQ(transcriptionDeadline(row.seconds), row.transcription) << row.seconds;
        EXPECT_EQ(processingWatchdogDuration(row.seconds), row.watchdog) << row.seconds;
    }
}

TEST(ProcessingRun, TheDeadlinesGrowWithTheRecording)
{
    // 10 s of recording: the transcription gets 37.5 s, the watchdog 52.5 s from the release.
    World w;
    w.make();
    w.press();
    w.h.advance(10s);
    // 100 ms inside the 37.5 s limit; the second half of the test uses 37600 ms, 100 ms beyond it.
    // With the 30 s of a very short recording this first run would fail, so it shows that the
    // recording's real length is used.
    w.session().finishDelay = 37400ms;
    w.session().finishText = spoken;
    w.release();
    w.runToEnd();
    EXPECT_EQ(w.h.controller->status(), DictationStatus::completed);
    EXPECT_EQ(w.fieldText(), safe(spoken));

    // A World of its own, so no text, message or recording of the first run can affect the second.
    // No text is set and no partial shown, which leaves the kept recording as the only outcome.
    World late;
    late.make();
    late.press();
    late.h.advance(10s);
    late.session().finishDelay = 37600ms;
    late.release();
    late.runToEnd();
    EXPECT_EQ(late.h.controller->lastError(), slowKept);
}

TEST(ProcessingRun, AMicrophoneChangeShowsItsNoticeInsteadOfTheDeliveryMessage)
{
    World w;
    w.make();
    w.press();
    w.session().finishText = spoken;
    // Ends the listening by itself: the test never releases the key, and what was said up to the
    // change is still processed and inserted.
    w.h.peer().routeChanged();
    w.runToEnd();
    EXPECT_EQ(w.h.controller->status(), DictationStatus::completed);
    // Without the change of microphone this would be the message of a direct insertion; the
    // delivery itself is the same.
    EXPECT_EQ(w.h.controller->insertionMessage(), DictationController::microphoneChangedMessage);
    EXPECT_EQ(w.fieldText(), safe(spoken));
}

TEST(ProcessingRun, ThePracticeFieldReceivesTheTrimmedText)
{
    World w;
    w.h.applications.frontmost = w.h.applications.own;
    w.make();
    w.h.controller->setOnboardingPracticeActive(true);
    w.dictate(finishes(spoken));
    EXPECT_EQ(w.h.controller->status(), DictationStatus::completed);
    EXPECT_EQ(w.h.controller->insertionMessage(), QStringLiteral("Oefentekst lokaal ingevuld."));
    ASSERT_TRUE(w.h.controller->onboardingPracticeDelivery());
    // The numbering of the deliveries starts at 1.
    EXPECT_EQ(w.h.controller->onboardingPracticeDelivery()->sequence, 1);
    EXPECT_EQ(w.h.controller->onboardingPracticeDelivery()->text, safe(spoken));
    EXPECT_EQ(w.h.controller->insertedText(), safe(spoken));
}

// ---- The language model's polish ----

struct PolishRow {
    std::string name;
    // Stored as is under writingStyleLevel, so a row can also hold a value that is no known style.
    QString style;
    // Filled by position as well: {false} is a model that is not set up, {true, true,
    // std::nullopt} one that gives no answer, and a text followed by 5s an answer that comes too
    // late.
    test::FakeLanguageModel::Script script;
    QString smartPolishMessage;
};

class PolishStageTest : public ::testing::TestWithParam<PolishRow>
{};

TEST_P(PolishStageTest, FallsBackToTheSafeTextAndSaysWhy)
{
    // A copy, because the parameter is const and shared, while the script still needs the clock of
    // this test's World.
    PolishRow row = GetParam();
    World w;
    w.h.settings.setValue(QStringLiteral("writingStyleLevel"), row.style);
    // The model's delay has to run on the virtual clock; on another clock its 5 s would have no
    // relation to the time limit of the run.
    row.script.clock = w.h.clock.get();
    w.h.languageModel->setScript(row.script);
    w.make();
    w.dictate(finishes(spoken));
    EXPECT_EQ(w.h.controller->status(), DictationStatus::completed);
    EXPECT_EQ(w.h.controller->smartPolishMessage(), row.smartPolishMessage);
    EXPECT_FALSE(w.h.controller->isGeneratingSmartPolish());
    // Holds in every row: whatever the model does, the field gets the safe text. In the last row
    // the model does have "Hallo wereld." to offer, but too late, so it must not appear.
    EXPECT_EQ(w.fieldText(), w.h.controller->safeBaseText());
}

// Every row ends as completed, since a polish that fails costs no text. They differ in the notice:
// none where no model was asked, the general sentence where the model gave no answer, and a
// sentence of its own for readyToWrite, where the time ran out.
INSTANTIATE_TEST_SUITE_P(
    Rows, PolishStageTest,
    ::testing::Values(PolishRow{"exact_asks_nothing", QStringLiteral("exact"), {}, {}},
                      // No model set up: nothing was asked, so nothing is said of its version.
                      PolishRow{"polished_without_a_model", QStringLiteral("polished"), {false}, {}},
                      PolishRow{"polished_with_a_model_that_does_not_answer",
                                QStringLiteral("polished"),
                                {true, true, std::nullopt},
                                QStringLiteral("De veilige lokale versie is gebruikt.")},
                      PolishRow{"an_unknown_style_counts_as_polished",
                                QStringLiteral("fancy"),
                                {true, true, std::nullopt},
                                QStringLiteral("De veilige lokale versie is gebruikt.")},
                      PolishRow{
                          "ready_to_write_that_takes_too_long",
                          QStringLiteral("readyToWrite"),
                          {true, true, QStringLiteral("Hallo wereld."), 5s},
                          QStringLiteral("De veilige versie is direct gebruikt omdat Schrijfklaar langer duurde.")}),
    [](const auto &info) { return info.param.name; });

// ---- The history record ----

TEST(History, OneRecordPerSessionHoldsTheDeliveredText)
{
    World w;
    w.make();
    w.dictate(finishes(spoken));
    ASSERT_EQ(w.h.history.records().size(), 1);
    const DictationHistoryRecord record = w.h.history.records().front();
    EXPECT_EQ(record.transcript, safe(spoken));
    EXPECT_EQ(record.wordCount, 2);
    // The record is dated by the start of the dictation, not by its delivery. secsTo() counts
    // whole seconds and is negative for an earlier time, hence the absolute value and the
    // tolerance of 1.
    EXPECT_LE(std::abs(record.createdAt.secsTo(*w.h.peer().startedAt())), 1);
    ASSERT_TRUE(record.targetApp);
    EXPECT_EQ(record.targetApp->name, QStringLiteral("Editor"));
    EXPECT_TRUE(w.h.peer().trace()->hasHistoryWrite);
}

TEST(History, NothingIsStoredBeforeOnboardingIsComplete)
{
    World w;
    // Only the storing depends on this flag: the dictation is still inserted with its usual
    // message.
    w.h.settings.setValue(QStringLiteral("hasCompletedOnboarding"), false);
    w.make();
    w.dictate(finishes(spoken));
    EXPECT_EQ(w.h.controller->status(), DictationStatus::completed);
    EXPECT_TRUE(w.h.history.records().isEmpty());
    EXPECT_EQ(w.h.controller->insertionMessage(), inserted);
}

// A damaged settings file set aside takes the onboarding flag with it; the history on disk still
// shows that onboarding was done. A restarted onboarding stores false and keeps its practice out.
TEST(History, AnExistingHistoryGoesOnWhenTheSettingsLostTheOnboardingFlag)
{
    const auto before =
        DictationHistoryRecord::make(QUuid::createUuid(), QDateTime(QDate(2026, 3, 1), QTime(9, 0), QTimeZone::utc()),
                                     QStringLiteral("een eerdere dictaat"), 2, std::nullopt);
    const struct {
        const char *name;
        // Three states matter, and a plain bool would merge two of them: a stored false is an
        // answer that outweighs the history on disk, while a missing value leaves the decision to
        // that history.
        std::optional<bool> flag; // none: no stored value at all
        bool historyOnDisk;
        // Counts the earlier record too. Lost flag with history: 1 + 1 = 2. Lost flag without
        // history: 0, as nothing shows that onboarding was done. Restarted onboarding: the earlier
        // 1 stays and the new dictation is not added.
        qsizetype recordsAfter;
    } rows[] = {
        {"flag lost, history on disk", std::nullopt, true, 2},
        {"flag lost, no history", std::nullopt, false, 0},
        {"onboarding restarted, history on disk", false, true, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        World w;
        if (row.historyOnDisk) {
            // Waits until the record is on disk before the controller is made, because the
            // controller must find it there as the trace of an earlier use.
            ASSERT_TRUE(test::waitOn(w.h.history.saveHistory({before}, false)));
        }
        // A missing value has to be made by removing it: the World comes with onboarding counted
        // as done, as the tests that do not touch the flag show.
        if (row.flag)
            w.h.settings.setValue(QStringLiteral("hasCompletedOnboarding"), *row.flag);
        else
            w.h.settings.remove(QStringLiteral("hasCompletedOnboarding"));
        w.make();
        w.dictate(finishes(spoken));
        EXPECT_EQ(w.h.controller->status(), DictationStatus::completed);
        EXPECT_EQ(w.h.history.records().size(), row.recordsAfter);
    }
}

TEST(History, AFailedRewriteOfTheSessionsRecordWritesNoSecondOneAndSaysSo)
{
    World w;
    w.make();
    // Delivers the partial and stores it as the first record, and keeps the recording, so the
    // retry below has a record to rewrite.
    w.dictate(then(showsPartial(spoken), finishes({}, true)));
    ASSERT_EQ(w.h.history.records().size(), 1);
    // The sessions in these tests are fakes, so the cast needs no check. The shared pointer keeps
    // the session alive even if the controller lets go of it during the retry.
    auto keptSession = std::static_pointer_cast<FakeSpeechSession>(w.h.peer().keptSession());
    keptSession->retryText = spoken + QStringLiteral(" en verder");
    keptSession->retryDiscardsAudio = true;

    // Set only after the first record has been written, so the fault hits the rewrite and not the
    // original write.
    w.h.historyFiles->fault = test::FaultyHistoryFiles::Fault::writeStaging;
    w.h.controller->retryLastTranscription();
    w.runToEnd();
    // The text was recovered, so the run is a success even though the history could not be
    // updated; the failure is told by the notice added to the message.
    EXPECT_EQ(w.h.controller->status(), DictationStatus::completed);
    ASSERT_EQ(w.h.history.records().size(), 1);
    // The old text stands unharmed: a failed rewrite neither damages nor removes the record it was
    // to replace.
    EXPECT_EQ(w.h.history.records().front().transcript, safe(spoken));
    const QString notice = DictationController::historyFailureNotice;
    EXPECT_EQ(w.h.controller->insertionMessage(),
              QStringLiteral("Je opname is hersteld en staat klaar om veilig te plakken. ") + notice);
}

TEST(History, QuittingWhileListeningSavesThePartialTextShown)
{
    World w;
    w.make();
    w.press();
    // The spaces around the text are there to show that the record holds it trimmed.
    w.partial(QStringLiteral("  nog niet klaar  "));
    w.h.controller->shutDown();
    // The write runs on after shutDown() returns, so the records are read only when the history
    // has settled.
    test::waitOn(w.h.history.settled());
    ASSERT_EQ(w.h.history.records().size(), 1);
    EXPECT_EQ(w.h.history.records().front().transcript, QStringLiteral("nog niet klaar"));
}

// Quitting while the run is about to write its record: one dictation, one record.
TEST(History, QuittingWhileTheRunWritesItsRecordKeepsOneRecord)
{
    World w;
    w.make();
    w.press();
    w.partial(QStringLiteral("hallo"));
    w.session().finishText = spoken;
    w.release();
    // The run stores its final text right before it writes the record: the quit comes then, so
    // the two writes of the same dictation are under way together.
    bool quit = false;
    QObject::connect(w.h.controller.get(), &DictationController::transcriptChanged, w.h.controller.get(), [&] {
        // Only the first change triggers the quit. The signal can come again, from the shutdown
        // itself or from what is left of the run, and must not shut the controller down a second
        // time.
        if (std::exchange(quit, true)) return;
        w.h.controller->shutDown();
    });
    w.runToEnd();
    test::waitOn(w.h.history.settled());
    // If the signal never came, nobody quit and a single record would prove nothing about two
    // writes that meet.
    ASSERT_TRUE(quit);
    EXPECT_EQ(w.h.history.records().size(), 1);
}

// ---- Retry of a kept recording ----

struct RetryRow {
    std::string name;
    // Sets up the kept session just before the retry; it runs after the test has set its own delay
    // of 1 s and may replace it, as too_slow does.
    std::function<void(FakeSpeechSession &)> script;
    DictationStatus status;
    QString lastError;
    QString insertionMessage;
    // The two routes have no defaults here, and every row states both.
    bool canRetry;
    bool canPaste;
};

class RetryTest : public ::testing::TestWithParam<RetryRow>
{};

// A first dictation ends without text but keeps its audio; the retry then works on that kept
// session. Whatever comes of it, the field stays empty: a recovered text is only made ready to
// paste, since the user may be somewhere else by now.
TEST_P(RetryTest, ProcessesTheKeptRecordingWithoutInsertingIt)
{
    const RetryRow &row = GetParam();
    World w;
    w.make();
    w.dictate(finishes({}, true));
    ASSERT_TRUE(w.h.controller->canRetryLastTranscription());
    auto &keptSession = static_cast<FakeSpeechSession &>(*w.h.peer().keptSession());
    // Without a delay the retry could be over before its processing state is looked at, and the
    // second request would not meet a running one.
    keptSession.retryDelay = 1s; // the transcription takes a moment
    row.script(keptSession);

    w.h.controller->retryLastTranscription();
    EXPECT_EQ(w.h.controller->status(), DictationStatus::processing);
    EXPECT_EQ(w.h.controller->insertionMessage(), QStringLiteral("De bewaarde opname wordt opnieuw lokaal verwerkt…"));
    w.h.controller->retryLastTranscription(); // a second request while one runs is ignored
    w.runToEnd();

    // Shows that the second request was dropped and not queued for later.
    EXPECT_EQ(keptSession.retryCount, 1);
    EXPECT_EQ(w.h.controller->status(), row.status);
    EXPECT_EQ(w.h.controller->lastError(), row.lastError);
    // In the failing rows this is still the sentence from the start of the retry, as the reason
    // for the failure goes to lastError alone.
    EXPECT_EQ(w.h.controller->insertionMessage(), row.insertionMessage);
    EXPECT_EQ(w.h.controller->canRetryLastTranscription(), row.canRetry);
    EXPECT_EQ(w.h.controller->canPasteLatestTranscript(), row.canPaste);
    EXPECT_TRUE(w.fieldText().isEmpty());
}

// What a failed retry offers next depends on the audio, not on the reason: while the session still
// holds it, another retry is possible, and once it is discarded with no speech found, none is.
// After a success the retry gives way to paste again.
INSTANTIATE_TEST_SUITE_P(
    Rows, RetryTest,
    ::testing::Values(
        RetryRow{"recovered_text_is_ready_to_paste",
                 [](FakeSpeechSession &s) {
                     s.retryText = spoken;
                     s.retryDiscardsAudio = true;
                 },
                 DictationStatus::completed,
                 {},
                 QStringLiteral("Je opname is hersteld en staat klaar om veilig te plakken."),
                 false,
                 true},
        RetryRow{"too_slow", [](FakeSpeechSession &s) { s.retryDelay = 400s; }, DictationStatus::error,
                 QStringLiteral("Opnieuw verwerken duurt nog te lang. Je opname blijft veilig in het geheugen; "
                                "probeer het nogmaals."),
                 QStringLiteral("De bewaarde opname wordt opnieuw lokaal verwerkt…"), true, false},
        RetryRow{"only_punctuation_with_the_audio_still_kept", [](FakeSpeechSession &s) { s.retryText = "…"; },
                 DictationStatus::error,
                 QStringLiteral("Opnieuw verwerken lukte nog niet. Je opname blijft veilig in het geheugen; probeer "
                                "het nogmaals."),
                 QStringLiteral("De bewaarde opname wordt opnieuw lokaal verwerkt…"), true, false},
        RetryRow{"no_speech_and_no_audio_left",
                 [](FakeSpeechSession &s) {
                     s.retryText = QString();
                     s.retryDiscardsAudio = true;
                 },
                 DictationStatus::error, QStringLiteral("Ik kon geen duidelijke spraak uit deze opname halen."),
                 QStringLiteral("De bewaarde opname wordt opnieuw lokaal verwerkt…"), false, false}),
    [](const auto &info) { return info.param.name; });

TEST(Retry, UpdatesTheKeptDictationsOwnRecordAfterAFailedNewAttempt)
{
    World w;
    w.make();
    w.h.clock->advance(1s);
    // The partial is delivered and stored; the recording is kept for the whole text.
    w.dictate(then(showsPartial(spoken), finishes({}, true)));
    ASSERT_TRUE(w.h.controller->canRetryLastTranscription());
    ASSERT_EQ(w.h.history.records().size(), 1);
    // A copy, because the retry rewrites this record and the comparison below needs its first
    // state.
    const DictationHistoryRecord first = w.h.history.records().front();
    auto keptSession = std::static_pointer_cast<FakeSpeechSession>(w.h.peer().keptSession());

    // A new attempt whose microphone does not start renews the session fields and keeps the recording.
    w.h.advance(5s);
    // The most recent input is the one the next attempt will use, so its failure to start is set
    // there, just before the press.
    w.h.inputs.back()->startFailure = QStringLiteral("no device");
    w.h.controller->handleHoldHotkey(true);
    w.h.settle();
    ASSERT_EQ(w.h.controller->status(), DictationStatus::error);
    // Makes sure that the current session's start now differs from the kept one's. If the two were
    // equal, the check of createdAt at the end could not tell whose start the rewritten record
    // carries.
    ASSERT_NE(w.h.peer().startedAt(), first.createdAt);
    ASSERT_TRUE(w.h.controller->canRetryLastTranscription());
    w.h.advance(2s);
    w.h.settle();

    keptSession->retryText = spoken + QStringLiteral(" en verder");
    keptSession->retryDiscardsAudio = true;
    w.h.controller->retryLastTranscription();
    w.runToEnd();
    EXPECT_EQ(w.h.controller->status(), DictationStatus::completed);
    ASSERT_EQ(w.h.history.records().size(), 1);
    const DictationHistoryRecord updated = w.h.history.records().front();
    // The retry must take its id and time from the kept dictation and not from the failed attempt
    // in between; otherwise the history would get a second record or a wrong date.
    EXPECT_EQ(updated.id, first.id);
    EXPECT_EQ(updated.createdAt, first.createdAt);
    EXPECT_EQ(updated.transcript, safe(spoken + QStringLiteral(" en verder")));
    EXPECT_EQ(w.h.controller->transcript(), updated.transcript);
}

TEST(Retry, ANewDictationAbandonsARunningRetry)
{
    World w;
    w.make();
    w.dictate(finishes({}, true));
    auto keptSession = std::static_pointer_cast<FakeSpeechSession>(w.h.peer().keptSession());
    // Long enough for the retry to be still at work when the new dictation begins.
    keptSession->retryDelay = 60s;
    keptSession->retryText = spoken;
    w.h.controller->retryLastTranscription();
    w.h.settle();
    w.press();
    EXPECT_FALSE(w.h.peer().retryRunning());
    // Passes the moment, 60 s after its start, at which the retry would have delivered its text.
    // The new dictation must still be listening then and must not find that text in its
    // transcript.
    w.h.advance(70s);
    w.h.settle();
    EXPECT_EQ(w.h.controller->status(), DictationStatus::listening);
    EXPECT_TRUE(w.h.controller->transcript().isEmpty());
}

} // namespace
} // namespace klarinto::testing
