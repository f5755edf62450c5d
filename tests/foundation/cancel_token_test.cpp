/*
 * Checks how cancellation reaches running work. Copies of a CancelToken share one state, and a
 * TaskSlot keeps a single current task, cancelling the previous one when another begins. Tickets
 * identify each start, so a task that ends late cannot clear its successor. Sleeping tasks use a
 * VirtualClock and need no real waiting.
 */
#include "foundation/cancel_token.h"
#include "foundation/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace klarinto;
using namespace std::chrono_literals;

TEST(CancelToken, CallbacksRunOnceAtCancelOrAtOnceWhenLateAndNotAfterUnregistering)
{
    CancelToken token;
    const CancelToken copy = token;
    int early = 0, dropped = 0, late = 0;
    // The returned registration has to be kept: once it is destroyed, as happens to `gone` at the
    // end of its block, the callback no longer runs.
    auto keep = token.onCancel([&] { ++early; });
    {
        auto gone = token.onCancel([&] { ++dropped; });
    }
    std::thread([copy] { copy.cancel(); }).join(); // a copy, from another thread
    copy.cancel();                                 // twice: callbacks still run once
    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(early, 1);
    EXPECT_EQ(dropped, 0);

    auto registration = token.onCancel([&] { ++late; });
    EXPECT_EQ(late, 1);
    EXPECT_FALSE(CancelToken().isCancelled());
}

TEST(TaskSlot, StaleTaskCannotClearTheNewerHandle)
{
    TaskSlot slot;
    const TaskTicket first = slot.begin();
    const TaskTicket second = slot.begin();
    EXPECT_TRUE(first.token.isCancelled());
    EXPECT_FALSE(second.token.isCancelled());

    // The slot already belongs to the second ticket, so finishing with the first returns false and
    // changes nothing.
    EXPECT_FALSE(slot.finish(first));
    EXPECT_TRUE(slot.isActive());
    EXPECT_EQ(slot.current().id, second.id);
    EXPECT_TRUE(slot.finish(second));
    EXPECT_FALSE(slot.isActive());

    const TaskTicket third = slot.begin();
    slot.cancel();
    EXPECT_TRUE(third.token.isCancelled());
    EXPECT_FALSE(slot.isActive());
}

TEST(TaskSlot, StartedTasksClearOnlyTheirOwnHandleEvenAfterTheOwnerIsGone)
{
    VirtualClock clock;
    int finished = 0;
    auto sleeper = [&clock, &finished](Duration d) {
        // A coroutine lambda reads its captures from the closure object, so that object must live
        // until the coroutine ends.
        return [&clock, &finished, d](CancelToken token) -> QCoro::Task<> {
            const bool slept = co_await clock.sleep(d, token);
            if (slept) ++finished;
        };
    };
    auto slot = std::make_unique<TaskSlot>();
    slot->start(sleeper(10s));
    const TaskTicket newer = slot->start(sleeper(20s)); // cancels the first
    clock.settle();                                     // the first ends now, late, and must not clear
    EXPECT_EQ(slot->current().id, newer.id);
    EXPECT_EQ(finished, 0);

    clock.advance(20s);
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(slot->isActive());

    const TaskTicket orphan = slot->start(sleeper(5s));
    slot.reset(); // owner gone: the task is cancelled and ends without touching freed memory
    clock.settle();
    EXPECT_TRUE(orphan.token.isCancelled());
    // Zero shows that the orphan's sleep was really ended and not left suspended.
    EXPECT_EQ(clock.pendingSleeps(), 0);
}
