// The real program takes every shortcut a desktop's key binding hands over: connections that say
// nothing do not keep a press or a release out, and a message claiming a start time from the
// future does not make every later press and release stale. What a launch reported as unanswered
// (the program was stopped) is not carried out when the program comes back.

#include "running_program.h"
#include "x11_windows.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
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

    // A launch as a user or a desktop starts one, started now; see finished().
    std::unique_ptr<QProcess> launch(const QStringList &arguments)
    {
        auto launch = std::make_unique<QProcess>();
        launch->setProcessEnvironment(environment());
        launch->start(QStringLiteral(KLARINTO_PROGRAM), arguments);
        return launch;
    }
    struct Finished {
        int exitCode = -1;
        QString error; // what it wrote on standard error
    };
    static Finished finished(QProcess &launch)
    {
        if (!launch.waitForFinished(30000) || launch.exitStatus() != QProcess::NormalExit) return {};
        return {launch.exitCode(), QString::fromUtf8(launch.readAllStandardError())};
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

namespace {

// The dashboard-sized main window, once it shows.
std::optional<xcb_window_t> shownMainWindow(X11Windows &windows)
{
    const std::optional<xcb_window_t> window = windows.find("Klarinto", 1040, 780);
    return window && windows.isViewable(*window) ? window : std::nullopt;
}

// The program stopped for four seconds, longer than a launch waits for its answer: a hands-free
// toggle from the desktop's key binding and a second launch each tell the user that it did not
// answer, and once it runs again it neither starts listening nor shows its window (the toggle the
// sentence asks to retry would otherwise stop what the first one started). Answered in time, both
// act.
TEST(HandOverDesktop, AHandOverReportedAsUnansweredIsNeverCarriedOut)
{
    HandOverProgram running;
    X11Windows windows;
    ASSERT_TRUE(running.waitForStatus(readyTitle, 120000)) << "the program says: " << running.status().toStdString();
    ASSERT_FALSE(shownMainWindow(windows)) << "with a tray the program starts without its window";

    const pid_t pid = pid_t(running.program.pid());
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    QElapsedTimer stopped;
    stopped.start();
    const auto toggle = running.launch({QStringLiteral("--toggle-hands-free")});
    const auto again = running.launch({});
    const HandOverProgram::Finished toggled = HandOverProgram::finished(*toggle);
    const HandOverProgram::Finished shown = HandOverProgram::finished(*again);
    processEventsUntil([] { return false; }, int(std::max<qint64>(0, 4000 - stopped.elapsed())));
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    EXPECT_EQ(toggled.exitCode, 1);
    EXPECT_EQ(toggled.error.toStdString(),
              "Klarinto draait, maar reageerde niet op de sneltoets. Probeer het opnieuw.\n");
    EXPECT_EQ(shown.exitCode, 1);
    EXPECT_EQ(shown.error.toStdString(), "Klarinto draait al, maar reageerde niet. Probeer het zo opnieuw.\n");

    // Back and answering (the tray's status comes from its main thread): nothing happens.
    ASSERT_TRUE(running.waitForStatus(readyTitle, 10000)) << running.status().toStdString();
    processEventsUntil([] { return false; }, 3000);
    EXPECT_EQ(running.status().toStdString(), readyTitle.toStdString()) << "the unanswered toggle was carried out";
    EXPECT_FALSE(shownMainWindow(windows)) << "the unanswered second launch brought the window";

    ASSERT_EQ(running.command(QStringLiteral("--toggle-hands-free")), 0);
    EXPECT_TRUE(waitUntil([&] { return running.status().startsWith(handsFreeTitle); }))
        << "the toggle answered in time did not start hands-free dictation: " << running.status().toStdString();
    ASSERT_EQ(running.command(QStringLiteral("--toggle-hands-free")), 0);
    EXPECT_TRUE(waitUntil([&] { return !running.isListening(); })) << running.status().toStdString();
    const auto later = running.launch({});
    EXPECT_EQ(HandOverProgram::finished(*later).exitCode, 0);
    EXPECT_TRUE(waitUntil([&] { return shownMainWindow(windows).has_value(); }))
        << "the second launch answered in time did not bring the window";
}

} // namespace
