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
#include <atomic>
#include <cerrno>
#include <chrono>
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
            // The same clock as the running program's, as on one machine.
            SingleInstance later(clock, socket);
            handedOver = later.handOverToRunningInstance(std::chrono::milliseconds(2000)) == HandOver::delivered;
        });
        pumpUntil([&] { return reopened > before; });
        second.join();
        return handedOver && reopened == before + 1;
    }

    // A later launch's shortcut, sent from its own thread while this one runs the listener.
    HandOver sendFromAnotherLaunch(const ShortcutHandover &handover)
    {
        std::atomic<bool> done = false;
        HandOver result = HandOver::noAnswer;
        std::thread later([&] {
            result = SingleInstance::sendShortcut(handover, socket, std::chrono::milliseconds(2000), &clock);
            done = true;
        });
        pumpUntil([&] { return done.load(); });
        later.join();
        return result;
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
    EXPECT_EQ(first.handOverToRunningInstance(std::chrono::milliseconds(200)), HandOver::nobodyListens);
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
        EXPECT_EQ(sendFromAnotherLaunch({shortcut, processStartTime()}), HandOver::delivered);
    }
    EXPECT_EQ(shortcuts, sent);
    EXPECT_EQ(reopened, 0);

    // The release of a chord whose launch started before the next press's, but that came after it,
    // would end the dictation of that press.
    using enum GlobalHotkeyReport;
    shortcuts.clear();
    // Launches that started in the last few clock ticks.
    const quint64 earlier = clockTicksSinceBoot() - 5;
    for (const ShortcutHandover &handover : std::vector<ShortcutHandover>{
             {pressed, earlier + 1}, {pressed, earlier + 3}, {released, earlier + 2}, {released, earlier + 4}}) {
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

// Idle connections, whoever holds them, cannot keep a launch out: its press would be lost while the
// launch believed it handed over, and a lost release leaves a dictation running.
TEST_F(SingleInstanceTest, IdleConnectionsKeepNoLaunchOutAndAreClosed)
{
    std::vector<GlobalHotkeyReport> shortcuts;
    QObject::connect(&running, &SingleInstance::shortcutRequested,
                     [&](GlobalHotkeyReport shortcut) { shortcuts.push_back(shortcut); });
    std::vector<std::unique_ptr<QLocalSocket>> silent;
    for (int i = 0; i < SingleInstance::maximumConnections; ++i) {
        silent.push_back(connectedClient());
        ASSERT_TRUE(pumpUntil([&] { return running.openConnectionCount() == i + 1; }));
    }
    EXPECT_EQ(sendFromAnotherLaunch({GlobalHotkeyReport::handsFree, processStartTime()}), HandOver::delivered);
    EXPECT_EQ(shortcuts, std::vector<GlobalHotkeyReport>{GlobalHotkeyReport::handsFree});
    // The connection open longest made room.
    EXPECT_TRUE(pumpUntil([&] { return silent.front()->state() == QLocalSocket::UnconnectedState; }));
    EXPECT_EQ(running.openConnectionCount(), SingleInstance::maximumConnections - 1);
    EXPECT_TRUE(handOverFromAnotherLaunch());

    clock.advance(SingleInstance::idleTimeout);
    EXPECT_EQ(running.openConnectionCount(), 0);
    EXPECT_TRUE(pumpUntil([&] {
        return std::all_of(silent.begin(), silent.end(),
                           [](const auto &c) { return c->state() == QLocalSocket::UnconnectedState; });
    }));
    EXPECT_TRUE(handOverFromAnotherLaunch());
}

// A launch tells apart a program that took its message, one that holds the socket but does not
// answer, and none at all, within its time-out.
TEST(SingleInstance, ALaunchKnowsWhetherItsMessageArrived)
{
    QTemporaryDir runtime;
    const QString socket = runtime.filePath(QStringLiteral("klarinto.socket"));
    const ShortcutHandover press{GlobalHotkeyReport::pressed, processStartTime()};
    EXPECT_EQ(SingleInstance::sendShortcut(press, socket, std::chrono::milliseconds(200)), HandOver::nobodyListens);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socket);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    QElapsedTimer waited;
    waited.start();
    // A program that never takes the connection, then one that takes it and closes it unread.
    EXPECT_EQ(SingleInstance::sendShortcut(press, socket, std::chrono::milliseconds(300)), HandOver::noAnswer);
    EXPECT_LT(waited.elapsed(), 2000);
    std::thread closer([listener] {
        for (int i = 0; i < 2; ++i) {
            const int connection = ::accept(listener, nullptr, nullptr);
            if (connection >= 0) ::close(connection);
        }
    });
    EXPECT_EQ(SingleInstance::sendShortcut(press, socket, std::chrono::milliseconds(2000)), HandOver::noAnswer);
    // A socket file that nobody listens on any more: no program runs.
    ::close(listener);
    closer.join();
    EXPECT_EQ(SingleInstance::sendShortcut(press, socket, std::chrono::milliseconds(200)), HandOver::nobodyListens);
}

