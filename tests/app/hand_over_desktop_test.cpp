// The real program takes every shortcut a desktop's key binding hands over: connections that say
// nothing do not keep a press or a release out, and a message claiming a start time from the
// future does not make every later press and release stale.

#include "running_program.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace klarinto::testing;

const QString processingTitle = QStringLiteral("Klarinto · Lokaal verwerken");

struct HandOverProgram : RunningProgram {
    QProcessEnvironment environment() { return program.process().processEnvironment(); }
    QString socket()
    {
        return environment().value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/klarinto.socket");
    }

    // What the desktop's key binding runs; its exit code.
    int command(const QString &option)
    {
        QProcess launch;
        launch.setProcessEnvironment(environment());
        launch.setProcessChannelMode(QProcess::ForwardedChannels);
        launch.start(QStringLiteral(KLARINTO_PROGRAM), {option});
        return launch.waitForFinished(10000) && launch.exitStatus() == QProcess::NormalExit ? launch.exitCode() : -1;
    }

    // A connection to the program's socket; -1 when none could be made.
    int connection()
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(socket());
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            ::close(descriptor);
            return -1;
        }
        return descriptor;
    }

    bool isListening() const { return status().startsWith(listeningTitle) || status().startsWith(handsFreeTitle); }
    // Ready for the next dictation: neither listening nor still processing the last one.
    bool waitUntilDone()
    {
        return waitUntil([&] { return !isListening() && status() != processingTitle; }, 60000);
    }
};

// Eight connections that say nothing, held open while a command runs.
struct IdleConnections {
    explicit IdleConnections(HandOverProgram &program)
    {
        for (int i = 0; i < 8; ++i) descriptors.push_back(program.connection());
    }
    ~IdleConnections()
    {
        for (int descriptor : descriptors)
            if (descriptor >= 0) ::close(descriptor);
    }
    std::vector<int> descriptors;
};

TEST(HandOverDesktop, IdleConnectionsKeepNoShortcutOut)
{
    HandOverProgram running;
    ASSERT_TRUE(running.waitForStatus(readyTitle, 120000)) << "the program says: " << running.status().toStdString();
    {
        const IdleConnections idle(running);
        ASSERT_EQ(running.command(QStringLiteral("--toggle-hands-free")), 0);
        EXPECT_TRUE(waitUntil([&] { return running.status().startsWith(handsFreeTitle); }))
            << "the toggle did not start hands-free dictation: " << running.status().toStdString();
    }
    {
        const IdleConnections idle(running);
        ASSERT_EQ(running.command(QStringLiteral("--toggle-hands-free")), 0);
        EXPECT_TRUE(waitUntil([&] { return !running.isListening(); }))
            << "the toggle did not stop hands-free dictation: " << running.status().toStdString();
    }
}

TEST(HandOverDesktop, AStartTimeFromTheFutureMakesNoLaterPressOrReleaseStale)
{
    HandOverProgram running;
    ASSERT_TRUE(running.waitForStatus(readyTitle, 120000)) << "the program says: " << running.status().toStdString();
    const int forged = running.connection();
    ASSERT_GE(forged, 0);
    const QByteArray message = "dictation-pressed 18446744073709551615\n";
    ASSERT_EQ(::write(forged, message.constData(), size_t(message.size())), message.size());
    ::close(forged);
    ASSERT_TRUE(waitUntil([&] { return running.isListening(); })) << running.status().toStdString();

    ASSERT_EQ(running.command(QStringLiteral("--dictation-released")), 0);
    EXPECT_TRUE(waitUntil([&] { return !running.isListening(); }))
        << "the release was dropped as stale: " << running.status().toStdString();
    ASSERT_TRUE(running.waitUntilDone()) << running.status().toStdString();
    ASSERT_EQ(running.command(QStringLiteral("--dictation-pressed")), 0);
    EXPECT_TRUE(waitUntil([&] { return running.isListening(); }))
        << "the press was dropped as stale: " << running.status().toStdString();
    ASSERT_EQ(running.command(QStringLiteral("--dictation-released")), 0);
    EXPECT_TRUE(waitUntil([&] { return !running.isListening(); })) << running.status().toStdString();
}

} // namespace
