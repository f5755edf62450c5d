/*
 * Reads which grants dictation has from the probes, keeps the last published answers, and turns
 * them into a next missing grant, a button title and an action. Data flows from a probe through a
 * numbered reading into a publish method, which stores the value before it signals, so a slot sees
 * the new state. The title and the action both start from the same ordered check of the stored
 * answers. Each coroutine guards the manager with a QPointer, since it can be destroyed at any
 * suspension, and touches members afterwards only if the guard still holds.
 */
#include "dictation/permission_manager.h"

#include <QPointer>

namespace klarinto {

// For example, a GNOME Wayland session without the portal gives false, and the same session gives
// true once a reading has found the portal. The answer can therefore change while the program
// runs.
bool listenEventRequired(const DesktopSession &session)
{
    return !session.wayland || session.family == DesktopFamily::kde || session.shortcutPortal;
}

PermissionManager::PermissionManager(std::shared_ptr<PermissionProbes> probes, OpenSettingsCommand openSettingsCommand,
                                     const Environment &environment, QObject *parent)
    : QObject(parent), m_probes(std::move(probes)), m_openSettingsCommand(std::move(openSettingsCommand)),
      m_assumesPermissionsAreReady(environment.isSwitchOn(EnvironmentSwitch::assumePermissionsReady))
{
    // The fields are set directly rather than published, as nothing can be connected to the
    // signals during construction.
    if (m_assumesPermissionsAreReady) {
        m_microphoneStatus = MicrophoneAuthorizationStatus::authorized;
        m_accessibilityTrusted = true;
        m_listenEventTrusted = true;
        m_hasReading = true;
        return;
    }
    // The task holds `this` through a guard and ends quietly when the manager is gone.
    [](PermissionManager *self) -> QCoro::Task<void> { co_await self->refresh(); }(this);
}

PermissionManager::~PermissionManager() = default;

QCoro::Task<void> PermissionManager::refresh()
{
    // This stands before the switch check, so the consent is read again even when the grants are
    // assumed.
    if (m_keyboard) publishSyntheticKeysConsent(m_keyboard->consent());
    if (m_assumesPermissionsAreReady) {
        publishMicrophoneStatus(MicrophoneAuthorizationStatus::authorized);
        publishAccessibilityTrusted(true);
        publishListenEventTrusted(true);
        co_return;
    }
    QPointer<PermissionManager> self(this);
    // The local copy keeps the probes alive across the suspensions, even if the manager that
    // shared them is destroyed meanwhile.
    std::shared_ptr<PermissionProbes> probes = m_probes;
    // Each reading takes a number and claims all three grants with it. Say this one is 4 and
    // requestAccessibilityAccess() then starts as 5: only the accessibility claim moves to 5, so
    // this reading still publishes the microphone and the listening grant but leaves accessibility
    // to the request.
    const std::uint64_t reading = ++m_lastReading;
    m_newest = {reading, reading, reading};
    const MicrophoneAuthorizationStatus microphone = co_await probes->microphoneStatus();
    const bool accessibility = co_await probes->accessibilityTrusted(false);
    const bool listenEvent = co_await probes->listenEventPreflight();
    if (!self) co_return;
    // A reading started earlier may finish later; what it saw is older than what a newer reading
    // saw (or will see), so it publishes nothing of the grants a newer one has begun to read.
    if (m_newest.microphone == reading) publishMicrophoneStatus(microphone);
    if (m_newest.accessibility == reading) publishAccessibilityTrusted(accessibility);
    if (m_newest.listenEvent == reading) publishListenEventTrusted(listenEvent);
    // This comes after the publishing, so whoever hears hasReadingChanged finds the values in
    // place. Only refresh() claims the microphone, so a reading that lost all three claims was
    // overtaken by another refresh(), which reports in its turn.
    if (m_newest.microphone == reading || m_newest.accessibility == reading || m_newest.listenEvent == reading)
        setHasReading();
}

void PermissionManager::setHasReading()
{
    // The flag never returns to false, so the signal is sent at most once.
    if (m_hasReading) return;
    m_hasReading = true;
    Q_EMIT hasReadingChanged();
}

// The order of the checks is the order in which the user is guided: a later grant is named only
// when the earlier ones are held. Before the first reading the status is still its initial denied,
// so the answer is the microphone; hasReading() tells that case apart.
std::optional<MissingPermission> PermissionManager::nextMissingPermission() const
{
    if (m_microphoneStatus != MicrophoneAuthorizationStatus::authorized) return MissingPermission::microphone;
    if (!m_accessibilityTrusted) return MissingPermission::accessibility;
    if (!m_listenEventTrusted && listenEventRequired(m_session)) return MissingPermission::inputMonitoring;
    return std::nullopt;
}

std::optional<QString> PermissionManager::primaryActionTitle() const
{
    const std::optional<MissingPermission> missing = nextMissingPermission();
    if (!missing) return std::nullopt;
    switch (*missing) {
    case MissingPermission::microphone:
        // The same test picks the branch in performMicrophoneAction(), so title and action must
        // change together.
        return m_microphoneStatus == MicrophoneAuthorizationStatus::notDetermined
                   ? QStringLiteral("Geef microfoontoegang")
                   : QStringLiteral("Open microfooninstellingen");
    case MissingPermission::accessibility:
        return QStringLiteral("Open Toegankelijkheid");
    case MissingPermission::inputMonitoring:
        // In an X11 session the listener needs XInput 2.2, which a session of another kind
        // chosen at login brings; under Wayland the shortcut portal is asked again.
        return m_session.wayland ? QStringLiteral("Vraag sneltoetsen aan") : QStringLiteral("Meld af om X11 te kiezen");
    }
    return std::nullopt;
}

QCoro::Task<void> PermissionManager::performPrimaryAction()
{
    QPointer<PermissionManager> self(this);
    // The user may have changed a grant since the title was shown, so the choice rests on a fresh
    // reading, and nothing happens when no grant is missing any more.
    co_await refresh();
    if (!self) co_return;
    const std::optional<MissingPermission> missing = nextMissingPermission();
    if (!missing) co_return;
    switch (*missing) {
    case MissingPermission::microphone:
        co_await performMicrophoneAction();
        break;
    case MissingPermission::accessibility:
        co_await requestAccessibilityAccess();
        break;
    case MissingPermission::inputMonitoring:
        co_await requestListenEventAccess();
        // Under Wayland this call returns false without opening anything, so there the request
        // alone is the action.
        if (self) openListenEventSettings();
        break;
    }
}

QCoro::Task<void> PermissionManager::performMicrophoneAction()
{
    QPointer<PermissionManager> self(this);
    co_await refresh();
    if (!self) co_return;
    if (m_microphoneStatus == MicrophoneAuthorizationStatus::notDetermined)
        co_await requestMicrophoneAccess();
    else
        openMicrophoneSettings();
}

// The probe's answer goes only to the caller; the stored status comes from the refresh() that
// follows. The answer is returned even when the manager is gone by then.
QCoro::Task<bool> PermissionManager::requestMicrophoneAccess()
{
    QPointer<PermissionManager> self(this);
    std::shared_ptr<PermissionProbes> probes = m_probes;
    const bool granted = co_await probes->requestMicrophoneAccess();
    if (self) co_await refresh();
    co_return granted;
}

QCoro::Task<void> PermissionManager::requestAccessibilityAccess()
{
    if (m_assumesPermissionsAreReady) {
        publishAccessibilityTrusted(true);
        co_return;
    }
    QPointer<PermissionManager> self(this);
    std::shared_ptr<PermissionProbes> probes = m_probes;
    const std::uint64_t reading = ++m_lastReading;
    m_newest.accessibility = reading;
    const bool trusted = co_await probes->accessibilityTrusted(true);
    if (!self) co_return;
    if (m_newest.accessibility == reading) publishAccessibilityTrusted(trusted);
    // The settings open whatever the answer was, and also when a newer reading has taken over the
    // publishing.
    openAccessibilitySettings();
}

QCoro::Task<void> PermissionManager::requestListenEventAccess()
{
    if (m_assumesPermissionsAreReady) {
        publishListenEventTrusted(true);
        co_return;
    }
    QPointer<PermissionManager> self(this);
    std::shared_ptr<PermissionProbes> probes = m_probes;
    // One number covers both steps below: the request's answer is published first, then the
    // preflight's corrects it. A reading started between the two takes the claim, and the
    // preflight's answer is then dropped.
    const std::uint64_t reading = ++m_lastReading;
    m_newest.listenEvent = reading;
    const bool requested = co_await probes->requestListenEventAccess();
    if (!self) co_return;
    if (m_newest.listenEvent == reading) publishListenEventTrusted(requested);
    const bool preflight = co_await probes->listenEventPreflight();
    if (self && m_newest.listenEvent == reading) publishListenEventTrusted(preflight);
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
    // The panel is the log-out prompt towards an X11 session: never what a Wayland user needs,
    // whose shortcuts come from the portal or the desktop's own key bindings.
    if (m_session.wayland) return false;
    return openPanel(SettingsPanel::inputMonitoring);
}

void PermissionManager::setKeyboardSynthesizer(KeyboardSynthesizer *keyboard)
{
    // The manager does not own the keyboard, and this line calls into the previous one, which must
    // therefore still be alive when it is replaced or unset with null.
    if (m_keyboard && m_keyboard != keyboard) m_keyboard->observeConsent({});
    m_keyboard = keyboard;
    // The keyboard is the one source of its consent: the request at start, the settings' and the
    // dashboard's requests and the desktop ending remote control all show at once, wherever the
    // request came from.
    if (keyboard)
        keyboard->observeConsent([self = QPointer<PermissionManager>(this), keyboard] {
            // The observer can outlive the manager or its keyboard's place in it, so both are
            // checked before the consent is published.
            if (self && self->m_keyboard == keyboard) self->publishSyntheticKeysConsent(keyboard->consent());
        });
    publishSyntheticKeysConsent(keyboard ? keyboard->consent() : SyntheticKeysConsent::notNeeded);
}

QCoro::Task<void> PermissionManager::requestSyntheticKeysConsent()
{
    if (!m_keyboard) co_return;
    QPointer<PermissionManager> self(this);
    // Remembering which keyboard was asked lets the answer be dropped if another one was set while
    // the request was pending.
    KeyboardSynthesizer *keyboard = m_keyboard;
    const SyntheticKeysConsent consent = co_await keyboard->requestConsent();
    if (self && m_keyboard == keyboard) publishSyntheticKeysConsent(consent);
}

void PermissionManager::publishSyntheticKeysConsent(SyntheticKeysConsent consent)
{
    if (consent == m_syntheticKeysConsent) return;
    m_syntheticKeysConsent = consent;
    Q_EMIT syntheticKeysConsentChanged();
}

bool PermissionManager::openPanel(SettingsPanel panel)
{
    // The commands are tried in order until one starts. The result is false when none does, when
    // the list is empty or when no opener was given.
    for (const QStringList &command : settingsPanelCommands(panel))
        if (m_openSettingsCommand && m_openSettingsCommand(command)) return true;
    return false;
}

void PermissionManager::publishMicrophoneStatus(MicrophoneAuthorizationStatus status)
{
    if (status == m_microphoneStatus) return;
    m_microphoneStatus = status;
    Q_EMIT microphoneStatusChanged();
}

void PermissionManager::publishAccessibilityTrusted(bool trusted)
{
    if (trusted == m_accessibilityTrusted) return;
    m_accessibilityTrusted = trusted;
    Q_EMIT accessibilityTrustedChanged();
}

void PermissionManager::publishListenEventTrusted(bool trusted)
{
    // A desktop that has the shortcut portal keeps it: GNOME 48 asks for the grant, GNOME 43 has
    // its custom shortcut.
    const bool portal = m_session.shortcutPortal || (m_probes && m_probes->shortcutPortalFound());
    // Both values must be unchanged to stay silent. If the grant stays false but the portal is
    // newly found, the signal is still sent, because listenEventRequired() may now be true and
    // nextMissingPermission() may name a grant it passed over before.
    if (trusted == m_listenEventTrusted && portal == m_session.shortcutPortal) return;
    m_listenEventTrusted = trusted;
    m_session.shortcutPortal = portal;
    Q_EMIT listenEventTrustedChanged();
}

} // namespace klarinto
