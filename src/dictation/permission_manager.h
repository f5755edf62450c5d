#pragma once

#include "platform/environment.h"
#include "platform/permission_probes.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace klarinto {

enum class MissingPermission { microphone, accessibility, inputMonitoring };

// Holds the state of the three grants dictation needs, names the next one missing and performs
// one guided action for it. Main thread only. The readings do I/O, so they are asynchronous:
// until the first one has completed, nothing counts as granted.
class PermissionManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int microphoneStatus READ microphoneStatusValue NOTIFY microphoneStatusChanged)
    Q_PROPERTY(bool accessibilityTrusted READ accessibilityTrusted NOTIFY accessibilityTrustedChanged)
    Q_PROPERTY(bool listenEventTrusted READ listenEventTrusted NOTIFY listenEventTrustedChanged)
public:
    // Starts a settings panel command (program and arguments); true when it started.
    using OpenSettingsCommand = std::function<bool(const QStringList &command)>;

    // Reads the switch "KLARINTO_ASSUME_PERMISSIONS_READY" once, then starts the first reading
    // (unless the switch makes readings unnecessary).
    PermissionManager(std::shared_ptr<PermissionProbes> probes, OpenSettingsCommand openSettingsCommand,
                      const Environment &environment, QObject *parent = nullptr);
    ~PermissionManager() override;

    MicrophoneAuthorizationStatus microphoneStatus() const { return m_microphoneStatus; }
    int microphoneStatusValue() const { return int(m_microphoneStatus); }
    bool accessibilityTrusted() const { return m_accessibilityTrusted; }
    bool listenEventTrusted() const { return m_listenEventTrusted; }
    bool assumesPermissionsAreReadyForUITests() const { return m_assumesPermissionsAreReady; }

    QCoro::Task<void> refresh();
    std::optional<MissingPermission> nextMissingPermission() const;
    std::optional<QString> primaryActionTitle() const;
    QCoro::Task<void> performPrimaryAction();
    QCoro::Task<void> performMicrophoneAction();
    QCoro::Task<bool> requestMicrophoneAccess();
    QCoro::Task<void> requestListenEventAccess();
    // Asks the system to switch accessibility on, publishes the answer and opens the desktop's
    // accessibility settings. Under the permissions-ready test switch it only publishes the grant.
    QCoro::Task<void> requestAccessibilityAccess();
    bool openMicrophoneSettings();
    bool openAccessibilitySettings();
    bool openListenEventSettings();

Q_SIGNALS:
    void microphoneStatusChanged();
    void accessibilityTrustedChanged();
    void listenEventTrustedChanged();

private:
    void publishMicrophoneStatus(MicrophoneAuthorizationStatus status);
    void publishAccessibilityTrusted(bool trusted);
    void publishListenEventTrusted(bool trusted);
    bool openPanel(SettingsPanel panel);

    std::shared_ptr<PermissionProbes> m_probes;
    OpenSettingsCommand m_openSettingsCommand;
    bool m_assumesPermissionsAreReady = false;
    MicrophoneAuthorizationStatus m_microphoneStatus = MicrophoneAuthorizationStatus::denied;
    bool m_accessibilityTrusted = false;
    bool m_listenEventTrusted = false;
};

} // namespace klarinto
