// The command line a desktop's key binding runs, and the single-instance message it becomes.

#include "app/command_line.h"

#include <gtest/gtest.h>

namespace klarinto {
namespace {

using Action = CommandLine::Action;

TEST(CommandLine, ShortcutOptionsHandOverOneShortcutAndEverythingElseIsRefusedInDutch)
{
    const struct {
        QStringList arguments;
        Action action;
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
    };
    for (const auto &c : cases) {
        const CommandLine commandLine = parseCommandLine(QStringList{QStringLiteral("klarinto")} + c.arguments);
        const std::string name = c.arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(commandLine.action, c.action) << name;
        if (c.action == Action::sendShortcut) EXPECT_EQ(commandLine.shortcut, c.shortcut) << name;
        EXPECT_EQ(commandLine.error.isEmpty(), c.action != Action::invalid) << name;
        EXPECT_EQ(commandLine.quitAfterStart, c.arguments.contains(QStringLiteral("--quit-after-start"))) << name;
    }
    EXPECT_EQ(parseCommandLine({QStringLiteral("klarinto"), QStringLiteral("--dicteren")}).error,
              QStringLiteral("Klarinto kent de optie ‘--dicteren’ niet. Zie klarinto --help."));
}

TEST(CommandLine, EachShortcutIsOneLineOfItsOwnAndNothingElseReadsAsOne)
{
    for (GlobalHotkeyReport shortcut : {GlobalHotkeyReport::pressed, GlobalHotkeyReport::released,
                                        GlobalHotkeyReport::handsFree, GlobalHotkeyReport::selectedTextCorrection}) {
        const QByteArray message = shortcutMessage(shortcut);
        EXPECT_TRUE(message.endsWith('\n'));
        EXPECT_EQ(shortcutFromMessage(message), shortcut) << message.constData();
    }
    for (const char *other : {"reopen\n", "dictation-pressed", "dictation-pressed\ndictation-released\n",
                              "--dictation-pressed\n", "DICTATION-PRESSED\n", ""})
        EXPECT_EQ(shortcutFromMessage(QByteArray(other)), std::nullopt) << other;
}

} // namespace
} // namespace klarinto
