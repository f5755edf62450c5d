#pragma once
// Internal plumbing of the async kit: hopping back to the thread of an awaiting coroutine.
// QCoro resumes an awaiting coroutine on whatever thread completes the awaited work; that would
// run main-thread code on a worker. Everything in the kit therefore completes through a Completion,
// which resumes its awaiter by posting to the awaiter's own thread.

#include <QCoro/QCoroTask>
#include <QObject>

#include <atomic>
#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace klarinto::detail {

// The object whose thread a hop lands on: the serial executor's worker object on a worker, the
// application object on the main thread, the event dispatcher on other Qt threads; null on a thread
// without an event loop (work for such a thread runs inline on the completing thread).
QObject *currentResumeContext();
void setThreadResumeContext(QObject *context); // the serial executor's worker marks its thread

// Hops posted but not yet run or dropped, over all threads: VirtualClock::settle waits for zero.
int pendingHops();
void hopPosted();
void hopDone();

// Coroutines suspended on a Completion that has not completed yet, over all threads. With the hops,
// the work of the kit still under way: the program waits for both to reach zero before it exits.
int suspendedAwaiters();
void awaiterSuspended();
void awaiterReleased();

template <typename F>
struct Hop {
    explicit Hop(F f) : fn(std::move(f)) { hopPosted(); }
    ~Hop() { hopDone(); }
    Hop(const Hop &) = delete;
    Hop &operator=(const Hop &) = delete;
    F fn;
};

// Runs `f` on the thread of `context` through its event loop; a null context runs it here and now.
// The context must outlive the post (the kit guarantees this for the threads it posts to); if the
// context dies first, `f` is destroyed unrun.
template <typename F>
void post(QObject *context, F &&f)
{
    if (!context) {
        f();
        return;
    }
    auto hop = std::make_shared<Hop<std::decay_t<F>>>(std::forward<F>(f));
    QMetaObject::invokeMethod(
        context, [hop] { hop->fn(); }, Qt::QueuedConnection);
}

// T for a callable returning T or QCoro::Task<T>.
template <typename T>
struct TaskValue {
    using type = T;
    static constexpr bool isTask = false;
};
template <typename T>
struct TaskValue<QCoro::Task<T>> {
    using type = T;
    static constexpr bool isTask = true;
};

// A thread-safe one-shot result with at most one awaiting coroutine, resumed on its own thread.
// The first value (or exception) set wins; later ones are dropped and reported as such.
template <typename T>
class Completion
{
public:
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    Completion() = default;
    Completion(const Completion &) = delete;
    Completion &operator=(const Completion &) = delete;
    ~Completion()
    {
        // The awaiting coroutine was destroyed while it waited; it no longer counts as under way.
        if (m_waiter && !m_done) awaiterReleased();
    }

    bool setValue(Stored value)
    {
        return complete([&] { m_value.emplace(std::move(value)); });
    }
    bool setException(std::exception_ptr error)
    {
        return complete([&] { m_error = std::move(error); });
    }
    bool isDone() const
    {
        std::scoped_lock lock(m_mutex);
        return m_done;
    }

    // Awaiting needs the shared_ptr so the completion outlives the resumption.
    struct Awaiter {
        std::shared_ptr<Completion> self;
        bool await_ready() const { return self->isDone(); }
        bool await_suspend(std::coroutine_handle<> handle)
        {
            std::scoped_lock lock(self->m_mutex);
            if (self->m_done) return false;
            self->m_waiter = handle;
            self->m_context = currentResumeContext();
            awaiterSuspended();
            return true;
        }
        T await_resume()
        {
            if (self->m_error) std::rethrow_exception(self->m_error);
            if constexpr (!std::is_void_v<T>) return std::move(*self->m_value);
        }
    };

private:
    template <typename Store>
    bool complete(Store store)
    {
        std::coroutine_handle<> waiter;
        QObject *context = nullptr;
        {
            std::scoped_lock lock(m_mutex);
            if (m_done) return false;
            store();
            m_done = true;
            waiter = m_waiter;
            context = m_context;
        }
        if (waiter) {
            // Counted as a hop before it stops counting as suspended: the sum never dips to zero.
            post(context, [waiter] { waiter.resume(); });
            awaiterReleased();
        }
        return true;
    }

    mutable std::mutex m_mutex;
    bool m_done = false;
    std::optional<Stored> m_value;
    std::exception_ptr m_error;
    std::coroutine_handle<> m_waiter;
    QObject *m_context = nullptr;
};

template <typename T>
typename Completion<T>::Awaiter await(const std::shared_ptr<Completion<T>> &completion)
{
    return {completion};
}

} // namespace klarinto::detail
