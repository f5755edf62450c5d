// Delivery into other programs and the word correction.
#include "dictation/dictation_controller.h"

#include "delivery/field_safety.h"
#include "dictation/permission_manager.h"
#include "foundation/deadline.h"
#include "foundation/serial_executor.h"
#include "platform/accessibility.h"
#include "platform/accessibility_mapping.h"
#include "platform/application_directory.h"
#include "platform/clipboard.h"
#include "platform/settings_store.h"
#include "writing/personal_dictionary_store.h"
#include "writing/text_kit.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace klarinto {

using namespace std::chrono_literals;

namespace {

const QString insertionTimedOutMessage =
    QStringLiteral("De automatische invoer reageerde niet. Je tekst is veilig behouden.");
const QString pastedViaSafeRouteMessage = QStringLiteral("Tekst via de veilige plakroute ingevoegd.");
const QString insertedMessage = QStringLiteral("Tekst ingevoegd in het actieve veld.");
const QString finishDictationFirstMessage =
    QStringLiteral("Rond de huidige dictatie eerst af voordat je een correctie toevoegt.");
const QString correctionLearnedMessage = QStringLiteral("Lokaal onthouden. De geselecteerde tekst wordt vervangen…");
const QString correctionReplacedMessage = QStringLiteral("Lokaal onthouden en direct in je tekst vervangen.");

constexpr Duration insertionDeadline = 2s;
constexpr Duration clipboardFreshTimeWait = 900ms;
constexpr Duration clipboardFreshTimePoll = 40ms;

// A direct insertion and the text it offered the field (with its separating space, if any).
struct DirectInsertion {
    TextInsertionOutcome outcome;
    QString offered;
};

// Blocking; on the insertion's executor. The text with one space in front when the target's
// focused field ends in a word right before the caret. A terminal gets it as dictated: the space
// would be a keystroke at a prompt. A field whose text cannot be read gets it as dictated too.
QString separatedFromTextBeforeCaret(AccessibilityPort &accessibility, ApplicationDirectory &applications,
                                     qint64 target, const QString &text)
{
    const std::optional<RunningApplication> application = applications.application(target);
    if (!application || isTerminalApplication(*application)) return text;
    const AccessibilityElementRef focused = accessibility.focusedElement(target);
    if (!focused || accessibility.processIdentifier(focused) != target) return text;
    const auto description = accessibility.roleDescription(focused);
    if (!description || description->role == accessibilityRoleTerminal) return text;
    if (fieldSafety(accessibility, focused) != AccessibilityFieldSafety::regular) return text;
    const std::optional<ValueAndSelectedRange> read = readValueAndSelectedRange(accessibility, focused);
    if (!read) return text;
    return needsSeparatingSpace(read->value.left(read->range.location), text) ? QLatin1Char(' ') + text : text;
}

QCoro::Task<DirectInsertion> insertSeparated(AccessibilityPort &accessibility, ApplicationDirectory &applications,
                                             QString text, qint64 target, qint64 own, CancelToken cancel)
{
    auto executor = std::make_shared<SerialExecutor>(QStringLiteral("TextInsertion"));
    // A named operation: GCC 12 destroys a lambda temporary of a co_await expression twice.
    auto operation = [&accessibility, &applications, text, target, own, cancel] {
        const QString offered = separatedFromTextBeforeCaret(accessibility, applications, target, text);
        TextInsertionService service(accessibility, applications);
        return DirectInsertion{service.insert(offered, target, std::nullopt, own, cancel), offered};
    };
    co_return co_await executor->run(std::move(operation));
}

// What became of a direct insertion whose race the caller may have lost. The deadline cannot stop
// a write already on its way to the field: its answer still matters after the race.
struct InsertionAftermath {
    std::optional<DirectInsertion> answer;             // once the insertion has answered
    std::function<void(const DirectInsertion &)> late; // set once the race went on without it
};

QCoro::Task<DirectInsertion> insertAndReport(AccessibilityPort &accessibility, ApplicationDirectory &applications,
                                             QString text, qint64 target, qint64 own, CancelToken cancel,
                                             std::shared_ptr<InsertionAftermath> aftermath)
{
    DirectInsertion done = co_await insertSeparated(accessibility, applications, std::move(text), target, own, cancel);
    aftermath->answer = done;
    if (aftermath->late) aftermath->late(done);
    co_return done;
}

// The spelling's own clipboard text; the user means to paste it, so it is not marked transient.
QList<ClipboardRepresentation> plainText(const QString &text)
{
    return {ClipboardRepresentation{QStringLiteral("text/plain;charset=utf-8"), text.toUtf8()}};
}

// X11 ignores a claim stamped earlier than the last owner's: wait (briefly) for fresh server time.
QCoro::Task<void> waitForFreshClipboardTime(ClipboardPort &clipboard, Clock &clock)
{
    clipboard.prepareToWrite();
    const TimePoint freshBy = clock.now() + clipboardFreshTimeWait;
    while (!clipboard.isPrepared() && clock.now() < freshBy) {
        const bool slept = co_await clock.sleep(clipboardFreshTimePoll);
        (void)slept;
    }
}

} // namespace

