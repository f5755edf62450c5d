// The portal routes on a real Wayland desktop (scripts/wayland-session.sh): a chord pressed through
// the desktop's remote-control portal reaches the keyboard tap as press and release, and the
// synthesizer's paste chords paste into a native Wayland window, each whole. On mutter 43
// GlobalShortcuts has no backend: the tap must say so rather than wait for keys that never come;
// sway has no remote-control portal at all.
#include "platform/freedesktop/atspi_accessibility.h"
#include "platform/freedesktop/portal_global_shortcuts.h"
#include "platform/freedesktop/portal_keyboard_synthesizer.h"
#include "platform/freedesktop/portal_keyboard_tap.h"
#include "program_home.h"
#include "remote_desktop_fingers.h"
#include "support/task_wait.h"

#include "../../delivery/target_process.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

using namespace klarinto;
using namespace klarinto::test;
using namespace klarinto::testing;
using namespace std::chrono_literals;

namespace {

// The test asks the accessibility bus from its main thread; were the test program itself on that
// bus, a lookup that reaches it would wait for that very thread.
// The program's app id, which it tells the portal before its first call, as the program does (GNOME
// 48 binds shortcuts only for a program it can name).
const bool knownByItsAppId = [] {
    QGuiApplication::setDesktopFileName(QStringLiteral("app.klarinto.Klarinto"));
    return true;
}();

const bool notAccessibleItself = [] {
    qputenv("QT_ACCESSIBILITY", "0");
    qunsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
    return true;
}();

QString compositor()
{
    return qEnvironmentVariable("KLARINTO_WAYLAND_COMPOSITOR");
}

void runFor(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

KeyboardTapRequest chordRequest()
{
    constexpr std::uint64_t flags = hotkey_flag::control | hotkey_flag::option;
    KeyboardTapRequest request;
    request.chords = {
        {{hotkey_key::v, flags}, true}, {{hotkey_key::space, flags}, true}, {{hotkey_key::l, flags}, false}};
    return request;
}

// A user's answer to one of GNOME's dialogs, through the accessibility bus: `script` is a
// tests/platform/freedesktop script that presses the dialog's button.
void answerGnomeDialog(QProcess &user, const char *script, bool refuse = false)
{
    user.setProcessChannelMode(QProcess::ForwardedChannels);
    QStringList arguments{QStringLiteral(KLARINTO_SOURCE_DIR "/tests/platform/freedesktop/") + QLatin1String(script)};
    if (refuse) arguments << QStringLiteral("--refuse");
    user.start(QStringLiteral("/usr/bin/python3"), arguments);
}

// The bus name of the desktop's portal backend and who holds it now (empty: nobody).
const QString gnomeBackend = QStringLiteral("org.freedesktop.impl.portal.desktop.gnome");
QString ownerOf(const QString &name)
{
    return QDBusConnection::sessionBus().interface()->serviceOwner(name).value();
}

// Keys pressed through mutter's own remote desktop, which asks nothing and goes on when the
// portal's backend ends.
class MutterKeys
{
public:
    MutterKeys()
    {
        QDBusMessage created =
            call(QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), m_service, QStringLiteral("CreateSession"), {});
        if (created.type() != QDBusMessage::ReplyMessage) return;
        m_session = created.arguments().value(0).value<QDBusObjectPath>().path();
        m_ready = call(m_session, m_service + QStringLiteral(".Session"), QStringLiteral("Start"), {}).type() ==
                  QDBusMessage::ReplyMessage;
        if (m_ready) key(0xffe1, false);
    }
    ~MutterKeys()
    {
        if (!m_session.isEmpty()) call(m_session, m_service + QStringLiteral(".Session"), QStringLiteral("Stop"), {});
    }
    bool isReady() const { return m_ready; }
    void key(int keysym, bool down)
    {
        call(m_session, m_service + QStringLiteral(".Session"), QStringLiteral("NotifyKeyboardKeysym"),
             {uint(keysym), down});
    }
    // Ctrl+Alt+`keysym`, held a moment, in a user's order.
    void chord(int keysym)
    {
        for (const int k : {keysymControl, keysymAlt, keysym}) key(k, true);
        runFor(300);
        for (const int k : {keysym, keysymAlt, keysymControl}) key(k, false);
    }

private:
    QDBusMessage call(const QString &path, const QString &interface, const QString &method,
                      const QVariantList &arguments)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(m_service, path, interface, method);
        message.setArguments(arguments);
        return QDBusConnection::sessionBus().call(message, QDBus::Block, 10000);
    }

