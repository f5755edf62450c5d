#include "ui/models/readiness.h"

namespace klarinto {

std::optional<MissingPermission> ReadinessInputs::nextMissingPermission() const
{
    if (!microphoneAuthorized()) return MissingPermission::microphone;
    if (!accessibilityTrusted) return MissingPermission::accessibility;
    if (!listenEventTrusted) return MissingPermission::inputMonitoring;
    return std::nullopt;
}

std::optional<ReadinessReason> firstSetupReason(const ReadinessInputs &inputs)
{
    if (const std::optional<MissingPermission> missing = inputs.nextMissingPermission()) {
        switch (*missing) {
        case MissingPermission::microphone:
            return ReadinessReason::microphone;
        case MissingPermission::accessibility:
            return ReadinessReason::accessibility;
        case MissingPermission::inputMonitoring:
            return ReadinessReason::inputMonitoring;
        }
    }
    switch (inputs.modelState.kind) {
    case WhisperModelState::Case::notInstalled:
    case WhisperModelState::Case::downloading:
        return ReadinessReason::modelPreparing;
    case WhisperModelState::Case::preparing:
        return ReadinessReason::modelStarting;
    case WhisperModelState::Case::failed:
        return ReadinessReason::modelFailed;
    case WhisperModelState::Case::ready:
        break;
    }
    return std::nullopt;
}

std::optional<ReadinessReason> firstReadinessReason(const ReadinessInputs &inputs)
{
    if (const std::optional<ReadinessReason> reason = firstSetupReason(inputs)) return reason;
    if (!inputs.hotkeyIsRunning) return ReadinessReason::shortcutNotRunning;
    return std::nullopt;
}

ReadinessFix readinessFix(ReadinessReason reason)
{
    switch (reason) {
    case ReadinessReason::microphone:
    case ReadinessReason::accessibility:
    case ReadinessReason::inputMonitoring:
        return ReadinessFix::guidedPermissionAction;
    case ReadinessReason::modelPreparing:
    case ReadinessReason::modelStarting:
        return ReadinessFix::waitForModel;
    case ReadinessReason::modelFailed:
        return ReadinessFix::retryModelInstallation;
    case ReadinessReason::shortcutNotRunning:
        return ReadinessFix::recoverHotkey;
    }
    return ReadinessFix::waitForModel;
}

QString onboardingReadinessMessage(ReadinessReason reason)
{
    switch (reason) {
    case ReadinessReason::microphone:
        return QStringLiteral("Sta microfoontoegang toe om je spraak lokaal te verwerken.");
    case ReadinessReason::accessibility:
        return QStringLiteral("Zet Toegankelijkheid aan voor de sneltoets en tekstinvoer.");
    case ReadinessReason::inputMonitoring:
        return QStringLiteral("Gebruik een X11-sessie, zodat Klarinto de wereldwijde sneltoets kan horen.");
    case ReadinessReason::modelPreparing:
        return QStringLiteral("De lokale spraakherkenning wordt voorbereid. Dit kan enkele minuten duren.");
    case ReadinessReason::modelStarting:
        return QStringLiteral("Het model staat al op deze computer. Klarinto start het volledig lokaal; er wordt "
                              "niets opnieuw gedownload. Dit kan een paar minuten duren.");
    case ReadinessReason::modelFailed:
        return QStringLiteral("De installatie van de lokale spraakherkenning is niet gelukt.");
    case ReadinessReason::shortcutNotRunning:
        break;
    }
    return {};
}

QString statusLineText(ReadinessReason reason)
{
    if (reason == ReadinessReason::shortcutNotRunning)
        return QStringLiteral("De sneltoets kon niet starten. Klik op ‘Herstel sneltoets’ om hem opnieuw te starten.");
    return onboardingReadinessMessage(reason);
}

QString setupBlockedActionMessage(ReadinessReason reason)
{
    switch (reason) {
    case ReadinessReason::microphone:
        return QStringLiteral("Sta eerst microfoontoegang toe.");
    case ReadinessReason::accessibility:
        return QStringLiteral("Zet Toegankelijkheid aan en start programma’s die al openstonden zo nodig opnieuw.");
    case ReadinessReason::inputMonitoring:
        return QStringLiteral("Gebruik een X11-sessie, zodat Klarinto de sneltoets kan horen.");
    case ReadinessReason::modelPreparing:
        return QStringLiteral("Even geduld: lokale spraakherkenning wordt voorbereid.");
    case ReadinessReason::modelStarting:
        return QStringLiteral("Even geduld: de lokale spraakherkenning wordt gestart.");
    case ReadinessReason::modelFailed:
        return QStringLiteral("De lokale spraakherkenning is niet klaar. Probeer de installatie opnieuw.");
    case ReadinessReason::shortcutNotRunning:
        break;
    }
    return {};
}

QString permissionStepHint(MissingPermission permission)
{
    switch (permission) {
    case MissingPermission::microphone:
        return QStringLiteral("We vragen eerst microfoontoegang.");
    case MissingPermission::accessibility:
        return QStringLiteral("Zet daarna Toegankelijkheid aan. Programma’s die al openstonden, moet je misschien "
                              "opnieuw starten.");
    case MissingPermission::inputMonitoring:
        return QStringLiteral("Kies daarna bij het aanmelden een X11-sessie, zoals ‘GNOME op Xorg’ of "
                              "‘Plasma (X11)’.");
    }
    return {};
}

} // namespace klarinto
