#pragma once

#include "platform/permission_probes.h"

#include <chrono>

namespace klarinto {

// Linux desktops outside sandboxes have no per-program grants; the probes say whether the
// desktop can give us what each grant stands for:
// - microphone: an audio server answers and has a source that is not a monitor (never
//   notDetermined; a request completes at once with the current status);
// - accessibility: the AT-SPI bus is enabled (org.a11y.Status.IsEnabled) and the X server has
//   XTEST for synthesised keys; the prompting variant switches accessibility on (the bus property
//   and the desktop's toolkit-accessibility setting);
// - input monitoring: an X11 session whose server has XInput2 2.2 or later (a native Wayland
//   session lets no program watch the whole keyboard).
// Every reading is bounded: a step that does not answer within `timeout` (a hung audio server,
// accessibility bus or gsettings) counts as not granted, and a whole reading ends within a few
// times `timeout` whatever the X server does.
class LinuxPermissionProbes : public PermissionProbes
{
public:
    explicit LinuxPermissionProbes(std::chrono::milliseconds timeout = std::chrono::seconds(3)) : m_timeout(timeout) {}

    QCoro::Task<MicrophoneAuthorizationStatus> microphoneStatus() override;
    QCoro::Task<bool> requestMicrophoneAccess() override;
    QCoro::Task<bool> accessibilityTrusted(bool prompt) override;
    QCoro::Task<bool> listenEventPreflight() override;
    QCoro::Task<bool> requestListenEventAccess() override;

private:
    std::chrono::milliseconds m_timeout;
};

} // namespace klarinto