// ---- Delivery into another program ----

QCoro::Task<TextDeliveryResult> DictationController::insertIntoTargetApplication(QString text,
                                                                                 qint64 targetProcessIdentifier,
                                                                                 CancelToken token)
{
    QPointer<DictationController> self(this);
    co_await m_permissionManager.refresh();
    if (!self || token.isCancelled()) co_return TextDeliveryResult::notDelivered;

    AccessibilityPort &accessibility = *m_ports.accessibility;
    ApplicationDirectory &applications = *m_ports.applications;
    const qint64 own = ownProcessIdentifier();
    // The deadline's token reaches the insertion, which stops before writing once it is cancelled.
    auto aftermath = std::make_shared<InsertionAftermath>();
    const qint64 dictation = m_captureStartGeneration;
    auto insert = [&accessibility, &applications, text, targetProcessIdentifier, own, aftermath](CancelToken racer) {
        return insertAndReport(accessibility, applications, text, targetProcessIdentifier, own, racer, aftermath);
    };
    auto inserting = runWithDeadline(m_clock, insertionDeadline, std::move(insert), token);
    const auto result = co_await std::move(inserting);
    if (!self) co_return TextDeliveryResult::notDelivered;
    if (result.timedOut()) {
        // A write already under way when the race was lost may still land.
        aftermath->late = [self, dictation, text](const DirectInsertion &done) {
            if (self && done.outcome.kind == TextInsertionOutcome::Kind::inserted)
                self->acceptLateInsertion(dictation, text, done.outcome);
        };
        if (aftermath->answer) aftermath->late(*aftermath->answer);
    }
    if (token.isCancelled()) co_return TextDeliveryResult::notDelivered;

    if (result.timedOut()) {
        setUndoTarget(std::nullopt);
        setCanUndoLastInsertion(false);
        m_clipboardRecoveryService->prepare(text, targetProcessIdentifier);
        syncCanPasteLatestTranscript();
        setInsertionMessage(insertionTimedOutMessage);
        co_return TextDeliveryResult::timedOut;
    }

    const TextInsertionOutcome &outcome = result.value->outcome;
    const QString &offered = result.value->offered;
    if (outcome.kind == TextInsertionOutcome::Kind::inserted) {
        setInsertedText(text);
        setUndoTarget(outcome.processIdentifier, outcome.insertion);
        setCanUndoLastInsertion(outcome.processIdentifier.has_value());
        setInsertionMessage(insertionSuccessMessage());
        co_return TextDeliveryResult::delivered;
    }

    std::optional<qint64> pasteTarget;
    if (outcome.allowsClipboardRecovery)
        pasteTarget = outcome.processIdentifier ? outcome.processIdentifier : m_sessionTargetProcessIdentifier;
    setUndoTarget(std::nullopt);
    setCanUndoLastInsertion(false);
    m_deliveryRefusedSecureField = outcome.message == insertion_messages::secureField;
    m_clipboardRecoveryService->prepare(offered, pasteTarget);
    syncCanPasteLatestTranscript();
    if (!m_canPasteLatestTranscript) {
        setInsertionMessage(outcome.message);
        co_return TextDeliveryResult::notDelivered;
    }

    const ClipboardPasteOutcome paste = co_await m_clipboardRecoveryService->pastePreparedText(token);
    if (!self) co_return TextDeliveryResult::notDelivered;
    syncCanPasteLatestTranscript();
    if (paste.kind == ClipboardPasteOutcome::Kind::failed) {
        // Refused remote control is the one reason nothing landed: the field the direct route
        // missed (a terminal offers none) is beside the point.
        const bool refused = m_permissionManager.syntheticKeysConsent() == SyntheticKeysConsent::refused;
        offerPasteAgainAfter(paste, refused ? paste.message
                                            : paste_messages::afterDirectInsertion(outcome.message, paste.message));
        if (refused) m_refusedConsentMessage = m_insertionMessage;
        m_deliveryLeftQuestionOpen = paste.message == paste_messages::confirmationUnanswered;
        co_return TextDeliveryResult::notDelivered;
    }
    recordPastedDelivery(text, paste);
    co_return TextDeliveryResult::delivered;
}

