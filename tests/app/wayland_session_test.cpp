// The Wayland desktop of scripts/wayland-session.sh (KWin, mutter or sway): a native Wayland window
// appears and takes the keyboard focus, and the real program runs beside it as an XWayland client
// and quits cleanly; a desktop's own key binding drives it through the command line.

#include "accessible_tree.h"
#include "delivery/target_process.h"
#include "platform/freedesktop/atspi_accessibility.h"
#include "sway_keys.h"
#include "wayland_program.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace klarinto;
using namespace klarinto::testing;

// The program's environment as a Wayland session gives it. Its runtime folder is its own, so the
// compositor's socket is named by its full path.
QProcessEnvironment waylandProgramEnvironment(const ProgramHome &home)
{
    QProcessEnvironment environment = home.environment(QStringLiteral(KLARINTO_TINY_MODEL_FOLDER));
    adjustToWayland(environment);
    return environment;
}

TEST(WaylandSession, ANativeWindowTakesTheFocusWhileTheProgramRunsOnXWayland)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KLARINTO_WAYLAND_COMPOSITOR"))
        << "this test runs inside scripts/wayland-session.sh";
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "the session has no XWayland";

    // Listening to the focus events before the window exists, so none goes unheard.
    AtspiAccessibility accessibility{std::chrono::seconds(5)};
    qputenv("QT_QPA_PLATFORM", "wayland");
    TargetProcess target(QStringLiteral(KLARINTO_DELIVERY_QT_TARGET), {});
    qunsetenv("QT_QPA_PLATFORM");
    ASSERT_TRUE(target.isReady());
    target.command(QStringLiteral("focus line"));
    EXPECT_TRUE(waitUntil(
        [&] {
            const AccessibilityElementRef focused = accessibility.systemFocusedElement();
            return focused && accessibility.processIdentifier(focused) == target.pid();
        },
        30000))
        << "the native window never got the keyboard focus";
    X11Windows windows;
    EXPECT_FALSE(windows.find([&](xcb_window_t window) { return windows.name(window) == "Klarinto Qt target"; }))
        << "the target window is an XWayland window, not a native one";

    const ProgramHome home;
    const QProcessEnvironment environment = waylandProgramEnvironment(home);
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(KLARINTO_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted());
    std::optional<xcb_window_t> window;
    EXPECT_TRUE(waitUntil([&] {
        window = windows.find("Klarinto", 1040, 780);
        return window && windows.isViewable(*window);
    })) << "the program's main window did not show on XWayland";

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

