#pragma once

#include "foundation/cancel_token.h"
#include "ui/models/onboarding.h"
#include "ui/models/personal_dictionary_models.h"
#include "ui/models/status_dashboard.h"
#include "ui/models/usage_dashboard_model.h"

#include <QObject>

#include <memory>

namespace klarinto {

class Clock;
class DictationController;
class DictationHistoryStore;
class PersonalDictionaryStore;
class Environment;
class SettingsStore;

// The status dashboard: why dictation cannot start yet and the one action that fixes it, the local
// speech model, the last error, the shortcut bar and, below, the usage dashboard. Its actions leave
// as request signals; made over a controller, the model carries them to it.
class StatusDashboardModel final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(klarinto::dictation_status::DictationStatus status READ status NOTIFY changed)
    Q_PROPERTY(
        klarinto::dictation_shortcut_scheme::DictationShortcutScheme shortcutScheme READ shortcutScheme NOTIFY changed)
    Q_PROPERTY(QString holdKeyLabel READ holdKeyLabel CONSTANT)
    Q_PROPERTY(bool isHandsFreeListening READ isHandsFreeListening NOTIFY changed)
    Q_PROPERTY(bool showsReadinessCard READ showsReadinessCard NOTIFY changed)
    Q_PROPERTY(QString statusHeadline READ statusHeadline NOTIFY changed)
    Q_PROPERTY(QString statusGuidance READ statusGuidance NOTIFY changed)
    Q_PROPERTY(QString statusLineText READ statusLineText NOTIFY changed)
    Q_PROPERTY(QString statusLineCopyLines READ statusLineCopyLines NOTIFY changed)
    Q_PROPERTY(Recovery recovery READ recovery NOTIFY changed)
    Q_PROPERTY(bool offersPermissionRecovery READ offersPermissionRecovery NOTIFY changed)
    Q_PROPERTY(bool offersHotkeyRecovery READ offersHotkeyRecovery NOTIFY changed)
    Q_PROPERTY(bool offersChordScheme READ offersChordScheme NOTIFY changed)
    Q_PROPERTY(QString recoveryHint READ recoveryHint NOTIFY changed)
    Q_PROPERTY(QString recoveryButtonTitle READ recoveryButtonTitle NOTIFY changed)
    Q_PROPERTY(bool showsLocalSpeechCard READ showsLocalSpeechCard NOTIFY changed)
    Q_PROPERTY(klarinto::LocalAIFeaturesSetupPresentation localSpeech READ localSpeech NOTIFY changed)
    Q_PROPERTY(bool showsPermissionsCard READ showsPermissionsCard NOTIFY changed)
    Q_PROPERTY(QString permissionsCardDetail READ permissionsCardDetail NOTIFY changed)
    Q_PROPERTY(bool showsPasteConsentCard READ showsPasteConsentCard NOTIFY changed)
    Q_PROPERTY(QString pasteConsentTitle READ pasteConsentTitle NOTIFY changed)
    Q_PROPERTY(QString pasteConsentDetail READ pasteConsentDetail NOTIFY changed)
    Q_PROPERTY(QString pasteConsentButtonTitle READ pasteConsentButtonTitle NOTIFY changed)
    Q_PROPERTY(bool offersPasteConsentRequest READ offersPasteConsentRequest NOTIFY changed)
    Q_PROPERTY(QString overlayNotice READ overlayNotice NOTIFY changed)
    Q_PROPERTY(bool showsErrorCard READ showsErrorCard NOTIFY changed)
    Q_PROPERTY(QString lastError READ lastError NOTIFY changed)
    Q_PROPERTY(bool offersRetry READ offersRetry NOTIFY changed)
    Q_PROPERTY(QString shortcutBarHint READ shortcutBarHint NOTIFY changed)
    Q_PROPERTY(QString shortcutBarAccessibilitySummary READ shortcutBarAccessibilitySummary NOTIFY changed)
    Q_PROPERTY(QStringList dictationKeys READ dictationKeys NOTIFY changed)
    Q_PROPERTY(QStringList handsFreeKeys READ handsFreeKeys NOTIFY changed)
    Q_PROPERTY(QStringList shortcutPillKeys READ shortcutPillKeys NOTIFY changed)
    Q_PROPERTY(QString shortcutPillSpokenLabel READ shortcutPillSpokenLabel NOTIFY changed)
    Q_PROPERTY(bool showsTermCorrection READ showsTermCorrection WRITE setShowsTermCorrection NOTIFY
                   showsTermCorrectionChanged)
    Q_PROPERTY(bool showsPersonalDictionary READ showsPersonalDictionary WRITE setShowsPersonalDictionary NOTIFY
                   showsPersonalDictionaryChanged)
    Q_PROPERTY(klarinto::UsageDashboardModel *usage READ usage CONSTANT)
    Q_PROPERTY(klarinto::PersonalDictionaryListModel *dictionary READ dictionary CONSTANT)

public:
    enum class Recovery { none, permission, hotkey, chordScheme };
    Q_ENUM(Recovery)

