// The real program in the throw-away desktop: without a tray host its main window shows at start
// even after onboarding; closing only hides it, and the desktop tells that once; a second launch hands over and brings
// it back, in front of the program in use; SIGTERM ends it cleanly, and so do its windows' own "Stop Klarinto" and
// Ctrl+Q, the only ways out a desktop without a tray host leaves; its window carries the program's own icon.

#include "accessible_tree.h"
#include "delivery/target_process.h"
#include "program_home.h"
#include "support/fake_notifications.h"
#include "x11_windows.h"
#include "xtest_keyboard.h"

#include <QDBusConnection>

#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace klarinto::testing;

// The real program, started in `home` with the small test model.
bool start(QProcess &program, const ProgramHome &home)
{
    program.setProcessEnvironment(home.environment(QStringLiteral(KLARINTO_TINY_MODEL_FOLDER)));
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(KLARINTO_PROGRAM), {});
    return program.waitForStarted();
}

// A later launch in the same home, which hands over to the running program and ends: its exit
// code (-1 when it did not end).
int launchAgain(const ProgramHome &home)
{
    QProcess again;
    again.setProcessEnvironment(home.environment(QStringLiteral(KLARINTO_TINY_MODEL_FOLDER)));
    again.start(QStringLiteral(KLARINTO_PROGRAM), {});
    return again.waitForFinished(10000) ? again.exitCode() : -1;
}

