#pragma once
// Time for every timer, deadline and checkpoint of the program. Services never read clocks or
// start timers themselves; they take a Clock& so tests can swap in a VirtualClock and run 20 s or
// 300 s paths in milliseconds, with no real sleeping.
//
// One vocabulary everywhere: Duration for spans, TimePoint (monotonic, not counting suspend) for
// deadlines, ContinuousTimePoint (CLOCK_BOOTTIME, counting suspend) for checkpoints.
//
//   const bool slept = co_await clock.sleep(150ms, token);
//   if (!slept) co_return;   // cancelled: stop quietly
//
// g++ 12 miscompiles two coroutine forms, so keep co_await statements plain:
//  - a co_await inside an if/while/switch condition whose full expression also makes a temporary
//    (a default argument such as this token, `CancelToken()`, ...) resumes a dangling frame: put
//    the awaited value in a variable first, always, so nobody has to think about it;
//  - a ?: that makes a temporary in the co_await's full expression (destroyed twice): make the
//    value a named variable first.
//
// A sleep resumes on the thread that started it. A cancelled sleep returns false at once, whichever
// thread cancels; QCoro::sleepFor is neither precise nor cancellable, so don't use it.

#include "foundation/cancel_token.h"

#include <QCoro/QCoroTask>
#include <QDateTime>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace klarinto {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

// CLOCK_BOOTTIME as a std::chrono clock: keeps running while the machine sleeps.
struct ContinuousClock {
    using duration = Duration;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ContinuousClock, duration>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept;
};
using ContinuousTimePoint = ContinuousClock::time_point;

namespace detail {
template <typename T>
class Completion;
}

class Clock
{
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    virtual ContinuousTimePoint continuousNow() const = 0;
    virtual QDateTime wallNow() const = 0; // UTC
    // True when the whole duration passed, false when `token` was cancelled (before or during).
    // Must be awaited on a thread with a Qt event loop. The clock must outlive the sleep.
    virtual QCoro::Task<bool> sleep(Duration duration, CancelToken token = {}) = 0;
};

// Real time. Sleeps are precise timers on the sleeping thread's event loop, rounded up to the
// millisecond so they never end early.
class SystemClock final : public Clock
{
public:
    TimePoint now() const override;
    ContinuousTimePoint continuousNow() const override;
    QDateTime wallNow() const override;
    QCoro::Task<bool> sleep(Duration duration, CancelToken token = {}) override;
};

// Test time: stands still until advance(). All three readings move together.
class VirtualClock final : public Clock
{
public:
    explicit VirtualClock(QDateTime wallStart = QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC));
    // Wakes what still sleeps with false and settles, so no coroutine is left suspended on it.
    ~VirtualClock() override;
    VirtualClock(const VirtualClock &) = delete;
    VirtualClock &operator=(const VirtualClock &) = delete;

    TimePoint now() const override;
    ContinuousTimePoint continuousNow() const override;
    QDateTime wallNow() const override;
    QCoro::Task<bool> sleep(Duration duration, CancelToken token = {}) override;

    // Moves time forward by `duration`. Sleeps that fall due are woken one at a time in deadline
    // order (ties in the order they began), with the clock standing at that sleep's deadline, and
    // each woken task runs (settle()) before the next is woken; sleeps started meanwhile that fall
    // due within the step are woken in the same call. Call it from the main thread, outside a
    // coroutine.
    void advance(Duration duration);

    // Sleeps that have begun and not yet been woken or cancelled.
    int pendingSleeps() const;

    // Runs the calling thread's queued events until no hop of the kit is in flight anywhere
    // (results travelling back from executors included). Gives up with a warning after 10 s of
    // real time, which only happens when something posts to a thread that never runs its loop.
    static void settle();

private:
    using Key = std::pair<TimePoint, std::uint64_t>;
    mutable std::mutex m_mutex;
    Duration m_elapsed{};
    std::uint64_t m_nextSequence = 0;
    std::map<Key, std::shared_ptr<detail::Completion<bool>>> m_sleepers;
    QDateTime m_wallStart;
};

} // namespace klarinto
