// Start-up and the application lifecycle on fakes: the window's size and visibility, the defaults,
// the one-time microphone request, reopening, closing without a tray host, the test-host mode and
// the test switches' warnings.

#include "app/klarinto_app_delegate.h"
#include "dictation/controller_harness.h"
#include "support/row_test_name.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace klarinto::testing {
namespace {

// Records what the delegate asks of the main window instead of opening one. Tests read the fields
// directly and call hide() themselves to play a window that the user closes.
class FakeMainWindow final : public MainWindowHost
{
public:
    void setContentSize(QSize s) override { size = s; }
    void setMinimumContentSize(QSize s) override { minimum = s; }
    void center() override { ++centered; }
    // Counts a call on a visible window too, so a test can tell a window that was activated again
    // from one that was left alone.
    void showAndActivate() override
    {
        visible = true;
        ++activations;
    }
    void hide() override { visible = false; }
    bool isVisible() const override { return visible; }
    void rebuildContent() override { ++rebuilds; }

    QSize size, minimum;
    bool visible = false;
    int centered = 0, activations = 0, rebuilds = 0;
};

class FakeSettingsWindow final : public SettingsWindowHost
{
public:
    void showAndActivate() override
    {
        visible = true;
        ++activations;
    }
    void close() override { visible = false; }

    bool visible = false;
    int activations = 0;
};

// Puts the app delegate on top of the controller harness. A test builds it, adjusts settings,
// environment, probes and trayHost, and only then calls launch(), because the delegate does not
// exist before that.
struct AppHarness : ControllerHarness {
    // Starts from a first launch: the onboarding key is absent, not false, and the microphone has
    // not been decided on. Tests that need another state set it before launch().
    AppHarness()
    {
        settings.remove(QStringLiteral("hasCompletedOnboarding"));
        probes->microphone = MicrophoneAuthorizationStatus::notDetermined;
    }
    ~AppHarness()
    {
        // The delegate holds pointers to the settings, logger, clock and environment of this
        // harness, so it goes first. settle() then runs while the harness is still complete.
        delegate.reset();
        settle();
    }

    // The factories capture this, so the harness must outlive the delegate. They also leave traces
    // for the tests: counters for what was made and raw pointers to the fake windows.
    void launch()
    {
        KlarintoAppServices services;
        services.environment = &environment;
        services.settings = &settings;
        services.logger = &logger;
        services.clock = clock.get();
        services.makePermissionManager = [this] {
            ++permissionManagersMade;
            return std::make_unique<PermissionManager>(
                probes, [](const QStringList &) { return true; }, environment);
        };
        services.makeHistoryStore = [this] {
            return std::make_unique<DictationHistoryStore>(keys, directory.filePath(QStringLiteral("history.json")));
        };
        services.makeControllerPorts = [this] { return makePorts(); };
        services.makeMainWindow = [this](KlarintoAppDelegate &) {
            auto made = std::make_unique<FakeMainWindow>();
            // Kept before ownership passes to the caller, so the pointer is good only as long as
            // the delegate keeps the window.
            window = made.get();
            return made;
        };
        // Reads trayHost at each call, not once at launch.
        services.trayHostAvailable = [this] { return trayHost; };
        services.showDesktopNotification = [this](const QString &body) { notifications.append(body); };
        services.makeSettingsWindow = [this](KlarintoAppDelegate &) {
            ++settingsWindowsMade;
            auto made = std::make_unique<FakeSettingsWindow>();
            settingsWindow = made.get();
            return made;
        };
        delegate = std::make_unique<KlarintoAppDelegate>(services);
        delegate->applicationDidFinishLaunching();
        settle();
    }

    // Counts the requests in the text log of probe calls. Each search resumes one position past
    // the previous hit, so a log that holds the name twice gives 2 and the loop ends at npos.
    int microphoneRequests() const
    {
        int count = 0;
        for (size_t at = probes->calls.find("requestMicrophone"); at != std::string::npos;
             at = probes->calls.find("requestMicrophone", at + 1))
            ++count;
        return count;
    }

