#include "ui/models/main_window_model.h"

#include "dictation/dictation_controller.h"
#include "dictation/permission_manager.h"
#include "foundation/clock.h"
#include "platform/settings_store.h"

#include <QPointer>

namespace klarinto {

namespace {

// Runs `change` whenever anything the readiness reads is published again.
template <typename Receiver, typename Change>
void onReadinessChange(DictationController &controller, Receiver *receiver, Change change)
{
    PermissionManager &permissions = controller.permissionManager();
    QObject::connect(&permissions, &PermissionManager::microphoneStatusChanged, receiver, change);
    QObject::connect(&permissions, &PermissionManager::accessibilityTrustedChanged, receiver, change);
    QObject::connect(&permissions, &PermissionManager::listenEventTrustedChanged, receiver, change);
    QObject::connect(&permissions, &PermissionManager::syntheticKeysConsentChanged, receiver, change);
    QObject::connect(&controller, &DictationController::whisperModelStateChanged, receiver, change);
    QObject::connect(&controller, &DictationController::hotkeyIsRunningChanged, receiver, change);
    QObject::connect(&controller, &DictationController::desktopCommandArrivedChanged, receiver, change);
    QObject::connect(&controller, &DictationController::dictationShortcutSchemeChanged, receiver, change);
    QObject::connect(&controller, &DictationController::statusChanged, receiver, change);
    QObject::connect(&controller, &DictationController::isStartingCaptureChanged, receiver, change);
    QObject::connect(&controller, &DictationController::isHandsFreeListeningChanged, receiver, change);
}

} // namespace

// ---- StatusDashboardModel -----------------------------------------------------------------------

StatusDashboardModel::StatusDashboardModel(DictationController &controller, SettingsStore &settings, Clock &clock,
                                           QString holdKeyLabel, QObject *parent)
    : StatusDashboardModel(&controller, controller.historyStore(), controller.personalDictionaryStore(), settings,
                           clock, std::move(holdKeyLabel), parent)
{}

StatusDashboardModel::StatusDashboardModel(DictationHistoryStore &history, PersonalDictionaryStore &dictionary,
                                           SettingsStore &settings, Clock &clock, QString holdKeyLabel, QObject *parent)
    : StatusDashboardModel(nullptr, history, dictionary, settings, clock, std::move(holdKeyLabel), parent)
{}

StatusDashboardModel::StatusDashboardModel(DictationController *controller, DictationHistoryStore &history,
                                           PersonalDictionaryStore &dictionary, SettingsStore &settings, Clock &clock,
                                           QString holdKeyLabel, QObject *parent)
    : QObject(parent), m_controller(controller), m_holdKeyLabel(std::move(holdKeyLabel)),
      m_usage(std::make_unique<UsageDashboardModel>(history, settings, clock)),
      m_dictionary(std::make_unique<PersonalDictionaryListModel>(dictionary))
{
    connect(m_usage.get(), &UsageDashboardModel::correctTermRequested, this, [this] { setShowsTermCorrection(true); });
    StatusInputs inputs;
    inputs.shortcuts.holdKeyLabel = m_holdKeyLabel;
    setInputs(inputs);
    if (m_controller) followController();
}

StatusDashboardModel::~StatusDashboardModel() = default;

void StatusDashboardModel::followController()
{
    DictationController &controller = *m_controller;
    const auto update = [this] { recompute(); };
    onReadinessChange(controller, this, update);
    connect(&controller, &DictationController::whisperDownloadProgressChanged, this, update);
    connect(&controller, &DictationController::lastErrorChanged, this, update);
    connect(&controller, &DictationController::lastErrorIsRefusalChanged, this, update);
    connect(&controller, &DictationController::canRetryLastTranscriptionChanged, this, update);

    const auto latestResult = [this] {
        m_usage->setLatestTranscript(m_controller->transcript());
        m_usage->setLatestResultFlags(m_controller->canPasteLatestTranscript(), m_controller->canUndoLastInsertion());
    };
    connect(&controller, &DictationController::transcriptChanged, this, latestResult);
    connect(&controller, &DictationController::canPasteLatestTranscriptChanged, this, latestResult);
    connect(&controller, &DictationController::canUndoLastInsertionChanged, this, latestResult);
    connect(m_usage.get(), &UsageDashboardModel::pasteAgainRequested, this, [this] {
        [](QPointer<DictationController> controller) -> QCoro::Task<void> {
            if (controller) co_await controller->pasteLatestTranscript();
        }(m_controller);
    });
    connect(m_usage.get(), &UsageDashboardModel::undoInsertionRequested, &controller,
            &DictationController::undoLastInsertion);

    // The asynchronous commands run to completion even when the dashboard goes away first.
    connect(this, &StatusDashboardModel::permissionActionRequested, this, [this] {
        [](QPointer<PermissionManager> permissions) -> QCoro::Task<void> {
            if (permissions) co_await permissions->performPrimaryAction();
        }(&m_controller->permissionManager());
    });
    connect(this, &StatusDashboardModel::hotkeyRecoveryRequested, &controller,
            &DictationController::restartHotkeyService);
    connect(this, &StatusDashboardModel::chordSchemeRequested, &controller,
            [&controller] { controller.setDictationShortcutScheme(DictationShortcutScheme::controlOption); });
    connect(this, &StatusDashboardModel::pasteConsentRequested, this, [this] {
        [](QPointer<PermissionManager> permissions) -> QCoro::Task<void> {
            if (permissions) co_await permissions->requestSyntheticKeysConsent();
        }(&m_controller->permissionManager());
    });
    connect(this, &StatusDashboardModel::modelInstallationRetryRequested, &controller,
            &DictationController::ensureSpeechModelInstalled);
    connect(this, &StatusDashboardModel::transcriptionRetryRequested, &controller,
            &DictationController::retryLastTranscription);
    connect(this, &StatusDashboardModel::recordingDiscardRequested, this, [this] {
        [](QPointer<DictationController> controller) -> QCoro::Task<void> {
            if (controller) co_await controller->discardKeptRecording();
        }(m_controller);
    });
    latestResult();
    recompute();
}

void StatusDashboardModel::recompute()
{
    StatusInputs inputs;
    inputs.readiness = readReadiness(*m_controller);
    inputs.downloadProgress = m_controller->whisperDownloadProgress();
    inputs.status = m_controller->status();
    inputs.isHandsFreeListening = m_controller->isHandsFreeListening();
    inputs.shortcuts = {m_controller->dictationShortcutScheme(), m_holdKeyLabel};
    inputs.lastError = m_controller->lastError();
    inputs.lastErrorIsRefusal = m_controller->lastErrorIsRefusal();
    inputs.canRetryLastTranscription = m_controller->canRetryLastTranscription();
    inputs.permissionActionTitle = m_controller->permissionManager().primaryActionTitle().value_or(QString());
    inputs.pasteConsent = m_controller->permissionManager().syntheticKeysConsent();
    setInputs(inputs);
}

void StatusDashboardModel::setInputs(const StatusInputs &inputs)
{
    StatusDashboardState next = statusDashboardState(inputs);
    if (next == m_state) return;
    m_state = std::move(next);
    Q_EMIT changed();
}

void StatusDashboardModel::setShowsTermCorrection(bool shows)
{
    if (shows == m_showsTermCorrection) return;
    m_showsTermCorrection = shows;
    Q_EMIT showsTermCorrectionChanged();
}

void StatusDashboardModel::setShowsPersonalDictionary(bool shows)
{
    if (shows == m_showsPersonalDictionary) return;
    m_showsPersonalDictionary = shows;
    // Every opening starts with an empty search, no editor and no messages.
    if (shows) m_dictionary->reset();
    Q_EMIT showsPersonalDictionaryChanged();
}

QString StatusDashboardModel::updateBannerDetail(const QString &displayVersion) const
{
    return klarinto::updateBannerDetail(displayVersion);
}

void StatusDashboardModel::performRecovery()
{
    switch (m_state.recovery) {
    case StatusDashboardState::Recovery::permission:
        return performPermissionAction();
    case StatusDashboardState::Recovery::hotkey:
        Q_EMIT hotkeyRecoveryRequested();
        return;
    case StatusDashboardState::Recovery::chordScheme:
        Q_EMIT chordSchemeRequested();
        return;
    case StatusDashboardState::Recovery::none:
        return;
    }
}

void StatusDashboardModel::performPermissionAction()
{
    Q_EMIT permissionActionRequested();
}

void StatusDashboardModel::requestPasteConsent()
{
    if (m_state.offersPasteConsentRequest) Q_EMIT pasteConsentRequested();
}

void StatusDashboardModel::retryModelInstallation()
{
    Q_EMIT modelInstallationRetryRequested();
}

void StatusDashboardModel::retryTranscription()
{
    Q_EMIT transcriptionRetryRequested();
}

void StatusDashboardModel::discardRecording()
{
    Q_EMIT recordingDiscardRequested();
}

// ---- MainWindowModel ----------------------------------------------------------------------------

class MainWindowModel::Commands final : public OnboardingControllerCommands
{
public:
    explicit Commands(DictationController &controller) : m_controller(controller) {}

