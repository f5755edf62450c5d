/*
 * Checks how a set of inputs about readiness, errors and the running dictation becomes the texts
 * and cards of a status dashboard. The tests start from inputs in which everything is ready,
 * change a few fields and compare the state that statusDashboardState() returns; the shortcut bar
 * texts are also checked by calling their functions directly. A table covers the cards and the
 * single repair action, while separate tests cover refusals, the headline and guidance, and the
 * bar per status and shortcut scheme. Texts are mostly compared in full, so a change of wording
 * has to be made here too.
 */
#include "ui/models/status_dashboard.h"

#include "support/row_test_name.h"
#include "ui_test_inputs.h"

#include <gtest/gtest.h>

using namespace klarinto;

namespace {

using Mic = MicrophoneAuthorizationStatus;
using Recovery = StatusDashboardState::Recovery;

// Names the shared template for this input type once. It is a pointer to a function, so each call
// gives a test its own inputs to change.
constexpr auto readyInputs = &klarinto::testing::readyInputs<StatusInputs>;

// Which cards the dashboard shows and the one action each offers.
struct CardsRow {
    // Becomes part of the test name through RowTestName. GoogleTest allows no spaces there and
    // wants each name to be unique within the suite, so two rows must not share one.
    std::string name;
    // Applied to inputs that are fully ready, so a row states only what differs from that.
    std::function<void(StatusInputs &)> arrange;
    bool readiness, localSpeech, permissions, error;
    Recovery recovery;
    // Hint and button belong to the recovery: both are empty in the rows where it is none, and
    // filled in the others.
    QString hint;
    QString button;
};

class Cards : public ::testing::TestWithParam<CardsRow>
{};

TEST_P(Cards, FollowTheFirstFailingCheck)
{
    const CardsRow &row = GetParam();
    // Built anew for each row, so what one row breaks is not seen by the next.
    StatusInputs inputs = readyInputs();
    row.arrange(inputs);
    const StatusDashboardState state = statusDashboardState(inputs);
    EXPECT_EQ(state.showsReadinessCard, row.readiness);
    EXPECT_EQ(state.showsLocalSpeechCard, row.localSpeech);
    EXPECT_EQ(state.showsPermissionsCard, row.permissions);
    EXPECT_EQ(state.showsErrorCard, row.error);
    EXPECT_EQ(state.recovery, row.recovery);
    EXPECT_EQ(state.recoveryHint, row.hint);
    EXPECT_EQ(state.recoveryButtonTitle, row.button);
}

INSTANTIATE_TEST_SUITE_P(
    Values, Cards,
    ::testing::Values(CardsRow{"all ready", [](StatusInputs &) {}, false, false, false, false, Recovery::none, "", ""},
                      CardsRow{"input monitoring only",
                               [](StatusInputs &i) {
                                   // The shortcut is down as well in this row, yet the expected
                                   // recovery is permission and not hotkey: a missing permission
                                   // goes first, as the shortcut cannot be the thing to repair
                                   // before it.
                                   i.readiness.listenEventTrusted = false;
                                   i.readiness.hotkeyIsRunning = false;
                                   // The title comes in with the inputs and must appear unchanged
                                   // on the button, while the hint is chosen by the dashboard.
                                   i.permissionActionTitle = QStringLiteral("Meld af om X11 te kiezen");
                               },
                               true, false, true, false, Recovery::permission,
                               "Kies daarna bij het aanmelden een X11-sessie, zoals ‘GNOME op Xorg’ of ‘Plasma (X11)’.",
                               "Meld af om X11 te kiezen"},
                      CardsRow{"microphone and accessibility",
                               [](StatusInputs &i) {
                                   // Two permissions are missing at once, but only one action is
                                   // offered; the hint says that the microphone is asked for
                                   // first.
                                   i.readiness.microphoneStatus = Mic::notDetermined;
                                   i.readiness.accessibilityTrusted = false;
                                   i.permissionActionTitle = QStringLiteral("Geef microfoontoegang");
                               },
                               true, false, true, false, Recovery::permission, "We vragen eerst microfoontoegang.",
                               "Geef microfoontoegang"},
                      CardsRow{"shortcut stopped", [](StatusInputs &i) { i.readiness.hotkeyIsRunning = false; }, true,
                               false, false, false, Recovery::hotkey,
                               "De sneltoets is niet actief. Klarinto probeert hem opnieuw te starten.",
                               "Herstel sneltoets"},
                      CardsRow{"downloading",
                               [](StatusInputs &i) {
                                   // A download in progress shows the readiness and speech cards
                                   // but offers no recovery, so there is no button for the user to
                                   // press.
                                   i.readiness.modelState = WhisperModelState::downloading();
                                   i.downloadProgress = 0.5;
                               },
                               true, true, false, false, Recovery::none, "", ""},
                      CardsRow{"error while ready",
                               [](StatusInputs &i) {
                                   // Everything is still ready, so only the error card appears: an
                                   // error by itself does not bring up the readiness card.
                                   i.lastError = QStringLiteral("Ik kon geen duidelijke spraak uit deze opname halen.");
                                   i.status = DictationStatus::error;
                               },
                               false, false, false, true, Recovery::none, "", ""},
                      // A password field turned away on purpose: no help card, nothing to check.
                      CardsRow{"refusal while ready",
                               [](StatusInputs &i) {
                                   i.lastError = QStringLiteral("Veiligheidsvelden worden niet automatisch ingevuld.");
                                   // The one difference in kind from the row above: with this flag
                                   // set, the same error status shows no card at all.
                                   i.lastErrorIsRefusal = true;
                                   i.status = DictationStatus::error;
                               },
                               false, false, false, false, Recovery::none, "", ""}),
    RowTestName());

TEST(StatusDashboard, ARefusalIsNoRepairInTheShortcutBar)
{
    StatusInputs inputs = readyInputs();
    inputs.status = DictationStatus::error;
    inputs.lastError = QStringLiteral("Veiligheidsvelden worden niet automatisch ingevuld.");
    // The same error text without the refusal flag does ask for repair. This is the counterpart
    // that gives the check below its meaning, as only the flag changes in between.
    EXPECT_EQ(statusDashboardState(inputs).shortcutBarHint, QStringLiteral("Herstel nodig"));
    inputs.lastErrorIsRefusal = true;
    const StatusDashboardState state = statusDashboardState(inputs);
    EXPECT_NE(state.shortcutBarHint, QStringLiteral("Herstel nodig"));
    // The spoken summary is checked apart from the hint, because for an error it normally ends
    // with these same words.
    EXPECT_FALSE(state.shortcutBarAccessibilitySummary.contains(QStringLiteral("Herstel nodig")));
}

TEST(StatusDashboard, HeadlineAndGuidanceFollowTheDictation)
{
    StatusInputs inputs = readyInputs();
    // Stays off for the whole test, so both halves run while the app is not ready. In the error
    // state the headline is about the error; once listening, it is about not being ready.
    inputs.readiness.hotkeyIsRunning = false;
    inputs.status = DictationStatus::error;
    StatusDashboardState state = statusDashboardState(inputs);
    EXPECT_EQ(state.statusHeadline, QStringLiteral("Er is iets dat aandacht vraagt"));
    EXPECT_EQ(state.statusGuidance, QStringLiteral("Je laatste bruikbare resultaat blijft beschikbaar voor herstel."));

    // Only the status and the shortcut settings change from here. The headline then reports
    // readiness while the guidance still follows the dictation, so the two lines are chosen
    // independently.
    inputs.status = DictationStatus::listening;
    inputs.isHandsFreeListening = true;
    inputs.shortcuts.scheme = DictationShortcutScheme::controlOption;
    state = statusDashboardState(inputs);
    EXPECT_EQ(state.statusHeadline, QStringLiteral("Klarinto is nog niet klaar"));
    EXPECT_EQ(state.statusGuidance,
              QStringLiteral("Handsfree actief. Druk Ctrl+Alt+spatie om te stoppen en je tekst in te voegen."));
    EXPECT_EQ(state.shortcutBarHint, QStringLiteral("Handsfree actief · druk opnieuw om te stoppen"));
    // The spoken text writes the keys with spaces, "Ctrl Alt spatie", where the guidance on screen
    // has "Ctrl+Alt+spatie". With hands-free active, a sentence on how to stop is added after the
    // general explanation.
    EXPECT_EQ(
        state.shortcutBarAccessibilitySummary,
        QStringLiteral("Normaal dicteren: houd Ctrl Alt V ingedrukt. Handsfree: druk Ctrl Alt spatie om te "
                       "starten en nogmaals om te stoppen. Handsfree is actief. Druk Ctrl Alt spatie om te stoppen."));
}

TEST(StatusDashboard, ShortcutBarPerStatusAndScheme)
{
    // The label has a capital here but is expected as "rechter Ctrl" within the sentences below,
    // so it is adjusted where it is used.
    const ShortcutTexts function{DictationShortcutScheme::function, QStringLiteral("Rechter Ctrl")};
    // Gets the same label, but its texts name Ctrl Alt V and Ctrl Alt spatie, so the label must
    // not show up in them.
    const ShortcutTexts controlOption{DictationShortcutScheme::controlOption, QStringLiteral("Rechter Ctrl")};
    EXPECT_EQ(shortcutBarHint(DictationStatus::idle, false, function),
              QStringLiteral("Houd rechter Ctrl vast voor normaal · druk rechter Ctrl-spatie voor handsfree"));
    EXPECT_EQ(shortcutBarHint(DictationStatus::idle, false, controlOption),
              QStringLiteral("Houd vast voor normaal · druk om handsfree te starten/stoppen"));
    EXPECT_EQ(shortcutBarAccessibilitySummary(DictationStatus::idle, false, controlOption),
              QStringLiteral("Normaal dicteren: houd Ctrl Alt V ingedrukt. Handsfree: druk Ctrl Alt spatie om te "
                             "starten en nogmaals om te stoppen."));
    // One held key is "de toets"; a key's side is a plain word inside a sentence.
    EXPECT_EQ(shortcutBarHint(DictationStatus::listening, false, function),
              QStringLiteral("Normaal actief · laat de toets los om te stoppen"));
    // This scheme holds several keys, so the text has the plural "de toetsen" where the single key
    // above gives "de toets".
    EXPECT_EQ(shortcutBarHint(DictationStatus::listening, false, controlOption),
              QStringLiteral("Normaal actief · laat de toetsen los om te stoppen"));
    EXPECT_EQ(shortcutBarAccessibilitySummary(DictationStatus::listening, false, function),
              QStringLiteral("Normaal dicteren: houd rechter Ctrl ingedrukt. Handsfree: druk rechter Ctrl spatie om "
                             "te starten en nogmaals om te stoppen. Normaal dicteren is actief. Laat rechter Ctrl los "
                             "om te stoppen."));
    const std::pair<DictationStatus, const char *> others[] = {
        {DictationStatus::processing, "Je woorden worden lokaal verwerkt"},
        {DictationStatus::completed, "Tekst ingevoegd"},
        {DictationStatus::error, "Herstel nodig"}};
    // Hands-free is passed as true although none of these statuses is listening, so the flag must
    // have no effect on the text.
    for (const auto &[status, hint] : others) {
        EXPECT_EQ(shortcutBarHint(status, true, function), QString::fromUtf8(hint));
        // The summary closes with the hint as a sentence of its own, for example " Tekst
        // ingevoegd." with the space before it and the full stop after it.
        EXPECT_TRUE(shortcutBarAccessibilitySummary(status, true, function)
                        .endsWith(QStringLiteral(" ") + QString::fromUtf8(hint) + QStringLiteral(".")));
    }
}

} // namespace
