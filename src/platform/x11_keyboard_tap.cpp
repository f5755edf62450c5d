#include "platform/x11_keyboard_tap.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xcb_keysyms.h>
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
constexpr std::uint16_t ignoredModifiers[] = {XCB_MOD_MASK_SHIFT, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                              XCB_MOD_MASK_4};

std::uint32_t keysymOf(std::uint16_t keyCode)
{
    switch (keyCode) {
    case hotkey_key::v: return XK_v;
    case hotkey_key::l: return XK_l;
    case hotkey_key::space: return XK_space;
    }
    return NoSymbol;
}

std::uint64_t flagsOf(std::uint16_t state)
{
    std::uint64_t flags = 0;
    if (state & XCB_MOD_MASK_CONTROL)
        flags |= hotkey_flag::control;
    if (state & XCB_MOD_MASK_1)
        flags |= hotkey_flag::option;
    return flags;
}

template<typename T>
struct FreeDeleter {
    void operator()(T *p) const { std::free(p); }
};
template<typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter<T>>;

} // namespace

X11KeyboardTap::X11KeyboardTap(QString holdKey, Connect connect, QObject *parent)
    : QObject(parent)
    , holdKeyName_(std::move(holdKey))
    , connect_(std::move(connect))
{
    if (!connect_)
        connect_ = [](int *screen) { return xcb_connect(nullptr, screen); };
    // A misspelt setting must not leave the user without a way to dictate.
    if (XStringToKeysym(holdKeyName_.toLatin1().constData()) == NoSymbol)
        holdKeyName_ = defaultHoldKey;
}

X11KeyboardTap::~X11KeyboardTap()
{
    stop();
}

QString X11KeyboardTap::functionKeyLabel() const
{
    static const std::map<QString, QString> labels{
        {QStringLiteral("Control_R"), QStringLiteral("Rechter Ctrl")},
        {QStringLiteral("Control_L"), QStringLiteral("Linker Ctrl")},
        {QStringLiteral("Alt_R"), QStringLiteral("Rechter Alt")},
        {QStringLiteral("ISO_Level3_Shift"), QStringLiteral("AltGr")},
        {QStringLiteral("Super_R"), QStringLiteral("Rechter Super")},
        {QStringLiteral("Super_L"), QStringLiteral("Linker Super")},
        {QStringLiteral("Menu"), QStringLiteral("Menu")},
    };
    const auto it = labels.find(holdKeyName_);
    return it != labels.end() ? it->second : holdKeyName_;
}

KeyboardTapStart X11KeyboardTap::start(const KeyboardTapRequest &request, Handler handler)
{
    stop();
    if (!connect())
        return {};

    KeyboardTapStart result{true, {}};
    for (const KeyboardTapChord &chord : request.chords) {
        if (grabChord(chord.shortcut))
            continue;
        if (chord.required) {
            disconnect();
            return {};
        }
        result.unavailableOptionalChords.push_back(chord.shortcut);
    }

    observeFunctionKey_ = request.observeFunctionKey;
    if (observeFunctionKey_) {
        const KeySym holdKeysym = XStringToKeysym(holdKeyName_.toLatin1().constData());
        holdKeycodes_ = holdKeysym == NoSymbol ? std::vector<std::uint8_t>{} : keycodesOf(holdKeysym);
        if (holdKeycodes_.empty() || !selectRawKeyEvents()) {
            disconnect();
            return {};
        }
    }
    xcb_flush(connection_);

    handler_ = std::move(handler);
    notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, &X11KeyboardTap::drain);
    // Replies read while waiting for something else leave their events queued without waking the
    // socket notifier; look again before the loop sleeps.
    aboutToBlock_ = QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                                     this, &X11KeyboardTap::drain);
    return result;
}

void X11KeyboardTap::stop()
{
    handler_ = nullptr;
    disconnect();
}

