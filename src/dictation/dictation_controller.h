#pragma once
// The one main-thread object that drives dictation: from the shortcut to a delivered text, the
// commands on the last dictation, the word correction, the speech model's lifecycle and the
// shortcut listener's. Every view and overlay observes its published state and changes it only by
// calling its operations.
//
// The implementation is split by theme over several files:
//   dictation_controller.cpp             construction, published state, launch work, the
//                                        shortcut listener, shutdown, the session state machine,
//                                        small utilities
//   dictation_controller_model.cpp       the speech model's installation and preparation
//   dictation_controller_capture.cpp     capture start, streaming and partial texts
//   dictation_controller_processing.cpp  text stages, the processing run and its timeout
//   dictation_controller_delivery.cpp    delivery into other programs and the word correction
//   dictation_controller_commands.cpp    the user's commands on the last dictation
//
// Every task holds the controller weakly (QPointer) and lives in a TaskSlot, which only that same
// task clears. Every task re-checks its cancellation and the generation it carries after each
// await; late results of a superseded start, run or pipeline change nothing.

#include "delivery/clipboard_recovery_service.h"
#include "delivery/selected_text_services.h"
#include "delivery/selection_text.h"
#include "delivery/text_insertion_service.h"
#include "dictation/audio_capture_service.h"
#include "dictation/dictation_shortcut_scheme.h"
#include "dictation/dictation_values.h"
#include "dictation/global_hotkey_event_tap_context.h"
#include "foundation/cancel_token.h"
#include "foundation/clock.h"
#include "foundation/performance.h"
#include "history/dictation_history_record.h"
#include "platform/settings_store.h"
#include "speech/audio_forwarder.h"
#include "speech/inference_coordinator.h"
#include "speech/partial_transcripts.h"
#include "speech/speech_session.h"
#include "speech/whisper_model.h"
#include "writing/personal_dictionary.h"
#include "writing/safe_text_writer.h"
#include "writing/smart_text_polisher.h"
#include "writing/writing_style.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace klarinto {

class AccessibilityPort;
class ApplicationDirectory;
class AudioInput;
class ClipboardPort;
class DictationHistoryStore;
class Environment;
class GlobalHotkeyService;
class KeyboardSynthesizer;
class KeyboardTap;
class LanguageModel;
class Logger;
class PermissionManager;
class PersonalDictionaryRepository;
class PersonalDictionaryStore;
class SettingsStore;

// The installed speech model and the sessions that use it. The real one wraps the Whisper session
// and its model installation; tests use a fake.
class LocalSpeechModel
{
public:
    virtual ~LocalSpeechModel() = default;
    // A new session; `onText` receives its partial and final texts on the session's executor.
    virtual std::shared_ptr<SpeechTranscriptionSession> makeSession(
        speech::TextCallback onText, std::shared_ptr<WhisperInferenceCoordinator> coordinator) = 0;
    virtual bool isModelInstalled() = 0;
    // Downloads and installs the pinned model into `session` (one made by makeSession). Throws
    // WhisperSessionException, whose description is a complete Dutch sentence.
    virtual QCoro::Task<void> installModel(std::shared_ptr<SpeechTranscriptionSession> session,
                                           std::function<void(double)> progress, CancelToken token) = 0;
    // Removes the model folder and the settings keys that record it; throws on failure.
    virtual void removeInstalledModel() = 0;
};

// Everything the controller works through. Pointers outlive the controller.
struct DictationControllerPorts {
    Clock *clock = nullptr;
    Logger *logger = nullptr;
    const Environment *environment = nullptr;
    SettingsStore *settings = nullptr;
    ApplicationDirectory *applications = nullptr;
    AccessibilityPort *accessibility = nullptr;
    ClipboardPort *clipboard = nullptr;
    KeyboardSynthesizer *keyboard = nullptr;
    std::shared_ptr<LanguageModel> languageModel;
    std::shared_ptr<PersonalDictionaryRepository> dictionaryRepository;
    std::shared_ptr<LocalSpeechModel> speechModel;
    // A new audio input for every capture service the controller builds.
    std::function<std::unique_ptr<AudioInput>()> makeAudioInput;
    // The keyboard tap for a new shortcut listener.
    std::function<std::shared_ptr<KeyboardTap>()> makeKeyboardTap;
    // How every audio forwarder the controller builds opens its wake-up; an eventfd when empty.
    std::function<int()> openAudioWakeUp;
};

