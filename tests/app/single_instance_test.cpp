// A second launch of the same user reaches the running program, which is asked to show itself.

#include "app/single_instance.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace klarinto {
namespace {

TEST(SingleInstance, ASecondLaunchHandsOverToTheRunningOne)
{
    QTemporaryDir runtime;
    const QString socket = runtime.filePath(QStringLiteral("klarinto.socket"));
    SingleInstance running(socket);
    EXPECT_FALSE(running.handOverToRunningInstance(200)); // nobody there yet
    ASSERT_TRUE(running.listen());
    int reopened = 0;
    QObject::connect(&running, &SingleInstance::reopenRequested, [&] { ++reopened; });

    // The second launch runs in its own thread here, as a second process would.
    bool handedOver = false;
    std::thread second([&] {
        SingleInstance later(socket);
        handedOver = later.handOverToRunningInstance(2000);
    });
    QElapsedTimer waited;
    waited.start();
    while (reopened == 0 && waited.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    second.join();
    EXPECT_TRUE(handedOver);
    EXPECT_EQ(reopened, 1);
}

// What a desktop's key binding hands over through `klarinto --toggle-hands-free` and the like.
TEST(SingleInstance, ALaterLaunchHandsOverAShortcutWithoutBringingTheWindowBack)
{
    QTemporaryDir runtime;
    const QString socket = runtime.filePath(QStringLiteral("klarinto.socket"));
    SingleInstance running(socket);
    EXPECT_FALSE(running.sendShortcut(GlobalHotkeyReport::handsFree, 200)); // nobody there yet
    ASSERT_TRUE(running.listen());
    int reopened = 0;
    std::vector<GlobalHotkeyReport> shortcuts;
    QObject::connect(&running, &SingleInstance::reopenRequested, [&] { ++reopened; });
    QObject::connect(&running, &SingleInstance::shortcutRequested,
                     [&](GlobalHotkeyReport shortcut) { shortcuts.push_back(shortcut); });

    const std::vector<GlobalHotkeyReport> sent{GlobalHotkeyReport::pressed, GlobalHotkeyReport::released,
                                               GlobalHotkeyReport::handsFree,
                                               GlobalHotkeyReport::selectedTextCorrection};
    for (GlobalHotkeyReport shortcut : sent) {
        bool handedOver = false;
        std::thread later([&] { handedOver = SingleInstance(socket).sendShortcut(shortcut, 2000); });
        const std::size_t before = shortcuts.size();
        QElapsedTimer waited;
        waited.start();
        while (shortcuts.size() == before && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        later.join();
        EXPECT_TRUE(handedOver);
    }
    EXPECT_EQ(shortcuts, sent);
    EXPECT_EQ(reopened, 0);
}

TEST(SingleInstance, ASocketLeftByADeadInstanceIsTakenOver)
{
    QTemporaryDir runtime;
    const QString socket = runtime.filePath(QStringLiteral("klarinto.socket"));
    QFile stale(socket);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    SingleInstance running(socket);
    EXPECT_FALSE(running.handOverToRunningInstance(200));
    EXPECT_TRUE(running.listen());
}

} // namespace
} // namespace klarinto
