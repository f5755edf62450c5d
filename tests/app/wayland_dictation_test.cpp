// Whole dictations in the Wayland desktop of scripts/wayland-session.sh (KWin, mutter or sway),
// through the real program on XWayland: the desktop's own key binding runs the program's command
// line to start and to stop (sway's bindings `klarinto --dictation-pressed` and
// `--dictation-released` while Ctrl+Alt+V is held, elsewhere `klarinto --toggle-hands-free`), Dutch
// speech is played into the desktop's microphone in between, and the text lands in a native
// Wayland window (GTK 4 and Qt). The user's clipboard, which a native program owns, is as it was.
// The test model's weights are random: the tests ask for the text that the program recorded, not
// for a transcript.

#include "accessible_tree.h"
#include "delivery/target_process.h"
#include "foundation/clock.h"
#include "platform/freedesktop/atspi_accessibility.h"
#include "remote_desktop_fingers.h"
#include "sway_keys.h"
#include "wayland_program.h"
#include <algorithm>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace {

using namespace klarinto;
using namespace klarinto::testing;

// A native Wayland program of ours, started with its toolkit's Wayland backend.
std::unique_ptr<TargetProcess> nativeTarget(const char *variable, const char *backend, const QString &program,
                                            const QStringList &arguments)
{
    qputenv(variable, backend);
    auto target = std::make_unique<TargetProcess>(program, arguments);
    qunsetenv(variable);
    return target;
}

