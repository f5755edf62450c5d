/*
 * Checks the wizard's logic without a view: which step it resumes on, when a step lets the user
 * on, what it writes to the settings and which commands it gives. Most tests store settings, build
 * a wizard with ready inputs, push changed inputs or act on it, and compare state, texts, signals
 * and recorded calls. Stored settings must be in place before the wizard is made, while inputs may
 * be replaced at will afterwards. The setup tests at the end need no wizard: they call a plain
 * function that turns inputs into the state of the step, and one sets it beside the dashboard's.
 */
#include "ui/models/manual_help.h"
#include "ui/models/onboarding.h"

#include "support/fake_environment.h"
#include "support/in_memory_settings_store.h"
#include "support/row_test_name.h"

#include <QCoreApplication>

#include "signal_counter.h"
#include "ui/models/status_dashboard.h"
#include "ui_test_inputs.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace klarinto;
using Step = OnboardingWizard::Step;

namespace {

using RecordingController = klarinto::testing::RecordingOnboardingCommands;
constexpr auto readyInputs = &klarinto::testing::readyInputs<OnboardingInputs>;

// Holds what the wizard is given, so a test can look at settings and recorded calls after acting
// on it. The wizard itself is a local of the test and is therefore gone before these members are.
class WizardFixture : public ::testing::Test
{
protected:
    // The inputs start out ready, so the setup step is open unless a test pushes others. The
    // wizard is not yet shown: what depends on the first display happens at shown(), which the
    // test calls itself.
    std::unique_ptr<OnboardingWizard> makeWizard()
    {
        auto wizard = std::make_unique<OnboardingWizard>(settings, environment, controller);
        wizard->setInputs(readyInputs());
        return wizard;
    }
    // Looks into the stored values directly to keep a missing key apart from a stored one.
    // Finishing must remove the key, and a read that turns absence into an empty string could not
    // prove that.
    std::optional<QString> storedStep() const
    {
        const auto it = settings.storedValues().find(QStringLiteral("onboardingResumeStep"));
        if (it == settings.storedValues().end()) return std::nullopt;
        return it->toString();
    }

