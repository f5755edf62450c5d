/*
 * Types shortcuts through the compositor's virtual keyboard protocol, with a keymap that holds
 * just the keys they need. create() hands the connection a set-up job that makes the keyboard,
 * sends the keymap and settles the readiness after a round trip. press() and release() turn a
 * shortcut into key codes and post them to the connection's thread, where Keyboard sends them.
 * Keyboard has no lock, so its protocol objects and modifier state belong to that thread, and the
 * destructor posts the teardown there too.
 */
#include "platform/wayland/virtual_keyboard_synthesizer.h"

#include "platform/wayland/wayland_connection.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <QList>

#include <chrono>
#include <sys/mman.h>
#include <unistd.h>

namespace klarinto {

namespace {

// Linux input key codes (XKB's are 8 higher) and the modifier masks of the keymap below.
enum Key : std::uint32_t { leftControl = 29, leftShift = 42, z = 44, c = 46, v = 47, insert = 110 };
// Bits of XKB's real modifiers: Shift is bit 0, Lock bit 1, Control bit 2. Control and Shift
// together give 4 + 1 = 5.
constexpr std::uint32_t shiftMask = 1u << 0;
constexpr std::uint32_t controlMask = 1u << 2;

// Modifiers come first, as press sends the keys in this order and release in reverse: for paste,
// Control goes down before v and comes up after it.
QList<Key> chord(SyntheticShortcut shortcut)
{
    switch (shortcut) {
    case SyntheticShortcut::paste:
        return {leftControl, v};
    case SyntheticShortcut::terminalPaste:
        return {leftControl, leftShift, v};
    case SyntheticShortcut::primaryPaste:
        return {leftShift, insert};
    case SyntheticShortcut::copy:
        return {leftControl, c};
    case SyntheticShortcut::undo:
        return {leftControl, z};
    }
    return {};
}

std::uint32_t modifierOf(Key key)
{
    return key == leftControl ? controlMask : key == leftShift ? shiftMask : 0;
}

// Timestamp for key events, cut to the protocol's 32 bits. It wraps after about 49.7 days, so only
// differences between close values mean something.
std::uint32_t milliseconds()
{
    return std::uint32_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

} // namespace

// Key codes here are those of Key plus 8: leftControl 29 is <LCTL> 37, insert 110 is <INS> 118. A
// key added to Key needs a code and a symbol here as well. The final NUL is part of the array, so
// size() counts it.
QByteArray virtualKeyboardKeymap()
{
    return QByteArrayLiteral("xkb_keymap {\n"
                             "xkb_keycodes \"klarinto\" {\n"
                             "  minimum = 8;\n  maximum = 255;\n"
                             "  <LCTL> = 37;\n  <LFSH> = 50;\n  <AB01> = 52;\n  <AB03> = 54;\n  <AB04> = 55;\n"
                             "  <INS> = 118;\n"
                             "};\n"
                             "xkb_types \"klarinto\" { include \"complete\" };\n"
                             "xkb_compatibility \"klarinto\" { include \"complete\" };\n"
                             "xkb_symbols \"klarinto\" {\n"
                             "  key <LCTL> { [ Control_L ] };\n"
                             "  key <LFSH> { [ Shift_L ] };\n"
                             "  key <AB01> { [ z, Z ] };\n"
                             "  key <AB03> { [ c, C ] };\n"
                             "  key <AB04> { [ v, V ] };\n"
                             "  key <INS> { [ Insert ] };\n"
                             "  modifier_map Control { <LCTL> };\n"
                             "  modifier_map Shift { <LFSH> };\n"
                             "};\n"
                             "};\n") +
           '\0';
}

struct VirtualKeyboardSynthesizer::Keyboard {
    WaylandConnection *connection = nullptr;
    zwp_virtual_keyboard_manager_v1 *manager = nullptr;
    zwp_virtual_keyboard_v1 *keyboard = nullptr;
    std::uint32_t modifiers = 0;

