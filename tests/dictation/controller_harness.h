/*
 * Builds a whole dictation controller for tests and lets them script what its surroundings do.
 * ControllerHarness owns the fakes, hands them to the controller as ports and moves time through
 * one VirtualClock. FakeLocalSpeechModel makes the FakeSpeechSession objects the controller asks
 * for, and those wait on the same clock. A test sets delays and answers, calls advance(), and then
 * reads the outcome through the controller or through DictationControllerTestPeer, which reaches
 * its private state.
 */
#pragma once
// The dictation controller on fakes of every port, on a virtual clock. The speech session and the
// model installation are scripted fakes; the history store, the permission manager, the
// dictionary store, the capture service and the shortcut listener are the real ones over fake
// ports.
//
//   ControllerHarness h;            // adjust h.environment, h.settings, h.model ... first
//   h.make();                       // builds the controller
//   h.controller->startAfterLaunch();
//   h.settle();

#include "delivery/fake_ports.h"
#include "dictation/dictation_controller.h"
#include "dictation/permission_manager.h"
#include "fake_audio_input.h"
#include "fake_keyboard_tap.h"
#include "fake_permission_probes.h"
#include "foundation/clock.h"
#include "history/dictation_history_store.h"
#include "history/history_store_fakes.h"
#include "support/fake_environment.h"
#include "support/fake_logger.h"
#include "support/in_memory_settings_store.h"
#include "writing/fake_language_model.h"
#include "writing/personal_dictionary_repository.h"
#include "writing/personal_dictionary_store.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <sys/eventfd.h>

#include <memory>
#include <vector>

namespace klarinto {

// Reads and arranges the controller's private state for the tests.
struct DictationControllerTestPeer {
    // A plain reference, so a peer is good until the controller is replaced or destroyed.
    DictationController &c;

    DictationDeliveryDestination destination() const { return c.m_sessionDeliveryDestination; }
    std::optional<DictationTargetApp> targetApplication() const { return c.m_sessionTargetApplication; }
    std::optional<qint64> targetProcessIdentifier() const { return c.m_sessionTargetProcessIdentifier; }
    std::optional<QDateTime> startedAt() const { return c.m_sessionStartedAt; }
    qint64 captureStartGeneration() const { return c.m_captureStartGeneration; }
    qint64 speechPipelineGeneration() const { return c.m_speechPipelineGeneration; }
    bool stopRequestedWhileStarting() const { return c.m_stopRequestedWhileStarting; }
    bool listeningTaskActive() const { return c.m_listeningTask.isActive(); }
    bool retryRunning() const { return c.m_transcriptionRecoveryTask.isActive(); }
    std::shared_ptr<AudioCaptureService> captureService() const { return c.m_audioCaptureService; }
    std::shared_ptr<SpeechTranscriptionSession> session() const { return c.m_speechSession; }
    double captureDurationSeconds() const { return c.captureDurationSeconds(); }
    std::optional<QString> pendingInterruptionMessage() const { return c.m_pendingCaptureInterruptionMessage; }
    const std::optional<DictationPerformanceTrace> &trace() const { return c.m_performanceTrace; }
    std::optional<QUuid> traceID() const { return c.m_performanceTraceID; }

