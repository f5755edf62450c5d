// The command lines a desktop's key binding runs, through the real binary without any display: they
// answer before anything of a window exists, and a shortcut that reaches no running program says so
// in Dutch on standard error and as a desktop notification, since the desktop discards the first.
// The program itself, started there, says that it needs a desktop session.

#include "support/fake_notifications.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using klarinto::testing::FakeNotifications;

bool pumpUntil(const std::function<bool()> &done, int milliseconds)
{
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

class CommandRoute : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        ASSERT_TRUE(m_bus.waitForReadyRead(5000)) << "dbus-daemon did not start";
        m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
        ASSERT_TRUE(QDBusConnection::connectToBus(m_address, m_connectionName).isConnected());
        ASSERT_TRUE(notifications.serveOn(m_connectionName));
    }
    void TearDown() override
    {
        QDBusConnection::disconnectFromBus(m_connectionName);
        m_bus.terminate();
        m_bus.waitForFinished(5000);
    }

    struct Ended {
        bool normally = false;
        int exitCode = -1;
        QString output;
        QString errors;
    };
    // The program as a desktop's key binding runs it: no display of any kind, the session bus, and
    // a runtime folder of its own, where the single-instance socket lives.
    Ended run(const QStringList &arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(KLARINTO_PROGRAM), arguments);
        // The fake server answers from this thread while the program waits for it.
        pumpUntil([&] { return program.state() == QProcess::NotRunning; }, 20000);
        program.waitForFinished(100);
        return {program.exitStatus() == QProcess::NormalExit && program.state() == QProcess::NotRunning,
                program.exitCode(), QString::fromUtf8(program.readAllStandardOutput()),
                QString::fromUtf8(program.readAllStandardError())};
    }

    QString socketPath() const { return m_runtime.filePath(QStringLiteral("klarinto.socket")); }

    FakeNotifications notifications;

private:
    QProcess m_bus;
    QString m_address;
    const QString m_connectionName = QStringLiteral("notifications");
    QTemporaryDir m_runtime;
};

// The command a desktop runs on every press loads nothing that windows need: that is what made a
// press take most of a second to arrive.
TEST(CommandWeight, TheCommandLoadsNoWindowLibrary)
{
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {QStringLiteral(KLARINTO_PROGRAM)});
    ASSERT_TRUE(ldd.waitForFinished(10000));
    const QString libraries = QString::fromUtf8(ldd.readAllStandardOutput());
    EXPECT_TRUE(libraries.contains(QStringLiteral("libQt6Core"))) << libraries.toStdString();
    for (const char *window : {"libQt6Gui", "libQt6Widgets", "libQt6Qml", "libQt6Quick", "libxcb", "libpulse",
                               "libatspi", "libwayland-client"})
        EXPECT_FALSE(libraries.contains(QLatin1String(window))) << window;
}

TEST_F(CommandRoute, AMistakeHelpAndTheVersionNeedNoDisplay)
{
    const Ended mistake = run({QStringLiteral("--bogus")});
    EXPECT_TRUE(mistake.normally) << "the program did not end by itself: " << mistake.errors.toStdString();
    EXPECT_EQ(mistake.exitCode, 2);
    EXPECT_EQ(mistake.errors, QStringLiteral("Klarinto kent de optie ‘--bogus’ niet. Zie klarinto --help.\n"));

    const Ended help = run({QStringLiteral("--help")});
    EXPECT_TRUE(help.normally);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.output.startsWith(QStringLiteral("Gebruik: klarinto [optie]"))) << help.output.toStdString();
    const Ended version = run({QStringLiteral("--version")});
    EXPECT_TRUE(version.normally);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.output.startsWith(QStringLiteral("Klarinto "))) << version.output.toStdString();
    EXPECT_TRUE(version.errors.isEmpty()) << version.errors.toStdString();
    EXPECT_TRUE(notifications.shown.isEmpty());
}

// Started from a text console, the program says in Dutch what it needs and ends by itself, where Qt
// would abort it with an English hint at reinstalling.
TEST_F(CommandRoute, OutsideADesktopSessionTheProgramSaysItNeedsOne)
{
    const Ended started = run({});
    EXPECT_TRUE(started.normally) << "the program did not end by itself: " << started.errors.toStdString();
    EXPECT_EQ(started.exitCode, 1);
    EXPECT_EQ(started.errors, QStringLiteral("Klarinto heeft een desktopsessie nodig (X11 of Wayland) en kan hier "
                                             "niet starten. Start Klarinto vanuit je desktop.\n"));
    EXPECT_TRUE(started.output.isEmpty()) << started.output.toStdString();
}

TEST_F(CommandRoute, AShortcutThatReachesNoRunningProgramSaysSoOnTheDesktop)
{
    const QString notRunning =
        QStringLiteral("Klarinto draait niet, dus de sneltoets kwam nergens aan. Start Klarinto eerst.");
    const Ended pressed = run({QStringLiteral("--dictation-pressed")});
    EXPECT_TRUE(pressed.normally) << pressed.errors.toStdString();
    EXPECT_EQ(pressed.exitCode, 1);
    EXPECT_EQ(pressed.errors, notRunning + QLatin1Char('\n'));
    ASSERT_EQ(notifications.shown.size(), 1);
    EXPECT_EQ(notifications.shown[0].program, QStringLiteral("Klarinto"));
    EXPECT_EQ(notifications.shown[0].icon, QStringLiteral("app.klarinto.Klarinto"));
    EXPECT_EQ(notifications.shown[0].body, notRunning);

    // A program holds the socket but never answers: the launch cannot know that its press arrived.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath());
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(silent, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 4), 0);
    const QString noAnswer =
        QStringLiteral("Klarinto draait, maar reageerde niet op de sneltoets. Probeer het opnieuw.");
    const Ended released = run({QStringLiteral("--dictation-released")});
    ::close(silent);
    EXPECT_TRUE(released.normally) << released.errors.toStdString();
    EXPECT_EQ(released.exitCode, 1);
    EXPECT_EQ(released.errors, noAnswer + QLatin1Char('\n'));
    ASSERT_EQ(notifications.shown.size(), 2);
    EXPECT_EQ(notifications.shown[1].body, noAnswer);

    // The sentence stands alone every time: the notification's D-Bus thread, torn down as the
    // process ended, once wrote Qt's warnings under it in one launch of ten.
    for (int time = 0; time < 20; ++time) {
        const Ended again = run({QStringLiteral("--toggle-hands-free")});
        ASSERT_EQ(again.errors, notRunning + QLatin1Char('\n')) << "launch " << time;
    }
}

} // namespace
