#pragma once

// Synthetic chords on a keyboard of our own (zwp_virtual_keyboard_manager_v1, the wlroots
// compositors), over the program's own Wayland connection. The keyboard carries a keymap of ours
// with just the keys of the chords, so the chords mean the same under every user layout. Chords
// only: text never goes through keys (a keysym route loses é, ë and ï on some desktops).

#include "platform/keyboard_synthesizer.h"
#include "platform/wayland/readiness.h"

#include <QByteArray>

#include <memory>

namespace klarinto {

class WaylandConnection;

class VirtualKeyboardSynthesizer : public KeyboardSynthesizer
{
public:
    // Returns at once, null without a connection; readiness() settles failed when the compositor
    // offers no virtual keyboard, refused ours or did not answer in time. Unavailable until then.
    static std::unique_ptr<VirtualKeyboardSynthesizer> create(std::shared_ptr<WaylandConnection> connection);
    std::shared_ptr<Readiness> readiness() const { return m_readiness; }
    ~VirtualKeyboardSynthesizer() override;

    bool isAvailable() override;
    // A virtual keyboard has modifier state of its own: the compositor applies ours, not the
    // user's, to the keys we press, so a held Alt does not turn our Control-V into another chord.
    bool modifiersHeld() override { return false; }
    bool press(SyntheticShortcut shortcut) override;
    bool release(SyntheticShortcut shortcut) override;

    struct Keyboard; // the connection thread's side

private:
    VirtualKeyboardSynthesizer(std::shared_ptr<WaylandConnection> connection, std::shared_ptr<Keyboard> keyboard,
                               std::shared_ptr<Readiness> readiness);
    bool send(SyntheticShortcut shortcut, bool down);

    std::shared_ptr<WaylandConnection> m_connection;
    std::shared_ptr<Keyboard> m_keyboard;
    std::shared_ptr<Readiness> m_readiness;
};

// The keymap our keyboard uploads (XKB text format, NUL-terminated as the protocol wants it).
QByteArray virtualKeyboardKeymap();

} // namespace klarinto
