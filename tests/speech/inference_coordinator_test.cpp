/*
 * Checks how the coordinator passes a single model from caller to caller: in arrival order, past
 * waiters that cancelled, and never to one that was cancelled before asking. A caller is a cancel
 * token plus the pending result of its acquire, and a test settles the virtual clock after a
 * release or a cancellation to let waiting coroutines run before it looks.
 */
#include "speech/inference_coordinator.h"

#include "session_fixture.h"

#include <gtest/gtest.h>

using namespace klarinto;
using namespace klarinto::speech;
using namespace klarinto::speech::testing;

namespace {

struct Caller {
    CancelToken token;
    std::shared_ptr<Pending<bool>> acquired;

    // A finished acquire is not enough, since a cancelled one is finished too, but with an error.
    bool holds() const { return acquired->done && !acquired->error; }
    bool wasCancelled() const
    {
        if (!acquired->done || !acquired->error) return false;
        try {
            // The stored exception can only be told apart by throwing it again; any type other
            // than OperationCancelled counts as not cancelled.
            std::rethrow_exception(acquired->error);
        } catch (const OperationCancelled &) {
            return true;
        } catch (...) {
            return false;
        }
    }
};

Caller call(WhisperInferenceCoordinator &coordinator)
{
    Caller caller;
    caller.acquired = launch(coordinator.acquire(caller.token));
    // Settling inside each call makes the order of the calls the order of arrival.
    VirtualClock::settle();
    return caller;
}

TEST(InferenceCoordinatorTest, HandsTheModelOverInArrivalOrder)
{
    auto coordinator = WhisperInferenceCoordinator::create();
    Caller a = call(*coordinator);
    Caller b = call(*coordinator);
    Caller c = call(*coordinator);
    EXPECT_TRUE(a.holds());
    EXPECT_FALSE(b.acquired->done || c.acquired->done);

    coordinator->release();
    VirtualClock::settle();
    EXPECT_TRUE(b.holds());
    EXPECT_FALSE(c.acquired->done);
    coordinator->release();
    VirtualClock::settle();
    EXPECT_TRUE(c.holds());
    coordinator->release();
    EXPECT_FALSE(coordinator->isOccupied());
    coordinator->release(); // on a free coordinator: stays free
    EXPECT_FALSE(coordinator->isOccupied());
}

TEST(InferenceCoordinatorTest, ACancelledWaiterLeavesWithoutDisturbingTheOthers)
{
    auto coordinator = WhisperInferenceCoordinator::create();
    Caller a = call(*coordinator);
    Caller b = call(*coordinator);
    Caller c = call(*coordinator);
    b.token.cancel();
    VirtualClock::settle();
    EXPECT_TRUE(b.wasCancelled());
    // Only c is left: a holds the model and does not count as a waiter.
    EXPECT_EQ(coordinator->waiterCount(), 1);

    coordinator->release();
    VirtualClock::settle();
    EXPECT_TRUE(c.holds());
    coordinator->release();
    EXPECT_FALSE(coordinator->isOccupied());
}

TEST(InferenceCoordinatorTest, ACallerCancelledBeforehandNeverTakesTheFreeModel)
{
    auto coordinator = WhisperInferenceCoordinator::create();
    Caller early;
    early.token.cancel();
    early.acquired = launch(coordinator->acquire(early.token));
    VirtualClock::settle();
    EXPECT_TRUE(early.wasCancelled());
    EXPECT_FALSE(coordinator->isOccupied());
}

TEST(InferenceCoordinatorTest, AWaiterResumedAndCancelledInTheSameInstantHoldsTheModel)
{
    auto coordinator = WhisperInferenceCoordinator::create();
    Caller a = call(*coordinator);
    Caller b = call(*coordinator);
    // No settle comes between the release and the cancellation, so the hand-over to b has to take
    // effect within release itself.
    coordinator->release();
    b.token.cancel(); // too late: the hand-over already happened
    VirtualClock::settle();
    EXPECT_TRUE(b.holds());
    EXPECT_TRUE(coordinator->isOccupied());
    coordinator->release();
    EXPECT_FALSE(coordinator->isOccupied());
}

} // namespace