// sway tiles a new window beside the one in front, whatever size the window asks for: the main
// window gets half the screen. Every control of it lies inside the window once the keyboard
// reaches it (scrolled into sight where the window is too low for all), none cut off at a side.
TEST(WaylandSession, TheMainWindowTiledBesideAnotherShowsEveryControlInside)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KLARINTO_WAYLAND_COMPOSITOR"))
        << "this test runs inside scripts/wayland-session.sh";
    if (!onSway()) GTEST_SKIP() << "only sway tiles the windows it is given";
    ASSERT_TRUE(ScreenReader::connect());
    qputenv("QT_QPA_PLATFORM", "wayland");
    TargetProcess target(QStringLiteral(KLARINTO_DELIVERY_QT_TARGET), {});
    qunsetenv("QT_QPA_PLATFORM");
    ASSERT_TRUE(target.isReady());

    WaylandProgram running;
    ASSERT_TRUE(running.item);
    activate(*running.item);
    ScreenReader reader(running.program.pid());
    ASSERT_TRUE(reader.press(QStringLiteral("Open Klarinto")));
    // The main window's frame and, after it in the tree, what it holds.
    const auto mainWindow = [](const Tree &tree) {
        std::vector<Node> inside;
        std::optional<Node> frame;
        for (const Node &node : tree.nodes()) {
            if (node.role == ATSPI_ROLE_FRAME || node.role == ATSPI_ROLE_WINDOW) {
                if (frame) break;
                if (node.name == QLatin1String("Klarinto") && node.visible) frame = node;
                continue;
            }
            if (frame) inside.push_back(node);
        }
        return std::pair{frame, inside};
    };
    std::optional<QRect> box;
    ASSERT_TRUE(reader.waitFor(
        [&](const Tree &tree) {
            const auto [frame, inside] = mainWindow(tree);
            box = frame ? screenBox(*frame) : std::nullopt;
            return box && box->width() < 1040 && !inside.empty();
        },
        60000))
        << "the main window is not tiled narrower than it asks to be: "
        << (box ? QStringLiteral("%1×%2").arg(box->width()).arg(box->height()).toStdString() : std::string("none"));
    QStringList controls;
    reader.waitFor([&](const Tree &tree) {
        for (const Node &node : mainWindow(tree).second)
            if (node.visible && node.enabled && !node.name.isEmpty() &&
                (node.role == ATSPI_ROLE_PUSH_BUTTON || node.role == ATSPI_ROLE_TOGGLE_BUTTON ||
                 node.role == ATSPI_ROLE_PAGE_TAB || node.role == ATSPI_ROLE_CHECK_BOX))
                controls << node.name;
        return true;
    });
    EXPECT_TRUE(controls.contains(QStringLiteral("Open woordenboek"))) << controls.join(", ").toStdString();
    EXPECT_TRUE(controls.contains(QStringLiteral("Stop Klarinto"))) << controls.join(", ").toStdString();
    for (const QString &name : controls) {
        std::optional<QRect> control;
        const bool inside = reader.waitFor(
            [&](const Tree &tree) {
                const auto [frame, nodes] = mainWindow(tree);
                const std::optional<QRect> window = frame ? screenBox(*frame) : std::nullopt;
                for (const Node &node : nodes)
                    if (node.name == name && node.enabled) {
                        // Reached by the keyboard, as Tab reaches it.
                        if (!node.focused) perform(node, QLatin1String("SetFocus"));
                        control = screenBox(node);
                        return window && control && window->adjusted(-1, -1, 1, 1).contains(*control);
                    }
                return false;
            },
            10000);
        EXPECT_TRUE(inside) << "\"" << name.toStdString() << "\" lies at "
                            << (control ? QStringLiteral("%1,%2 %3×%4")
                                              .arg(control->x())
                                              .arg(control->y())
                                              .arg(control->width())
                                              .arg(control->height())
                                              .toStdString()
                                        : std::string("nowhere"))
                            << " in a window at " << box->x() << "," << box->y() << " " << box->width() << "×"
                            << box->height();
    }
}

// What a GNOME custom shortcut runs: one command starts hands-free dictation, the same command
// stops it again; the listening overlay shows in between.
TEST(WaylandSession, TheCommandLineTogglesHandsFreeDictation)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KLARINTO_WAYLAND_COMPOSITOR"))
        << "this test runs inside scripts/wayland-session.sh";
    {
        const ProgramHome nobody;
        EXPECT_EQ(toggleHandsFree(waylandProgramEnvironment(nobody)), 1)
            << "with no program running, the binding must say that nothing heard it";
    }
    WaylandProgram running;
    ASSERT_TRUE(running.startHandsFree());
    EXPECT_TRUE(waitUntil([&] { return running.overlay().has_value(); })) << "no listening overlay";
    EXPECT_EQ(running.toggle(), 0);
    EXPECT_TRUE(waitUntil([&] { return running.isIdle(); }, 60000))
        << "the second toggle did not end the dictation: " << running.status().toStdString();
    EXPECT_TRUE(waitUntil([&] { return !running.overlay(); })) << "the overlay stayed";
}

bool onCompositor(const char *name)
{
    return qEnvironmentVariable("KLARINTO_WAYLAND_COMPOSITOR") == QLatin1String(name);
}

// What the user does in one of GNOME's dialogs, through the accessibility bus: `script` presses its
// button (or, with `refuse`, its Cancel). Started before the dialog is asked for; it waits for it.
void answerGnomeDialog(QProcess &user, const char *script, bool refuse = false)
{
    user.setProcessChannelMode(QProcess::ForwardedChannels);
    QStringList arguments{QStringLiteral(KLARINTO_GNOME_DIALOG_SCRIPTS "/") + QLatin1String(script)};
    if (refuse) arguments.append(QStringLiteral("--refuse"));
    user.start(QStringLiteral("/usr/bin/python3"), arguments);
}