    void setStatus(DictationStatus status) { c.setStatus(status); }
    void setStartingCapture(bool starting) { c.setIsStartingCapture(starting); }
    void setHandsFree(bool handsFree) { c.setIsHandsFreeListening(handsFree); }
    void setModelState(WhisperModelState state) { c.setWhisperModelState(std::move(state)); }
    void markReleased() { c.markSessionReleased(); }
    void markCheckpoint(DictationPerformanceCheckpoint checkpoint, std::optional<QUuid> id)
    {
        c.markCheckpoint(checkpoint, id);
    }
    void fail(const QString &message) { c.failDictation(message); }
    void complete() { c.setStatus(DictationStatus::completed), c.scheduleCompletionDismiss(); }
    void routeChanged() { c.handleAudioRouteChange(); }
    void partialText(const QString &text, qint64 generation, quint64 utterance)
    {
        // The generation and utterance are the caller's, so a test can hand over a text that is
        // out of date; speechPipelineGeneration() and openUtterance() give the current values.
        c.handlePartialTranscript(text, generation, utterance);
    }
    quint64 openUtterance() const { return c.m_partialTranscriptGate->openUtterance.load(); }
    void closeUtterance() { c.closeUtterance(); }
    void resetPipeline() { c.resetSpeechPipeline(); }
    void keepRecording(std::shared_ptr<SpeechTranscriptionSession> session)
    {
        c.m_recoverableSpeechSession = std::move(session);
        c.setCanRetryLastTranscription(true);
    }
    // A retry that runs until it is cancelled.
    std::shared_ptr<SpeechTranscriptionSession> keptSession() const { return c.m_recoverableSpeechSession; }
    bool undoIsRunning() const { return c.m_undoIsRunning; }
    const std::optional<TextUndoTarget> &undoTarget() const { return c.m_textUndoService->target; }
    std::optional<QString> preparedPasteText() const { return c.m_clipboardRecoveryService->preparedText; }
    void setSmartPolishCandidate(const QString &text) { c.setSmartPolishCandidate(text); }
    void setRetryRunning()
    {
        // The clock's address is copied out first, because peer() returns a temporary and the task
        // would outlive a captured this. The task sleeps for an hour of virtual time, so it ends
        // on cancellation or when a test advances that far.
        Clock *clock = &c.m_clock;
        c.m_transcriptionRecoveryTask.start(
            [clock](CancelToken token) -> QCoro::Task<> { co_await clock->sleep(std::chrono::hours(1), token); });
    }
};

namespace testing {

// A speech session whose every answer the test decides. Delays run on the virtual clock.
class FakeSpeechSession final : public SpeechTranscriptionSession
{
public:
    FakeSpeechSession(speech::TextCallback onText, VirtualClock &clock) : m_onText(std::move(onText)), m_clock(clock) {}

    QCoro::Task<void> prepare(CancelToken token = {}) override
    {
        // Counted on entry, so a call that still waits or later fails is included; start, append,
        // finish and retry count the same way.
        ++prepareCount;
        if (prepareDelay != Duration{}) {
            const bool slept = co_await m_clock.sleep(prepareDelay, token);
            // A sleep cut short by the token ends in installationFailed, before prepareFails is
            // looked at. Without a delay the token has no effect.
            if (!slept) throw WhisperSessionException(WhisperSessionError::installationFailed);
        }
        if (prepareFails) throw WhisperSessionException(WhisperSessionError::modelNotInstalled);
    }
    QCoro::Task<void> start(CancelToken = {}) override
    {
        ++startCount;
        // The token is not passed to the sleep, so a cancelled start still takes its full delay.
        if (startDelay != Duration{}) co_await m_clock.sleep(startDelay);
        if (startFails) throw WhisperSessionException(WhisperSessionError::modelNotInstalled);
    }
    QCoro::Task<void> append(std::shared_ptr<const AudioPcmBuffer>, double) override
    {
        ++appendCount;
        if (appendDelay != Duration{}) co_await m_clock.sleep(appendDelay);
    }
    // A transcription that is stopped (its token cancelled, before or while it runs) keeps the
    // audio and answers "", as the Whisper session does.
    QCoro::Task<QString> finish(CancelToken token = {}) override
    {
        ++finishCount;
        if (finishDelay != Duration{}) co_await m_clock.sleep(finishDelay, token);
        // The token is checked after the sleep and without regard to its result, so a cancellation
        // before the call, during the delay or with no delay gives the same answer. finishText is
        // read at the end, so a test may still change it during the delay.
        if (token.isCancelled()) {
            ++stoppedFinishCount;
            co_return QString();
        }
        co_return finishText;
    }
    QCoro::Task<bool> hasRecoverableAudio() override { co_return keepsAudio; }
    QCoro::Task<QString> retryRecoverableTranscription(CancelToken token = {}) override
    {
        ++retryCount;
        if (retryDelay != Duration{}) co_await m_clock.sleep(retryDelay, token);
        if (token.isCancelled()) co_return QString();
        // Reached only when the retry was not cancelled, so a cancelled one keeps the audio.
        if (retryDiscardsAudio) keepsAudio = false;
        co_return retryText;
    }
    QCoro::Task<void> discardRecoverableAudio() override
    {
        ++discardCount;
        keepsAudio = false;
        co_return;
    }
    QCoro::Task<void> cancel() override
    {
        ++cancelCount;
        // Cancelling the session gives up its audio, unlike cancelling the token of finish(),
        // which leaves keepsAudio as it was.
        keepsAudio = false;
        co_return;
    }
    QCoro::Task<void> setPromptTerms(QStringList) override
    {
        ++promptTermCalls;
        co_return;
    }
    QCoro::Task<std::optional<SpeechInferencePerformanceMetrics>> inferencePerformanceMetrics() override
    {
        if (metricsDelay != Duration{}) co_await m_clock.sleep(metricsDelay);
        co_return metrics;
    }

