// The Wayland desktop of scripts/wayland-session.sh (KWin, mutter or sway): a native Wayland window
// appears and takes the keyboard focus, and the real program runs beside it as an XWayland client
// and quits cleanly; a desktop's own key binding drives it through the command line.

#include "accessible_tree.h"
#include "delivery/target_process.h"
#include "platform/freedesktop/atspi_accessibility.h"
#include "wayland_program.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace klarinto;
using namespace klarinto::testing;

// The program's environment as a Wayland session gives it. Its runtime folder is its own, so the
// compositor's socket is named by its full path.
QProcessEnvironment waylandProgramEnvironment(const ProgramHome &home)
{
    QProcessEnvironment environment = home.environment(QStringLiteral(KLARINTO_TINY_MODEL_FOLDER));
    adjustToWayland(environment);
    return environment;
}

TEST(WaylandSession, ANativeWindowTakesTheFocusWhileTheProgramRunsOnXWayland)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KLARINTO_WAYLAND_COMPOSITOR"))
        << "this test runs inside scripts/wayland-session.sh";
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "the session has no XWayland";

    // Listening to the focus events before the window exists, so none goes unheard.
    AtspiAccessibility accessibility{std::chrono::seconds(5)};
    qputenv("QT_QPA_PLATFORM", "wayland");
    TargetProcess target(QStringLiteral(KLARINTO_DELIVERY_QT_TARGET), {});
    qunsetenv("QT_QPA_PLATFORM");
    ASSERT_TRUE(target.isReady());
    target.command(QStringLiteral("focus line"));
    EXPECT_TRUE(waitUntil(
        [&] {
            const AccessibilityElementRef focused = accessibility.systemFocusedElement();
            return focused && accessibility.processIdentifier(focused) == target.pid();
        },
        30000))
        << "the native window never got the keyboard focus";
    X11Windows windows;
    EXPECT_FALSE(windows.find([&](xcb_window_t window) { return windows.name(window) == "Klarinto Qt target"; }))
        << "the target window is an XWayland window, not a native one";

    const ProgramHome home;
    const QProcessEnvironment environment = waylandProgramEnvironment(home);
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(KLARINTO_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted());
    std::optional<xcb_window_t> window;
    EXPECT_TRUE(waitUntil([&] {
        window = windows.find("Klarinto", 1040, 780);
        return window && windows.isViewable(*window);
    })) << "the program's main window did not show on XWayland";

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

// What a GNOME custom shortcut runs: one command starts hands-free dictation, the same command
// stops it again; the listening overlay shows in between.
TEST(WaylandSession, TheCommandLineTogglesHandsFreeDictation)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KLARINTO_WAYLAND_COMPOSITOR"))
        << "this test runs inside scripts/wayland-session.sh";
    {
        const ProgramHome nobody;
        EXPECT_EQ(toggleHandsFree(waylandProgramEnvironment(nobody)), 1)
            << "with no program running, the binding must say that nothing heard it";
    }
    WaylandProgram running;
    ASSERT_TRUE(running.startHandsFree());
    EXPECT_TRUE(waitUntil([&] { return running.overlay().has_value(); })) << "no listening overlay";
    EXPECT_EQ(running.toggle(), 0);
    EXPECT_TRUE(waitUntil([&] { return running.isIdle(); }, 60000))
        << "the second toggle did not end the dictation: " << running.status().toStdString();
    EXPECT_TRUE(waitUntil([&] { return !running.overlay(); })) << "the overlay stayed";
}

// A user who kept the lone hold key: no Wayland desktop lets a program hear a lone key, so the
// program says what works instead where the user looks, in its panel.
TEST(WaylandSession, TheLoneHoldKeySchemeSaysThatOnlyAChordWorks)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KLARINTO_WAYLAND_COMPOSITOR"))
        << "this test runs inside scripts/wayland-session.sh";
    ASSERT_TRUE(ScreenReader::connect());
    WaylandProgram running("[General]\nhasCompletedOnboarding=true\ndictationShortcutScheme=function\n");
    ASSERT_TRUE(running.item);
    EXPECT_TRUE(running.waitForStatus(notQuiteReadyTitle, 120000))
        << "the program says: " << running.status().toStdString();
    activate(*running.item);
    ScreenReader reader(running.program.pid());
    EXPECT_TRUE(reader.reads(
        QStringLiteral("Onder Wayland werkt alleen een toetscombinatie zoals Ctrl+Alt+V, geen losse houdtoets."),
        120000))
        << "the panel does not say why the hold key does nothing";
}

} // namespace