    const QString m_service = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
    QString m_session;
    bool m_ready = false;
};

bool onGnomeShell()
{
    return compositor() == QLatin1String("gnome");
}

bool onKwin()
{
    return compositor() == QLatin1String("kwin");
}

TEST(PortalWayland, AHeldChordReachesTheTapAsOnePressAndOneRelease)
{
    ASSERT_FALSE(compositor().isEmpty()) << "this test runs inside scripts/wayland-session.sh";
    SystemClock clock;
    QTemporaryDir home;
    const QString boundMarker = home.filePath(QStringLiteral("global-shortcuts-bound"));
    auto shortcuts = std::make_shared<PortalGlobalShortcuts>(clock, PortalBus(), PortalShortcutsTiming(), boundMarker);
    bool established = waitOn(shortcuts->establish(false));
    if (onGnomeShell()) {
        // GNOME 48 binds only when asked, in a dialog of its settings: until the user adds them
        // the session holds none of the chords. Refused, nothing is bound; added, all are.
        EXPECT_FALSE(established);
        EXPECT_EQ(shortcuts->state(), PortalShortcutsState::missingShortcuts);
        QProcess user;
        answerGnomeDialog(user, "accept_global_shortcuts.py", true);
        EXPECT_FALSE(waitOn(shortcuts->establish(true)));
        EXPECT_TRUE(user.waitForFinished(35000) && user.exitCode() == 0) << "the dialog did not come";
        EXPECT_EQ(shortcuts->state(), PortalShortcutsState::missingShortcuts);
        answerGnomeDialog(user, "accept_global_shortcuts.py");
        established = waitOn(shortcuts->establish(true));
        EXPECT_TRUE(user.waitForFinished(35000) && user.exitCode() == 0) << "the dialog did not come";
    }
    if (onKwin() && !established) {
        // Plasma 6 binds only when asked too, but asks the user nothing: it binds the chords at
        // once (and opens its System Settings on them). Plasma 5.27 bound them with the session.
        EXPECT_EQ(shortcuts->state(), PortalShortcutsState::missingShortcuts);
        established = waitOn(shortcuts->establish(true));
    }
    auto tap = std::make_unique<PortalKeyboardTap>(shortcuts);
    std::vector<KeyEvent> seen;
    const KeyboardTapStart started = tap->start(chordRequest(), [&](const KeyEvent &event) {
        seen.push_back(event);
        return KeyEventVerdict::swallow;
    });
    if (compositor() == QLatin1String("mutter") || compositor() == QLatin1String("sway")) {
        // GNOME 43 and wlroots have no GlobalShortcuts backend; the frontend's answer is a refusal
        // (sway's users bind the chords in its own configuration).
        EXPECT_FALSE(established);
        EXPECT_EQ(shortcuts->state(), PortalShortcutsState::unavailable);
        EXPECT_FALSE(started.started);
        EXPECT_EQ(started.failure, KeyboardTapFailure::unavailable);
        return;
    }
    ASSERT_TRUE(established) << "the desktop gave the program no shortcut session";
    ASSERT_TRUE(started.started);

    // GNOME asks before the fingers' keys too.
    QProcess consenting;
    if (onGnomeShell()) answerGnomeDialog(consenting, "accept_remote_desktop.py");
    Fingers fingers(clock);
    ASSERT_TRUE(fingers.isReady());
    fingers.chord('v', true);
    // Held past the desktop's key repeat.
    runFor(1200);
    fingers.chord('v', false);
    EXPECT_TRUE(waitUntil([&] { return seen.size() >= 2; }, 5000));
    runFor(300);
    constexpr std::uint64_t flags = hotkey_flag::control | hotkey_flag::option;
    const std::vector<KeyEvent> expected{{KeyEventType::keyDown, hotkey_key::v, flags},
                                         {KeyEventType::keyUp, hotkey_key::v, flags}};
    EXPECT_EQ(seen, expected);

    if (onKwin() || onGnomeShell()) {
        // The desktop keeps what it bound: the program's next start has its chords without a
        // dialog (KDE lists them; GNOME binds them again when asked, silently).
        tap.reset();
        shortcuts.reset();
        runFor(300);
        auto next = std::make_shared<PortalGlobalShortcuts>(clock, PortalBus(), PortalShortcutsTiming(), boundMarker);
        EXPECT_TRUE(waitOn(next->establish(false))) << "the next start found its chords unbound";
    }
}

