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

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <vector>

using namespace klarinto;
using namespace klarinto::test;
using namespace klarinto::testing;
using namespace std::chrono_literals;

namespace {

// The test asks the accessibility bus from its main thread; were the test program itself on that
// bus, a lookup that reaches it would wait for that very thread.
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

TEST(PortalWayland, AHeldChordReachesTheTapAsOnePressAndOneRelease)
{
    ASSERT_FALSE(compositor().isEmpty()) << "this test runs inside scripts/wayland-session.sh";
    SystemClock clock;
    auto shortcuts = std::make_shared<PortalGlobalShortcuts>(clock);
    const bool established = waitOn(shortcuts->establish(false));
    PortalKeyboardTap tap(shortcuts);
    std::vector<KeyEvent> seen;
    const KeyboardTapStart started = tap.start(chordRequest(), [&](const KeyEvent &event) {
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
    if (compositor() == QLatin1String("mutter")) {
        // GNOME asks first, in a dialog of its own: the user ticks remote interaction and shares.
        consenting.setProcessChannelMode(QProcess::ForwardedChannels);
        consenting.start(QStringLiteral("/usr/bin/python3"),
                         {QStringLiteral(KLARINTO_SOURCE_DIR "/tests/platform/freedesktop/accept_remote_desktop.py")});
    }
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

} // namespace
