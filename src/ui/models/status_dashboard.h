#pragma once

#include "dictation/dictation_status.h"
#include "ui/models/local_ai_setup.h"
#include "ui/models/readiness.h"
#include "ui/models/shortcut_texts.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace klarinto {

// What the status dashboard reads of the controller and the permission manager, at one moment.
struct StatusInputs {
    ReadinessInputs readiness;
    std::optional<double> downloadProgress;
    DictationStatus status = DictationStatus::idle;
    bool isHandsFreeListening = false;
    ShortcutTexts shortcuts;
    QString lastError;
    bool lastErrorIsRefusal = false; // a password field turned away on purpose
    bool canRetryLastTranscription = false;
    // The guided button's caption for the next missing permission (the permission manager's).
    QString permissionActionTitle;
    SyntheticKeysConsent pasteConsent = SyntheticKeysConsent::notNeeded;
};

// Everything the status dashboard shows above the usage dashboard.
struct StatusDashboardState {
    enum class Recovery { none, permission, hotkey, chordScheme };

    // What the brand lockup, the shortcut label and the shortcut bar's wave follow.
    DictationStatus status = DictationStatus::idle;
    DictationShortcutScheme scheme = DictationShortcutScheme::function;
    bool isHandsFreeListening = false;

    bool showsReadinessCard = false;
    QString statusHeadline;
    QString statusGuidance;
    QString statusLineText;
    QString statusLineCopyLines; // lines the status line leads to, to copy as they stand
    Recovery recovery = Recovery::none;
    QString recoveryHint;        // the step hint, or the shortcut's explanation
    QString recoveryButtonTitle; // the guided caption, "Herstel sneltoets" or the chord scheme's

    bool showsLocalSpeechCard = false;
    LocalAIFeaturesSetupPresentation localSpeech;

    bool showsPermissionsCard = false;
    QString permissionsCardDetail;

    // Only while the user can do something about it; the settings show every state.
    bool showsPasteConsentCard = false;
    PasteConsentPresentation pasteConsent;
    // Asking opens a dialog that takes the focus: never while a dictation runs.
    bool offersPasteConsentRequest = false;

    QString overlayNotice; // empty unless the overlay cannot show

    bool showsErrorCard = false;
    QString lastError;
    bool offersRetry = false; // "Opnieuw verwerken" and "Verwijder opname", else "Controleer instellingen"

    QString shortcutBarHint;
    QString shortcutBarAccessibilitySummary;
    QStringList dictationKeys;
    QStringList handsFreeKeys;
    // The pill beside the status headline.
    QStringList shortcutPillKeys;
    QString shortcutPillSpokenLabel;

    friend bool operator==(const StatusDashboardState &, const StatusDashboardState &) = default;
};

StatusDashboardState statusDashboardState(const StatusInputs &inputs);

QString shortcutBarHint(DictationStatus status, bool isHandsFreeListening, const ShortcutTexts &shortcuts);
QString shortcutBarAccessibilitySummary(DictationStatus status, bool isHandsFreeListening,
                                        const ShortcutTexts &shortcuts);
// "Klarinto 1.2 staat klaar." under "Update beschikbaar".
QString updateBannerDetail(const QString &displayVersion);

} // namespace klarinto