bool X11KeyboardTap::connect()
{
    int screenNumber = 0;
    connection_ = connect_(&screenNumber);
    if (xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        connection_ = nullptr;
        return false;
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    root_ = screens.data->root;

    // Without this, a held key repeats as release-press pairs and a held chord would toggle.
    XcbReply<xcb_xkb_use_extension_reply_t> xkb(
        xcb_xkb_use_extension_reply(connection_, xcb_xkb_use_extension(connection_, 1, 0), nullptr));
    if (xkb && xkb->supported) {
        free(xcb_xkb_per_client_flags_reply(
            connection_,
            xcb_xkb_per_client_flags(connection_, XCB_XKB_ID_USE_CORE_KBD,
                                     XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                     XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
            nullptr));
    }

    keySymbols_ = xcb_key_symbols_alloc(connection_);
    XcbReply<xcb_get_modifier_mapping_reply_t> mapping(
        xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr));
    if (mapping) {
        const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(mapping.get());
        for (int modifier = 0; modifier < 8; ++modifier)
            for (int i = 0; i < mapping->keycodes_per_modifier; ++i)
                if (const auto code = codes[modifier * mapping->keycodes_per_modifier + i])
                    modifierMaskOfKeycode_[code] |= std::uint16_t(1u << modifier);
    }
    return keySymbols_ != nullptr;
}

void X11KeyboardTap::disconnect()
{
    if (!connection_)
        return;
    QObject::disconnect(aboutToBlock_);
    aboutToBlock_ = {};
    notifier_.reset();
    // Closing the connection releases every grab and selection it holds.
    if (keySymbols_)
        xcb_key_symbols_free(keySymbols_);
    keySymbols_ = nullptr;
    xcb_disconnect(connection_);
    connection_ = nullptr;
    grabs_.clear();
    holdKeycodes_.clear();
    modifierMaskOfKeycode_.clear();
    spaceGrabbed_ = false;
    spaceGrabConfirmed_ = false;
    spaceGrabSync_.reset();
    spaceHeldByListener_ = false;
    observeFunctionKey_ = false;
}

std::vector<std::uint8_t> X11KeyboardTap::keycodesOf(std::uint32_t keysym) const
{
    std::vector<std::uint8_t> out;
    std::unique_ptr<xcb_keycode_t, FreeDeleter<xcb_keycode_t>> codes(xcb_key_symbols_get_keycode(keySymbols_, keysym));
    for (const xcb_keycode_t *c = codes.get(); c && *c != XCB_NO_SYMBOL; ++c)
        out.push_back(*c);
    return out;
}

bool X11KeyboardTap::grabChord(const GlobalHotkeyConfiguration &chord)
{
    const std::vector<std::uint8_t> keycodes = keycodesOf(keysymOf(chord.keyCode));
    if (keycodes.empty())
        return false;
    std::uint16_t modifiers = 0;
    if (chord.modifiers & hotkey_flag::control)
        modifiers |= XCB_MOD_MASK_CONTROL;
    if (chord.modifiers & hotkey_flag::option)
        modifiers |= XCB_MOD_MASK_1;

    std::vector<Grab> made;
    std::vector<xcb_void_cookie_t> cookies;
    for (std::uint8_t keycode : keycodes) {
        for (unsigned variant = 0; variant < (1u << std::size(ignoredModifiers)); ++variant) {
            std::uint16_t mask = modifiers;
            for (size_t bit = 0; bit < std::size(ignoredModifiers); ++bit)
                if (variant & (1u << bit))
                    mask |= ignoredModifiers[bit];
            made.push_back({keycode, mask});
            cookies.push_back(xcb_grab_key_checked(connection_, 0, root_, mask, keycode, XCB_GRAB_MODE_ASYNC,
                                                   XCB_GRAB_MODE_ASYNC));
        }
    }
    bool ok = true;
    for (auto cookie : cookies) {
        if (xcb_generic_error_t *error = xcb_request_check(connection_, cookie)) {
            ok = false; // BadAccess: another client holds the chord
            free(error);
        }
    }
    if (!ok) {
        for (const Grab &g : made)
            xcb_ungrab_key(connection_, g.keycode, root_, g.modifiers);
        return false;
    }
    grabs_.insert(grabs_.end(), made.begin(), made.end());
    return true;
}

bool X11KeyboardTap::selectRawKeyEvents()
{
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(connection_, &xcb_input_id);
    if (!extension || !extension->present)
        return false;
    xinputOpcode_ = extension->major_opcode;
    XcbReply<xcb_input_xi_query_version_reply_t> version(xcb_input_xi_query_version_reply(
        connection_, xcb_input_xi_query_version(connection_, 2, 2), nullptr));
    if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 2))
        return false;

    struct {
        xcb_input_event_mask_t head;
        std::uint32_t mask;
    } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
                XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
    xcb_generic_error_t *error =
        xcb_request_check(connection_, xcb_input_xi_select_events_checked(connection_, root_, 1, &selection.head));
    free(error);
    return error == nullptr;
}

void X11KeyboardTap::setSpaceGrabbed(bool grabbed)
{
    if (grabbed == spaceGrabbed_)
        return;
    spaceGrabbed_ = grabbed;
    // Space with any modifiers (the hold key may be one itself). Grabbed combination by combination:
    // one grab for all would fail as a whole where a window manager binds, say, Alt-Space. Released
    // with the hold key; a Space that is down then stays with the listener until its own release.
    for (std::uint8_t keycode : keycodesOf(XK_space)) {
        if (!grabbed) {
            xcb_ungrab_key(connection_, keycode, root_, XCB_MOD_MASK_ANY);
            continue;
        }
        // Synchronous keyboard: the server holds the keyboard at each Space press it hands us until
        // we say whether the press is ours, so a Space that raced our ungrab can still be replayed
        // to the focused program, in its place among the keys typed after it.
        for (unsigned modifiers = 0; modifiers < 256; ++modifiers)
            xcb_grab_key(connection_, 0, root_, modifiers, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC);
    }
    spaceGrabConfirmed_ = false;
    if (grabbed)
        spaceGrabSync_ = xcb_get_input_focus(connection_).sequence; // its reply confirms the grabs
    xcb_flush(connection_);
}

