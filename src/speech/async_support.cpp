/*
 * Helpers for resuming coroutines on the thread they waited on, and for measuring durations. A
 * one-shot signal holds at most one parked waiter; its mutex decides whether parking or signalling
 * came first.
 */
#include "speech/async_support.h"

#include <QCoreApplication>

#include <vector>

namespace klarinto::speech {

std::optional<qint64> durationMilliseconds(TimePoint from, TimePoint to)
{
    if (to < from) return std::nullopt;
    // Truncates: 1.9 ms gives 1.
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

QObject *threadContext()
{
    thread_local QObject context;
    return &context;
}

void postTo(QObject *context, std::function<void()> fn)
{
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

std::shared_ptr<OneShot> OneShot::create()
{
    return std::shared_ptr<OneShot>(new OneShot);
}

void OneShot::signal()
{
    std::coroutine_handle<> waiter;
    QObject *home = nullptr;
    {
        std::lock_guard lock(m_mutex);
        if (m_signalled) return;
        m_signalled = true;
        waiter = std::exchange(m_waiter, {});
        home = m_home;
    }
    // Posted after the lock is released, to the thread that parked.
    if (waiter) postTo(home, [waiter] { waiter.resume(); });
}

bool OneShot::isSignalled() const
{
    std::lock_guard lock(m_mutex);
    return m_signalled;
}

bool OneShot::park(std::coroutine_handle<> handle)
{
    std::lock_guard lock(m_mutex);
    // False means the signal came first: nothing is stored, so nobody would resume this handle.
    if (m_signalled) return false;
    m_waiter = handle;
    m_home = threadContext();
    return true;
}

} // namespace klarinto::speech
