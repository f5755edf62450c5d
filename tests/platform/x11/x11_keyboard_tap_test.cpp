/*
 * Synthetic key presses go to the X server, and the tests compare the two places they can end up:
 * the events the tap hands its listener and the text a focused field receives. Each test starts a
 * tap on a request, sends keys, then pumps events until a condition holds, because both sides
 * learn of a key only through the event loop. The recorded events are shared by every tap a test
 * starts through the fixture. Two tests put a relay between tap and server to delay the tap's
 * requests or cut its connection.
 */
#include "platform/x11/x11_keyboard_tap.h"

#include "x11_relay.h"
#include "xtest_keyboard.h"

#include <QLineEdit>

#include <X11/keysym.h>
#include <gtest/gtest.h>

// The XKB protocol header names a field `explicit`.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace klarinto {

// GoogleTest finds this by argument-dependent lookup, so it stands outside the unnamed namespace.
// Key codes print in decimal and flags in hexadecimal.
void PrintTo(const KeyEvent &e, std::ostream *os)
{
    *os << "{" << int(e.type) << ", " << e.keyCode << ", 0x" << std::hex << e.flags << "}";
}

namespace {

using testing::processEventsUntil;
using testing::RelayedConnection;
using testing::XTestKeyboard;

// Option is the Alt key here: the tests press Alt_L and expect the option flag.
constexpr std::uint64_t controlAndOption = hotkey_flag::control | hotkey_flag::option;

// A focused text field of "another program", and the listener's view of the keyboard.
class X11KeyboardTapTest : public ::testing::Test
{
protected:
    // Synthetic keys go to whatever window has the focus, so no test may type before the field is
    // both focused and active.
    void SetUp() override
    {
        field.show();
        field.activateWindow();
        ASSERT_TRUE(processEventsUntil([&] { return field.hasFocus() && field.isActiveWindow(); }));
    }

    // Starts `on` (the fixture's tap by default) with a handler that records into `events`.
    KeyboardTapStart start(KeyboardTapRequest request) { return start(tap, std::move(request)); }
    // The handler answers pass to every event. A key that is missing from the field was therefore
    // kept from it by the tap, not by the listener's verdict.
    KeyboardTapStart start(X11KeyboardTap &on, KeyboardTapRequest request)
    {
        return on.start(request, [this](const KeyEvent &e) {
            events.push_back(e);
            return KeyEventVerdict::pass;
        });
    }

    // Types a marker key and waits for it: every key sent before has then reached both sides.
    void settle(xcb_keysym_t marker, const QString &expectedText)
    {
        // The expected text is the whole content of the field so far, not only the marker, so a
        // key that leaked through earlier fails here.
        keyboard.tap(marker);
        EXPECT_TRUE(processEventsUntil([&] { return field.text() == expectedText; }))
            << "field holds \"" << field.text().toStdString() << "\"";
        // The field may show the marker before the tap's side has had its turn, so the event loop
        // runs once more before a test looks at the events.
        QCoreApplication::processEvents();
    }

    // The flag beside a chord says whether the tap must have it: a start fails when V or Space is
    // taken, but only reports L as unavailable. The last flag asks for the hold key to be watched,
    // which these chords do without.
    static KeyboardTapRequest controlOptionRequest()
    {
        return {{{{hotkey_key::v, controlAndOption}, true},
                 {{hotkey_key::space, controlAndOption}, true},
                 {{hotkey_key::l, controlAndOption}, false}},
                false};
    }

