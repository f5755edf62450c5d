// Text stages of a dictation, the processing run and the processing timeout.
#include "dictation/dictation_controller.h"

#include "foundation/deadline.h"
#include "history/dictation_history_store.h"
#include "platform/logger.h"
#include "platform/settings_store.h"
#include "writing/personal_dictionary_store.h"
#include "writing/safe_writing_pipeline.h"

#include <algorithm>
#include <chrono>

namespace klarinto {

using namespace std::chrono_literals;

namespace {

const QString noExternalFieldMessage =
    QStringLiteral("Er was geen extern tekstveld actief. Je tekst blijft tijdelijk beschikbaar om te kopiëren.");
// Every rule that depends on the program (its insertion route, its name in the history) needs it
// named; the text is kept rather than typed blindly into whatever has the focus.
const QString unknownFrontProgramMessage =
    QStringLiteral("Welke app vooraan staat, kan Klarinto hier niet zien; regels per app gelden nu niet. Je "
                   "tekst blijft tijdelijk beschikbaar om te kopiëren.");
const QString practiceTextFilledMessage = QStringLiteral("Oefentekst lokaal ingevuld.");
const QString incompleteAudioMessage =
    QStringLiteral("De opname kon niet volledig lokaal worden verwerkt. Probeer opnieuw.");
// Shown when neither the final nor the partial text held anything usable but the session still has
// audio; the run then ends with only the recording to retry from.
const QString keptRecordingMessage =
    QStringLiteral("De lokale verwerking is mislukt, maar je opname is veilig in het geheugen bewaard. Je kunt "
                   "opnieuw verwerken of meteen verder dicteren.");
const QString noClearSpeechMessage =
    QStringLiteral("Ik kon geen duidelijke spraak uit deze opname halen. Probeer het opnieuw.");

// Sound in the first 150 ms after the release still belongs to the recording, because
// runProcessing sleeps this long before it stops the capture service.
constexpr Duration releaseTail = 150ms;
// Limit on handing the last queued buffers to the speech session. Running out of it counts as a
// processing timeout, just like a transcription that takes too long.
constexpr Duration drainDeadline = 2s;

const QString timeoutPracticeSmartPolishMessage = QStringLiteral(
    "De snelle veilige versie is in het oefenveld gezet; de volledige lokale verzorging is overgeslagen.");
const QString timeoutPracticeFailedMessage =
    QStringLiteral("De lokale spraakverwerking duurde te lang. Probeer deze oefening opnieuw.");
// A timeout with a text is one event: one sentence says what took too long and where the text is.
const QString timeoutReadyToPasteMessage =
    QStringLiteral("De automatische invoer duurde te lang. Je tekst staat klaar voor de veilige plakroute.");
const QString timeoutReadyToCopyMessage =
    QStringLiteral("De automatische invoer duurde te lang. Je tekst blijft tijdelijk beschikbaar om te kopiëren.");
// The slowSpeech pair is for a timeout before the delivery began, when the text may cover only
// part of what was said. The timeoutReady pair above is for one that came while the text was being
// delivered.
const QString slowSpeechReadyToPasteMessage = QStringLiteral(
    "De lokale spraakverwerking duurde te lang. Je tekst tot dan toe staat klaar voor de veilige plakroute.");
const QString slowSpeechReadyToCopyMessage = QStringLiteral(
    "De lokale spraakverwerking duurde te lang. Je tekst tot dan toe blijft tijdelijk beschikbaar om te kopiëren.");
// Both kept messages belong to a timeout that found no usable text, so the recording is all there
// is to offer.
const QString timeoutKeptPracticeMessage =
    QStringLiteral("De lokale spraakverwerking duurde te lang, maar je opname is veilig bewaard. Je kunt opnieuw "
                   "verwerken of meteen verder dicteren.");
const QString timeoutKeptMessage =
    QStringLiteral("De lokale spraakverwerking duurde te lang, maar je opname is veilig in het geheugen bewaard. Je "
                   "kunt opnieuw verwerken of meteen verder dicteren.");

// Gives the paste route its target. Practice and unavailable destinations have no process to paste
// into, so they yield nullopt rather than whatever number the struct happens to hold.
std::optional<qint64> processIdentifierOf(const DictationDeliveryDestination &destination)
{
    if (destination.kind != DictationDeliveryDestination::Kind::externalApplication) return std::nullopt;
    return destination.processIdentifier;
}

} // namespace

// ---- Text stages ----

QCoro::Task<std::optional<QString>> DictationController::makeSafeText(QString raw)
{
    // An empty optional means that the controller was destroyed during the await, not that the
    // text was empty. Callers must test it before they touch a member; an empty text comes back as
    // an optional that holds an empty string.
    QPointer<DictationController> self(this);
    const WritingStyleLevel style = storedWritingStyle(m_settings);
    auto writing = m_safeTextWriter->safeText(std::move(raw), style, m_personalDictionaryStore->entries());
    std::optional<QString> safe = co_await std::move(writing);
    if (!self) co_return std::nullopt;
    co_return safe;
}

// Starts from a blank state, so a model candidate or inserted text from an earlier dictation does
// not survive. It has to run before polishAndDeliver, which copies m_textState and adds the
// model's candidate to it.
void DictationController::recordSafeText(const QString &raw, const QString &safe)
{
    DictationTextState state;
    state.rawTranscript = raw;
    state.safeBaseText = safe;
    setTextState(state);
}

// Chooses the text to insert and returns it; storing and delivering it is left to runProcessing.
// Each way out other than a completed polish returns safeText unchanged, so the caller has
// something to insert without knowing why the model's version is absent.
QCoro::Task<QString> DictationController::polishAndDeliver(QString safeText, qint64 generation,
                                                           std::optional<QUuid> traceID, CancelToken token)
{
    QPointer<DictationController> self(this);
    const WritingStyleLevel style = storedWritingStyle(m_settings);
    // The exact and light styles, like an empty text, take no model step. They leave before the
    // generating flag is raised, so there is nothing to lower again.
    if (style == WritingStyleLevel::exact || style == WritingStyleLevel::light || safeText.isEmpty())
        co_return safeText;
    // Without a language model nothing is asked, and nothing is said about a version it did not
    // make: the safe text is all there ever was.
    if (!m_smartTextPolisher->canAskModel()) {
        setSmartPolishCandidate({});
        setSmartPolishMessage({});
        co_return safeText;
    }

    setSmartPolishCandidate({});
    setSmartPolishMessage({});
    // From here on, each path with a living controller must lower this flag again, or the
    // interface would keep showing a polish that has ended. That happens at two places below: for
    // a stale run and for a finished one.
    setIsGeneratingSmartPolish(true);
    const QStringList spellings = protectedTerms(m_personalDictionaryStore->entries());
    markCheckpoint(DictationPerformanceCheckpoint::polishStarted, traceID);
    logLifecyclePhase(m_logger, DictationLifecyclePhase::writingAssistantStarted, generation);

    // The closure owns copies of the text, the style and the spellings, but only borrows the
    // polisher. The polisher must therefore stay alive as long as a polish is under way.
    SmartTextPolisher *polisher = m_smartTextPolisher.get();
    std::function<QCoro::Task<SmartPolishOutcome>(CancelToken)> polish = [polisher, safeText, style,
                                                                          spellings](CancelToken racer) {
        return polisher->polish(safeText, style, spellings, racer);
    };
    auto polishing = polishWithDeadline(m_clock, kSmartPolishDeadline, std::move(polish), token);
    const SmartPolishOutcome outcome = co_await std::move(polishing);
    if (!self) co_return safeText;
    markCheckpoint(DictationPerformanceCheckpoint::polishCompleted, traceID);
    logLifecyclePhase(m_logger, DictationLifecyclePhase::writingAssistantCompleted, generation);
    // A run that was cancelled or superseded while the model worked must not put its candidate
    // into the text state, which may belong to a newer dictation by now. The safe text returned
    // here goes no further, since runProcessing makes the same check right after.
    if (token.isCancelled() || generation != m_processingGeneration) {
        setIsGeneratingSmartPolish(false);
        co_return safeText;
    }

    // The selection keeps apart what is inserted, what is shown as a proposal and what the model
    // produced. A candidate can thus be recorded with its classification without being inserted or
    // shown.
    const AutomaticWritingSelection selection = makeAutomaticWritingSelection(safeText, outcome);
    setIsGeneratingSmartPolish(false);
    setSmartPolishCandidate(selection.visibleProposal.value_or(QString()));
    DictationTextState state = m_textState;
    state.modelCandidate = selection.candidate;
    state.modelCandidateClassification = selection.classification;
    setTextState(state);
    const bool readyToWrite = style == WritingStyleLevel::readyToWrite;
    setSmartPolishMessage(smartPolishOutcomeMessage(outcome.kind, readyToWrite, selection.visibleProposal.has_value())
                              .value_or(QString()));
    co_return selection.textForInsertion;
}

// Takes its text from m_temporaryTranscriptRecovery instead of a parameter, so storeRecoveryText
// must have run first. The result tells runProcessing how to end; for a delivery that did not
// happen, the reason is in m_insertionMessage and m_deliveryRefusedSecureField.
QCoro::Task<TextDeliveryResult> DictationController::deliverText(DictationDeliveryDestination destination,
                                                                 CancelToken token)
{
    // Cleared before anything can return. A refusal left from an earlier dictation would otherwise
    // make runProcessing treat this text as secret and erase it.
    m_deliveryRefusedSecureField = false;
    const std::optional<QString> text = m_temporaryTranscriptRecovery.text;
    if (!text) co_return TextDeliveryResult::notDelivered;
    switch (destination.kind) {
    case DictationDeliveryDestination::Kind::externalApplication: {
        const TextDeliveryResult result =
            co_await insertIntoTargetApplication(*text, destination.processIdentifier, token);
        co_return result;
    }
    // Undo and paste are withdrawn before the message is set, so neither keeps pointing at an
    // earlier dictation. The message set here later becomes the error that runProcessing reports.
    case DictationDeliveryDestination::Kind::unavailable:
        clearDeliveryRoutes();
        setInsertionMessage(destination.frontProgramUnknown ? unknownFrontProgramMessage : noExternalFieldMessage);
        co_return TextDeliveryResult::notDelivered;
    case DictationDeliveryDestination::Kind::onboardingPractice:
        if (!deliverToOnboardingPractice(*text)) co_return TextDeliveryResult::notDelivered;
        clearDeliveryRoutes();
        setInsertionMessage(practiceTextFilledMessage);
        co_return TextDeliveryResult::delivered;
    }
    co_return TextDeliveryResult::notDelivered;
}

// Serves the normal delivery as well as the timeout. When the buffer makes no delivery it returns
// false and leaves the text state as it was, so the caller can still report a failure.
bool DictationController::deliverToOnboardingPractice(const QString &text)
{
    const std::optional<OnboardingPracticeDelivery> delivery = m_onboardingPracticeDeliveryBuffer.makeDelivery(text);
    if (!delivery) return false;
    setOnboardingPracticeDelivery(delivery);
    DictationTextState state = m_textState;
    state.insertedText = delivery->text;
    setTextState(state);
    return true;
}

// Preparing an empty text without a target withdraws the paste route. The sync comes last so that
// the paste flag follows the service's new state.
void DictationController::clearDeliveryRoutes()
{
    setUndoTarget(std::nullopt);
    setCanUndoLastInsertion(false);
    m_clipboardRecoveryService->prepare(QString(), std::nullopt);
    syncCanPasteLatestTranscript();
}

// Keeps one history record per dictation: the first save adds it and later saves rewrite it. The
// processing run and the timeout handler can both call this for the same session without listing
// the dictation twice.
QCoro::Task<void> DictationController::saveHistoryRecord(QString text,
                                                         std::optional<DictationTargetApp> targetApplication)
{
    QPointer<DictationController> self(this);
    // No history before the first onboarding is complete. A history on disk shows that it was, also
    // when the settings no longer say so (a damaged settings file set aside); a restarted onboarding
    // stores false, and its practice stays out of the history.
    const bool onboardingCompleted =
        m_settings.boolValue(SettingsKey::hasCompletedOnboarding) ||
        (!m_settings.hasStoredValue(SettingsKey::hasCompletedOnboarding) && m_historyStore.hasStoredHistory());
    if (!onboardingCompleted) co_return;
    if (!m_sessionStartedAt) co_return;
    const QString usable = usableText(text);
    if (usable.isEmpty()) co_return;
    // Every write below belongs to this session; a later one renews these fields.
    const std::optional<QDateTime> startedAt = m_sessionStartedAt;
    // The start time serves as the identity of the session. The controller's life is tested first,
    // because reading m_sessionStartedAt after its destruction would be invalid.
    const auto sameSession = [&] { return self && m_sessionStartedAt == startedAt; };
    const ContinuousTimePoint start = m_clock.continuousNow();

    if (const std::optional<QUuid> recordID = m_sessionHistoryRecordID) {
        const bool updated = co_await m_historyStore.updateTranscript(*recordID, usable);
        if (!sameSession()) co_return;
        // A failed update has two meanings. If the record still exists, the write failed and that
        // is reported. If it is gone, for instance deleted from the history in the meantime, the
        // code falls through and adds the text under a new id.
        const bool recordStillThere =
            std::any_of(m_historyStore.records().cbegin(), m_historyStore.records().cend(),
                        [&](const DictationHistoryRecord &record) { return record.id == *recordID; });
        if (updated || recordStillThere) {
            // A record that is still there but could not be rewritten is not written a second time.
            m_sessionHistoryPersistenceFailed = !updated;
            recordHistoryWriteTime(start);
            co_return;
        }
    }

    // A negative duration is stored as zero, so -0.2 seconds becomes 0.0.
    const DictationHistoryRecord record = DictationHistoryRecord::make(
        QUuid::createUuid(), *startedAt, usable, std::max(captureDurationSeconds(), 0.0), targetApplication);
    // The record is the session's from the moment it is asked for: a save that comes while this
    // one is under way (the shutdown's, the completion's) updates it in turn instead of adding the
    // same dictation again. The store runs its operations in the order they were asked for.
    m_sessionHistoryRecordID = record.id;
    const bool added = co_await m_historyStore.addRecord(record);
    if (!sameSession()) co_return;
    // Only the id set above is taken back, not one that replaced it during the await. The next
    // line then reads the id as the outcome: present means saved, absent means failed.
    if (!added && m_sessionHistoryRecordID == record.id) m_sessionHistoryRecordID.reset();
    m_sessionHistoryPersistenceFailed = !m_sessionHistoryRecordID;
    recordHistoryWriteTime(start);
}

// ---- Processing run ----

void DictationController::finishCaptureAndProcess()
{
    // Turns a released recording into two competing tasks: the processing run and a watchdog that
    // ends it when it takes too long. Both get the same generation, so whichever finishes first
    // can shut the other out.
    m_startWatchdogTask.cancel();
    setIsStartingCapture(false);
    setStatus(DictationStatus::processing);
    setAudioLevel(0);
    markSessionReleased();
    markCheckpoint(DictationPerformanceCheckpoint::released, m_performanceTraceID);
    // Raising the number makes each older run stale. A run started as 4 compares its own 4 with
    // the member after an await, finds 5 and stops without touching the new dictation.
    const qint64 generation = ++m_processingGeneration;

    // The run works from this copy because the members can change while it waits: a rebuilt
    // pipeline replaces the service and forwarder, and clearSessionTarget wipes the destination.
    ProcessingRunSnapshot snapshot;
    snapshot.generation = generation;
    snapshot.captureService = m_audioCaptureService;
    snapshot.forwarder = m_audioForwarder;
    snapshot.destination = m_sessionDeliveryDestination;
    snapshot.session = speechSession();
    snapshot.targetProcessIdentifier = m_sessionTargetProcessIdentifier;
    snapshot.captureDurationSeconds = captureDurationSeconds();
    // Taken out of the member, so the notice about an interrupted capture goes with this run and
    // does not turn up again at the next one.
    snapshot.interruptionNotice = std::exchange(m_pendingCaptureInterruptionMessage, std::nullopt);
    snapshot.traceID = m_performanceTraceID;

    const Duration watchdog = processingWatchdogDuration(snapshot.captureDurationSeconds);
    logLifecyclePhase(m_logger, DictationLifecyclePhase::stopRequested, generation);

    QPointer<DictationController> self(this);
    // The task may get its turn after the controller is gone, so self is tested before the call.
    // Destination, session and target are passed along as copies, which lets the timeout handler
    // use them whatever has happened to the members.
    m_processingWatchdogTask.start([self, generation, watchdog, destination = snapshot.destination,
                                    session = snapshot.session,
                                    target = snapshot.targetProcessIdentifier](CancelToken token) -> QCoro::Task<> {
        if (self) co_await self->runProcessingWatchdog(generation, watchdog, destination, session, target, token);
    });
    m_processingTask.start([self, snapshot](CancelToken token) -> QCoro::Task<> {
        if (self) co_await self->runProcessing(snapshot, token);
    });
}

// Does nothing unless the full duration passes. A run that finishes in time cancels this task,
// which ends the sleep early or is noticed by the token check after it.
QCoro::Task<void> DictationController::runProcessingWatchdog(qint64 generation, Duration duration,
                                                             DictationDeliveryDestination destination,
                                                             std::shared_ptr<SpeechTranscriptionSession> session,
                                                             std::optional<qint64> targetProcessIdentifier,
                                                             CancelToken token)
{
    QPointer<DictationController> self(this);
    const bool slept = co_await m_clock.sleep(duration, token);
    if (!slept || !self || token.isCancelled()) co_return;
    co_await handleProcessingTimeout(generation, destination, std::move(session), targetProcessIdentifier);
}

// Takes one recording through its stages in order: tail, stop, drain, transcription, safe text,
// history, polish, delivery and closing. A timeout in the drain, the transcription or the delivery
// hands over to handleProcessingTimeout, which raises the generation, so the run must not continue
// as usual after that call.
QCoro::Task<void> DictationController::runProcessing(ProcessingRunSnapshot snapshot, CancelToken token)
{
    QPointer<DictationController> self(this);
    const qint64 g = snapshot.generation;
    const std::shared_ptr<SpeechTranscriptionSession> session = snapshot.session;
    // After every await: a cancelled or superseded run ends without any further effect.
    const auto stale = [&] { return !self || token.isCancelled() || m_processingGeneration != g; };

    // The microphone keeps recording for the tail; even a cancelled run stops it afterwards.
    const bool tailPassed = co_await m_clock.sleep(releaseTail, token);
    (void)tailPassed;
    if (!self) co_return;
    markCheckpoint(DictationPerformanceCheckpoint::releaseTailCompleted, snapshot.traceID);
    logLifecyclePhase(m_logger, DictationLifecyclePhase::audioStopping, g);
    // Uses the service from the snapshot rather than the member, so the run stops the one it
    // recorded with, even if the pipeline was replaced during the tail.
    co_await snapshot.captureService->stop();
    if (stale()) co_return;
    markCheckpoint(DictationPerformanceCheckpoint::audioStopped, snapshot.traceID);
    logLifecyclePhase(m_logger, DictationLifecyclePhase::audioStopped, g);
    logLifecyclePhase(m_logger, DictationLifecyclePhase::audioDrainStarted, g);

    // The closure shares ownership of the forwarder, so it stays alive during the drain even when
    // the controller lets go of it. The drain follows the stop, so that the buffers of the tail
    // are included.
    std::shared_ptr<SpeechAudioForwarder> forwarder = snapshot.forwarder;
    auto drain = [forwarder]() { return forwarder->finishAndDrain(); };
    auto draining = runWithDeadline(m_clock, drainDeadline, std::move(drain), token);
    const auto drained = co_await std::move(draining);
    if (stale()) co_return;
    if (drained.timedOut()) {
        co_await handleProcessingTimeout(g, snapshot.destination, session, snapshot.targetProcessIdentifier);
        co_return;
    }
    // The value may be read only here, after both the stale check and the timeout check have
    // passed.
    const SpeechAudioForwardingSummary summary = *drained.value;
    markCheckpoint(DictationPerformanceCheckpoint::audioDrainCompleted, snapshot.traceID);
    logAudioDrainSummary(m_logger, g, summary.enqueuedBufferCount, summary.forwardedBufferCount,
                         summary.droppedBufferCount);

    // Both tests are needed, since a buffer can be missing without being counted as dropped. With
    // 120 enqueued, 118 forwarded and 0 dropped the recording is incomplete; with 120, 120 and 0
    // it goes on to the transcription.
    if (summary.droppedBufferCount != 0 || summary.forwardedBufferCount != summary.enqueuedBufferCount) {
        co_await keepIncompleteRecording(snapshot, token);
        co_return;
    }

    logLifecyclePhase(m_logger, DictationLifecyclePhase::audioDrainCompleted, g);
    const Duration finishDeadline = transcriptionDeadline(snapshot.captureDurationSeconds);
    auto finish = [session](CancelToken racer) { return session->finish(racer); };
    auto finishing = runWithDeadline(m_clock, finishDeadline, std::move(finish), token);
    const auto finished = co_await std::move(finishing);
    if (stale()) co_return;
    if (finished.timedOut()) {
        co_await handleProcessingTimeout(g, snapshot.destination, session, snapshot.targetProcessIdentifier);
        co_return;
    }
    // The final text is in: a partial text still on its way belongs to nothing now.
    closeUtterance();

    const std::optional<SpeechInferencePerformanceMetrics> metrics = co_await session->inferencePerformanceMetrics();
    if (stale()) co_return;
    recordInferenceMetrics(metrics, snapshot.traceID);

    const bool finalTextEmpty = finished.value->isEmpty();
    // The partial text stands in only for a final text that is literally empty. A final text that
    // usableText reduces to nothing is not replaced by it, and with audio present that case ends
    // in the retry branch below.
    const QString usable = usableText(finalTextEmpty ? m_transcript : *finished.value);
    const bool holdsAudio = co_await session->hasRecoverableAudio();
    if (stale()) co_return;

    if (holdsAudio && usable.isEmpty()) {
        // Must come before clearSessionTarget, which wipes the target that the retry needs. The
        // stored session pointer also keeps the recording alive when the pipeline is reset.
        keepRecordingForRetry(session, m_sessionTargetProcessIdentifier, m_sessionTargetApplication,
                              snapshot.captureDurationSeconds);
        resetSpeechPipeline();
        m_processingWatchdogTask.cancel();
        clearSessionTarget();
        co_await completeSession();
        if (!self) co_return;
        failDictation(keptRecordingMessage);
        co_return;
    }
    // The transcription failed but a partial text was shown: that text is delivered, and the
    // recording stays for a retry that may recognise all of it.
    const bool keepsRecording = holdsAudio && finalTextEmpty;
    if (holdsAudio && !keepsRecording) {
        co_await session->discardRecoverableAudio();
        if (stale()) co_return;
    }
    // Copied now because the recording is set aside only after the delivery. By then
    // handleProcessingTimeout may already have cleared the members.
    const std::optional<qint64> keptTarget = m_sessionTargetProcessIdentifier;
    const std::optional<DictationTargetApp> keptApplication = m_sessionTargetApplication;
    // A session that still holds a recording for a retry is not passed on to the next pipeline.
    // Otherwise the same session is reused and warmed up while this run continues with the text.
    if (keepsRecording) {
        resetSpeechPipeline();
    } else {
        rebuildAudioPipeline(session);
        startSpeechWarmUp();
    }

    // The recovery text is replaced after each stage: usable text, then safe text, then the
    // polished one. A run that stops in between leaves the best text so far, and deliverText
    // inserts the last one stored.
    storeRecoveryText(usable);
    markCheckpoint(DictationPerformanceCheckpoint::safeTextStarted, snapshot.traceID);
    auto writing = makeSafeText(usable);
    const std::optional<QString> written = co_await std::move(writing);
    if (!written || stale()) co_return;
    const QString safe = *written;
    recordSafeText(usable, safe);
    markCheckpoint(DictationPerformanceCheckpoint::safeTextCompleted, snapshot.traceID);
    // If the safe version comes back empty while there was usable text, the usable text is kept,
    // so this stage cannot lose the dictation.
    const QString safeOrUsable = safe.isEmpty() ? usable : safe;
    storeRecoveryText(safeOrUsable);
    // Saved before the polish, so a run that is cut off while the model works has already offered
    // its safe text to the history.
    co_await saveHistoryRecord(safeOrUsable, m_sessionTargetApplication);
    if (stale()) co_return;
    logLifecyclePhase(m_logger, DictationLifecyclePhase::safeTextPrepared, g);

    const QString polished = co_await polishAndDeliver(safeOrUsable, g, snapshot.traceID, token);
    if (stale()) co_return;
    storeRecoveryText(!polished.isEmpty() ? polished : safeOrUsable);

    markCheckpoint(DictationPerformanceCheckpoint::insertionStarted, snapshot.traceID);
    logLifecyclePhase(m_logger, DictationLifecyclePhase::insertionStarted, g);
    // Marks that the delivery has begun. The timeout handler compares this number with the
    // generation it ends, to tell a slow insertion from slow speech.
    m_deliveringGeneration = g;
    m_deliveryLeftQuestionOpen = false;
    const TextDeliveryResult delivery = co_await deliverText(snapshot.destination, token);
    if (!self) co_return;
    markCheckpoint(DictationPerformanceCheckpoint::insertionCompleted, snapshot.traceID);
    // When the watchdog fired during the insertion, the run is stale and ends here;
    // handleProcessingTimeout then takes care of the message, the session and the status.
    if (stale()) co_return;
    if (delivery == TextDeliveryResult::timedOut) {
        co_await handleProcessingTimeout(g, snapshot.destination, session, snapshot.targetProcessIdentifier);
        // The handler sets a recording aside only when it finds no text, so one that belongs to a
        // partial text is kept here. Only self is tested, because the handler has raised the
        // generation and stale() would now be true.
        if (self && keepsRecording)
            keepRecordingForRetry(session, keptTarget, keptApplication, snapshot.captureDurationSeconds);
        co_return;
    }

    logLifecyclePhase(m_logger, DictationLifecyclePhase::insertionCompleted, g);
    // Cancelled before the closing awaits, so that a delivery that has already ended cannot still
    // be reported as a timeout.
    m_processingWatchdogTask.cancel();
    // A refusal by a secure field means the text may be a password. It is removed from memory and
    // history, and the condition below also prevents a recording from being kept from which a
    // retry could produce it again.
    const bool secret = delivery == TextDeliveryResult::notDelivered && m_deliveryRefusedSecureField;
    if (secret) {
        co_await forgetSecretText();
        if (stale()) co_return;
    }
    co_await completeSession();
    if (stale()) co_return;
    if (keepsRecording && !secret)
        keepRecordingForRetry(session, keptTarget, keptApplication, snapshot.captureDurationSeconds);
    clearSessionTarget();
    const bool holdsText = m_temporaryTranscriptRecovery.text && !m_temporaryTranscriptRecovery.text->isEmpty();
    if (delivery == TextDeliveryResult::delivered && holdsText) {
        // The interruption notice replaces the delivery's message only after a success. In the
        // other outcomes the reason why nothing was inserted takes precedence.
        if (snapshot.interruptionNotice) setInsertionMessage(*snapshot.interruptionNotice);
        setStatus(DictationStatus::completed);
        scheduleCompletionDismiss();
    } else if (holdsText && m_deliveryLeftQuestionOpen) {
        // The terminal's question stays open and the program stopped waiting for it: nothing
        // needs repair, and a moment's error would come and go while the user still reads that
        // question. The reason stays in the panel and the main window.
        clearListeningOverlayNotice();
        setIsHandsFreeListening(false);
        setLastError(m_insertionMessage);
        setStatus(DictationStatus::idle);
    } else if ((holdsText || secret) && !m_insertionMessage.isEmpty()) {
        // Nothing was inserted: that is no success. The reason the delivery gave is the error the
        // overlay and the panel show; the text stays for copying and, where prepared, pasting.
        failDictation(m_insertionMessage, secret);
    } else {
        // Reached, for example, when the recovery text is empty and no secure field refused it:
        // there is nothing to copy and no delivery reason to show.
        failDictation(noClearSpeechMessage);
    }
    logLifecyclePhase(m_logger, DictationLifecyclePhase::processingCompleted, g);
}

QCoro::Task<void> DictationController::keepIncompleteRecording(ProcessingRunSnapshot snapshot, CancelToken token)
{
    QPointer<DictationController> self(this);
    const qint64 g = snapshot.generation;
    const std::shared_ptr<SpeechTranscriptionSession> session = snapshot.session;
    closeUtterance();
    // Some packets never reached the session: what did arrive is not transcribed as if it were the
    // whole recording. A finish that is stopped before it starts keeps the audio for a retry.
    CancelToken stopped;
    stopped.cancel();
    const QString ignored = co_await session->finish(stopped);
    (void)ignored;
    const bool holdsAudio = co_await session->hasRecoverableAudio();
    // Nothing is awaited after this check, so the rest runs in one go and no newer dictation can
    // come in between.
    if (!self || token.isCancelled() || m_processingGeneration != g) co_return;

    m_processingWatchdogTask.cancel();
    // The partial text comes from a recording with gaps, so it is removed everywhere instead of
    // being offered for copying.
    m_temporaryTranscriptRecovery.text.reset();
    setTranscript({});
    setTextState(DictationTextState{});
    setSmartPolishCandidate({});
    setSmartPolishMessage({});
    if (holdsAudio)
        keepRecordingForRetry(session, m_sessionTargetProcessIdentifier, m_sessionTargetApplication,
                              snapshot.captureDurationSeconds);
    resetSpeechPipeline();
    clearSessionTarget();
    failDictation(incompleteAudioMessage);
    logLifecyclePhase(m_logger, DictationLifecyclePhase::processingCompleted, g);
}

// Stores the recording together with what a retry needs to continue the same dictation. Start time
// and history id are read from the current session, so call this before another one begins. There
// is one slot: a later recording replaces the earlier one.
void DictationController::keepRecordingForRetry(std::shared_ptr<SpeechTranscriptionSession> session,
                                                std::optional<qint64> targetProcessIdentifier,
                                                std::optional<DictationTargetApp> targetApplication,
                                                double captureDuration)
{
    m_recoverableSpeechSession = std::move(session);
    m_recoverableTargetProcessIdentifier = targetProcessIdentifier;
    m_recoverableTargetApplication = std::move(targetApplication);
    m_recoverableContext.targetProcessIdentifier = targetProcessIdentifier;
    m_recoverableContext.captureDurationSeconds = captureDuration;
    m_recoverableContext.sessionStartedAt = m_sessionStartedAt;
    m_recoverableContext.historyRecordID = m_sessionHistoryRecordID;
    setCanRetryLastTranscription(true);
}

// Clears the text from memory before the first await, so it is already gone from the controller
// while the history store is still deleting.
QCoro::Task<void> DictationController::forgetSecretText()
{
    QPointer<DictationController> self(this);
    m_temporaryTranscriptRecovery.text.reset();
    setTranscript({});
    setTextState(DictationTextState{});
    setSmartPolishCandidate({});
    setSmartPolishMessage({});
    clearDeliveryRoutes();
    // Taken out before the await, so the session no longer refers to a record that is being
    // deleted. The failure flag is lowered too, because a missing record is intended here and not
    // a failed save.
    const std::optional<QUuid> recordID = std::exchange(m_sessionHistoryRecordID, std::nullopt);
    m_sessionHistoryPersistenceFailed = false;
    if (recordID) {
        const bool deleted = co_await m_historyStore.deleteRecord(*recordID);
        (void)deleted;
        if (!self) co_return;
    }
}

// Call this last: keepRecordingForRetry is given these members as arguments, and after this they
// are empty.
void DictationController::clearSessionTarget()
{
    m_sessionTargetProcessIdentifier.reset();
    m_sessionTargetApplication.reset();
    m_sessionDeliveryDestination = DictationDeliveryDestination::unavailable();
}

// Ends a run that took too long and saves what it can: the text if there is any, otherwise the
// recording. It is called by the watchdog and by runProcessing after a timeout in the drain, the
// transcription or the delivery.
QCoro::Task<void> DictationController::handleProcessingTimeout(qint64 generation,
                                                               DictationDeliveryDestination destination,
                                                               std::shared_ptr<SpeechTranscriptionSession> session,
                                                               std::optional<qint64> targetProcessIdentifier)
{
    QPointer<DictationController> self(this);
    // Lets only the first caller through. For run 7 that caller raises the number to 8, so a
    // second call for 7 returns here without reporting the timeout twice.
    if (generation != m_processingGeneration || m_status != DictationStatus::processing) co_return;
    // Before the delivery began, the speech took too long and the text is what it gave so far.
    const bool delivering = m_deliveringGeneration == generation;
    logLifecyclePhase(m_logger, DictationLifecyclePhase::controllerDeadlineExceeded, generation);
    const qint64 current = ++m_processingGeneration;
    // This code may itself be running inside one of the two tasks cancelled here. It therefore
    // takes no token and compares the generation with current after its awaits; a new dictation
    // raises the number and makes the handler stop.
    m_processingTask.cancel();
    m_processingWatchdogTask.cancel();
    closeUtterance();
    m_audioForwarder->stopForwarding();

    // The safe text is made anew from m_transcript, which works the same whether or not the
    // cancelled run had reached its own safe text.
    const QString usable = usableText(m_transcript);
    auto writing = makeSafeText(usable);
    const std::optional<QString> written = co_await std::move(writing);
    if (!written || !self || m_processingGeneration != current) co_return;
    const QString safe = *written;
    recordSafeText(usable, safe);
    const QString safeOrUsable = safe.isEmpty() ? usable : safe;
    storeRecoveryText(safeOrUsable);
    co_await saveHistoryRecord(safeOrUsable, m_sessionTargetApplication);
    if (!self || m_processingGeneration != current) co_return;

    if (!usable.isEmpty()) {
        resetSpeechPipeline();
        if (destination.kind == DictationDeliveryDestination::Kind::onboardingPractice) {
            if (deliverToOnboardingPractice(safeOrUsable)) {
                setSmartPolishMessage(timeoutPracticeSmartPolishMessage);
                setInsertionMessage(practiceTextFilledMessage);
                setLastError({});
                setStatus(DictationStatus::completed);
                scheduleCompletionDismiss();
            } else {
                failDictation(timeoutPracticeFailedMessage);
            }
            co_await completeSession();
            if (!self) co_return;
        } else {
            setUndoTarget(std::nullopt);
            setCanUndoLastInsertion(false);
            // The order matters: the route is prepared first, then the flag is synced, and only
            // then can the message promise pasting or just copying. Slow speech with the flag off
            // gives slowSpeechReadyToCopyMessage.
            m_clipboardRecoveryService->prepare(safeOrUsable, processIdentifierOf(destination));
            syncCanPasteLatestTranscript();
            if (delivering)
                setInsertionMessage(m_canPasteLatestTranscript ? timeoutReadyToPasteMessage
                                                               : timeoutReadyToCopyMessage);
            else
                setInsertionMessage(m_canPasteLatestTranscript ? slowSpeechReadyToPasteMessage
                                                               : slowSpeechReadyToCopyMessage);
            setSmartPolishMessage({});
            co_await completeSession();
            if (!self) co_return;
            failDictation(m_insertionMessage);
        }
    } else {
        // Without usable text the recording is the only thing left. It is set aside before the
        // pipeline is reset and the session target cleared, because both would take away what the
        // retry needs.
        keepRecordingForRetry(std::move(session), targetProcessIdentifier, m_sessionTargetApplication,
                              captureDurationSeconds());
        resetSpeechPipeline();
        failDictation(destination.kind == DictationDeliveryDestination::Kind::onboardingPractice
                          ? timeoutKeptPracticeMessage
                          : timeoutKeptMessage);
    }
    clearSessionTarget();
    applyLateInsertion();
    // Logged under the number of the run that timed out, not the raised one, so the phases of one
    // dictation share a single number in the log.
    logLifecyclePhase(m_logger, DictationLifecyclePhase::processingCompleted, generation);
}

} // namespace klarinto
