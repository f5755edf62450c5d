#include "foundation/main_thread.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QThread>

namespace klarinto {

namespace {
Q_LOGGING_CATEGORY(lcThread, "klarinto.foundation.thread")
}

bool isMainThread()
{
    auto *app = QCoreApplication::instance();
    return !app || app->thread() == QThread::currentThread();
}

void assertMainThread(std::source_location where)
{
    if (isMainThread()) return;
    Q_ASSERT_X(false, where.function_name(), "called off the main thread");
    qCWarning(lcThread, "phase=thread outcome=offMainThread function=%s", where.function_name());
}

} // namespace klarinto
