#include "foundation/main_thread.h"

#include "foundation/detail/hop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>

namespace klarinto {

namespace {
Q_LOGGING_CATEGORY(lcThread, "klarinto.foundation.thread")
}

bool isMainThread()
{
    auto *app = QCoreApplication::instance();
    return !app || app->thread() == QThread::currentThread();
}

#if defined(__cpp_lib_source_location)
void assertMainThread(std::source_location where)
{
    const char *function = where.function_name();
#else
void assertMainThread(const char *function)
{
#endif
    if (isMainThread()) return;
    Q_ASSERT_X(false, function, "called off the main thread");
    qCWarning(lcThread, "phase=thread outcome=offMainThread function=%s", function);
}

int pendingAsyncWork()
{
    return detail::pendingHops() + detail::suspendedAwaiters();
}

bool drainPendingAsyncWork(std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    QEventLoop loop;
    QTimer poll; // the work ends on other threads too; look again every few milliseconds
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (pendingAsyncWork() == 0 || deadline.hasExpired()) loop.quit();
    });
    if (pendingAsyncWork() != 0) {
        poll.start();
        loop.exec();
    }
    // What ran last may have posted plain events of its own (a consumer woken to end, ...).
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    const int left = pendingAsyncWork();
    if (left != 0) qCWarning(lcThread, "phase=exit_drain outcome=gaveUp pendingWork=%d", left);
    return left == 0;
}

} // namespace klarinto
