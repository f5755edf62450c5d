#include "foundation/serial_executor.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <mutex>

namespace klarinto::detail {

class ExecutorCore {
public:
    class Worker final : public QThread {
    public:
        explicit Worker(ExecutorCore& core) : core_(core) {}

    protected:
        void run() override {
            {
                QObject context;
                setThreadResumeContext(&context);
                {
                    std::scoped_lock lock(core_.mutex);
                    core_.context = &context;
                }
                core_.ready.release();
                exec();
                // Racers and sleeps that an operation cancelled on its way out still have their
                // wake-up queued here; let them end instead of leaking their frames. Queued jobs
                // are dropped by the stopping flag.
                for (int round = 0; round < 3; ++round) QCoreApplication::sendPostedEvents();
                {
                    std::scoped_lock lock(core_.mutex);
                    core_.context = nullptr;
                }
                setThreadResumeContext(nullptr);
            } // the context's queued jobs are destroyed unrun here
        }

    private:
        ExecutorCore& core_;
    };

    std::mutex mutex;
    QObject* context = nullptr;
    QSemaphore ready;
    std::atomic<bool> stopping{false};
    int inFlight = 0; // touched on the worker only
    CancelToken stop;
    std::unique_ptr<Worker> worker;

    void quitIfIdle() {
        if (stopping.load() && inFlight == 0) worker->quit();
    }
};

void submitJob(const std::shared_ptr<ExecutorCore>& core, std::function<void()> job) {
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

void operationStarted(ExecutorCore& core) { ++core.inFlight; }

void operationEnded(ExecutorCore& core) {
    --core.inFlight;
    core.quitIfIdle();
}

} // namespace klarinto::detail

namespace klarinto {

SerialExecutor::SerialExecutor(const QString& name) : core_(std::make_shared<detail::ExecutorCore>()) {
    core_->worker = std::make_unique<detail::ExecutorCore::Worker>(*core_);
    core_->worker->setObjectName(name);
    core_->worker->start();
    core_->ready.acquire();
}

SerialExecutor::~SerialExecutor() {
    Q_ASSERT(!isCurrent());
    core_->stopping.store(true);
    core_->stop.cancel();
    QObject* context = nullptr;
    {
        std::scoped_lock lock(core_->mutex);
        context = core_->context;
        if (context) {
            detail::post(context, [core = core_] { core->quitIfIdle(); });
        }
    }
    core_->worker->wait();
}

bool SerialExecutor::isCurrent() const { return QThread::currentThread() == core_->worker.get(); }
CancelToken SerialExecutor::stopToken() const { return core_->stop; }
QThread* SerialExecutor::thread() const { return core_->worker.get(); }

} // namespace klarinto
