/*
 * Holds one answer that starts as pending and is settled once, under a mutex, by whichever thread
 * has it. Callbacks queued by whenSettled() run on the settling thread, and wait() uses such a
 * callback to resume a coroutine, raced against a time limit of its own.
 */
#include "platform/wayland/readiness.h"

#include "foundation/deadline.h"
#include "foundation/detail/hop.h"

namespace klarinto {

Readiness::State Readiness::state() const
{
    std::scoped_lock lock(m_mutex);
    // Only the reading changes here: m_state stays pending, so a settle() after the deadline still
    // takes effect.
    if (m_state == State::pending && std::chrono::steady_clock::now() >= m_deadline) return State::failed;
    return m_state;
}

bool Readiness::settle(bool ready)
{
    std::vector<std::function<void(bool)>> waiting;
    {
        std::scoped_lock lock(m_mutex);
        if (m_state != State::pending) return false;
        m_state = ready ? State::ready : State::failed;
        waiting.swap(m_waiting);
    }
    // Outside the lock, as a callback may call state(), which takes the same non-recursive mutex.
    for (auto &settled : waiting) settled(ready);
    return true;
}

void Readiness::whenSettled(std::function<void(bool)> settled)
{
    {
        std::scoped_lock lock(m_mutex);
        if (m_state == State::pending) {
            m_waiting.push_back(std::move(settled));
            return;
        }
    }
    settled(state() == State::ready);
}

namespace {

// The race's loser ends too, so no coroutine stays suspended on a silent compositor.
QCoro::Task<bool> settledOrCancelled(std::shared_ptr<detail::Completion<bool>> settled, CancelToken racer)
{
    const CancelRegistration stop = racer.onCancel([settled] { settled->setValue(false); });
    const bool answered = co_await detail::await(settled);
    co_return answered;
}

} // namespace

QCoro::Task<Readiness::State> Readiness::wait(Clock &clock, Duration within)
{
    if (state() != State::pending) co_return state();
    auto settled = std::make_shared<detail::Completion<bool>>();
    // The true only says that an answer came; which one is read from state() afterwards. The
    // callback stays queued when the time runs out first, so it shares ownership of the
    // completion.
    whenSettled([settled](bool) { settled->setValue(true); });
    // Named first: g++ 12 mishandles a lambda made inside the co_await's own expression.
    auto operation = [settled](CancelToken racer) { return settledOrCancelled(settled, racer); };
    QCoro::Task<DeadlineResult<bool>> race = runWithDeadline(clock, within, std::move(operation));
    const DeadlineResult<bool> result = co_await std::move(race);
    (void)result;
    co_return state();
}

} // namespace klarinto