class DictationController final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(klarinto::dictation_status::DictationStatus status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged) // empty: none
    Q_PROPERTY(QString transcript READ transcript NOTIFY transcriptChanged)
    Q_PROPERTY(QString rawTranscript READ rawTranscript NOTIFY textStateChanged)
    Q_PROPERTY(QString safeBaseText READ safeBaseText NOTIFY textStateChanged)
    Q_PROPERTY(QString insertedText READ insertedText NOTIFY textStateChanged)
    Q_PROPERTY(QString smartPolishCandidate READ smartPolishCandidate NOTIFY smartPolishCandidateChanged)
    Q_PROPERTY(QString smartPolishMessage READ smartPolishMessage NOTIFY smartPolishMessageChanged)
    Q_PROPERTY(bool isGeneratingSmartPolish READ isGeneratingSmartPolish NOTIFY isGeneratingSmartPolishChanged)
    Q_PROPERTY(bool hotkeyIsRunning READ hotkeyIsRunning NOTIFY hotkeyIsRunningChanged)
    Q_PROPERTY(bool desktopCommandArrived READ desktopCommandArrived NOTIFY desktopCommandArrivedChanged)
    Q_PROPERTY(bool isHandsFreeListening READ isHandsFreeListening NOTIFY isHandsFreeListeningChanged)
    Q_PROPERTY(bool isStartingCapture READ isStartingCapture NOTIFY isStartingCaptureChanged)
    Q_PROPERTY(QString insertionMessage READ insertionMessage NOTIFY insertionMessageChanged)
    Q_PROPERTY(bool canUndoLastInsertion READ canUndoLastInsertion NOTIFY canUndoLastInsertionChanged)
    Q_PROPERTY(bool canPasteLatestTranscript READ canPasteLatestTranscript NOTIFY canPasteLatestTranscriptChanged)
    // A paste waits for the user's answer to the target's own question (a terminal's warning
    // before several lines): no new dictation until it is answered or given up.
    Q_PROPERTY(
        bool isAwaitingPasteConfirmation READ isAwaitingPasteConfirmation NOTIFY isAwaitingPasteConfirmationChanged)
    // `lastError` is a deliberate refusal (a password field), not a fault: nothing needs repair.
    Q_PROPERTY(bool lastErrorIsRefusal READ lastErrorIsRefusal NOTIFY lastErrorIsRefusalChanged)
    Q_PROPERTY(bool canRetryLastTranscription READ canRetryLastTranscription NOTIFY canRetryLastTranscriptionChanged)
    Q_PROPERTY(bool hasSelectedTextCorrection READ hasSelectedTextCorrection NOTIFY selectedTextCorrectionChanged)
    Q_PROPERTY(QString selectedTextCorrectionText READ selectedTextCorrectionText NOTIFY selectedTextCorrectionChanged)
    Q_PROPERTY(QString selectedTextCorrectionApplicationName READ selectedTextCorrectionApplicationName NOTIFY
                   selectedTextCorrectionChanged)
    Q_PROPERTY(QString selectedTextCorrectionMessage READ selectedTextCorrectionMessage NOTIFY
                   selectedTextCorrectionMessageChanged)
    Q_PROPERTY(double audioLevel READ audioLevel NOTIFY audioLevelChanged)
    Q_PROPERTY(QVariant latestLatencyMetrics READ latestLatencyMetricsValue NOTIFY latestLatencyMetricsChanged)
    Q_PROPERTY(QVariant onboardingPracticeDelivery READ onboardingPracticeDeliveryValue NOTIFY
                   onboardingPracticeDeliveryChanged)
    Q_PROPERTY(int onboardingDictionaryShortcutPressCount READ onboardingDictionaryShortcutPressCount NOTIFY
                   onboardingDictionaryShortcutPressCountChanged)
    // "function" or "controlOption", the stored raw values.
    Q_PROPERTY(QString dictationShortcutScheme READ dictationShortcutSchemeName NOTIFY dictationShortcutSchemeChanged)
    Q_PROPERTY(QString selectedSpeechEngine READ selectedSpeechEngineName CONSTANT)
    Q_PROPERTY(klarinto::dictation::SpeechModelStatus whisperModelStatus READ whisperModelStatus NOTIFY
                   whisperModelStateChanged)
    Q_PROPERTY(QString whisperModelFailureMessage READ whisperModelFailureMessage NOTIFY whisperModelStateChanged)
    // null while no download runs, else 0...1.
    Q_PROPERTY(QVariant whisperDownloadProgress READ whisperDownloadProgressValue NOTIFY whisperDownloadProgressChanged)
    // null, or a klarinto::dictation::ListeningOverlayNotice.
    Q_PROPERTY(QVariant listeningOverlayNotice READ listeningOverlayNoticeValue NOTIFY listeningOverlayNoticeChanged)
    Q_PROPERTY(bool onboardingDictionaryPracticeIsActive READ onboardingDictionaryPracticeIsActive WRITE
                   setOnboardingDictionaryPracticeIsActive NOTIFY onboardingDictionaryPracticeIsActiveChanged)
    // The views' dictionary panel edits this store; it lives as long as the controller.
    Q_PROPERTY(QObject *personalDictionaryStore READ personalDictionaryStoreObject CONSTANT)

