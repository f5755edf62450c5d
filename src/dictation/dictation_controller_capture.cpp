// The capture start, audio streaming, partial texts and the recordings a start leaves behind.
#include "dictation/dictation_controller.h"

#include "dictation/permission_manager.h"
#include "platform/audio_input.h"
#include "speech/async_support.h"

namespace klarinto {

namespace {

// The Dutch sentence for a speech session that could not start.
QString describeSessionStartFailure(const std::exception_ptr &error)
{
    try {
        // An exception_ptr only shows its type when rethrown, so the catch clauses do the sorting:
        // a WhisperSessionException supplies its own text, and whatever else was thrown ends at
        // the general message below.
        std::rethrow_exception(error);
    } catch (const WhisperSessionException &failure) {
        return failure.description();
    } catch (...) {
    }
    return DictationController::modelFailedToStartMessage;
}

// The capture service's own texts are Dutch except the audio server's, which are not shown.
QString describeCaptureFailure(const AudioCaptureError &error)
{
    // Each kind other than noInput gets the general message, so a kind added later needs no change
    // here.
    return error.kind == AudioCaptureError::Kind::noInput ? audioCaptureNoInputMessage
                                                          : DictationController::captureStartFailedMessage;
}

// Unowned hand-offs: run to completion, errors ignored.
QCoro::Task<> discardAudioOf(std::shared_ptr<SpeechTranscriptionSession> session)
{
    // The coroutine owns the session through its parameter, so the session lives until the discard
    // has ended, even if the caller gave up its last pointer. Nobody awaits the task, hence the
    // catch that swallows everything.
    try {
        co_await session->discardRecoverableAudio();
    } catch (...) {
    }
}

} // namespace

// Gate in front of a capture start: only the ready state lets it through. The other states tell
// the user themselves, with a passing notice while the model is on its way and with a failed
// dictation when it broke, so a caller simply returns on false.
bool DictationController::ensureSpeechModelReady()
{
    switch (m_whisperModelState.kind) {
    case WhisperModelState::Case::ready:
        return true;
    case WhisperModelState::Case::preparing:
        // No recording follows, so the hands-free mode must not stay on; abandonHeldDictation, for
        // one, returns early while it is set.
        setIsHandsFreeListening(false);
        showListeningOverlayNotice(ListeningOverlayNotice::startingSpeechRecognition);
        return false;
    case WhisperModelState::Case::notInstalled:
    case WhisperModelState::Case::downloading:
        setIsHandsFreeListening(false);
        showListeningOverlayNotice(ListeningOverlayNotice::installingSpeechRecognition);
        return false;
    case WhisperModelState::Case::failed:
        failDictation(modelFailedToStartMessage);
        return false;
    }
    // The switch has no default, so a compiler can point out a new state that is not handled; this
    // line only catches a value outside the enumerators.
    return false;
}

// Wipes what the previous dictation measured, so that its release time, first text or history
// record cannot be taken for the new one's. The start is read from both clocks: the wall time
// dates the dictation, the instants serve to compute lengths.
void DictationController::resetSessionState()
{
    m_sessionStartedAt = m_clock.wallNow();
    m_sessionStartedInstant = m_clock.now();
    m_sessionReleasedAt.reset();
    m_sessionReleasedInstant.reset();
    m_sessionHistoryRecordID.reset();
    m_firstTextReceivedAt.reset();
    m_sessionHistoryPersistenceFailed = false;
    setLatestLatencyMetrics(std::nullopt);
    beginPerformanceTrace();
}

QCoro::Task<void> DictationController::runListening(qint64 generation, CancelToken token)
{
    // The slot clears itself when this task ends, unless the watchdog has taken it away already.
    co_await startCapture(generation, token);
}

// Carries one start through model, microphone permission, audio capture and speech session, in
// that order. Each wait may end in a different world: the controller destroyed, the token
// cancelled, or the generation raised by disownRecording. That is why the checks return after the
// waits and must also follow a new co_await added here.
QCoro::Task<void> DictationController::startCapture(qint64 generation, CancelToken token)
{
    // Turns null when the controller is destroyed during a wait, whereas the plain this pointer
    // would dangle.
    QPointer<DictationController> self(this);
    if (m_status != DictationStatus::idle && m_status != DictationStatus::completed &&
        m_status != DictationStatus::error)
        co_return;
    if (!ensureSpeechModelReady()) co_return;
    clearListeningOverlayNotice();
    setLastError({});
    // From here stopDictation only notes a stop instead of carrying it out, and the watchdog is
    // entitled to act; it does nothing once this flag is off.
    setIsStartingCapture(true);
    // Started before the permission request, so its time limit also covers a question that stays
    // unanswered.
    m_startWatchdogTask.start([self, generation](CancelToken watchdogToken) -> QCoro::Task<> {
        if (self) co_await self->runStartWatchdog(generation, watchdogToken);
    });

    if (m_permissionManager.microphoneStatus() != MicrophoneAuthorizationStatus::authorized) {
        const bool granted = co_await m_permissionManager.requestMicrophoneAccess();
        if (!self) co_return;
        // After the watchdog gave up, a late answer changes nothing.
        if (token.isCancelled() || m_captureStartGeneration != generation) co_return;
        if (!granted) {
            // Cancelled before the failure is reported, so the watchdog does not follow up with a
            // message of its own.
            m_startWatchdogTask.cancel();
            setIsStartingCapture(false);
            failDictation(microphonePermissionMessage);
            co_return;
        }
    }
    if (token.isCancelled() || m_captureStartGeneration != generation) co_return;
    setAudioLevel(0);

    // The start works on these objects to its end, whatever the controller holds by then.
    std::shared_ptr<AudioCaptureService> captureService = m_audioCaptureService;
    std::shared_ptr<SpeechTranscriptionSession> session = speechSession();
    // The order matters: self is tested first because the generation is a member of the
    // controller, which may no longer exist.
    const auto isCurrent = [&] { return self && !token.isCancelled() && m_captureStartGeneration == generation; };

    // A forwarder that cannot carry audio would lose the whole recording; the clean-up builds a
    // new one for the next attempt.
    if (const std::optional<SpeechAudioForwarderError> forwarderError = m_audioForwarder->error()) {
        co_await cleanUpFailedStart(generation, token, description(*forwarderError));
        co_return;
    }

    const std::optional<AudioCaptureError> captureError = co_await captureService->start();
    if (!self) co_return;
    // A capture error is handled before asking whether the start is still current, because
    // cleanUpFailedStart does that check itself.
    if (captureError) {
        co_await cleanUpFailedStart(generation, token, describeCaptureFailure(*captureError));
        co_return;
    }
    if (!isCurrent()) {
        // No message means that the start was given up rather than broken, so the clean-up ends in
        // idle and not in an error.
        co_await cleanUpFailedStart(generation, token, std::nullopt);
        co_return;
    }
    markCheckpoint(DictationPerformanceCheckpoint::captureStarted, m_performanceTraceID);
    setStatus(DictationStatus::listening);
    // Opened before the session starts. While the gate is closed, handlePartialTranscript drops
    // what it receives, so a text that arrives during session->start would be lost.
    openUtterance();

    // C++ forbids co_await inside a catch handler, so the exception is kept here and the awaiting
    // clean-up runs after the try block.
    std::exception_ptr sessionError;
    try {
        co_await session->start(token);
    } catch (...) {
        sessionError = std::current_exception();
    }
    if (!self) co_return;
    if (sessionError) {
        co_await cleanUpFailedStart(generation, token, describeSessionStartFailure(sessionError));
        co_return;
    }
    if (!isCurrent()) {
        co_await cleanUpFailedStart(generation, token, std::nullopt);
        co_return;
    }

    // Placed after the failure exits above: a start that breaks off does not get here, and so does
    // not give up the recording kept for a retry.
    discardKeptRecordingForNewCapture();
    m_temporaryTranscriptRecovery.text.reset();
    setTranscript({});
    setTextState(DictationTextState{});
    setSmartPolishCandidate({});
    setSmartPolishMessage({});
    setIsGeneratingSmartPolish(false);
    setUndoTarget(std::nullopt);
    setCanUndoLastInsertion(false);
    // Replaces the previous dictation's text and target in the service, in step with the paste
    // offer that is withdrawn on the next line.
    m_clipboardRecoveryService->prepare(QString(), std::nullopt);
    setCanPasteLatestTranscript(false);
    m_startWatchdogTask.cancel();
    setIsStartingCapture(false);
    // A stop during the start only left this flag. If the key is released while the permission
    // question is open, for example, stopDictation sets it and returns, and the recording is
    // finished here as soon as the start is complete.
    if (m_stopRequestedWhileStarting) {
        m_stopRequestedWhileStarting = false;
        finishCaptureAndProcess();
    } else {
        setStatus(DictationStatus::listening);
    }
}

// Winds down a start that did not become a dictation and puts the controller back in a state from
// which the next one can begin. A failure text leads to an error, no text to idle. The
// controller's fields are touched only while this start's generation is still the current one.
QCoro::Task<void> DictationController::cleanUpFailedStart(qint64 generation, CancelToken token,
                                                          std::optional<QString> failure)
{
    QPointer<DictationController> self(this);
    // The objects this start used. When the watchdog disowned the start, the controller already
    // holds a new pipeline and these belong to nobody else; otherwise they are the current ones.
    std::shared_ptr<AudioCaptureService> captureService = m_audioCaptureService;
    std::shared_ptr<SpeechAudioForwarder> forwarder = m_audioForwarder;
    std::shared_ptr<SpeechTranscriptionSession> session = speechSession();
    const bool owned = m_captureStartGeneration == generation;
    if (!owned) co_return; // the watchdog stopped this start's objects when it disowned it
    closeUtterance();

    // The order follows the audio: first the source stops, then the forwarder empties, then the
    // session finishes, and only then is its audio discarded. Discarding earlier could leave late
    // buffers behind in the session.
    co_await captureService->stop();
    if (!self) co_return;
    // The level may belong to a newer recording by now, so the generation is compared again after
    // the wait.
    if (m_captureStartGeneration == generation) setAudioLevel(0);
    co_await forwarder->finishAndDrain();
    co_await session->finish();
    co_await session->discardRecoverableAudio();
    // disownRecording may have run during these waits. Going on would then replace the newer
    // pipeline and reset the newer start's flags.
    if (!self || m_captureStartGeneration != generation) co_return;

    rebuildAudioPipeline(session);
    // Warming up again is meant for a start that broke; one that was merely given up has shown no
    // fault in the model.
    if (failure) startSpeechWarmUp();
    m_stopRequestedWhileStarting = false;
    m_startWatchdogTask.cancel();
    setIsStartingCapture(false);
    // Cancellation outweighs a failure: whoever called the start off gets idle and no error
    // message.
    if (!failure || token.isCancelled())
        setStatus(DictationStatus::idle);
    else
        failDictation(*failure);
}

// Puts a time limit on one start. The flag alone would not do after the sleep, since it could
// belong to a later start; the generation tells the two apart.
QCoro::Task<void> DictationController::runStartWatchdog(qint64 generation, CancelToken token)
{
    QPointer<DictationController> self(this);
    const bool slept = co_await m_clock.sleep(captureStartWatchdog, token);
    if (!slept || !self || token.isCancelled()) co_return;
    if (!m_isStartingCapture || m_captureStartGeneration != generation) co_return;
    // Comes before the message: once the generation is raised, the stuck start finds itself
    // outdated when it wakes and cannot overwrite the error with a state of its own.
    disownRecording();
    failDictation(microphoneUnresponsiveMessage);
}

// Cuts the current recording loose without waiting for it. The controller is ready for a new
// dictation on return, while the slow stopping goes on in a detached coroutine.
void DictationController::disownRecording()
{
    // This is what invalidates a start that is still waiting. If it was given generation 4, it
    // finds 5 on waking, and both startCapture and cleanUpFailedStart turn back.
    ++m_captureStartGeneration;
    m_listeningTask.cancel();
    m_startWatchdogTask.cancel();
    closeUtterance();
    // The recording keeps its capture service, forwarder and session, which stop and drop their
    // audio on their own; the next dictation gets new ones at once, so a late clean-up of the old
    // start cannot touch a newer recording.
    std::shared_ptr<AudioCaptureService> capture = m_audioCaptureService;
    std::shared_ptr<SpeechAudioForwarder> forwarder = m_audioForwarder;
    std::shared_ptr<SpeechTranscriptionSession> session = m_speechSession;
    // The members are copied above because resetSpeechPipeline replaces them; forwarding ends
    // first, so that the old recording feeds no more audio to its session.
    forwarder->stopForwarding();
    resetSpeechPipeline();
    // The objects are passed as parameters, not captured: a coroutine copies its parameters into
    // its own frame, while the captures of this temporary lambda would be gone after the first
    // suspension.
    [](std::shared_ptr<AudioCaptureService> capture, std::shared_ptr<SpeechAudioForwarder> forwarder,
       std::shared_ptr<SpeechTranscriptionSession> session) -> QCoro::Task<> {
        co_await capture->stop();
        forwarder.reset();
        try {
            co_await session->cancel();
        } catch (...) {
        }
    }(capture, forwarder, session);
    setIsStartingCapture(false);
    m_stopRequestedWhileStarting = false;
    setAudioLevel(0);
}

void DictationController::abandonHeldDictation()
{
    // Leaves a hands-free recording alone and does nothing without a recording. One that is still
    // starting counts too, as disownRecording handles both.
    if (m_isHandsFreeListening || (m_status != DictationStatus::listening && !m_isStartingCapture)) return;
    disownRecording();
    // Nothing of it is delivered, saved or shown: it was never meant as a dictation.
    m_temporaryTranscriptRecovery.text.reset();
    setTranscript({});
    setTextState(DictationTextState{});
    clearSessionTarget();
    m_sessionStartedAt.reset();
    m_sessionHistoryRecordID.reset();
    setStatus(DictationStatus::idle);
}

// Makes room for a new recording without waiting. A running retry is cancelled first because it
// uses the same session; the fields are then free at once, while discardAudioOf drops the audio in
// the background.
void DictationController::discardKeptRecordingForNewCapture()
{
    if (!m_recoverableSpeechSession) return;
    m_transcriptionRecoveryTask.cancel();
    std::shared_ptr<SpeechTranscriptionSession> dropped = std::move(m_recoverableSpeechSession);
    m_recoverableSpeechSession.reset();
    m_recoverableTargetProcessIdentifier.reset();
    m_recoverableTargetApplication.reset();
    m_recoverableContext = {};
    setCanRetryLastTranscription(false);
    discardAudioOf(std::move(dropped));
}

// Wires a capture service to the controller. Audio goes straight to the forwarder, but levels and
// interruptions are posted to the home context, because they touch the controller's members and
// may be reported from another thread.
std::shared_ptr<AudioCaptureService> DictationController::makeAudioCaptureService(
    std::shared_ptr<SpeechAudioForwarder> forwarder)
{
    QPointer<DictationController> self(this);
    QObject *home = speech::threadContext();
    // Holds the forwarder itself, not the controller, so the buffers of this service stay with the
    // forwarder it was built for, even when the controller has moved on to a new pipeline.
    auto onBuffer = [forwarder](const AudioPcmBuffer &buffer, double level) { forwarder->enqueue(buffer, level); };
    auto onLevel = [self, home](double level) {
        speech::postTo(home, [self, level] {
            // A level that arrives after the recording ended must not light the overlay again.
            if (self && (self->m_status == DictationStatus::listening || self->m_isStartingCapture))
                self->setAudioLevel(level);
        });
    };
    auto onInterruption = [self, home](AudioCaptureInterruption) {
        speech::postTo(home, [self] {
            if (self) self->handleAudioRouteChange();
        });
    };
    return std::make_shared<AudioCaptureService>(m_ports.makeAudioInput(), std::move(onBuffer), std::move(onLevel),
                                                 std::move(onInterruption));
}

void DictationController::handlePartialTranscript(const QString &text, qint64 pipelineGeneration, quint64 utterance)
{
    // Drops texts of a session that has been replaced; resetLocalSpeechPipeline raises this number
    // when it makes a new one.
    if (pipelineGeneration != m_speechPipelineGeneration) return;
    // With utterance 7 open, a late text of utterance 6 is dropped. Zero needs its own test,
    // because a closed gate also holds 0 and the comparison alone would let such a text pass.
    if (utterance == 0 || utterance != m_partialTranscriptGate->openUtterance.load()) return;
    const QString usable = usableText(text);
    // Only the first usable text sets the time; empty texts do not count and later ones do not
    // move it.
    if (!usable.isEmpty() && !m_firstTextReceivedAt) m_firstTextReceivedAt = m_clock.wallNow();
    storeRecoveryText(usable);
}

quint64 DictationController::openUtterance()
{
    // Raised before use, so a counter at 0 hands out 1, and 0 stays reserved for the closed gate.
    m_partialTranscriptGate->openUtterance = ++m_lastUtterance;
    return m_lastUtterance;
}

void DictationController::closeUtterance()
{
    m_partialTranscriptGate->openUtterance = 0;
}

void DictationController::showListeningOverlayNotice(ListeningOverlayNotice notice)
{
    // The dismissal of an earlier notice would otherwise cut the new one short.
    m_listeningOverlayNoticeDismissTask.cancel();
    setListeningOverlayNotice(notice);
    QPointer<DictationController> self(this);
    Clock *clock = &m_clock;
    m_listeningOverlayNoticeDismissTask.start([self, clock, notice](CancelToken token) -> QCoro::Task<> {
        const bool slept = co_await clock->sleep(listeningOverlayNoticeDuration, token);
        if (!slept || !self || token.isCancelled()) co_return;
        // A different notice may have taken its place during the sleep; that one is left to its
        // own dismissal.
        if (self->m_listeningOverlayNotice == notice) self->setListeningOverlayNotice(std::nullopt);
    });
}

} // namespace klarinto