TEST(PortalWayland, ThePasteChordPastesIntoANativeWindow)
{
    ASSERT_FALSE(compositor().isEmpty()) << "this test runs inside scripts/wayland-session.sh";
    qputenv("QT_QPA_PLATFORM", "wayland");
    TargetProcess target(QStringLiteral(KLARINTO_DELIVERY_QT_TARGET), {});
    qunsetenv("QT_QPA_PLATFORM");
    ASSERT_TRUE(target.isReady());
    target.command(QStringLiteral("focus line"));
    // Asked of the window's own tree: the focus event may have come before this test listened
    // for it (under load, often).
    AtspiAccessibility accessibility{std::chrono::seconds(5)};
    const auto targetFocused = [&] { return accessibility.focusedElement(target.pid()) != nullptr; };
    ASSERT_TRUE(waitUntil(targetFocused, 30000)) << "the native window never got the keyboard focus";

    // The window in front owns the clipboard: its text is what a paste brings.
    ASSERT_TRUE(target.command(QStringLiteral("clipboard-set")).value(QStringLiteral("ok")).toBool());
    const QString text = QStringLiteral("wachtwoord van de gebruiker");

    SystemClock clock;
    auto shortcuts = std::make_shared<PortalGlobalShortcuts>(clock);
    (void)waitOn(shortcuts->establish(false));
    PortalKeyboardSynthesizer synthesizer(clock, shortcuts);
    if (compositor() == QLatin1String("sway")) {
        // wlroots has no remote-control portal: the route says so, and the session lends the
        // program a virtual keyboard instead (platform_wayland_clipboard_test).
        EXPECT_EQ(waitOn(synthesizer.requestConsent()), SyntheticKeysConsent::unavailable);
        return;
    }
    QProcess consenting;
    // GNOME asks first, in a dialog of its own: the user ticks remote interaction and shares.
    if (compositor() == QLatin1String("mutter") || onGnomeShell())
        answerGnomeDialog(consenting, "accept_remote_desktop.py");
    ASSERT_EQ(waitOn(synthesizer.requestConsent()), SyntheticKeysConsent::granted);
    consenting.waitForFinished(5000);
    // The dialog took the focus; the desktop gives it back to the window that had it.
    ASSERT_TRUE(waitUntil(targetFocused, 30000)) << "the focus did not come back to the native window";
    // As at a user's first paste, which comes long after the consent at start: headless mutter
    // has been seen to lose the first modifier pressed right as the focus came back.
    runFor(500);

    // Chord after chord: the portal could hand a chord's keys to the desktop swapped (a 'v' before
    // its Control types a stray letter), so a few in a row show whether their order holds.
    constexpr int chords = 12;
    for (int i = 0; i < chords; ++i) {
        ASSERT_TRUE(synthesizer.press(SyntheticShortcut::paste));
        runFor(12);
        ASSERT_TRUE(synthesizer.release(SyntheticShortcut::paste));
        EXPECT_TRUE(waitOn(synthesizer.chordDelivered(SyntheticShortcut::paste)));
    }
    EXPECT_TRUE(waitUntil([&] { return target.value(QStringLiteral("line")) == text.repeated(chords); }, 10000))
        << "the line holds " << target.value(QStringLiteral("line")).toStdString();
}

