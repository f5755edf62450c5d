#include "foundation/serial_executor.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <mutex>

namespace klarinto::detail {

class ExecutorCore
{
public:
    class Worker final : public QThread
    {
    public:
        explicit Worker(ExecutorCore &core) : m_core(core) {}

    protected:
        void run() override
        {
            {
                QObject context;
                setThreadResumeContext(&context);
                {
                    std::scoped_lock lock(m_core.mutex);
                    m_core.context = &context;
                }
                m_core.ready.release();
                exec();
                // Racers and sleeps that an operation cancelled on its way out still have their
                // wake-up queued here; let them end instead of leaking their frames. Queued jobs
                // are dropped by the stopping flag.
                for (int round = 0; round < 3; ++round) QCoreApplication::sendPostedEvents();
                {
                    std::scoped_lock lock(m_core.mutex);
                    m_core.context = nullptr;
                }
                setThreadResumeContext(nullptr);
            } // the context's queued jobs are destroyed unrun here
        }

    private:
        ExecutorCore &m_core;
    };

    std::mutex mutex;
    QObject *context = nullptr;
    QSemaphore ready;
    std::atomic<bool> stopping{false};
    int inFlight = 0; // touched on the worker only
    CancelToken stop;
    std::unique_ptr<Worker> worker;

    void quitIfIdle()
    {
        if (stopping.load() && inFlight == 0) worker->quit();
    }
};

void submitJob(const std::shared_ptr<ExecutorCore> &core, std::function<void()> job)
{
    std::unique_lock lock(core->mutex);
    if (!core->context || core->stopping.load()) {
        lock.unlock();
        return; // `job` dies here: its caller learns that the executor stopped
    }
    post(core->context, [core, job = std::move(job)]() mutable {
        if (core->stopping.load()) return;
        auto run = std::move(job);
        run();
    });
}

void operationStarted(ExecutorCore &core)
{
    ++core.inFlight;
}

void operationEnded(ExecutorCore &core)
{
    --core.inFlight;
    core.quitIfIdle();
}

} // namespace klarinto::detail

namespace klarinto {

SerialExecutor::SerialExecutor(const QString &name) : m_core(std::make_shared<detail::ExecutorCore>())
{
    m_core->worker = std::make_unique<detail::ExecutorCore::Worker>(*m_core);
    m_core->worker->setObjectName(name);
    m_core->worker->start();
    m_core->ready.acquire();
}

SerialExecutor::~SerialExecutor()
{
    Q_ASSERT(!isCurrent());
    m_core->stopping.store(true);
    m_core->stop.cancel();
    QObject *context = nullptr;
    {
        std::scoped_lock lock(m_core->mutex);
        context = m_core->context;
        if (context) {
            detail::post(context, [core = m_core] { core->quitIfIdle(); });
        }
    }
    m_core->worker->wait();
}

bool SerialExecutor::isCurrent() const
{
    return QThread::currentThread() == m_core->worker.get();
}
CancelToken SerialExecutor::stopToken() const
{
    return m_core->stop;
}
QThread *SerialExecutor::thread() const
{
    return m_core->worker.get();
}

} // namespace klarinto
