#pragma once

#include "dictation/dictation_shortcut_scheme.h"
#include "dictation/permission_manager.h"
#include "platform/desktop_session.h"
#include "speech/whisper_model.h"

#include <QString>

#include <optional>

namespace klarinto {

class DictationController;

// The published values every readiness decision reads, taken at one moment.
struct ReadinessInputs {
    MicrophoneAuthorizationStatus microphoneStatus = MicrophoneAuthorizationStatus::notDetermined;
    bool accessibilityTrusted = false;
    bool listenEventTrusted = false;
    WhisperModelState modelState;
    bool hotkeyIsRunning = false;
    // An X11 session unless told otherwise.
    DesktopSession session{};
    DictationShortcutScheme scheme = DictationShortcutScheme::controlOption;

    bool microphoneAuthorized() const { return microphoneStatus == MicrophoneAuthorizationStatus::authorized; }
    bool shortcutGranted() const { return listenEventTrusted || !listenEventRequired(session); }
    bool permissionsGranted() const { return microphoneAuthorized() && accessibilityTrusted && shortcutGranted(); }
    std::optional<MissingPermission> nextMissingPermission() const;
    // The desktop's own key bindings run the command line: nothing for the program to listen to,
    // and nothing it can check.
    bool shortcutsThroughDesktopBindings() const { return session.wayland && !listenEventTrusted && shortcutGranted(); }
    // A lone hold key has no route under Wayland; only a chord has.
    bool holdKeyNeedsChord() const { return session.wayland && scheme == DictationShortcutScheme::function; }
    // What onboarding's setup step asks for: the grants and the model, not the running shortcut.
    bool isSetupReady() const { return permissionsGranted() && modelState.kind == WhisperModelState::Case::ready; }
    bool isReadyForDictation() const;
    bool hotkeyNeedsRecovery() const
    {
        return isSetupReady() && !hotkeyIsRunning && !shortcutsThroughDesktopBindings() && !holdKeyNeedsChord();
    }
};

// The readiness values of the controller and its permission manager now.
ReadinessInputs readReadiness(const DictationController &controller);

// Why dictation cannot start yet; the first that applies wins, in this order.
enum class ReadinessReason {
    microphone,
    accessibility,
    inputMonitoring, // X11: the listener cannot start
    shortcutPortal,  // KDE's Wayland: the shortcut portal has not given the chords yet
    modelPreparing,  // not installed or downloading
    modelStarting,   // on disk, loading
    modelFailed,
    holdKeyNeedsChord, // Wayland and the lone hold key
    shortcutNotRunning,
};

// The one thing that fixes a reason.
enum class ReadinessFix {
    guidedPermissionAction, // PermissionManager::performPrimaryAction
    waitForModel,           // nothing to press: the installation is running
    retryModelInstallation, // DictationController::ensureSpeechModelInstalled
    recoverHotkey,          // DictationController::recoverHotkey
    useChordScheme,         // DictationController::setDictationShortcutScheme(controlOption)
};

std::optional<ReadinessReason> firstReadinessReason(const ReadinessInputs &inputs);
// The same order without the shortcut listener: the setup step's reasons.
std::optional<ReadinessReason> firstSetupReason(const ReadinessInputs &inputs);
ReadinessFix readinessFix(ReadinessReason reason);

// The status dashboard's status line; onboarding's readiness line shares the first four texts.
QString statusLineText(ReadinessReason reason);
// Onboarding's setup readiness message (never for shortcutNotRunning).
QString onboardingReadinessMessage(ReadinessReason reason);
// The setup step's footer message.
QString setupBlockedActionMessage(ReadinessReason reason);

// The hint above the guided permission button, per next missing permission.
QString permissionStepHint(MissingPermission permission, const DesktopSession &session);

// The button that offers the chord scheme where the lone hold key has no route.
QString chordSchemeButtonTitle();

// The paste route's consent (synthetic Ctrl+V under Wayland) as the dashboard and the settings show
// it. Nothing to show where no consent is needed.
struct PasteConsentPresentation {
    bool shown = false;
    bool granted = false;
    // Something the user can do about it: ask (again).
    bool asksForAction = false;
    QString title;
    QString detail;
    QString buttonTitle; // empty: nothing to ask for

    friend bool operator==(const PasteConsentPresentation &, const PasteConsentPresentation &) = default;
};

PasteConsentPresentation pasteConsentPresentation(SyntheticKeysConsent consent);

// Once, where the program runs without XWayland: why no bar shows while dictating.
QString overlayUnavailableNotice();

} // namespace klarinto
