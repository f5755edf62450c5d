// The Wayland desktop of scripts/wayland-session.sh (KWin or mutter): a native Wayland window
// appears and takes the keyboard focus, and the real program runs beside it as an XWayland client
// and quits cleanly; a desktop's own key binding drives it through the command line.

#include "delivery/target_process.h"
#include "platform/freedesktop/atspi_accessibility.h"
#include "program_home.h"
#include "x11_windows.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace klarinto;
using namespace klarinto::testing;

// The test asks the accessibility bus from its main thread; were the test program itself on that
// bus, a lookup that reaches it would wait for that very thread.
const bool notAccessibleItself = [] {
    qputenv("QT_ACCESSIBILITY", "0");
    qunsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
    return true;
}();

// The program's environment as a Wayland session gives it. Its runtime folder is its own, so the
// compositor's socket is named by its full path.
QProcessEnvironment waylandProgramEnvironment(const ProgramHome &home)
{
    QProcessEnvironment environment = home.environment(QStringLiteral(KLARINTO_TINY_MODEL_FOLDER));
    const QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (!display.startsWith(QLatin1Char('/')))
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"),
                           qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/') + display);
    return environment;
}

TEST(WaylandSession, ANativeWindowTakesTheFocusWhileTheProgramRunsOnXWayland)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KLARINTO_WAYLAND_COMPOSITOR"))
        << "this test runs inside scripts/wayland-session.sh";
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "the session has no XWayland";

    qputenv("QT_QPA_PLATFORM", "wayland");
    TargetProcess target(QStringLiteral(KLARINTO_DELIVERY_QT_TARGET), {});
    qunsetenv("QT_QPA_PLATFORM");
    ASSERT_TRUE(target.isReady());
    target.command(QStringLiteral("focus line"));
    AtspiAccessibility accessibility{std::chrono::seconds(5)};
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
    QProcessEnvironment environment = waylandProgramEnvironment(home);
    // The program chooses XWayland itself, as it does for a user who set nothing.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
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

} // namespace
