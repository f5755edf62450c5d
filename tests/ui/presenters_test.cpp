/*
 * Pins the Dutch texts and flags that presenters derive from plain values: the setup card of the
 * speech model, the readiness check with its fix and status line, and the wording of two shortcut
 * schemes. The download and readiness cases are tables, where a row holds the input next to the
 * expected output and one TEST_P body judges them. Apart from a constant ready state the cases
 * share nothing, so none depends on another having run. Texts are compared whole, so a change of
 * wording in a presenter has to be made here too.
 */
#include "ui/models/local_ai_setup.h"
#include "ui/models/readiness.h"
#include "ui/models/shortcut_texts.h"

#include "support/row_test_name.h"

#include <gtest/gtest.h>

using namespace klarinto;

namespace {

using Mic = MicrophoneAuthorizationStatus;

// progress goes in, where std::nullopt means that no figure is known; shown and text are what the
// card must make of it.
struct DownloadRow {
    std::string name;
    std::optional<double> progress;
    double shown;
    QString text;
};

class DownloadProgress : public ::testing::TestWithParam<DownloadRow>
{};

// The presenter has to bring the fraction into the range 0 to 0.99 and cut the percentage to a
// whole number. The cap keeps the card from claiming 100% while the state is still downloading:
// 1.0 and 3.0 both become 0.99 and 99%.
TEST_P(DownloadProgress, ClampsBelowFullAndTruncatesThePercentage)
{
    const DownloadRow &row = GetParam();
    const auto p = localAISetupPresentation(WhisperModelState::downloading(), row.progress);
    // Stops the test when there is no presentation, because the lines below dereference it.
    ASSERT_TRUE(p);
    EXPECT_EQ(p->progress, row.shown);
    EXPECT_EQ(p->progressText, row.text);
    EXPECT_TRUE(p->showsActivity);
    EXPECT_FALSE(p->showsRetry);
}

// The cut is made on the binary product: 0.29 * 100 comes out just under 29 as a double, so the
// text says 28%, and 0.456 gives 45%. Rounding would turn these rows into 29% and 46%.
INSTANTIATE_TEST_SUITE_P(
    Values, DownloadProgress,
    ::testing::Values(DownloadRow{"absent", std::nullopt, 0, "Downloaden: 0% van ongeveer 1,6 GB"},
                      DownloadRow{"negative", -0.2, 0, "Downloaden: 0% van ongeveer 1,6 GB"},
                      DownloadRow{"truncated", 0.456, 0.456, "Downloaden: 45% van ongeveer 1,6 GB"},
                      DownloadRow{"binary fraction", 0.29, 0.29, "Downloaden: 28% van ongeveer 1,6 GB"},
                      DownloadRow{"almost", 0.995, 0.99, "Downloaden: 99% van ongeveer 1,6 GB"},
                      DownloadRow{"complete", 1.0, 0.99, "Downloaden: 99% van ongeveer 1,6 GB"},
                      DownloadRow{"over", 3.0, 0.99, "Downloaden: 99% van ongeveer 1,6 GB"}),
    RowTestName());

// A fraction left over from a download must not leak into another state: 0.5 goes in with ready,
// not installed and preparing. Ready has no card at all, the other two have one without progress.
TEST(LocalAISetupPresentation, OtherStatesIgnoreProgressAndFailureShowsItsMessage)
{
    EXPECT_FALSE(localAISetupPresentation(WhisperModelState::ready(), 0.5));
    const auto notInstalled = localAISetupPresentation(WhisperModelState::notInstalled(), 0.5);
    EXPECT_FALSE(notInstalled->progress);
    EXPECT_EQ(notInstalled->progressText, QStringLiteral("Installatie voorbereiden…"));
    const auto preparing = localAISetupPresentation(WhisperModelState::preparing(), 0.5);
    EXPECT_FALSE(preparing->progress);
    EXPECT_EQ(preparing->accessibilityValue(), QStringLiteral("Model lokaal laden…"));
    // A failure without a message leaves detail empty but keeps its title and its retry button.
    const auto failed = localAISetupPresentation(WhisperModelState::failed(QString()), std::nullopt);
    EXPECT_EQ(failed->detail, QString());
    EXPECT_EQ(failed->title, QStringLiteral("Lokale spraakherkenning kon niet worden geïnstalleerd"));
    EXPECT_TRUE(failed->showsRetry);
    EXPECT_FALSE(failed->showsActivity);
    EXPECT_EQ(failed->accessibilityValue(), QStringLiteral("Bezig"));
    // Presentations one percent apart must compare unequal; an equality that left progress out
    // would make a moving download look unchanged.
    EXPECT_NE(localAISetupPresentation(WhisperModelState::downloading(), 0.41),
              localAISetupPresentation(WhisperModelState::downloading(), 0.42));
}

// The first failing check wins, in the order microphone, accessibility, input monitoring, model,
// shortcut; each has one fix.
struct ReasonRow {
    std::string name;
    ReadinessInputs inputs;
    std::optional<ReadinessReason> reason;
    // Empty, like reason, for the ready row. There fix and statusLine are not compared, since the
    // test returns before it would dereference the missing reason.
    std::optional<ReadinessFix> fix;
    QString statusLine;
};

class Readiness : public ::testing::TestWithParam<ReasonRow>
{};

TEST_P(Readiness, FirstFailingCheckAndItsFix)
{
    const ReasonRow &row = GetParam();
    const std::optional<ReadinessReason> reason = firstReadinessReason(row.inputs);
    EXPECT_EQ(reason, row.reason);
    EXPECT_EQ(row.inputs.isReadyForDictation(), !row.reason.has_value());
    if (!reason) return;
    EXPECT_EQ(readinessFix(*reason), row.fix);
    EXPECT_EQ(statusLineText(*reason), row.statusLine);
    // A stopped hotkey asks for recovery only once the earlier checks pass: the rows for input
    // monitoring and a model not installed also have one, yet must answer false.
    EXPECT_EQ(row.inputs.hotkeyNeedsRecovery(), *reason == ReadinessReason::shortcutNotRunning);
}

const WhisperModelState ready = WhisperModelState::ready();

// The inner braces fill ReadinessInputs by position: microphone, accessibility, input monitoring,
// model, hotkey running. The first row fails all five and reports the microphone; the second fails
// accessibility and input monitoring and reports accessibility.
INSTANTIATE_TEST_SUITE_P(
    Order, Readiness,
    ::testing::Values(
        ReasonRow{"everything missing",
                  {Mic::denied, false, false, WhisperModelState::failed("x"), false},
                  ReadinessReason::microphone,
                  ReadinessFix::guidedPermissionAction,
                  "Sta microfoontoegang toe om je spraak lokaal te verwerken."},
        ReasonRow{"accessibility before input",
                  {Mic::authorized, false, false, ready, true},
                  ReadinessReason::accessibility,
                  ReadinessFix::guidedPermissionAction,
                  "Zet Toegankelijkheid aan voor de sneltoets en tekstinvoer."},
        ReasonRow{"input monitoring only",
                  {Mic::authorized, true, false, ready, false},
                  ReadinessReason::inputMonitoring,
                  ReadinessFix::guidedPermissionAction,
                  "Gebruik een X11-sessie, zodat Klarinto de wereldwijde sneltoets kan horen."},
        ReasonRow{"not installed",
                  {Mic::authorized, true, true, WhisperModelState::notInstalled(), false},
                  ReadinessReason::modelPreparing,
                  ReadinessFix::waitForModel,
                  "De lokale spraakherkenning wordt voorbereid. Dit kan enkele minuten duren."},
        ReasonRow{"downloading",
                  {Mic::authorized, true, true, WhisperModelState::downloading(), true},
                  ReadinessReason::modelPreparing,
                  ReadinessFix::waitForModel,
                  "De lokale spraakherkenning wordt voorbereid. Dit kan enkele minuten duren."},
        ReasonRow{"preparing",
                  {Mic::authorized, true, true, WhisperModelState::preparing(), true},
                  ReadinessReason::modelStarting,
                  ReadinessFix::waitForModel,
                  "Het model staat al op deze computer. Klarinto start het volledig lokaal; er wordt niets opnieuw "
                  "gedownload. Dit kan een paar minuten duren."},
        ReasonRow{"failed",
                  {Mic::authorized, true, true, WhisperModelState::failed("Schijf vol."), false},
                  ReadinessReason::modelFailed,
                  ReadinessFix::retryModelInstallation,
                  "De installatie van de lokale spraakherkenning is niet gelukt."},
        ReasonRow{"shortcut stopped",
                  {Mic::authorized, true, true, ready, false},
                  ReadinessReason::shortcutNotRunning,
                  ReadinessFix::recoverHotkey,
                  "De sneltoets kon niet starten. Klik op ‘Herstel sneltoets’ om hem opnieuw te starten."},
        ReasonRow{"ready", {Mic::authorized, true, true, ready, true}, std::nullopt, std::nullopt, ""}),
    RowTestName());

TEST(ShortcutTexts, TheFunctionSchemeSpeaksOfTheHoldKey)
{
    // Both schemes get the same name for the hold key, but the chord scheme must answer Ctrl, Alt,
    // V regardless of it.
    const ShortcutTexts function{DictationShortcutScheme::function, QStringLiteral("Rechter Ctrl")};
    const ShortcutTexts controlOption{DictationShortcutScheme::controlOption, QStringLiteral("Rechter Ctrl")};
    EXPECT_EQ(function.dictationKeys(), QStringList{"Rechter Ctrl"});
    EXPECT_EQ(controlOption.dictationKeys(), QStringList({"Ctrl", "Alt", "V"}));
    EXPECT_EQ(ShortcutTexts::keyRowAccessibilityLabel(controlOption.dictationKeys()),
              QStringLiteral("Sneltoets Ctrl Alt V"));
    // Inside a sentence the key's name starts in lower case, so Rechter Ctrl becomes rechter Ctrl;
    // the key row and the hands-free shortcut keep the capital.
    EXPECT_EQ(function.practiceFieldHint(),
              QStringLiteral("Houd rechter Ctrl ingedrukt, spreek en laat rechter Ctrl los."));
    EXPECT_EQ(controlOption.practiceFieldHint(), QStringLiteral("Houd Ctrl Alt V ingedrukt, spreek en laat los."));
    EXPECT_EQ(function.handsFreeShortcut(), QStringLiteral("Rechter Ctrl-spatie"));
    EXPECT_EQ(controlOption.schemeDescription(),
              QStringLiteral("Normaal dicteren: Ctrl-Alt-V. Handsfree: Ctrl-Alt-spatie."));
}

} // namespace