public:
    // The least time an installation attempt shows as under way before its failure is told: a
    // retry without a network fails faster than a view can show that it ran.
    static constexpr std::chrono::milliseconds minimumInstallationAttemptShown{1500};

    // Messages of this class's own steps.
    static const QString modelFailedToStartMessage; // the model gate refuses a failed model
    static const QString modelPreparationFailedMessage;
    static const QString microphonePermissionMessage;
    static const QString microphoneUnresponsiveMessage;
    static const QString microphoneChangedMessage;
    static const QString captureStartFailedMessage; // in place of an English audio-server text
    static const QString historyFailureNotice;
    static const QString awaitingPasteConfirmationMessage;
    static const QString answerPasteConfirmationFirstMessage;
    static const QString pasteAgainOfferedNotice; // added where a failure's own text does not say it
    static const QString pasteConsentGivenNotice; // in place of a refusal the user has since taken back

    static constexpr int audioForwarderCapacity = 1024;
    static constexpr std::chrono::milliseconds completedDismissDelay{140};
    static constexpr std::chrono::milliseconds errorDismissDelay{1800};
    static constexpr std::chrono::seconds captureStartWatchdog{20};
    static constexpr std::chrono::seconds listeningOverlayNoticeDuration{4};

    // Reads the shortcut scheme and the model's installation, builds the first speech pipeline and
    // subscribes to the permission flags and the dictionary's entries. Starts nothing else.
    DictationController(DictationControllerPorts ports, PermissionManager &permissionManager,
                        DictationHistoryStore &historyStore, QObject *parent = nullptr);
    ~DictationController() override;

    // ---- Published state ----
    DictationStatus status() const { return m_status; }
    QString lastError() const { return m_lastError; }
    QString transcript() const { return m_transcript; }
    const DictationTextState &textState() const { return m_textState; }
    QString rawTranscript() const { return m_textState.rawTranscript; }
    QString safeBaseText() const { return m_textState.safeBaseText; }
    QString insertedText() const { return m_textState.insertedText; }
    QString smartPolishCandidate() const { return m_smartPolishCandidate; }
    QString smartPolishMessage() const { return m_smartPolishMessage; }
    bool isGeneratingSmartPolish() const { return m_isGeneratingSmartPolish; }
    bool hotkeyIsRunning() const { return m_hotkeyIsRunning; }
    // Whether a desktop of this session's kind has ever run one of the program's commands from its
    // own key bindings. The program cannot see those bindings: until one has reached it, nothing
    // says they exist. Kept in the settings, per kind of desktop.
    bool desktopCommandArrived() const;
    bool isHandsFreeListening() const { return m_isHandsFreeListening; }
    bool isStartingCapture() const { return m_isStartingCapture; }
    QString insertionMessage() const { return m_insertionMessage; }
    bool canUndoLastInsertion() const { return m_canUndoLastInsertion; }
    bool canPasteLatestTranscript() const { return m_canPasteLatestTranscript; }
    bool isAwaitingPasteConfirmation() const { return m_isAwaitingPasteConfirmation; }
    bool lastErrorIsRefusal() const { return m_lastErrorIsRefusal; }
    bool canRetryLastTranscription() const { return m_canRetryLastTranscription; }
    const std::optional<SelectedTextCorrectionRequest> &selectedTextCorrection() const
    {
        return m_selectedTextCorrection;
    }
    bool hasSelectedTextCorrection() const { return m_selectedTextCorrection.has_value(); }
    QString selectedTextCorrectionText() const;
    QString selectedTextCorrectionApplicationName() const;
    QString selectedTextCorrectionMessage() const { return m_selectedTextCorrectionMessage; }
    double audioLevel() const { return m_audioLevel; }
    const std::optional<DictationLatencyMetrics> &latestLatencyMetrics() const { return m_latestLatencyMetrics; }
    QVariant latestLatencyMetricsValue() const;
    const std::optional<OnboardingPracticeDelivery> &onboardingPracticeDelivery() const
    {
        return m_onboardingPracticeDelivery;
    }
    QVariant onboardingPracticeDeliveryValue() const;
    int onboardingDictionaryShortcutPressCount() const { return m_onboardingDictionaryShortcutPressCount; }
    DictationShortcutScheme dictationShortcutScheme() const { return m_dictationShortcutScheme; }
    QString dictationShortcutSchemeName() const { return rawValue(m_dictationShortcutScheme); }
    LocalSpeechEngine selectedSpeechEngine() const { return m_selectedSpeechEngine; }
    QString selectedSpeechEngineName() const { return rawValue(m_selectedSpeechEngine); }
    const WhisperModelState &whisperModelState() const { return m_whisperModelState; }
    SpeechModelStatus whisperModelStatus() const;
    QString whisperModelFailureMessage() const;
    std::optional<double> whisperDownloadProgress() const { return m_whisperDownloadProgress; }
    QVariant whisperDownloadProgressValue() const;
    std::optional<ListeningOverlayNotice> listeningOverlayNotice() const { return m_listeningOverlayNotice; }
    QVariant listeningOverlayNoticeValue() const;
    bool onboardingDictionaryPracticeIsActive() const { return m_onboardingDictionaryPracticeIsActive; }
    // Written directly by the onboarding views.
    void setOnboardingDictionaryPracticeIsActive(bool active);

    // What the views reach through the controller.
    PermissionManager &permissionManager() const { return m_permissionManager; }
    DictationHistoryStore &historyStore() const { return m_historyStore; }
    PersonalDictionaryStore &personalDictionaryStore() const { return *m_personalDictionaryStore; }
    QObject *personalDictionaryStoreObject() const;
    const TemporaryTranscriptRecovery &temporaryTranscriptRecovery() const { return m_temporaryTranscriptRecovery; }

    // ---- Launch, lifecycle, shortcut listener, speech model (dictation_controller.cpp, _model.cpp) ----
    void startAfterLaunch();
    void handleApplicationDidBecomeActive();
    Q_INVOKABLE void refreshHotkeyAvailability(bool accessibility, bool inputMonitoring);
    // The status dashboard's shortcut recovery: rebuilds the listener from scratch.
    Q_INVOKABLE void restartHotkeyService();
    Q_INVOKABLE void setOnboardingPracticeActive(bool active);
    Q_INVOKABLE void ensureSpeechModelInstalled();
    void prepareInstalledSpeechModel();
    // The current speech session, made on first use.
    std::shared_ptr<SpeechTranscriptionSession> speechSession();
    void clearListeningOverlayNotice();
    // Saves pending text, stops the listener and capture, cancels the controller's tasks. Waits for
    // nothing: the history write and the capture stop finish on their own executors.
    void shutDown();

    // ---- Session state machine (dictation_controller.cpp) ----
    void handleHoldHotkey(bool pressed);
    // The hold key was part of another program's chord: the recording it began ends without
    // delivering or saving anything.
    void abandonHeldDictation();
    void toggleHandsFree();
    void beginDictation();
    void failDictation(const QString &message, bool refusal = false);
    // True (and says why) while a paste waits for the user's answer to the target's question.
    bool refuseWhileAwaitingPasteConfirmation();

    // ---- Commands on the last dictation (dictation_controller_commands.cpp) ----
    Q_INVOKABLE void stopDictation();
    Q_INVOKABLE void retryLastTranscription();
    QCoro::Task<void> discardKeptRecording();
    QCoro::Task<void> pasteLatestTranscript();
    Q_INVOKABLE void undoLastInsertion();
    Q_INVOKABLE void clearTranscript();
    Q_INVOKABLE void copySmartPolishCandidate();
    // The views' own notices about the last text (a copy, a correction) take the message's place.
    void showInsertionMessage(const QString &message) { setInsertionMessage(message); }
    bool applyCorrectionToRecoveryText(const QString &heard, const QString &preferred,
                                       PersonalDictionaryCategory category);
    // False, with the scheme unchanged, when the choice cannot be stored; `origin` says who tells it.
    bool setDictationShortcutScheme(DictationShortcutScheme scheme,
                                    SettingsStore::Origin origin = SettingsStore::Origin::user);
    Q_INVOKABLE void resetLocalSpeechPipeline();

    // ---- Word correction (dictation_controller_delivery.cpp) ----
    void handleDictionaryCorrectionShortcut();
    // A shortcut reported from outside the keyboard listener (a desktop's own key binding, handed
    // over from the command line): handled exactly as the listener's report of it.
    void handleShortcutReport(GlobalHotkeyReport report);
    Q_INVOKABLE void dismissSelectedTextCorrection();
    bool saveSelectedTextCorrection(const QString &spelling, PersonalDictionaryCategory category);