    QLineEdit field;
    XTestKeyboard keyboard;
    X11KeyboardTap tap;
    std::vector<KeyEvent> events;
};

TEST_F(X11KeyboardTapTest, ChordsReachTheListenerAndNotTheFocusedProgram)
{
    ASSERT_TRUE(start(controlOptionRequest()).started);
    settle(XK_a, "a");
    EXPECT_TRUE(events.empty()) << "ordinary keys are not the listener's";

    keyboard.press(XK_Control_L);
    keyboard.press(XK_Alt_L);
    keyboard.press(XK_Shift_L); // extra modifiers do not stop the chord
    keyboard.press(XK_v);
    // Letting go of the modifiers before V checks that the tap keeps following a chord once it has
    // begun: each release is reported with the flags that remain, and V still gets its key-up.
    keyboard.release(XK_Shift_L);
    keyboard.release(XK_Control_L);
    keyboard.release(XK_v);
    keyboard.release(XK_Alt_L);
    keyboard.press(XK_Control_L);
    keyboard.press(XK_Alt_L);
    keyboard.tap(XK_space);
    keyboard.tap(XK_l);
    keyboard.release(XK_Alt_L);
    keyboard.release(XK_Control_L);
    // The text "ab" shows that V, Space and L all stayed away from the field.
    settle(XK_b, "ab");

    // Shift never shows in the flags. Modifiers pressed before a chord, or released after its key
    // is up, leave no event, so the second round begins directly with Space.
    const std::vector<KeyEvent> expected{
        {KeyEventType::keyDown, hotkey_key::v, controlAndOption},
        {KeyEventType::flagsChanged, hotkey_key::other, controlAndOption},    // Shift released
        {KeyEventType::flagsChanged, hotkey_key::other, hotkey_flag::option}, // Control released: hold ends
        {KeyEventType::keyUp, hotkey_key::v, hotkey_flag::option},
        {KeyEventType::keyDown, hotkey_key::space, controlAndOption},
        {KeyEventType::keyUp, hotkey_key::space, controlAndOption},
        {KeyEventType::keyDown, hotkey_key::l, controlAndOption},
        {KeyEventType::keyUp, hotkey_key::l, controlAndOption},
    };
    EXPECT_EQ(events, expected);

    // The same chord again, now without a tap: the event count must stay as it was, while the
    // marker still reaches the field.
    tap.stop();
    keyboard.press(XK_Control_L);
    keyboard.press(XK_Alt_L);
    keyboard.tap(XK_v);
    keyboard.release(XK_Alt_L);
    keyboard.release(XK_Control_L);
    settle(XK_c, "abc");
    EXPECT_EQ(events.size(), expected.size()) << "a stopped tap hears nothing";
}

TEST_F(X11KeyboardTapTest, HoldKeyIsWatchedAndSwallowsSpaceWhileDown)
{
    ASSERT_TRUE(start({{{{hotkey_key::l, controlAndOption}, false}}, true}).started);
    EXPECT_EQ(tap.functionKeyLabel(), QStringLiteral("Rechter Ctrl"));
    EXPECT_EQ(X11KeyboardTap(QStringLiteral("Super_L")).functionKeyLabel(), QStringLiteral("Linker Super"));
    EXPECT_EQ(X11KeyboardTap(QStringLiteral("no such key")).functionKeyLabel(), QStringLiteral("Rechter Ctrl"))
        << "an unknown key name falls back to Right Control";

    // Space may be sent only once the tap reports that it swallows it. Sent sooner, it could reach
    // the field and spoil the expected text.
    keyboard.press(XK_Control_R);
    ASSERT_TRUE(processEventsUntil([&] { return tap.isSwallowingSpace(); }));
    keyboard.tap(XK_space);
    keyboard.tap(XK_c); // a chord of another program
    keyboard.release(XK_Control_R);
    ASSERT_TRUE(processEventsUntil([&] { return !tap.isSwallowingSpace(); }));
    keyboard.tap(XK_space); // without the hold key, Space is the program's
    // Two Spaces were typed but the text holds one: the blank before "b" is the Space typed after
    // the release.
    settle(XK_b, " b");

    // The hold key arrives as the function key with its own flag, yet Space during the hold
    // carries the control flag, since Right Control is also a Control key. Other keys are reported
    // by their key-down alone, without a code of their own. The Space after the release is not
    // reported at all.
    const std::vector<KeyEvent> expected{
        {KeyEventType::flagsChanged, hotkey_key::function, hotkey_flag::secondaryFunction},
        {KeyEventType::keyDown, hotkey_key::space, hotkey_flag::control},
        {KeyEventType::keyUp, hotkey_key::space, hotkey_flag::control},
        {KeyEventType::keyDown, hotkey_key::other, 0},
        {KeyEventType::flagsChanged, hotkey_key::function, 0},
        {KeyEventType::keyDown, hotkey_key::other, 0}, // the marker key
    };
    EXPECT_EQ(events, expected);
}

// Fast key repeat for the length of a test; the server's own setting comes back afterwards.
class FastKeyRepeat
{
public:
    explicit FastKeyRepeat(xcb_connection_t *connection) : m_connection(connection)
    {
        // A client has to announce its use of XKB before the server accepts its other XKB
        // requests.
        std::free(xcb_xkb_use_extension_reply(m_connection, xcb_xkb_use_extension(m_connection, 1, 0), nullptr));
        auto *controls = xcb_xkb_get_controls_reply(
            m_connection, xcb_xkb_get_controls(m_connection, XCB_XKB_ID_USE_CORE_KBD), nullptr);
        // Without a reply the members keep their initial values, and those are what the destructor
        // sets.
        if (controls) {
            m_delay = controls->repeatDelay;
            m_interval = controls->repeatInterval;
            std::free(controls);
        }
        set(30, 20);
    }
    ~FastKeyRepeat() { set(m_delay, m_interval); }

private:
    void set(std::uint16_t delay, std::uint16_t interval)
    {
        // The server changes only the controls named in the mask, here the repeat timing, so this
        // array and the zeros around it have no effect.
        const std::uint8_t perKeyRepeat[32] = {};
        xcb_xkb_set_controls(m_connection, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                             XCB_XKB_BOOL_CTRL_REPEAT_KEYS, delay, interval, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                             perKeyRepeat);
        // Asking for the focus is a round trip: its reply comes after the server has handled the
        // request before it, so the new timing holds when this returns.
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

    // Borrowed, and used again in the destructor, so the connection must outlive this object.
    xcb_connection_t *m_connection;
    std::uint16_t m_delay = 660;
    std::uint16_t m_interval = 40;
};

TEST_F(X11KeyboardTapTest, AHeldChordRepeatsWithoutReleases)
{
    // Repeats as release-press pairs would make a held Control-Alt-Space toggle hands-free again
    // and again.
    ASSERT_TRUE(start(controlOptionRequest()).started);
    FastKeyRepeat fastRepeat(keyboard.connection());
    auto count = [&](KeyEventType type) {
        return std::count_if(events.begin(), events.end(),
                             [&](const KeyEvent &e) { return e.keyCode == hotkey_key::space && e.type == type; });
    };
    keyboard.press(XK_Control_L);
    keyboard.press(XK_Alt_L);
    keyboard.press(XK_space);
    // At a 30 ms delay and a 20 ms interval the third key-down is due about 50 ms after the press;
    // at 660 and 40 it would take 700 ms.
    ASSERT_TRUE(processEventsUntil([&] { return count(KeyEventType::keyDown) >= 3; }));
    keyboard.release(XK_space);
    keyboard.release(XK_Alt_L);
    keyboard.release(XK_Control_L);
    ASSERT_TRUE(processEventsUntil([&] { return count(KeyEventType::keyUp) >= 1; }));
    EXPECT_EQ(count(KeyEventType::keyUp), 1);
    EXPECT_EQ(events.back().type, KeyEventType::keyUp) << "no key-down after the one release";
}

TEST_F(X11KeyboardTapTest, SpaceTypedAfterTheHoldKeyReachesTheProgramWhileTheGrabIsStillBeingReleased)
{
    RelayedConnection connection;
    // Declared after the relay, so the tap is destroyed first and its connection still exists
    // while it lets go.
    X11KeyboardTap late(defaultHoldKey, connection.connector());
    ASSERT_TRUE(start(late, {{}, true}).started);
    keyboard.press(XK_Control_R);
    ASSERT_TRUE(processEventsUntil([&] { return late.isSwallowingSpace(); }));
    keyboard.tap(XK_space);
    // The key-up comes only once the server has taken everything the tap said about the key-down.
    ASSERT_TRUE(processEventsUntil([&] { return events.size() == 3; })) << "Space during the hold is the listener's";

    // The server takes the next Space while it still holds the grab: the tap's ungrab is late.
    connection.holdRequests();
    // The tap stops swallowing as soon as it hears of the release, although its ungrab is still
    // held in the relay. The Space that follows is thus caught by a grab the tap has already given
    // up, and must end up in the field without becoming an event.
    keyboard.release(XK_Control_R);
    ASSERT_TRUE(processEventsUntil([&] { return !late.isSwallowingSpace(); }));
    keyboard.tap(XK_space); // returns once the server has taken the key
    connection.releaseRequests();
    settle(XK_b, " b");

    const std::vector<KeyEvent> expected{
        {KeyEventType::flagsChanged, hotkey_key::function, hotkey_flag::secondaryFunction},
        {KeyEventType::keyDown, hotkey_key::space, hotkey_flag::control},
        {KeyEventType::keyUp, hotkey_key::space, hotkey_flag::control},
        {KeyEventType::flagsChanged, hotkey_key::function, 0},
        {KeyEventType::keyDown, hotkey_key::other, 0}, // the marker key
    };
    EXPECT_EQ(events, expected);
}

TEST_F(X11KeyboardTapTest, ALostServerIsALostTap)
{
    RelayedConnection connection;
    X11KeyboardTap lost(defaultHoldKey, connection.connector());
    ASSERT_TRUE(start(lost, controlOptionRequest()).started);
    connection.cut();
    ASSERT_TRUE(processEventsUntil([&] { return !events.empty(); }));
    // The loss comes through the same handler as the keys, and exactly once.
    EXPECT_EQ(events, std::vector<KeyEvent>{{KeyEventType::tapLost}});
    lost.stop(); // safe on a tap that has already let go
}

TEST_F(X11KeyboardTapTest, ChordHeldByAnotherProgram)
{
    // The keyboard's connection plays the other program: it is a separate client, and X refuses a
    // key and modifier combination that another client has already grabbed.
    auto grabByAnotherProgram = [&](xcb_keysym_t keysym) {
        xcb_connection_t *other = keyboard.connection();
        xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(other);
        xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, keysym);
        xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
        xcb_grab_key(other, 0, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, codes[0], XCB_GRAB_MODE_ASYNC,
                     XCB_GRAB_MODE_ASYNC);
        std::free(codes);
        xcb_key_symbols_free(symbols);
        // The grab has to be in place at the server before the tap tries for the same chord.
        keyboard.sync();
    };

    grabByAnotherProgram(XK_l); // the screen lock of several desktops
    const KeyboardTapStart withoutCorrection = start(controlOptionRequest());
    EXPECT_TRUE(withoutCorrection.started);
    EXPECT_EQ(withoutCorrection.unavailableOptionalChords,
              (std::vector<GlobalHotkeyConfiguration>{{hotkey_key::l, controlAndOption}}));
    // The running tap holds Control-Alt-V itself, so without this stop the other program's grab of
    // V would be the one refused.
    tap.stop();

    grabByAnotherProgram(XK_v);
    EXPECT_FALSE(start(controlOptionRequest()).started);
    // Nothing of the failed start stays behind: Control-Alt-Space is free for the next client.
    X11KeyboardTap second;
    EXPECT_TRUE(second
                    .start({{{{hotkey_key::space, controlAndOption}, true}}, false},
                           [](const KeyEvent &) { return KeyEventVerdict::pass; })
                    .started);
}

} // namespace
} // namespace klarinto
