/*
 * Checks an executor that runs operations on a worker thread and resumes callers on their own.
 * Operations are started without waiting, and record keeps the value or exception and the resuming
 * thread in an Outcome. The test then settles the event loop before it reads the outcomes.
 */
#include "async_test_support.h"
#include "foundation/clock.h"
#include "foundation/main_thread.h"
#include "foundation/serial_executor.h"

#include <gtest/gtest.h>

#include <QSemaphore>
#include <QStringList>

#include <mutex>

using namespace klarinto;
using namespace klarinto::test;
using namespace std::chrono_literals;

namespace {

// Log shared between threads.
struct Journal {
    std::mutex mutex;
    QStringList entries;
    void add(const QString &entry)
    {
        std::scoped_lock lock(mutex);
        entries << entry;
    }
    // Hands out a copy made under the lock, so the caller can compare it while workers still add.
    QStringList all()
    {
        std::scoped_lock lock(mutex);
        return entries;
    }
};

} // namespace

TEST(SerialExecutor, RunsOnTheWorkerLetsTheNextInAtSuspensionAndResumesCallersOnTheirThread)
{
    VirtualClock clock;
    SerialExecutor executor(QStringLiteral("test"));
    Journal journal;

    Outcome<QThread *> slow, quick;
    // Suspending at the sleep gives up the worker, which is how the quick operation gets in
    // between.
    record(executor.run([&]() -> QCoro::Task<QThread *> {
        journal.add(QStringLiteral("slow begins"));
        co_await clock.sleep(5s); // a sleep begun on the worker
        journal.add(QStringLiteral("slow ends"));
        co_return QThread::currentThread();
    }),
           &slow);
    record(executor.run([&] {
        journal.add(QStringLiteral("quick"));
        EXPECT_FALSE(isMainThread());
        return QThread::currentThread();
    }),
           &quick);

    clock.settle();
    EXPECT_EQ(journal.all(), QStringList({QStringLiteral("slow begins"), QStringLiteral("quick")}));
    ASSERT_TRUE(quick.done());
    EXPECT_EQ(*quick.value, executor.thread());
    EXPECT_EQ(quick.resumedOn, QThread::currentThread());
    EXPECT_FALSE(slow.done());

    clock.advance(5s);
    ASSERT_TRUE(slow.done());
    EXPECT_EQ(*slow.value, executor.thread()); // resumed on the worker after the sleep
    EXPECT_EQ(slow.resumedOn, QThread::currentThread());
    EXPECT_EQ(journal.all().last(), QStringLiteral("slow ends"));
}

TEST(SerialExecutor, OperationsStartInArrivalOrderAndExceptionsReachTheCaller)
{
    SerialExecutor executor(QStringLiteral("test"));
    Journal journal;
    // i is captured by value, as the operation may run after the loop has moved on.
    for (int i = 0; i < 20; ++i) executor.spawn([&journal, i] { journal.add(QString::number(i)); });
    QStringList expected;
    for (int i = 0; i < 20; ++i) expected << QString::number(i);

    Outcome<int> failing;
    record(executor.run([]() -> int { throw std::runtime_error("kapot"); }), &failing);
    VirtualClock::settle();
    EXPECT_EQ(journal.all(), expected);
    // Rethrowing a null exception_ptr is undefined, so this has to stop the test first.
    ASSERT_TRUE(failing.error);
    EXPECT_THROW(std::rethrow_exception(failing.error), std::runtime_error);
}

TEST(SerialExecutor, DestroyingCancelsTheStopTokenWaitsForStartedWorkAndDropsQueuedWork)
{
    // On a real clock an hour's sleep can only end in time through the stop token.
    SystemClock clock;
    auto executor = std::make_unique<SerialExecutor>(QStringLiteral("test"));
    const CancelToken stop = executor->stopToken();
    QSemaphore started;
    Outcome<bool> sleeping, busy, queued;
    record(executor->run([&clock, &started, stop]() -> QCoro::Task<bool> {
        started.release();
        co_return co_await clock.sleep(1h, stop);
    }),
           &sleeping);
    // Makes sure the first operation has begun, so the destructor has to wait for it instead of
    // dropping it.
    started.acquire();
    // Keeps the worker busy until the destructor cancels the stop token, so the next one stays queued.
    record(executor->run([&started, stop] {
        QSemaphore proceed;
        // Declared after the semaphore, so the registration is destroyed before the semaphore its
        // callback releases.
        auto registration = stop.onCancel([&proceed] { proceed.release(); });
        started.release();
        proceed.acquire();
        return true;
    }),
           &busy);
    // The worker is now held by the second operation, so the third cannot start.
    started.acquire();
    record(executor->run([] { return true; }), &queued);

    executor.reset();
    // The results still have to travel back to this thread after the executor is gone.
    VirtualClock::settle();
    ASSERT_TRUE(sleeping.done() && busy.done() && queued.done());
    EXPECT_FALSE(*sleeping.value); // its sleep was cut short by the stop token
    EXPECT_TRUE(*busy.value);
    ASSERT_TRUE(queued.error);
    EXPECT_THROW(std::rethrow_exception(queued.error), SerialExecutorStopped);
}
