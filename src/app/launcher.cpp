// The klarinto command, as users, desktop entries and desktops' key bindings run it. It answers
// the command line itself (command_line_answers.h) and hands shortcuts over to the running
// program; for anything else it becomes the program, in the same process. It loads only Qt's core
// and D-Bus, so that a key binding's press reaches the running program at once, however much the
// program's windows need.

#include "app/command_line.h"
#include "app/command_line_answers.h"

#include <QByteArray>
#include <QTextStream>

#include <climits>

#include <unistd.h>

using namespace klarinto;

namespace {

// The program's file, at the same place relative to this command in a build tree as installed.
QByteArray programFile()
{
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return {};
    QByteArray folder(self, length);
    folder.truncate(folder.lastIndexOf('/') + 1);
    return folder + KLARINTO_PROGRAM_FROM_COMMAND;
}

} // namespace

int main(int argc, char **argv)
{
    if (const std::optional<int> answered =
            answerCommandLine(parseCommandLine(commandLineArguments(argc, argv)), argc, argv))
        return *answered;
    const QByteArray program = programFile();
    if (!program.isEmpty()) ::execv(program.constData(), argv);
    QTextStream(stderr) << "Klarinto kan niet starten: een deel van de installatie ontbreekt. Installeer Klarinto "
                           "opnieuw.\n";
    return 1;
}