    void setOnboardingPracticeActive(bool active) override { m_controller.setOnboardingPracticeActive(active); }
    void setOnboardingDictionaryPracticeActive(bool active) override
    {
        m_controller.setOnboardingDictionaryPracticeIsActive(active);
    }
    void refreshHotkeyAvailability() override
    {
        const PermissionManager &permissions = m_controller.permissionManager();
        m_controller.refreshHotkeyAvailability(permissions.accessibilityTrusted(), permissions.listenEventTrusted());
    }
    void clearTranscript() override { m_controller.clearTranscript(); }
    void registerDictionaryShortcutPress() override
    {
        // Only while the exercise counts presses: otherwise the handler would start a real correction.
        if (m_controller.onboardingDictionaryPracticeIsActive()) m_controller.handleDictionaryCorrectionShortcut();
    }
    void performPermissionAction() override
    {
        [](QPointer<PermissionManager> permissions) -> QCoro::Task<void> {
            if (permissions) co_await permissions->performPrimaryAction();
        }(&m_controller.permissionManager());
    }
    void ensureSpeechModelInstalled() override { m_controller.ensureSpeechModelInstalled(); }
    void useChordScheme() override { m_controller.setDictationShortcutScheme(DictationShortcutScheme::controlOption); }

private:
    DictationController &m_controller;
};

MainWindowModel::MainWindowModel(DictationController &controller, SettingsStore &settings,
                                 const Environment &environment, Clock &clock, QString holdKeyLabel, QObject *parent)
    : QObject(parent), m_controller(controller), m_settings(settings), m_environment(environment), m_clock(clock),
      m_holdKeyLabel(std::move(holdKeyLabel)), m_commands(std::make_unique<Commands>(controller)),
      m_status(controller, settings, clock, m_holdKeyLabel)
{
    connect(&m_settings, &SettingsStore::changed, this, [this](const QString &key) {
        if (key == SettingsKey::hasCompletedOnboarding) Q_EMIT hasCompletedOnboardingChanged();
    });
    connect(&m_settings, &SettingsStore::problemChanged, this, &MainWindowModel::settingsProblemChanged);
    onReadinessChange(m_controller, this, [this] { updateOnboardingInputs(); });
    connect(&m_controller, &DictationController::transcriptChanged, this, [this] { updateOnboardingInputs(); });
    connect(&m_controller, &DictationController::isHandsFreeListeningChanged, this,
            [this] { updateOnboardingInputs(); });
    connect(&m_controller, &DictationController::whisperDownloadProgressChanged, this,
            [this] { updateOnboardingInputs(); });
    connect(&m_controller, &DictationController::onboardingPracticeDeliveryChanged, this, [this] {
        if (m_onboarding && m_controller.onboardingPracticeDelivery())
            m_onboarding->practiceDelivered(m_controller.onboardingPracticeDelivery()->text);
    });
    connect(&m_controller, &DictationController::onboardingDictionaryShortcutPressCountChanged, this, [this] {
        if (m_onboarding) m_onboarding->dictionaryShortcutPressed();
    });
    if (!hasCompletedOnboarding()) makeOnboarding();
}

MainWindowModel::~MainWindowModel()
{
    // The wizard's going away switches the practice modes off.
    if (m_onboarding) m_onboarding->hidden();
}

QString MainWindowModel::settingsProblem() const
{
    return m_settings.problemMessage();
}

void MainWindowModel::dismissSettingsProblem()
{
    m_settings.dismissProblem();
}

bool MainWindowModel::hasCompletedOnboarding() const
{
    return m_settings.boolValue(SettingsKey::hasCompletedOnboarding);
}

void MainWindowModel::makeOnboarding()
{
    m_onboarding = std::make_unique<OnboardingWizard>(m_settings, m_environment, *m_commands);
    updateOnboardingInputs();
    connect(m_onboarding.get(), &OnboardingWizard::finished, this, &MainWindowModel::completeOnboarding);
    Q_EMIT onboardingChanged();
}

void MainWindowModel::updateOnboardingInputs()
{
    if (!m_onboarding) return;
    OnboardingInputs inputs;
    inputs.readiness = readReadiness(m_controller);
    inputs.downloadProgress = m_controller.whisperDownloadProgress();
    inputs.permissionActionTitle = m_controller.permissionManager().primaryActionTitle().value_or(QString());
    inputs.transcript = m_controller.transcript();
    inputs.isListeningOrStarting =
        m_controller.status() == DictationStatus::listening || m_controller.isStartingCapture();
    inputs.isHandsFreeListening = m_controller.isHandsFreeListening();
    inputs.shortcuts = {m_controller.dictationShortcutScheme(), m_holdKeyLabel};
    m_onboarding->setInputs(inputs);
}

void MainWindowModel::completeOnboarding()
{
    if (!m_settings.setValue(SettingsKey::hasCompletedOnboarding, true)) return;
    m_settings.remove(SettingsKey::onboardingResumeStep, SettingsStore::Origin::program);
    if (m_onboarding) {
        m_onboarding->hidden();
        // The view may still hold the wizard until it has seen the change.
        m_onboarding.release()->deleteLater();
        Q_EMIT onboardingChanged();
    }
    Q_EMIT finishOnboardingWindow();
    setShowsCompletionNotice(true);
    const TaskTicket ticket = m_notice.begin();
    [](QPointer<MainWindowModel> self, Clock *clock, TaskTicket ticket) -> QCoro::Task<void> {
        const bool slept = co_await clock->sleep(completionNoticeDuration, ticket.token);
        if (!self) co_return;
        self->m_notice.finish(ticket);
        if (slept) self->setShowsCompletionNotice(false);
    }(this, &m_clock, ticket);
}

void MainWindowModel::setShowsCompletionNotice(bool shows)
{
    if (shows == m_showsCompletionNotice) return;
    m_showsCompletionNotice = shows;
    Q_EMIT showsCompletionNoticeChanged();
}

void MainWindowModel::restartOnboarding()
{
    // The application stored the restart before it asked for it (KlarintoAppDelegate::restartOnboarding).
    m_settings.setValue(SettingsKey::hasCompletedOnboarding, false, SettingsStore::Origin::program);
    m_settings.remove(SettingsKey::onboardingResumeStep, SettingsStore::Origin::program);
    m_notice.cancel();
    setShowsCompletionNotice(false);
    if (m_onboarding) {
        m_onboarding->hidden();
        m_onboarding.release()->deleteLater();
    }
    makeOnboarding();
    Q_EMIT onboardingRestarted();
}

} // namespace klarinto
