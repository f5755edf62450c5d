// The user's commands on the last dictation and the word-correction road, on fakes and the
// virtual clock.

#include "dictation_world.h"

#include <gtest/gtest.h>

namespace klarinto::testing {
namespace {

const QString undone = QStringLiteral("Laatste invoer ongedaan gemaakt.");
const QString pasted = QStringLiteral("Tekst via de veilige plakroute ingevoegd.");

// A target that takes the clipboard's text into its field when the paste key arrives.
void pastesOnTheKey(World &w)
{
    w.h.keyboard.onPost = [&w](SyntheticShortcut) {
        w.field->value->append(w.h.clipboard.text().value_or(QString()));
        ++w.h.clipboard.requests;
    };
}

// ---- Undo ----

TEST(Undo, TakesTheInsertionBackOnceThenSaysThereIsNothingLeft)
{
    World w;
    w.make();
    w.dictate(finishes(spoken));
    ASSERT_TRUE(w.h.controller->canUndoLastInsertion());

    w.h.controller->undoLastInsertion();
    w.h.advance(100ms);
    EXPECT_EQ(w.fieldText(), QString());
    EXPECT_EQ(w.h.controller->insertionMessage(), undone);
    EXPECT_FALSE(w.h.controller->canUndoLastInsertion());

    w.h.controller->undoLastInsertion();
    w.h.advance(100ms);
    EXPECT_EQ(w.h.controller->insertionMessage(), QStringLiteral("Er is geen recente invoer om ongedaan te maken."));
}

// The panel's and the main window's button: our own window is in front when the undo is asked.
TEST(Undo, FromOurOwnWindowBringsTheTargetBackOrKeepsTheOfferWithItsReason)
{
    World w;
    w.make();
    w.dictate(finishes(spoken));
    ASSERT_TRUE(w.h.controller->canUndoLastInsertion());
    w.h.applications.frontmost = w.h.applications.own;

    // The editor does not come back: nothing is undone, the offer stays and says why.
    w.h.applications.activationBringsToFront = false;
    w.h.controller->undoLastInsertion();
    w.h.advance(3s);
    EXPECT_EQ(w.fieldText(), safe(spoken));
    EXPECT_EQ(w.h.controller->insertionMessage(), QStringLiteral("De doelapp kon niet opnieuw worden geactiveerd."));
    EXPECT_TRUE(w.h.controller->canUndoLastInsertion());

    w.h.applications.activationBringsToFront = true;
    w.h.controller->undoLastInsertion();
    w.h.advance(1s);
    EXPECT_EQ(w.h.applications.frontmost, editor);
    EXPECT_EQ(w.fieldText(), QString());
    EXPECT_EQ(w.h.controller->insertionMessage(), undone);
    EXPECT_FALSE(w.h.controller->canUndoLastInsertion());
}

TEST(Undo, ADeliveryDuringTheUndoKeepsItsOwnTargetForTheNextUndo)
{
    World w;
    w.make();
    w.dictate(finishes(QStringLiteral("eerste zin")));
    const QString first = w.fieldText();

    // The undo waits for the user's modifiers while the next dictation delivers.
    w.h.keyboard.heldChecksLeft = 25;
    w.h.controller->undoLastInsertion();
    ASSERT_TRUE(w.h.peer().undoIsRunning());
    w.dictate(finishes(QStringLiteral("tweede zin")));
    ASSERT_TRUE(w.h.peer().undoIsRunning());
    const QString second = w.fieldText().mid(first.size());
    for (int i = 0; i < 50 && w.h.peer().undoIsRunning(); ++i) w.h.advance(20ms);

    // The undo took back the insertion that was the last one when it was asked for, and the
    // newer insertion is still the one the next undo takes back.
    EXPECT_EQ(w.fieldText(), second);
    EXPECT_EQ(w.h.controller->insertionMessage(), undone);
    EXPECT_TRUE(w.h.controller->canUndoLastInsertion());
    ASSERT_TRUE(w.h.peer().undoTarget());
    ASSERT_TRUE(w.h.peer().undoTarget()->insertion);
    EXPECT_EQ(w.h.peer().undoTarget()->insertion->text, second);
}

// ---- Paste again ----

TEST(PasteAgain, PastesWhatTheFailedPasteRouteKept)
{
    World w;
    w.field->settable = false;
    w.h.clipboard.ownerHangs = true;
    w.make();
    w.dictate(finishes(spoken));
    ASSERT_TRUE(w.h.controller->canPasteLatestTranscript());
    EXPECT_TRUE(w.h.controller->insertionMessage().endsWith(DictationController::pasteAgainOfferedNotice));

    // The clipboard's owner still does not answer: nothing reached the field, so paste again
    // stays offered, and the message says so.
    auto hung = w.drive(w.h.controller->pasteLatestTranscript());
    ASSERT_TRUE(hung.done());
    EXPECT_TRUE(w.h.controller->canPasteLatestTranscript());
    EXPECT_TRUE(w.h.controller->insertionMessage().endsWith(DictationController::pasteAgainOfferedNotice));

    // No way to paste at all: paste again is no longer offered, the text stays for copying (and
    // for the command, which the views no longer offer).
    w.h.clipboard.ownerHangs = false;
    w.h.keyboard.available = false;
    auto refused = w.drive(w.h.controller->pasteLatestTranscript());
    ASSERT_TRUE(refused.done());
    EXPECT_EQ(w.h.controller->insertionMessage(), QStringLiteral("Plakken kon niet worden voorbereid."));
    EXPECT_FALSE(w.h.controller->canPasteLatestTranscript());
    EXPECT_EQ(w.h.controller->temporaryTranscriptRecovery().text, safe(spoken));

    w.h.keyboard.available = true;
    pastesOnTheKey(w);
    auto outcome = w.drive(w.h.controller->pasteLatestTranscript());
    ASSERT_TRUE(outcome.done());
    EXPECT_EQ(w.fieldText(), safe(spoken));
    EXPECT_EQ(w.h.controller->insertionMessage(), pasted);
    EXPECT_EQ(w.h.controller->insertedText(), safe(spoken));
    EXPECT_FALSE(w.h.controller->canPasteLatestTranscript());
    EXPECT_TRUE(w.h.controller->canUndoLastInsertion());

    auto nothing = w.drive(w.h.controller->pasteLatestTranscript());
    ASSERT_TRUE(nothing.done());
    EXPECT_EQ(w.h.controller->insertionMessage(), QStringLiteral("Er is geen tekst klaar om te plakken."));
}

// The dictation gave up waiting for the insertion; the user's paste again brings the text in. The
// timeout no longer stands beside the insertion.
TEST(PasteAgain, ALatePasteAgainLeavesNoTimeoutBesideTheInsertion)
{
    World w;
    w.make();
    w.press();
    w.partial(spoken);
    w.session().appendDelay = 5s;
    w.h.inputs.back()->deliver(AudioPcmBuffer{AudioFormat{48000, 1}, std::vector<float>(480, 0)});
    w.release();
    w.runToEnd();
    ASSERT_EQ(w.h.controller->status(), DictationStatus::error);
    ASSERT_FALSE(w.h.controller->lastError().isEmpty());
    ASSERT_TRUE(w.h.controller->canPasteLatestTranscript());

    w.field->settable = false;
    pastesOnTheKey(w);
    auto outcome = w.drive(w.h.controller->pasteLatestTranscript());
    ASSERT_TRUE(outcome.done());
    EXPECT_EQ(w.h.controller->insertionMessage(), pasted);
    EXPECT_TRUE(w.h.controller->lastError().isEmpty()) << w.h.controller->lastError().toStdString();
    EXPECT_NE(w.h.controller->status(), DictationStatus::error);
}

// A terminal takes the paste, and nothing can take it back there: no undo is offered.
TEST(PasteAgain, NoUndoIsOfferedAfterAPasteIntoATerminal)
{
    World w;
    w.field->settable = false;
    w.field->role = AccessibilityRoleDescription{accessibilityRoleTerminal, {}};
    pastesOnTheKey(w);
    w.make();
    w.dictate(finishes(spoken));
    EXPECT_EQ(w.h.controller->insertionMessage(), pasted);
    EXPECT_EQ(w.fieldText(), safe(spoken));
    EXPECT_FALSE(w.h.controller->canUndoLastInsertion());
}

// ---- Discard, clear, correct the kept text, copy the proposal ----

TEST(KeptRecording, DiscardEndsIdleWithoutMessagesButNotDuringARecording)
{
    World w;
    w.make();
    w.dictate(finishes({}, true));
    auto kept = std::static_pointer_cast<FakeSpeechSession>(w.h.peer().keptSession());
    ASSERT_TRUE(kept);

    w.press();
    // The recording has dropped the kept audio already; the command leaves the recording alone.
    auto duringRecording = w.drive(w.h.controller->discardKeptRecording());
    ASSERT_TRUE(duringRecording.done());
    EXPECT_EQ(w.h.controller->status(), DictationStatus::listening);
    w.release();
    w.runToEnd();
    ASSERT_EQ(w.h.controller->status(), DictationStatus::error);

    auto discarded = w.drive(w.h.controller->discardKeptRecording());
    ASSERT_TRUE(discarded.done());
    EXPECT_EQ(w.h.controller->status(), DictationStatus::idle);
    EXPECT_TRUE(w.h.controller->lastError().isEmpty());
    EXPECT_TRUE(w.h.controller->insertionMessage().isEmpty());
    EXPECT_FALSE(w.h.controller->canRetryLastTranscription());
}

TEST(KeptRecording, RetryDoesNothingWhileACaptureStarts)
{
    World w;
    w.make();
    w.dictate(finishes({}, true));
    w.h.peer().setStartingCapture(true);
    w.h.controller->retryLastTranscription();
    EXPECT_FALSE(w.h.peer().retryRunning());
    EXPECT_EQ(w.h.controller->status(), DictationStatus::error);
    w.h.peer().setStartingCapture(false);
}

TEST(Clear, ForgetsTheTextAndItsRoutesButNotTheKeptRecordingOrTheError)
{
    World w;
    w.field->settable = false;
    w.h.clipboard.ownerHangs = true;
    w.make();
    w.dictate(finishes(spoken));
    ASSERT_TRUE(w.h.controller->canPasteLatestTranscript());
    w.h.peer().keepRecording(w.h.model->sessions.front());
    w.h.peer().fail(QStringLiteral("fout"));

    w.h.controller->clearTranscript();
    EXPECT_TRUE(w.h.controller->transcript().isEmpty());
    EXPECT_FALSE(w.h.controller->temporaryTranscriptRecovery().text);
    EXPECT_EQ(w.h.controller->textState(), DictationTextState{});
    EXPECT_FALSE(w.h.controller->canPasteLatestTranscript());
    EXPECT_FALSE(w.h.controller->canUndoLastInsertion());
    EXPECT_TRUE(w.h.controller->insertionMessage().isEmpty());
    EXPECT_FALSE(w.h.controller->latestLatencyMetrics());
    EXPECT_TRUE(w.h.controller->canRetryLastTranscription());
    EXPECT_EQ(w.h.controller->lastError(), QStringLiteral("fout"));
    EXPECT_EQ(w.h.controller->status(), DictationStatus::error);
}

TEST(CorrectKeptText, ChangesTheRecoveryTextOnly)
{
    World w;
    w.field->settable = false;
    w.h.clipboard.ownerHangs = true;
    w.make();
    w.dictate(finishes(QStringLiteral("ik gebruik klarinto graag")));
    const QString before = w.h.controller->transcript();

    EXPECT_FALSE(w.h.controller->applyCorrectionToRecoveryText(QStringLiteral("onbekend"), QStringLiteral("Iets"),
                                                               PersonalDictionaryCategory::term));
    EXPECT_EQ(w.h.controller->transcript(), before);

    ASSERT_TRUE(w.h.controller->applyCorrectionToRecoveryText(QStringLiteral("klarinto"), QStringLiteral("Klarinto"),
                                                              PersonalDictionaryCategory::brand));
    EXPECT_TRUE(w.h.controller->transcript().contains(QStringLiteral("Klarinto")));
    EXPECT_EQ(w.h.controller->safeBaseText(), w.h.controller->transcript());
    EXPECT_EQ(w.h.controller->insertionMessage(),
              QStringLiteral("Eenmalig toegepast op de tijdelijke hersteltekst. Corrigeer de al ingevoegde tekst "
                             "zelf of kies Maak ongedaan en plak opnieuw."));
    // What paste again would paste is still the delivered text.
    EXPECT_TRUE(w.h.controller->canPasteLatestTranscript());
    EXPECT_EQ(w.h.peer().preparedPasteText(), before);
}

TEST(CopyProposal, PutsTheProposalOnTheClipboardOnlyWhenThereIsOne)
{
    World w;
    w.make();
    w.h.controller->copySmartPolishCandidate();
    w.h.advance(100ms);
    EXPECT_EQ(w.h.clipboard.writes, 0);

    w.h.peer().setSmartPolishCandidate(QStringLiteral("Hallo, wereld!"));
    w.h.controller->copySmartPolishCandidate();
    w.h.advance(100ms);
    EXPECT_EQ(w.h.clipboard.text(), QStringLiteral("Hallo, wereld!"));
    EXPECT_EQ(w.h.controller->smartPolishMessage(),
              QStringLiteral("Voorstel gekopieerd. De veilig ingevoegde tekst bleef ongewijzigd."));
}

// ---- Settings commands ----

TEST(ShortcutScheme, ASwitchDuringARecordingProcessesItAndIsStored)
{
    World w;
    w.make();
    w.press();
    w.h.controller->setDictationShortcutScheme(DictationShortcutScheme::function); // the same: nothing
    EXPECT_EQ(w.h.controller->status(), DictationStatus::listening);

    w.session().finishText = spoken;
    w.h.controller->setDictationShortcutScheme(DictationShortcutScheme::controlOption);
    EXPECT_EQ(w.h.controller->status(), DictationStatus::processing);
    EXPECT_EQ(w.h.settings.stringValue(QStringLiteral("dictationShortcutScheme")), QStringLiteral("controlOption"));
    w.runToEnd();
    EXPECT_EQ(w.fieldText(), safe(spoken));
}

TEST(ResetPipeline, RefusedDuringARunAndReportsAFailedRemoval)
{
    World w;
    w.make();
    w.press();
    w.release();
    w.h.controller->resetLocalSpeechPipeline();
    EXPECT_EQ(w.h.model->removeCount, 0);
    w.runToEnd();

    w.h.model->removeFails = true;
    const qint64 generation = w.h.peer().speechPipelineGeneration();
    w.h.controller->resetLocalSpeechPipeline();
    EXPECT_EQ(w.h.peer().speechPipelineGeneration(), generation + 1);
    EXPECT_EQ(w.h.controller->whisperModelState(),
              WhisperModelState::failed(QStringLiteral("De lokale AI-functies konden niet opnieuw worden ingesteld. "
                                                       "Sluit Klarinto en probeer het opnieuw.")));

    w.h.model->removeFails = false;
    w.h.controller->resetLocalSpeechPipeline();
    w.h.settle();
    EXPECT_EQ(w.h.model->installCount, 1);
}

// ---- The word correction ----

// The editor's field holds "ik zie klarinto" with the last word selected.
struct CorrectionWorld : World {
    CorrectionWorld()
    {
        field->value = QStringLiteral("ik zie klarinto");
        field->selection = AccessibilityTextRange{7, 8};
        h.clipboard.userCopies({{QStringLiteral("text/plain"), "van de gebruiker"}});
        make();
    }
    void capture()
    {
        h.controller->handleDictionaryCorrectionShortcut();
        h.advance(100ms);
    }
};

TEST(WordCorrection, IsRefusedDuringADictationAndOnlyCountedDuringTheExercise)
{
    CorrectionWorld w;
    w.press();
    w.h.controller->handleDictionaryCorrectionShortcut();
    EXPECT_EQ(w.h.controller->insertionMessage(),
              QStringLiteral("Rond de huidige dictatie eerst af voordat je een correctie toevoegt."));
    w.release();
    w.runToEnd();

    w.h.controller->setOnboardingDictionaryPracticeIsActive(true);
    w.capture();
    w.capture();
    EXPECT_EQ(w.h.controller->onboardingDictionaryShortcutPressCount(), 2);
    EXPECT_FALSE(w.h.controller->hasSelectedTextCorrection());
}

TEST(WordCorrection, LearnsTheSpellingAndReplacesTheSelection)
{
    CorrectionWorld w;
    w.capture();
    ASSERT_TRUE(w.h.controller->hasSelectedTextCorrection());
    EXPECT_EQ(w.h.controller->selectedTextCorrectionText(), QStringLiteral("klarinto"));

    EXPECT_FALSE(w.h.controller->saveSelectedTextCorrection(QStringLiteral("  "), PersonalDictionaryCategory::brand));
    EXPECT_TRUE(w.h.controller->hasSelectedTextCorrection());
    ASSERT_TRUE(
        w.h.controller->saveSelectedTextCorrection(QStringLiteral(" Klarinto "), PersonalDictionaryCategory::brand));
    EXPECT_FALSE(w.h.controller->hasSelectedTextCorrection());
    w.h.advance(500ms);

    EXPECT_EQ(w.fieldText(), QStringLiteral("ik zie Klarinto"));
    EXPECT_EQ(w.h.controller->insertionMessage(), QStringLiteral("Lokaal onthouden en direct in je tekst vervangen."));
    const auto &entries = w.h.controller->personalDictionaryStore().entries();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.front().preferredSpelling, QStringLiteral("Klarinto"));
    EXPECT_EQ(w.h.clipboard.text(), QStringLiteral("van de gebruiker"));
}

TEST(WordCorrection, AFailedReplacementLeavesTheSpellingOnTheClipboard)
{
    CorrectionWorld w;
    w.capture();
    // The user selects something else before confirming.
    w.field->selection = AccessibilityTextRange{0, 2};
    ASSERT_TRUE(
        w.h.controller->saveSelectedTextCorrection(QStringLiteral("Klarinto"), PersonalDictionaryCategory::brand));
    w.h.advance(2s);

    EXPECT_EQ(w.fieldText(), QStringLiteral("ik zie klarinto"));
    EXPECT_EQ(w.h.clipboard.text(), QStringLiteral("Klarinto"));
    EXPECT_EQ(w.h.controller->insertionMessage(), QStringLiteral("Lokaal onthouden. ") +
                                                      insertion_messages::selectionChanged +
                                                      QStringLiteral(" De juiste spelling staat op je klembord."));
    EXPECT_EQ(w.h.controller->personalDictionaryStore().entries().size(), 1);
}

// Pressed again, the correction shortcut starts no second capture: not while the first still reads
// the selection, nor while the panel asks for the spelling of the word it read (a capture then would
// read whatever is in front now, the panel itself on X11, and take the word from the user).
TEST(WordCorrection, ASecondPressStartsNoSecondCapture)
{
    CorrectionWorld w;
    HangingCall hang;
    int reads = 0;
    w.field->onSelectedTextRead = [&](FakeElement &) {
        ++reads;
        hang.once();
    };
    w.h.controller->handleDictionaryCorrectionShortcut();
    w.h.settle();
    ASSERT_TRUE(hang.isHanging());
    w.h.controller->handleDictionaryCorrectionShortcut();
    hang.release();
    w.h.advance(100ms);
    ASSERT_TRUE(w.h.controller->hasSelectedTextCorrection());
    const QUuid asked = w.h.controller->selectedTextCorrection()->id;

    w.field->selection = AccessibilityTextRange{0, 2};
    w.h.controller->handleDictionaryCorrectionShortcut();
    w.h.advance(100ms);
    EXPECT_EQ(reads, 1);
    ASSERT_TRUE(w.h.controller->hasSelectedTextCorrection());
    EXPECT_EQ(w.h.controller->selectedTextCorrection()->id, asked);
    EXPECT_EQ(w.h.controller->selectedTextCorrectionText(), QStringLiteral("klarinto"));

    // Once the panel has closed, the shortcut reads the selection anew.
    w.h.controller->dismissSelectedTextCorrection();
    w.h.controller->handleDictionaryCorrectionShortcut();
    w.h.advance(100ms);
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(w.h.controller->selectedTextCorrectionText(), QStringLiteral("ik"));
}

// Two corrections confirmed in a row, the first still waiting on its program when the second is
// confirmed: only the second replaces the word and is reported, and the first, once its program
// answers, neither writes nor puts its spelling on the clipboard.
TEST(WordCorrection, OfTwoSavesInARowOnlyTheSecondReplacesAndIsReported)
{
    CorrectionWorld w;
    w.capture();
    HangingCall hang;
    w.field->afterValueRead = [&](FakeElement &) { hang.once(); };
    ASSERT_TRUE(
        w.h.controller->saveSelectedTextCorrection(QStringLiteral("Klarino"), PersonalDictionaryCategory::brand));
    w.h.settle();
    ASSERT_TRUE(hang.isHanging()) << "the first replacement never read the field";

    w.capture();
    ASSERT_TRUE(w.h.controller->hasSelectedTextCorrection());
    ASSERT_TRUE(
        w.h.controller->saveSelectedTextCorrection(QStringLiteral("Klarinto"), PersonalDictionaryCategory::brand));
    w.h.advance(500ms);
    EXPECT_EQ(w.fieldText(), QStringLiteral("ik zie Klarinto"));
    EXPECT_EQ(w.h.controller->insertionMessage(), QStringLiteral("Lokaal onthouden en direct in je tekst vervangen."));

    hang.release();
    w.h.advance(2s);
    EXPECT_EQ(w.fieldText(), QStringLiteral("ik zie Klarinto"));
    EXPECT_EQ(w.field->writes, 1);
    EXPECT_EQ(w.h.controller->insertionMessage(), QStringLiteral("Lokaal onthouden en direct in je tekst vervangen."));
    EXPECT_EQ(w.h.clipboard.text(), QStringLiteral("van de gebruiker"));
}

TEST(WordCorrection, DismissClosesThePanelWithoutLearning)
{
    CorrectionWorld w;
    w.capture();
    ASSERT_TRUE(w.h.controller->hasSelectedTextCorrection());
    w.h.controller->dismissSelectedTextCorrection();
    EXPECT_FALSE(w.h.controller->hasSelectedTextCorrection());
    EXPECT_TRUE(w.h.controller->selectedTextCorrectionMessage().isEmpty());
    EXPECT_FALSE(
        w.h.controller->saveSelectedTextCorrection(QStringLiteral("Klarinto"), PersonalDictionaryCategory::brand));
    w.h.advance(100ms);
    EXPECT_TRUE(w.h.controller->personalDictionaryStore().entries().isEmpty());
}

} // namespace
} // namespace klarinto::testing
