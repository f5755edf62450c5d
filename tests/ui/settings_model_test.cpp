/*
 * Drives the settings model without a window, over an in-memory settings store, fake permission
 * probes and histories kept in a temporary folder. The fixture holds these sources. Its tests set
 * the probes, let makePermissions build a refreshed manager on them, hand that to a model and read
 * back texts, states and signals. Probe values therefore have to be in place before
 * makePermissions runs. The last test works on a whole controller harness instead and makes its
 * store refuse writes.
 */
#include "ui/models/settings_model.h"

#include "dictation/controller_harness.h"
#include "fake_permission_probes.h"
#include "history/history_store_fakes.h"
#include "support/fake_environment.h"
#include "support/in_memory_settings_store.h"
#include "support/task_wait.h"

#include <QCoroTask>
#include <QTemporaryDir>

#include "signal_counter.h"

#include <gtest/gtest.h>

using namespace klarinto;

namespace {

TEST(SettingsTexts, VersionAndWebLinks)
{
    // The build number goes in brackets after the version. Without one the brackets are dropped
    // too, and with neither part a dash stands in, so the row is not blank.
    EXPECT_EQ(settingsVersionText(QStringLiteral("2.0"), QStringLiteral("310")), QStringLiteral("2.0 (310)"));
    EXPECT_EQ(settingsVersionText(QStringLiteral("2.0"), QString()), QStringLiteral("2.0"));
    EXPECT_EQ(settingsVersionText(QString(), QString()), QStringLiteral("—"));
    EXPECT_TRUE(configuredVersion().contains(QLatin1Char('.'))) << "the project's version reaches the build";

    // The slash that ends the site and the one that starts the path must merge into one.
    EXPECT_EQ(productPageUrl(QStringLiteral("https://klarinto.example/"), QStringLiteral("/privacy")),
              QUrl(QStringLiteral("https://klarinto.example/privacy")));
    // An empty URL is the answer for a site that cannot carry a page: a bare scheme, a host
    // without a scheme, a scheme other than the web's, or a path where the host belongs.
    for (const char *site :
         {"", "   ", "https://", "klarinto.example", "file:///etc", "javascript:alert(1)", "https:///privacy"})
        EXPECT_TRUE(productPageUrl(QString::fromLatin1(site), QStringLiteral("/privacy")).isEmpty()) << site;
}

// The tests create their models and permission managers as locals, which die before the fixture's
// members they refer to. Among the members the history comes after the folder, so it is destroyed
// before its file's folder is removed.
class SettingsFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // its folder.
        ASSERT_TRUE(dir.isValid());
        history = std::make_unique<DictationHistoryStore>(keys, dir.filePath(QStringLiteral("dictation-history.json")));
        test::waitOn(history->settled());
        // This registers a default and stores no choice. The index of 2 that the first test
        // expects comes from here.
        settings.registerDefaults({{QStringLiteral("writingStyleLevel"), QStringLiteral("polished")}});
    }
    // The manager's callback starts no program: it notes the command as one space-joined string
    // and reports success. It captures the fixture, so a manager must not outlive it. The refresh
    // is awaited, so the manager returned already reflects the probes.
    std::unique_ptr<PermissionManager> makePermissions()
    {
        auto manager = std::make_unique<PermissionManager>(
            probes,
            [this](const QStringList &command) {
                opened.append(command.join(QLatin1Char(' ')));
                return true;
            },
            environment);
        test::waitOn(manager->refresh());
        return manager;
    }

    QTemporaryDir dir;
    std::shared_ptr<test::FakeKeyStore> keys = std::make_shared<test::FakeKeyStore>();
    std::unique_ptr<DictationHistoryStore> history;
    InMemorySettingsStore settings;
    FakeEnvironment environment;
    std::shared_ptr<klarinto::testing::FakePermissionProbes> probes =
        std::make_shared<klarinto::testing::FakePermissionProbes>();
    // One entry for each command a manager asked to run, so the size counts the launches.
    QStringList opened;
};

