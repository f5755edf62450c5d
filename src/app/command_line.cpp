/*
 * Turns the arguments of a launch into a CommandLine, and writes and reads the one-line messages
 * with which a later launch reaches the running program. One table of shortcut options feeds the
 * parser, the help text and both directions of the shortcut message, so these cannot drift apart.
 * A shortcut message can carry the sender's start time from /proc; the receiver decodes it and
 * lets ChordCommandOrder compare it with the latest one it admitted. Every decoder gives an absent
 * value for input it does not fully recognise, never a partial result.
 */
#include "app/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>

#include <array>
#include <limits>

#include <time.h>
#include <unistd.h>

namespace klarinto {

namespace {

// `name` is the option without its dashes and also the first word of the socket message;
// `description` is UTF-8 text for the help only, as the parser gets an empty description.
struct ShortcutOption {
    GlobalHotkeyReport shortcut;
    const char *name;
    const char *description;
};

// A row here is enough to add a shortcut: parsing, help and messages all loop over this table. Its
// order is the order of the help. Renaming a row also changes the message, so a running program
// that still has the old name would not recognise it.
constexpr std::array shortcutOptions{
    ShortcutOption{GlobalHotkeyReport::pressed, "dictation-pressed",
                   "De dicteersneltoets is ingedrukt: het dicteren begint."},
    ShortcutOption{GlobalHotkeyReport::released, "dictation-released",
                   "De dicteersneltoets is losgelaten: het dicteren stopt en de tekst komt in je veld."},
    ShortcutOption{GlobalHotkeyReport::handsFree, "toggle-hands-free",
                   "Handsfree dicteren starten, of stoppen als het al loopt."},
    ShortcutOption{GlobalHotkeyReport::selectedTextCorrection, "word-correction",
                   "Het geselecteerde woord verbeteren, zoals met Ctrl+Alt+L."},
};

// Qt's own options, which the application object takes off the command line: the command line is
// read before there is one, and they are no mistake then.
constexpr std::array qtOptionsWithValue{"platform",
                                        "platformpluginpath",
                                        "platformtheme",
                                        "plugin",
                                        "qwindowgeometry",
                                        "qwindowicon",
                                        "qwindowtitle",
                                        "session",
                                        "display",
                                        "geometry",
                                        "title",
                                        "icon",
                                        "name",
                                        "visual",
                                        "style",
                                        "stylesheet",
                                        "qmljsdebugger"};
// These stand apart from the options above because they take no value: listed there, each would
// swallow the argument after it.
constexpr std::array qtFlags{"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"};

const QString helpName = QStringLiteral("help");
const QString versionName = QStringLiteral("version");
const QString quitAfterStartName = QStringLiteral("quit-after-start");

} // namespace

// The checks run from strongest to weakest: a parse error, a stray argument, help, version, then
// the shortcuts. So `--help --dictation-pressed` shows the help and sends nothing.
CommandLine parseCommandLine(const QStringList &arguments)
{
    // Only parse() is called, never process(): process() would print Qt's own messages and end the
    // process, and it needs an application object.
    QCommandLineParser parser;
    // Qt's options are commonly written with one dash. Without this mode `-platform` would be read
    // as the bundled short options p, l, a and so on.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption({{QStringLiteral("h"), helpName}, QString()});
    parser.addOption({{QStringLiteral("v"), versionName}, QString()});
    parser.addOption({quitAfterStartName, QString()});
    for (const ShortcutOption &option : shortcutOptions)
        parser.addOption({QString::fromLatin1(option.name), QString()});
    // The value name makes the parser take the next argument along: in `-platform xcb`, `xcb`
    // would otherwise count as a positional argument and be refused below.
    for (const char *name : qtOptionsWithValue)
        parser.addOption({QString::fromLatin1(name), QString(), QStringLiteral("value")});
    for (const char *name : qtFlags) parser.addOption({QString::fromLatin1(name), QString()});

    CommandLine commandLine;
    // Invalid until a branch proves otherwise, so the early returns below only have to fill in the
    // error.
    commandLine.action = CommandLine::Action::invalid;
    if (!parser.parse(arguments)) {
        // Parsing can also fail with every option known, for instance when `--platform` ends the
        // line without its value; the list is then empty and the general sentence is used.
        const QStringList unknown = parser.unknownOptionNames();
        commandLine.error =
            unknown.isEmpty()
                ? QStringLiteral("Klarinto begrijpt de opdrachtregel niet. Zie klarinto --help.")
                : QStringLiteral("Klarinto kent de optie ‘%1%2’ niet. Zie klarinto --help.")
                      .arg(unknown.first().size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), unknown.first());
        return commandLine;
    }
    // The parser skips the first argument as the program's name, so that one is not counted here.
    if (!parser.positionalArguments().isEmpty()) {
        commandLine.error = QStringLiteral("Klarinto neemt alleen opties, geen ‘%1’. Zie klarinto --help.")
                                .arg(parser.positionalArguments().first());
        return commandLine;
    }
    if (parser.isSet(helpName)) {
        commandLine.action = CommandLine::Action::help;
        return commandLine;
    }
    if (parser.isSet(versionName)) {
        commandLine.action = CommandLine::Action::version;
        return commandLine;
    }
    int shortcuts = 0;
    for (const ShortcutOption &option : shortcutOptions) {
        // isSet() says whether, not how often: the same option given twice counts as one shortcut,
        // two different ones as two.
        if (!parser.isSet(QString::fromLatin1(option.name))) continue;
        ++shortcuts;
        commandLine.shortcut = option.shortcut;
    }
    if (shortcuts > 1) {
        commandLine.error = QStringLiteral("Geef één sneltoets tegelijk door. Zie klarinto --help.");
        return commandLine;
    }
    commandLine.action = shortcuts == 1 ? CommandLine::Action::sendShortcut : CommandLine::Action::run;
    commandLine.quitAfterStart = parser.isSet(quitAfterStartName);
    return commandLine;
}

