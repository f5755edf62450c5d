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
    // The desktop's own key bindings have run one of the program's commands (ever, on a desktop of
    // this kind).
    bool desktopCommandArrived = false;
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
    // Those bindings may not exist yet: none of them has reached the program.
    bool desktopBindingsUnseen() const { return shortcutsThroughDesktopBindings() && !desktopCommandArrived; }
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
    shortcutPortal,  // a Wayland desktop with the shortcut portal (KDE, GNOME 48 on): no chords yet
    modelPreparing,  // not installed or downloading
    modelStarting,   // on disk, loading
    modelFailed,
    holdKeyNeedsChord,     // Wayland and the lone hold key
    desktopBindingsUnseen, // the desktop's own key bindings have not run a command of the program yet
    shortcutNotRunning,
};

// The one thing that fixes a reason.
enum class ReadinessFix {
    guidedPermissionAction, // PermissionManager::performPrimaryAction
    waitForModel,           // nothing to press: the installation is running
    retryModelInstallation, // DictationController::ensureSpeechModelInstalled
    recoverHotkey,          // DictationController::recoverHotkey
    useChordScheme,         // DictationController::setDictationShortcutScheme(controlOption)
    bindInDesktop,          // nothing to press here: the user binds the commands in the desktop
};

std::optional<ReadinessReason> firstReadinessReason(const ReadinessInputs &inputs);
// The same order without the shortcut listener: the setup step's reasons.
std::optional<ReadinessReason> firstSetupReason(const ReadinessInputs &inputs);
ReadinessFix readinessFix(ReadinessReason reason);

// The status dashboard's status line; onboarding's readiness line shares the first four texts.
// The session names the steps where the desktop's own key bindings are still to be made.
QString statusLineText(ReadinessReason reason, const DesktopSession &session = {});
// Until the desktop's own key bindings have run a command of the program: how to make them, with
// the exact steps of the session's desktop; where the user pastes lines (sway), the sentence that
// leads to them.
QString desktopBindingsUnseenText(const DesktopSession &session);
// The lines that sentence leads to, one binding a line, shown apart from it so that no command
// wraps and they can be copied as they stand; empty where the steps are all in the sentence.
QString desktopBindingsUnseenLines(const DesktopSession &session);
// The same in a few words, for the main window's shortcut bar.
QString desktopBindingsUnseenHint(const DesktopSession &session);
// Until the desktop's shortcut portal has bound the program's chords: what to do first, in a few
// words, for the main window's shortcut bar (and with a full stop, for onboarding's setup step).
QString shortcutPortalUnboundHint(const DesktopSession &session);
// Onboarding's setup readiness message (never for shortcutNotRunning).
// The shortcut portal's texts name the session's desktop (KDE Plasma, GNOME).
QString onboardingReadinessMessage(ReadinessReason reason, const DesktopSession &session = {});
// The setup step's footer message.
QString setupBlockedActionMessage(ReadinessReason reason, const DesktopSession &session = {});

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
