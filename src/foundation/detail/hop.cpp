/*
 * Picks the object through which a coroutine resumes on its own thread, and keeps two process-wide
 * counts of unfinished async work.
 */
#include "foundation/detail/hop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

namespace klarinto::detail {
namespace {
// Per thread, so marking one worker leaves the others alone; unset, the lookup falls through to
// the application or dispatcher.
thread_local QObject *threadContext = nullptr;
std::atomic<int> hopsInFlight{0};
std::atomic<int> awaitersSuspended{0};
} // namespace

QObject *currentResumeContext()
{
    if (threadContext) return threadContext;
    auto *app = QCoreApplication::instance();
    if (app && app->thread() == QThread::currentThread()) return app;
    return QAbstractEventDispatcher::instance();
}

void setThreadResumeContext(QObject *context)
{
    threadContext = context;
}

int pendingHops()
{
    return hopsInFlight.load(std::memory_order_acquire);
}
void hopPosted()
{
    hopsInFlight.fetch_add(1, std::memory_order_acq_rel);
}
// Called from ~Hop, so a hop destroyed unrun is counted down too.
void hopDone()
{
    hopsInFlight.fetch_sub(1, std::memory_order_acq_rel);
}

int suspendedAwaiters()
{
    return awaitersSuspended.load(std::memory_order_acquire);
}
void awaiterSuspended()
{
    awaitersSuspended.fetch_add(1, std::memory_order_acq_rel);
}
void awaiterReleased()
{
    awaitersSuspended.fetch_sub(1, std::memory_order_acq_rel);
}

} // namespace klarinto::detail
