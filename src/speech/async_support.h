#pragma once
// Small asynchronous helpers of the speech services.
//
// CancelToken, Clock and SystemClock stand in for the foundation kit's types of the same
// names until that kit is available; they follow its described shape so that switching is a
// matter of deleting them here.

#include <QCoroTask>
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
class OperationCancelled : public std::exception {
public:
    const char *what() const noexcept override { return "operation cancelled"; }
};

// A cheap, copyable handle to a thread-safe cancellation flag.
class CancelToken {
public:
    class Registration {
    public:
        Registration() = default;
        Registration(Registration &&other) noexcept;
        Registration &operator=(Registration &&other) noexcept;
        Registration(const Registration &) = delete;
        Registration &operator=(const Registration &) = delete;
        ~Registration();

    private:
        friend class CancelToken;
        struct State;
        std::shared_ptr<State> m_state;
        quint64 m_id = 0;
    };

    CancelToken();

    void cancel() const;
    bool isCancelled() const;
    // Runs callback (on the cancelling thread) when the token is cancelled; at once when it
    // already is. The callback is unregistered when the returned registration is destroyed.
    [[nodiscard]] Registration onCancel(std::function<void()> callback) const;

private:
    std::shared_ptr<Registration::State> m_state;
};

// Monotonic time and cancellable sleeps; tests substitute a virtual clock.
class Clock {
public:
    using Duration = std::chrono::nanoseconds;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // Resumes on the caller's thread; false at once when the token is or becomes cancelled.
    virtual QCoro::Task<bool> sleep(Duration duration, CancelToken token) = 0;
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override;
    QCoro::Task<bool> sleep(Duration duration, CancelToken token) override;
};

// Whole milliseconds from `from` to `to`; none when `to` lies before `from`.
std::optional<qint64> durationMilliseconds(Clock::TimePoint from, Clock::TimePoint to);

// A long-lived object of the calling thread, used as the target of queued calls back into it.
QObject *threadContext();

// Runs fn on the thread that owns context (through its event loop), never inline.
void postTo(QObject *context, std::function<void()> fn);

// A one-shot event a coroutine of the home thread can await; it may be signalled from any
// thread and resumes the waiter through the home thread's event loop.
class OneShot : public std::enable_shared_from_this<OneShot> {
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
