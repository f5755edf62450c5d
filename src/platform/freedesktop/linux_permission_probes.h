#pragma once

#include "platform/permission_probes.h"

#include <chrono>
#include <memory>

namespace klarinto {

class PortalGlobalShortcuts;

// Linux desktops outside sandboxes have no per-program grants; the probes say whether the
// desktop can give us what each grant stands for:
// - microphone: an audio server answers and has a source that is not a monitor (never
//   notDetermined; a request completes at once with the current status);
// - accessibility: the AT-SPI bus is enabled (org.a11y.Status.IsEnabled) and the X server has
//   XTEST for synthesised keys; the prompting variant switches accessibility on (the bus property
//   and the desktop's toolkit-accessibility setting);
// - input monitoring: an X11 session whose server has XInput2 2.2 or later; in a Wayland session,
//   the desktop's GlobalShortcuts portal gave the program a session holding its chords (no
//   Wayland desktop lets a program watch the whole keyboard). Only the request may show the
//   desktop's dialog for binding them.
// Every reading is bounded: a step that does not answer within `timeout` (a hung audio server,
// accessibility bus or gsettings) counts as not granted, and a whole reading ends within a few
// times `timeout` whatever the X server does.
class LinuxPermissionProbes : public PermissionProbes
{
public:
    // shortcuts: the program's shortcut session in a Wayland session; null elsewhere.
    explicit LinuxPermissionProbes(std::chrono::milliseconds timeout = std::chrono::seconds(3),
                                   std::shared_ptr<PortalGlobalShortcuts> shortcuts = nullptr)
        : m_timeout(timeout), m_shortcuts(std::move(shortcuts))
    {}

    QCoro::Task<MicrophoneAuthorizationStatus> microphoneStatus() override;
    QCoro::Task<bool> requestMicrophoneAccess() override;
    QCoro::Task<bool> accessibilityTrusted(bool prompt) override;
    QCoro::Task<bool> listenEventPreflight() override;
    QCoro::Task<bool> requestListenEventAccess() override;
    bool shortcutPortalFound() const override;

private:
    std::chrono::milliseconds m_timeout;
    std::shared_ptr<PortalGlobalShortcuts> m_shortcuts;
};

} // namespace klarinto
