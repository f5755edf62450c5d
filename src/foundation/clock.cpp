/*
 * Provides real time from the system clocks and a virtual time that moves only when told to. In
 * both, a sleep waits on a shared completion that is set to true when the time is up and to false
 * by its token. The virtual clock keeps its sleepers in a map sorted by deadline; advancing takes
 * them out one by one and lets the event loop run after each. Its mutex guards the elapsed time
 * and the map, and is released before a completion is set, because the resumed code may read the
 * clock or sleep again.
 */
#include "foundation/clock.h"

#include "foundation/detail/hop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>

#include <climits>
#include <ctime>

namespace klarinto {

namespace {
Q_LOGGING_CATEGORY(lcClock, "klarinto.foundation.clock")

// Large enough that a virtual TimePoint never looks like the epoch and durations before "start"
// stay positive.
constexpr TimePoint virtualStart{std::chrono::hours(24)};
} // namespace

ContinuousClock::time_point ContinuousClock::now() noexcept
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return time_point(
        std::chrono::duration_cast<duration>(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

TimePoint SystemClock::now() const
{
    return std::chrono::steady_clock::now();
}
ContinuousTimePoint SystemClock::continuousNow() const
{
    return ContinuousClock::now();
}
QDateTime SystemClock::wallNow() const
{
    return QDateTime::currentDateTimeUtc();
}

QCoro::Task<bool> SystemClock::sleep(Duration duration, CancelToken token)
{
    if (token.isCancelled()) co_return false;
    if (duration <= Duration::zero()) co_return true;
    using namespace std::chrono;
    // Rounding up turns 1.2 ms into 2 ms, and the cap keeps the cast to the timer's int in range.
    const auto ms = std::min<milliseconds::rep>(ceil<milliseconds>(duration).count(), INT_MAX);

    auto completion = std::make_shared<detail::Completion<bool>>();
    QTimer timer; // lives on this thread and dies here after the resumption hop
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [completion] { completion->setValue(true); });
    timer.start(static_cast<int>(ms));
    // A token cancelled since the check at the top runs this callback at once, so that
    // cancellation is not lost. The registration ends with the coroutine.
    auto registration = token.onCancel([completion] { completion->setValue(false); });
    co_return co_await detail::await(completion);
}

VirtualClock::VirtualClock(QDateTime wallStart) : m_wallStart(std::move(wallStart)) {}

VirtualClock::~VirtualClock()
{
    decltype(m_sleepers) left;
    {
        std::scoped_lock lock(m_mutex);
        left.swap(m_sleepers);
    }
    for (auto &[key, completion] : left) completion->setValue(false);
    // The woken sleeps still lock the mutex and erase their key, so they must run now, while the
    // members exist.
    if (!left.empty()) settle();
}

TimePoint VirtualClock::now() const
{
    std::scoped_lock lock(m_mutex);
    return virtualStart + m_elapsed;
}

ContinuousTimePoint VirtualClock::continuousNow() const
{
    std::scoped_lock lock(m_mutex);
    return ContinuousTimePoint(virtualStart.time_since_epoch() + m_elapsed);
}

QDateTime VirtualClock::wallNow() const
{
    std::scoped_lock lock(m_mutex);
    return m_wallStart.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(m_elapsed).count());
}

QCoro::Task<bool> VirtualClock::sleep(Duration duration, CancelToken token)
{
    if (token.isCancelled()) co_return false;
    if (duration <= Duration::zero()) co_return true;
    auto completion = std::make_shared<detail::Completion<bool>>();
    Key key;
    {
        std::scoped_lock lock(m_mutex);
        // The sequence number makes keys unique and settles ties: two sleeps of 150 ms begun at
        // the same instant share a deadline, and the one with the lower number wakes first.
        key = Key(virtualStart + m_elapsed + duration, m_nextSequence++);
        m_sleepers.emplace(key, completion);
    }
    auto registration = token.onCancel([completion] { completion->setValue(false); });
    const bool finished = co_await detail::await(completion);
    // advance() has already removed a sleep it woke, so only a cancelled one has an entry left to
    // erase.
    if (!finished) {
        std::scoped_lock lock(m_mutex);
        m_sleepers.erase(key);
    }
    co_return finished;
}

void VirtualClock::advance(Duration duration)
{
    TimePoint target;
    {
        std::scoped_lock lock(m_mutex);
        // A negative step counts as zero, so time does not run backwards.
        target = virtualStart + m_elapsed + std::max(duration, Duration::zero());
    }
    settle(); // work queued before the step sees the old time
    for (;;) {
        std::shared_ptr<detail::Completion<bool>> due;
        {
            std::scoped_lock lock(m_mutex);
            auto first = m_sleepers.begin();
            // With sleeps due at 100 and 250 ms, a step of 300 ms stops at 100 first. If the task
            // woken there sleeps another 50 ms, its deadline of 150 comes next, then 250, and the
            // clock ends at 300.
            if (first == m_sleepers.end() || first->first.first > target) {
                m_elapsed = target - virtualStart;
                break;
            }
            m_elapsed = std::max(m_elapsed, first->first.first - virtualStart);
            due = first->second;
            m_sleepers.erase(first);
        }
        if (due->setValue(true)) settle();
    }
    settle();
}

int VirtualClock::pendingSleeps() const
{
    std::scoped_lock lock(m_mutex);
    int count = 0;
    // A cancelled sleep stays in the map until its coroutine resumes and erases it, so finished
    // completions are skipped.
    for (const auto &[key, completion] : m_sleepers)
        if (!completion->isDone()) ++count;
    return count;
}

void VirtualClock::settle()
{
    // The limit is measured in real time, since virtual time stands still here.
    QElapsedTimer guard;
    guard.start();
    for (;;) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (detail::pendingHops() == 0) {
            // One more round: a hop that just ran may have queued plain events here.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            if (detail::pendingHops() == 0) return;
        }
        if (guard.elapsed() > 10'000) {
            qCWarning(lcClock, "phase=settle outcome=gaveUp pendingHops=%d", detail::pendingHops());
            return;
        }
        // The hops still pending may depend on other threads, which get a chance to run before the
        // next round.
        QThread::yieldCurrentThread();
    }
}

} // namespace klarinto