TEST_F(SettingsFixture, SectionStatesFollowTheirSources)
{
    probes->accessibility = false;
    auto permissions = makePermissions();
    SettingsModel model(*permissions, *history, settings, QString(), QStringLiteral("0.1.0"), QString());
    EXPECT_FALSE(model.showsWebLinks());

    // Nothing has been stored yet, so the registered default "polished" decides: it is the style
    // at index 2.
    EXPECT_EQ(model.writingStyleIndex(), 2);
    // Differs from the known value by its capital alone, which shows that the match is
    // case-sensitive.
    settings.setValue(QStringLiteral("writingStyleLevel"), QStringLiteral("Polished"));
    EXPECT_EQ(model.writingStyleIndex(), -1) << "a value that names no style selects nothing";
    // The description does not go blank with the selection: at index -1 there is still a full text
    // to show.
    EXPECT_EQ(model.writingStyleDescription(),
              QStringLiteral("Verzorgt tekst lokaal vóór invoer. Alleen mechanisch veilige wijzigingen worden "
                             "automatisch gebruikt; bij twijfel blijft Licht staan."));
    // Choosing by index writes the style's stored name, here "exact" for 0, over the value that
    // matched nothing.
    model.selectWritingStyle(0);
    EXPECT_EQ(settings.stringValue(QStringLiteral("writingStyleLevel")), QStringLiteral("exact"));

    // The texts are handed over directly, since no controller is attached here. The key's name
    // ends up inside the second option with a small first letter: "Rechter Ctrl" becomes "met
    // rechter Ctrl".
    model.setShortcutTexts({DictationShortcutScheme::controlOption, QStringLiteral("Rechter Ctrl")});
    EXPECT_EQ(model.schemeIndex(), 0);
    EXPECT_EQ(model.schemeOptions(), QStringList({"Gebruikelijke sneltoetsen", "Sneltoetsen met rechter Ctrl"}));

    EXPECT_EQ(model.accessibilityRowTitle(), QStringLiteral("Tekstinvoer vereist"));
    EXPECT_EQ(model.microphoneRowTitle(), QStringLiteral("Microfoon toegestaan"));
    // One missing permission is enough for the guided block, and its button names that permission
    // although the microphone is already allowed.
    EXPECT_TRUE(model.showsGuidedBlock());
    EXPECT_EQ(model.guidedButtonTitle(), QStringLiteral("Open Toegankelijkheid"));

    // Not installed and downloading share the setup card, so the start of a download does not swap
    // the content.
    struct {
        WhisperModelState state;
        SettingsModel::LocalAIContent content;
    } const states[] = {{WhisperModelState::notInstalled(), SettingsModel::LocalAIContent::setupCard},
                        {WhisperModelState::downloading(), SettingsModel::LocalAIContent::setupCard},
                        {WhisperModelState::ready(), SettingsModel::LocalAIContent::ready},
                        {WhisperModelState::failed(QStringLiteral("Kapot.")), SettingsModel::LocalAIContent::failed}};
    for (const auto &row : states) {
        // The fraction stays at 0.5 for all four states, so the content can differ by state alone.
        model.setModelState(row.state, 0.5);
        EXPECT_EQ(model.localAIContent(), row.content);
    }
    // Depends on the failed state being the last row above: the model still holds it after the
    // loop.
    EXPECT_EQ(model.localAIFailureMessage(), QStringLiteral("Kapot."));
    EXPECT_TRUE(model.reinstallMessage().contains(QStringLiteral("ongeveer 1,6 GB")));
}