    void key(Key k, bool down)
    {
        // The keyboard is null before the set-up and after teardown(), so a key job that comes too
        // early or too late does nothing.
        if (!keyboard || connection->failed()) return;
        zwp_virtual_keyboard_v1_key(keyboard, milliseconds(), k,
                                    down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
        // Modifier state is a request of its own, sent after the key that changes it. For
        // terminalPaste the mask goes to 4, then 5, and v leaves it; the release takes it back to
        // 4, then 0.
        if (const std::uint32_t mask = modifierOf(k)) {
            modifiers = down ? modifiers | mask : modifiers & ~mask;
            zwp_virtual_keyboard_v1_modifiers(keyboard, modifiers, 0, 0, 0);
        }
        // Requests wait in the client's buffer until a flush, and this one sends the key without
        // waiting for other traffic.
        wl_display_flush(connection->display());
    }
    // Can run both as the connection's teardown callback and from the destructor; the nulled
    // pointers leave the second run nothing to destroy. Destroying also frees the client's side,
    // so a failed connection only skips the flush.
    void teardown()
    {
        if (keyboard) zwp_virtual_keyboard_v1_destroy(keyboard);
        if (manager) zwp_virtual_keyboard_manager_v1_destroy(manager);
        keyboard = nullptr;
        manager = nullptr;
        if (!connection->failed()) wl_display_flush(connection->display());
    }
};

// Null only for a null connection. A missing protocol or seat, or a keymap that could not be
// written, shows later as a failed readiness.
std::unique_ptr<VirtualKeyboardSynthesizer> VirtualKeyboardSynthesizer::create(
    std::shared_ptr<WaylandConnection> connection)
{
    using namespace std::chrono_literals;
    if (!connection) return nullptr;
    auto keyboard = std::make_shared<Keyboard>();
    keyboard->connection = connection.get();
    // Creating the keyboard and hearing whether the compositor took it: one round trip.
    auto readiness = std::make_shared<Readiness>(connection->readiness().deadline() + 1s);
    WaylandConnection *c = connection.get();
    c->setUpBackend(
        readiness,
        [keyboard, c](std::function<void(bool)> finish) {
            if (!c->globalVersion("zwp_virtual_keyboard_manager_v1") || !c->seat()) return finish(false);
            keyboard->manager =
                static_cast<zwp_virtual_keyboard_manager_v1 *>(c->bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
            keyboard->keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboard->manager, c->seat());
            const QByteArray keymap = virtualKeyboardKeymap();
            const int fd = memfd_create("klarinto-keymap", MFD_CLOEXEC);
            // A short write counts as a failure, since the compositor is told the full size. The
            // manager and keyboard made above stay in Keyboard for teardown() to destroy.
            if (fd < 0 || write(fd, keymap.constData(), size_t(keymap.size())) != keymap.size()) {
                if (fd >= 0) close(fd);
                return finish(false);
            }
            // Has to come before the first key, which the protocol refuses without a keymap.
            // libwayland duplicates the descriptor for the request, so this one can be closed
            // right after.
            zwp_virtual_keyboard_v1_keymap(keyboard->keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                           std::uint32_t(keymap.size()));
            close(fd);
            // A compositor that refuses the keyboard ends the connection with a protocol error; the
            // answer to a round trip tells whether it did.
            c->afterRoundTrip([c, finish] { finish(!c->failed()); });
        },
        [keyboard] { keyboard->teardown(); });
    return std::unique_ptr<VirtualKeyboardSynthesizer>(
        new VirtualKeyboardSynthesizer(std::move(connection), std::move(keyboard), std::move(readiness)));
}

VirtualKeyboardSynthesizer::VirtualKeyboardSynthesizer(std::shared_ptr<WaylandConnection> connection,
                                                       std::shared_ptr<Keyboard> keyboard,
                                                       std::shared_ptr<Readiness> readiness)
    : m_connection(std::move(connection)), m_keyboard(std::move(keyboard)), m_readiness(std::move(readiness))
{}

// Posted behind the key jobs already waiting, so a release sent just before still goes out ahead
// of the keyboard's end.
VirtualKeyboardSynthesizer::~VirtualKeyboardSynthesizer()
{
    m_connection->thread().post([keyboard = m_keyboard] { keyboard->teardown(); });
}

// A settled readiness stays ready, so a connection that fails later needs the second check.
bool VirtualKeyboardSynthesizer::isAvailable()
{
    return m_readiness->state() == Readiness::State::ready && !m_connection->failed();
}

// True means posted, not delivered. The whole chord is one job, so no other job on that thread
// comes between its keys.
bool VirtualKeyboardSynthesizer::send(SyntheticShortcut shortcut, bool down)
{
    if (!isAvailable()) return false;
    QList<Key> keys = chord(shortcut);
    if (!down) std::reverse(keys.begin(), keys.end());
    m_connection->thread().post([keyboard = m_keyboard, keys, down] {
        for (const Key k : keys) keyboard->key(k, down);
    });
    return true;
}

bool VirtualKeyboardSynthesizer::press(SyntheticShortcut shortcut)
{
    return send(shortcut, true);
}

bool VirtualKeyboardSynthesizer::release(SyntheticShortcut shortcut)
{
    return send(shortcut, false);
}

} // namespace klarinto