void DictationController::offerPasteAgainAfter(const ClipboardPasteOutcome &paste, const QString &message)
{
    // A question of the target that may still paste the text, a target that is gone, no way to
    // paste at all: another paste could only give the text twice or fail. The text stays for
    // copying.
    syncCanPasteLatestTranscript();
    if (!paste.canPasteAgain) setCanPasteLatestTranscript(false);
    static const QString saysSo = QStringLiteral("kan opnieuw worden geplakt");
    if (m_canPasteLatestTranscript && !message.contains(saysSo))
        setInsertionMessage(message + QLatin1Char(' ') + pasteAgainOfferedNotice);
    else
        setInsertionMessage(message);
}

void DictationController::handleSyntheticKeysConsentChanged()
{
    if (!m_refusedConsentMessage || m_permissionManager.syntheticKeysConsent() != SyntheticKeysConsent::granted) return;
    const QString refusal = *std::exchange(m_refusedConsentMessage, std::nullopt);
    // A newer message (another dictation, a command) owns the place by now.
    if (!m_insertionMessage.startsWith(refusal)) return;
    // What followed the refusal (the history's notice) still holds.
    const QString after = m_insertionMessage.mid(refusal.size());
    syncCanPasteLatestTranscript();
    const QString now = m_canPasteLatestTranscript
                            ? pasteConsentGivenNotice + QLatin1Char(' ') + pasteAgainOfferedNotice
                            : pasteConsentGivenNotice;
    if (m_lastError.startsWith(refusal)) {
        setLastError({});
        if (m_status == DictationStatus::error) {
            m_completionDismissTask.cancel();
            setStatus(DictationStatus::idle);
        }
    }
    setInsertionMessage(now + after);
}

void DictationController::settleLateDelivery()
{
    // Only the dictation that gave up: a newer one owns the status.
    if (m_status == DictationStatus::listening || m_status == DictationStatus::processing || m_isStartingCapture)
        return;
    setLastError({});
    if (m_status == DictationStatus::error) {
        setStatus(DictationStatus::completed);
        scheduleCompletionDismiss();
    }
}

void DictationController::acceptLateInsertion(qint64 captureStartGeneration, const QString &text,
                                              const TextInsertionOutcome &outcome)
{
    // A newer dictation owns the paste-again and undo state now.
    if (captureStartGeneration != m_captureStartGeneration) return;
    m_lateInsertion = LateInsertion{captureStartGeneration, text, outcome};
    applyLateInsertion();
}

