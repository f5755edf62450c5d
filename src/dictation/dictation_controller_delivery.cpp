// Delivery into other programs and the word correction.
#include "dictation/dictation_controller.h"

#include "delivery/clipboard_snapshot.h"
#include "dictation/permission_manager.h"
#include "foundation/deadline.h"
#include "platform/application_directory.h"
#include "platform/clipboard.h"
#include "platform/settings_store.h"
#include "writing/personal_dictionary_store.h"
#include "writing/text_kit.h"

#include <chrono>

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
const QString previousClipboardRestoredMessage = QStringLiteral("Je vorige klembord is teruggezet.");
const QString previousClipboardKeptNewerMessage =
    QStringLiteral("Je klembord is intussen gewijzigd en is daarom niet teruggezet.");

constexpr Duration insertionDeadline = 2s;
constexpr Duration clipboardFreshTimeWait = 900ms;
constexpr Duration clipboardFreshTimePoll = 40ms;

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
    auto insert = [&accessibility, &applications, text, targetProcessIdentifier, own](CancelToken racer) {
        return insertOnExecutor(accessibility, applications, text, targetProcessIdentifier, std::nullopt, own, racer);
    };
    auto inserting = runWithDeadline(m_clock, insertionDeadline, std::move(insert), token);
    const auto result = co_await std::move(inserting);
    if (!self || token.isCancelled()) co_return TextDeliveryResult::notDelivered;

    if (result.timedOut()) {
        setUndoTarget(std::nullopt);
        setCanUndoLastInsertion(false);
        m_clipboardRecoveryService->prepare(text, targetProcessIdentifier);
        syncCanPasteLatestTranscript();
        setInsertionMessage(insertionTimedOutMessage);
        co_return TextDeliveryResult::timedOut;
    }

    const TextInsertionOutcome &outcome = *result.value;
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
    m_clipboardRecoveryService->prepare(text, pasteTarget);
    syncCanPasteLatestTranscript();
    if (!m_canPasteLatestTranscript) {
        setInsertionMessage(outcome.message);
        co_return TextDeliveryResult::notDelivered;
    }

    const ClipboardPasteOutcome paste = co_await m_clipboardRecoveryService->pastePreparedText(token);
    if (!self) co_return TextDeliveryResult::notDelivered;
    syncCanPasteLatestTranscript();
    if (paste.kind == ClipboardPasteOutcome::Kind::failed) {
        setInsertionMessage(outcome.message + QLatin1Char(' ') + paste.message);
        co_return TextDeliveryResult::notDelivered;
    }
    recordPastedDelivery(text, paste.processIdentifier);
    co_return TextDeliveryResult::delivered;
}

void DictationController::recordPastedDelivery(const std::optional<QString> &text, qint64 processIdentifier)
{
    if (text) setInsertedText(*text);
    setUndoTarget(processIdentifier);
    setCanUndoLastInsertion(true);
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
    if (m_selectedTextCorrectionTask.isActive()) return;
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

    // The spelling goes on the clipboard for the user to paste; what was there before is kept so
    // that it can be put back.
    ClipboardPort &clipboard = *m_ports.clipboard;
    co_await waitForFreshClipboardTime(clipboard, m_clock);
    if (!self || generation != m_selectedTextReplacementGeneration || token.isCancelled()) co_return;
    // When the clipboard still holds the spelling of an earlier failure, the user's own clipboard
    // is the one kept then.
    const bool holdsEarlierSpelling =
        m_clipboardBeforeCorrection && clipboard.changeCount() == m_clipboardBeforeCorrection->changeCountAfterWrite;
    const ClipboardSnapshot previous =
        holdsEarlierSpelling ? m_clipboardBeforeCorrection->snapshot : captureClipboardSnapshot(clipboard);
    QString message = QStringLiteral("Lokaal onthouden. ") + outcome.message;
    if (clipboard.write(plainText(spelling))) {
        const bool wasRestorable = m_clipboardBeforeCorrection.has_value();
        m_clipboardBeforeCorrection = ClipboardBeforeCorrection{previous, clipboard.changeCount()};
        if (!wasRestorable) Q_EMIT canRestoreClipboardBeforeCorrectionChanged();
        message += QStringLiteral(" De juiste spelling staat op je klembord. Je vorige klembord kun je terugzetten.");
    }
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

void DictationController::restoreClipboardBeforeCorrection()
{
    if (!m_clipboardBeforeCorrection) return;
    const ClipboardBeforeCorrection kept = *std::exchange(m_clipboardBeforeCorrection, std::nullopt);
    Q_EMIT canRestoreClipboardBeforeCorrectionChanged();
    ClipboardPort &clipboard = *m_ports.clipboard;
    // Something newer than the spelling is the user's own: it stays.
    if (clipboard.changeCount() != kept.changeCountAfterWrite) {
        setInsertionMessage(previousClipboardKeptNewerMessage);
        return;
    }
    restoreClipboardSnapshot(clipboard, kept.snapshot);
    setInsertionMessage(previousClipboardRestoredMessage);
}

} // namespace klarinto