bool answered(QProcess &user)
{
    return user.waitForFinished(60000) && user.exitStatus() == QProcess::NormalExit && user.exitCode() == 0;
}

// A user who kept the lone hold key: no Wayland desktop lets a program hear a lone key, so the
// program says what works instead where the user looks, in its panel.
TEST(WaylandSession, TheLoneHoldKeySchemeSaysThatOnlyAChordWorks)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KLARINTO_WAYLAND_COMPOSITOR"))
        << "this test runs inside scripts/wayland-session.sh";
    ASSERT_TRUE(ScreenReader::connect());
    WaylandProgram running("[General]\nhasCompletedOnboarding=true\ndictationShortcutScheme=function\n");
    ASSERT_TRUE(running.item);
    EXPECT_TRUE(running.waitForStatus(notQuiteReadyTitle, 120000))
        << "the program says: " << running.status().toStdString();
    activate(*running.item);
    ScreenReader reader(running.program.pid());
    // GNOME 48 binds the program's chords only once the user has added them in its own dialog;
    // until then the panel says that first, and the main window asks for them. GNOME keeps what was
    // added for the program's app id: a start in a session where they were added finds them bound
    // (while it looks, the panel says they are not), and asking opens no dialog.
    if (onCompositor("gnome") &&
        reader.reads(QStringLiteral("GNOME heeft de sneltoetsen van Klarinto nog niet vastgelegd."), 5000)) {
        ASSERT_TRUE(reader.press(QStringLiteral("Open Klarinto")));
        QProcess user;
        answerGnomeDialog(user, "accept_global_shortcuts.py");
        (void)reader.press(QStringLiteral("Vraag sneltoetsen aan"));
        user.waitForFinished(35000);
    }
    EXPECT_TRUE(reader.reads(
        QStringLiteral("Onder Wayland werkt alleen een toetscombinatie zoals Ctrl+Alt+V, geen losse houdtoets."),
        120000))
        << "the panel does not say why the hold key does nothing";
}

// sway before any bindsym, GNOME 43 before its custom shortcut: the desktop's own key bindings run
// the program's commands, and the program cannot see whether they exist. Until one has arrived the
// panel says how to make them, not that they work; once one has, it says so from then on, also
// after a restart.
TEST(WaylandSession, NoShortcutIsPromisedBeforeTheDesktopHasRunOne)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KLARINTO_WAYLAND_COMPOSITOR"))
        << "this test runs inside scripts/wayland-session.sh";
    if (onCompositor("kwin")) GTEST_SKIP() << "KWin's chords come through its shortcut portal";
    if (onCompositor("gnome"))
        GTEST_SKIP() << "GNOME 48's shortcut portal binds the program's chords, in a dialog of its own";
    ASSERT_TRUE(ScreenReader::connect());
    // sway's lines stand apart from their sentence, one binding a line, with a button that copies them.
    const QString lines = QStringLiteral("bindsym --no-repeat Ctrl+Alt+v exec klarinto --dictation-pressed\n"
                                         "bindsym --release Ctrl+Alt+v exec klarinto --dictation-released\n"
                                         "bindsym Ctrl+Alt+space exec klarinto --toggle-hands-free\n"
                                         "bindsym Ctrl+Alt+l exec klarinto --word-correction");
    const QString steps =
        onSway() ? QStringLiteral("Sway heeft nog geen sneltoets aan Klarinto doorgegeven. Zet deze regels onderaan "
                                  "in ~/.config/sway/config en laad de configuratie opnieuw met Super+Shift+C:")
                 : QStringLiteral("GNOME heeft nog geen sneltoets aan Klarinto doorgegeven. Open Instellingen › "
                                  "Toetsenbord › Sneltoetsen bekijken en aanpassen › Aangepaste sneltoetsen en voeg "
                                  "een sneltoets toe met de opdracht klarinto --toggle-hands-free en de toetsen "
                                  "Ctrl+Alt+spatie.");
    QByteArray settingsAfter;
    {
        WaylandProgram running;
        ASSERT_TRUE(running.item);
        EXPECT_TRUE(running.waitForStatus(notQuiteReadyTitle, 120000))
            << "before any binding the program says: " << running.status().toStdString();
        activate(*running.item);
        ScreenReader reader(running.program.pid());
        EXPECT_TRUE(reader.reads(steps, 60000)) << "the panel does not say how to bind the shortcuts";
        if (onSway()) {
            EXPECT_TRUE(reader.reads(lines)) << "the panel does not show sway's lines";
            EXPECT_TRUE(reader.reads(QStringLiteral("Kopieer de regels"))) << "the panel offers no copy of the lines";
        }

        // The user made the binding and pressed it: the desktop runs the command.
        ASSERT_TRUE(running.startHandsFree());
        EXPECT_EQ(running.toggle(), 0);
        EXPECT_TRUE(running.waitForStatus(readyTitle, 120000))
            << "after the desktop ran a command the program says: " << running.status().toStdString();
        running.quit();
        QFile settings(running.home.configFile());
        ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
        settingsAfter = settings.readAll();
    }
    WaylandProgram again(settingsAfter);
    EXPECT_TRUE(again.waitForStatus(readyTitle, 120000))
        << "after a restart the program says: " << again.status().toStdString();
}

