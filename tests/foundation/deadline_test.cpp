#include "async_test_support.h"
#include "foundation/deadline.h"
#include "foundation/serial_executor.h"

#include <gtest/gtest.h>

#include <QSemaphore>
#include <QString>

#include <stdexcept>

using namespace klarinto;
using namespace klarinto::test;
using namespace std::chrono_literals;

namespace {

using Result = DeadlineResult<QString>;

// An operation that finishes after `work` of virtual time, ignoring its racer token when asked to
// (like a speech model that cannot be interrupted), and reports what it saw.
struct Probe {
    bool finished = false;
    CancelToken racer;
};

auto operation(VirtualClock &clock, Duration work, Probe &probe, bool honourCancel = true)
{
    return [&clock, &probe, work, honourCancel](CancelToken racer) -> QCoro::Task<QString> {
        probe.racer = racer;
        const CancelToken watched = honourCancel ? racer : CancelToken();
        co_await clock.sleep(work, watched);
        probe.finished = true;
        co_return QStringLiteral("tekst");
    };
}

} // namespace

TEST(Deadline, FirstResultWins)
{
    struct Case {
        const char *name;
        Duration work;
        Duration deadline;
        bool timedOut;
    };
    const Case cases[] = {
        {"value before the deadline", 1s, 2s, false},
        {"deadline before the value", 3s, 2s, true},
        // Both fall due at once; the operation's wake-up comes first, so its value must win and not
        // be overwritten by the later timeout.
        {"value at the deadline", 2s, 2s, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        Probe probe;
        Outcome<Result> outcome;
        record(runWithDeadline(clock, c.deadline, operation(clock, c.work, probe)), &outcome);
        clock.advance(std::min(c.work, c.deadline));
        ASSERT_TRUE(outcome.done());
        EXPECT_EQ(outcome.value->timedOut(), c.timedOut);
        if (!c.timedOut) {
            EXPECT_EQ(*outcome.value->value, QStringLiteral("tekst"));
        }
        EXPECT_TRUE(probe.racer.isCancelled()); // the loser, or the finished winner, is told
        EXPECT_EQ(clock.pendingSleeps(), 0);    // and the losing sleep is gone at once
        EXPECT_EQ(outcome.resumedOn, QThread::currentThread());
    }
}

TEST(Deadline, HangingOperationTimesOutAndItsLateResultIsDropped)
{
    VirtualClock clock;
    Probe probe;
    Outcome<Result> outcome;
    record(runWithDeadline(clock, 2s, operation(clock, 1h, probe, /*honourCancel=*/false)), &outcome);
    clock.advance(2s);
    ASSERT_TRUE(outcome.done());
    EXPECT_TRUE(outcome.value->timedOut());
    EXPECT_TRUE(probe.racer.isCancelled());

    clock.advance(1h); // the operation ends late; nobody sees its result
    EXPECT_TRUE(probe.finished);
    EXPECT_TRUE(outcome.value->timedOut());
}

TEST(Deadline, AFailingOperationEndsBothRacersAtOnceAndReachesTheCallerAsItsOwnError)
{
    struct DrainFailed : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    VirtualClock clock;
    CancelToken seen;
    Outcome<Result> outcome;
    record(runWithDeadline(clock, 5min,
                           [&clock, &seen](CancelToken racer) -> QCoro::Task<QString> {
                               seen = racer;
                               co_await clock.sleep(1s, racer);
                               throw DrainFailed("kapot");
                           }),
           &outcome);
    clock.advance(1s);
    ASSERT_TRUE(outcome.done());
    EXPECT_THROW(outcome.get(), DrainFailed);
    EXPECT_TRUE(seen.isCancelled());
    EXPECT_EQ(clock.pendingSleeps(), 0); // the timer racer does not sleep out the five minutes
}

TEST(Deadline, CancellingTheAwaitingTaskTimesOutAtOnceAndCancelsBothRacers)
{
    VirtualClock clock;
    Probe probe;
    CancelToken awaiting;
    Outcome<Result> outcome;
    record(runWithDeadline(clock, 30s, operation(clock, 20s, probe), awaiting), &outcome);
    EXPECT_EQ(clock.pendingSleeps(), 2);
    awaiting.cancel();
    clock.settle(); // no time passes
    ASSERT_TRUE(outcome.done());
    EXPECT_TRUE(outcome.value->timedOut());
    EXPECT_TRUE(probe.racer.isCancelled());
    EXPECT_EQ(clock.pendingSleeps(), 0);

    Probe unused;
    Outcome<Result> late;
    record(runWithDeadline(clock, 30s, operation(clock, 20s, unused), awaiting), &late);
    ASSERT_TRUE(late.done()); // already cancelled: answered without starting anything
    EXPECT_TRUE(late.value->timedOut());
    EXPECT_EQ(clock.pendingSleeps(), 0);
}

TEST(Deadline, OperationOnAnExecutorResumesTheCallerOnItsOwnThread)
{
    VirtualClock clock;
    SerialExecutor executor(QStringLiteral("test"));
    Outcome<Result> outcome;
    auto onExecutor = [&clock, &executor](CancelToken racer) {
        return executor.run([&clock, racer]() -> QCoro::Task<QString> {
            co_await clock.sleep(1s, racer);
            co_return QStringLiteral("van de werker");
        });
    };
    record(runWithDeadline(clock, 2s, onExecutor), &outcome);
    clock.advance(1s);
    ASSERT_TRUE(outcome.done());
    EXPECT_EQ(*outcome.value->value, QStringLiteral("van de werker"));
    EXPECT_EQ(outcome.resumedOn, QThread::currentThread());

    // An operation that cannot stop early takes no token.
    Outcome<Result> plain;
    record(runWithDeadline(clock, 2s, [&executor] { return executor.run([] { return QStringLiteral("klaar"); }); }),
           &plain);
    clock.settle();
    ASSERT_TRUE(plain.done());
    EXPECT_EQ(*plain.value->value, QStringLiteral("klaar"));
    EXPECT_EQ(plain.resumedOn, QThread::currentThread());
}

TEST(Deadline, ClampedDeadlineIsWholeMillisecondsWithinBounds)
{
    struct Case {
        double seconds, lowest, highest;
        std::chrono::milliseconds expected;
    };
    auto transcription = [](double d) { return 0.75 * std::max(d, 0.0) + 30; };
    auto watchdog = [](double d) { return 0.75 * std::max(d, 0.0) + 45; };
    const Case cases[] = {
        {transcription(20.0008), 30, 285, 45001ms}, // 45.0006 s rounds up
        {transcription(0), 30, 285, 30000ms},
        {transcription(-4), 30, 285, 30000ms},
        {transcription(10), 30, 285, 37500ms},
        {transcription(340), 30, 285, 285000ms},
        {watchdog(0), 45, 300, 45000ms},
        {watchdog(10), 45, 300, 52500ms},
        {watchdog(340), 45, 300, 300000ms},
        {0.0015, 0, 10, 2ms}, // a half rounds away from zero
        {0.0014, 0, 10, 1ms},
    };
    for (const Case &c : cases) EXPECT_EQ(clampedDeadline(c.seconds, c.lowest, c.highest), c.expected) << c.seconds;
}

TEST(Deadline, RaceInsideAnOperationLeavesNothingBehindWhenItsExecutorStops)
{
    VirtualClock clock;
    auto executor = std::make_unique<SerialExecutor>(QStringLiteral("test"));
    const CancelToken stop = executor->stopToken();
    QSemaphore started;
    Outcome<Result> outcome;
    record(executor->run([&clock, &started, stop]() -> QCoro::Task<Result> {
        QSemaphore proceed; // hold the worker until the executor is being destroyed
        auto registration = stop.onCancel([&proceed] { proceed.release(); });
        started.release();
        proceed.acquire();
        auto immediate = [](CancelToken) -> QCoro::Task<QString> { co_return QStringLiteral("meteen"); };
        Result result = co_await runWithDeadline(clock, 2s, immediate);
        co_return result; // the cancelled timer racer still has its wake-up queued on the worker
    }),
           &outcome);
    started.acquire();
    executor.reset();
    clock.settle();
    ASSERT_TRUE(outcome.done());
    EXPECT_EQ(*outcome.value->value, QStringLiteral("meteen"));
    EXPECT_EQ(clock.pendingSleeps(), 0); // and the leak checker finds no racer frame left
}
