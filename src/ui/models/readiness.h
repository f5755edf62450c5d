#pragma once

#include "dictation/permission_manager.h"
#include "speech/whisper_model.h"

#include <QString>

#include <optional>

namespace klarinto {

// The published values every readiness decision reads, taken at one moment.
struct ReadinessInputs {
    MicrophoneAuthorizationStatus microphoneStatus = MicrophoneAuthorizationStatus::notDetermined;
    bool accessibilityTrusted = false;
    bool listenEventTrusted = false;
    WhisperModelState modelState;
    bool hotkeyIsRunning = false;

    bool microphoneAuthorized() const { return microphoneStatus == MicrophoneAuthorizationStatus::authorized; }
    bool permissionsGranted() const { return microphoneAuthorized() && accessibilityTrusted && listenEventTrusted; }
    std::optional<MissingPermission> nextMissingPermission() const;
    // What onboarding's setup step asks for: the grants and the model, not the running shortcut.
    bool isSetupReady() const { return permissionsGranted() && modelState.kind == WhisperModelState::Case::ready; }
    bool isReadyForDictation() const { return isSetupReady() && hotkeyIsRunning; }
    bool hotkeyNeedsRecovery() const { return isSetupReady() && !hotkeyIsRunning; }
};

// Why dictation cannot start yet; the first that applies wins, in this order.
enum class ReadinessReason {
    microphone,
    accessibility,
    inputMonitoring,
    modelPreparing, // not installed or downloading
    modelStarting,  // on disk, loading
    modelFailed,
    shortcutNotRunning,
};

// The one thing that fixes a reason.
enum class ReadinessFix {
    guidedPermissionAction, // PermissionManager::performPrimaryAction
    waitForModel,           // nothing to press: the installation is running
    retryModelInstallation, // DictationController::ensureSpeechModelInstalled
    recoverHotkey,          // DictationController::recoverHotkey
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
QString permissionStepHint(MissingPermission permission);

} // namespace klarinto
