#include "support/task_wait.h"

#include <QCoro/QCoroTimer>
#include <QTimer>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace klarinto::test;

namespace {

struct Broken : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws at once, or after the event loop has run once (the usual case: a service fails after a hop).
QCoro::Task<int> failing(bool afterAHop)
{
    if (afterAHop) {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(0);
        co_await qCoro(timer).waitForTimeout();
    }
    throw Broken("kapot");
    co_return 0;
}

QCoro::Task<> failingVoid()
{
    QCoro::Task<int> inner = failing(true);
    co_await std::move(inner);
}

} // namespace

TEST(TaskWait, AThrowingTaskEndsTheWaitWithItsOwnError)
{
    for (const bool afterAHop : {false, true}) {
        SCOPED_TRACE(afterAHop ? "after a hop" : "at once");
        EXPECT_THROW(waitOn(failing(afterAHop)), Broken);
    }
    EXPECT_THROW(waitOn(failingVoid()), Broken);

    QCoro::Task<int> kept = failing(true); // a task held by the test
    EXPECT_THROW(waitOn(kept), Broken);
}

TEST(TaskWait, StoreOrFailReportsTheErrorAsAFailure)
{
    std::optional<int> out;
    EXPECT_NONFATAL_FAILURE({ auto runner = storeOrFail(failing(false), &out); }, "kapot");
    EXPECT_FALSE(out);
}
