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

#include <chrono>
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

// When a launch stops waiting for the running program's answer and tells the user it did not
// answer: a moment on the monotonic clock that steady_clock (and the program's Clock) reads, the
// same for every process of the machine.
using AnswerDeadline = std::chrono::steady_clock::time_point;

// A shortcut as a launch hands it over, with when that launch's process started (clock ticks since
// boot, as /proc gives them) and when it stops waiting for the answer; each absent where unknown.
struct ShortcutHandover {
    GlobalHotkeyReport shortcut = GlobalHotkeyReport::pressed;
    std::optional<quint64> startedAt;
    std::optional<AnswerDeadline> answerBy = std::nullopt;
    bool operator==(const ShortcutHandover &) const = default;
};

// The single-instance message of a shortcut: its option's name, the start time and the deadline in
// nanoseconds ("dictation-pressed 4711 by=86400000000000\n"; either may be left out:
// "dictation-pressed\n"), and the shortcut of a message (absent for anything else).
QByteArray shortcutMessage(const ShortcutHandover &handover);
std::optional<ShortcutHandover> shortcutFromMessage(QByteArrayView message);

// A later launch's request to bring the running program forward ("reopen by=86400000000000\n", or
// "reopen\n"), and its deadline.
struct ReopenRequest {
    std::optional<AnswerDeadline> answerBy;
    bool operator==(const ReopenRequest &) const = default;
};
QByteArray reopenMessage(const ReopenRequest &request);
std::optional<ReopenRequest> reopenFromMessage(QByteArrayView message);

// When this process started, in clock ticks since boot; absent where /proc does not say.
std::optional<quint64> processStartTime();

// Now, in the clock ticks since boot that processStartTime() counts.
quint64 clockTicksSinceBoot();

// The desktop runs a command of ours for each press and each release of the dictation chord, each
// a process of its own. One that is slow to start can hand its message over after the next
// one's: a release arriving after the next press would end the dictation that press began. The
// processes start in the order of the keys, so a press or release whose process started before
// the one handled last is stale. Equal times (within a clock tick) and unknown times count as in
// order, as before. No launch can have started after `now`: a message claiming so is not one of
// ours, and a time it claims counts as unknown, so that it cannot make every later press stale.
class ChordCommandOrder
{
public:
    // Whether `handover`, arriving at `now` (clockTicksSinceBoot()), is to be handled; remembers it
    // when it is a press or release.
    bool admits(const ShortcutHandover &handover, quint64 now);

private:
    std::optional<quint64> m_latest;
};

} // namespace klarinto