    bool trayHost = true;
    QStringList notifications;
    int permissionManagersMade = 0;
    // Owned by the delegate and null until the factory runs, which is how a test sees that no
    // window was made.
    FakeMainWindow *window = nullptr;
    FakeSettingsWindow *settingsWindow = nullptr;
    int settingsWindowsMade = 0;
    std::unique_ptr<KlarintoAppDelegate> delegate;
};

// An onboardingCompleted of nullopt leaves the key absent, which is how a first launch looks; it
// is not the same as a stored false.
struct LaunchRow {
    std::string name;
    std::optional<bool> onboardingCompleted;
    bool trayHost;
    QString showWindowSwitch;
    bool shown;
    QSize size, minimum;
};

class LaunchTest : public ::testing::TestWithParam<LaunchRow>
{};

TEST_P(LaunchTest, SizesTheMainWindowAndShowsItWhenNeeded)
{
    const LaunchRow &row = GetParam();
    AppHarness h;
    if (row.onboardingCompleted)
        h.settings.setValue(QStringLiteral("hasCompletedOnboarding"), *row.onboardingCompleted);
    h.trayHost = row.trayHost;
    h.environment.set(QStringLiteral("KLARINTO_UI_TEST_SHOW_MAIN_WINDOW"), row.showWindowSwitch);
    h.launch();
    ASSERT_NE(h.window, nullptr);
    EXPECT_EQ(h.window->visible, row.shown);
    EXPECT_EQ(h.window->size, row.size);
    EXPECT_EQ(h.window->minimum, row.minimum);
    EXPECT_EQ(h.window->centered, 1);
    // The default written at launch follows onboarding: false when the key is absent, true when it
    // was completed.
    EXPECT_EQ(h.settings.value(QStringLiteral("dashboardShowsExtended")),
              QVariant(row.onboardingCompleted.value_or(false)));
    EXPECT_EQ(h.settings.value(QStringLiteral("writingStyleLevel")), QVariant(QStringLiteral("polished")));
}

// Wizard and dashboard share their minimum and differ only in initial size. The test that restarts
// onboarding compares with the wizard's pair as well.
const QSize onboarding{720, 600}, onboardingMin{480, 400}, dashboard{1040, 780}, dashboardMin{480, 400};

// The window shows when onboarding is not done, when there is no tray host, or when the switch is
// exactly "1". With onboarding done and a tray host, "true" leaves it hidden, just as no switch
// does.
INSTANTIATE_TEST_SUITE_P(
    Rows, LaunchTest,
    ::testing::Values(LaunchRow{"first_launch", std::nullopt, true, {}, true, onboarding, onboardingMin},
                      LaunchRow{"onboarding_done", true, true, {}, false, dashboard, dashboardMin},
                      LaunchRow{"onboarding_done_without_tray_host", true, false, {}, true, dashboard, dashboardMin},
                      LaunchRow{"show_window_switch", true, true, QStringLiteral("1"), true, dashboard, dashboardMin},
                      LaunchRow{"show_window_switch_not_exactly_one", true, true, QStringLiteral("true"), false,
                                dashboard, dashboardMin}),
    RowTestName());

TEST(Launch, KeepsAStoredDashboardChoice)
{
    AppHarness h;
    h.settings.setValue(QStringLiteral("hasCompletedOnboarding"), true);
    // A value that is no boolean: finding the same string after launch shows that the default
    // neither replaces nor converts what is stored.
    h.settings.setValue(QStringLiteral("dashboardShowsExtended"), QStringLiteral("anders"));
    h.launch();
    EXPECT_EQ(h.settings.value(QStringLiteral("dashboardShowsExtended")), QVariant(QStringLiteral("anders")));
}

struct SchemeRow {
    std::string name;
    QString sessionType;
    std::optional<QString> stored;
    DictationShortcutScheme scheme;
};

class DefaultSchemeTest : public ::testing::TestWithParam<SchemeRow>
{};

// Checks the scheme in use and, apart from it, what is stored. For wayland_unchosen the controller
// reports controlOption while the key stays absent, so the session's default is never mistaken for
// the user's choice.
TEST_P(DefaultSchemeTest, AWaylandSessionStartsWithTheChordUnlessTheUserChose)
{
    const SchemeRow &row = GetParam();
    AppHarness h;
    // Clears the key whatever the base harness put there, so that a row without a stored value
    // really tests the default.
    h.settings.remove(QStringLiteral("dictationShortcutScheme"));
    if (row.stored) h.settings.setValue(QStringLiteral("dictationShortcutScheme"), *row.stored);
    h.environment.set(QStringLiteral("XDG_SESSION_TYPE"), row.sessionType);
    h.launch();
    EXPECT_EQ(h.delegate->dictationController().dictationShortcutScheme(), row.scheme);
    EXPECT_EQ(h.settings.hasStoredValue(QStringLiteral("dictationShortcutScheme")), row.stored.has_value());
}

using S = DictationShortcutScheme;

// Each session type appears once without a choice and once with the scheme that is the other
// session's default, so a stored choice is seen to win in both directions.
INSTANTIATE_TEST_SUITE_P(Rows, DefaultSchemeTest,
                         ::testing::Values(SchemeRow{"x11_unchosen", QStringLiteral("x11"), std::nullopt, S::function},
                                           SchemeRow{"wayland_unchosen", QStringLiteral("wayland"), std::nullopt,
                                                     S::controlOption},
                                           SchemeRow{"wayland_hold_key_chosen", QStringLiteral("wayland"),
                                                     QStringLiteral("function"), S::function},
                                           SchemeRow{"x11_chord_chosen", QStringLiteral("x11"),
                                                     QStringLiteral("controlOption"), S::controlOption}),
                         RowTestName());

// marked tells whether launch records the request as made, requests how often the microphone is
// really asked for. They differ for already_authorized, which is marked but needs no question.
struct PermissionRow {
    std::string name;
    std::optional<int> storedVersion;
    QString skipSwitch;
    MicrophoneAuthorizationStatus microphone;
    bool marked;
    int requests;
};

class InitialPermissionTest : public ::testing::TestWithParam<PermissionRow>
{};

TEST_P(InitialPermissionTest, AsksForTheMicrophoneOnceHalfASecondAfterLaunch)
{
    const PermissionRow &row = GetParam();
    AppHarness h;
    if (row.storedVersion) h.settings.setValue(QStringLiteral("initialPermissionRequestVersion"), *row.storedVersion);
    h.environment.set(QStringLiteral("KLARINTO_SKIP_PERMISSION_PROMPTS"), row.skipSwitch);
    h.probes->microphone = row.microphone;
    h.launch();
    // Checked before the clock advances: the mark is stored at launch, not when the request goes
    // out.
    EXPECT_EQ(h.settings.hasStoredValue(QStringLiteral("hasRequestedInitialPermissions")), row.marked);
    // Only a marked row must end at version 3. The unmarked rows keep what they had: already_asked
    // its own 3, skipped no version.
    if (row.marked) {
        EXPECT_EQ(h.settings.value(QStringLiteral("initialPermissionRequestVersion")), QVariant(3));
    }
    // 499 ms and then 1 ms pin the delay from both sides: nothing may go out just before 500 ms,
    // and the request must be there at 500 ms.
    h.advance(499ms);
    EXPECT_EQ(h.microphoneRequests(), 0);
    h.advance(1ms);
    EXPECT_EQ(h.microphoneRequests(), row.requests);
}

using M = MicrophoneAuthorizationStatus;

// A stored version 2 is below the current 3, so older_version asks again even though access was
// denied. Version 3 stops both the mark and the request.
INSTANTIATE_TEST_SUITE_P(
    Rows, InitialPermissionTest,
    ::testing::Values(PermissionRow{"first_launch", std::nullopt, {}, M::notDetermined, true, 1},
                      PermissionRow{"older_version", 2, {}, M::denied, true, 1},
                      PermissionRow{"already_asked", 3, {}, M::notDetermined, false, 0},
                      PermissionRow{"already_authorized", std::nullopt, {}, M::authorized, true, 0},
                      PermissionRow{"skipped", std::nullopt, QStringLiteral("1"), M::notDetermined, false, 0},
                      PermissionRow{"skip_switch_not_exactly_one", std::nullopt, QStringLiteral("true"),
                                    M::notDetermined, true, 1}),
    RowTestName());

// Quits at 200 ms and then runs on to 1200 ms, well past the 500 ms at which the request would
// have gone out. Quitting must also have stopped the hotkey.
TEST(Lifecycle, QuittingDuringTheWaitCancelsTheRequest)
{
    AppHarness h;
    h.launch();
    h.advance(200ms);
    h.delegate->applicationWillTerminate();
    h.advance(1s);
    EXPECT_EQ(h.microphoneRequests(), 0);
    EXPECT_FALSE(h.delegate->dictationController().hotkeyIsRunning());
}

// A first start on a disk that takes nothing: the program's own values are not stored, and the main
// window says so as the file's state, not as a change the user made.
TEST(Launch, AValueOfItsOwnThatCannotBeStoredIsToldAsTheFilesState)
{
    AppHarness h;
    // Set after the harness has prepared its settings and before launch, so that the writes that
    // fail are the delegate's own.
    h.settings.failsWrites = true;
    h.launch();
    EXPECT_FALSE(h.settings.hasStoredValue(QStringLiteral("dashboardShowsExtended")));
    EXPECT_EQ(h.settings.problem(), SettingsStore::Problem::notWritable);
    EXPECT_EQ(h.settings.problemMessage(),
              SettingsStore::notWritableMessage(SettingsStore::Cause::noSpace, InMemorySettingsStore::shownLocation));
}

TEST(Lifecycle, ReopeningShowsAHiddenWindowAndAlwaysAnswersTrue)
{
    AppHarness h;
    h.settings.setValue(QStringLiteral("hasCompletedOnboarding"), true);
    h.launch();
    // The window has to start hidden, otherwise the reopening below would prove nothing.
    ASSERT_FALSE(h.window->visible);
    EXPECT_TRUE(h.delegate->applicationShouldHandleReopen(false));
    EXPECT_TRUE(h.window->visible);
    // Remembered because visibility alone cannot show whether the next call activated the window
    // again. With true, the count must stay the same.
    const int activations = h.window->activations;
    EXPECT_TRUE(h.delegate->applicationShouldHandleReopen(true));
    EXPECT_EQ(h.window->activations, activations);
}

// Closing the main window leaves a program without a tray host out of sight while it still
// listens: the desktop tells that once, with the way back and the way out. A tray icon needs no
// such word.
TEST(Lifecycle, ClosingTheWindowWithoutATrayHostIsToldOnce)
{
    for (const bool trayHost : {false, true}) {
        SCOPED_TRACE(trayHost);
        AppHarness h;
        h.settings.setValue(QStringLiteral("hasCompletedOnboarding"), true);
        h.trayHost = trayHost;
        h.launch();
        EXPECT_TRUE(h.notifications.isEmpty()) << "told before the window closed";
        // Two rounds, so that a notice given at every close would show up twice in the list.
        // Reopening at the end of a round makes the next close start from a visible window.
        for (int close = 0; close < 2; ++close) {
            // The fake does not report its own closing, so the test hides it and then tells the
            // delegate.
            h.window->hide();
            h.delegate->mainWindowClosed();
            h.delegate->applicationShouldHandleReopen(false);
        }
        EXPECT_EQ(h.notifications,
                  trayHost ? QStringList() : QStringList{KlarintoAppDelegate::runsOnWithoutWindowNotice});
    }
}

TEST(Lifecycle, RestartingOnboardingShowsTheWizardAtItsSize)
{
    AppHarness h;
    h.settings.setValue(QStringLiteral("hasCompletedOnboarding"), true);
    // Gives the restart a saved step to clear; without it the later check that the key is gone
    // would pass by itself.
    h.settings.setValue(QStringLiteral("onboardingResumeStep"), QStringLiteral("3"));
    h.launch();
    EXPECT_EQ(h.settingsWindowsMade, 0) << "made when first opened";
    h.delegate->openSettings();
    // The second opening must reuse the window: one made, two activations.
    h.delegate->openSettings();
    ASSERT_NE(h.settingsWindow, nullptr);
    EXPECT_EQ(h.settingsWindowsMade, 1);
    EXPECT_EQ(h.settingsWindow->activations, 2);
    // On a disk that takes nothing the next start would show the dashboard: nothing restarts, and
    // the settings window, which stays, tells it.
    h.settings.failsWrites = true;
    EXPECT_FALSE(h.delegate->restartOnboarding());
    EXPECT_TRUE(h.settingsWindow->visible);
    EXPECT_EQ(h.window->rebuilds, 0);
    EXPECT_EQ(h.settings.problem(), SettingsStore::Problem::none) << "not in the main window";
    // The same delegate must now succeed, which shows that the refused attempt does not block a
    // later one.
    h.settings.failsWrites = false;

    EXPECT_TRUE(h.delegate->restartOnboarding());
    EXPECT_FALSE(h.settingsWindow->visible) << "the restart closes the settings window";
    EXPECT_FALSE(h.settings.boolValue(QStringLiteral("hasCompletedOnboarding")));
    EXPECT_FALSE(h.settings.hasStoredValue(QStringLiteral("onboardingResumeStep")));
    EXPECT_EQ(h.window->rebuilds, 1);
    // Launch gave the window the dashboard's 1040 by 780, so 720 by 600 here can only come from
    // the restart.
    EXPECT_EQ(h.window->size, onboarding);
    EXPECT_EQ(h.window->minimum, onboardingMin);
    EXPECT_TRUE(h.window->visible);
}

// Either variable alone marks a test host, so each gets a fresh harness. The null windows and the
// zero count show that the factories never ran, not even for openSettings().
TEST(Lifecycle, TheTestHostDoesNothingAtLaunchActivationOrQuit)
{
    for (const auto &[name, value] : {std::pair{QStringLiteral("XCInjectBundleInto"), QStringLiteral("x")},
                                      std::pair{QStringLiteral("KLARINTO_HEADLESS_TEST_HOST"), QStringLiteral("1")}}) {
        AppHarness h;
        h.environment.set(name, value);
        h.launch();
        h.delegate->applicationDidBecomeActive();
        h.delegate->applicationWillTerminate();
        h.delegate->openSettings();
        EXPECT_EQ(h.window, nullptr) << name.toStdString();
        EXPECT_EQ(h.settingsWindow, nullptr);
        EXPECT_EQ(h.permissionManagersMade, 0);
        // Launch must not use up the one-time microphone request either.
        EXPECT_FALSE(h.settings.hasStoredValue(QStringLiteral("initialPermissionRequestVersion")));
    }
}

// The folder switch counts as on with a path as its value, while "0" leaves the prompt switch off
// and must give no line. The whole list is compared, so an extra warning or another order fails
// too.
TEST(Lifecycle, EveryTestSwitchThatIsOnIsLoggedAsAWarning)
{
    AppHarness h; // the harness turns KLARINTO_ASSUME_MODEL_READY on
    h.environment.set(QStringLiteral("KLARINTO_SPEECH_MODEL_FOLDER"), QStringLiteral("/tmp/model"));
    h.environment.set(QStringLiteral("KLARINTO_SKIP_PERMISSION_PROMPTS"), QStringLiteral("0"));
    h.launch();
    std::vector<std::string> warnings;
    // Keeps only the switch lines, since launch may log other phases in the same category.
    for (const std::string &line : h.logger.lines(LogCategory::dictationLifecycle))
        if (line.starts_with("phase=test_switch_enabled")) warnings.push_back(line);
    EXPECT_EQ(warnings, (std::vector<std::string>{"phase=test_switch_enabled switch=KLARINTO_ASSUME_MODEL_READY",
                                                  "phase=test_switch_enabled switch=KLARINTO_SPEECH_MODEL_FOLDER"}));
}

} // namespace
} // namespace klarinto::testing
