/*
 * Tests both clocks through the sleeps they hand out. VirtualClock moves only on advance(), so
 * coroutines are started, left at their sleeps and then checked for when they woke. settle() runs
 * queued work without moving time, which makes a cancellation visible. SystemClock needs one short
 * real wait.
 */
#include "async_test_support.h"
#include "foundation/clock.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QElapsedTimer>

#include <thread>
#include <vector>

using namespace klarinto;
using namespace klarinto::test;
using namespace std::chrono_literals;

namespace {

struct Wake {
    int id;
    Duration at;
};

// The parameters are copied into the coroutine's frame, but clock and log are pointers and must
// outlive it. A cancelled sleep logs nothing.
QCoro::Task<> sleepAndLog(VirtualClock *clock, Duration d, int id, TimePoint start, std::vector<Wake> *log)
{
    const bool slept = co_await clock->sleep(d);
    if (slept) log->push_back({id, clock->now() - start});
}

// Sleeps 1 s, then starts a second sleep that falls due inside the same advance().
QCoro::Task<> sleepTwice(VirtualClock *clock, int id, TimePoint start, std::vector<Wake> *log)
{
    co_await clock->sleep(1s);
    log->push_back({id, clock->now() - start});
    co_await clock->sleep(1500ms);
    log->push_back({id, clock->now() - start});
}

} // namespace

TEST(VirtualClock, AdvanceWakesDueSleepsInDeadlineOrderEachAtItsOwnTime)
{
    VirtualClock clock;
    const TimePoint start = clock.now();
    const QDateTime wallStart = clock.wallNow();
    std::vector<Wake> log;
    sleepAndLog(&clock, 3s, 3, start, &log);
    sleepAndLog(&clock, 2s, 20, start, &log);
    sleepAndLog(&clock, 2s, 21, start, &log); // same deadline: woken in the order they began
    // Wakes at 1 s and sleeps again from there, so it is due at 1 s + 1.5 s = 2.5 s, between the 2
    // s and 3 s sleeps. advance() must therefore pick up sleeps that begin while it is running.
    sleepTwice(&clock, 1, start, &log);
    sleepAndLog(&clock, 10s, 10, start, &log); // not due in this step

    clock.advance(3s);

    const std::vector<std::pair<int, Duration>> expected{{1, 1s}, {20, 2s}, {21, 2s}, {1, 2500ms}, {3, 3s}};
    // Has to stop on a mismatch, because the loop indexes the log by the expected size.
    ASSERT_EQ(log.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(log[i].id, expected[i].first) << i;
        EXPECT_EQ(log[i].at, expected[i].second) << i;
    }
    EXPECT_EQ(clock.now() - start, 3s);
    EXPECT_EQ(clock.wallNow(), wallStart.addSecs(3));
    EXPECT_EQ(clock.pendingSleeps(), 1);
}

TEST(VirtualClock, FiveMinutePathRunsWithoutRealWaiting)
{
    VirtualClock clock;
    std::vector<Wake> log;
    const TimePoint start = clock.now();
    sleepAndLog(&clock, 300s, 1, start, &log);
    clock.advance(299s);
    EXPECT_TRUE(log.empty());
    clock.advance(1s);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].at, 300s);
}

TEST(VirtualClock, CancelledSleepReturnsFalseAtOnceFromAnyThread)
{
    VirtualClock clock;
    CancelToken token;
    Outcome<bool> outcome;
    record(clock.sleep(1h, token), &outcome);
    EXPECT_EQ(clock.pendingSleeps(), 1);
    // Joining first guarantees the token is cancelled before settle() runs. The sleeper still
    // resumes on the test's own thread, as checked below.
    std::thread([token] { token.cancel(); }).join();
    clock.settle(); // no time passes
    ASSERT_TRUE(outcome.done());
    EXPECT_FALSE(*outcome.value);
    EXPECT_EQ(outcome.resumedOn, QThread::currentThread());
    EXPECT_EQ(clock.pendingSleeps(), 0);

    Outcome<bool> already;
    record(clock.sleep(1s, token), &already); // cancelled before it began: no suspension at all
    EXPECT_TRUE(already.done());
    EXPECT_FALSE(*already.value);
}

TEST(SystemClock, SleepNeverEndsEarlyAndACancelledOneEndsAtOnce)
{
    SystemClock clock;
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(klarinto::test::waitOn(clock.sleep(30ms)));
    EXPECT_GE(timer.elapsed(), 30);

    CancelToken token;
    Outcome<bool> outcome;
    record(clock.sleep(1h, token), &outcome);
    std::thread([token] { token.cancel(); }).join();
    // settle() is static and serves the real clock too: it lets the cancelled sleep resume.
    VirtualClock::settle();
    ASSERT_TRUE(outcome.done());
    EXPECT_FALSE(*outcome.value);

    const auto before = clock.continuousNow();
    // Two readings may be equal, so only going backwards is ruled out.
    EXPECT_GE(clock.continuousNow(), before);
    EXPECT_EQ(clock.wallNow().timeSpec(), Qt::UTC);
}
