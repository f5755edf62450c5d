#pragma once

#include <QObject>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <vector>

namespace klarinto {

// Its own namespace carries the meta-object, so views see the status by name.
namespace permission_status {
Q_NAMESPACE
// The platform's capture-authorization values for audio.
enum class MicrophoneAuthorizationStatus { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };
Q_ENUM_NS(MicrophoneAuthorizationStatus)
} // namespace permission_status

using permission_status::MicrophoneAuthorizationStatus;

enum class SettingsPanel { microphone, accessibility, inputMonitoring };

// What the system says about the three grants dictation needs. Every reading may do I/O (audio
// server, accessibility bus, X server), so every reading is asynchronous and resumes on the
// caller's thread.
class PermissionProbes
{
public:
    virtual ~PermissionProbes() = default;
    virtual QCoro::Task<MicrophoneAuthorizationStatus> microphoneStatus() = 0;
    // Asks for microphone access; true when granted.
    virtual QCoro::Task<bool> requestMicrophoneAccess() = 0;
    // With `prompt`, the system is asked to grant it (or shows its own prompt) first.
    virtual QCoro::Task<bool> accessibilityTrusted(bool prompt) = 0;
    // Never prompts.
    virtual QCoro::Task<bool> listenEventPreflight() = 0;
    virtual QCoro::Task<bool> requestListenEventAccess() = 0;
    // Whether a listen-event reading so far found the desktop's shortcut portal, whether or not it
    // holds the program's chords yet.
    virtual bool shortcutPortalFound() const { return false; }
};

// The desktop's own settings panels for a grant, as commands to try in order (GNOME, then KDE);
// for the global shortcut, the desktop's log-out prompt, since an X11 session is chosen at login.
const std::vector<QStringList> &settingsPanelCommands(SettingsPanel panel);

} // namespace klarinto