    InMemorySettingsStore settings;
    FakeEnvironment environment;
    RecordingController controller;
};

// No value in stored means that the key was not written, which is a different case from a stored
// empty string; the table has a row for both.
struct RestoreRow {
    std::string name;
    std::optional<QString> stored;
    Step expected;
    QString rewritten; // what showing the wizard writes back
};

class RestoreStep : public WizardFixture, public ::testing::WithParamInterface<RestoreRow>
{};

// Reading and writing back are checked apart: the step is known as soon as the wizard is made, and
// shown() then stores it in its plain form, whatever odd text was there.
TEST_P(RestoreStep, ReadsOddStoredValuesAndRewritesTheStepShown)
{
    const RestoreRow &row = GetParam();
    if (row.stored) settings.setValue(QStringLiteral("onboardingResumeStep"), *row.stored);
    auto wizard = makeWizard();
    EXPECT_EQ(wizard->step(), row.expected);
    wizard->shown();
    EXPECT_EQ(storedStep(), row.rewritten);
}

// The raw values are 0, 1, 2, 3 and 5. A stored 4 opens the dictionary step and is rewritten as 5.
// A sign or a leading zero is accepted, so "+3" becomes 3 and "05" becomes 5, but spaces are not
// trimmed, and " 3" falls back to the welcome step. The same goes for letters, negative and
// unknown numbers, digits outside ASCII, and 9223372036854775808, which is one more than a signed
// 64-bit number can hold.
INSTANTIATE_TEST_SUITE_P(
    Values, RestoreStep,
    ::testing::Values(
        RestoreRow{"absent", std::nullopt, Step::welcome, "0"}, RestoreRow{"empty", QString(), Step::welcome, "0"},
        RestoreRow{"zero", "0", Step::welcome, "0"}, RestoreRow{"letters", "abc", Step::welcome, "0"},
        RestoreRow{"leading space", " 3", Step::welcome, "0"}, RestoreRow{"trailing space", "3 ", Step::welcome, "0"},
        RestoreRow{"negative", "-1", Step::welcome, "0"}, RestoreRow{"unknown raw value", "7", Step::welcome, "0"},
        RestoreRow{"beyond 64 bits", "9223372036854775808", Step::welcome, "0"},
        RestoreRow{"lone sign", "+", Step::welcome, "0"}, RestoreRow{"one", "1", Step::setup, "1"},
        RestoreRow{"two", "2", Step::writingStyle, "2"}, RestoreRow{"three", "3", Step::pushToTalk, "3"},
        RestoreRow{"plus three", "+3", Step::pushToTalk, "3"}, RestoreRow{"four", "4", Step::dictionary, "5"},
        RestoreRow{"five", "5", Step::dictionary, "5"}, RestoreRow{"leading zero", "05", Step::dictionary, "5"},
        RestoreRow{"full-width digit", QString::fromUtf8("\xEF\xBC\x93"), Step::welcome, "0"}),
    RowTestName());

TEST_F(WizardFixture, ResumingOnAPracticeStepSwitchesItsModeOnAtOnce)
{
    settings.setValue(QStringLiteral("onboardingResumeStep"), QStringLiteral("3"));
    auto wizard = makeWizard();
    // Connected before shown(), so a request made during the first display would be counted; the
    // events are processed for one that was queued.
    test::SignalCounter focus(wizard.get(), &OnboardingWizard::practiceFieldFocusRequested);
    wizard->shown();
    QCoreApplication::processEvents();
    // Both modes are set on each change, the one that is off included, and the refresh comes last.
    EXPECT_EQ(controller.calls, QStringList({"practice=true", "dictionary=false", "refresh"}));
    EXPECT_EQ(focus.count, 0) << "the field gets no focus on the first display";

    controller.calls.clear();
    wizard->goToStep(Step::dictionary);
    // The practice mode goes off before the dictionary mode goes on, so at no point between these
    // calls are both on.
    EXPECT_EQ(controller.calls, QStringList({"practice=false", "dictionary=true", "refresh"}));
    wizard->hidden();
    // The first three calls belong to the step change above, so mid(3) leaves what hidden() did:
    // both modes off, then a refresh.
    EXPECT_EQ(controller.calls.mid(3), QStringList({"practice=false", "dictionary=false", "refresh"}));
}

// Two settings decide together: the flag that a choice was made, and the level. No value means
// that the key is left unwritten, and an empty preselected means that no style is marked.
struct WritingStyleRow {
    std::string name;
    std::optional<bool> hasSelected;
    std::optional<QString> level;
    QString preselected;
};

class WritingStyleRestore : public WizardFixture, public ::testing::WithParamInterface<WritingStyleRow>
{};

TEST_P(WritingStyleRestore, PreselectsOnlyAnExplicitChoice)
{
    const WritingStyleRow &row = GetParam();
    // With a registered default the level reads as "polished" even if nobody chose it. That is why
    // the level alone proves nothing and the flag has to be asked.
    settings.registerDefaults({{QStringLiteral("writingStyleLevel"), QStringLiteral("polished")}});
    if (row.hasSelected) settings.setValue(QStringLiteral("hasSelectedWritingStyle"), *row.hasSelected);
    if (row.level) settings.setValue(QStringLiteral("writingStyleLevel"), *row.level);
    auto wizard = makeWizard();
    wizard->shown();
    EXPECT_EQ(wizard->selectedWritingStyle(), row.preselected);
}

// Without the flag a stored level is ignored, as the "not selected" row shows with readyToWrite.
// With the flag, a level that is not known falls back to the default: "Exact" differs from "exact"
// by its capital, so it gives "polished", just as a missing level does.
INSTANTIATE_TEST_SUITE_P(Values, WritingStyleRestore,
                         ::testing::Values(WritingStyleRow{"nothing stored", std::nullopt, std::nullopt, ""},
                                           WritingStyleRow{"not selected", false, "readyToWrite", ""},
                                           WritingStyleRow{"selected", true, "exact", "exact"},
                                           WritingStyleRow{"selected unknown", true, "Exact", "polished"},
                                           WritingStyleRow{"selected default", true, std::nullopt, "polished"}),
                         RowTestName());

// Gating per step: whether the primary button may act, the footer message and the disabled hint.
struct GatingRow {
    std::string name;
    Step step;
    std::function<void(OnboardingInputs &, OnboardingWizard &, FakeEnvironment &)> arrange;
    bool canProceed;
    QString blockedMessage;
    QString hint;
};

class Gating : public WizardFixture, public ::testing::WithParamInterface<GatingRow>
{};

TEST_P(Gating, DecidesPerStep)
{
    const GatingRow &row = GetParam();
    // The enum's number is also what is stored, so the wizard can start on the row's step without
    // passing the gates before it.
    settings.setValue(QStringLiteral("onboardingResumeStep"), QString::number(int(row.step)));
    auto wizard = makeWizard();
    OnboardingInputs inputs = readyInputs();
    // Runs between making the wizard and giving it the inputs. A row can thus alter all three, and
    // the environment switch has to be noticed although it is set after the wizard was built.
    row.arrange(inputs, *wizard, environment);
    wizard->setInputs(inputs);
    EXPECT_EQ(wizard->canProceed(), row.canProceed);
    // A message the wizard holds but does not show is turned into an empty string, so the rows
    // compare what the user would see.
    EXPECT_EQ(wizard->showsBlockedActionMessage() ? wizard->blockedActionMessage() : QString(), row.blockedMessage);
    if (!row.canProceed) {
        EXPECT_EQ(wizard->continueHint(), row.hint);
    }
}

// For rows about a step as it is when nothing has been done on it.
const auto nothing = [](OnboardingInputs &, OnboardingWizard &, FakeEnvironment &) {};

// The rows go step by step, the open cases beside the blocked ones. Where a step is blocked for
// more than one reason, the row fixes which reason is named.
INSTANTIATE_TEST_SUITE_P(
    Steps, Gating,
    ::testing::Values(GatingRow{"welcome always", Step::welcome,
                                [](OnboardingInputs &i, OnboardingWizard &, FakeEnvironment &) {
                                    // Even a refused microphone does not hold up the welcome step;
                                    // grants are first asked for on the next one.
                                    i.readiness.microphoneStatus = MicrophoneAuthorizationStatus::denied;
                                },
                                true, "", ""},
                      GatingRow{"setup ready without running shortcut", Step::setup,
                                [](OnboardingInputs &i, OnboardingWizard &, FakeEnvironment &) {
                                    // The shortcut may still be starting: the setup step asks for
                                    // the grants and the model, not for a running shortcut.
                                    i.readiness.hotkeyIsRunning = false;
                                },
                                true, "", ""},
                      GatingRow{"setup names the microphone first", Step::setup,
                                [](OnboardingInputs &i, OnboardingWizard &, FakeEnvironment &) {
                                    // Two grants are missing, and both the message and the hint
                                    // name the microphone.
                                    i.readiness.microphoneStatus = MicrophoneAuthorizationStatus::notDetermined;
                                    i.readiness.accessibilityTrusted = false;
                                },
                                false, "Sta eerst microfoontoegang toe.",
                                "Sta microfoontoegang toe om je spraak lokaal te verwerken."},
                      GatingRow{"setup while downloading", Step::setup,
                                [](OnboardingInputs &i, OnboardingWizard &, FakeEnvironment &) {
                                    i.readiness.modelState = WhisperModelState::downloading();
                                },
                                false, "Even geduld: lokale spraakherkenning wordt voorbereid.",
                                "De lokale spraakherkenning wordt voorbereid. Dit kan enkele minuten duren."},
                      GatingRow{"setup with a failed model", Step::setup,
                                [](OnboardingInputs &i, OnboardingWizard &, FakeEnvironment &) {
                                    i.readiness.modelState = WhisperModelState::failed(QStringLiteral("Schijf vol."));
                                },
                                false, "De lokale spraakherkenning is niet klaar. Probeer de installatie opnieuw.",
                                "De installatie van de lokale spraakherkenning is niet gelukt."},
                      GatingRow{"writing style unchosen", Step::writingStyle, nothing, false,
                                "Kies één schrijfstijl om door te gaan.", "Kies eerst een schrijfstijl."},
                      GatingRow{"writing style chosen", Step::writingStyle,
                                [](OnboardingInputs &, OnboardingWizard &w, FakeEnvironment &) {
                                    w.selectWritingStyle(QStringLiteral("light"));
                                },
                                true, "", ""},
                      GatingRow{"practice typed by hand without transcript", Step::pushToTalk,
                                [](OnboardingInputs &, OnboardingWizard &w, FakeEnvironment &) {
                                    // Text in the field is not enough. Without a transcript in the
                                    // inputs nothing was dictated, so the step stays shut.
                                    w.setPushToTalkText(QStringLiteral("zelf getypt"));
                                },
                                false, "", "Voer eerst een geslaagde test met rechter Ctrl uit."},
                      GatingRow{"practice with spaces only", Step::pushToTalk,
                                [](OnboardingInputs &i, OnboardingWizard &w, FakeEnvironment &) {
                                    // A space and a newline count as no transcript, although the
                                    // string is not empty and the field is filled.
                                    i.transcript = QStringLiteral(" \n");
                                    // The hint names the shortcut in use: Ctrl+Alt+V here, rechter
                                    // Ctrl in the rows that leave the scheme alone.
                                    i.shortcuts.scheme = DictationShortcutScheme::controlOption;
                                    w.setPushToTalkText(QStringLiteral("Hallo"));
                                },
                                false, "", "Voer eerst een geslaagde test met Ctrl+Alt+V uit."},
                      GatingRow{"practice done", Step::pushToTalk,
                                [](OnboardingInputs &i, OnboardingWizard &w, FakeEnvironment &) {
                                    // The gate opens with both halves present: a transcript with
                                    // words in it and text in the field.
                                    i.transcript = QStringLiteral("Hallo");
                                    w.setPushToTalkText(QStringLiteral("Hallo"));
                                },
                                true, "", ""},
                      GatingRow{"practice switch on", Step::pushToTalk,
                                [](OnboardingInputs &, OnboardingWizard &, FakeEnvironment &e) {
                                    // The switch stands in for the practice, with neither
                                    // transcript nor text. Its value must be 1, for the next row
                                    // shows that "true" leaves it off.
                                    e.set(QStringLiteral("KLARINTO_ASSUME_ONBOARDING_PRACTICE_READY"),
                                          QStringLiteral("1"));
                                },
                                true, "", ""},
                      GatingRow{"practice switch true is off", Step::pushToTalk,
                                [](OnboardingInputs &, OnboardingWizard &, FakeEnvironment &e) {
                                    e.set(QStringLiteral("KLARINTO_ASSUME_ONBOARDING_PRACTICE_READY"),
                                          QStringLiteral("true"));
                                },
                                false, "", "Voer eerst een geslaagde test met rechter Ctrl uit."},
                      GatingRow{"dictionary not done", Step::dictionary, nothing, false, "",
                                "Rond eerst de woordenboekcorrectie af."}),
    RowTestName());

// Walks the wizard from the first step to the last and on to finishing. The later parts lean on
// the earlier ones, so a part cannot be moved without its preparation.
TEST_F(WizardFixture, NavigationStoresTheTargetBeforeTheStepChangesAndFinishesOnTheLastStep)
{
    auto wizard = makeWizard();
    wizard->shown();
    std::optional<QString> storedWhenChanged;
    // Notes what is stored at the moment the signal arrives. If the step were stored after the
    // signal, the note would still hold the previous value and the comparisons below would fail.
    QObject::connect(wizard.get(), &OnboardingWizard::stepChanged, [&] { storedWhenChanged = storedStep(); });

    wizard->performPrimaryAction();
    EXPECT_EQ(wizard->step(), Step::setup);
    EXPECT_EQ(storedWhenChanged, QStringLiteral("1"));
    EXPECT_EQ(wizard->stepCounterText(), QStringLiteral("Stap 2 van 5"));

    // A style can be chosen while another step is showing. Both keys are written, the level and
    // the flag that a restored choice depends on, and the writing style step further on is open
    // because of it.
    wizard->selectWritingStyle(QStringLiteral("exact"));
    EXPECT_EQ(settings.stringValue(QStringLiteral("writingStyleLevel")), QStringLiteral("exact"));
    EXPECT_TRUE(settings.boolValue(QStringLiteral("hasSelectedWritingStyle")));

    wizard->goToNextStep(); // writing style
    wizard->goToNextStep(); // push to talk
    EXPECT_EQ(wizard->step(), Step::pushToTalk);
    // goToNextStep asks the gate itself and stays put when it is shut, so it is not just the
    // button that holds the user back.
    wizard->goToNextStep();
    EXPECT_EQ(wizard->step(), Step::pushToTalk) << "not without a successful practice";

    // Two things open the practice gate, and they arrive by different ways: the transcript through
    // the inputs, the field's text through the delivery below.
    OnboardingInputs inputs = readyInputs();
    inputs.transcript = QStringLiteral("Beste toetsenbord");
    wizard->setInputs(inputs);
    wizard->practiceDelivered(QStringLiteral("Beste toetsenbord"));
    wizard->performPrimaryAction();
    EXPECT_EQ(wizard->step(), Step::dictionary);
    EXPECT_EQ(storedWhenChanged, QStringLiteral("5"));
    // Position and raw value part ways in this wizard: push to talk is stored as 3 and counted as
    // 4, while the dictionary step is stored as 5 and is also the fifth, because 4 is skipped.
    EXPECT_EQ(wizard->stepPosition(), 5);

    wizard->goToPreviousStep();
    EXPECT_EQ(storedStep(), QStringLiteral("3"));
    // The earlier practice still counts, so going back and forward again needs no second one.
    wizard->goToNextStep();

    test::SignalCounter finished(wizard.get(), &OnboardingWizard::finished);
    // On the last step the same action finishes the wizard, but not while the exercise is undone.
    wizard->performPrimaryAction();
    EXPECT_EQ(finished.count, 0);
    wizard->setDictionarySelection(11, 8);
    wizard->dictionaryShortcutPressed();
    wizard->setDictionaryPreferredSpelling(QStringLiteral("Klarinto"));
    wizard->completeDictionaryPractice();
    // Forgets the calls made so far, so that the list below holds what finishing alone sends.
    controller.calls.clear();
    wizard->performPrimaryAction();
    EXPECT_EQ(finished.count, 1);
    EXPECT_EQ(controller.calls, QStringList({"clear"}));
    EXPECT_TRUE(settings.boolValue(QStringLiteral("hasCompletedOnboarding")));
    // The key is removed, not reset to 0, so a finished wizard leaves no step to resume.
    EXPECT_EQ(storedStep(), std::nullopt);
}

TEST_F(WizardFixture, APracticeDeliveryReplacesTheFieldOnlyOnItsStep)
{
    settings.setValue(QStringLiteral("onboardingResumeStep"), QStringLiteral("5"));
    auto wizard = makeWizard();
    // A delivery that comes while the dictionary step is showing is dropped: the field is still
    // empty, and it stays so until a delivery on its own step.
    wizard->practiceDelivered(QStringLiteral("elders"));
    EXPECT_EQ(wizard->pushToTalkText(), QString());

    wizard->goToStep(Step::pushToTalk);
    wizard->setPushToTalkText(QStringLiteral("zelf getypt"));
    test::SignalCounter focus(wizard.get(), &OnboardingWizard::practiceFieldFocusRequested);
    wizard->practiceDelivered(QStringLiteral("Hallo"));
    // The same text once more leaves the field as it was but asks for the focus again, hence two
    // requests. Text typed by hand is replaced, not added to.
    wizard->practiceDelivered(QStringLiteral("Hallo"));
    EXPECT_EQ(wizard->pushToTalkText(), QStringLiteral("Hallo"));
    EXPECT_EQ(focus.count, 2);
}

// Several obstacles are set at once and taken away one by one, so each message proves its place in
// the order: first the model, then the grants, then the shortcut that has yet to start.
TEST_F(WizardFixture, PracticeStatusAndPreparationFollowTheFirstRuleThatHolds)
{
    settings.setValue(QStringLiteral("onboardingResumeStep"), QStringLiteral("3"));
    auto wizard = makeWizard();
    OnboardingInputs inputs = readyInputs();
    inputs.readiness.modelState = WhisperModelState::downloading();
    // Refused from the start, yet the first message speaks of the model. The refusal shows up only
    // when the model is ready.
    inputs.readiness.microphoneStatus = MicrophoneAuthorizationStatus::denied;
    wizard->setInputs(inputs);
    EXPECT_EQ(wizard->practicePreparationMessage(),
              QStringLiteral("Spraakherkenning wordt klaargemaakt — je hoeft niets te doen."));
    inputs.readiness.modelState = WhisperModelState::ready();
    wizard->setInputs(inputs);
    EXPECT_EQ(wizard->practicePreparationMessage(), QStringLiteral("Rond eerst de toestemmingen af."));
    inputs.readiness.microphoneStatus = MicrophoneAuthorizationStatus::authorized;
    inputs.readiness.hotkeyIsRunning = false;
    wizard->setInputs(inputs);
    EXPECT_EQ(wizard->practicePreparationMessage(),
              QStringLiteral("De dicteersneltoets wordt gestart. Dit duurt meestal maar even."));
    inputs.readiness.hotkeyIsRunning = true;
    inputs.isListeningOrStarting = true;
    // Connected this late so that the earlier inputs are not counted. The inputs that follow
    // differ in two fields, the running shortcut and the listening, and still give one signal.
    test::SignalCounter gating(wizard.get(), &OnboardingWizard::gatingChanged);
    wizard->setInputs(inputs);
    EXPECT_EQ(gating.count, 1);
    EXPECT_TRUE(wizard->isPracticeReady());
    EXPECT_EQ(wizard->practiceStatusText(),
              QStringLiteral("Ik luister. Spreek nu en laat de toets los wanneer je klaar bent."));
    // Identical inputs must stay silent; otherwise each refresh would make the bindings work for
    // nothing.
    wizard->setInputs(inputs);
    EXPECT_EQ(gating.count, 1) << "no signal without a change";
}

// The practice step speaks of one key or of keys as the shortcut has them, of the hands-free
// shortcut while hands-free listens, and of the field only once it can be used.
TEST_F(WizardFixture, PracticeTextsFollowTheShortcutsKeysAndTheWayOfListening)
{
    // The texts are plain C strings in UTF-8, since some hold characters outside ASCII, and are
    // turned into QString at the comparison. The three switches stand in the order listening,
    // hands-free, ready.
    struct Row {
        const char *name;
        DictationShortcutScheme scheme;
        bool listening, handsFree, ready;
        const char *title, *detail, *status;
    };
    // Title and detail follow the scheme alone, with "toets" for one key and "toetsen" for
    // several, even during hands-free. The status follows the rest: hands-free listening names the
    // shortcut that stops it, held listening says to let go, and an idle wizard points to the
    // field, now or once everything is ready.
    const Row rows[] = {
        {"one key, idle", DictationShortcutScheme::function, false, false, true,
         "Dicteren zolang je de toets vasthoudt", "Spreek terwijl de toets ingedrukt is. Laat hem los om te stoppen.",
         "Klik in het oefenveld en gebruik de sneltoets hierboven."},
        {"one key, held", DictationShortcutScheme::function, true, false, true, "Dicteren zolang je de toets vasthoudt",
         "Spreek terwijl de toets ingedrukt is. Laat hem los om te stoppen.",
         "Ik luister. Spreek nu en laat de toets los wanneer je klaar bent."},
        {"one key, hands-free", DictationShortcutScheme::function, true, true, true,
         "Dicteren zolang je de toets vasthoudt", "Spreek terwijl de toets ingedrukt is. Laat hem los om te stoppen.",
         "Ik luister. Spreek nu en druk rechter Ctrl-spatie wanneer je klaar bent."},
        {"three keys, held", DictationShortcutScheme::controlOption, true, false, true,
         "Dicteren zolang je de toetsen vasthoudt",
         "Spreek terwijl de toetsen ingedrukt zijn. Laat ze los om te stoppen.",
         "Ik luister. Spreek nu en laat de toetsen los wanneer je klaar bent."},
        {"three keys, hands-free", DictationShortcutScheme::controlOption, true, true, true,
         "Dicteren zolang je de toetsen vasthoudt",
         "Spreek terwijl de toetsen ingedrukt zijn. Laat ze los om te stoppen.",
         "Ik luister. Spreek nu en druk Ctrl+Alt+spatie wanneer je klaar bent."},
        {"speech recognition still prepared", DictationShortcutScheme::function, false, false, false,
         "Dicteren zolang je de toets vasthoudt", "Spreek terwijl de toets ingedrukt is. Laat hem los om te stoppen.",
         "Zodra alles klaar is, klik je in het oefenveld en gebruik je de sneltoets hierboven."},
    };
    auto wizard = makeWizard();
    // One wizard serves all rows, so a row also shows that nothing of the one before lingers. The
    // inputs are made anew each time for the same reason.
    for (const Row &row : rows) {
        OnboardingInputs inputs = readyInputs();
        inputs.shortcuts.scheme = row.scheme;
        inputs.isListeningOrStarting = row.listening;
        inputs.isHandsFreeListening = row.handsFree;
        // A model still being prepared is the way this table makes the practice not ready; the
        // grants and the shortcut stay in order.
        if (!row.ready) inputs.readiness.modelState = WhisperModelState::preparing();
        wizard->setInputs(inputs);
        EXPECT_EQ(wizard->practiceTitle(), QString::fromUtf8(row.title)) << row.name;
        EXPECT_EQ(wizard->practiceKeysDetail(), QString::fromUtf8(row.detail)) << row.name;
        EXPECT_EQ(wizard->practiceStatusText(), QString::fromUtf8(row.status)) << row.name;
    }
    // Mid-sentence the key's side is an ordinary word.
    wizard->setInputs(readyInputs());
    EXPECT_EQ(wizard->practiceFieldHint(),
              QStringLiteral("Houd rechter Ctrl ingedrukt, spreek en laat rechter Ctrl los."));
}

TEST_F(WizardFixture, DictionaryExerciseOpensOnlyForTheMisheardWordAndRefusesABlankSpelling)
{
    settings.setValue(QStringLiteral("onboardingResumeStep"), QStringLiteral("5"));
    auto wizard = makeWizard();
    const QString selectFirst = QStringLiteral("Selecteer eerst precies het woord ‘Klarindo’ in het voorbeeld.");

    // Nothing is selected yet, so the press opens nothing and explains itself in the status line.
    wizard->dictionaryShortcutPressed();
    EXPECT_FALSE(wizard->dictionaryCorrectionIsOpen());
    EXPECT_EQ(wizard->dictionaryStatusText(), selectFirst);

    // Five letters from position 11 give just "Klari", and a part of the word is refused like no
    // selection at all.
    wizard->setDictionarySelection(11, 5); // "Klari": part of the word
    wizard->dictionaryShortcutPressed();
    EXPECT_FALSE(wizard->dictionaryCorrectionIsOpen());

    // Position 10 is the space before the word: one space, eight letters and one space make ten
    // characters. The comparison ignores the spaces around the word, so the correction opens.
    wizard->setDictionarySelection(10, 10); // " Klarindo " with the spaces around it
    wizard->dictionaryShortcutPressed();
    EXPECT_TRUE(wizard->dictionaryCorrectionIsOpen());
    EXPECT_EQ(wizard->dictionaryPracticeMessage(), QString());

    // Three spaces count as no spelling. The attempt must leave the exercise open and give a
    // reason.
    wizard->setDictionaryPreferredSpelling(QStringLiteral("   "));
    wizard->completeDictionaryPractice();
    EXPECT_TRUE(wizard->dictionaryCorrectionIsOpen()) << "the panel stays open and shows why";
    EXPECT_EQ(wizard->dictionaryPracticeMessage(),
              QStringLiteral("Vul de juiste spelling in en controleer of ‘Klarindo’ geselecteerd is."));

    // The press with the correction already open starts it afresh and throws away what was typed;
    // the selection stays.
    wizard->setDictionaryPreferredSpelling(QStringLiteral("x"));
    wizard->dictionaryShortcutPressed();
    EXPECT_EQ(wizard->dictionaryPreferredSpelling(), QString()) << "a second press empties the spelling";

    // The spelling is trimmed but the selection is not. Positions 10 to 19, both spaces included,
    // make way for the eight letters, so "gebruik", the word and "voor" end up joined together.
    wizard->setDictionaryPreferredSpelling(QStringLiteral(" Klarinto "));
    wizard->completeDictionaryPractice();
    EXPECT_TRUE(wizard->dictionaryDemoCompleted());
    EXPECT_EQ(wizard->dictionaryDemoText(), QStringLiteral("Ik gebruikKlarintovoor mijn teksten."))
        << "the untrimmed selection, spaces included, is replaced";
    EXPECT_TRUE(wizard->canProceed());
    // A press after the exercise is done changes nothing: it stays completed and no message
    // appears.
    wizard->dictionaryShortcutPressed();
    EXPECT_TRUE(wizard->dictionaryDemoCompleted());
    EXPECT_EQ(wizard->dictionaryPracticeMessage(), QString());
}

TEST_F(WizardFixture, DictionaryTestTriggerSelectsTheWordThenPresses)
{
    environment.set(QStringLiteral("KLARINTO_UI_TEST_ONBOARDING_DICTIONARY_TRIGGER"), QStringLiteral("1"));
    settings.setValue(QStringLiteral("onboardingResumeStep"), QStringLiteral("5"));
    auto wizard = makeWizard();
    // Without a view the test has to start the flow itself. The two rounds of events below let the
    // selection and the press that follows it take place in turn.
    wizard->startDictionaryTestFlow();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(wizard->dictionarySelectedText(), QStringLiteral("Klarindo"));
    EXPECT_EQ(wizard->dictionaryPracticeMessage(), QStringLiteral("Druk nu op Ctrl+Alt+L om de correctie te openen."));
    EXPECT_TRUE(controller.calls.contains(QStringLiteral("press")));
    // The recording controller notes the press but does not send it back, so the test plays that
    // part. In this flow the opened correction comes with the spelling filled in, whereas an
    // ordinary press leaves it empty.
    wizard->dictionaryShortcutPressed(); // the controller's count arrives
    EXPECT_EQ(wizard->dictionaryPreferredSpelling(), QStringLiteral("Klarinto"));
}

} // namespace