TEST_F(SettingsFixture, DialogsCloseBeforeTheyActAndOnlyKnownDocumentsOpen)
{
    auto permissions = makePermissions();
    SettingsModel model(*permissions, *history, settings, QString(), QString(), QString());
    int restarts = 0;
    model.setRestartOnboarding([&] {
        // Checked inside the callback, because afterwards it would no longer show whether the flag
        // fell before or after the action.
        EXPECT_FALSE(model.confirmsOnboardingRestart()) << "the alert is closed when the window goes";
        ++restarts;
        return true;
    });
    test::SignalCounter changed(&model, &SettingsModel::viewStateChanged);
    model.setConfirmsOnboardingRestart(true);
    model.setConfirmsOnboardingRestart(true);
    // Read before the confirmation below, which lowers the flag and is a change of its own.
    EXPECT_EQ(changed.count, 1) << "only a change is published";
    model.confirmOnboardingRestart();
    EXPECT_EQ(restarts, 1);

    model.setConfirmsModelReinstall(true);
    model.confirmModelReinstall(); // without a controller there is nothing to reinstall
    EXPECT_FALSE(model.confirmsModelReinstall());

    for (const char *raw : {"privacy", "openSource"}) {
        model.setLegalDocument(QString::fromLatin1(raw));
        EXPECT_EQ(model.legalDocument(), QString::fromLatin1(raw));
    }
    // "openSource" is still open at this point, so the unknown name has to clear it and not merely
    // be ignored.
    model.setLegalDocument(QStringLiteral("voorwaarden"));
    EXPECT_EQ(model.legalDocument(), QString()) << "an unknown document closes the sheet";
}

TEST_F(SettingsFixture, AccessibilityRepairHonoursTheTestSwitch)
{
    probes->accessibility = false;
    // The answer the fake gives once it has been prompted; until then access stays refused.
    probes->accessibilityAfterPrompt = true;
    auto permissions = makePermissions();
    SettingsModel model(*permissions, *history, settings, QString(), QString(), QString());
    test::SignalCounter changed(&model, &SettingsModel::permissionsChanged);
    model.repairAccessibility();
    // Lets work that the repair queued on the event loop run before the results are read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(model.accessibilityGranted());
    EXPECT_EQ(probes->calls, "promptAccessibility");
    // Besides the prompt, the repair ran one command through the manager's callback.
    EXPECT_EQ(opened.size(), 1);

    // Set before the second manager is made, so that its first refresh already sees the switch.
    environment.set(QStringLiteral("KLARINTO_ASSUME_PERMISSIONS_READY"), QStringLiteral("1"));
    // Both managers share these probes, so the first half's prompt has to be wiped from the log.
    probes->calls.clear();
    // Back to refused, so that the grant expected below can come from the switch and not from the
    // probe.
    probes->accessibility = false;
    auto assumed = makePermissions();
    SettingsModel testModel(*assumed, *history, settings, QString(), QString(), QString());
    testModel.repairAccessibility();
    QCoreApplication::processEvents();
    EXPECT_TRUE(testModel.accessibilityGranted());
    EXPECT_EQ(probes->calls, "") << "no prompt under the switch";
}

TEST_F(SettingsFixture, ClearingReplacesEvenAnUnreadableHistory)
{
    QFile damaged(dir.filePath(QStringLiteral("damaged.json")));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("nonsense");
    damaged.close();
    // A second store beside the fixture's, with the same keys but its own file, which was closed
    // first so that its bytes are on disk.
    DictationHistoryStore protectedStore(keys, damaged.fileName());
    test::waitOn(protectedStore.settled());
    // Without a warning to begin with, its absence after the clearing would prove nothing.
    ASSERT_FALSE(protectedStore.persistenceWarning().isEmpty());
    auto permissions = makePermissions();
    SettingsModel model(*permissions, protectedStore, settings, QString(), QString(), QString());
    model.clearHistory();
    // The clearing finishes in the store's own time, so the warning and the count are read once it
    // has settled.
    test::waitOn(protectedStore.settled());
    EXPECT_EQ(model.historyWarning(), QString());
    EXPECT_EQ(model.recordCountText(), QStringLiteral("0"));
}

