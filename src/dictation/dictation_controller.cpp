/*
 * Turns shortcut events into dictation sessions and publishes their state to the interface through
 * setters that signal real changes only. The constructor builds the text, clipboard and speech
 * services from the ports; startAfterLaunch must run before the shortcut listener can start. A
 * press, a hands-free toggle or a desktop report leads to beginDictation, which fixes where the
 * text will go and then starts the listening task. Failure and completion share one dismiss timer
 * that returns the status to idle. Work that outlives a call holds a QPointer to the controller,
 * and generation, utterance and trace numbers tell late results from current ones.
 */
#include "dictation/dictation_controller.h"

#include "dictation/global_hotkey_service.h"
#include "dictation/permission_manager.h"
#include "foundation/main_thread.h"
#include "history/dictation_history_store.h"
#include "platform/application_directory.h"
#include "platform/audio_input.h"
#include "platform/environment.h"
#include "platform/keyboard_tap.h"
#include "platform/logger.h"
#include "platform/settings_store.h"
#include "speech/async_support.h"
#include "writing/personal_dictionary_repository.h"
#include "writing/personal_dictionary_store.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>

namespace klarinto {

const QString DictationController::modelFailedToStartMessage =
    QStringLiteral("De lokale spraakherkenning kon niet worden gestart. Open Klarinto voor hulp en status.");
const QString DictationController::modelPreparationFailedMessage =
    QStringLiteral("De lokale spraakherkenning kon niet worden voorbereid. Open Klarinto en probeer het opnieuw.");
const QString DictationController::microphonePermissionMessage =
    QStringLiteral("Microfoonrechten zijn nodig om te dicteren.");
const QString DictationController::microphoneUnresponsiveMessage =
    QStringLiteral("De microfoon reageert niet. Controleer je invoerapparaat en probeer opnieuw.");
const QString DictationController::microphoneChangedMessage =
    QStringLiteral("De microfoon is gewijzigd. Je opname tot dat moment is veilig verwerkt.");
// Shares the capture service's own sentence, so a failed start reads the same whichever of the two
// reports it.
const QString DictationController::captureStartFailedMessage = audioCaptureStartFailedMessage;
const QString DictationController::historyFailureNotice =
    QStringLiteral("Je tekst is klaar, maar kon niet in Recente dictaties worden opgeslagen. Kopieer hem voordat je "
                   "Klarinto sluit.");
// Shown when a paste starts waiting for the terminal's question; the message after it is shown
// when a new dictation is tried during that wait.
const QString DictationController::awaitingPasteConfirmationMessage =
    QStringLiteral("De terminal vraagt of hij je tekst mag plakken; beantwoord die vraag in de terminal.");
const QString DictationController::answerPasteConfirmationFirstMessage =
    QStringLiteral("Beantwoord eerst de vraag van de terminal over het plakken.");
const QString DictationController::pasteAgainOfferedNotice = QStringLiteral("Je tekst kan opnieuw worden geplakt.");
const QString DictationController::pasteConsentGivenNotice = QStringLiteral("Plakken in andere apps is nu toegestaan.");

namespace {

// Compares before writing and returns true only for a real change. The setters below emit on that
// result, so a slot already reads the new value, and setting the same value twice signals once.
template <typename T>
bool assign(T &field, const T &value)
{
    if (field == value) return false;
    field = value;
    return true;
}

// Indexed by the number of failed starts so far, 0 to 3. scheduleHotkeyStartupRetry gives up above
// 3, so that bound and the length of this array must change together.
constexpr std::array<std::chrono::milliseconds, 4> hotkeyRetryDelays{
    std::chrono::milliseconds(100), std::chrono::milliseconds(300), std::chrono::milliseconds(700),
    std::chrono::milliseconds(1500)};

// Stands in when the program in front cannot be looked up or has an empty name, so that a session
// aimed at another program has a name to record.
const QString unknownApplicationName = QStringLiteral("Onbekende app");

// Unowned hand-off: runs to completion, errors ignored.
QCoro::Task<> handOverPromptTerms(std::shared_ptr<SpeechTranscriptionSession> session)
{
    // Nobody awaits this coroutine, so an exception has no caller to reach and ends here. The
    // session is a by-value parameter and therefore lives in the coroutine frame: it stays alive
    // until the hand-off ends, even if resetSpeechPipeline replaces it meanwhile.
    try {
        co_await session->setPromptTerms({});
    } catch (...) {
    }
}

} // namespace

// The reference members are bound from m_ports, not from the parameter, which has been moved from
// by then. That works only while m_ports is declared before them in the class, since members
// initialise in declaration order. The clock, logger, environment, settings, applications,
// accessibility, clipboard and keyboard ports are dereferenced here and must not be null.
DictationController::DictationController(DictationControllerPorts ports, PermissionManager &permissionManager,
                                         DictationHistoryStore &historyStore, QObject *parent)
    : QObject(parent), m_ports(std::move(ports)), m_clock(*m_ports.clock), m_logger(*m_ports.logger),
      m_environment(*m_ports.environment), m_settings(*m_ports.settings), m_permissionManager(permissionManager),
      m_historyStore(historyStore)
{
    assertMainThread();
    auto &applications = *m_ports.applications;
    auto &accessibility = *m_ports.accessibility;
    auto &clipboard = *m_ports.clipboard;
    auto &keyboard = *m_ports.keyboard;

    m_smartTextPolisher = std::make_unique<SmartTextPolisher>(m_ports.languageModel);
    m_captureClipboardService = std::make_unique<SelectedTextClipboardCaptureService>(clipboard, applications, keyboard,
                                                                                      accessibility, m_clock);
    m_accessibilitySelectedTextCaptureService =
        std::make_unique<AccessibilitySelectedTextCaptureService>(accessibility, applications);
    // Takes the two capture services by reference, so both must exist before this line and must
    // not be replaced while it is in use.
    m_selectedTextCaptureService = std::make_unique<SelectedTextCaptureService>(
        *m_captureClipboardService, *m_accessibilitySelectedTextCaptureService, applications);
    // Replacing a selection gets its own capture and recovery instances instead of sharing those
    // used for capturing and for pasting dictations. Of the two recovery services, only
    // m_clipboardRecoveryService gets a handler here for a paste that waits for confirmation.
    m_replacementClipboardService = std::make_unique<SelectedTextClipboardCaptureService>(
        clipboard, applications, keyboard, accessibility, m_clock);
    m_replacementClipboardRecoveryService =
        std::make_unique<ClipboardRecoveryService>(clipboard, applications, keyboard, accessibility, m_clock);
    m_selectedTextReplacementService = std::make_unique<SelectedTextReplacementService>(
        *m_replacementClipboardService, *m_replacementClipboardRecoveryService, accessibility, applications);
    m_textUndoService = std::make_unique<TextUndoService>(accessibility, applications, keyboard);
    m_clipboardRecoveryService =
        std::make_unique<ClipboardRecoveryService>(clipboard, applications, keyboard, accessibility, m_clock);
    m_clipboardRecoveryService->awaitingConfirmationChanged = [this](bool waiting) {
        // The user reads the question and answers it in their own time: the paste's own deadline
        // bounds that wait, and the processing watchdog may not end the dictation meanwhile.
        if (waiting) {
            m_processingWatchdogTask.cancel();
            setInsertionMessage(awaitingPasteConfirmationMessage);
        }
        // Runs for both edges of the wait. When the wait ends only this flag changes here: the
        // cancelled watchdog is not started again and the message stays until something else sets
        // it.
        setIsAwaitingPasteConfirmation(waiting);
    };
    // Must exist before the speechSession() call further down, because makeSpeechSession passes it
    // to each session it creates.
    m_whisperInferenceCoordinator = WhisperInferenceCoordinator::create();

    m_dictationShortcutScheme =
        dictationShortcutSchemeFromStoredValue(m_settings.stringValue(SettingsKey::dictationShortcutScheme));
    m_personalDictionaryStore = std::make_unique<PersonalDictionaryStore>(m_ports.dictionaryRepository);

    const bool installed = m_ports.speechModel->isModelInstalled();
    m_selectedSpeechEngine = LocalSpeechEngine::whisper;
    // The switch claims readiness without looking at the disk. Otherwise an installed model starts
    // as preparing, not ready, because startAfterLaunch still has to prepare it. The field is
    // written directly, since nothing can be connected to this object's signals yet.
    if (m_environment.isSwitchOn(EnvironmentSwitch::assumeModelReady))
        m_whisperModelState = WhisperModelState::ready();
    else
        m_whisperModelState = installed ? WhisperModelState::preparing() : WhisperModelState::notInstalled();

    // The first speechSession() call creates the session, so the forwarder and the capture service
    // are bound to the same session that later calls return.
    rebuildAudioPipeline(speechSession());

    // Each flag change re-decides the listener in a task of its own, after the change has settled.
    const auto refreshLater = [this] {
        // The queued call has the controller as its context, so Qt drops it if the controller is
        // destroyed first. It reads both flags when it runs, not when it was posted; if both
        // change together, the two queued calls see the same settled pair.
        QMetaObject::invokeMethod(
            this,
            [this] {
                refreshHotkeyAvailability(m_permissionManager.accessibilityTrusted(),
                                          m_permissionManager.listenEventTrusted());
            },
            Qt::QueuedConnection);
    };
    connect(&m_permissionManager, &PermissionManager::accessibilityTrustedChanged, this, refreshLater);
    connect(&m_permissionManager, &PermissionManager::listenEventTrustedChanged, this, refreshLater);
    connect(&m_permissionManager, &PermissionManager::syntheticKeysConsentChanged, this,
            &DictationController::handleSyntheticKeysConsentChanged);
    connect(m_personalDictionaryStore.get(), &PersonalDictionaryStore::entriesChanged, this,
            &DictationController::handPromptTermsToSession);
    // Another hold key needs another listener.
    connect(&m_settings, &SettingsStore::changed, this, [this](const QString &key) {
        // Without a listener there is nothing to replace. With one, the object itself must go:
        // startHotkeyService reuses an existing m_hotkeyService, so stopping alone would bring
        // back the old one.
        if (key != holdKeySettingsKey || !m_hotkeyService) return;
        stopHotkeyService();
        m_hotkeyService.reset();
        refreshHotkeyAvailability(m_permissionManager.accessibilityTrusted(), m_permissionManager.listenEventTrusted());
    });
}

DictationController::~DictationController()
{
    // No callback of the listener or the capture may reach a half-destroyed controller.
    if (m_hotkeyService) m_hotkeyService->stop();
    // The gate is shared with the text callbacks and may outlive the controller. Texts stamped
    // from now on carry utterance 0, and those already posted find their QPointer empty.
    m_partialTranscriptGate->openUtterance = 0;
}

// ---- Published state ----

QObject *DictationController::personalDictionaryStoreObject() const
{
    return m_personalDictionaryStore.get();
}

QString DictationController::selectedTextCorrectionText() const
{
    return m_selectedTextCorrection ? m_selectedTextCorrection->selectedText : QString();
}

QString DictationController::selectedTextCorrectionApplicationName() const
{
    // An empty string covers two cases: no correction is open, or one is open whose target program
    // has no known name.
    return m_selectedTextCorrection ? m_selectedTextCorrection->targetApplicationName.value_or(QString()) : QString();
}

QVariant DictationController::latestLatencyMetricsValue() const
{
    // An invalid QVariant stands for "no value", here and in the other optional getters below,
    // which keeps a missing value apart from one that is zero.
    return m_latestLatencyMetrics ? QVariant::fromValue(*m_latestLatencyMetrics) : QVariant();
}

QVariant DictationController::onboardingPracticeDeliveryValue() const
{
    return m_onboardingPracticeDelivery ? QVariant::fromValue(*m_onboardingPracticeDelivery) : QVariant();
}

SpeechModelStatus DictationController::whisperModelStatus() const
{
    // There is no default label, so a compiler can warn when a new case is added but not mapped.
    // The return after the switch only serves a value outside the enumerators.
    switch (m_whisperModelState.kind) {
    case WhisperModelState::Case::failed:
        return SpeechModelStatus::failed;
    case WhisperModelState::Case::notInstalled:
        return SpeechModelStatus::notInstalled;
    case WhisperModelState::Case::downloading:
        return SpeechModelStatus::downloading;
    case WhisperModelState::Case::preparing:
        return SpeechModelStatus::preparing;
    case WhisperModelState::Case::ready:
        return SpeechModelStatus::ready;
    }
    return SpeechModelStatus::notInstalled;
}

QString DictationController::whisperModelFailureMessage() const
{
    return m_whisperModelState.kind == WhisperModelState::Case::failed ? m_whisperModelState.message : QString();
}

QVariant DictationController::whisperDownloadProgressValue() const
{
    return m_whisperDownloadProgress ? QVariant(*m_whisperDownloadProgress) : QVariant();
}

QVariant DictationController::listeningOverlayNoticeValue() const
{
    return m_listeningOverlayNotice ? QVariant::fromValue(*m_listeningOverlayNotice) : QVariant();
}

void DictationController::setOnboardingDictionaryPracticeIsActive(bool active)
{
    if (assign(m_onboardingDictionaryPracticeIsActive, active)) Q_EMIT onboardingDictionaryPracticeIsActiveChanged();
}

void DictationController::setStatus(DictationStatus value)
{
    if (assign(m_status, value)) Q_EMIT statusChanged();
}

void DictationController::setLastError(const QString &value)
{
    if (assign(m_lastError, value)) Q_EMIT lastErrorChanged();
    // Runs even when the text is unchanged, so each error starts out as not a refusal. A caller
    // that reports a refusal must set that flag after setLastError, as failDictation does.
    setLastErrorIsRefusal(false);
}

void DictationController::setLastErrorIsRefusal(bool value)
{
    if (assign(m_lastErrorIsRefusal, value)) Q_EMIT lastErrorIsRefusalChanged();
}

void DictationController::setIsAwaitingPasteConfirmation(bool value)
{
    if (assign(m_isAwaitingPasteConfirmation, value)) Q_EMIT isAwaitingPasteConfirmationChanged();
}

void DictationController::setTranscript(const QString &value)
{
    if (assign(m_transcript, value)) Q_EMIT transcriptChanged();
}

void DictationController::setTextState(const DictationTextState &value)
{
    if (assign(m_textState, value)) Q_EMIT textStateChanged();
}

void DictationController::setSmartPolishCandidate(const QString &value)
{
    if (assign(m_smartPolishCandidate, value)) Q_EMIT smartPolishCandidateChanged();
}

void DictationController::setSmartPolishMessage(const QString &value)
{
    if (assign(m_smartPolishMessage, value)) Q_EMIT smartPolishMessageChanged();
}

void DictationController::setIsGeneratingSmartPolish(bool value)
{
    if (assign(m_isGeneratingSmartPolish, value)) Q_EMIT isGeneratingSmartPolishChanged();
}

void DictationController::setHotkeyIsRunning(bool value)
{
    if (assign(m_hotkeyIsRunning, value)) Q_EMIT hotkeyIsRunningChanged();
}

void DictationController::setIsHandsFreeListening(bool value)
{
    if (assign(m_isHandsFreeListening, value)) Q_EMIT isHandsFreeListeningChanged();
}

void DictationController::setIsStartingCapture(bool value)
{
    if (assign(m_isStartingCapture, value)) Q_EMIT isStartingCaptureChanged();
}

void DictationController::setInsertionMessage(const QString &value)
{
    if (assign(m_insertionMessage, value)) Q_EMIT insertionMessageChanged();
}

void DictationController::setCanUndoLastInsertion(bool value)
{
    if (assign(m_canUndoLastInsertion, value)) Q_EMIT canUndoLastInsertionChanged();
}

void DictationController::setCanPasteLatestTranscript(bool value)
{
    if (assign(m_canPasteLatestTranscript, value)) Q_EMIT canPasteLatestTranscriptChanged();
}

void DictationController::setCanRetryLastTranscription(bool value)
{
    if (assign(m_canRetryLastTranscription, value)) Q_EMIT canRetryLastTranscriptionChanged();
}

void DictationController::setSelectedTextCorrection(const std::optional<SelectedTextCorrectionRequest> &value)
{
    if (assign(m_selectedTextCorrection, value)) Q_EMIT selectedTextCorrectionChanged();
}

void DictationController::setSelectedTextCorrectionMessage(const QString &value)
{
    if (assign(m_selectedTextCorrectionMessage, value)) Q_EMIT selectedTextCorrectionMessageChanged();
}

void DictationController::setAudioLevel(double value)
{
    // Clamps before comparing, so levels beyond the range do not cause extra signals: 1.3 is
    // stored as 1.0, and a following 1.2 also becomes 1.0 and emits nothing.
    if (assign(m_audioLevel, std::clamp(value, 0.0, 1.0))) Q_EMIT audioLevelChanged();
}

void DictationController::setLatestLatencyMetrics(const std::optional<DictationLatencyMetrics> &value)
{
    if (assign(m_latestLatencyMetrics, value)) Q_EMIT latestLatencyMetricsChanged();
}

void DictationController::setOnboardingPracticeDelivery(const std::optional<OnboardingPracticeDelivery> &value)
{
    if (assign(m_onboardingPracticeDelivery, value)) Q_EMIT onboardingPracticeDeliveryChanged();
}

void DictationController::setOnboardingDictionaryShortcutPressCount(int value)
{
    if (assign(m_onboardingDictionaryShortcutPressCount, value)) Q_EMIT onboardingDictionaryShortcutPressCountChanged();
}

void DictationController::setDictationShortcutSchemeValue(DictationShortcutScheme value)
{
    if (assign(m_dictationShortcutScheme, value)) Q_EMIT dictationShortcutSchemeChanged();
}

void DictationController::setWhisperModelState(const WhisperModelState &value)
{
    if (assign(m_whisperModelState, value)) Q_EMIT whisperModelStateChanged();
}

void DictationController::setWhisperDownloadProgress(std::optional<double> value)
{
    if (assign(m_whisperDownloadProgress, value)) Q_EMIT whisperDownloadProgressChanged();
}

void DictationController::setListeningOverlayNotice(std::optional<ListeningOverlayNotice> value)
{
    if (assign(m_listeningOverlayNotice, value)) Q_EMIT listeningOverlayNoticeChanged();
}

void DictationController::storeRecoveryText(const QString &text)
{
    m_temporaryTranscriptRecovery.store(text);
    // Publishes what the recovery store now holds, not the argument, so the visible transcript and
    // the recoverable text agree. A store without text shows as an empty transcript.
    setTranscript(m_temporaryTranscriptRecovery.text.value_or(QString()));
}

// ---- Launch and lifecycle ----

std::shared_ptr<SpeechTranscriptionSession> DictationController::speechSession()
{
    // Created on first use with the current generation, then kept until resetSpeechPipeline puts a
    // new one in its place.
    if (!m_speechSession) m_speechSession = makeSpeechSession(m_speechPipelineGeneration);
    return m_speechSession;
}

std::shared_ptr<SpeechTranscriptionSession> DictationController::makeSpeechSession(qint64 generation)
{
    return m_ports.speechModel->makeSession(makeTextCallback(generation), m_whisperInferenceCoordinator);
}

speech::TextCallback DictationController::makeTextCallback(qint64 generation)
{
    // Two stamps identify a text: the generation, fixed when the callback is made, names the
    // session, and the utterance, read when it runs, names the recording within it. The home
    // context is also taken now, before the callback runs on the session's executor.
    QPointer<DictationController> self(this);
    QObject *home = speech::threadContext();
    std::shared_ptr<PartialTranscriptGate> gate = m_partialTranscriptGate;
    // Runs on the session's executor: stamp the text with the utterance open now, then hop.
    return [self, home, gate, generation](QString text) -> QCoro::Task<void> {
        const quint64 utterance = gate->openUtterance.load();
        // The QPointer is tested inside the posted call, not before the hop: the controller could
        // still be destroyed between a test on the executor and the moment the text is handled.
        speech::postTo(home, [self, text = std::move(text), generation, utterance] {
            if (self) self->handlePartialTranscript(text, generation, utterance);
        });
        co_return;
    };
}

void DictationController::handPromptTermsToSession()
{
    handOverPromptTerms(speechSession());
}

void DictationController::startAfterLaunch()
{
    assertMainThread();
    // Must come before refreshHotkeyAvailability, which stops the listener instead of starting it
    // while this flag is false.
    m_applicationIsRunning = true;
    startPersonalDictionaryLoad();
    startSmartPolishWarmUp();
    refreshHotkeyAvailability(m_permissionManager.accessibilityTrusted(), m_permissionManager.listenEventTrusted());
    if (m_environment.isSwitchOn(EnvironmentSwitch::assumeModelReady)) return;
    if (m_ports.speechModel->isModelInstalled())
        prepareInstalledSpeechModel();
    else
        ensureSpeechModelInstalled();
}

void DictationController::startPersonalDictionaryLoad()
{
    // A load that is running or has finished makes another call a no-op, so the dictionary is not
    // read twice at the same time.
    if (m_personalDictionaryLoadTask.isActive() || m_personalDictionaryStore->isLoaded()) return;
    QPointer<PersonalDictionaryStore> store(m_personalDictionaryStore.get());
    m_personalDictionaryLoadTask.start([store](CancelToken) -> QCoro::Task<> {
        if (store) co_await store->load();
    });
}

void DictationController::startSmartPolishWarmUp()
{
    if (m_smartPolishWarmUpTask.isActive()) return;
    SmartTextPolisher *polisher = m_smartTextPolisher.get();
    m_smartPolishWarmUpTask.start([polisher](CancelToken token) -> QCoro::Task<> {
        if (token.isCancelled()) co_return;
        co_await polisher->prewarm();
    });
}

void DictationController::handleApplicationDidBecomeActive()
{
    QPointer<DictationController> self(this);
    // The pointer is a parameter, not a capture: parameters are copied into the coroutine frame,
    // while captures would die with this temporary lambda at the first suspension. The controller
    // may disappear during the refresh, hence the test after the await.
    [](QPointer<DictationController> self) -> QCoro::Task<> {
        co_await self->m_permissionManager.refresh();
        if (self)
            self->refreshHotkeyAvailability(self->m_permissionManager.accessibilityTrusted(),
                                            self->m_permissionManager.listenEventTrusted());
    }(self);
}

void DictationController::refreshHotkeyAvailability(bool accessibility, bool inputMonitoring)
{
    // Each new decision starts with a full set of retries. Without clearing the count, a listener
    // that had used up its four retries would get none after a permission was granted later.
    m_hotkeyStartupRetryTask.cancel();
    m_hotkeyStartupFailedAttemptCount = 0;
    // With this switch the listener counts as running as soon as the application does, and no
    // keyboard tap is created here.
    if (m_environment.isSwitchOn(EnvironmentSwitch::assumePermissionsReady)) {
        setHotkeyIsRunning(m_applicationIsRunning);
        return;
    }
    if (m_applicationIsRunning && accessibility && inputMonitoring) {
        startHotkeyService();
        return;
    }
    stopHotkeyService();
}

void DictationController::stopHotkeyService()
{
    // Stops the listener but keeps the object, which the next startHotkeyService uses again.
    // Callers that need a fresh tap must also reset m_hotkeyService.
    if (m_hotkeyService) m_hotkeyService->stop();
    setHotkeyIsRunning(false);
}

void DictationController::startHotkeyService()
{
    // Checked again although refreshHotkeyAvailability has just done so, because a retry also
    // arrives here after a sleep in which a permission may have been withdrawn or the application
    // shut down.
    if (!m_applicationIsRunning || !m_permissionManager.accessibilityTrusted() ||
        !m_permissionManager.listenEventTrusted()) {
        m_hotkeyStartupRetryTask.cancel();
        m_hotkeyStartupFailedAttemptCount = 0;
        stopHotkeyService();
        return;
    }
    GlobalHotkeyService &service = m_hotkeyService ? *m_hotkeyService : makeHotkeyService();
    service.start();
    // The outcome of start() is read from isRunning(), so the published flag follows what the
    // listener achieved, not what was asked of it.
    setHotkeyIsRunning(service.isRunning());
    if (!service.isRunning()) {
        scheduleHotkeyStartupRetry();
        return;
    }
    // The recovery is logged before the count is cleared, since the count is what the log entry
    // reports.
    if (m_hotkeyStartupFailedAttemptCount > 0) logEventTapRecovered(m_logger, m_hotkeyStartupFailedAttemptCount);
    m_hotkeyStartupRetryTask.cancel();
    m_hotkeyStartupFailedAttemptCount = 0;
}

void DictationController::scheduleHotkeyStartupRetry()
{
    if (m_hotkeyStartupRetryTask.isActive()) return;
    const int attempt = m_hotkeyStartupFailedAttemptCount;
    // The first start fails with the count at 0 and waits 100 ms; later failures wait 300, 700 and
    // 1500 ms. After the fifth failed start the count is 4 and retries stop, after 2600 ms of
    // waiting in all, until refreshHotkeyAvailability clears the count.
    if (attempt > 3) return;
    const auto delay = hotkeyRetryDelays[size_t(attempt)];
    m_hotkeyStartupFailedAttemptCount = attempt + 1;
    logEventTapRetryScheduled(m_logger, attempt + 1);
    QPointer<DictationController> self(this);
    Clock *clock = &m_clock;
    m_hotkeyStartupRetryTask.start([self, clock, delay](CancelToken token) -> QCoro::Task<> {
        const bool slept = co_await clock->sleep(delay, token);
        if (!slept || !self || token.isCancelled()) co_return;
        // This task is done: free the slot before the start schedules the next retry into it.
        self->m_hotkeyStartupRetryTask.finish(self->m_hotkeyStartupRetryTask.current());
        self->startHotkeyService();
    });
}

GlobalHotkeyService &DictationController::makeHotkeyService()
{
    QPointer<DictationController> self(this);
    m_hotkeyService = std::make_unique<GlobalHotkeyService>(
        m_dictationShortcutScheme, GlobalHotkeyService::holdConfiguration(),
        GlobalHotkeyService::handsFreeConfiguration(), GlobalHotkeyService::selectedTextCorrectionConfiguration(),
        [self](bool pressed) {
            if (self) self->handleHoldHotkey(pressed);
        },
        [self] {
            if (self) self->toggleHandsFree();
        },
        [self] {
            if (self) self->handleDictionaryCorrectionShortcut();
        },
        m_ports.makeKeyboardTap(), m_clock, m_logger);
    m_hotkeyService->setOnHoldInterrupted([self] {
        if (self) self->abandonHeldDictation();
    });
    // A tap that lost its display connection has stopped for good: the listener is rebuilt with a
    // fresh tap, and a rebuild that fails takes the usual retries. Queued, so that the listener is
    // never dropped inside its own signal.
    connect(
        m_hotkeyService.get(), &GlobalHotkeyService::tapLost, this,
        [this] {
            logEventTapFailure(m_logger, EventTapFailure::connectionLost);
            restartHotkeyService();
        },
        Qt::QueuedConnection);
    return *m_hotkeyService;
}

void DictationController::restartHotkeyService()
{
    stopHotkeyService();
    // Dropping the object makes the next startHotkeyService build a new one. The permissions are
    // read afresh before that, because the flags known so far may date from before the tap was
    // lost.
    m_hotkeyService.reset();
    QPointer<DictationController> self(this);
    [](QPointer<DictationController> self) -> QCoro::Task<> {
        co_await self->m_permissionManager.refresh();
        if (self)
            self->refreshHotkeyAvailability(self->m_permissionManager.accessibilityTrusted(),
                                            self->m_permissionManager.listenEventTrusted());
    }(self);
}

void DictationController::setOnboardingPracticeActive(bool active)
{
    // beginDictation reads this flag when Klarinto itself is in front: the text then goes to the
    // practice instead of having no destination. Both entering and leaving the practice clear the
    // previous delivery.
    m_onboardingPracticeIsActive = active;
    setOnboardingPracticeDelivery(std::nullopt);
    refreshHotkeyAvailability(m_permissionManager.accessibilityTrusted(), m_permissionManager.listenEventTrusted());
}

void DictationController::clearListeningOverlayNotice()
{
    // The timer goes first; left running, the one set for this notice could later remove a newer
    // notice.
    m_listeningOverlayNoticeDismissTask.cancel();
    setListeningOverlayNotice(std::nullopt);
}

void DictationController::shutDown()
{
    assertMainThread();
    // Reads the status, the recovery text and the transcript before the cancellations and
    // stopDictation below get a chance to change them.
    if (const auto pending = pendingShutdownText(m_status, m_temporaryTranscriptRecovery.text, m_transcript))
        saveHistoryRecord(*pending, m_sessionTargetApplication);
    // From here on a late permission signal or a queued refresh stops the listener instead of
    // starting it again.
    m_applicationIsRunning = false;
    m_hotkeyStartupRetryTask.cancel();
    m_hotkeyStartupFailedAttemptCount = 0;
    stopHotkeyService();
    m_modelInstallationTask.cancel();
    m_speechWarmUpTask.cancel();
    m_smartPolishWarmUpTask.cancel();
    m_completionDismissTask.cancel();
    clearListeningOverlayNotice();
    m_personalDictionaryLoadTask.cancel();
    m_processingWatchdogTask.cancel();
    m_processingTask.cancel();
    m_transcriptionRecoveryTask.cancel();
    stopDictation();
}

// ---- Session state machine ----

namespace {

QString desktopCommandArrivedKey(DesktopFamily family)
{
    // The arrival is remembered per desktop family: a report received under GNOME leaves the KDE
    // key unset, so each desktop has to prove its own command. Unlisted families share one key.
    switch (family) {
    case DesktopFamily::gnome:
        return QStringLiteral("desktopCommandArrived/gnome");
    case DesktopFamily::kde:
        return QStringLiteral("desktopCommandArrived/kde");
    case DesktopFamily::wlroots:
        return QStringLiteral("desktopCommandArrived/wlroots");
    case DesktopFamily::other:
        break;
    }
    return QStringLiteral("desktopCommandArrived/other");
}

} // namespace

bool DictationController::desktopCommandArrived() const
{
    return m_settings.boolValue(desktopCommandArrivedKey(m_permissionManager.desktopSession().family));
}

void DictationController::handleShortcutReport(GlobalHotkeyReport report)
{
    // A report of any kind proves that the desktop's command reaches the program. The first one is
    // stored and signalled once; it is then handled below like every later one.
    if (!desktopCommandArrived()) {
        m_settings.setValue(desktopCommandArrivedKey(m_permissionManager.desktopSession().family), true,
                            SettingsStore::Origin::program);
        Q_EMIT desktopCommandArrivedChanged();
    }
    switch (report) {
    case GlobalHotkeyReport::pressed:
    case GlobalHotkeyReport::released:
        handleHoldHotkey(report == GlobalHotkeyReport::pressed);
        return;
    case GlobalHotkeyReport::handsFree:
        toggleHandsFree();
        return;
    case GlobalHotkeyReport::selectedTextCorrection:
        handleDictionaryCorrectionShortcut();
        return;
    case GlobalHotkeyReport::holdInterrupted:
        abandonHeldDictation();
        return;
    }
}

void DictationController::handleHoldHotkey(bool pressed)
{
    // Ignores the release as well as the press. When a held dictation is switched to hands-free,
    // letting go of the key must not end the recording.
    if (m_isHandsFreeListening) return;
    if (pressed)
        beginDictation();
    else
        stopDictation();
}

bool DictationController::refuseWhileAwaitingPasteConfirmation()
{
    // Its text is on the clipboard and the question belongs to the program in front: a new
    // dictation would be aimed at that question, and its paste would need the same clipboard.
    if (!m_isAwaitingPasteConfirmation) return false;
    setInsertionMessage(answerPasteConfirmationFirstMessage);
    return true;
}

void DictationController::toggleHandsFree()
{
    // Stopping is tested before the refusal, so an open paste question can block a new dictation
    // but not the end of one that is running.
    if (m_isHandsFreeListening) {
        stopDictation();
        return;
    }
    if (refuseWhileAwaitingPasteConfirmation()) return;
    // In this scheme the hold may already have started the recording when the hands-free shortcut
    // arrives. The running session is then kept and only marked hands-free, which makes
    // handleHoldHotkey ignore the coming release.
    if (m_dictationShortcutScheme == DictationShortcutScheme::function &&
        (m_status == DictationStatus::listening || m_isStartingCapture)) {
        setIsHandsFreeListening(true);
        return;
    }
    if (m_status == DictationStatus::idle || m_status == DictationStatus::completed ||
        m_status == DictationStatus::error) {
        // Set before the start because failDictation clears it: setting it afterwards would undo
        // that when the start fails at once.
        setIsHandsFreeListening(true);
        beginDictation();
    }
}

void DictationController::beginDictation()
{
    if (refuseWhileAwaitingPasteConfirmation()) return;
    // A running dictation owns the session fields: its history write and completion still read them.
    // A retry of a kept recording is the one processing a new dictation may abandon.
    if (m_status == DictationStatus::listening || m_isStartingCapture ||
        (m_status == DictationStatus::processing && !m_transcriptionRecoveryTask.isActive()))
        return;
    if (!ensureSpeechModelReady()) return;
    // The status alone is not enough: the listening task of the previous dictation may still be
    // finishing after the status has moved on.
    if (m_listeningTask.isActive()) return;
    if (m_transcriptionRecoveryTask.isActive()) {
        m_transcriptionRecoveryTask.cancel();
        setStatus(DictationStatus::idle);
    }
    // An old dismiss timer compares only the status. If it kept running and this dictation
    // completed before it fired, it would take the new result for the old one and dismiss it
    // early.
    m_completionDismissTask.cancel();
    m_stopRequestedWhileStarting = false;

    auto &applications = *m_ports.applications;
    const auto frontmost = applications.frontmostProcessIdentifier();
    // Only the branch for another program fills these two, so they are cleared first; otherwise a
    // practice dictation would keep the target of the previous session.
    m_sessionTargetProcessIdentifier.reset();
    m_sessionTargetApplication.reset();
    // Klarinto is not treated as an external target. With its own window in front, the text goes
    // to the onboarding practice if that is active and otherwise has no destination. With no known
    // front program, Wayland gets a destination of its own, while other sessions count as
    // unavailable.
    if (frontmost && *frontmost != applications.ownProcessIdentifier()) {
        m_sessionDeliveryDestination = DictationDeliveryDestination::externalApplication(*frontmost);
        m_sessionTargetProcessIdentifier = *frontmost;
        const auto application = applications.application(*frontmost);
        DictationTargetApp target;
        target.bundleIdentifier = application ? application->bundleIdentifier : std::nullopt;
        target.name = application && !application->name.isEmpty() ? application->name : unknownApplicationName;
        m_sessionTargetApplication = target;
    } else if (frontmost && m_onboardingPracticeIsActive) {
        m_sessionDeliveryDestination = DictationDeliveryDestination::onboardingPractice();
    } else if (!frontmost && m_permissionManager.desktopSession().wayland) {
        m_sessionDeliveryDestination = DictationDeliveryDestination::unknownFrontProgram();
    } else {
        m_sessionDeliveryDestination = DictationDeliveryDestination::unavailable();
    }

    resetSessionState();
    // Gives every start a number of its own, which runListening receives together with the cancel
    // token.
    const qint64 generation = ++m_captureStartGeneration;
    QPointer<DictationController> self(this);
    m_listeningTask.start([self, generation](CancelToken token) -> QCoro::Task<> {
        if (self) co_await self->runListening(generation, token);
    });
}

void DictationController::failDictation(const QString &message, bool refusal)
{
    clearListeningOverlayNotice();
    setIsHandsFreeListening(false);
    // The order matters: setLastError clears the refusal flag, so the flag follows it; the status
    // comes after both, so a listener to statusChanged finds the message complete; and
    // scheduleCompletionDismiss reads the status to choose its delay.
    setLastError(message);
    setLastErrorIsRefusal(refusal);
    setStatus(DictationStatus::error);
    scheduleCompletionDismiss();
}

QCoro::Task<void> DictationController::completeSession()
{
    QPointer<DictationController> self(this);
    // Without a start time there is no session to complete, so neither a history record nor
    // metrics are produced.
    if (!m_sessionStartedAt) co_return;
    co_await saveHistoryRecord(m_temporaryTranscriptRecovery.text.value_or(QString()), m_sessionTargetApplication);
    if (!self) co_return;
    appendHistoryFailureNotice();
    if (m_performanceTrace)
        recordCheckpoint(*m_performanceTrace, DictationPerformanceCheckpoint::visibleCompletion, m_clock, m_logger);
    m_latestPerformanceMetrics =
        m_performanceTrace ? std::optional(makePerformanceMetrics(*m_performanceTrace)) : std::nullopt;
    // Read after the history write, so the time after release and the total both include that
    // write. A total that cannot be computed is reported as 0, while the other two are passed on
    // as they come.
    const std::optional<QDateTime> now = m_clock.wallNow();
    DictationLatencyMetrics metrics;
    metrics.firstTextMilliseconds = elapsedMilliseconds(m_sessionStartedAt, m_firstTextReceivedAt);
    metrics.afterReleaseMilliseconds = elapsedMilliseconds(m_sessionReleasedAt, now);
    metrics.totalInsertionMilliseconds = elapsedMilliseconds(m_sessionStartedAt, now).value_or(0);
    setLatestLatencyMetrics(metrics);
}

void DictationController::scheduleCompletionDismiss()
{
    const DictationStatus expected = m_status;
    // Only a finished or failed dictation is dismissed by time; for any other status no timer
    // starts.
    if (expected != DictationStatus::completed && expected != DictationStatus::error) return;
    const Duration delay =
        expected == DictationStatus::completed ? Duration(completedDismissDelay) : Duration(errorDismissDelay);
    QPointer<DictationController> self(this);
    Clock *clock = &m_clock;
    m_completionDismissTask.start([self, clock, delay, expected](CancelToken token) -> QCoro::Task<> {
        const bool slept = co_await clock->sleep(delay, token);
        if (!slept || !self || token.isCancelled()) co_return;
        // A different status after the sleep means the user has moved on, for example to a new
        // recording, and resetting it to idle would hide that.
        if (self->m_status == expected) self->setStatus(DictationStatus::idle);
    });
}

void DictationController::resetSpeechPipeline()
{
    m_speechWarmUpTask.cancel();
    // Raised before the new session is made, so its callback carries the new number and late texts
    // of the old session still carry the old one. The warm-up is cancelled first because
    // startSpeechWarmUp does nothing while one is active.
    ++m_speechPipelineGeneration;
    m_speechSession = makeSpeechSession(m_speechPipelineGeneration);
    rebuildAudioPipeline(m_speechSession);
    startSpeechWarmUp();
}

void DictationController::startSpeechWarmUp()
{
    if (m_speechWarmUpTask.isActive()) return;
    QPointer<DictationController> self(this);
    m_speechWarmUpTask.start([self](CancelToken token) -> QCoro::Task<> {
        if (!self) co_return;
        // The local shared pointer keeps this session alive through the await, even if
        // resetSpeechPipeline replaces m_speechSession in the meantime.
        std::shared_ptr<SpeechTranscriptionSession> session = self->speechSession();
        try {
            co_await session->prepare(token);
        } catch (...) {
            // The next capture start prepares the model again through the session's start.
        }
    });
}

void DictationController::beginPerformanceTrace()
{
    m_latestPerformanceMetrics.reset();
    m_performanceTrace = DictationPerformanceTrace{};
    // A fresh identifier per trace lets markCheckpoint and recordInferenceMetrics drop results
    // from an earlier dictation that arrive after this one has begun.
    m_performanceTraceID = QUuid::createUuid();
    recordCheckpoint(*m_performanceTrace, DictationPerformanceCheckpoint::sessionRequested, m_clock, m_logger);
}

void DictationController::markCheckpoint(DictationPerformanceCheckpoint checkpoint, const std::optional<QUuid> &traceID)
{
    // A caller without an identifier is turned away too; otherwise a missing one would equal a
    // missing m_performanceTraceID.
    if (!traceID || traceID != m_performanceTraceID || !m_performanceTrace) return;
    recordCheckpoint(*m_performanceTrace, checkpoint, m_clock, m_logger);
}

void DictationController::recordInferenceMetrics(const std::optional<SpeechInferencePerformanceMetrics> &metrics,
                                                 const std::optional<QUuid> &traceID)
{
    if (!traceID || traceID != m_performanceTraceID || !m_performanceTrace) return;
    m_performanceTrace->inference = metrics;
}

double DictationController::captureDurationSeconds() const
{
    if (!m_sessionStartedInstant) return 0;
    // While the recording runs its end is the present moment; after release it is fixed. Started
    // at 10.0 s and released at 12.5 s gives 2.5 however late this is called. An end before the
    // start gives 0.
    const TimePoint end = m_sessionReleasedInstant.value_or(m_clock.now());
    const double seconds = std::chrono::duration<double>(end - *m_sessionStartedInstant).count();
    return std::max(seconds, 0.0);
}

void DictationController::markSessionReleased()
{
    // Takes both clocks at the release: completeSession measures latency from the wall time, and
    // captureDurationSeconds uses the instant.
    m_sessionReleasedAt = m_clock.wallNow();
    m_sessionReleasedInstant = m_clock.now();
}

// ---- Utilities ----

void DictationController::rebuildAudioPipeline(std::shared_ptr<SpeechTranscriptionSession> session)
{
    m_audioForwarder = std::make_shared<SpeechAudioForwarder>(std::move(session), audioForwarderCapacity,
                                                              SpeechAudioForwarderOptions{m_ports.openAudioWakeUp, {}});
    // Must follow the new forwarder, which the capture service is made with. Both are replaced
    // together, so new recordings feed the session passed in here.
    m_audioCaptureService = makeAudioCaptureService(m_audioForwarder);
}

void DictationController::handleAudioRouteChange()
{
    // A change of microphone matters only while recording or starting to. At other times no
    // message is left behind for a later session.
    if (m_status != DictationStatus::listening && !m_isStartingCapture) return;
    m_pendingCaptureInterruptionMessage = microphoneChangedMessage;
    // The recording ends here, hands-free or not; the hold shortcut must work again afterwards.
    setIsHandsFreeListening(false);
    // During the start there is no finished capture to process yet, so this only leaves a stop
    // request and already shows processing. beginDictation clears the request at the next start. A
    // capture that is running is ended and processed at once.
    if (m_isStartingCapture) {
        m_stopRequestedWhileStarting = true;
        setStatus(DictationStatus::processing);
        return;
    }
    finishCaptureAndProcess();
}

qint64 DictationController::ownProcessIdentifier() const
{
    return m_ports.applications->ownProcessIdentifier();
}

} // namespace klarinto