// Where the portal keeps consent (version 2: GNOME 48, Plasma 6) the program's next start opens its
// remote-control session without a dialog; a version 1 portal (Debian 12) keeps nothing.
TEST(PortalWayland, ASecondStartAsksNoConsentWhereThePortalKeepsIt)
{
    ASSERT_FALSE(compositor().isEmpty()) << "this test runs inside scripts/wayland-session.sh";
    SystemClock clock;
    QTemporaryDir folder;
    const PortalRestoreToken token(folder.filePath(QStringLiteral("remote-desktop-token")));
    // A dialog nobody answers ends the request: the second start must not wait on one.
    PortalKeysTiming timing;
    timing.consentDialog = std::chrono::seconds(20);
    const auto start = [&] {
        return std::make_unique<PortalKeyboardSynthesizer>(clock, nullptr, PortalBus(), timing, token);
    };
    auto first = start();
    if (compositor() == QLatin1String("sway")) {
        EXPECT_EQ(waitOn(first->requestConsent()), SyntheticKeysConsent::unavailable);
        return;
    }
    QProcess consenting;
    if (compositor() == QLatin1String("mutter") || onGnomeShell())
        answerGnomeDialog(consenting, "accept_remote_desktop.py");
    ASSERT_EQ(waitOn(first->requestConsent()), SyntheticKeysConsent::granted);
    consenting.waitForFinished(5000);
    first.reset();

    QDBusMessage get = QDBusMessage::createMethodCall(
        portalService, portalObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.portal.RemoteDesktop") << QStringLiteral("version");
    const QDBusMessage version = QDBusConnection::sessionBus().call(get);
    ASSERT_EQ(version.type(), QDBusMessage::ReplyMessage);
    if (version.arguments().value(0).value<QDBusVariant>().variant().toUInt() < 2) {
        EXPECT_TRUE(token.load().isEmpty()) << "a version 1 portal gave a token";
        return;
    }
    if (onGnomeShell()) {
        EXPECT_FALSE(token.load().isEmpty()) << "GNOME gave no restore token";
    }
    auto second = start();
    EXPECT_EQ(waitOn(second->requestConsent()), SyntheticKeysConsent::granted) << "the second start asked again";
}

// GNOME keeps its consent dialog up until the user answers it. A program that stops waiting closes
// the request, and the dialog goes with it: left up for a session that is gone, the user's Share
// would end GNOME's portal backend. A user who answers long after the dialog came keeps the
// consent (time runs on a clock of the test's own: ten minutes pass while the dialog is up).
TEST(PortalWayland, AConsentAnsweredLateIsKeptAndOneGivenUpOnTakesItsDialogAlong)
{
    ASSERT_FALSE(compositor().isEmpty()) << "this test runs inside scripts/wayland-session.sh";
    if (!onGnomeShell() && compositor() != QLatin1String("mutter"))
        GTEST_SKIP() << "only GNOME asks in a dialog of its own";
    QTemporaryDir folder;
    const PortalRestoreToken token(folder.filePath(QStringLiteral("remote-desktop-token")));
    {
        SCOPED_TRACE("the program stops waiting");
        SystemClock clock;
        PortalKeysTiming timing;
        timing.consentDialog = std::chrono::seconds(8);
        PortalKeyboardSynthesizer synthesizer(clock, nullptr, PortalBus(), timing, token);
        EXPECT_EQ(waitOn(synthesizer.requestConsent()), SyntheticKeysConsent::notAsked)
            << "an unanswered dialog is no answer";
        const QString backend = ownerOf(gnomeBackend);
        EXPECT_FALSE(backend.isEmpty());
        // A user who comes back now finds no dialog to share.
        QProcess user;
        user.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        user.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral(KLARINTO_SOURCE_DIR "/tests/platform/freedesktop/accept_remote_desktop.py"),
                    QStringLiteral("--wait"), QStringLiteral("10")});
        ASSERT_TRUE(user.waitForFinished(40000));
        EXPECT_NE(user.exitCode(), 0) << "the dialog stayed up after the program stopped waiting";
        runFor(1000);
        EXPECT_EQ(ownerOf(gnomeBackend), backend) << "the portal's backend ended";
    }
    SCOPED_TRACE("the user answers ten minutes later");
    VirtualClock clock;
    PortalKeyboardSynthesizer synthesizer(clock, nullptr, PortalBus(), PortalKeysTiming(), token);
    QProcess user;
    user.setProcessChannelMode(QProcess::SeparateChannels);
    user.setReadChannel(QProcess::StandardOutput);
    user.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral(KLARINTO_SOURCE_DIR "/tests/platform/freedesktop/accept_remote_desktop.py"),
                QStringLiteral("--delay"), QStringLiteral("3")});
    TaskOutcome<SyntheticKeysConsent> asked;
    auto asking = record(synthesizer.requestConsent(), &asked);
    ASSERT_TRUE(waitUntil([&] { return user.canReadLine() || user.state() == QProcess::NotRunning; }, 60000));
    ASSERT_TRUE(user.readLine().startsWith("dialog shown")) << "no dialog came";
    for (int minute = 0; minute < 10; ++minute) {
        clock.advance(std::chrono::minutes(1));
        runFor(50);
    }
    EXPECT_TRUE(waitUntil([&] { return asked.done(); }, 60000)) << "the user's answer was not heard";
    ASSERT_TRUE(user.waitForFinished(40000));
    EXPECT_EQ(user.exitCode(), 0) << user.readAllStandardError().toStdString();
    ASSERT_TRUE(asked.done());
    EXPECT_EQ(asked.get(), SyntheticKeysConsent::granted);
    if (onGnomeShell()) {
        EXPECT_FALSE(token.load().isEmpty()) << "GNOME gave no restore token";
    }
}

