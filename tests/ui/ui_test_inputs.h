#pragma once

#include "ui/models/onboarding.h"
#include "ui/models/status_dashboard.h"

#include <QStringList>

namespace klarinto::testing {

// Every grant given, the model ready and the hold-key scheme: the state a test changes one thing of.
// For the inputs of the onboarding wizard and of the status dashboard alike.
template <typename Inputs>
Inputs readyInputs()
{
    Inputs inputs;
    inputs.readiness = {MicrophoneAuthorizationStatus::authorized, true, true, WhisperModelState::ready(), true};
    inputs.shortcuts = {DictationShortcutScheme::function, QStringLiteral("Rechter Ctrl")};
    return inputs;
}

// Records every command the onboarding sends to the controller, in order.
struct RecordingOnboardingCommands final : OnboardingControllerCommands {
    void setOnboardingPracticeActive(bool active) override { calls << QStringLiteral("practice=") + flag(active); }
    void setOnboardingDictionaryPracticeActive(bool active) override
    {
        calls << QStringLiteral("dictionary=") + flag(active);
    }
    void refreshHotkeyAvailability() override { calls << QStringLiteral("refresh"); }
    void clearTranscript() override { calls << QStringLiteral("clear"); }
    void registerDictionaryShortcutPress() override { calls << QStringLiteral("press"); }
    void performPermissionAction() override { calls << QStringLiteral("permission"); }
    void ensureSpeechModelInstalled() override { calls << QStringLiteral("install"); }
    void useChordScheme() override { calls << QStringLiteral("chord"); }

    // The calls a user's action sends, without the practice switches and refreshes a step change makes.
    QStringList actions() const
    {
        QStringList made;
        for (const QString &call : calls)
            if (!call.startsWith(QLatin1String("practice=")) && !call.startsWith(QLatin1String("dictionary=")) &&
                call != QLatin1String("refresh"))
                made << call;
        return made;
    }

    QStringList calls;

private:
    static QString flag(bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); }
};

} // namespace klarinto::testing