void DictationController::applyLateInsertion()
{
    // The timeout handling is still deciding what to offer: it applies this when it is done.
    if (!m_lateInsertion || m_status == DictationStatus::processing) return;
    const LateInsertion late = *std::exchange(m_lateInsertion, std::nullopt);
    if (late.captureStartGeneration != m_captureStartGeneration) return;
    m_clipboardRecoveryService->prepare(QString(), std::nullopt);
    syncCanPasteLatestTranscript();
    setInsertedText(late.text);
    setUndoTarget(late.outcome.processIdentifier, late.outcome.insertion);
    setCanUndoLastInsertion(late.outcome.processIdentifier.has_value());
    setInsertionMessage(insertionSuccessMessage());
    settleLateDelivery();
}

void DictationController::recordPastedDelivery(const std::optional<QString> &text, const ClipboardPasteOutcome &paste)
{
    if (text) setInsertedText(*text);
    // Nothing takes a paste into a terminal back: no undo is offered that could only fail.
    setUndoTarget(paste.intoTerminal ? std::nullopt : std::optional<qint64>(paste.processIdentifier));
    setCanUndoLastInsertion(!paste.intoTerminal);
    syncCanPasteLatestTranscript();
    setInsertionMessage(modelRewriteWasInserted() ? makeInsertionMessage(m_settings, true) : pastedViaSafeRouteMessage);
}

bool DictationController::modelRewriteWasInserted() const
{
    return m_textState.modelCandidateClassification == TextChangeClassification::automaticallySafe;
}

void DictationController::setInsertedText(const QString &text)
{
    DictationTextState state = m_textState;
    state.insertedText = text;
    setTextState(state);
}

QString DictationController::insertionSuccessMessage() const
{
    return modelRewriteWasInserted() ? makeInsertionMessage(m_settings, false) : insertedMessage;
}

void DictationController::syncCanPasteLatestTranscript()
{
    setCanPasteLatestTranscript(m_clipboardRecoveryService->preparedText.has_value() &&
                                m_clipboardRecoveryService->targetProcessIdentifier.has_value());
}

// Undo runs off the main thread; a target recorded meanwhile waits for it, so the undo never
// reads a target that is being replaced, and the newer target is not lost to the undo's reset.
void DictationController::setUndoTarget(std::optional<qint64> processIdentifier,
                                        std::optional<DirectInsertionRecord> insertion)
{
    if (m_undoIsRunning) {
        m_undoTargetAfterUndo = UndoTarget{processIdentifier, std::move(insertion)};
        return;
    }
    m_textUndoService->setTarget(processIdentifier, std::move(insertion));
}

void DictationController::appendHistoryFailureNotice()
{
    if (!m_sessionHistoryPersistenceFailed) return;
    if (m_insertionMessage.isEmpty())
        setInsertionMessage(historyFailureNotice);
    else if (!m_insertionMessage.contains(historyFailureNotice))
        setInsertionMessage(m_insertionMessage + QLatin1Char(' ') + historyFailureNotice);
}

void DictationController::recordHistoryWriteTime(ContinuousTimePoint start)
{
    if (!m_performanceTrace) return;
    if (const auto milliseconds = durationMilliseconds(start, m_clock.continuousNow()))
        m_performanceTrace->addHistoryWrite(*milliseconds);
}

// ---- Word correction ----

void DictationController::handleDictionaryCorrectionShortcut()
{
    if (m_onboardingDictionaryPracticeIsActive) {
        setOnboardingDictionaryShortcutPressCount(m_onboardingDictionaryShortcutPressCount + 1);
        return;
    }
    if (m_status == DictationStatus::listening || m_status == DictationStatus::processing || m_isStartingCapture) {
        setInsertionMessage(finishDictationFirstMessage);
        return;
    }
    // One capture at a time, and none while the panel asks for the spelling of the word it read:
    // a capture then reads what is in front now (on X11 the panel itself, which takes the
    // keyboard) and takes the word the user is correcting away. A panel that only shows why no
    // word was read gives way to a new attempt.
    if (m_selectedTextCorrectionTask.isActive() || m_selectedTextCorrection) return;
    QPointer<DictationController> self(this);
    m_selectedTextCorrectionTask.start([self](CancelToken token) -> QCoro::Task<> {
        if (self) co_await self->runSelectedTextCapture(token);
    });
}