// What the user does in GNOME's consent dialog, as a user does it: allows remote interaction and
// shares, or cancels.
bool answerConsentDialog(bool allow)
{
    QProcess user;
    answerGnomeDialog(user, "accept_remote_desktop.py", !allow);
    return answered(user);
}

// A user who onboarded, uses the chord scheme and whose GNOME has run the program's command before.
const QByteArray boundOnGnome = chordSchemeSettings + "[desktopCommandArrived]\ngnome=true\n";

// GNOME 43 asks in a dialog of its own, at the program's start, before it lets the program press
// keys. Once the user allowed it there, the main window no longer asks for it: the consent the
// start asked for reaches the window too, not only a request made from the window.
TEST(WaylandSession, TheConsentGivenAtStartEndsTheMainWindowsRequest)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KLARINTO_WAYLAND_COMPOSITOR"))
        << "this test runs inside scripts/wayland-session.sh";
    if (!onCompositor("mutter")) GTEST_SKIP() << "only GNOME asks in a dialog before the program may press keys";
    ASSERT_TRUE(ScreenReader::connect());
    WaylandProgram running(boundOnGnome, true);
    ASSERT_TRUE(running.item);
    ASSERT_TRUE(answerConsentDialog(true)) << "the consent dialog did not come";
    QElapsedTimer sinceConsent;
    sinceConsent.start();
    // With a tray the program starts in it alone: the user opens the main window from its panel.
    activate(*running.item);
    ScreenReader reader(running.program.pid());
    ASSERT_TRUE(reader.press(QStringLiteral("Open Klarinto")));
    ASSERT_TRUE(reader.reads(QStringLiteral("Open woordenboek"), 30000)) << "the main window did not open";
    EXPECT_FALSE(reader.reads(QStringLiteral("Plakken in andere apps vraagt je toestemming"), 1000))
        << "the main window still asks for the consent the user gave " << sinceConsent.elapsed() << " ms ago";
    EXPECT_FALSE(reader.reads(QStringLiteral("Vraag toestemming"), 500))
        << "the main window still offers to ask for the consent the user gave";
}

