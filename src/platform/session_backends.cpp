#include "platform/session_backends.h"

#include "platform/freedesktop/atspi_accessibility.h"
#include "platform/freedesktop/keychain_history_key_store.h"
#include "platform/freedesktop/linux_permission_probes.h"
#include "platform/freedesktop/pulse_audio_input.h"
#include "platform/wayland/data_control_clipboard.h"
#include "platform/wayland/virtual_keyboard_synthesizer.h"
#include "platform/wayland/wayland_connection.h"
#include "platform/x11/qt_clipboard.h"
#include "platform/x11/x11_application_directory.h"
#include "platform/x11/x11_keyboard_tap.h"
#include "platform/x11/xtest_keyboard_synthesizer.h"

namespace klarinto {

namespace {

// A connection of our own to the compositor reaches what XWayland cannot: the seat's clipboard
// while another program has the focus, and a keyboard of ours. Asked once, at start; a local
// socket and one round trip.
constexpr std::chrono::milliseconds waylandConnectionTimeout{1000};

} // namespace

SessionBackends makeSessionBackends(const DesktopSession &session)
{
    // The X11 backends serve X11 sessions. In a Wayland session they keep to what XWayland
    // reaches (each asks the session itself), and the freedesktop services serve every session.
    SessionBackends backends;
    backends.applications = std::make_unique<X11ApplicationDirectory>();
    backends.accessibility = std::make_unique<AtspiAccessibility>();
    std::shared_ptr<WaylandConnection> wayland;
    if (session.wayland) wayland = WaylandConnection::open(waylandConnectionTimeout);
    // The compositor's data-control where it offers it (KDE, wlroots); elsewhere (GNOME) the X11
    // clipboard, which XWayland bridges to the Wayland programs there.
    if (auto dataControl = DataControlClipboard::create(wayland))
        backends.clipboard = std::move(dataControl);
    else
        backends.clipboard = std::make_unique<QtClipboard>();
    // A keyboard of our own where the compositor lends one (wlroots).
    if (auto virtualKeyboard = VirtualKeyboardSynthesizer::create(wayland))
        backends.keyboard = std::move(virtualKeyboard);
    else
        backends.keyboard = std::make_unique<XTestKeyboardSynthesizer>();
    backends.windowFocus = makeX11WindowFocus();
    backends.makeKeyboardTap = [](const QString &holdKey) { return std::make_shared<X11KeyboardTap>(holdKey); };
    backends.makeAudioInput = [] { return std::make_unique<PulseAudioInput>(); };
    backends.makePermissionProbes = [] { return std::make_shared<LinuxPermissionProbes>(); };
    backends.makeHistoryKeyStore = [] { return std::make_shared<KeychainHistoryEncryptionKeyStore>(); };
    return backends;
}

} // namespace klarinto
