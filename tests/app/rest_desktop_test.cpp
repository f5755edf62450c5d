// The real program at rest sleeps while none of its windows is in sight: nothing animates, ticks or
// polls for a window nobody sees. The breathing wave of the dashboard's empty states used to wake
// it 62 times a second in the tray, with its main window minimised and with it closed alike. The
// wake-ups of all its threads over a span of rest are counted (a count, not a time); the bound is
// wide, for a loaded machine, and far below what a frame timer gives.

#include "process_use.h"
#include "running_program.h"
#include "x11_windows.h"

#include <QThread>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace klarinto::testing;

constexpr int restSeconds = 10;
// The aim is at most one a second; a timer that runs for a hidden window gives sixty.
constexpr std::int64_t wakeupBound = 5 * restSeconds;

QString busiest(const UseBetween &used)
{
    QStringList threads;
    for (const ThreadUse &thread : used.threads)
        threads << QStringLiteral("%1 %2").arg(thread.name).arg(thread.wakeups);
    return threads.join(QStringLiteral(", "));
}

// The program's wake-ups over the span of rest, once the start's own work has ended (a second
// with fewer wake-ups than the bound allows for one, within half a minute).
UseBetween wakeupsAtRest(qint64 pid)
{
    for (int second = 0; second < 30; ++second) {
        const ProcessUse before = processUse(pid);
        QThread::sleep(1);
        if (useBetween(before, processUse(pid)).wakeups <= wakeupBound / restSeconds) break;
    }
    const ProcessUse before = processUse(pid);
    QThread::sleep(restSeconds);
    return useBetween(before, processUse(pid));
}

TEST(ProgramAtRest, SleepsWhileNoneOfItsWindowsIsInSight)
{
    RunningProgram running;
    ASSERT_TRUE(running.waitForStatus(readyTitle, 120000)) << running.status().toStdString();
    const qint64 pid = running.program.pid();
    X11Windows windows;
    std::optional<xcb_window_t> window;
    // A second launch brings the main window with the keyboard, as the user opens it.
    const auto openMainWindow = [&] {
        QProcess again;
        again.setProcessEnvironment(RunningProgram::environmentOf(running.home, {}));
        again.start(QStringLiteral(KLARINTO_PROGRAM), {});
        ASSERT_TRUE(again.waitForFinished(10000));
        ASSERT_TRUE(waitUntil([&] {
            window = windows.find([&](xcb_window_t candidate) {
                return windows.cardinal(candidate, "_NET_WM_PID") == std::uint32_t(pid) &&
                       windows.isViewable(candidate) && windows.geometry(candidate).size() == QSize(1040, 780);
            });
            return window.has_value();
        })) << "the main window did not show";
    };
    const auto outOfSight = [&] { ASSERT_TRUE(waitUntil([&] { return !windows.isViewable(*window); })); };

    const struct {
        const char *state;
        std::function<void()> bring;
    } states[] = {
        {"in the tray since its start", [] {}},
        {"its main window closed",
         [&] {
             ASSERT_NO_FATAL_FAILURE(openMainWindow());
             windows.close(*window);
             ASSERT_NO_FATAL_FAILURE(outOfSight());
         }},
        {"its main window minimised",
         [&] {
             ASSERT_NO_FATAL_FAILURE(openMainWindow());
             windows.minimise(*window);
             ASSERT_NO_FATAL_FAILURE(outOfSight());
         }},
    };
    for (const auto &state : states) {
        SCOPED_TRACE(state.state);
        ASSERT_NO_FATAL_FAILURE(state.bring());
        const UseBetween used = wakeupsAtRest(pid);
        EXPECT_LE(used.wakeups, wakeupBound)
            << "woken " << used.wakeups << " times in " << restSeconds << " s: " << busiest(used).toStdString();
    }
}

} // namespace
