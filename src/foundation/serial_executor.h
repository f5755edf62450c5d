#pragma once
// The home of a service that owns state off the main thread (speech session, polisher, dictionary
// repository, ...): one worker thread with its own event loop, running one operation at a time.
// An operation that suspends (awaits a sleep, another executor, ...) lets the next queued one run,
// like an actor; keep your invariants across every co_await yourself.
//
//   QCoro::Task<QString> SpeechSession::finish() {
//       co_return co_await m_executor.run([this]() -> QCoro::Task<QString> { ... co_return text; });
//   }
//
// Awaiting run() always resumes the caller on the caller's own thread (the main thread stays the
// main thread), whatever thread finished the work. Inside an operation, await only things that
// resume on the worker (the kit's sleeps, other executors' run(), QCoro waits on objects living on
// the worker); anything else would continue the operation on a foreign thread.
//
// The operation (even a capturing lambda coroutine) is kept alive until it ends.
//
// Lifetime: destroying the executor cancels stopToken(), drops operations that have not started
// (their callers get SerialExecutorStopped thrown from co_await), waits until started operations
// end, then stops the thread. Operations that might suspend for long should watch stopToken().
// Never destroy an executor from its own worker thread.

#include "foundation/cancel_token.h"
#include "foundation/detail/hop.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

class QThread;

namespace klarinto {

class SerialExecutorStopped : public std::exception
{
public:
    const char *what() const noexcept override { return "serial executor stopped before the operation ran"; }
};

namespace detail {

// What awaiting an operation's run() yields: T for an operation returning T or QCoro::Task<T>.
template <typename Op>
using OperationResult = typename TaskValue<std::invoke_result_t<Op &>>::type;

class ExecutorCore;

// Queues `job` on the worker; the job is dropped (destroyed unrun) when the executor is stopping.
void submitJob(const std::shared_ptr<ExecutorCore> &core, std::function<void()> job);
void operationStarted(ExecutorCore &core);
void operationEnded(ExecutorCore &core);

template <typename Op>
class Job
{
public:
    using R = OperationResult<Op>;
    Job(Op op, std::shared_ptr<Completion<R>> completion, std::shared_ptr<ExecutorCore> core)
        : m_op(std::move(op)), m_completion(std::move(completion)), m_core(std::move(core))
    {}
    ~Job()
    {
        if (!m_started) m_completion->setException(std::make_exception_ptr(SerialExecutorStopped()));
    }
    void start()
    {
        m_started = true;
        operationStarted(*m_core);
        drive(std::move(m_op), m_completion, m_core);
    }

private:
    static QCoro::Task<> drive(Op op, std::shared_ptr<Completion<R>> completion, std::shared_ptr<ExecutorCore> core)
    {
        using Returned = std::invoke_result_t<Op &>;
        try {
            if constexpr (TaskValue<Returned>::isTask) {
                if constexpr (std::is_void_v<R>) {
                    co_await op();
                    completion->setValue({});
                } else {
                    completion->setValue(co_await op());
                }
            } else if constexpr (std::is_void_v<R>) {
                op();
                completion->setValue({});
            } else {
                completion->setValue(op());
            }
        } catch (...) {
            completion->setException(std::current_exception());
        }
        operationEnded(*core);
    }

    Op m_op;
    std::shared_ptr<Completion<R>> m_completion;
    std::shared_ptr<ExecutorCore> m_core;
    bool m_started = false;
};

} // namespace detail

class SerialExecutor
{
public:
    explicit SerialExecutor(const QString &name);
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor &) = delete;
    SerialExecutor &operator=(const SerialExecutor &) = delete;

    // Runs `op` (callable with no arguments, returning T or QCoro::Task<T>) on the worker, after the
    // operations queued before it have started. Await it from a thread with a Qt event loop (or
    // from a thread without one, where it then resumes on the worker).
    template <typename Op>
    QCoro::Task<detail::OperationResult<Op>> run(Op op)
    {
        using R = detail::OperationResult<Op>;
        auto completion = std::make_shared<detail::Completion<R>>();
        enqueue(std::move(op), completion);
        co_return co_await detail::await(completion);
    }

    // Fire and forget from any thread (the audio thread included): queues `op` like run() would.
    template <typename Op>
    void spawn(Op op)
    {
        enqueue(std::move(op), std::make_shared<detail::Completion<detail::OperationResult<Op>>>());
    }

    bool isCurrent() const; // on the worker thread now?
    CancelToken stopToken() const;
    QThread *thread() const;

private:
    template <typename Op>
    void enqueue(Op op, std::shared_ptr<detail::Completion<detail::OperationResult<Op>>> completion)
    {
        auto job = std::make_shared<detail::Job<Op>>(std::move(op), std::move(completion), m_core);
        detail::submitJob(m_core, [job] { job->start(); });
    }

    std::shared_ptr<detail::ExecutorCore> m_core;
};

} // namespace klarinto
