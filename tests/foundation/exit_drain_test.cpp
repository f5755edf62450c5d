// The program's last wait at exit: the kit's work still under way on any thread comes back and
// ends, so that no coroutine is left suspended holding what it owns; work that never ends is
// given up at the limit. Its own process, so no other test's work is counted.

#include "foundation/clock.h"
#include "foundation/main_thread.h"
#include "foundation/serial_executor.h"

#include <gtest/gtest.h>

#include <QSemaphore>
#include <QTimer>

using namespace klarinto;
using namespace std::chrono_literals;

TEST(ExitDrain, WaitsForWorkOnAWorkerToComeBackAndEnd)
{
    SerialExecutor executor(QStringLiteral("test"));
    QSemaphore release;
    bool ended = false;
    [](SerialExecutor &executor, QSemaphore &release, bool &ended) -> QCoro::Task<> {
        co_await executor.run([&release] { release.acquire(); });
        ended = true;
    }(executor, release, ended);
    EXPECT_GT(pendingAsyncWork(), 0);

    // The worker's operation finishes while the drain waits; its result still has to hop back here.
    QTimer::singleShot(0, [&release] { release.release(); });
    EXPECT_TRUE(drainPendingAsyncWork(10s));
    EXPECT_TRUE(ended);
    EXPECT_EQ(pendingAsyncWork(), 0);
}

TEST(ExitDrain, GivesUpAtItsLimitAndEndsWhatIsCancelledAfterwards)
{
    SystemClock clock;
    CancelToken token;
    bool ended = false;
    [](Clock &clock, CancelToken token, bool &ended) -> QCoro::Task<> {
        const bool slept = co_await clock.sleep(1h, token);
        ended = !slept;
    }(clock, token, ended);

    EXPECT_FALSE(drainPendingAsyncWork(20ms));
    EXPECT_FALSE(ended);

    token.cancel();
    EXPECT_TRUE(drainPendingAsyncWork(10s));
    EXPECT_TRUE(ended);
}
