#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <QSocketNotifier>

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Klarinto"));
    QApplication::setOrganizationName(QStringLiteral("Klarinto"));
    QApplication::setOrganizationDomain(QStringLiteral("klarinto.app"));
    QApplication::setApplicationVersion(QStringLiteral(KLARINTO_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption quitOption(QStringLiteral("quit-after-start"),
                                  QStringLiteral("Start, then quit cleanly (used by the tests)."));
    parser.addOption(quitOption);
    parser.process(app);

    // A terminal's Ctrl-C or a session manager's SIGTERM ends the event loop so that
    // shutdown work runs instead of the process dying mid-write. signalfd keeps the
    // handling on the main thread; nothing runs in signal context.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    const int sigFd = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
    QSocketNotifier sigNotifier(sigFd, QSocketNotifier::Read);
    QObject::connect(&sigNotifier, &QSocketNotifier::activated, &app, [sigFd] {
        signalfd_siginfo info;
        while (::read(sigFd, &info, sizeof info) == sizeof info) {
        }
        QCoreApplication::quit();
    });

    if (parser.isSet(quitOption)) QTimer::singleShot(0, &app, &QCoreApplication::quit);
    const int rc = app.exec();
    ::close(sigFd);
    return rc;
}
