#include "dictation/permission_manager.h"

#include <QPointer>

namespace klarinto {

PermissionManager::PermissionManager(std::shared_ptr<PermissionProbes> probes, OpenSettingsCommand openSettingsCommand,
                                     const Environment &environment, QObject *parent)
    : QObject(parent)
    , probes_(std::move(probes))
    , openSettingsCommand_(std::move(openSettingsCommand))
    , assumesPermissionsAreReady_(environment.isSwitchOn(EnvironmentSwitch::assumePermissionsReady))
{
    if (assumesPermissionsAreReady_) {
        microphoneStatus_ = MicrophoneAuthorizationStatus::authorized;
        accessibilityTrusted_ = true;
        listenEventTrusted_ = true;
        return;
    }
    // The task holds `this` through a guard and ends quietly when the manager is gone.
    [](PermissionManager *self) -> QCoro::Task<void> { co_await self->refresh(); }(this);
}

PermissionManager::~PermissionManager() = default;

QCoro::Task<void> PermissionManager::refresh()
{
    if (assumesPermissionsAreReady_) {
        publishMicrophoneStatus(MicrophoneAuthorizationStatus::authorized);
        publishAccessibilityTrusted(true);
        publishListenEventTrusted(true);
        co_return;
    }
    QPointer<PermissionManager> self(this);
    std::shared_ptr<PermissionProbes> probes = probes_;
    const MicrophoneAuthorizationStatus microphone = co_await probes->microphoneStatus();
    const bool accessibility = co_await probes->accessibilityTrusted(false);
    const bool listenEvent = co_await probes->listenEventPreflight();
    if (!self)
        co_return;
    publishMicrophoneStatus(microphone);
    publishAccessibilityTrusted(accessibility);
    publishListenEventTrusted(listenEvent);
}

std::optional<MissingPermission> PermissionManager::nextMissingPermission() const
{
    if (microphoneStatus_ != MicrophoneAuthorizationStatus::authorized)
        return MissingPermission::microphone;
    if (!accessibilityTrusted_)
        return MissingPermission::accessibility;
    if (!listenEventTrusted_)
        return MissingPermission::inputMonitoring;
    return std::nullopt;
}

std::optional<QString> PermissionManager::primaryActionTitle() const
{
    const std::optional<MissingPermission> missing = nextMissingPermission();
    if (!missing)
        return std::nullopt;
    switch (*missing) {
    case MissingPermission::microphone:
        return microphoneStatus_ == MicrophoneAuthorizationStatus::notDetermined
                   ? QStringLiteral("Geef microfoontoegang")
                   : QStringLiteral("Open microfooninstellingen");
    case MissingPermission::accessibility: return QStringLiteral("Open Toegankelijkheid");
    case MissingPermission::inputMonitoring: return QStringLiteral("Open Invoercontrole");
    }
    return std::nullopt;
}

QCoro::Task<void> PermissionManager::performPrimaryAction()
{
    QPointer<PermissionManager> self(this);
    co_await refresh();
    if (!self)
        co_return;
    const std::optional<MissingPermission> missing = nextMissingPermission();
    if (!missing)
        co_return;
    switch (*missing) {
    case MissingPermission::microphone:
        co_await performMicrophoneAction();
        break;
    case MissingPermission::accessibility: {
        std::shared_ptr<PermissionProbes> probes = probes_;
        const bool trusted = co_await probes->accessibilityTrusted(true);
        if (!self)
            co_return;
        publishAccessibilityTrusted(trusted);
        openAccessibilitySettings();
        break;
    }
    case MissingPermission::inputMonitoring:
        co_await requestListenEventAccess();
        if (self)
            openListenEventSettings();
        break;
    }
}

QCoro::Task<void> PermissionManager::performMicrophoneAction()
{
    QPointer<PermissionManager> self(this);
    co_await refresh();
    if (!self)
        co_return;
    if (microphoneStatus_ == MicrophoneAuthorizationStatus::notDetermined)
        co_await requestMicrophoneAccess();
    else
        openMicrophoneSettings();
}

QCoro::Task<bool> PermissionManager::requestMicrophoneAccess()
{
    QPointer<PermissionManager> self(this);
    std::shared_ptr<PermissionProbes> probes = probes_;
    const bool granted = co_await probes->requestMicrophoneAccess();
    if (self)
        co_await refresh();
    co_return granted;
}

QCoro::Task<void> PermissionManager::requestListenEventAccess()
{
    if (assumesPermissionsAreReady_) {
        publishListenEventTrusted(true);
        co_return;
    }
    QPointer<PermissionManager> self(this);
    std::shared_ptr<PermissionProbes> probes = probes_;
    const bool requested = co_await probes->requestListenEventAccess();
    if (!self)
        co_return;
    publishListenEventTrusted(requested);
    const bool preflight = co_await probes->listenEventPreflight();
    if (self)
        publishListenEventTrusted(preflight);
}

bool PermissionManager::openMicrophoneSettings()
{
    return openPanel(SettingsPanel::microphone);
}

bool PermissionManager::openAccessibilitySettings()
{
    return openPanel(SettingsPanel::accessibility);
}

bool PermissionManager::openListenEventSettings()
{
    return openPanel(SettingsPanel::inputMonitoring);
}

bool PermissionManager::openPanel(SettingsPanel panel)
{
    for (const QStringList &command : settingsPanelCommands(panel))
        if (openSettingsCommand_ && openSettingsCommand_(command))
            return true;
    return false;
}

void PermissionManager::publishMicrophoneStatus(MicrophoneAuthorizationStatus status)
{
    if (status == microphoneStatus_)
        return;
    microphoneStatus_ = status;
    Q_EMIT microphoneStatusChanged();
}

void PermissionManager::publishAccessibilityTrusted(bool trusted)
{
    if (trusted == accessibilityTrusted_)
        return;
    accessibilityTrusted_ = trusted;
    Q_EMIT accessibilityTrustedChanged();
}

void PermissionManager::publishListenEventTrusted(bool trusted)
{
    if (trusted == listenEventTrusted_)
        return;
    listenEventTrusted_ = trusted;
    Q_EMIT listenEventTrustedChanged();
}

} // namespace klarinto
