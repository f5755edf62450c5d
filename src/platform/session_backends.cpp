#include "platform/session_backends.h"

#include "platform/freedesktop/atspi_accessibility.h"
#include "platform/freedesktop/keychain_history_key_store.h"
#include "platform/freedesktop/linux_permission_probes.h"
#include "platform/freedesktop/pulse_audio_input.h"
#include "platform/x11/qt_clipboard.h"
#include "platform/x11/x11_application_directory.h"
#include "platform/x11/x11_keyboard_tap.h"
#include "platform/x11/xtest_keyboard_synthesizer.h"

namespace klarinto {

SessionBackends makeSessionBackends(const DesktopSession &)
{
    // The X11 backends serve X11 sessions. In a Wayland session they keep to what XWayland
    // reaches (each asks the session itself), and the freedesktop services serve every session.
    SessionBackends backends;
    backends.applications = std::make_unique<X11ApplicationDirectory>();
    backends.accessibility = std::make_unique<AtspiAccessibility>();
    backends.clipboard = std::make_unique<QtClipboard>();
    backends.keyboard = std::make_unique<XTestKeyboardSynthesizer>();
    backends.windowFocus = makeX11WindowFocus();
    backends.makeKeyboardTap = [](const QString &holdKey) { return std::make_shared<X11KeyboardTap>(holdKey); };
    backends.makeAudioInput = [] { return std::make_unique<PulseAudioInput>(); };
    backends.makePermissionProbes = [] { return std::make_shared<LinuxPermissionProbes>(); };
    backends.makeHistoryKeyStore = [] { return std::make_shared<KeychainHistoryEncryptionKeyStore>(); };
    return backends;
}

} // namespace klarinto
