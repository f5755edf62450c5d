// The user's commands on the last dictation.
#include "dictation/dictation_controller.h"

#include "delivery/clipboard_recovery_service.h"
#include "dictation/global_hotkey_service.h"
#include "dictation/permission_manager.h"
#include "foundation/deadline.h"
#include "platform/application_directory.h"
#include "platform/clipboard.h"
#include "platform/settings_store.h"
#include "writing/personal_dictionary_store.h"

#include <algorithm>

namespace klarinto {

namespace {

const QString retryingMessage = QStringLiteral("De bewaarde opname wordt opnieuw lokaal verwerkt…");
// This text and the next tell the user that the recording is still there, so they belong only on
// paths that do not call forgetKeptRecording. The no-speech text is for the path that does.
const QString retryTooLongMessage = QStringLiteral(
    "Opnieuw verwerken duurt nog te lang. Je opname blijft veilig in het geheugen; probeer het nogmaals.");
const QString retryNotYetMessage =
    QStringLiteral("Opnieuw verwerken lukte nog niet. Je opname blijft veilig in het geheugen; probeer het nogmaals.");
const QString retryNoSpeechMessage = QStringLiteral("Ik kon geen duidelijke spraak uit deze opname halen.");
const QString recoveredReadyToPasteMessage =
    QStringLiteral("Je opname is hersteld en staat klaar om veilig te plakken.");
const QString recoveredReadyToCopyMessage =
    QStringLiteral("Je opname is hersteld en tijdelijk beschikbaar om te kopiëren.");
const QString undoneMessage = QStringLiteral("Laatste invoer ongedaan gemaakt.");
const QString proposalCopiedMessage =
    QStringLiteral("Voorstel gekopieerd. De veilig ingevoegde tekst bleef ongewijzigd.");
const QString correctionAppliedToRecoveryMessage =
    QStringLiteral("Eenmalig toegepast op de tijdelijke hersteltekst. Corrigeer de al ingevoegde tekst zelf of kies "
                   "Maak ongedaan en plak opnieuw.");
const QString pipelineResetFailedMessage = QStringLiteral(
    "De lokale AI-functies konden niet opnieuw worden ingesteld. Sluit Klarinto en probeer het opnieuw.");

} // namespace

// Ends a recording, or notes the wish when the start is still under way. Hands-free mode is
// switched off in either case, even when nothing is being recorded.
void DictationController::stopDictation()
{
    setIsHandsFreeListening(false);
    if (m_status != DictationStatus::listening && !m_isStartingCapture) return;
    if (m_isStartingCapture) {
        // startCapture is still waiting at some step and the session may not be running yet, so
        // processing cannot begin here; the start picks up the flag when it completes.
        m_stopRequestedWhileStarting = true;
        setStatus(DictationStatus::processing);
        return;
    }
    finishCaptureAndProcess();
}

// ---- The kept recording ----

bool DictationController::isRecording() const
{
    // The start counts as well: the pipeline and session fields are then in use, although the
    // status can still be idle, or already processing after an early stop.
    return m_status == DictationStatus::listening || m_isStartingCapture;
}

void DictationController::retryLastTranscription()
{
    // The test for an active task turns away a second call, so that two retries do not work on one
    // session.
    if (!m_canRetryLastTranscription || m_transcriptionRecoveryTask.isActive() || !m_recoverableSpeechSession) return;
    // A recording under way owns the session fields that the retry takes over.
    if (isRecording()) return;
    // A dismissal left over from an earlier dictation could otherwise fire in the middle of this
    // run.
    m_completionDismissTask.cancel();
    setStatus(DictationStatus::processing);
    setLastError({});
    setInsertionMessage(retryingMessage);

    // The retry is a small run of the kept dictation: its history record, its start and its length,
    // whatever dictation was attempted since.
    const KeptRecordingContext context = m_recoverableContext;
    const TimePoint now = m_clock.now();
    // A negative length counts as 0. The start instant is placed that far before now: a recording
    // of 12.5 seconds starts at now minus 12.5 seconds and is released now, so the difference is
    // its length and not the time since it was spoken.
    const auto length = std::chrono::duration_cast<Duration>(
        std::chrono::duration<double>(std::max(context.captureDurationSeconds, 0.0)));
    m_sessionStartedAt = context.sessionStartedAt;
    m_sessionStartedInstant = now - length;
    m_sessionReleasedInstant = now;
    m_sessionReleasedAt = m_clock.wallNow();
    m_firstTextReceivedAt.reset();
    m_sessionHistoryRecordID = context.historyRecordID;
    m_sessionHistoryPersistenceFailed = false;
    m_sessionTargetApplication = m_recoverableTargetApplication;

    beginPerformanceTrace();
    const std::optional<QUuid> traceID = m_performanceTraceID;
    QPointer<DictationController> self(this);
    // The task gets its own shared pointer, so the session outlives a reset of the member during
    // the run.
    m_transcriptionRecoveryTask.start(
        [self, session = m_recoverableSpeechSession, context, traceID](CancelToken token) -> QCoro::Task<> {
            if (self) co_await self->runTranscriptionRecovery(session, context, traceID, token);
        });
}

// Recognises the kept audio again within a deadline, turns it into the final text, saves that and
// offers it for pasting or copying; it does not insert anything itself. A new capture or a discard
// cancels this task, so the cancellation is checked after the waits before the controller's fields
// are touched.
QCoro::Task<void> DictationController::runTranscriptionRecovery(std::shared_ptr<SpeechTranscriptionSession> session,
                                                                KeptRecordingContext context,
                                                                std::optional<QUuid> traceID, CancelToken token)
{
    QPointer<DictationController> self(this);
    const auto cancelled = [&] { return !self || token.isCancelled(); };
    // Read before the first wait, since a new capture clears the member.
    const std::optional<DictationTargetApp> targetApplication = m_recoverableTargetApplication;
    const Duration deadline = transcriptionDeadline(context.captureDurationSeconds);
    auto retry = [session](CancelToken racer) { return session->retryRecoverableTranscription(racer); };
    auto retrying = runWithDeadline(m_clock, deadline, std::move(retry), token);
    const auto result = co_await std::move(retrying);
    if (cancelled()) co_return;
    // The kept recording stays untouched on a timeout, so the user can try once more.
    if (result.timedOut()) {
        failDictation(retryTooLongMessage);
        co_return;
    }

    const std::optional<SpeechInferencePerformanceMetrics> metrics = co_await session->inferencePerformanceMetrics();
    if (cancelled()) co_return;
    recordInferenceMetrics(metrics, traceID);
    const QString usable = usableText(*result.value);
    // Decides what an empty text means. If the session still holds audio, the recording and its
    // retry stay; if it holds none, there is nothing left to retry and the recording is forgotten.
    const bool holdsAudio = co_await session->hasRecoverableAudio();
    if (cancelled()) co_return;

    if (usable.isEmpty()) {
        QString message = retryNotYetMessage;
        if (!holdsAudio) {
            forgetKeptRecording();
            message = retryNoSpeechMessage;
        }
        co_await completeSession();
        if (cancelled()) co_return;
        failDictation(message);
        co_return;
    }

    markCheckpoint(DictationPerformanceCheckpoint::safeTextStarted, traceID);
    auto writing = makeSafeText(usable);
    const std::optional<QString> written = co_await std::move(writing);
    if (!written || cancelled()) co_return;
    const QString safe = *written;
    recordSafeText(usable, safe);
    markCheckpoint(DictationPerformanceCheckpoint::safeTextCompleted, traceID);
    // If the writing step leaves nothing, the recognised text is kept instead, so a recognised
    // recording does not end without text.
    storeRecoveryText(safe.isEmpty() ? usable : safe);
    // Read back from the store, so that history and clipboard get the same text as the one kept
    // for recovery.
    const QString recovered = m_temporaryTranscriptRecovery.text.value_or(QString());
    co_await saveHistoryRecord(recovered, targetApplication);
    if (cancelled()) co_return;
    // Comes after the text is stored and the history save awaited; a retry that is cancelled
    // earlier does not get to forget the recording.
    forgetKeptRecording();
    m_clipboardRecoveryService->prepare(recovered, context.targetProcessIdentifier);
    // The flag must be brought up to date first, because the message on the next line depends on
    // it: ready to paste, or only available to copy.
    syncCanPasteLatestTranscript();
    setInsertionMessage(m_canPasteLatestTranscript ? recoveredReadyToPasteMessage : recoveredReadyToCopyMessage);
    co_await completeSession();
    if (cancelled()) co_return;
    setStatus(DictationStatus::completed);
    scheduleCompletionDismiss();
}

// Clears the fields as one set, so that no retry is offered without a session. It does not discard
// the audio itself; callers that need that call discardRecoverableAudio on the session first.
void DictationController::forgetKeptRecording()
{
    m_recoverableSpeechSession.reset();
    m_recoverableTargetProcessIdentifier.reset();
    m_recoverableTargetApplication.reset();
    m_recoverableContext = {};
    setCanRetryLastTranscription(false);
}

// Drops the kept recording at the user's request. Unlike discardKeptRecordingForNewCapture it
// waits until the audio is gone before it clears the fields.
QCoro::Task<void> DictationController::discardKeptRecording()
{
    // Refused during a recording, because the command ends by setting the status to idle.
    if (isRecording()) co_return;
    QPointer<DictationController> self(this);
    m_transcriptionRecoveryTask.cancel();
    if (std::shared_ptr<SpeechTranscriptionSession> session = m_recoverableSpeechSession) {
        co_await session->discardRecoverableAudio();
        if (!self) co_return;
        // A newer recording kept meanwhile is not this command's.
        if (m_recoverableSpeechSession != session) co_return;
    }
    forgetKeptRecording();
    // Asked again because a recording may have begun during the wait; its status and messages must
    // not be reset.
    if (isRecording()) co_return;
    setLastError({});
    setInsertionMessage({});
    setStatus(DictationStatus::idle);
}

// ---- Paste again, undo, clear, copy ----

QCoro::Task<void> DictationController::pasteLatestTranscript()
{
    QPointer<DictationController> self(this);
    // One paste at a time: the waiting one holds the clipboard.
    if (refuseWhileAwaitingPasteConfirmation()) co_return;
    const ClipboardPasteOutcome outcome = co_await m_clipboardRecoveryService->pastePreparedText();
    if (!self) co_return;
    if (outcome.kind == ClipboardPasteOutcome::Kind::failed) {
        // A paste that failed did not reach the field; where it still might (a question of the
        // terminal left open), paste again is no longer offered. The text stays for copying.
        offerPasteAgainAfter(outcome, outcome.message);
        co_return;
    }
    // Each outcome other than failed counts as a delivery here, and is recorded together with the
    // text it concerns.
    recordPastedDelivery(m_temporaryTranscriptRecovery.text, outcome);
    settleLateDelivery();
}

// Starts the undo and returns at once. The running flag blocks a second undo until finishUndo
// clears it, so a path added to the coroutine must also end there while the controller exists, or
// undo stays blocked.
void DictationController::undoLastInsertion()
{
    if (m_undoIsRunning) return;
    m_undoIsRunning = true;
    std::optional<qint64> target;
    if (m_textUndoService->target) target = m_textUndoService->target->process.processIdentifier;
    QPointer<DictationController> self(this);
    [](QPointer<DictationController> self, std::optional<qint64> target, TextUndoService &undo,
       ApplicationDirectory &applications, KeyboardSynthesizer &keyboard, Clock &clock) -> QCoro::Task<> {
        // The undo acts on the program in front only. Asked from our own panel or window, that is
        // us: the program of the last insertion comes back to the front first, as for paste again.
        if (target && applications.application(*target) && applications.frontmostProcessIdentifier() != target) {
            // Nothing cancels this step; it ends when the program is in front or
            // bringTargetForward reports that it is not ready.
            const CancelToken never;
            const TargetReadiness readiness = co_await bringTargetForward(applications, clock, *target, never);
            if (!self) co_return;
            // With another program still in front, the undo would act on that one, so it ends here
            // with a message.
            if (readiness != TargetReadiness::ready) {
                self->finishUndo(paste_messages::notReactivated);
                co_return;
            }
        }
        const std::optional<QString> failure = co_await undoOnExecutor(undo, keyboard, clock);
        if (self) self->finishUndo(failure);
    }(self, target, *m_textUndoService, *m_ports.applications, *m_ports.keyboard, m_clock);
}

void DictationController::finishUndo(const std::optional<QString> &failure)
{
    m_undoIsRunning = false;
    setInsertionMessage(failure.value_or(undoneMessage));
    // Takes the waiting target and empties the member in one step, so that it serves one undo
    // only.
    if (const std::optional<UndoTarget> next = std::exchange(m_undoTargetAfterUndo, std::nullopt)) {
        // A delivery during the undo recorded its own target; its flag stands.
        m_textUndoService->setTarget(next->processIdentifier, next->insertion);
        return;
    }
    // A refusal that keeps its target keeps the offer: the user can try again.
    setCanUndoLastInsertion(failure.has_value() && m_textUndoService->target.has_value());
}

// Removes the text with all that was derived from it: proposal, messages, paste and undo offers. A
// recording kept for a retry is not touched.
void DictationController::clearTranscript()
{
    m_temporaryTranscriptRecovery.text.reset();
    setTranscript({});
    setSmartPolishCandidate({});
    setSmartPolishMessage({});
    setIsGeneratingSmartPolish(false);
    setInsertionMessage({});
    m_clipboardRecoveryService->prepare(QString(), std::nullopt);
    // Follows the empty prepare above, so that the paste flag reflects the cleared text.
    syncCanPasteLatestTranscript();
    setCanUndoLastInsertion(false);
    setUndoTarget(std::nullopt);
    setLatestLatencyMetrics(std::nullopt);
    setTextState(DictationTextState{});
}

void DictationController::copySmartPolishCandidate()
{
    if (m_smartPolishCandidate.isEmpty()) return;
    // Copied because the candidate can change or be cleared while the clipboard is being written.
    const QString proposal = m_smartPolishCandidate;
    QPointer<DictationController> self(this);
    [](QPointer<DictationController> self, QString proposal) -> QCoro::Task<> {
        if (!self) co_return;
        const bool written = co_await self->writeClipboardText(proposal);
        if (self && written) self->setSmartPolishMessage(proposalCopiedMessage);
    }(self, proposal);
}

// ---- Correcting the kept text ----

bool DictationController::applyCorrectionToRecoveryText(const QString &heard, const QString &preferred,
                                                        PersonalDictionaryCategory category)
{
    // Without a kept text, or when the preview yields no correction, the method returns false
    // before it has changed anything.
    if (!m_temporaryTranscriptRecovery.text) return false;
    const std::optional<QString> corrected =
        PersonalDictionaryProcessor::previewCorrection(heard, preferred, category, *m_temporaryTranscriptRecovery.text);
    if (!corrected) return false;
    storeRecoveryText(*corrected);
    // Edited as a copy and set once, so the change arrives as a whole. The model candidate is
    // dropped because it was made from the uncorrected text.
    DictationTextState state = m_textState;
    state.safeBaseText = *corrected;
    state.modelCandidate.reset();
    state.modelCandidateClassification.reset();
    setTextState(state);
    setSmartPolishCandidate({});
    setSmartPolishMessage({});
    setIsGeneratingSmartPolish(false);
    setInsertionMessage(correctionAppliedToRecoveryMessage);
    return true;
}

// ---- Settings commands ----

bool DictationController::setDictationShortcutScheme(DictationShortcutScheme scheme, SettingsStore::Origin origin)
{
    // True means that the scheme is in force, which also holds when it was already chosen.
    if (scheme == m_dictationShortcutScheme) return true;
    // Stored first: a scheme the next start would not read again is not taken up now either.
    if (!m_settings.setValue(SettingsKey::dictationShortcutScheme, rawValue(scheme), origin)) return false;
    // The recording ends before the hotkey service is replaced, since the old shortcut that
    // controls it is about to stop working.
    if (isRecording()) stopDictation();
    setDictationShortcutSchemeValue(scheme);
    if (m_hotkeyService) {
        stopHotkeyService();
        m_hotkeyService.reset();
    }
    // Runs last, when the new scheme is set and the old service is gone.
    refreshHotkeyAvailability(m_permissionManager.accessibilityTrusted(), m_permissionManager.listenEventTrusted());
    return true;
}

void DictationController::resetLocalSpeechPipeline()
{
    // Refused while work is under way, because the session and audio pipeline in use would be
    // replaced.
    if (m_status == DictationStatus::listening || m_status == DictationStatus::processing || m_isStartingCapture)
        return;
    // Both tasks are cancelled before the model is removed, so they do not go on working with it.
    m_modelInstallationTask.cancel();
    m_speechWarmUpTask.cancel();
    // Raised before the new session is made, which receives the new number; partial texts from the
    // old session no longer match and are dropped.
    ++m_speechPipelineGeneration;
    m_speechSession = makeSpeechSession(m_speechPipelineGeneration);
    rebuildAudioPipeline(m_speechSession);
    try {
        m_ports.speechModel->removeInstalledModel();
    } catch (...) {
        // The new session is already in place at this point, but the failed state makes
        // ensureSpeechModelReady refuse a dictation.
        setWhisperModelState(WhisperModelState::failed(pipelineResetFailedMessage));
        return;
    }
    // The state has to say that the model is gone before the installation is asked for; until it
    // is ready again, a start only shows a notice.
    setWhisperModelState(WhisperModelState::notInstalled());
    setWhisperDownloadProgress(std::nullopt);
    ensureSpeechModelInstalled();
}

} // namespace klarinto
