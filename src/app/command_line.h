#pragma once
// The program's command line. Without options it starts (or brings the running program
// forward). The shortcut options hand one dictation shortcut to the running program: in a
// Wayland session no program may watch the keyboard, so the desktop's own key bindings (sway's
// bindsym with and without --release, a GNOME custom shortcut) run them instead. A shortcut
// travels over the single-instance socket as one line, its option's name.

#include "dictation/global_hotkey_event_tap_context.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

namespace klarinto {

struct CommandLine {
    enum class Action { run, help, version, sendShortcut, invalid };
    Action action = Action::run;
    // What sendShortcut hands over.
    GlobalHotkeyReport shortcut = GlobalHotkeyReport::pressed;
    bool quitAfterStart = false;
    // Why the command line is invalid: a complete Dutch sentence.
    QString error;
};

// `arguments` as QCoreApplication::arguments() gives them, the program's name first.
CommandLine parseCommandLine(const QStringList &arguments);

// The arguments as the program received them, before an application object exists.
QStringList commandLineArguments(int argc, const char *const *argv);

// The Dutch help of `klarinto --help`.
QString commandLineHelp();

// The single-instance message of a shortcut ("dictation-pressed\n"), and the shortcut of a
// message (absent for anything else).
QByteArray shortcutMessage(GlobalHotkeyReport shortcut);
std::optional<GlobalHotkeyReport> shortcutFromMessage(QByteArrayView message);

} // namespace klarinto