    // Follows the controller's and its permission manager's published state.
    StatusDashboardModel(DictationController &controller, SettingsStore &settings, Clock &clock, QString holdKeyLabel,
                         QObject *parent = nullptr);
    // Shows whatever setInputs gives, over the given stores; nothing receives the requests unless
    // the maker connects them (previews and view tests).
    StatusDashboardModel(DictationHistoryStore &history, PersonalDictionaryStore &dictionary, SettingsStore &settings,
                         Clock &clock, QString holdKeyLabel, QObject *parent = nullptr);
    ~StatusDashboardModel() override;

    // Publishes `changed` only when something shown differs.
    void setInputs(const StatusInputs &inputs);

    const StatusDashboardState &state() const { return m_state; }
    DictationStatus status() const { return m_state.status; }
    DictationShortcutScheme shortcutScheme() const { return m_state.scheme; }
    const QString &holdKeyLabel() const { return m_holdKeyLabel; }
    bool isHandsFreeListening() const { return m_state.isHandsFreeListening; }
    bool showsReadinessCard() const { return m_state.showsReadinessCard; }
    const QString &statusHeadline() const { return m_state.statusHeadline; }
    const QString &statusGuidance() const { return m_state.statusGuidance; }
    const QString &statusLineText() const { return m_state.statusLineText; }
    const QString &statusLineCopyLines() const { return m_state.statusLineCopyLines; }
    Recovery recovery() const { return Recovery(int(m_state.recovery)); }
    bool offersPermissionRecovery() const { return m_state.recovery == StatusDashboardState::Recovery::permission; }
    bool offersHotkeyRecovery() const { return m_state.recovery == StatusDashboardState::Recovery::hotkey; }
    bool offersChordScheme() const { return m_state.recovery == StatusDashboardState::Recovery::chordScheme; }
    const QString &recoveryHint() const { return m_state.recoveryHint; }
    const QString &recoveryButtonTitle() const { return m_state.recoveryButtonTitle; }
    bool showsLocalSpeechCard() const { return m_state.showsLocalSpeechCard; }
    const LocalAIFeaturesSetupPresentation &localSpeech() const { return m_state.localSpeech; }
    bool showsPermissionsCard() const { return m_state.showsPermissionsCard; }
    const QString &permissionsCardDetail() const { return m_state.permissionsCardDetail; }
    bool showsPasteConsentCard() const { return m_state.showsPasteConsentCard; }
    const QString &pasteConsentTitle() const { return m_state.pasteConsent.title; }
    const QString &pasteConsentDetail() const { return m_state.pasteConsent.detail; }
    const QString &pasteConsentButtonTitle() const { return m_state.pasteConsent.buttonTitle; }
    bool offersPasteConsentRequest() const { return m_state.offersPasteConsentRequest; }
    const QString &overlayNotice() const { return m_state.overlayNotice; }
    bool showsErrorCard() const { return m_state.showsErrorCard; }
    const QString &lastError() const { return m_state.lastError; }
    bool offersRetry() const { return m_state.offersRetry; }
    const QString &shortcutBarHint() const { return m_state.shortcutBarHint; }
    const QString &shortcutBarAccessibilitySummary() const { return m_state.shortcutBarAccessibilitySummary; }
    const QStringList &dictationKeys() const { return m_state.dictationKeys; }
    const QStringList &handsFreeKeys() const { return m_state.handsFreeKeys; }
    const QStringList &shortcutPillKeys() const { return m_state.shortcutPillKeys; }
    const QString &shortcutPillSpokenLabel() const { return m_state.shortcutPillSpokenLabel; }
    bool showsTermCorrection() const { return m_showsTermCorrection; }
    void setShowsTermCorrection(bool shows);
    bool showsPersonalDictionary() const { return m_showsPersonalDictionary; }
    void setShowsPersonalDictionary(bool shows);
    UsageDashboardModel *usage() { return m_usage.get(); }
    PersonalDictionaryListModel *dictionary() { return m_dictionary.get(); }