// SIGTERM ends the program cleanly.
void expectEndsCleanly(QProcess &program)
{
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

// The dashboard-sized main window, once it shows.
bool mainWindowShows(X11Windows &windows, std::optional<xcb_window_t> &window)
{
    return waitUntil([&] {
        window = windows.find("Klarinto", 1040, 780);
        return window && windows.isViewable(*window);
    });
}

// The real program in a home of its own, and its main window once it shows at start.
class ProgramDesktop : public ::testing::Test
{
protected:
    void startShowingTheMainWindow()
    {
        ASSERT_TRUE(start(program, home));
        ASSERT_TRUE(mainWindowShows(windows, window)) << "the dashboard-sized main window did not show at start";
    }

    const ProgramHome home;
    QProcess program;
    X11Windows windows;
    std::optional<xcb_window_t> window;
};

// Closed, the window of a program without a tray host leaves nothing of it in sight: the desktop
// tells once that it runs on, how the window comes back and how to stop it.
TEST_F(ProgramDesktop, AClosedWindowIsToldOnceAndASecondLaunchBringsItBack)
{
    FakeNotifications notifications;
    ASSERT_TRUE(notifications.serveOn(QDBusConnection::sessionBus().name()))
        << "the desktop's session bus has a notification server already";
    ASSERT_NO_FATAL_FAILURE(startShowingTheMainWindow());
    windows.close(*window);
    ASSERT_TRUE(waitUntil([&] { return !windows.isViewable(*window); })) << "closing did not hide the window";
    EXPECT_EQ(program.state(), QProcess::Running);
    ASSERT_TRUE(waitUntil([&] { return !notifications.shown.isEmpty(); }, 5000))
        << "closing the window told the user nothing";
    EXPECT_EQ(notifications.shown[0].program, QStringLiteral("Klarinto"));
    EXPECT_EQ(notifications.shown[0].icon, QStringLiteral("app.klarinto.Klarinto"));
    EXPECT_EQ(notifications.shown[0].body,
              QStringLiteral("Klarinto draait door zonder venster. Start Klarinto opnieuw om het venster terug te "
                             "halen; stop Klarinto daar met ‘Stop Klarinto’ of Ctrl+Q."));

    EXPECT_EQ(launchAgain(home), 0);
    EXPECT_TRUE(mainWindowShows(windows, window)) << "the second launch did not bring the window back";
    windows.close(*window);
    ASSERT_TRUE(waitUntil([&] { return !windows.isViewable(*window); })) << "closing did not hide the window";
    processEventsUntil([] { return false; }, 1000);
    EXPECT_EQ(notifications.shown.size(), 1) << "the user was told again";
    expectEndsCleanly(program);
}

// The main window stands open behind the program the user works in, which had the last click:
// launching Klarinto again brings the window to the front with the keyboard.
TEST_F(ProgramDesktop, ASecondLaunchBringsTheOpenMainWindowInFrontOfTheProgramInUse)
{
    ASSERT_NO_FATAL_FAILURE(startShowingTheMainWindow());

    TargetProcess other{QStringLiteral(KLARINTO_DELIVERY_QT_TARGET), {}};
    ASSERT_TRUE(other.isReady());
    std::optional<xcb_window_t> otherWindow;
    ASSERT_TRUE(waitUntil([&] {
        otherWindow = windows.find("Klarinto Qt target", 500, 200);
        return otherWindow && windows.isViewable(*otherWindow);
    }));
    // The user clicks into the other program, which the window manager then counts as in use.
    windows.clickAt(windows.geometry(*otherWindow).center(), 1);
    ASSERT_TRUE(waitUntil([&] { return windows.activeWindow() == otherWindow; }))
        << "the other program did not take the focus";

    EXPECT_EQ(launchAgain(home), 0);
    EXPECT_TRUE(waitUntil([&] { return windows.activeWindow() == window; }))
        << "the main window did not come to the front";
    EXPECT_TRUE(waitUntil([&] { return windows.isWithin(windows.inputFocus(), *window); }))
        << "the main window did not take the keyboard";
    expectEndsCleanly(program);
}

// The ways out of a desktop without a tray host, each in a program of its own.
enum class WayOut { stopButton, controlQInTheMainWindow, controlQInSettings };
struct WithoutATrayHost : ProgramDesktop, ::testing::WithParamInterface<WayOut> {};

TEST_P(WithoutATrayHost, TheWindowsStopKlarinto)
{
    ASSERT_TRUE(ScreenReader::connect()) << "no accessibility bus";
    ASSERT_NO_FATAL_FAILURE(startShowingTheMainWindow());
    ScreenReader reader(program.processId());
    if (GetParam() == WayOut::stopButton) {
        ASSERT_TRUE(reader.press(QStringLiteral("Stop Klarinto")));
    } else {
        if (GetParam() == WayOut::controlQInSettings) {
            ASSERT_TRUE(reader.press(QStringLiteral("Open instellingen")));
            ASSERT_TRUE(waitUntil([&] {
                window = windows.find("Klarinto instellingen", 552, 652);
                return window && windows.isViewable(*window);
            })) << "the settings window did not open";
        }
        ASSERT_TRUE(waitUntil([&] { return windows.isWithin(windows.inputFocus(), *window); }))
            << "the window did not take the keyboard";
        XTestKeyboard keyboard;
        keyboard.press(XK_Control_L);
        keyboard.tap(XK_q);
        keyboard.release(XK_Control_L);
        keyboard.sync();
    }
    EXPECT_TRUE(waitUntil([&] { return program.state() == QProcess::NotRunning; })) << "Klarinto is still running";
    if (program.state() != QProcess::NotRunning) {
        program.kill();
        program.waitForFinished(5000);
        return;
    }
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(ProgramDesktop, WithoutATrayHost,
                         ::testing::Values(WayOut::stopButton, WayOut::controlQInTheMainWindow,
                                           WayOut::controlQInSettings),
                         [](const auto &info) {
                             switch (info.param) {
                             case WayOut::stopButton:
                                 return std::string("StopButton");
                             case WayOut::controlQInTheMainWindow:
                                 return std::string("ControlQInTheMainWindow");
                             case WayOut::controlQInSettings:
                                 return std::string("ControlQInSettings");
                             }
                             return std::string();
                         });

// The window manager shows the icon the window carries: the brand wave, not a generic one.
TEST_F(ProgramDesktop, TheMainWindowCarriesTheProgramsIcon)
{
    ASSERT_NO_FATAL_FAILURE(startShowingTheMainWindow());
    const QImage icon = windows.icon(*window);
    ASSERT_FALSE(icon.isNull()) << "the window carries no icon";
    EXPECT_GE(icon.width(), 64);
    // The middle, tallest bar of the wave, in the brand's blue, at the icon's centre.
    const QColor centre = icon.pixelColor(icon.width() / 2, icon.height() / 2);
    EXPECT_EQ(centre.rgb(), QColor(0x50, 0x7A, 0xFD).rgb()) << centre.name().toStdString();
    expectEndsCleanly(program);
}

} // namespace