// Each control of the window that stores a choice, on a disk that takes nothing: the control shows
// what is stored (its view reads it again), the line beside it says why while the main window says
// nothing, and the next write that is stored, wherever it was made, ends the line.
TEST(SettingsControls, AChoiceThatCannotBeStoredStaysAndSaysWhyBesideItsControlUntilAWriteIsStored)
{
    klarinto::testing::ControllerHarness h;
    h.make();
    SettingsModel model(h.permissions, h.history, h.settings, QString(), QString(), QString());
    model.attach(*h.controller, QStringLiteral("Rechter Ctrl"));
    // Passes the result of the write back to the model, so a refused write arrives as false and
    // the restart can report a problem.
    model.setRestartOnboarding([&] {
        return h.settings.setValue(QStringLiteral("hasCompletedOnboarding"), false,
                                   SettingsStore::Origin::userAtControl);
    });
    // One row per control: the action, the value it shows, the line beside it and the signal that
    // makes its view read again. The onboarding button shows no stored value, so it has no such
    // signal.
    const struct {
        const char *name;
        std::function<void()> choose;
        std::function<int()> shown;
        std::function<QString()> problem;
        void (SettingsModel::*reread)();
    } rows[] = {
        {"Dicteersneltoetsen", [&] { model.selectScheme(1 - model.schemeIndex()); },
         [&] { return model.schemeIndex(); }, [&] { return model.schemeProblem(); }, &SettingsModel::shortcutsChanged},
        {"Gebruik Ctrl+Alt", [&] { model.useChordScheme(); }, [&] { return model.schemeIndex(); },
         [&] { return model.schemeProblem(); }, &SettingsModel::shortcutsChanged},
        {"Schrijfstand", [&] { model.selectWritingStyle(0); }, [&] { return model.writingStyleIndex(); },
         [&] { return model.writingStyleProblem(); }, &SettingsModel::writingStyleChanged},
        {"Start onboarding opnieuw", [&] { model.confirmOnboardingRestart(); },
         [&] { return int(h.settings.boolValue(QStringLiteral("hasCompletedOnboarding"))); },
         [&] { return model.onboardingRestartProblem(); }, nullptr},
    };
    // Sets the reason alone; writes are not refused until failsWrites is raised inside the loop.
    h.settings.failureCause = SettingsStore::Cause::noPermission;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Both shortcut rows start from the function scheme, index 1, so that each asks for a real
        // change: selectScheme gets 1 - 1 = 0. This write succeeds because the previous round
        // ended with failsWrites lowered.
        if (row.reread == &SettingsModel::shortcutsChanged)
            h.controller->setDictationShortcutScheme(DictationShortcutScheme::function);
        const int before = row.shown();
        // Made anew for each row and after the scheme was set, so it counts this row's signals
        // alone.
        test::SignalCounter problems(&model, &SettingsModel::changeProblemsChanged);
        std::optional<test::SignalCounter> reread;
        if (row.reread) reread.emplace(&model, row.reread);

        h.settings.failsWrites = true;
        row.choose();
        EXPECT_EQ(row.shown(), before);
        if (reread) {
            // A lower bound on purpose: reading again more than once does no harm, not reading
            // again would leave the refused choice on display.
            EXPECT_GE(reread->count, 1) << "the control reads the stored choice again";
        }
        EXPECT_EQ(row.problem().toStdString(),
                  SettingsStore::changeNotSavedMessage(SettingsStore::Cause::noPermission,
                                                       InMemorySettingsStore::shownLocation)
                      .toStdString());
        EXPECT_EQ(h.settings.problem(), SettingsStore::Problem::none) << "the main window says nothing of it";

        h.settings.failsWrites = false;
        // A key that none of the rows uses, written by the program and not at a control, is enough
        // to end the line.
        h.settings.setValue(QStringLiteral("initialPermissionRequestVersion"), 3, SettingsStore::Origin::program);
        EXPECT_TRUE(row.problem().isEmpty());
        // Once when the line appears and once when it goes.
        EXPECT_EQ(problems.count, 2);
    }
}

} // namespace
