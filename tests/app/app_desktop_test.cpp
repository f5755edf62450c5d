// The real program in the throw-away desktop: without a tray host its main window shows at start
// even after onboarding; closing only hides it; a second launch hands over and brings it back, in
// front of the program in use; SIGTERM ends it cleanly, and so do its windows' own "Stop Klarinto"
// and Ctrl+Q, the only ways out a desktop without a tray host leaves; its window carries the
// program's own icon.

#include "accessible_tree.h"
#include "delivery/target_process.h"
#include "program_home.h"
#include "x11_windows.h"
#include "xtest_keyboard.h"

#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace klarinto::testing;

// The real program, started in `home` with the small test model.
void start(QProcess &program, const ProgramHome &home)
{
    program.setProcessEnvironment(home.environment(QStringLiteral(KLARINTO_TINY_MODEL_FOLDER)));
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(KLARINTO_PROGRAM), {});
}

// The dashboard-sized main window, once it shows.
bool mainWindowShows(X11Windows &windows, std::optional<xcb_window_t> &window)
{
    return waitUntil([&] {
        window = windows.find("Klarinto", 1040, 780);
        return window && windows.isViewable(*window);
    });
}

TEST(ProgramDesktop, ASecondLaunchBringsBackTheHiddenMainWindow)
{
    const ProgramHome home;
    const QProcessEnvironment environment = home.environment(QStringLiteral(KLARINTO_TINY_MODEL_FOLDER));

    QProcess first;
    start(first, home);
    ASSERT_TRUE(first.waitForStarted());

    X11Windows windows;
    std::optional<xcb_window_t> window;
    ASSERT_TRUE(mainWindowShows(windows, window)) << "the dashboard-sized main window did not show at start";

    windows.close(*window);
    ASSERT_TRUE(waitUntil([&] { return !windows.isViewable(*window); })) << "closing did not hide the window";
    EXPECT_EQ(first.state(), QProcess::Running);

    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(KLARINTO_PROGRAM), {});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(mainWindowShows(windows, window)) << "the second launch did not bring the window back";

    first.terminate();
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
}

// The main window stands open behind the program the user works in, which had the last click:
// launching Klarinto again brings the window to the front with the keyboard.
TEST(ProgramDesktop, ASecondLaunchBringsTheOpenMainWindowInFrontOfTheProgramInUse)
{
    const ProgramHome home;
    QProcess first;
    start(first, home);
    ASSERT_TRUE(first.waitForStarted());
    X11Windows windows;
    std::optional<xcb_window_t> window;
    ASSERT_TRUE(mainWindowShows(windows, window)) << "the main window did not show at start";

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

    QProcess second;
    second.setProcessEnvironment(home.environment(QStringLiteral(KLARINTO_TINY_MODEL_FOLDER)));
    second.start(QStringLiteral(KLARINTO_PROGRAM), {});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] { return windows.activeWindow() == window; }))
        << "the main window did not come to the front";
    EXPECT_TRUE(waitUntil([&] { return windows.isWithin(windows.inputFocus(), *window); }))
        << "the main window did not take the keyboard";

    first.terminate();
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
}

TEST(ProgramDesktop, WithoutATrayHostTheWindowsStopKlarinto)
{
    ASSERT_TRUE(ScreenReader::connect()) << "no accessibility bus";
    enum class Way { stopButton, controlQInTheMainWindow, controlQInSettings };
    for (const Way way : {Way::stopButton, Way::controlQInTheMainWindow, Way::controlQInSettings}) {
        SCOPED_TRACE(int(way));
        const ProgramHome home;
        QProcess program;
        start(program, home);
        ASSERT_TRUE(program.waitForStarted());

        X11Windows windows;
        std::optional<xcb_window_t> window;
        ASSERT_TRUE(mainWindowShows(windows, window)) << "the main window did not show at start";
        ScreenReader reader(program.processId());
        if (way == Way::stopButton) {
            ASSERT_TRUE(reader.press(QStringLiteral("Stop Klarinto")));
        } else {
            if (way == Way::controlQInSettings) {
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
            continue;
        }
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
    }
}

// The window manager shows the icon the window carries: the brand wave, not a generic one.
TEST(ProgramDesktop, TheMainWindowCarriesTheProgramsIcon)
{
    const ProgramHome home;
    QProcess program;
    start(program, home);
    ASSERT_TRUE(program.waitForStarted());

    X11Windows windows;
    std::optional<xcb_window_t> window;
    ASSERT_TRUE(mainWindowShows(windows, window)) << "the main window did not show at start";
    const QImage icon = windows.icon(*window);
    ASSERT_FALSE(icon.isNull()) << "the window carries no icon";
    EXPECT_GE(icon.width(), 64);
    // The middle, tallest bar of the wave, in the brand's blue, at the icon's centre.
    const QColor centre = icon.pixelColor(icon.width() / 2, icon.height() / 2);
    EXPECT_EQ(centre.rgb(), QColor(0x50, 0x7A, 0xFD).rgb()) << centre.name().toStdString();

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 0);
}

} // namespace