// A type of the clipboard as a native Wayland program reads it (wl-paste), absent when it offers
// none.
std::optional<QByteArray> clipboard(const QString &type)
{
    QProcess paste;
    paste.start(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline"), QStringLiteral("--type"), type});
    if (!paste.waitForFinished(10000) || paste.exitStatus() != QProcess::NormalExit || paste.exitCode() != 0)
        return std::nullopt;
    return paste.readAllStandardOutput();
}

// The user's clipboard, as the Qt target's "clipboard-set" makes it.
const QByteArray userText = "wachtwoord van de gebruiker";
const QByteArray userHtml = "<b>vet</b>";

// The program beside a native Qt window that owns the user's clipboard (and keeps it offered once
// hidden).
struct WaylandDictation : ::testing::Test {
    explicit WaylandDictation(bool asksForRemoteControl = false) : running(chordSchemeSettings, asksForRemoteControl) {}

    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("KLARINTO_WAYLAND_COMPOSITOR"))
            << "this test runs inside scripts/wayland-session.sh";
        ASSERT_FALSE(speech.isEmpty()) << "espeak-ng made no speech";
        ASSERT_TRUE(owner->isReady());
        owner->command(QStringLiteral("focus line"));
        ASSERT_TRUE(waitForFocusIn(owner->pid())) << "the Qt window never got the keyboard focus";
        // Only the program with the keyboard focus may take a Wayland clipboard, and wlroots and
        // KWin 6 take a copy only with the serial of an input event the window has seen (KWin's
        // keys come through its remote-control portal). The key event and the command reach the
        // window by different roads, so a copy made before the key arrived is refused: then the
        // window is given another key and asked again.
        const bool kwin = qgetenv("KLARINTO_WAYLAND_COMPOSITOR") == "kwin";
        SystemClock clock;
        std::optional<Fingers> fingers;
        if (kwin) {
            fingers.emplace(clock);
            ASSERT_TRUE(fingers->isReady());
        }
        bool taken = false;
        for (int attempt = 0; attempt < 3 && !taken; ++attempt) {
            if (onSway()) {
                ASSERT_TRUE(typeInFocusedWindow());
            }
            if (fingers) {
                fingers->key(0xffe1, true);
                fingers->key(0xffe1, false);
                (void)waitUntil([] { return false; }, 300);
            }
            owner->command(QStringLiteral("clipboard-set"));
            taken = waitUntil([] { return clipboard(QStringLiteral("text/plain")) == userText; });
            if (!onSway() && !kwin) break;
        }
        ASSERT_TRUE(taken) << "the Qt window did not take the clipboard";
    }

    // Whether the process's own window is active with a focused field in it.
    bool waitForFocusIn(qint64 pid)
    {
        return waitUntil([&] { return accessibility.focusedElement(pid) != nullptr; }, 60000);
    }
    // The text of the process's focused field, as the accessibility bus reads it.
    QString focusedText(qint64 pid)
    {
        const AccessibilityElementRef focused = accessibility.focusedElement(pid);
        return focused ? accessibility.value(focused).value_or(QString()) : QString();
    }

    // A whole dictation through the desktop's own key binding. sway's bindings hear the press and
    // the release of a chord: the chord is held while the user speaks. Elsewhere the binding is one
    // command: hands-free, the binding, the speech, the binding again.
    void dictate()
    {
        if (onSway()) return dictateWhileHoldingTheChord();
        ASSERT_TRUE(running.startHandsFree());
        EXPECT_TRUE(playIntoMicrophone(speech)) << "the speech could not be played";
        // The audio server's latency comes before the end of the capture.
        processEventsUntil([] { return false; }, 400);
        ASSERT_EQ(running.toggle(), 0);
    }

    void dictateWhileHoldingTheChord()
    {
        // Bound until the test ends: sway may read an unbinding before the key release it follows.
        bindings.emplace(QStringLiteral(KLARINTO_PROGRAM), running.program.process().processEnvironment());
        ASSERT_TRUE(bindings->isBound()) << "sway did not take the key bindings";
        // A press while the speech model still starts only shows a notice; the user presses again.
        std::optional<HeldChord> chord;
        for (int attempt = 0; attempt < 10 && !chord; ++attempt) {
            ASSERT_TRUE(waitUntil([&] { return running.isIdle() && !running.overlay(); }, 60000))
                << "the program is not idle: " << running.status().toStdString();
            // A slow start may still have become a short dictation of its own before the release:
            // only the dictation of the chord that listened counts.
            recordsBefore = history(running.home).size();
            chord.emplace();
            ASSERT_TRUE(chord->isPressed());
            if (!waitUntil([&] { return running.status().startsWith(listeningTitle); }, 15000)) {
                chord.reset();
                ASSERT_TRUE(waitUntil([] { return !chordCommandsRunning(); }, 60000))
                    << "the commands of the released chord never ended";
            }
        }
        ASSERT_TRUE(chord) << "the held chord started nothing: " << running.status().toStdString();
        EXPECT_TRUE(playIntoMicrophone(speech)) << "the speech could not be played";
        processEventsUntil([] { return false; }, 400);
        ASSERT_TRUE(chord->release());
    }

    // The dictation ends, is recorded once, and its text is what `field` holds.
    void expectDelivered(const std::function<QString()> &field)
    {
        ASSERT_TRUE(waitUntil([&] { return running.isIdle(); }, 120000))
            << "the dictation did not end: " << running.status().toStdString();
        QList<DictationHistoryRecord> records;
        EXPECT_TRUE(waitUntil([&] { return (records = history(running.home)).size() > recordsBefore; }))
            << "nothing was recorded";
        ASSERT_EQ(records.size(), recordsBefore + 1);
        const auto newest = std::max_element(records.cbegin(), records.cend(),
                                             [](const auto &a, const auto &b) { return a.createdAt < b.createdAt; });
        const QString delivered = newest->transcript;
        ASSERT_FALSE(delivered.isEmpty());
        EXPECT_TRUE(waitUntil([&] { return field() == delivered; }))
            << "the field holds \"" << field().toStdString() << "\", the program delivered \""
            << delivered.toStdString() << "\"; it says: " << running.status().toStdString();
    }

    void expectClipboardKept()
    {
        EXPECT_EQ(clipboard(QStringLiteral("text/plain")), userText) << "the user's clipboard text changed";
        EXPECT_EQ(clipboard(QStringLiteral("text/html")), userHtml) << "the user's clipboard HTML changed";
    }

    QTemporaryDir folder;
    const QString speech = dutchSpeech(folder);
    AtspiAccessibility accessibility{std::chrono::seconds(5)};
    std::unique_ptr<TargetProcess> owner =
        nativeTarget("QT_QPA_PLATFORM", "wayland", QStringLiteral(KLARINTO_DELIVERY_QT_TARGET), {});
    WaylandProgram running;
    std::optional<SwayDictationBindings> bindings;
    qsizetype recordsBefore = 0;
};