QCoro::Task<void> DictationController::runSelectedTextCapture(CancelToken token)
{
    QPointer<DictationController> self(this);
    const SelectedTextCaptureOutcome outcome = co_await m_selectedTextCaptureService->capture(token);
    if (!self || token.isCancelled()) co_return;
    if (outcome.request) {
        setSelectedTextCorrectionMessage({});
        setSelectedTextCorrection(outcome.request);
    } else {
        setSelectedTextCorrection(std::nullopt);
        setSelectedTextCorrectionMessage(outcome.message);
    }
}

void DictationController::dismissSelectedTextCorrection()
{
    m_selectedTextCorrectionTask.cancel();
    setSelectedTextCorrection(std::nullopt);
    setSelectedTextCorrectionMessage({});
}

bool DictationController::saveSelectedTextCorrection(const QString &spelling, PersonalDictionaryCategory category)
{
    const QString trimmedSpelling = text::trimmed(spelling);
    if (trimmedSpelling.isEmpty() || !m_selectedTextCorrection) return false;
    const SelectedTextCorrectionRequest request = *m_selectedTextCorrection;
    if (!m_personalDictionaryStore->learnCorrection(request.selectedText, trimmedSpelling, category)) return false;

    setSelectedTextCorrection(std::nullopt);
    setSelectedTextCorrectionMessage({});
    setInsertionMessage(correctionLearnedMessage);
    m_selectedTextReplacementTask.cancel();
    const qint64 generation = ++m_selectedTextReplacementGeneration;
    QPointer<DictationController> self(this);
    m_selectedTextReplacementTask.start(
        [self, request, trimmedSpelling, generation](CancelToken token) -> QCoro::Task<> {
            if (self) co_await self->runSelectedTextReplacement(request, trimmedSpelling, generation, token);
        });
    return true;
}

QCoro::Task<void> DictationController::runSelectedTextReplacement(SelectedTextCorrectionRequest request,
                                                                  QString spelling, qint64 generation,
                                                                  CancelToken token)
{
    QPointer<DictationController> self(this);
    const ClipboardPasteOutcome outcome = co_await m_selectedTextReplacementService->replace(request, spelling, token);
    if (!self || generation != m_selectedTextReplacementGeneration || token.isCancelled()) co_return;
    ApplicationDirectory &applications = *m_ports.applications;
    if (outcome.kind == ClipboardPasteOutcome::Kind::pasted) {
        setInsertionMessage(correctionReplacedMessage);
        applications.activate(outcome.processIdentifier);
        co_return;
    }

    // The spelling goes on the clipboard for the user to paste; it is an explicit copy, so what
    // was there before is not put back.
    ClipboardPort &clipboard = *m_ports.clipboard;
    co_await waitForFreshClipboardTime(clipboard, m_clock);
    if (!self || generation != m_selectedTextReplacementGeneration || token.isCancelled()) co_return;
    QString message = QStringLiteral("Lokaal onthouden. ") + outcome.message;
    if (clipboard.write(plainText(spelling))) message += QStringLiteral(" De juiste spelling staat op je klembord.");
    setInsertionMessage(message);
    if (request.targetProcessIdentifier && applications.application(*request.targetProcessIdentifier))
        applications.activate(*request.targetProcessIdentifier);
}

QCoro::Task<bool> DictationController::writeClipboardText(QString text)
{
    QPointer<DictationController> self(this);
    ClipboardPort &clipboard = *m_ports.clipboard;
    co_await waitForFreshClipboardTime(clipboard, m_clock);
    if (!self) co_return false;
    co_return clipboard.write(plainText(text));
}

} // namespace klarinto