    // As the session's executor would: hands a partial or final text to the controller.
    void emitText(const QString &text) { m_onText(text); }

    // Delays of zero skip the clock altogether; others need the test to advance it. They are read
    // when a call begins, so changing one does not affect a call already waiting.
    Duration prepareDelay{};
    bool prepareFails = false;
    Duration startDelay{};
    bool startFails = false;
    QString finishText;
    QString retryText;
    bool retryDiscardsAudio = false; // a successful retry releases the audio
    Duration appendDelay{};
    Duration finishDelay{};
    Duration retryDelay{};
    Duration metricsDelay{};
    int stoppedFinishCount = 0, retryCount = 0;
    bool keepsAudio = false;
    std::optional<SpeechInferencePerformanceMetrics> metrics;
    int prepareCount = 0, startCount = 0, appendCount = 0, finishCount = 0, discardCount = 0, cancelCount = 0,
        promptTermCalls = 0;

private:
    speech::TextCallback m_onText;
    VirtualClock &m_clock;
};

class FakeLocalSpeechModel final : public LocalSpeechModel
{
public:
    explicit FakeLocalSpeechModel(VirtualClock &clock) : m_clock(clock) {}

    std::shared_ptr<SpeechTranscriptionSession> makeSession(speech::TextCallback onText,
                                                            std::shared_ptr<WhisperInferenceCoordinator>) override
    {
        sessions.push_back(std::make_shared<FakeSpeechSession>(std::move(onText), m_clock));
        // Runs before the controller gets the session, so the settings hold from its first call.
        // The coordinator argument is ignored, as the fake does no inference.
        if (configureSession) configureSession(*sessions.back());
        return sessions.back();
    }
    bool isModelInstalled() override { return installed; }
    QCoro::Task<void> installModel(std::shared_ptr<SpeechTranscriptionSession>, std::function<void(double)> progress,
                                   CancelToken token) override
    {
        ++installCount;
        // The reports go out at once, before the delay, so a test sees the last fraction while the
        // installation waits.
        for (double fraction : progressReports) progress(fraction);
        if (installDelay != Duration{}) {
            const bool slept = co_await m_clock.sleep(installDelay, token);
            // A cancelled wait counts as networkUnavailable, whatever installError says; in both
            // failures installed keeps its old value.
            if (!slept) throw WhisperSessionException(WhisperSessionError::networkUnavailable);
        }
        if (installError) throw WhisperSessionException(*installError);
        installed = true;
    }
    void removeInstalledModel() override
    {
        ++removeCount;
        if (removeFails) throw std::runtime_error("remove");
        installed = false;
    }

    // Needs at least one session; back() on an empty vector is undefined.
    FakeSpeechSession &latest() { return *sessions.back(); }

    // Shares ownership, so a test can still read a session's counters after the controller has let
    // it go.
    std::vector<std::shared_ptr<FakeSpeechSession>> sessions;
    std::function<void(FakeSpeechSession &)> configureSession; // applied to every new session
    bool installed = true;
    std::vector<double> progressReports;
    Duration installDelay{};
    std::optional<WhisperSessionError> installError;
    bool removeFails = false;
    int installCount = 0, removeCount = 0;

private:
    VirtualClock &m_clock;
};

struct ControllerHarness {
    ControllerHarness()
    {
        applications.own = 1;
        // The frontmost application differs from the one set as own, so a dictation has another
        // application to write to.
        applications.add(42, QStringLiteral("org.example.Editor")).name = QStringLiteral("Editor");
        applications.frontmost = 42;
        environment.set(QStringLiteral("KLARINTO_ASSUME_MODEL_READY"), QStringLiteral("1"));
        settings.setValue(QStringLiteral("hasCompletedOnboarding"), true);
    }
    ~ControllerHarness()
    {
        // The controller goes while the fakes it points to still exist, and the settle lets
        // coroutines it leaves behind run before the fakes are destroyed.
        controller.reset();
        VirtualClock::settle();
    }

