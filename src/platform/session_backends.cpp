#include "platform/session_backends.h"

#include "platform/freedesktop/atspi_accessibility.h"
#include "platform/freedesktop/keychain_history_key_store.h"
#include "platform/freedesktop/linux_permission_probes.h"
#include "platform/freedesktop/portal_global_shortcuts.h"
#include "platform/freedesktop/portal_keyboard_synthesizer.h"
#include "platform/freedesktop/portal_keyboard_tap.h"
#include "platform/freedesktop/pulse_audio_input.h"
#include "platform/x11/qt_clipboard.h"
#include "platform/x11/x11_application_directory.h"
#include "platform/x11/x11_keyboard_tap.h"
#include "platform/x11/xtest_keyboard_synthesizer.h"

namespace klarinto {

SessionBackends makeSessionBackends(const DesktopSession &session)
{
    // The portals' waits; like the backends, it lives for the program's life.
    static SystemClock portalClock;
    // The X11 backends serve X11 sessions. In a Wayland session they keep to what XWayland
    // reaches (each asks the session itself), and the freedesktop services serve every session.
    SessionBackends backends;
    backends.applications = std::make_unique<X11ApplicationDirectory>();
    backends.accessibility = std::make_unique<AtspiAccessibility>();
    backends.clipboard = std::make_unique<QtClipboard>();
    // In a Wayland session of GNOME or KDE the portals stand in for XTest and key grabs: the
    // shortcut session serves the tap, the permission probes and the synthesizer alike.
    std::shared_ptr<PortalGlobalShortcuts> shortcuts;
    if (session.wayland && session.family != DesktopFamily::wlroots) {
        shortcuts = std::make_shared<PortalGlobalShortcuts>(portalClock);
        backends.keyboard = std::make_unique<PortalKeyboardSynthesizer>(portalClock, shortcuts);
        backends.makeKeyboardTap = [shortcuts](const QString &holdKey) {
            return std::make_shared<PortalKeyboardTap>(shortcuts, holdKey);
        };
    } else {
        backends.keyboard = std::make_unique<XTestKeyboardSynthesizer>();
        backends.makeKeyboardTap = [](const QString &holdKey) { return std::make_shared<X11KeyboardTap>(holdKey); };
    }
    backends.windowFocus = makeX11WindowFocus();
    backends.makeAudioInput = [] { return std::make_unique<PulseAudioInput>(); };
    backends.makePermissionProbes = [shortcuts] {
        return std::make_shared<LinuxPermissionProbes>(std::chrono::seconds(3), shortcuts);
    };
    backends.makeHistoryKeyStore = [] { return std::make_shared<KeychainHistoryEncryptionKeyStore>(); };
    return backends;
}

} // namespace klarinto