Q_SIGNALS:
    void statusChanged();
    void lastErrorChanged();
    void transcriptChanged();
    void textStateChanged();
    void smartPolishCandidateChanged();
    void smartPolishMessageChanged();
    void isGeneratingSmartPolishChanged();
    void hotkeyIsRunningChanged();
    void desktopCommandArrivedChanged();
    void isHandsFreeListeningChanged();
    void isStartingCaptureChanged();
    void insertionMessageChanged();
    void canUndoLastInsertionChanged();
    void canPasteLatestTranscriptChanged();
    void isAwaitingPasteConfirmationChanged();
    void lastErrorIsRefusalChanged();
    void canRetryLastTranscriptionChanged();
    void selectedTextCorrectionChanged();
    void selectedTextCorrectionMessageChanged();
    void audioLevelChanged();
    void latestLatencyMetricsChanged();
    void onboardingPracticeDeliveryChanged();
    void onboardingDictionaryShortcutPressCountChanged();
    void dictationShortcutSchemeChanged();
    void whisperModelStateChanged();
    void whisperDownloadProgressChanged();
    void listeningOverlayNoticeChanged();
    void onboardingDictionaryPracticeIsActiveChanged();

private:
    // Tests read and arrange the private state through this peer (tests/dictation).
    friend struct DictationControllerTestPeer;

    // A processing run's view of its recording, fixed at the release.
    struct ProcessingRunSnapshot {
        qint64 generation = 0;
        std::shared_ptr<AudioCaptureService> captureService;
        std::shared_ptr<SpeechAudioForwarder> forwarder;
        DictationDeliveryDestination destination;
        std::shared_ptr<SpeechTranscriptionSession> session;
        std::optional<qint64> targetProcessIdentifier;
        double captureDurationSeconds = 0;
        std::optional<QString> interruptionNotice;
        std::optional<QUuid> traceID;
    };

    // Partial texts are stamped on the session's executor with the utterance open at that moment;
    // the main thread accepts only texts of the utterance still open, so a text that was on its way
    // when the final text arrived, or that a timed-out transcription produced later, is dropped.
    struct PartialTranscriptGate {
        std::atomic<quint64> openUtterance{0}; // 0: none open
    };

    // Setters of the published state: each emits only on change.
    void setStatus(DictationStatus value);
    void setLastError(const QString &value);
    void setTranscript(const QString &value);
    void setTextState(const DictationTextState &value);
    void setSmartPolishCandidate(const QString &value);
    void setSmartPolishMessage(const QString &value);
    void setIsGeneratingSmartPolish(bool value);
    void setHotkeyIsRunning(bool value);
    void setIsHandsFreeListening(bool value);
    void setIsStartingCapture(bool value);
    void setInsertionMessage(const QString &value);
    void setCanUndoLastInsertion(bool value);
    void setCanPasteLatestTranscript(bool value);
    void setIsAwaitingPasteConfirmation(bool value);
    void setLastErrorIsRefusal(bool value);
    void setCanRetryLastTranscription(bool value);
    void setSelectedTextCorrection(const std::optional<SelectedTextCorrectionRequest> &value);
    void setSelectedTextCorrectionMessage(const QString &value);
    void setAudioLevel(double value);
    void setLatestLatencyMetrics(const std::optional<DictationLatencyMetrics> &value);
    void setOnboardingPracticeDelivery(const std::optional<OnboardingPracticeDelivery> &value);
    void setOnboardingDictionaryShortcutPressCount(int value);
    void setDictationShortcutSchemeValue(DictationShortcutScheme value);
    void setWhisperModelState(const WhisperModelState &value);
    void setWhisperDownloadProgress(std::optional<double> value);
    void setListeningOverlayNotice(std::optional<ListeningOverlayNotice> value);
    // The recovery copy and the transcript together: transcript = the stored text, or "".
    void storeRecoveryText(const QString &text);

    // ---- Launch and lifecycle (dictation_controller.cpp, dictation_controller_model.cpp) ----
    GlobalHotkeyService &makeHotkeyService();
    void scheduleHotkeyStartupRetry();
    void startHotkeyService();
    void stopHotkeyService();
    void startPersonalDictionaryLoad();
    void startSmartPolishWarmUp();
    QCoro::Task<void> runModelInstallation(CancelToken token);
    void handleInstallationProgress(double fraction, CancelToken token);
    QCoro::Task<void> runInstalledModelPreparation(CancelToken token);
    // A session whose text callback carries `generation`.
    std::shared_ptr<SpeechTranscriptionSession> makeSpeechSession(qint64 generation);
    speech::TextCallback makeTextCallback(qint64 generation);
    void handPromptTermsToSession();

    // ---- Session state machine (dictation_controller.cpp) ----
    QCoro::Task<void> completeSession();
    void scheduleCompletionDismiss();
    void resetSpeechPipeline();
    void startSpeechWarmUp();
    void beginPerformanceTrace();
    void markCheckpoint(DictationPerformanceCheckpoint checkpoint, const std::optional<QUuid> &traceID);
    void recordInferenceMetrics(const std::optional<SpeechInferencePerformanceMetrics> &metrics,
                                const std::optional<QUuid> &traceID);
    // From the shortcut press to the release (or now), on the monotonic clock; never below 0.
    double captureDurationSeconds() const;
    // The release moment: the wall-clock date for history and latency, the monotonic instant for d.
    void markSessionReleased();

    // ---- Capture start, streaming, partial texts (dictation_controller_capture.cpp) ----
    bool ensureSpeechModelReady();
    void resetSessionState();
    QCoro::Task<void> runListening(qint64 generation, CancelToken token);
    QCoro::Task<void> startCapture(qint64 generation, CancelToken token);
    QCoro::Task<void> cleanUpFailedStart(qint64 generation, CancelToken token, std::optional<QString> failure);
    QCoro::Task<void> runStartWatchdog(qint64 generation, CancelToken token);
    void discardKeptRecordingForNewCapture();
    // Leaves the running or starting recording to stop on its own and puts a new pipeline in place.
    void disownRecording();
    std::shared_ptr<AudioCaptureService> makeAudioCaptureService(std::shared_ptr<SpeechAudioForwarder> forwarder);
    void handlePartialTranscript(const QString &text, qint64 pipelineGeneration, quint64 utterance);
    void showListeningOverlayNotice(ListeningOverlayNotice notice);
    // Opens a new utterance for partial texts; returns its number.
    quint64 openUtterance();
    // No partial text arriving from now on is shown, until the next capture start opens one.
    void closeUtterance();

    // ---- Utilities (dictation_controller.cpp) ----
    // A new forwarder and capture service around `session`; the old ones are released, not stopped.
    void rebuildAudioPipeline(std::shared_ptr<SpeechTranscriptionSession> session);
    void handleAudioRouteChange();
    qint64 ownProcessIdentifier() const;

    // ---- Text stages, processing run, timeout (dictation_controller_processing.cpp) ----
    // The safe text, made on the writer's thread; nothing when the controller is stopping. The
    // caller checks that its run is still current, then records it.
    QCoro::Task<std::optional<QString>> makeSafeText(QString raw);
    void recordSafeText(const QString &raw, const QString &safe);
    QCoro::Task<QString> polishAndDeliver(QString safeText, qint64 generation, std::optional<QUuid> traceID,
                                          CancelToken token);
    QCoro::Task<TextDeliveryResult> deliverText(DictationDeliveryDestination destination, CancelToken token);
    bool deliverToOnboardingPractice(const QString &text);
    // Stores nothing before onboarding is complete; one record per session, updated afterwards.
    QCoro::Task<void> saveHistoryRecord(QString text, std::optional<DictationTargetApp> targetApplication);
    void finishCaptureAndProcess();
    QCoro::Task<void> runProcessing(ProcessingRunSnapshot snapshot, CancelToken token);
    QCoro::Task<void> runProcessingWatchdog(qint64 generation, Duration duration,
                                            DictationDeliveryDestination destination,
                                            std::shared_ptr<SpeechTranscriptionSession> session,
                                            std::optional<qint64> targetProcessIdentifier, CancelToken token);
    QCoro::Task<void> handleProcessingTimeout(qint64 generation, DictationDeliveryDestination destination,
                                              std::shared_ptr<SpeechTranscriptionSession> session,
                                              std::optional<qint64> targetProcessIdentifier);
    // Packets were lost on the way to the session: the recording is kept for a retry, not transcribed.
    QCoro::Task<void> keepIncompleteRecording(ProcessingRunSnapshot snapshot, CancelToken token);
    // Keeps `session` with its audio for a retry, together with the session's record and dates.
    void keepRecordingForRetry(std::shared_ptr<SpeechTranscriptionSession> session,
                               std::optional<qint64> targetProcessIdentifier,
                               std::optional<DictationTargetApp> targetApplication, double captureDuration);
    void forgetKeptRecording();
    // The session's text may be a password: it leaves the history, the views and the paste route.
    QCoro::Task<void> forgetSecretText();
    void clearSessionTarget();
    // No undo and no paste again: the text stays for copying only.
    void clearDeliveryRoutes();

    // ---- Delivery and word correction (dictation_controller_delivery.cpp) ----
    QCoro::Task<TextDeliveryResult> insertIntoTargetApplication(QString text, qint64 targetProcessIdentifier,
                                                                CancelToken token);
    // A direct insertion that lost its race while its write was already on its way, and landed.
    // Kept while the timeout handling is under way, then applied: the text is in the field, so
    // paste again is withdrawn (it would insert it twice) and undo is offered.
    void acceptLateInsertion(qint64 captureStartGeneration, const QString &text, const TextInsertionOutcome &outcome);
    void applyLateInsertion();
    QString insertionSuccessMessage() const;
    bool modelRewriteWasInserted() const;
    void setInsertedText(const QString &text);
    // The guarded paste put the text into `processIdentifier`: undo goes there, paste again is spent.
    void recordPastedDelivery(const std::optional<QString> &text, const ClipboardPasteOutcome &paste);
    // After a failed paste: paste again offered where the outcome allows it, and the message says so.
    void offerPasteAgainAfter(const ClipboardPasteOutcome &paste, const QString &message);
    // A text that arrived after the dictation was given up: the failure no longer stands.
    void settleLateDelivery();
    // The user allowed the desktop's remote control after a delivery failed on its refusal: that
    // failure no longer stands, and the text can be pasted now.
    void handleSyntheticKeysConsentChanged();
    // Paste again is offered exactly while the clipboard recovery holds a text and a target.
    void syncCanPasteLatestTranscript();
    // Every change of the undo target goes through here: one arriving while an undo runs is applied
    // after it, so the two never race.
    void setUndoTarget(std::optional<qint64> processIdentifier, std::optional<DirectInsertionRecord> insertion = {});
    void finishUndo(const std::optional<QString> &failure);
    QCoro::Task<bool> writeClipboardText(QString text);
    void appendHistoryFailureNotice();
    void recordHistoryWriteTime(ContinuousTimePoint start);
    QCoro::Task<void> runSelectedTextCapture(CancelToken token);
    QCoro::Task<void> runSelectedTextReplacement(SelectedTextCorrectionRequest request, QString spelling,
                                                 qint64 generation, CancelToken token);

    // ---- Commands (dictation_controller_commands.cpp) ----
    bool isRecording() const; // listening, or a capture is starting
    QCoro::Task<void> runTranscriptionRecovery(std::shared_ptr<SpeechTranscriptionSession> session,
                                               KeptRecordingContext context, std::optional<QUuid> traceID,
                                               CancelToken token);

    // ---- Ports and shared collaborators ----
    DictationControllerPorts m_ports;
    Clock &m_clock;
    Logger &m_logger;
    const Environment &m_environment;
    SettingsStore &m_settings;
    PermissionManager &m_permissionManager;
    DictationHistoryStore &m_historyStore;

    // ---- Published state ----
    DictationStatus m_status = DictationStatus::idle;
    QString m_lastError;
    QString m_transcript;
    DictationTextState m_textState;
    QString m_smartPolishCandidate;
    QString m_smartPolishMessage;
    bool m_isGeneratingSmartPolish = false;
    bool m_hotkeyIsRunning = false;
    bool m_isHandsFreeListening = false;
    bool m_isStartingCapture = false;
    QString m_insertionMessage;
    bool m_canUndoLastInsertion = false;
    bool m_canPasteLatestTranscript = false;
    bool m_isAwaitingPasteConfirmation = false;
    bool m_lastErrorIsRefusal = false;
    bool m_canRetryLastTranscription = false;
    std::optional<SelectedTextCorrectionRequest> m_selectedTextCorrection;
    QString m_selectedTextCorrectionMessage;
    double m_audioLevel = 0;
    std::optional<DictationLatencyMetrics> m_latestLatencyMetrics;
    std::optional<OnboardingPracticeDelivery> m_onboardingPracticeDelivery;
    int m_onboardingDictionaryShortcutPressCount = 0;
    DictationShortcutScheme m_dictationShortcutScheme = DictationShortcutScheme::function;
    LocalSpeechEngine m_selectedSpeechEngine = LocalSpeechEngine::whisper;
    WhisperModelState m_whisperModelState = WhisperModelState::notInstalled();
    std::optional<double> m_whisperDownloadProgress;
    std::optional<ListeningOverlayNotice> m_listeningOverlayNotice;
    bool m_onboardingDictionaryPracticeIsActive = false;

    // ---- Collaborators, in construction order ----
    std::unique_ptr<SmartTextPolisher> m_smartTextPolisher;
    std::unique_ptr<SelectedTextClipboardCaptureService> m_captureClipboardService;
    std::unique_ptr<AccessibilitySelectedTextCaptureService> m_accessibilitySelectedTextCaptureService;
    std::unique_ptr<SelectedTextCaptureService> m_selectedTextCaptureService;
    std::unique_ptr<SelectedTextClipboardCaptureService> m_replacementClipboardService;
    std::unique_ptr<ClipboardRecoveryService> m_replacementClipboardRecoveryService;
    std::unique_ptr<SelectedTextReplacementService> m_selectedTextReplacementService;
    std::unique_ptr<TextUndoService> m_textUndoService;
    std::unique_ptr<ClipboardRecoveryService> m_clipboardRecoveryService;
    std::shared_ptr<WhisperInferenceCoordinator> m_whisperInferenceCoordinator;
    TemporaryTranscriptRecovery m_temporaryTranscriptRecovery;
    std::unique_ptr<PersonalDictionaryStore> m_personalDictionaryStore;
    std::unique_ptr<SafeTextWriter> m_safeTextWriter = std::make_unique<SafeTextWriter>();
    std::shared_ptr<SpeechTranscriptionSession> m_speechSession;
    std::shared_ptr<SpeechAudioForwarder> m_audioForwarder;
    std::shared_ptr<AudioCaptureService> m_audioCaptureService;
    std::unique_ptr<GlobalHotkeyService> m_hotkeyService;

    // ---- Tasks ----
    TaskSlot m_hotkeyStartupRetryTask;
    TaskSlot m_modelInstallationTask;
    TaskSlot m_personalDictionaryLoadTask;
    TaskSlot m_smartPolishWarmUpTask;
    TaskSlot m_speechWarmUpTask;
    TaskSlot m_processingTask;
    TaskSlot m_processingWatchdogTask;
    TaskSlot m_completionDismissTask;
    TaskSlot m_listeningTask;
    TaskSlot m_startWatchdogTask;
    TaskSlot m_listeningOverlayNoticeDismissTask;
    TaskSlot m_selectedTextCorrectionTask;
    TaskSlot m_selectedTextReplacementTask;
    TaskSlot m_transcriptionRecoveryTask;

    int m_hotkeyStartupFailedAttemptCount = 0;

    // ---- Generations (only ever incremented) ----
    qint64 m_speechPipelineGeneration = 0;
    qint64 m_captureStartGeneration = 0;
    qint64 m_processingGeneration = 0;
    // The processing run that has begun to deliver its text: its timeout is the delivery's.
    qint64 m_deliveringGeneration = 0;
    qint64 m_selectedTextReplacementGeneration = 0;
    // Bumped by every installation task, so a cancelled one that ends late leaves the state alone.
    qint64 m_modelInstallationGeneration = 0;

    // ---- Flags ----
    bool m_applicationIsRunning = false;
    bool m_onboardingPracticeIsActive = false;
    bool m_stopRequestedWhileStarting = false;
    // The last delivery was refused because the field is a password field: its text may be a password.
    bool m_deliveryRefusedSecureField = false;
    // The last delivery stopped waiting for a terminal's question that the user left open.
    bool m_deliveryLeftQuestionOpen = false;
    // The message of the last delivery that failed because the desktop refused remote control.
    std::optional<QString> m_refusedConsentMessage;
    std::optional<QString> m_pendingCaptureInterruptionMessage;
    OnboardingPracticeDeliveryBuffer m_onboardingPracticeDeliveryBuffer;
    std::shared_ptr<PartialTranscriptGate> m_partialTranscriptGate = std::make_shared<PartialTranscriptGate>();
    quint64 m_lastUtterance = 0;

    // ---- Session fields of the current or last dictation ----
    DictationDeliveryDestination m_sessionDeliveryDestination;
    std::optional<qint64> m_sessionTargetProcessIdentifier;
    std::optional<DictationTargetApp> m_sessionTargetApplication;
    std::optional<QDateTime> m_sessionStartedAt;
    std::optional<QDateTime> m_sessionReleasedAt;
    std::optional<TimePoint> m_sessionStartedInstant;  // monotonic, for d
    std::optional<TimePoint> m_sessionReleasedInstant; // monotonic, for d
    std::optional<QDateTime> m_firstTextReceivedAt;
    std::optional<QUuid> m_sessionHistoryRecordID;
    bool m_sessionHistoryPersistenceFailed = false;
    std::optional<DictationPerformanceTrace> m_performanceTrace;
    std::optional<QUuid> m_performanceTraceID;
    std::optional<DictationPerformanceMetrics> m_latestPerformanceMetrics;

    // ---- Kept recording for a retry ----
    std::shared_ptr<SpeechTranscriptionSession> m_recoverableSpeechSession;
    std::optional<qint64> m_recoverableTargetProcessIdentifier;
    std::optional<DictationTargetApp> m_recoverableTargetApplication;
    KeptRecordingContext m_recoverableContext;

    // ---- Undo ----
    struct UndoTarget {
        std::optional<qint64> processIdentifier;
        std::optional<DirectInsertionRecord> insertion;
    };
    bool m_undoIsRunning = false;
    std::optional<UndoTarget> m_undoTargetAfterUndo;

    struct LateInsertion {
        qint64 captureStartGeneration = 0; // the dictation it belongs to
        QString text;
        TextInsertionOutcome outcome;
    };
    std::optional<LateInsertion> m_lateInsertion;
};

} // namespace klarinto