// When GNOME's portal backend ends (a crash), the portal keeps the program's shortcut session while
// the desktop no longer sends its keys: the program finds out, closes it, and binds the chords again
// in a new session, without a dialog, so that what it says of its shortcuts holds for a key press.
TEST(PortalWayland, AfterThePortalBackendEndsTheChordsReachTheProgramAgain)
{
    ASSERT_FALSE(compositor().isEmpty()) << "this test runs inside scripts/wayland-session.sh";
    if (!onGnomeShell()) GTEST_SKIP() << "GNOME 48's backend is the one seen to end";
    SystemClock clock;
    QTemporaryDir home;
    const QString boundMarker = home.filePath(QStringLiteral("global-shortcuts-bound"));
    auto shortcuts = std::make_shared<PortalGlobalShortcuts>(clock, PortalBus(), PortalShortcutsTiming(), boundMarker);
    if (!waitOn(shortcuts->establish(false))) {
        // GNOME asks the first time the program binds in this desktop (it may remember an earlier
        // test's answer: then no dialog comes).
        QProcess user;
        answerGnomeDialog(user, "accept_global_shortcuts.py");
        ASSERT_TRUE(waitOn(shortcuts->establish(true))) << "the chords were not bound";
        // Bound: the user has nothing more to answer.
        user.kill();
        user.waitForFinished();
    }
    MutterKeys keys;
    ASSERT_TRUE(keys.isReady());
    std::vector<KeyEvent> seen;
    const auto startTap = [&] {
        auto tap = std::make_unique<PortalKeyboardTap>(shortcuts);
        const bool started = tap->start(chordRequest(),
                                        [&](const KeyEvent &event) {
                                            seen.push_back(event);
                                            return KeyEventVerdict::swallow;
                                        })
                                 .started;
        return started ? std::move(tap) : nullptr;
    };
    const auto chordReachesTheTap = [&] {
        seen.clear();
        keys.chord('v');
        return waitUntil([&] { return seen.size() >= 2; }, 10000) && seen.front().type == KeyEventType::keyDown;
    };
    auto tap = startTap();
    ASSERT_TRUE(tap);
    ASSERT_TRUE(chordReachesTheTap()) << "the chord did not reach the tap before the backend ended";

    const QString backend = ownerOf(gnomeBackend);
    ASSERT_FALSE(backend.isEmpty());
    const uint pid = QDBusConnection::sessionBus().interface()->servicePid(backend).value();
    ASSERT_GT(pid, 0u);
    seen.clear();
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    EXPECT_TRUE(waitUntil([&] { return !seen.empty() && seen.front().type == KeyEventType::tapLost; }, 20000))
        << "the program still counted on a session the desktop had forgotten";
    EXPECT_EQ(shortcuts->state(), PortalShortcutsState::unknown);

    // What the program does on a lost tap: ask again, and listen on the new session.
    tap.reset();
    ASSERT_TRUE(waitOn(shortcuts->establish(false))) << "the chords were not bound again";
    tap = startTap();
    ASSERT_TRUE(tap);
    EXPECT_TRUE(chordReachesTheTap()) << "the chord did not reach the program after the backend ended";
}

} // namespace
