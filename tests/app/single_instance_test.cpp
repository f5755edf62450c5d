// A second launch of the same user reaches the running program, which is asked to show itself;
// no client, and no shortage of file descriptors, can take that away for good.

#include "app/single_instance.h"

#include "foundation/clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace klarinto {
namespace {

// Runs the event loop until done() holds, for at most five seconds of real time.
bool pumpUntil(const std::function<bool()> &done)
{
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Lets the listener see what just arrived, when there is nothing to wait for.
void pumpBriefly()
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

class SingleInstanceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(running.listen());
        QObject::connect(&running, &SingleInstance::reopenRequested, [this] { ++reopened; });
    }
    void TearDown() override { VirtualClock::settle(); }

    // A later launch, in its own thread as a second process would be.
    bool handOverFromAnotherLaunch()
    {
        bool handedOver = false;
        const int before = reopened;
        std::thread second([&] {
            VirtualClock itsClock;
            SingleInstance later(itsClock, socket);
            handedOver = later.handOverToRunningInstance(2000);
        });
        pumpUntil([&] { return reopened > before; });
        second.join();
        return handedOver && reopened == before + 1;
    }

    std::unique_ptr<QLocalSocket> connectedClient()
    {
        auto client = std::make_unique<QLocalSocket>();
        client->connectToServer(socket);
        EXPECT_TRUE(client->waitForConnected(2000));
        return client;
    }

    QTemporaryDir runtime;
    QString socket = runtime.filePath(QStringLiteral("klarinto.socket"));
    VirtualClock clock;
    SingleInstance running{clock, socket};
    int reopened = 0;
};

TEST(SingleInstance, ASecondLaunchFindsNobodyUntilOneListens)
{
    QTemporaryDir runtime;
    const QString socket = runtime.filePath(QStringLiteral("klarinto.socket"));
    VirtualClock clock;
    SingleInstance first(clock, socket);
    EXPECT_FALSE(first.handOverToRunningInstance(200));
    // A socket file left by a dead instance is taken over.
    QFile stale(socket);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    EXPECT_TRUE(first.listen());
}

TEST_F(SingleInstanceTest, ASecondLaunchHandsOverToTheRunningOne)
{
    EXPECT_TRUE(handOverFromAnotherLaunch());
    EXPECT_TRUE(handOverFromAnotherLaunch());
    EXPECT_TRUE(pumpUntil([&] { return running.openConnectionCount() == 0; }));
}

// What a desktop's key binding hands over through `klarinto --toggle-hands-free` and the like.
TEST_F(SingleInstanceTest, ALaterLaunchHandsOverAShortcutWithoutBringingTheWindowBack)
{
    std::vector<GlobalHotkeyReport> shortcuts;
    QObject::connect(&running, &SingleInstance::shortcutRequested,
                     [&](GlobalHotkeyReport shortcut) { shortcuts.push_back(shortcut); });
    const std::vector<GlobalHotkeyReport> sent{GlobalHotkeyReport::pressed, GlobalHotkeyReport::released,
                                               GlobalHotkeyReport::handsFree,
                                               GlobalHotkeyReport::selectedTextCorrection};
    for (GlobalHotkeyReport shortcut : sent) {
        bool handedOver = false;
        const std::size_t before = shortcuts.size();
        std::thread later([&] {
            VirtualClock itsClock;
            handedOver = SingleInstance(itsClock, socket).sendShortcut({shortcut, processStartTime()}, 2000);
        });
        pumpUntil([&] { return shortcuts.size() > before; });
        later.join();
        EXPECT_TRUE(handedOver);
    }
    EXPECT_EQ(shortcuts, sent);
    EXPECT_EQ(reopened, 0);

    // The release of a chord whose launch started before the next press's, but that came after it,
    // would end the dictation of that press.
    using enum GlobalHotkeyReport;
    shortcuts.clear();
    const quint64 now = processStartTime().value_or(0);
    for (const ShortcutHandover &handover : std::vector<ShortcutHandover>{
             {pressed, now + 1}, {pressed, now + 3}, {released, now + 2}, {released, now + 4}}) {
        auto client = connectedClient();
        client->write(shortcutMessage(handover));
        client->flush();
        // Read once the program has closed the connection.
        EXPECT_TRUE(pumpUntil([&] { return client->state() == QLocalSocket::UnconnectedState; }));
    }
    EXPECT_EQ(shortcuts, (std::vector<GlobalHotkeyReport>{pressed, pressed, released}));
}

TEST_F(SingleInstanceTest, AMessageSplitOverSeveralReadsIsRead)
{
    auto client = connectedClient();
    client->write("reo");
    client->flush();
    ASSERT_TRUE(pumpUntil([&] { return running.openConnectionCount() == 1; }));
    pumpBriefly();
    EXPECT_EQ(reopened, 0);
    client->write("pen\n");
    client->flush();
    EXPECT_TRUE(pumpUntil([&] { return reopened == 1; }));

    // Anything else is no request to come forward.
    auto other = connectedClient();
    other->write("reopen now\n");
    other->flush();
    EXPECT_TRUE(pumpUntil([&] { return other->state() == QLocalSocket::UnconnectedState; }));
    EXPECT_EQ(reopened, 1);
}

TEST_F(SingleInstanceTest, IdleAndSurplusConnectionsAreClosed)
{
    std::vector<std::unique_ptr<QLocalSocket>> silent;
    for (int i = 0; i < SingleInstance::maximumConnections; ++i) silent.push_back(connectedClient());
    ASSERT_TRUE(pumpUntil([&] { return running.openConnectionCount() == SingleInstance::maximumConnections; }));
    auto surplus = connectedClient();
    EXPECT_TRUE(pumpUntil([&] { return surplus->state() == QLocalSocket::UnconnectedState; }));
    EXPECT_EQ(running.openConnectionCount(), SingleInstance::maximumConnections);

    clock.advance(SingleInstance::idleTimeout);
    EXPECT_EQ(running.openConnectionCount(), 0);
    EXPECT_TRUE(pumpUntil([&] {
        return std::all_of(silent.begin(), silent.end(),
                           [](const auto &c) { return c->state() == QLocalSocket::UnconnectedState; });
    }));
    EXPECT_TRUE(handOverFromAnotherLaunch());
}

TEST_F(SingleInstanceTest, ListeningGoesOnAfterAcceptRunsOutOfDescriptors)
{
    // The launch's descriptor is made first; then the process runs out of descriptors, and the
    // running program's accept fails while the launch connects.
    const int launch = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(launch, 0);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    for (int fd = ::dup(launch); fd >= 0; fd = ::dup(launch)) fillers.push_back(fd);
    const int exhausted = errno;

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socket);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int connected = ::connect(launch, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    pumpBriefly();
    const int pausedSleeps = clock.pendingSleeps();

    for (int fd : fillers) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_EQ(exhausted, EMFILE);
    ASSERT_EQ(connected, 0);
    EXPECT_EQ(pausedSleeps, 1); // waiting to try again
    EXPECT_TRUE(QFile::exists(socket));

    clock.advance(SingleInstance::acceptRetryDelay);
    ASSERT_EQ(::write(launch, "reopen\n", 7), 7);
    EXPECT_TRUE(pumpUntil([&] { return reopened == 1; }));
    ::close(launch);
    EXPECT_TRUE(handOverFromAnotherLaunch());
}

} // namespace
} // namespace klarinto