QStringList commandLineArguments(int argc, const char *const *argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

QString commandLineHelp()
{
    QString help =
        QStringLiteral("Gebruik: klarinto [optie]\n"
                       "\n"
                       "Lokaal dicteren in het Nederlands. Zonder optie start Klarinto, of komt het Klarinto dat al\n"
                       "draait naar voren.\n"
                       "\n"
                       "Sneltoetsen van je desktop. In een Wayland-sessie mag geen programma het toetsenbord\n"
                       "afluisteren; leg daar in je desktop een sneltoets vast die een van deze opdrachten uitvoert.\n"
                       "Ze geven de sneltoets door aan het Klarinto dat al draait:\n");
    // Padding the name to 22 characters after the four of "  --" starts each description at column
    // 26, where those of --help and --version below start too. A longer name is not cut off but
    // pushes its description to the right.
    for (const ShortcutOption &option : shortcutOptions)
        help += QStringLiteral("  --%1%2\n")
                    .arg(QString::fromLatin1(option.name).leftJustified(22), QString::fromUtf8(option.description));
    help += QStringLiteral("\n"
                           "In sway bijvoorbeeld:\n"
                           "  bindsym --no-repeat Ctrl+Alt+v exec klarinto --dictation-pressed\n"
                           "  bindsym --release Ctrl+Alt+v exec klarinto --dictation-released\n"
                           "\n"
                           "Overige opties:\n"
                           "  -h, --help              Deze hulp tonen.\n"
                           "  -v, --version           Het versienummer tonen.\n");
    return help;
}

namespace {

// Shares its place in the line with the option names, so no shortcut option may be called this:
// the two decoders tell their messages apart by the name alone.
const QByteArray reopenName = QByteArrayLiteral("reopen");
const QByteArray deadlinePrefix = QByteArrayLiteral("by=");

// One line of a launch: a name, then its start time and its deadline where known, in that order.
struct LaunchLine {
    // A view into the message that was parsed, valid only while that message's bytes live.
    QByteArrayView name;
    std::optional<quint64> startedAt;
    std::optional<AnswerDeadline> answerBy;
};

// Accepts digits and nothing else, so a sign, a space or an empty field is refused before the
// conversion. The conversion then catches overflow: 18446744073709551615 still fits, one more
// gives nothing.
std::optional<quint64> decimal(QByteArrayView digits)
{
    if (digits.isEmpty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    bool number = false;
    const quint64 value = digits.toULongLong(&number);
    return number ? std::optional<quint64>(value) : std::nullopt;
}

QByteArray launchLine(QByteArrayView name, std::optional<quint64> startedAt, std::optional<AnswerDeadline> answerBy)
{
    QByteArray line = name.toByteArray();
    if (startedAt) line += ' ' + QByteArray::number(*startedAt);
    // The count is always written in nanoseconds, whatever the clock's own unit, because the
    // reader assumes that unit.
    if (answerBy)
        line += ' ' + deadlinePrefix +
                QByteArray::number(
                    qint64(std::chrono::duration_cast<std::chrono::nanoseconds>(answerBy->time_since_epoch()).count()));
    return line + '\n';
}

// For "toggle-hands-free 12 by=500\n" the name ends at the first space, the loop reads 12 as the
// start time and then 500 as the deadline. Both fields are optional, but a repeated, misplaced or
// unreadable one refuses the whole line.
std::optional<LaunchLine> parseLaunchLine(QByteArrayView message)
{
    // The newline marks a complete message: one cut off on the way is refused, and so is an empty
    // one, which leaves chop() at least one byte to remove.
    if (!message.endsWith('\n')) return std::nullopt;
    message.chop(1);
    LaunchLine line;
    qsizetype space = message.indexOf(' ');
    line.name = space < 0 ? message : message.first(space);
    // `space` is the separator before the next field, negative after the last one. A doubled or
    // trailing space yields an empty field, which decimal() refuses.
    while (space >= 0) {
        message = message.sliced(space + 1);
        space = message.indexOf(' ');
        const QByteArrayView field = space < 0 ? message : message.first(space);
        if (field.startsWith(deadlinePrefix) && !line.answerBy) {
            const std::optional<quint64> nanoseconds = decimal(field.sliced(deadlinePrefix.size()));
            // The clock's count is signed: a larger number would turn negative in the cast and
            // become a moment in the past.
            if (!nanoseconds || *nanoseconds > quint64(std::numeric_limits<qint64>::max())) return std::nullopt;
            line.answerBy = AnswerDeadline(
                std::chrono::duration_cast<AnswerDeadline::duration>(std::chrono::nanoseconds(qint64(*nanoseconds))));
        } else if (!line.startedAt && !line.answerBy) {
            // Reached only while neither field is set, so a start time after the deadline falls
            // through to the refusal.
            line.startedAt = decimal(field);
            if (!line.startedAt) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return line;
}

} // namespace

QByteArray shortcutMessage(const ShortcutHandover &handover)
{
    // A report without a row in the table gives an empty message, which parseLaunchLine() refuses.
    for (const ShortcutOption &option : shortcutOptions)
        if (option.shortcut == handover.shortcut) return launchLine(option.name, handover.startedAt, handover.answerBy);
    return {};
}

std::optional<ShortcutHandover> shortcutFromMessage(QByteArrayView message)
{
    const std::optional<LaunchLine> line = parseLaunchLine(message);
    if (!line) return std::nullopt;
    for (const ShortcutOption &option : shortcutOptions)
        if (line->name == QByteArrayView(option.name))
            return ShortcutHandover{option.shortcut, line->startedAt, line->answerBy};
    return std::nullopt;
}

QByteArray reopenMessage(const ReopenRequest &request)
{
    return launchLine(reopenName, std::nullopt, request.answerBy);
}

std::optional<ReopenRequest> reopenFromMessage(QByteArrayView message)
{
    const std::optional<LaunchLine> line = parseLaunchLine(message);
    // reopenMessage() never writes a start time, so a line that has one is not a reopen request.
    if (!line || line->name != reopenName || line->startedAt) return std::nullopt;
    return ReopenRequest{line->answerBy};
}

std::optional<quint64> processStartTime()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
    // /proc reports a size of 0 for its files; readAll() reads on to the end regardless.
    const QByteArray line = stat.readAll();
    // The program's name, in parentheses, may hold spaces and parentheses itself: the fields
    // after it start at the third, the state; the start time is the 22nd.
    const qsizetype nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0) return std::nullopt;
    const QList<QByteArray> fields = line.mid(nameEnd + 1).simplified().split(' ');
    // Simplifying drops the space after the parenthesis, so index 0 holds field 3 and field 22 is
    // at index 19.
    constexpr qsizetype startTimeField = 22 - 3;
    if (fields.size() <= startTimeField) return std::nullopt;
    bool number = false;
    const quint64 ticks = fields.at(startTimeField).toULongLong(&number);
    return number ? std::optional<quint64>(ticks) : std::nullopt;
}

quint64 clockTicksSinceBoot()
{
    // The start time in /proc is the boot-time clock in ticks, rounded down.
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    const auto hertz = quint64(::sysconf(_SC_CLK_TCK));
    // With 100 ticks a second, 12.345678901 s gives 1200 + 34 = 1234. The whole seconds multiply
    // exactly, so only the fraction is rounded down, just as /proc does.
    return quint64(now.tv_sec) * hertz + quint64(now.tv_nsec) * hertz / 1000000000u;
}

bool ChordCommandOrder::admits(const ShortcutHandover &handover, quint64 now)
{
    const bool chord =
        handover.shortcut == GlobalHotkeyReport::pressed || handover.shortcut == GlobalHotkeyReport::released;
    // These pass without touching m_latest: commands other than press and release have no order to
    // keep, and a start time of 300 arriving at 200 must not set the mark.
    if (!chord || !handover.startedAt || *handover.startedAt > now) return true;
    // After a press that started at 110, a release that started at 105 is refused and one at 110
    // passes. Only times not below the mark are stored, so it never goes back.
    if (m_latest && *handover.startedAt < *m_latest) return false;
    m_latest = handover.startedAt;
    return true;
}

} // namespace klarinto