    // The update banner's second line for the version the update component found.
    Q_INVOKABLE QString updateBannerDetail(const QString &displayVersion) const;

    // The readiness card's button: the guided permission action or the shortcut's recovery.
    Q_INVOKABLE void performRecovery();
    Q_INVOKABLE void performPermissionAction();
    // Asks the desktop for the paste route's consent; nothing while a dictation runs.
    Q_INVOKABLE void requestPasteConsent();
    Q_INVOKABLE void retryModelInstallation();
    Q_INVOKABLE void retryTranscription();
    Q_INVOKABLE void discardRecording();

Q_SIGNALS:
    void changed();
    void showsTermCorrectionChanged();
    void showsPersonalDictionaryChanged();
    // PermissionManager::performPrimaryAction, started and left to run.
    void permissionActionRequested();
    // DictationController::restartHotkeyService.
    void hotkeyRecoveryRequested();
    // DictationController::setDictationShortcutScheme(controlOption).
    void chordSchemeRequested();
    // PermissionManager::requestSyntheticKeysConsent, started and left to run.
    void pasteConsentRequested();
    // DictationController::ensureSpeechModelInstalled.
    void modelInstallationRetryRequested();
    // DictationController::retryLastTranscription.
    void transcriptionRetryRequested();
    // DictationController::discardKeptRecording, started and left to run.
    void recordingDiscardRequested();
    // A host without an openSettings closure opens the settings window on this.
    void openSettingsRequested();

private:
    StatusDashboardModel(DictationController *controller, DictationHistoryStore &history,
                         PersonalDictionaryStore &dictionary, SettingsStore &settings, Clock &clock,
                         QString holdKeyLabel, QObject *parent);
    void followController();
    void recompute();

    DictationController *m_controller = nullptr;
    QString m_holdKeyLabel;
    StatusDashboardState m_state;
    bool m_showsTermCorrection = false;
    bool m_showsPersonalDictionary = false;
    std::unique_ptr<UsageDashboardModel> m_usage;
    std::unique_ptr<PersonalDictionaryListModel> m_dictionary;
};

// The main window: the onboarding wizard until onboarding is complete, the status dashboard after.
class MainWindowModel final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool hasCompletedOnboarding READ hasCompletedOnboarding NOTIFY hasCompletedOnboardingChanged)
    Q_PROPERTY(klarinto::OnboardingWizard *onboarding READ onboarding NOTIFY onboardingChanged)
    Q_PROPERTY(klarinto::StatusDashboardModel *status READ status CONSTANT)
    Q_PROPERTY(bool showsCompletionNotice READ showsCompletionNotice NOTIFY showsCompletionNoticeChanged)
    // What the user must know about the settings file (SettingsStore::problemMessage); empty: nothing.
    Q_PROPERTY(QString settingsProblem READ settingsProblem NOTIFY settingsProblemChanged)

public:
    static constexpr std::chrono::seconds completionNoticeDuration{3};

    MainWindowModel(DictationController &controller, SettingsStore &settings, const Environment &environment,
                    Clock &clock, QString holdKeyLabel, QObject *parent = nullptr);
    ~MainWindowModel() override;

    bool hasCompletedOnboarding() const;
    // Null once onboarding is complete.
    OnboardingWizard *onboarding() const { return m_onboarding.get(); }
    StatusDashboardModel *status() { return &m_status; }
    bool showsCompletionNotice() const { return m_showsCompletionNotice; }
    QString settingsProblem() const;
    Q_INVOKABLE void dismissSettingsProblem();

    // From the settings window, after its confirmation: a fresh wizard at the welcome step.
    Q_INVOKABLE void restartOnboarding();

Q_SIGNALS:
    void hasCompletedOnboardingChanged();
    void onboardingChanged();
    void showsCompletionNoticeChanged();
    void settingsProblemChanged();
    // The window grows to the dashboard's size and comes to the front.
    void finishOnboardingWindow();
    // The window returns to the wizard's size and comes to the front; the settings window closes.
    void onboardingRestarted();

private:
    class Commands;
    void makeOnboarding();
    void completeOnboarding();
    void setShowsCompletionNotice(bool shows);
    void updateOnboardingInputs();

    DictationController &m_controller;
    SettingsStore &m_settings;
    const Environment &m_environment;
    Clock &m_clock;
    QString m_holdKeyLabel;
    std::unique_ptr<Commands> m_commands;
    std::unique_ptr<OnboardingWizard> m_onboarding;
    StatusDashboardModel m_status;
    bool m_showsCompletionNotice = false;
    TaskSlot m_notice;
};

} // namespace klarinto
