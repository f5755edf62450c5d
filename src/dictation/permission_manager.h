#pragma once

#include "platform/desktop_session.h"
#include "platform/environment.h"
#include "platform/keyboard_synthesizer.h"
#include "platform/permission_probes.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace klarinto {

enum class MissingPermission { microphone, accessibility, inputMonitoring };

// Whether hearing the shortcuts is a grant the program must hold in this session. In an X11
// session it hears them itself, and on KDE's Wayland its shortcut portal gives it the chords.
// On the other Wayland desktops without that portal the desktop's own key bindings run the
// command line (klarinto --toggle-hands-free, …), which the program cannot see: a missing portal
// is no missing grant there, and the views show the bindings to make instead.
bool listenEventRequired(const DesktopSession &session);

// Holds the state of the three grants dictation needs, names the next one missing and performs
// one guided action for it. Main thread only. The readings do I/O, so they are asynchronous:
// until the first one has completed, nothing counts as granted and hasReading is false (views
// show "checking", not "denied"). Readings may overlap; a grant shows the newest reading started
// for it, whatever order they finish in.
class PermissionManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(
        klarinto::MicrophoneAuthorizationStatus microphoneStatus READ microphoneStatus NOTIFY microphoneStatusChanged)
    Q_PROPERTY(bool accessibilityTrusted READ accessibilityTrusted NOTIFY accessibilityTrustedChanged)
    Q_PROPERTY(bool listenEventTrusted READ listenEventTrusted NOTIFY listenEventTrustedChanged)
    Q_PROPERTY(bool hasReading READ hasReading NOTIFY hasReadingChanged)
public:
    // Starts a settings panel command (program and arguments); true when it started.
    using OpenSettingsCommand = std::function<bool(const QStringList &command)>;

    // Reads the switch "KLARINTO_ASSUME_PERMISSIONS_READY" once, then starts the first reading
    // (unless the switch makes readings unnecessary).
    PermissionManager(std::shared_ptr<PermissionProbes> probes, OpenSettingsCommand openSettingsCommand,
                      const Environment &environment, QObject *parent = nullptr);
    ~PermissionManager() override;

    MicrophoneAuthorizationStatus microphoneStatus() const { return m_microphoneStatus; }
    bool accessibilityTrusted() const { return m_accessibilityTrusted; }
    bool listenEventTrusted() const { return m_listenEventTrusted; }
    // Whether a reading of all three grants has completed (at once under the test switch).
    bool hasReading() const { return m_hasReading; }
    bool assumesPermissionsAreReadyForUITests() const { return m_assumesPermissionsAreReady; }

    // The session decides which grants count and where the guided action leads; an X11 session
    // until set.
    // A shortcut portal a reading found stays found.
    void setDesktopSession(const DesktopSession &session)
    {
        const bool portal = m_session.shortcutPortal;
        m_session = session;
        m_session.shortcutPortal = m_session.shortcutPortal || portal;
    }
    const DesktopSession &desktopSession() const { return m_session; }
    // The synthetic keys of the paste route, whose consent this manager reads and asks for.
    void setKeyboardSynthesizer(KeyboardSynthesizer *keyboard);
    SyntheticKeysConsent syntheticKeysConsent() const { return m_syntheticKeysConsent; }
    // Opens the desktop's consent dialog, which takes the focus: only on the user's request from
    // the settings or the dashboard, never while a dictation is delivered.
    QCoro::Task<void> requestSyntheticKeysConsent();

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
    // Also when a reading found the session's shortcut portal (desktopSession().shortcutPortal).
    void listenEventTrustedChanged();
    void hasReadingChanged();
    void syntheticKeysConsentChanged();

private:
    // Which reading of each grant is the newest started: only that one may publish.
    struct Readings {
        std::uint64_t microphone = 0;
        std::uint64_t accessibility = 0;
        std::uint64_t listenEvent = 0;
    };

    void publishMicrophoneStatus(MicrophoneAuthorizationStatus status);
    void publishAccessibilityTrusted(bool trusted);
    void publishListenEventTrusted(bool trusted);
    bool openPanel(SettingsPanel panel);
    void setHasReading();
    void publishSyntheticKeysConsent(SyntheticKeysConsent consent);

    std::shared_ptr<PermissionProbes> m_probes;
    OpenSettingsCommand m_openSettingsCommand;
    bool m_assumesPermissionsAreReady = false;
    MicrophoneAuthorizationStatus m_microphoneStatus = MicrophoneAuthorizationStatus::denied;
    bool m_accessibilityTrusted = false;
    bool m_listenEventTrusted = false;
    bool m_hasReading = false;
    std::uint64_t m_lastReading = 0;
    Readings m_newest;
    DesktopSession m_session;
    KeyboardSynthesizer *m_keyboard = nullptr;
    SyntheticKeysConsent m_syntheticKeysConsent = SyntheticKeysConsent::notNeeded;
};

} // namespace klarinto
