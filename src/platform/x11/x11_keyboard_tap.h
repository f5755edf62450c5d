#pragma once

#include "platform/keyboard_tap.h"

#include <QMetaObject>
#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;
struct xcb_connection_t;
struct _XCBKeySymbols;

namespace klarinto {

// The keyboard tap of an X11 session, on a connection of its own serviced by the Qt event loop.
// Chords are passive grabs on the root window (one per variant of the ignored modifiers), so
// they never reach the focused program. The hold key is watched through XInput2 raw events and
// never grabbed; while it is down Space is grabbed, so Space presses go to the listener only.
// Space typed after the hold key's release goes to the focused program, even when it reaches the
// server before the grab is gone (the grab is synchronous: such a press is replayed).
class X11KeyboardTap : public QObject, public KeyboardTap
{
    Q_OBJECT
public:
    // Opens the tap's own connection; sets the screen number. The default connects to $DISPLAY.
    using Connect = std::function<xcb_connection_t *(int *screen)>;

    // holdKey: an X keysym name such as "Control_R".
    explicit X11KeyboardTap(QString holdKey = defaultHoldKey, Connect connect = {}, QObject *parent = nullptr);
    ~X11KeyboardTap() override;

    KeyboardTapStart start(const KeyboardTapRequest &request, Handler handler) override;
    void stop() override;
    QString functionKeyLabel() const override;

    // Whether the server has confirmed the Space grab of a hold (the hold key is down). Turns false
    // as the hold key's release is handled: a Space the server takes after that release goes to
    // the focused program even while the ungrab is still on its way.
    bool isSwallowingSpace() const { return m_spaceGrabConfirmed; }

private:
    struct Grab {
        std::uint8_t keycode;
        std::uint16_t modifiers;
    };

    bool connect();
    void disconnect();
    bool grabChord(const GlobalHotkeyConfiguration &chord);
    bool selectRawKeyEvents();
    void setSpaceGrabbed(bool grabbed);
    void drain();
    void handleCoreKey(bool press, std::uint8_t keycode, std::uint16_t state);
    void handleRawKey(bool press, std::uint32_t keycode);
    // Whether a Space that came through the hold's grab is the listener's; a press that is not
    // goes on to the focused program.
    bool takeSpaceOfHold(bool press);
    void deliver(const KeyEvent &event);
    std::vector<std::uint8_t> keycodesOf(std::uint32_t keysym) const;

    QString m_holdKeyName;
    Connect m_connect;
    xcb_connection_t *m_connection = nullptr;
    std::uint32_t m_root = 0;
    _XCBKeySymbols *m_keySymbols = nullptr;
    std::uint8_t m_xinputOpcode = 0;
    std::map<std::uint8_t, std::uint16_t> m_modifierMaskOfKeycode;
    std::vector<std::uint8_t> m_holdKeycodes;
    std::vector<Grab> m_grabs;
    bool m_observeFunctionKey = false;
    bool m_spaceGrabbed = false;
    bool m_spaceGrabConfirmed = false;
    bool m_spaceHeldByListener = false;
    std::optional<unsigned> m_spaceGrabSync;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QMetaObject::Connection m_aboutToBlock;
    Handler m_handler;
};

} // namespace klarinto