    void make()
    {
        controller = std::make_unique<DictationController>(makePorts(), permissions, history);
        settle();
    }

    DictationControllerPorts makePorts()
    {
        DictationControllerPorts ports;
        // controllerClock replaces the clock for the controller alone; the dictionary repository
        // and the speech sessions stay on the virtual one.
        ports.clock = controllerClock ? controllerClock : clock.get();
        ports.logger = &logger;
        ports.environment = &environment;
        ports.settings = &settings;
        ports.applications = &applications;
        ports.accessibility = &accessibility;
        ports.clipboard = &clipboard;
        ports.keyboard = &keyboard;
        ports.languageModel = languageModel;
        ports.dictionaryRepository = std::make_shared<PersonalDictionaryRepository>(
            directory.filePath(QStringLiteral("personal-dictionary.json")), clock);
        ports.speechModel = model;
        ports.makeAudioInput = [this] {
            auto input = std::make_unique<testing::FakeAudioInput>();
            // The caller takes ownership, so an entry in inputs is valid only as long as its owner
            // keeps the input.
            inputs.push_back(input.get());
            return input;
        };
        // Hands out the same tap on each call, so what a test does to tap also reaches a listener
        // that is built later.
        ports.makeKeyboardTap = [this] { return tap; };
        ports.openAudioWakeUp = [this] { return audioWakeUpFails ? -1 : ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); };
        return ports;
    }

    // The kit's hops settle by themselves; the forwarder's wake-ups are socket notifications,
    // which only a pass of the event loop delivers.
    static void settle()
    {
        // The loop alternates because an event may resume a coroutine, and a coroutine may wake
        // the event loop again. Four passes bound such a chain, and the settle after the loop runs
        // what the last pass began. Each pass gives the event loop up to 2 ms of real time.
        for (int pass = 0; pass < 4; ++pass) {
            VirtualClock::settle();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        }
        VirtualClock::settle();
    }
    void advance(Duration duration)
    {
        clock->advance(duration);
        settle();
    }
    DictationControllerTestPeer peer() { return {*controller}; }
    // The controller's current session, whereas model->latest() is the newest one made. It needs a
    // controller with a session, and the cast holds because model builds nothing but
    // FakeSpeechSession.
    FakeSpeechSession &session() { return static_cast<FakeSpeechSession &>(*peer().session()); }

    // A press that ends with a running capture.
    void pressAndListen()
    {
        // The key stays down: a test has to send handleHoldHotkey(false) itself to release it.
        controller->handleHoldHotkey(true);
        settle();
    }

    // Declaration order matters from here: model, permissions and history are built from members
    // above them, and destroyed before them.
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    Clock *controllerClock = nullptr; // the controller's clock, when not `clock` itself
    FakeLogger logger;
    FakeEnvironment environment;
    InMemorySettingsStore settings;
    FakeApplications applications;
    FakeAccessibility accessibility;
    FakeClipboard clipboard;
    FakeKeyboard keyboard;
    std::shared_ptr<test::FakeLanguageModel> languageModel = std::make_shared<test::FakeLanguageModel>();
    std::shared_ptr<FakePermissionProbes> probes = std::make_shared<FakePermissionProbes>();
    PermissionManager permissions{probes, [](const QStringList &) { return true; }, environment};
    QTemporaryDir directory;
    std::shared_ptr<test::FakeKeyStore> keys = std::make_shared<test::FakeKeyStore>();
    std::shared_ptr<test::FaultyHistoryFiles> historyFiles = std::make_shared<test::FaultyHistoryFiles>();
    DictationHistoryStore history{keys, directory.filePath(QStringLiteral("dictation-history.json")), historyFiles};
    std::shared_ptr<FakeLocalSpeechModel> model = std::make_shared<FakeLocalSpeechModel>(*clock);
    std::shared_ptr<FakeKeyboardTap> tap = std::make_shared<FakeKeyboardTap>();
    std::vector<FakeAudioInput *> inputs;
    bool audioWakeUpFails = false; // every audio forwarder built from now on is not ready
    std::unique_ptr<DictationController> controller;
};

} // namespace testing
} // namespace klarinto