void X11KeyboardTap::drain()
{
    if (!connection_)
        return;
    while (connection_) {
        std::unique_ptr<xcb_generic_event_t, FreeDeleter<xcb_generic_event_t>> event(xcb_poll_for_event(connection_));
        if (!event)
            break;
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
            const auto *key = reinterpret_cast<const xcb_key_press_event_t *>(event.get());
            handleCoreKey(type == XCB_KEY_PRESS, key->detail, key->state);
        } else if (type == XCB_GE_GENERIC) {
            const auto *generic = reinterpret_cast<const xcb_ge_generic_event_t *>(event.get());
            const auto *ge = reinterpret_cast<const xcb_input_raw_key_press_event_t *>(event.get());
            if (generic->extension == xinputOpcode_
                && (ge->event_type == XCB_INPUT_RAW_KEY_PRESS || ge->event_type == XCB_INPUT_RAW_KEY_RELEASE))
                handleRawKey(ge->event_type == XCB_INPUT_RAW_KEY_PRESS, ge->detail);
        } else if (type == XCB_MAPPING_NOTIFY) {
            xcb_refresh_keyboard_mapping(keySymbols_, reinterpret_cast<xcb_mapping_notify_event_t *>(event.get()));
        }
    }
    if (connection_ && spaceGrabSync_) {
        void *reply = nullptr;
        xcb_generic_error_t *error = nullptr;
        if (xcb_poll_for_reply(connection_, *spaceGrabSync_, &reply, &error)) {
            std::free(reply);
            std::free(error);
            spaceGrabSync_.reset();
            spaceGrabConfirmed_ = spaceGrabbed_;
        }
    }
    if (connection_ && xcb_connection_has_error(connection_)) {
        // The server is gone: the key states must not outlive it.
        Handler handler = std::move(handler_);
        disconnect();
        if (handler)
            handler(KeyEvent{KeyEventType::tapDisabledByUserInput});
    }
}

void X11KeyboardTap::handleCoreKey(bool press, std::uint8_t keycode, std::uint16_t state)
{
    // The hold key is followed through raw events; a core event of it only arrives while a grab of
    // ours is active.
    if (observeFunctionKey_ && std::find(holdKeycodes_.begin(), holdKeycodes_.end(), keycode) != holdKeycodes_.end())
        return;
    // The state of a core event is the one before it; modifier keys report the state after.
    if (const auto modifier = modifierMaskOfKeycode_.find(keycode); modifier != modifierMaskOfKeycode_.end()) {
        const std::uint16_t after = press ? (state | modifier->second) : (state & ~modifier->second);
        deliver({KeyEventType::flagsChanged, hotkey_key::other, flagsOf(after)});
        return;
    }
    const xcb_keysym_t keysym = xcb_key_symbols_get_keysym(keySymbols_, keycode, 0);
    std::uint16_t code = hotkey_key::other;
    for (std::uint16_t candidate : {hotkey_key::v, hotkey_key::l, hotkey_key::space})
        if (keysymOf(candidate) == keysym)
            code = candidate;
    if (code == hotkey_key::space && observeFunctionKey_ && !takeSpaceOfHold(press))
        return;
    deliver({press ? KeyEventType::keyDown : KeyEventType::keyUp, code, flagsOf(state)});
}

bool X11KeyboardTap::takeSpaceOfHold(bool press)
{
    if (!press) {
        spaceHeldByListener_ = false;
        return true;
    }
    // Events arrive in the server's order, so the hold key's release has been handled before a
    // Space typed after it. Our ungrab may still have been on its way when the server took that
    // Space (a busy main thread, a busy server): it belongs to the focused program, as if the grab
    // had been gone already. A Space already held by the listener keeps it until its release.
    const bool ours = spaceGrabbed_ || spaceHeldByListener_;
    spaceHeldByListener_ = ours;
    // Without a freeze of ours (a repeat, a press the grab did not start) this does nothing.
    xcb_allow_events(connection_, ours ? XCB_ALLOW_ASYNC_KEYBOARD : XCB_ALLOW_REPLAY_KEYBOARD, XCB_CURRENT_TIME);
    xcb_flush(connection_);
    return ours;
}

void X11KeyboardTap::handleRawKey(bool press, std::uint32_t keycode)
{
    if (std::find(holdKeycodes_.begin(), holdKeycodes_.end(), keycode) != holdKeycodes_.end()) {
        setSpaceGrabbed(press);
        deliver({KeyEventType::flagsChanged, hotkey_key::function, press ? hotkey_flag::secondaryFunction : 0});
        return;
    }
    // Space during a hold arrives as a core event through the grab. Any other key pressed tells the
    // listener that the hold key is part of some other program's chord.
    if (press && xcb_key_symbols_get_keysym(keySymbols_, keycode, 0) != XK_space)
        deliver({KeyEventType::keyDown, hotkey_key::other, 0});
}

void X11KeyboardTap::deliver(const KeyEvent &event)
{
    if (handler_)
        handler_(event); // the verdict is advisory here: the grabs already decided
}

} // namespace klarinto
