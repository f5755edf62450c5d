#include "app/command_line_answers.h"

#include "app/single_instance.h"
#include "platform/freedesktop/desktop_notification.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>

namespace klarinto {

std::optional<int> answerCommandLine(const CommandLine &commandLine, int &argc, char **argv)
{
    switch (commandLine.action) {
    case CommandLine::Action::run:
        return std::nullopt;
    case CommandLine::Action::help:
        QTextStream(stdout) << commandLineHelp();
        return 0;
    case CommandLine::Action::version:
        QTextStream(stdout) << "Klarinto " << KLARINTO_VERSION << '\n';
        return 0;
    case CommandLine::Action::invalid:
        QTextStream(stderr) << commandLine.error << '\n';
        return 2;
    case CommandLine::Action::sendShortcut: {
        const HandOver handOver = SingleInstance::sendShortcut({commandLine.shortcut, processStartTime()});
        if (handOver == HandOver::delivered) return 0;
        const QString sentence =
            handOver == HandOver::nobodyListens
                ? QStringLiteral("Klarinto draait niet, dus de sneltoets kwam nergens aan. Start Klarinto eerst.")
                : QStringLiteral("Klarinto draait, maar reageerde niet op de sneltoets. Probeer het opnieuw.");
        QTextStream(stderr) << sentence << '\n';
        // The session bus needs an application object; only this failing launch makes one.
        std::optional<QCoreApplication> core;
        if (!QCoreApplication::instance()) core.emplace(argc, argv);
        (void)showDesktopNotification(sentence);
        // The notification started Qt's D-Bus thread, which may still be reading the bus when the
        // process ends; torn down at exit it met the type registry already gone and wrote warnings
        // under the sentence (one failing launch in ten). Nothing of this launch needs a teardown.
        std::fflush(nullptr);
        std::_Exit(1);
    }
    }
    return 2;
}

} // namespace klarinto
