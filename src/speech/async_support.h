#pragma once
// Small asynchronous helpers of the speech services.

#include "foundation/cancel_token.h"
#include "foundation/clock.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace klarinto::speech {

// Thrown by operations that stop because their task was cancelled.
class OperationCancelled : public std::exception
{
public:
    const char *what() const noexcept override { return "operation cancelled"; }
};

// Whole milliseconds from `from` to `to`; none when `to` lies before `from`.
std::optional<qint64> durationMilliseconds(TimePoint from, TimePoint to);

// A long-lived object of the calling thread, used as the target of queued calls back into it.
QObject *threadContext();

// Runs fn on the thread that owns context (through its event loop), never inline.
void postTo(QObject *context, std::function<void()> fn);

// A one-shot event a coroutine of the home thread can await; it may be signalled from any
// thread and resumes the waiter through the home thread's event loop.
class OneShot : public std::enable_shared_from_this<OneShot>
{
public:
    static std::shared_ptr<OneShot> create();

    void signal();
    bool isSignalled() const;

    auto operator co_await()
    {
        struct Awaiter {
            std::shared_ptr<OneShot> self;
            bool await_ready() const { return self->isSignalled(); }
            bool await_suspend(std::coroutine_handle<> handle) { return self->park(handle); }
            void await_resume() const {}
        };
        return Awaiter{shared_from_this()};
    }

private:
    OneShot() = default;
    bool park(std::coroutine_handle<> handle);

    mutable std::mutex m_mutex;
    bool m_signalled = false;
    std::coroutine_handle<> m_waiter;
    QObject *m_home = nullptr;
};

} // namespace klarinto::speech