// GNOME 43 asks in a dialog of its own, at the program's start, before it lets the program press
// keys. Refused, a dictation into a terminal says so and names the terminal's own paste keys
// (xterm pastes only the selection, with Shift+Insert), and the panel offers to ask again. Allowed
// then, the refusal is gone from the panel and the main window, and paste again brings the text.
TEST(WaylandSession, ARefusedConsentIsNamedWithTheTerminalsOwnPasteKeys)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KLARINTO_WAYLAND_COMPOSITOR"))
        << "this test runs inside scripts/wayland-session.sh";
    if (!onCompositor("mutter") && !onCompositor("gnome"))
        GTEST_SKIP() << "only GNOME asks in a dialog before the program may press keys";
    ASSERT_TRUE(ScreenReader::connect());
    WaylandProgram running(boundOnGnome, true);
    ASSERT_TRUE(running.item);
    ASSERT_TRUE(answerConsentDialog(false)) << "the consent dialog did not come";

    QTemporaryDir folder;
    const QString speech = dutchSpeech(folder);
    ASSERT_FALSE(speech.isEmpty()) << "espeak-ng made no speech";
    QProcess terminal;
    const QString written = folder.filePath(QStringLiteral("out"));
    // Without line editing, what the terminal is given reaches the file at once.
    terminal.start(QStringLiteral("xterm"), {QStringLiteral("-e"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                             QStringLiteral("stty -icanon; exec cat > '%1'").arg(written)});
    ASSERT_TRUE(terminal.waitForStarted());
    X11Windows windows;
    const auto ofTerminal = [&](std::optional<xcb_window_t> window) {
        return window && windows.cardinal(*window, "_NET_WM_PID") == std::uint32_t(terminal.processId());
    };
    ASSERT_TRUE(waitUntil([&] { return ofTerminal(windows.activeWindow()); }, 30000)) << "xterm never got the focus";

    ASSERT_TRUE(running.startHandsFree());
    EXPECT_TRUE(playIntoMicrophone(speech)) << "the speech could not be played";
    processEventsUntil([] { return false; }, 400);
    ASSERT_EQ(running.toggle(), 0);
    activate(*running.item);
    ScreenReader reader(running.program.pid());
    EXPECT_TRUE(reader.reads(QStringLiteral("Je desktop gaf geen toestemming voor bediening op afstand, dus Klarinto "
                                            "kan niet in andere apps plakken; je tekst staat klaar als selectie, "
                                            "plak hem zelf met Shift+Insert."),
                             120000))
        << "the panel does not name the refusal and the terminal's own paste keys; the program says: "
        << running.status().toStdString()
        << "; the panel shows: " << reader.shownNames().join(QStringLiteral(" | ")).toStdString();
    const QString refusal = QStringLiteral("Je desktop gaf geen toestemming voor bediening op afstand, dus Klarinto "
                                           "kan niet in andere apps plakken; je tekst staat klaar als selectie, plak "
                                           "hem zelf met Shift+Insert.");
    EXPECT_TRUE(reader.press(QStringLiteral("Vraag opnieuw"))) << "the panel does not offer to ask again";
    ASSERT_TRUE(answerConsentDialog(true)) << "asking again opened no consent dialog";

    if (!reader.reads(QStringLiteral("Open Klarinto"), 2000)) activate(*running.item);
    EXPECT_TRUE(reader.reads(QStringLiteral("Plakken in andere apps is nu toegestaan. Je tekst kan opnieuw worden "
                                            "geplakt."),
                             30000))
        << "the panel shows: " << reader.shownNames().join(QStringLiteral(" | ")).toStdString();
    EXPECT_FALSE(reader.reads(refusal, 500)) << "the panel still names the refusal the user took back";
    ASSERT_TRUE(reader.press(QStringLiteral("Open Klarinto")));
    ASSERT_TRUE(reader.reads(QStringLiteral("Open woordenboek"), 30000)) << "the main window did not open";
    EXPECT_FALSE(reader.reads(QStringLiteral("Hulp nodig"), 1000) || reader.reads(refusal, 500))
        << "the main window still names the refusal the user took back";

    // Paste again now reaches the terminal.
    activate(*running.item);
    ASSERT_TRUE(reader.press(QStringLiteral("Plak opnieuw"))) << "the panel offers no paste again";
    ASSERT_TRUE(waitUntil([&] { return ofTerminal(windows.activeWindow()); }, 30000))
        << "xterm did not come back to the front";
    const auto arrived = [&] {
        QFile file(written);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    EXPECT_TRUE(waitUntil([&] { return arrived().size() > 1; }, 10000))
        << "paste again brought nothing into xterm; the program says: " << running.status().toStdString();
    terminal.kill();
    terminal.waitForFinished();
}

} // namespace
