// The real program in the throw-away desktop: without a tray host its main window shows at start
// even after onboarding; closing only hides it; a second launch hands over and brings it back;
// SIGTERM ends it cleanly.

#include "program_home.h"
#include "x11_windows.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace klarinto::testing;

TEST(ProgramDesktop, ASecondLaunchBringsBackTheHiddenMainWindow)
{
    const ProgramHome home;
    const QProcessEnvironment environment = home.environment(QStringLiteral(KLARINTO_TINY_MODEL_FOLDER));

    QProcess first;
    first.setProcessEnvironment(environment);
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(QStringLiteral(KLARINTO_PROGRAM), {});
    ASSERT_TRUE(first.waitForStarted());

    X11Windows windows;
    std::optional<xcb_window_t> window;
    ASSERT_TRUE(waitUntil([&] {
        window = windows.find("Klarinto", 1040, 780);
        return window && windows.isViewable(*window);
    })) << "the dashboard-sized main window did not show at start";

    windows.close(*window);
    ASSERT_TRUE(waitUntil([&] { return !windows.isViewable(*window); })) << "closing did not hide the window";
    EXPECT_EQ(first.state(), QProcess::Running);

    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(KLARINTO_PROGRAM), {});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] {
        window = windows.find("Klarinto", 1040, 780);
        return window && windows.isViewable(*window);
    })) << "the second launch did not bring the window back";

    first.terminate();
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
}

} // namespace