// The native windows a dictation goes into: a GTK 4 editor (its own program) and the Qt window
// that owns the clipboard.
struct NativeWindow {
    const char *name;
    bool gtkEditor;
};

struct IntoANativeWindow : WaylandDictation, ::testing::WithParamInterface<NativeWindow> {};

TEST_P(IntoANativeWindow, TheSpokenTextLandsInTheFocusedFieldAndTheClipboardIsKept)
{
    std::optional<QProcess> editor;
    qint64 targetPid = owner->pid();
    if (GetParam().gtkEditor) {
        // A compositor gives a new window the focus only while no other window has it.
        owner->command(QStringLiteral("hide"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
        editor.emplace();
        editor->setProcessEnvironment(environment);
        editor->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        editor->setStandardOutputFile(QProcess::nullDevice());
        editor->start(QStringLiteral("/usr/bin/gnome-text-editor"), {QStringLiteral("--standalone")});
        ASSERT_TRUE(editor->waitForStarted());
        targetPid = editor->processId();
    }
    ASSERT_TRUE(waitForFocusIn(targetPid)) << "the target window never got the keyboard focus";

    dictate();
    expectDelivered([&] { return focusedText(targetPid); });
    expectClipboardKept();

    if (editor) {
        editor->terminate();
        if (!editor->waitForFinished(5000)) editor->kill();
        editor->waitForFinished();
    }
}

INSTANTIATE_TEST_SUITE_P(WaylandDictation, IntoANativeWindow,
                         ::testing::Values(NativeWindow{"Gtk4Editor", true}, NativeWindow{"QtWidgets", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// The user stops hands-free from the tray panel, which took the keyboard when it opened: the text
// still goes to the field that had it before.
TEST_F(WaylandDictation, StoppedFromTheTrayPanelTheTextLandsInTheFieldThatHadTheFocus)
{
    ASSERT_TRUE(running.item) << "the program has no tray item in this desktop";
    ASSERT_TRUE(ScreenReader::connect());
    ASSERT_TRUE(running.startHandsFree());
    EXPECT_TRUE(playIntoMicrophone(speech)) << "the speech could not be played";
    processEventsUntil([] { return false; }, 400);
    activate(*running.item);
    ScreenReader reader(running.program.pid());
    ASSERT_TRUE(reader.press(QStringLiteral("Stop dictatie")));
    expectDelivered([&] { return focusedText(owner->pid()); });
    expectClipboardKept();
}

// Where the desktop has the portals (KWin): the program hears its own chord and sends its own paste
// chord. KWin asks nothing of a program without an app id, so the program's question at start is
// answered at once.
struct ThroughTheDesktopPortals : WaylandDictation {
    ThroughTheDesktopPortals() : WaylandDictation(onKwin()) {}
    static bool onKwin() { return qEnvironmentVariable("KLARINTO_WAYLAND_COMPOSITOR") == QLatin1String("kwin"); }
    void SetUp() override
    {
        if (!onKwin())
            GTEST_SKIP() << "GNOME 43 has no shortcut portal; GNOME 48 lends both portals only through its dialogs, "
                            "which the portal tests answer";
        WaylandDictation::SetUp();
    }
};

// Plasma 5.27 binds the chords when the program opens its shortcut session; Plasma 6 only when the
// program asks for them, which it does at the user's request.
bool plasmaBindsOnRequest()
{
    QProcess kwin;
    kwin.start(QStringLiteral("kwin_wayland"), {QStringLiteral("--version")});
    if (!kwin.waitForFinished(10000)) return false;
    const QString version = QString::fromUtf8(kwin.readAllStandardOutput()).section(QLatin1Char(' '), 1);
    return version.section(QLatin1Char('.'), 0, 0).toInt() >= 6;
}

// KDE keeps the chords an earlier program of this desktop was given (the tests before this one):
// they are removed first, as a user removes them in System Settings, so that this program starts
// as on a desktop that never bound them. Under the app id where the portal knows it, else under
// the session's token.
struct KdeForgetsTheChords {
    KdeForgetsTheChords()
    {
        if (!ThroughTheDesktopPortals::onKwin()) return;
        for (const char *component : {"app.klarinto.Klarinto", "token_Klarinto"})
            for (const char *id : {"dictate-while-held", "hands-free-dictation", "word-correction"}) {
                QDBusMessage unregister = QDBusMessage::createMethodCall(
                    QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/kglobalaccel"),
                    QStringLiteral("org.kde.KGlobalAccel"), QStringLiteral("unregister"));
                unregister << QLatin1String(component) << QLatin1String(id);
                QDBusConnection::sessionBus().call(unregister);
            }
    }
};

struct AHeldChord : KdeForgetsTheChords, ThroughTheDesktopPortals {};

// Ctrl+Alt+V held while the user speaks, through the desktop's shortcut portal. Earlier program
// instances of the session have held the same chord: it still reaches this one. On Plasma 6 the
// user asks for the shortcuts once, from the program's main window, and its next start has them.
TEST_F(AHeldChord, DictatesIntoTheFocusedField)
{
    const bool onRequest = plasmaBindsOnRequest();
    if (onRequest) {
        ASSERT_TRUE(running.waitForStatus(notQuiteReadyTitle, 120000))
            << "before the request the program says: " << running.status().toStdString();
        ASSERT_TRUE(ScreenReader::connect());
        activate(*running.item);
        ScreenReader reader(running.program.pid());
        EXPECT_TRUE(
            reader.reads(QStringLiteral("KDE Plasma heeft de sneltoetsen van Klarinto nog niet vastgelegd."), 60000))
            << "the panel does not say that the shortcuts are missing";
        // The main window offers the request, once, and shows no key as if it fired before it.
        ASSERT_TRUE(reader.press(QStringLiteral("Open Klarinto")));
        EXPECT_TRUE(reader.reads(QStringLiteral("Vraag eerst de sneltoetsen aan bij KDE Plasma"), 30000))
            << "the shortcut bar does not say what to do first";
        EXPECT_FALSE(reader.reads(QStringLiteral("Normaal"), 1000)) << "the shortcut bar shows keys that are not bound";
        const QString request = QStringLiteral("Vraag sneltoetsen aan");
        const QString step =
            QStringLiteral("Vraag daarna de sneltoetsen aan; KDE Plasma legt ze dan vast voor Klarinto.");
        int requests = 0, steps = 0;
        reader.waitFor([&](const Tree &tree) {
            requests = steps = 0;
            for (const Node &node : tree.nodes()) {
                if (!node.visible) continue;
                if (node.name == request && node.role == ATSPI_ROLE_PUSH_BUTTON) ++requests;
                if (node.name == step) ++steps;
            }
            return requests > 0;
        });
        EXPECT_EQ(requests, 1) << "the request stands more than once on the screen";
        EXPECT_EQ(steps, 1) << "the step stands more than once on the screen";
        ASSERT_TRUE(reader.press(request, ATSPI_ROLE_PUSH_BUTTON))
            << "the main window does not offer to ask for the shortcuts";
        ASSERT_TRUE(running.waitForStatus(readyTitle, 120000))
            << "after the request the program says: " << running.status().toStdString();
        EXPECT_TRUE(reader.reads(QStringLiteral("Normaal"), 30000)) << "the bound keys do not show in the shortcut bar";
        // The user closes the window and goes back to the field.
        const std::optional<xcb_window_t> window = running.windows.find("Klarinto", 1040, 780);
        ASSERT_TRUE(window) << "the main window did not open";
        running.windows.close(*window);
        ASSERT_TRUE(waitForFocusIn(owner->pid())) << "the focus did not come back to the Qt window";
    }
    ASSERT_TRUE(running.waitForStatus(readyTitle, 120000)) << "the program says: " << running.status().toStdString();
    SystemClock clock;
    Fingers fingers(clock);
    ASSERT_TRUE(fingers.isReady()) << "the desktop's remote-control portal gave the test no session";
    // A user's first chord comes long after the keyboard appeared.
    processEventsUntil([] { return false; }, 1000);
    fingers.chord('v', true);
    EXPECT_TRUE(waitUntil([&] { return running.status().startsWith(listeningTitle); }, 15000))
        << "the held chord started nothing: " << running.status().toStdString();
    EXPECT_TRUE(playIntoMicrophone(speech)) << "the speech could not be played";
    processEventsUntil([] { return false; }, 400);
    fingers.chord('v', false);
    expectDelivered([&] { return focusedText(owner->pid()); });
    expectClipboardKept();

    if (onRequest) {
        running.quit();
        WaylandProgram again(chordSchemeSettings, true);
        EXPECT_TRUE(again.waitForStatus(readyTitle, 120000))
            << "the next start asked for the shortcuts again: " << again.status().toStdString();
    }
}

// A field that takes no text through accessibility gets it by a paste: the program's own clipboard
// (data-control) and the portal's Ctrl+V; the user's clipboard is back afterwards.
TEST_F(ThroughTheDesktopPortals, APasteOnlyFieldGetsTheTextThroughTheClipboard)
{
    owner->command(QStringLiteral("focus pasteonly"));
    dictate();
    expectDelivered([&] { return owner->value(QStringLiteral("pasteonly")); });
    EXPECT_TRUE(waitUntil([] { return clipboard(QStringLiteral("text/plain")) == userText; }));
    expectClipboardKept();
}

// wlroots: the program's own clipboard (data-control) and its own keyboard's Ctrl+V
// (a virtual keyboard) paste into a field that takes no text through accessibility; the user's
// clipboard is back afterwards.
struct ThroughWlroots : WaylandDictation {
    void SetUp() override
    {
        if (!onSway()) GTEST_SKIP() << "only wlroots lends a program a keyboard of its own";
        WaylandDictation::SetUp();
    }
};

TEST_F(ThroughWlroots, APasteOnlyFieldGetsTheTextThroughTheClipboard)
{
    owner->command(QStringLiteral("focus pasteonly"));
    dictate();
    expectDelivered([&] { return owner->value(QStringLiteral("pasteonly")); });
    EXPECT_TRUE(waitUntil([] { return clipboard(QStringLiteral("text/plain")) == userText; }));
    expectClipboardKept();
}

// A field that takes no input yet (an editor still loading its file: text keeps coming into it, and
// a paste is fetched and dropped) never gets a text counted as inserted that it does not show:
// the program says it needs repair, and the user's clipboard is back.
TEST_F(ThroughWlroots, AFieldThatDropsThePasteGetsNoTextCountedAsInserted)
{
    owner->command(QStringLiteral("load loading"));
    owner->command(QStringLiteral("focus loading"));
    dictate();
    const QString inserted = QStringLiteral("Klarinto · Tekst ingevoegd");
    const QString repair = QStringLiteral("Klarinto · Herstel nodig");
    bool saidInserted = false;
    EXPECT_TRUE(waitUntil(
        [&] {
            const QString status = running.status();
            saidInserted = saidInserted || status == inserted;
            return status == repair || (saidInserted && running.isIdle());
        },
        120000))
        << "the dictation did not end: " << running.status().toStdString();
    EXPECT_FALSE(saidInserted) << "a text the field dropped was counted as inserted";
    const QList<DictationHistoryRecord> records = history(running.home);
    ASSERT_FALSE(records.isEmpty());
    const auto newest = std::max_element(records.cbegin(), records.cend(),
                                         [](const auto &a, const auto &b) { return a.createdAt < b.createdAt; });
    ASSERT_FALSE(newest->transcript.isEmpty());
    EXPECT_FALSE(owner->value(QStringLiteral("loading")).contains(newest->transcript));
    EXPECT_TRUE(waitUntil([] { return clipboard(QStringLiteral("text/plain")) == userText; }));
    expectClipboardKept();
}

// A password field refuses the text: the refusal is shown, and the text, which may be a password,
// lands nowhere: not in the field, not in the history, not on the clipboard.
TEST_F(WaylandDictation, APasswordFieldRefusesTheTextAndNothingIsLeftOnTheClipboard)
{
    owner->command(QStringLiteral("hide"));
    const std::unique_ptr<TargetProcess> gtk =
        nativeTarget("GDK_BACKEND", "wayland", QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(KLARINTO_DELIVERY_TARGETS_DIR "/gtk_target.py")});
    ASSERT_TRUE(gtk->isReady());
    gtk->command(QStringLiteral("focus password"));
    ASSERT_TRUE(waitForFocusIn(gtk->pid())) << "the GTK window never got the keyboard focus";

    dictate();
    EXPECT_TRUE(running.waitForStatus(QStringLiteral("Klarinto · Niet ingevoegd"), 120000))
        << "the refusal was shown as: " << running.status().toStdString();
    EXPECT_TRUE(gtk->value(QStringLiteral("password")).isEmpty());
    EXPECT_TRUE(waitUntil([&] { return running.isIdle(); }, 30000));
    EXPECT_TRUE(history(running.home).isEmpty()) << "the refused text was saved";
    expectClipboardKept();
}

// sway runs a command of ours for each press and each release of the chord, each a process of its
// own. On a loaded machine the release of one chord can still be starting when the next press has
// been handed over: that late release must not end the new dictation.
TEST(WaylandChordCommands, AReleaseThatArrivesAfterTheNextPressLeavesThatDictationListening)
{
    if (!onSway()) GTEST_SKIP() << "only sway's bindings run a command for each press and each release";
    // A user whose sway bindings have run the program's commands before: it promises the chord.
    WaylandProgram running(chordSchemeSettings + "[desktopCommandArrived]\nwlroots=true\n");
    ASSERT_TRUE(running.waitForStatus(readyTitle, 120000)) << "the program says: " << running.status().toStdString();
    const QProcessEnvironment environment = running.program.process().processEnvironment();
    auto command = [&](const QString &option) {
        QProcess launch;
        launch.setProcessEnvironment(environment);
        launch.setProcessChannelMode(QProcess::ForwardedChannels);
        launch.start(QStringLiteral(KLARINTO_PROGRAM), {option});
        return launch.waitForFinished(10000) && launch.exitStatus() == QProcess::NormalExit ? launch.exitCode() : -1;
    };

    // The earlier chord's release: its process starts first and hands over last.
    QProcess lateRelease;
    lateRelease.setProcessEnvironment(environment);
    lateRelease.setProcessChannelMode(QProcess::ForwardedChannels);
    lateRelease.start(QStringLiteral("/bin/sh"),
                      {QStringLiteral("-c"), QStringLiteral("sleep 3; exec \"$0\" --dictation-released"),
                       QStringLiteral(KLARINTO_PROGRAM)});
    ASSERT_TRUE(lateRelease.waitForStarted());
    processEventsUntil([] { return false; }, 200);
    ASSERT_EQ(command(QStringLiteral("--dictation-pressed")), 0);
    ASSERT_TRUE(waitUntil([&] { return running.status().startsWith(listeningTitle); }, 15000))
        << "the press started nothing: " << running.status().toStdString();
    ASSERT_TRUE(waitUntil([&] { return lateRelease.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(lateRelease.exitCode(), 0) << "the late release found no running program";
    processEventsUntil([] { return false; }, 1000);
    EXPECT_TRUE(running.status().startsWith(listeningTitle))
        << "the late release ended the dictation: " << running.status().toStdString();

    ASSERT_EQ(command(QStringLiteral("--dictation-released")), 0);
    EXPECT_TRUE(waitUntil([&] { return !running.status().startsWith(listeningTitle); }, 15000))
        << "the chord's own release did not end the dictation";
}

} // namespace