namespace {

// The setup step: which cards, rows and help show for the grants and the model.
struct SetupRow {
    std::string name;
    std::function<void(OnboardingInputs &)> arrange;
    QString recoveryHint; // empty: no recovery card
    QString shortcutDetail;
    bool accessibilityHelp, listenEventHelp;
    QString modelDetail;
    bool modelCard, modelRetry;
    QString readinessLine;
};

class SetupState : public ::testing::TestWithParam<SetupRow>
{};

TEST_P(SetupState, ShowsWhatIsMissing)
{
    const SetupRow &row = GetParam();
    OnboardingInputs inputs = readyInputs();
    row.arrange(inputs);
    // A plain function of the inputs, with no wizard, settings or earlier state involved. That is
    // why these tests need no fixture members.
    const OnboardingSetupState state = onboardingSetupState(inputs);
    EXPECT_EQ(state.showsRecoveryCard, !row.recoveryHint.isEmpty());
    EXPECT_EQ(state.recoveryHint, row.recoveryHint);
    EXPECT_EQ(state.shortcutDetail, row.shortcutDetail);
    EXPECT_EQ(state.showsAccessibilityHelp, row.accessibilityHelp);
    EXPECT_EQ(state.showsListenEventHelp, row.listenEventHelp);
    EXPECT_EQ(state.modelDetail, row.modelDetail);
    EXPECT_EQ(state.showsModelCard, row.modelCard);
    EXPECT_EQ(state.modelOffersRetry, row.modelRetry);
    // The retry is told in two places, once for the step and once inside the model card's own
    // state, and the two must agree.
    EXPECT_EQ(state.model.showsRetry, row.modelRetry);
    EXPECT_EQ(state.readinessLine, row.readinessLine);
    // Taken from the opening words of the sentence, so text and flag cannot drift apart. "Bijna
    // klaar" counts as ready: the wizard lets the user on, although a row is still unticked.
    EXPECT_EQ(state.isReady, !row.readinessLine.startsWith(QStringLiteral("Nog niet klaar")));
    // Everything is said to be ready only where no row stays unticked.
    EXPECT_EQ(state.everyRowSatisfied, row.readinessLine.startsWith(QStringLiteral("Alles staat klaar")));
    // The flag is also checked against its parts. For the KDE row isReady holds but the shortcut
    // is not satisfied, so the whole must be false.
    EXPECT_EQ(state.everyRowSatisfied,
              state.isReady && state.microphoneSatisfied && state.shortcutSatisfied && state.modelSatisfied);
}

// A first start without a network: the installation fails with the hub's sentence. The setup step
// and the dashboard each tell the failure once, in the model card (its title and its cause), and
// call the thing by one name; the other lines say what to do.
TEST(SetupState, AFailedInstallationIsToldOnceInTheModelCard)
{
    // The sentence comes from the same function that describes the error, so the test follows a
    // change in its wording.
    const QString cause = description(WhisperSessionError::networkUnavailable);
    OnboardingInputs inputs = readyInputs();
    inputs.readiness.modelState = WhisperModelState::failed(cause);
    const OnboardingSetupState setup = onboardingSetupState(inputs);
    StatusInputs status;
    // Both screens are given the same readiness, so a difference between them can only come from
    // how they tell it.
    status.readiness = inputs.readiness;
    const StatusDashboardState dashboard = statusDashboardState(status);
    // The ways in which a text would speak of failure. Such words belong in the card's title and
    // detail and must not turn up in the other lines. A new wording for a failure has to be added
    // here, or the check would miss it.
    const QRegularExpression failure(QStringLiteral("niet gelukt|kon niet|geen verbinding|mislukt"));
    const struct {
        const char *screen;
        QStringList cardTexts;
        QStringList otherTexts;
    } screens[] = {
        {"setup step", {setup.model.title, setup.model.detail}, {setup.modelDetail, setup.readinessLine}},
        {"dashboard",
         {dashboard.localSpeech.title, dashboard.localSpeech.detail},
         {dashboard.statusHeadline, dashboard.statusGuidance, dashboard.statusLineText, dashboard.recoveryHint,
          dashboard.lastError}},
    };
    for (const auto &screen : screens) {
        const QStringList all = screen.cardTexts + screen.otherTexts;
        // Counts the texts that equal the cause exactly, not those that contain it. One means that
        // it stands by itself in a single place on the screen.
        EXPECT_EQ(all.count(cause), 1) << screen.screen;
        for (const QString &text : screen.cardTexts) EXPECT_TRUE(text.contains(failure)) << text.toStdString();
        for (const QString &text : screen.otherTexts) EXPECT_FALSE(text.contains(failure)) << text.toStdString();
        for (const QString &text : all)
            EXPECT_FALSE(text.contains(QStringLiteral("AI-functies"))) << text.toStdString();
    }
}

// Shared with the table below, which expects it where accessibility is not granted.
const QString accessibilityDetail =
    QStringLiteral("Zet Toegankelijkheid aan. Dit is nodig voor de sneltoets en invoer in andere apps; apps die al "
                   "openstonden, moet je misschien opnieuw starten.");
// The model's line in the rows where the model is not the problem.
const QString readyModel = QStringLiteral("De lokale spraakherkenning is klaar voor gebruik.");

// The rows run from everything ready to a failed model. The first leaves the shortcut stopped and
// still expects that everything is in order, since it starts by itself after the preparation. The
// last has a failure without a cause: the line then points to the card below, and the retry is
// offered.
INSTANTIATE_TEST_SUITE_P(
    Rows, SetupState,
    ::testing::Values(
        SetupRow{"everything ready", [](OnboardingInputs &i) { i.readiness.hotkeyIsRunning = false; }, "",
                 "Toegang is toegestaan. Rechter Ctrl en rechter Ctrl-spatie worden na de voorbereiding automatisch "
                 "actief.",
                 false, false, readyModel, false, false,
                 "Alles staat klaar. Kies nu je schrijfstijl en probeer daarna Klarinto."},
        SetupRow{"nothing granted, downloading",
                 [](OnboardingInputs &i) {
                     // Filled by position, so the order of the fields in the struct counts. The
                     // session is not given and keeps its default. With everything missing at
                     // once, hint and closing line both begin with the microphone.
                     i.readiness = {MicrophoneAuthorizationStatus::denied, false, false,
                                    WhisperModelState::downloading(), false};
                     // Half way through the download, yet the line expected for the model gives no
                     // figure; it says that a preparation still follows.
                     i.downloadProgress = 0.5;
                 },
                 "We vragen eerst microfoontoegang.", accessibilityDetail, true, true,
                 "De lokale spraakherkenning wordt gedownload. Daarna volgt nog de lokale voorbereiding.", true, false,
                 "Nog niet klaar: Sta microfoontoegang toe om je spraak lokaal te verwerken."},
        SetupRow{"only the X11 session missing",
                 [](OnboardingInputs &i) {
                     // The one gap is the listening, so just its own help appears, and the
                     // recovery hint speaks of the X11 session instead of a permission.
                     i.readiness.listenEventTrusted = false;
                     i.shortcuts.scheme = DictationShortcutScheme::controlOption;
                 },
                 "Kies daarna bij het aanmelden een X11-sessie, zoals ‘GNOME op Xorg’ of ‘Plasma (X11)’.",
                 "Gebruik een X11-sessie. Alleen daar kan Klarinto de wereldwijde sneltoets horen.", false, true,
                 readyModel, false, false,
                 "Nog niet klaar: Gebruik een X11-sessie, zodat Klarinto de wereldwijde sneltoets kan horen."},
        // Wayland: sway's own bindings, which Klarinto cannot see, and the lone hold key on KDE.
        SetupRow{"sway bindings",
                 [](OnboardingInputs &i) {
                     i.readiness.session = {true, true, DesktopFamily::wlroots};
                     // Still false, and yet there is no recovery card and the step counts as
                     // ready: here the desktop holds the bindings, so the missing grant must not
                     // block. The help stays, as the user has to set them up.
                     i.readiness.listenEventTrusted = false;
                     i.shortcuts.scheme = DictationShortcutScheme::controlOption;
                 },
                 "", shortcutRouteSummary(ShortcutRoute::wlrootsBindings), false, true, readyModel, false, false,
                 "Klarinto staat klaar. Stel de sneltoets in je desktop in zoals hierboven beschreven; kies daarna je "
                 "schrijfstijl en probeer Klarinto."},
        SetupRow{"kde with the lone hold key",
                 [](OnboardingInputs &i) {
                     // The scheme is left at the lone key, which cannot work in this session. The
                     // step is ready all the same, but its shortcut row stays unticked and the
                     // closing line asks for the combination.
                     i.readiness.session = {true, true, DesktopFamily::kde};
                 },
                 "",
                 "Onder Wayland werkt alleen een toetscombinatie zoals Ctrl+Alt+V, geen losse houdtoets. Kies "
                 "hieronder Ctrl+Alt+V om te dicteren.",
                 false, false, readyModel, false, false,
                 "Bijna klaar: kies hierboven ‘Gebruik Ctrl+Alt+V’, want onder Wayland werkt geen losse houdtoets."},
        SetupRow{"model failed",
                 [](OnboardingInputs &i) { i.readiness.modelState = WhisperModelState::failed(QString()); }, "",
                 "Toegang is toegestaan. Rechter Ctrl en rechter Ctrl-spatie worden na de voorbereiding automatisch "
                 "actief.",
                 false, false, "Nog niet geïnstalleerd; de reden staat hieronder.", true, true,
                 "Nog niet klaar: probeer de installatie hierboven opnieuw."}),
    RowTestName());

} // namespace
