#include "platform/x11/x11_keyboard_tap.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xcbext.h>
#include <xcb/xinput.h>
// The XKB protocol header names a field `explicit`.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <cstdlib>

namespace klarinto {

namespace {

constexpr std::uint16_t chordModifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
// Shift, Caps Lock, Num Lock and Super never stop a chord: a passive grab matches its modifier
// set exactly, so each chord is grabbed once per combination of these.
constexpr std::uint16_t ignoredModifiers[] = {XCB_MOD_MASK_SHIFT, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_4};

std::uint32_t keysymOf(std::uint16_t keyCode)
{
    switch (keyCode) {
    case hotkey_key::v:
        return XK_v;
    case hotkey_key::l:
        return XK_l;
    case hotkey_key::space:
        return XK_space;
    }
    return NoSymbol;
}

std::uint64_t flagsOf(std::uint16_t state)
{
    std::uint64_t flags = 0;
    if (state & XCB_MOD_MASK_CONTROL) flags |= hotkey_flag::control;
    if (state & XCB_MOD_MASK_1) flags |= hotkey_flag::option;
    return flags;
}

template <typename T>
struct FreeDeleter {
    void operator()(T *p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter<T>>;

} // namespace

X11KeyboardTap::X11KeyboardTap(QString holdKey, Connect connect, QObject *parent)
    : QObject(parent), m_holdKeyName(std::move(holdKey)), m_connect(std::move(connect))
{
    if (!m_connect) m_connect = [](int *screen) { return xcb_connect(nullptr, screen); };
    // A misspelt setting must not leave the user without a way to dictate.
    if (XStringToKeysym(m_holdKeyName.toLatin1().constData()) == NoSymbol) m_holdKeyName = defaultHoldKey;
}

X11KeyboardTap::~X11KeyboardTap()
{
    stop();
}

QString X11KeyboardTap::functionKeyLabel() const
{
    return holdKeyLabel(m_holdKeyName);
}

KeyboardTapStart X11KeyboardTap::start(const KeyboardTapRequest &request, Handler handler)
{
    stop();
    if (!connect()) return {};

    KeyboardTapStart result{true, {}};
    for (const KeyboardTapChord &chord : request.chords) {
        if (grabChord(chord.shortcut)) continue;
        if (chord.required) {
            disconnect();
            return {};
        }
        result.unavailableOptionalChords.push_back(chord.shortcut);
    }

    m_observeFunctionKey = request.observeFunctionKey;
    if (m_observeFunctionKey) {
        const KeySym holdKeysym = XStringToKeysym(m_holdKeyName.toLatin1().constData());
        m_holdKeycodes = holdKeysym == NoSymbol ? std::vector<std::uint8_t>{} : keycodesOf(holdKeysym);
        if (m_holdKeycodes.empty() || !selectRawKeyEvents()) {
            disconnect();
            return {};
        }
    }
    xcb_flush(m_connection);

    m_handler = std::move(handler);
    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, this, &X11KeyboardTap::drain);
    // Replies read while waiting for something else leave their events queued without waking the
    // socket notifier; look again before the loop sleeps.
    m_aboutToBlock = QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                                      this, &X11KeyboardTap::drain);
    return result;
}

void X11KeyboardTap::stop()
{
    m_handler = nullptr;
    disconnect();
}

bool X11KeyboardTap::connect()
{
    int screenNumber = 0;
    m_connection = m_connect(&screenNumber);
    if (xcb_connection_has_error(m_connection)) {
        xcb_disconnect(m_connection);
        m_connection = nullptr;
        return false;
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    m_root = screens.data->root;

    // Without this, a held key repeats as release-press pairs and a held chord would toggle.
    XcbReply<xcb_xkb_use_extension_reply_t> xkb(
        xcb_xkb_use_extension_reply(m_connection, xcb_xkb_use_extension(m_connection, 1, 0), nullptr));
    if (xkb && xkb->supported) {
        free(xcb_xkb_per_client_flags_reply(m_connection,
                                            xcb_xkb_per_client_flags(m_connection, XCB_XKB_ID_USE_CORE_KBD,
                                                                     XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                                                     XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0,
                                                                     0, 0),
                                            nullptr));
    }

    m_keySymbols = xcb_key_symbols_alloc(m_connection);
    XcbReply<xcb_get_modifier_mapping_reply_t> mapping(
        xcb_get_modifier_mapping_reply(m_connection, xcb_get_modifier_mapping(m_connection), nullptr));
    if (mapping) {
        const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(mapping.get());
        for (int modifier = 0; modifier < 8; ++modifier)
            for (int i = 0; i < mapping->keycodes_per_modifier; ++i)
                if (const auto code = codes[modifier * mapping->keycodes_per_modifier + i])
                    m_modifierMaskOfKeycode[code] |= std::uint16_t(1u << modifier);
    }
    return m_keySymbols != nullptr;
}

void X11KeyboardTap::disconnect()
{
    if (!m_connection) return;
    QObject::disconnect(m_aboutToBlock);
    m_aboutToBlock = {};
    m_notifier.reset();
    // Closing the connection releases every grab and selection it holds.
    if (m_keySymbols) xcb_key_symbols_free(m_keySymbols);
    m_keySymbols = nullptr;
    xcb_disconnect(m_connection);
    m_connection = nullptr;
    m_grabs.clear();
    m_holdKeycodes.clear();
    m_modifierMaskOfKeycode.clear();
    m_spaceGrabbed = false;
    m_spaceGrabConfirmed = false;
    m_spaceGrabSync.reset();
    m_spaceHeldByListener = false;
    m_observeFunctionKey = false;
}

std::vector<std::uint8_t> X11KeyboardTap::keycodesOf(std::uint32_t keysym) const
{
    std::vector<std::uint8_t> out;
    std::unique_ptr<xcb_keycode_t, FreeDeleter<xcb_keycode_t>> codes(xcb_key_symbols_get_keycode(m_keySymbols, keysym));
    for (const xcb_keycode_t *c = codes.get(); c && *c != XCB_NO_SYMBOL; ++c) out.push_back(*c);
    return out;
}

bool X11KeyboardTap::grabChord(const GlobalHotkeyConfiguration &chord)
{
    const std::vector<std::uint8_t> keycodes = keycodesOf(keysymOf(chord.keyCode));
    if (keycodes.empty()) return false;
    std::uint16_t modifiers = 0;
    if (chord.modifiers & hotkey_flag::control) modifiers |= XCB_MOD_MASK_CONTROL;
    if (chord.modifiers & hotkey_flag::option) modifiers |= XCB_MOD_MASK_1;

    std::vector<Grab> made;
    std::vector<xcb_void_cookie_t> cookies;
    for (std::uint8_t keycode : keycodes) {
        for (unsigned variant = 0; variant < (1u << std::size(ignoredModifiers)); ++variant) {
            std::uint16_t mask = modifiers;
            for (size_t bit = 0; bit < std::size(ignoredModifiers); ++bit)
                if (variant & (1u << bit)) mask |= ignoredModifiers[bit];
            made.push_back({keycode, mask});
            cookies.push_back(
                xcb_grab_key_checked(m_connection, 0, m_root, mask, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
    }
    bool ok = true;
    for (auto cookie : cookies) {
        if (xcb_generic_error_t *error = xcb_request_check(m_connection, cookie)) {
            ok = false; // BadAccess: another client holds the chord
            free(error);
        }
    }
    if (!ok) {
        for (const Grab &g : made) xcb_ungrab_key(m_connection, g.keycode, m_root, g.modifiers);
        return false;
    }
    m_grabs.insert(m_grabs.end(), made.begin(), made.end());
    return true;
}

bool X11KeyboardTap::selectRawKeyEvents()
{
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(m_connection, &xcb_input_id);
    if (!extension || !extension->present) return false;
    m_xinputOpcode = extension->major_opcode;
    XcbReply<xcb_input_xi_query_version_reply_t> version(
        xcb_input_xi_query_version_reply(m_connection, xcb_input_xi_query_version(m_connection, 2, 2), nullptr));
    if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 2))
        return false;

    struct {
        xcb_input_event_mask_t head;
        std::uint32_t mask;
    } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
                XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
                    XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS};
    xcb_generic_error_t *error =
        xcb_request_check(m_connection, xcb_input_xi_select_events_checked(m_connection, m_root, 1, &selection.head));
    free(error);
    return error == nullptr;
}

void X11KeyboardTap::setSpaceGrabbed(bool grabbed)
{
    if (grabbed == m_spaceGrabbed) return;
    m_spaceGrabbed = grabbed;
    // Space with any modifiers (the hold key may be one itself). Grabbed combination by combination:
    // one grab for all would fail as a whole where a window manager binds, say, Alt-Space. Released
    // with the hold key; a Space that is down then stays with the listener until its own release.
    for (std::uint8_t keycode : keycodesOf(XK_space)) {
        if (!grabbed) {
            xcb_ungrab_key(m_connection, keycode, m_root, XCB_MOD_MASK_ANY);
            continue;
        }
        // Synchronous keyboard: the server holds the keyboard at each Space press it hands us until
        // we say whether the press is ours, so a Space that raced our ungrab can still be replayed
        // to the focused program, in its place among the keys typed after it.
        for (unsigned modifiers = 0; modifiers < 256; ++modifiers)
            xcb_grab_key(m_connection, 0, m_root, modifiers, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC);
    }
    m_spaceGrabConfirmed = false;
    if (grabbed) m_spaceGrabSync = xcb_get_input_focus(m_connection).sequence; // its reply confirms the grabs
    xcb_flush(m_connection);
}

void X11KeyboardTap::drain()
{
    if (!m_connection) return;
    while (m_connection) {
        std::unique_ptr<xcb_generic_event_t, FreeDeleter<xcb_generic_event_t>> event(xcb_poll_for_event(m_connection));
        if (!event) break;
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
            const auto *key = reinterpret_cast<const xcb_key_press_event_t *>(event.get());
            handleCoreKey(type == XCB_KEY_PRESS, key->detail, key->state);
        } else if (type == XCB_GE_GENERIC) {
            const auto *generic = reinterpret_cast<const xcb_ge_generic_event_t *>(event.get());
            const auto *ge = reinterpret_cast<const xcb_input_raw_key_press_event_t *>(event.get());
            if (generic->extension != m_xinputOpcode) continue;
            if (ge->event_type == XCB_INPUT_RAW_KEY_PRESS || ge->event_type == XCB_INPUT_RAW_KEY_RELEASE)
                handleRawKey(ge->event_type == XCB_INPUT_RAW_KEY_PRESS, ge->detail);
            else if (ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS)
                // A click or a wheel step (buttons 4 to 7) with the hold key down is Control-click or
                // Control-scroll in the program under the pointer, not the start of a dictation.
                deliver({KeyEventType::keyDown, hotkey_key::other, 0});
        } else if (type == XCB_MAPPING_NOTIFY) {
            xcb_refresh_keyboard_mapping(m_keySymbols, reinterpret_cast<xcb_mapping_notify_event_t *>(event.get()));
        }
    }
    if (m_connection && m_spaceGrabSync) {
        void *reply = nullptr;
        xcb_generic_error_t *error = nullptr;
        if (xcb_poll_for_reply(m_connection, *m_spaceGrabSync, &reply, &error)) {
            std::free(reply);
            std::free(error);
            m_spaceGrabSync.reset();
            m_spaceGrabConfirmed = m_spaceGrabbed;
        }
    }
    if (m_connection && xcb_connection_has_error(m_connection)) {
        // The server is gone: the key states must not outlive it, and only a new start (a new
        // connection, grabs made again) brings the tap back.
        Handler handler = std::move(m_handler);
        disconnect();
        if (handler) handler(KeyEvent{KeyEventType::tapLost});
    }
}

void X11KeyboardTap::handleCoreKey(bool press, std::uint8_t keycode, std::uint16_t state)
{
    // The hold key is followed through raw events; a core event of it only arrives while a grab of
    // ours is active.
    if (m_observeFunctionKey &&
        std::find(m_holdKeycodes.begin(), m_holdKeycodes.end(), keycode) != m_holdKeycodes.end())
        return;
    // The state of a core event is the one before it; modifier keys report the state after.
    if (const auto modifier = m_modifierMaskOfKeycode.find(keycode); modifier != m_modifierMaskOfKeycode.end()) {
        const std::uint16_t after = press ? (state | modifier->second) : (state & ~modifier->second);
        deliver({KeyEventType::flagsChanged, hotkey_key::other, flagsOf(after)});
        return;
    }
    const xcb_keysym_t keysym = xcb_key_symbols_get_keysym(m_keySymbols, keycode, 0);
    std::uint16_t code = hotkey_key::other;
    for (std::uint16_t candidate : {hotkey_key::v, hotkey_key::l, hotkey_key::space})
        if (keysymOf(candidate) == keysym) code = candidate;
    if (code == hotkey_key::space && m_observeFunctionKey && !takeSpaceOfHold(press)) return;
    deliver({press ? KeyEventType::keyDown : KeyEventType::keyUp, code, flagsOf(state)});
}

bool X11KeyboardTap::takeSpaceOfHold(bool press)
{
    if (!press) {
        m_spaceHeldByListener = false;
        return true;
    }
    // Events arrive in the server's order, so the hold key's release has been handled before a
    // Space typed after it. Our ungrab may still have been on its way when the server took that
    // Space (a busy main thread, a busy server): it belongs to the focused program, as if the grab
    // had been gone already. A Space already held by the listener keeps it until its release.
    const bool ours = m_spaceGrabbed || m_spaceHeldByListener;
    m_spaceHeldByListener = ours;
    // Without a freeze of ours (a repeat, a press the grab did not start) this does nothing.
    xcb_allow_events(m_connection, ours ? XCB_ALLOW_ASYNC_KEYBOARD : XCB_ALLOW_REPLAY_KEYBOARD, XCB_CURRENT_TIME);
    xcb_flush(m_connection);
    return ours;
}

void X11KeyboardTap::handleRawKey(bool press, std::uint32_t keycode)
{
    if (std::find(m_holdKeycodes.begin(), m_holdKeycodes.end(), keycode) != m_holdKeycodes.end()) {
        setSpaceGrabbed(press);
        deliver({KeyEventType::flagsChanged, hotkey_key::function, press ? hotkey_flag::secondaryFunction : 0});
        return;
    }
    // Space during a hold arrives as a core event through the grab. Any other key pressed tells the
    // listener that the hold key is part of some other program's chord.
    if (press && xcb_key_symbols_get_keysym(m_keySymbols, keycode, 0) != XK_space)
        deliver({KeyEventType::keyDown, hotkey_key::other, 0});
}

void X11KeyboardTap::deliver(const KeyEvent &event)
{
    if (m_handler) m_handler(event); // the verdict is advisory here: the grabs already decided
}

} // namespace klarinto
