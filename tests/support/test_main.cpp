#include "foundation/main_thread.h"

#include <gtest/gtest.h>

#ifdef KLARINTO_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

// Tests drive the Qt event loop themselves (coroutines, queued hops between threads),
// so the application object must exist before the first test runs.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    const int rc = RUN_ALL_TESTS();
    // What a test's last await left finishing (a deadline's timer that was told it lost) comes
    // back and ends, so the process exits with no task left suspended.
    if (klarinto::pendingAsyncWork() != 0) klarinto::drainPendingAsyncWork(std::chrono::seconds(2));
    return rc;
}