// No launch starts after the message arrives: a start time from the future makes no later press
// or release stale.
TEST_F(SingleInstanceTest, AStartTimeFromTheFutureMakesNoLaterShortcutStale)
{
    std::vector<GlobalHotkeyReport> shortcuts;
    QObject::connect(&running, &SingleInstance::shortcutRequested,
                     [&](GlobalHotkeyReport shortcut) { shortcuts.push_back(shortcut); });
    auto client = connectedClient();
    client->write("dictation-pressed 18446744073709551615\n");
    client->flush();
    EXPECT_TRUE(pumpUntil([&] { return client->state() == QLocalSocket::UnconnectedState; }));
    using enum GlobalHotkeyReport;
    EXPECT_EQ(sendFromAnotherLaunch({released, processStartTime()}), HandOver::delivered);
    EXPECT_EQ(sendFromAnotherLaunch({pressed, processStartTime()}), HandOver::delivered);
    EXPECT_EQ(sendFromAnotherLaunch({released, processStartTime()}), HandOver::delivered);
    EXPECT_EQ(shortcuts, (std::vector<GlobalHotkeyReport>{pressed, released, pressed, released}));
}

// A launch tells the user that the program did not answer once its wait is over; a request that
// reaches the program only then, because it was stopped or busy, is not carried out (a retried
// hands-free toggle would be undone by the first one), and gets no answer. One read in time is
// answered and carried out. Each message reaches the program `late` after its launch sent it.
TEST_F(SingleInstanceTest, ARequestReadAfterItsLaunchStoppedWaitingIsDropped)
{
    using namespace std::chrono_literals;
    using enum GlobalHotkeyReport;
    std::vector<GlobalHotkeyReport> shortcuts;
    QObject::connect(&running, &SingleInstance::shortcutRequested,
                     [&](GlobalHotkeyReport shortcut) { shortcuts.push_back(shortcut); });
    constexpr auto wait = SingleInstance::shortcutAnswerTimeout;
    const quint64 started = clockTicksSinceBoot();
    struct Message {
        std::optional<GlobalHotkeyReport> shortcut; // a request to come forward when absent
        std::optional<quint64> startedAt;
        bool deadline;
        Duration late;
        bool handled;
    };
    const struct {
        const char *name;
        std::vector<Message> messages;
    } cases[] = {
        {"in time", {{handsFree, started, true, wait - SingleInstance::answerMargin, true}}},
        {"too late for an answer in time",
         {{handsFree, started, true, wait - SingleInstance::answerMargin + 1ms, false}}},
        {"long after", {{handsFree, started, true, 4s, false}, {handsFree, started, true, 0s, true}}},
        {"a request to come forward in time", {{std::nullopt, std::nullopt, true, 1s, true}}},
        {"a request to come forward too late", {{std::nullopt, std::nullopt, true, 4s, false}}},
        // A launch that does not say when it stops waiting (an older one) is answered as before.
        {"no deadline", {{handsFree, started, false, 4s, true}, {std::nullopt, std::nullopt, false, 4s, true}}},
        // A dropped press is not the press handled last: the release of an earlier one still counts.
        {"a dropped press", {{pressed, started + 2, true, 4s, false}, {released, started + 1, true, 0s, true}}},
    };
    for (const auto &c : cases) {
        for (std::size_t i = 0; i < c.messages.size(); ++i) {
            const Message &m = c.messages[i];
            shortcuts.clear();
            const int reopenedBefore = reopened;
            // Sent `late` ago by a launch that waits `wait` from then.
            const std::optional<AnswerDeadline> answerBy =
                m.deadline ? std::optional<AnswerDeadline>(clock.now() - m.late + wait) : std::nullopt;
            auto client = connectedClient();
            client->write(m.shortcut ? shortcutMessage({*m.shortcut, m.startedAt, answerBy})
                                     : reopenMessage({answerBy}));
            client->flush();
            EXPECT_TRUE(pumpUntil([&] { return client->state() == QLocalSocket::UnconnectedState; }));
            const bool answered = client->readAll() == "ok\n";
            const bool handled =
                m.shortcut ? shortcuts == std::vector<GlobalHotkeyReport>{*m.shortcut} : reopened == reopenedBefore + 1;
            EXPECT_EQ(answered, m.handled) << c.name << ", message " << i;
            EXPECT_EQ(handled, m.handled) << c.name << ", message " << i;
            EXPECT_EQ(shortcuts.size() + size_t(reopened - reopenedBefore), size_t(m.handled)) << c.name;
        }
    }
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
