// The command line a desktop's key binding runs, and the single-instance message it becomes.

#include "app/command_line.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

namespace klarinto {
namespace {

using Action = CommandLine::Action;

// Each row is parsed by itself and checked on every result field that has a meaning for its
// action. When two options meet, the rows fix which wins: help beats a shortcut, while two
// shortcuts together are invalid rather than the first or last being taken.
TEST(CommandLine, ShortcutOptionsHandOverOneShortcutAndEverythingElseIsRefusedInDutch)
{
    const struct {
        QStringList arguments;
        Action action;
        // Rows that hand over no shortcut leave this at its default; the loop compares it only for
        // sendShortcut, so the default proves nothing about them.
        GlobalHotkeyReport shortcut = GlobalHotkeyReport::pressed;
    } cases[] = {
        {{}, Action::run},
        {{QStringLiteral("--quit-after-start")}, Action::run},
        {{QStringLiteral("--dictation-pressed")}, Action::sendShortcut, GlobalHotkeyReport::pressed},
        {{QStringLiteral("--dictation-released")}, Action::sendShortcut, GlobalHotkeyReport::released},
        {{QStringLiteral("--toggle-hands-free")}, Action::sendShortcut, GlobalHotkeyReport::handsFree},
        {{QStringLiteral("--word-correction")}, Action::sendShortcut, GlobalHotkeyReport::selectedTextCorrection},
        {{QStringLiteral("--help")}, Action::help},
        {{QStringLiteral("-h")}, Action::help},
        {{QStringLiteral("--toggle-hands-free"), QStringLiteral("--help")}, Action::help},
        {{QStringLiteral("-v")}, Action::version},
        {{QStringLiteral("--dictation-pressed"), QStringLiteral("--dictation-released")}, Action::invalid},
        {{QStringLiteral("--dicteren")}, Action::invalid},
        {{QStringLiteral("dictation-pressed")}, Action::invalid},
        // Qt's own options, read before the application object takes them off.
        {{QStringLiteral("-platform"), QStringLiteral("offscreen")}, Action::run},
        {{QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("--dictation-pressed")},
         Action::sendShortcut,
         GlobalHotkeyReport::pressed},
        {{QStringLiteral("-reverse"), QStringLiteral("--quit-after-start")}, Action::run},
    };
    for (const auto &c : cases) {
        // The parser expects the program name in front, as in argv, so the empty row still passes
        // a list of one element.
        const CommandLine commandLine = parseCommandLine(QStringList{QStringLiteral("klarinto")} + c.arguments);
        const std::string name = c.arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(commandLine.action, c.action) << name;
        if (c.action == Action::sendShortcut) {
            EXPECT_EQ(commandLine.shortcut, c.shortcut) << name;
        }
        // Checked in both directions: an invalid command line must carry an error text, and every
        // other action must leave it empty.
        EXPECT_EQ(commandLine.error.isEmpty(), c.action != Action::invalid) << name;
        // The expected value comes from the raw arguments, so each row without the option also
        // checks that the flag stays off.
        EXPECT_EQ(commandLine.quitAfterStart, c.arguments.contains(QStringLiteral("--quit-after-start"))) << name;
    }
    EXPECT_EQ(parseCommandLine({QStringLiteral("klarinto"), QStringLiteral("--dicteren")}).error,
              QStringLiteral("Klarinto kent de optie ‘--dicteren’ niet. Zie klarinto --help."));
}

TEST(CommandLine, EachShortcutIsOneLineOfItsOwnAndNothingElseReadsAsOne)
{
    // No deadline, one that needs full nanosecond precision (86,400,000,000,001 ns, which rounding
    // to milliseconds would change), and the largest signed 64-bit count, 9223372036854775807. One
    // more than that is refused further down.
    const std::optional<AnswerDeadline> deadlines[] = {
        std::nullopt, AnswerDeadline(std::chrono::hours(24) + std::chrono::nanoseconds(1)),
        AnswerDeadline(std::chrono::nanoseconds(std::numeric_limits<qint64>::max()))};
    for (GlobalHotkeyReport shortcut : {GlobalHotkeyReport::pressed, GlobalHotkeyReport::released,
                                        GlobalHotkeyReport::handsFree, GlobalHotkeyReport::selectedTextCorrection}) {
        // An absent start time and a start time of 0 must stay distinct through the round trip.
        // The last value is the largest a quint64 holds.
        for (const std::optional<quint64> startedAt :
             {std::optional<quint64>(), std::optional<quint64>(0), std::optional<quint64>(18446744073709551615ull)}) {
            for (const std::optional<AnswerDeadline> &answerBy : deadlines) {
                const QByteArray message = shortcutMessage({shortcut, startedAt, answerBy});
                EXPECT_TRUE(message.endsWith('\n'));
                // Writing and reading back must give the same three fields, for all 4 x 3 x 3 = 36
                // combinations.
                EXPECT_EQ(shortcutFromMessage(message), (ShortcutHandover{shortcut, startedAt, answerBy}))
                    << message.constData();
                // The two readers never accept the same message, so it makes no difference which
                // of them is tried first.
                EXPECT_EQ(reopenFromMessage(message), std::nullopt) << message.constData();
            }
        }
    }
    // A reopen request carries a deadline but no start time, so only the deadline varies here.
    for (const std::optional<AnswerDeadline> &answerBy : deadlines) {
        const QByteArray message = reopenMessage({answerBy});
        EXPECT_EQ(reopenFromMessage(message), ReopenRequest{answerBy}) << message.constData();
        EXPECT_EQ(shortcutFromMessage(message), std::nullopt) << message.constData();
    }
    EXPECT_EQ(reopenMessage({}), "reopen\n"); // what every earlier launch sent
    // The launch that sends is the one whose start counts.
    const std::optional<quint64> started = processStartTime();
    ASSERT_TRUE(started);
    // A second call gives the same value: it is when the process started, not when the function
    // was called.
    EXPECT_EQ(processStartTime(), started);
    // On the same clock as now.
    EXPECT_LE(*started, clockTicksSinceBoot());
    // The margin of 360,000 ticks is added on the left because the values are unsigned:
    // subtracting it from the present count would wrap round on a machine that booted less than
    // that many ticks ago.
    EXPECT_GT(*started + 100 * 60 * 60, clockTicksSinceBoot());
    // Near misses, each refused whole instead of being read in part: a missing or extra line,
    // another case, stray spaces, a sign, an exponent, a repeated or empty field, fields in the
    // wrong order, and numbers one past their range (2^64 for the start time, 2^63 for the
    // deadline).
    for (const char *other :
         {"reopen\n", "dictation-pressed", "dictation-pressed\ndictation-released\n", "--dictation-pressed\n",
          "DICTATION-PRESSED\n", "", "dictation-pressed \n", "dictation-pressed -5\n", "dictation-pressed 12 13\n",
          "dictation-pressed 1e3\n", "dictation-pressed 18446744073709551616\n", "dictation-pressed by=\n",
          "dictation-pressed by=12 13\n", "dictation-pressed 12 by=1 by=2\n", "dictation-pressed by=-1\n",
          "dictation-pressed by=9223372036854775808\n", "dictation-pressed 12 by=5 \n"})
        EXPECT_EQ(shortcutFromMessage(QByteArray(other)), std::nullopt) << other;
    // "reopen 12" fails because a number after the word is a start time, which only shortcut
    // messages may carry.
    for (const char *other : {"reopen 12\n", "reopen 12 by=5\n", "reopen by=\n", "reopen by=5 by=6\n", "reopen",
                              "reopen now\n", "REOPEN\n", "dictation-pressed\n"})
        EXPECT_EQ(reopenFromMessage(QByteArray(other)), std::nullopt) << other;
}

// The messages in the order they reach the running program, with the start times of the processes
// that sent them; whether each is handled.
TEST(ChordCommandOrder, APressOrReleaseFromAProcessStartedBeforeTheOneHandledLastIsStale)
{
    using enum GlobalHotkeyReport;
    struct Message {
        GlobalHotkeyReport shortcut;
        // Empty when the sender's start time is not known. Such a message is handled, but leaves
        // the remembered time alone: after a release at 200 and two unknown ones, a press from 100
        // is still stale.
        std::optional<quint64> startedAt;
        bool handled;
    };
    const struct {
        const char *name;
        std::vector<Message> messages;
    } cases[] = {
        {"in order", {{pressed, 100, true}, {released, 200, true}, {pressed, 300, true}, {released, 400, true}}},
        // The first press found the program still starting; its release came after the next press.
        {"a late release", {{pressed, 100, true}, {pressed, 300, true}, {released, 200, false}, {released, 400, true}}},
        // A press overtaken by its own release would start a dictation that nothing ends.
        {"a late press", {{released, 200, true}, {pressed, 100, false}, {pressed, 300, true}}},
        {"within one clock tick", {{pressed, 100, true}, {released, 100, true}, {pressed, 100, true}}},
        {"times unknown",
         {{pressed, std::nullopt, true},
          {released, 200, true},
          {pressed, std::nullopt, true},
          {released, std::nullopt, true},
          {pressed, 100, false}}},
        {"other shortcuts keep no order",
         {{pressed, 300, true}, {handsFree, 100, true}, {selectedTextCorrection, 200, true}, {released, 400, true}}},
        // No launch starts after its message arrives (at 1000 here): such a time counts as unknown.
        {"a start time from the future",
         {{pressed, 18446744073709551615ull, true},
          {released, 200, true},
          {pressed, 1001, true},
          {released, 300, true}}},
        {"a start time of now", {{pressed, 1000, true}, {released, 900, false}}},
    };
    // The arrival time for every message. A start equal to it still counts, so 1000 is remembered
    // and 900 is then refused, whereas 1001 is not remembered and 300 passes after it.
    constexpr quint64 now = 1000;
    for (const auto &c : cases) {
        // The order remembers the last start time it handled, so each case needs a fresh one.
        ChordCommandOrder order;
        for (std::size_t i = 0; i < c.messages.size(); ++i) {
            const Message &message = c.messages[i];
            // Only a strictly earlier start is refused: in "a late release", 200 fails after 300
            // and 400 passes, while three messages all from 100 pass. The calls must follow the
            // listed order, since each verdict depends on the ones before.
            EXPECT_EQ(order.admits({message.shortcut, message.startedAt}, now), message.handled)
                << c.name << ", message " << i;
        }
    }
}

} // namespace
} // namespace klarinto
