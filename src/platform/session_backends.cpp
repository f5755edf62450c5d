#include "platform/session_backends.h"

#include "platform/freedesktop/atspi_accessibility.h"
#include "platform/freedesktop/keychain_history_key_store.h"
#include "platform/freedesktop/kwin_front_window.h"
#include "platform/freedesktop/linux_permission_probes.h"
#include "platform/freedesktop/portal_global_shortcuts.h"
#include "platform/freedesktop/portal_keyboard_synthesizer.h"
#include "platform/freedesktop/portal_keyboard_tap.h"
#include "platform/freedesktop/pulse_audio_input.h"
#include "platform/freedesktop/sway_front_window.h"
#include "platform/freedesktop/wayland_application_directory.h"
#include "platform/wayland/data_control_clipboard.h"
#include "platform/wayland/settling_ports.h"
#include "platform/wayland/virtual_keyboard_synthesizer.h"
#include "platform/wayland/wayland_connection.h"
#include "platform/x11/qt_clipboard.h"
#include "platform/x11/x11_application_directory.h"
#include "platform/x11/x11_keyboard_tap.h"
#include "platform/x11/xtest_keyboard_synthesizer.h"

namespace klarinto {

namespace {

// A connection of our own to the compositor reaches what XWayland cannot: the seat's clipboard
// while another program has the focus, and a keyboard of ours. Asked once, at start, on the
// connection's own thread; a local socket and one round trip.
constexpr std::chrono::milliseconds waylandConnectionTimeout{1000};

// The program in front in a Wayland session: XWayland for its own clients, else the compositor
// where it tells (KWin through a script, sway over its socket), else the accessibility bus.
std::unique_ptr<ApplicationDirectory> waylandApplications(const DesktopSession &session,
                                                          AtspiAccessibility &accessibility)
{
    std::vector<std::unique_ptr<FrontWindowSource>> sources;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (session.family == DesktopFamily::kde && !runtime.isEmpty())
        sources.push_back(std::make_unique<KWinFrontWindow>(runtime + QStringLiteral("/klarinto")));
    if (const QString sway = qEnvironmentVariable("SWAYSOCK"); !sway.isEmpty())
        sources.push_back(std::make_unique<SwayFrontWindow>(sway));
    sources.push_back(accessibility.frontWindowSource());
    return std::make_unique<WaylandApplicationDirectory>(std::make_unique<X11ApplicationDirectory>(session.x11Display),
                                                         std::move(sources));
}

} // namespace

SessionBackends makeSessionBackends(const DesktopSession &session)
{
    // The portals' waits and those for the Wayland connection; like the backends, it lives for the
    // program's life.
    static SystemClock portalClock;
    // The X11 backends serve X11 sessions. In a Wayland session they keep to what XWayland
    // reaches (each asks the session itself), and the freedesktop services serve every session.
    SessionBackends backends;
    auto accessibility = std::make_unique<AtspiAccessibility>();
    backends.applications =
        session.wayland ? waylandApplications(session, *accessibility) : std::make_unique<X11ApplicationDirectory>();
    backends.accessibility = std::move(accessibility);
    std::shared_ptr<WaylandConnection> wayland;
    if (session.wayland) wayland = WaylandConnection::open(waylandConnectionTimeout);
    // The compositor's data-control where it offers it (KDE, wlroots); elsewhere (GNOME) the X11
    // clipboard, which XWayland bridges to the Wayland programs there. Which one is known once the
    // compositor has answered; the program does not wait for that.
    if (auto dataControl = DataControlClipboard::create(wayland)) {
        auto readiness = dataControl->readiness();
        backends.clipboard = std::make_unique<SettlingClipboard>(
            std::move(dataControl), std::move(readiness), [] { return std::make_unique<QtClipboard>(); }, portalClock);
    } else {
        backends.clipboard = std::make_unique<QtClipboard>();
    }
    // In a Wayland session of GNOME or KDE the portals stand in for key grabs and XTest: the
    // shortcut session serves the tap, the permission probes and the synthesizer alike. wlroots
    // lends a keyboard of our own instead.
    std::shared_ptr<PortalGlobalShortcuts> shortcuts;
    const bool portals = session.wayland && session.family != DesktopFamily::wlroots;
    if (portals) {
        shortcuts = std::make_shared<PortalGlobalShortcuts>(portalClock, PortalBus(), PortalShortcutsTiming(),
                                                            PortalGlobalShortcuts::defaultBoundMarkerPath());
        backends.makeKeyboardTap = [shortcuts](const QString &holdKey) {
            return std::make_shared<PortalKeyboardTap>(shortcuts, holdKey);
        };
    } else {
        backends.makeKeyboardTap = [](const QString &holdKey) { return std::make_shared<X11KeyboardTap>(holdKey); };
    }
    std::function<std::unique_ptr<KeyboardSynthesizer>()> otherKeyboard = [] {
        return std::make_unique<XTestKeyboardSynthesizer>();
    };
    if (portals)
        otherKeyboard = [shortcuts] {
            return std::make_unique<PortalKeyboardSynthesizer>(
                portalClock, shortcuts, PortalBus(), PortalKeysTiming(),
                PortalRestoreToken(PortalRestoreToken::defaultFilePath()));
        };
    if (auto virtualKeyboard = VirtualKeyboardSynthesizer::create(wayland)) {
        auto readiness = virtualKeyboard->readiness();
        backends.keyboard = std::make_unique<SettlingKeyboardSynthesizer>(
            std::move(virtualKeyboard), std::move(readiness), otherKeyboard, portalClock);
    } else {
        backends.keyboard = otherKeyboard();
    }
    // In a Wayland session XWayland's active window names only its own clients: with a native
    // window in front there is no window to hand the focus back to, and the compositor gives it
    // back itself when our panel closes.
    backends.windowFocus = makeX11WindowFocus(session.wayland && session.x11Display);
    backends.makeAudioInput = [] { return std::make_unique<PulseAudioInput>(); };
    backends.makePermissionProbes = [shortcuts] {
        return std::make_shared<LinuxPermissionProbes>(std::chrono::seconds(3), shortcuts);
    };
    backends.makeHistoryKeyStore = [] { return std::make_shared<KeychainHistoryEncryptionKeyStore>(); };
    return backends;
}

} // namespace klarinto
