#include "delivery/clipboard_recovery_service.h"

#include "delivery/text_insertion_service.h"

#include "foundation/main_thread.h"
#include "platform/desktop_session.h"

namespace klarinto {

namespace pm = paste_messages;

QCoro::Task<std::optional<ClipboardSnapshot>> captureClipboardSnapshot(ClipboardPort &clipboard)
{
    const auto offered = co_await clipboard.snapshot(clipboardSnapshotDeadline);
    if (!offered) co_return std::nullopt;
    co_return makeClipboardSnapshot(*offered);
}

void restoreClipboardSnapshot(ClipboardPort &clipboard, const ClipboardSnapshot &snapshot)
{
    // The X11 clipboard holds one item; its formats are written back as one.
    QList<ClipboardRepresentation> representations;
    for (const auto &item : snapshot.items) representations.append(item.representations);
    clipboard.write(representations);
}

QCoro::Task<bool> waitUntilFrontmost(ApplicationDirectory &applications, Clock &clock, qint64 pid, CancelToken cancel)
{
    if (applications.frontmostProcessIdentifier() != pid) applications.activate(pid);
    const TimePoint deadline = clock.now() + reactivationTimeout;
    for (;;) {
        if (applications.frontmostProcessIdentifier() == pid) co_return true;
        if (clock.now() >= deadline || cancel.isCancelled()) co_return false;
        const bool slept = co_await clock.sleep(reactivationPollInterval, cancel);
        (void)slept;
    }
}

QCoro::Task<> waitUntilPrepared(ClipboardPort &clipboard, Clock &clock, Duration timeout)
{
    const TimePoint freshBy = clock.now() + timeout;
    while (!clipboard.isPrepared() && clock.now() < freshBy) {
        const bool refreshed = co_await clock.sleep(reactivationPollInterval);
        (void)refreshed;
    }
}

QCoro::Task<TargetReadiness> bringTargetForward(ApplicationDirectory &applications, Clock &clock, qint64 pid,
                                                CancelToken cancel)
{
    const bool front = co_await waitUntilFrontmost(applications, clock, pid, cancel);
    if (cancel.isCancelled()) co_return TargetReadiness::cancelled;
    if (!front || applications.frontmostProcessIdentifier() != pid) co_return TargetReadiness::notFrontmost;
    const bool settled = co_await clock.sleep(pasteSettleDelay, cancel);
    (void)settled;
    if (cancel.isCancelled()) co_return TargetReadiness::cancelled;
    if (applications.frontmostProcessIdentifier() != pid) co_return TargetReadiness::movedAway;
    co_return TargetReadiness::ready;
}

QCoro::Task<bool> waitForModifierRelease(KeyboardSynthesizer &keyboard, Clock &clock, CancelToken cancel)
{
    const TimePoint deadline = clock.now() + modifierReleaseTimeout;
    for (;;) {
        if (!keyboard.modifiersHeld()) co_return true;
        if (clock.now() >= deadline || cancel.isCancelled()) co_return false;
        const bool slept = co_await clock.sleep(modifierPollInterval, cancel);
        (void)slept;
    }
}

ClipboardRecoveryService::ClipboardRecoveryService(ClipboardPort &clipboard, ApplicationDirectory &applications,
                                                   KeyboardSynthesizer &keyboard, AccessibilityPort &accessibility,
                                                   Clock &clock)
    : m_clipboard(clipboard), m_applications(applications), m_keyboard(keyboard), m_clock(clock),
      m_safety(accessibility, clock)
{}

void ClipboardRecoveryService::prepare(const QString &text, std::optional<qint64> pid)
{
    preparedText = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    targetProcessIdentifier = pid;
    m_targetStartTime.reset();
    if (pid)
        if (const auto app = m_applications.application(*pid)) m_targetStartTime = app->startTime;
}

namespace {

bool sameTextButLineEnds(const std::optional<QString> &onClipboard, const QString &text)
{
    if (!onClipboard) return false;
    const auto unified = [](QString s) { return s.replace(QLatin1String("\r\n"), QLatin1String("\n")); };
    return unified(*onClipboard) == unified(text);
}

struct WrittenClipboard {
    ClipboardSnapshot snapshot;
    quint64 changeCount = 0;
};

} // namespace

QString paste_messages::withoutSyntheticKeys(bool refused, const QString &ownPasteKeys, bool asSelection)
{
    const QString why = refused ? QStringLiteral("Je desktop gaf geen toestemming voor bediening op afstand, dus "
                                                 "Klarinto kan niet in andere apps plakken")
                                : QStringLiteral("Plakken in andere apps is in een Wayland-sessie niet beschikbaar");
    if (ownPasteKeys.isEmpty()) return why + QStringLiteral("; je tekst is behouden.");
    if (asSelection)
        return why + QStringLiteral("; je tekst staat klaar als selectie, plak hem zelf met %1.").arg(ownPasteKeys);
    return why + QStringLiteral("; je tekst staat op het klembord, plak hem zelf met %1.").arg(ownPasteKeys);
}

QString paste_messages::afterDirectInsertion(const QString &insertionMessage, const QString &pasteMessage)
{
    namespace im = insertion_messages;
    if (insertionMessage == im::clipboardRoute) return pasteMessage;
    const bool sameEvent = pasteMessage == noSafeField &&
                           (insertionMessage == im::noFocusedField || insertionMessage == im::unverifiedField);
    if (!sameEvent) return insertionMessage + QLatin1Char(' ') + pasteMessage;
    return insertionMessage.chopped(1) + QStringLiteral("; je tekst is behouden.");
}

QString ClipboardRecoveryService::withoutSyntheticKeys(const QString &text, const RunningApplication &application)
{
    if (!currentDesktopSession().wayland) return pm::notPrepared;
    const bool refused = m_keyboard.consent() == SyntheticKeysConsent::refused;
    if (!m_clipboard.reachesOtherPrograms()) return pm::withoutSyntheticKeys(refused, QString());
    // The user's own paste keys still reach the program in front: the text waits there for them,
    // and the user's clipboard gives way to it as a copy of their own would. A terminal without a
    // clipboard shortcut of its own pastes only the selection, with Shift-Insert; the others take
    // Control-Shift-V, their Control-V being a key for the program they run.
    if (isTerminalWithoutAccessibility(application)) {
        if (m_clipboard.writeTransientPrimaryText(text))
            return pm::withoutSyntheticKeys(refused, QStringLiteral("Shift+Insert"), true);
        return pm::withoutSyntheticKeys(refused, QString());
    }
    if (!m_clipboard.writeTransientText(text)) return pm::withoutSyntheticKeys(refused, QString());
    return pm::withoutSyntheticKeys(refused, isTerminalApplication(application) ? QStringLiteral("Ctrl+Shift+V")
                                                                                : QStringLiteral("Ctrl+V"));
}

QCoro::Task<ClipboardPasteOutcome> ClipboardRecoveryService::pastePreparedText(CancelToken cancel)
{
    assertMainThread();
    using O = ClipboardPasteOutcome;
    if (!preparedText || !targetProcessIdentifier) co_return O::failed(pm::nothingPrepared, false);
    const QString text = *preparedText;
    const qint64 pid = *targetProcessIdentifier;
    const auto application = m_applications.application(pid);
    // A process identifier kept for minutes may belong to another program by now.
    if (!application || (m_targetStartTime && application->startTime != *m_targetStartTime))
        co_return O::failed(pm::targetGone, false);
    if (!m_keyboard.isAvailable()) co_return O::failed(withoutSyntheticKeys(text, *application), false);
    const TimePoint started = m_clock.now();

    m_clipboard.prepareToWrite();
    const TargetReadiness readiness = co_await bringTargetForward(m_applications, m_clock, pid, cancel);
    switch (readiness) {
    case TargetReadiness::cancelled:
        co_return O::failed(pm::stopped);
    case TargetReadiness::notFrontmost:
        co_return O::failed(pm::notReactivated);
    case TargetReadiness::movedAway:
        co_return O::failed(pm::changed);
    case TargetReadiness::ready:
        break;
    }

    if (isTerminalWithoutAccessibility(*application))
        co_return co_await pasteThroughPrimarySelection(text, pid, started, cancel);

    // The field is checked before anything goes on the clipboard: a password field never sees
    // the text there, not even for a moment.
    const TextInputFrameworkKind kind = co_await m_safety.textInputFrameworkKind(m_applications, *application);
    // A terminal's text is its screen, where the shell may show a paste otherwise.
    const std::optional<QString> shown =
        isTerminalApplication(*application) ? std::nullopt : std::optional<QString>(text);
    const auto token = co_await m_safety.beginPasteObservation(pid, kind, cancel, shown);
    if (!token) co_return O::failed(cancel.isCancelled() ? pm::stopped : pm::noSafeField);

    // A synthetic Control-V pressed while the user still holds Alt reaches the target as
    // Control-Alt-V.
    const bool released = co_await waitForModifierRelease(m_keyboard, m_clock, cancel);
    if (!released || cancel.isCancelled()) {
        co_await m_safety.endPasteObservation(*token);
        co_return O::failed(cancel.isCancelled() ? pm::stopped : pm::modifiersHeld);
    }

    // Written over without a copy, the user's clipboard would be gone for good: an owner that does
    // not hand it over means no paste at all.
    const quint64 beforeSnapshot = m_clipboard.changeCount();
    const std::optional<ClipboardSnapshot> saved = co_await captureClipboardSnapshot(m_clipboard);
    if (!saved || m_clipboard.changeCount() != beforeSnapshot) {
        co_await m_safety.endPasteObservation(*token);
        co_return O::failed(!saved ? pm::clipboardUnreadable : pm::changed);
    }
    const ClipboardSnapshot snapshot = *saved;
    if (!m_clipboard.writeTransientText(text)) {
        // The clipboard still holds what was there: pasting now would paste that.
        co_await m_safety.endPasteObservation(*token);
        co_return O::failed(pm::notPrepared);
    }
    const quint64 written = m_clipboard.changeCount();

    auto restoreGuarded = [this, &snapshot, written, &text](bool pastePosted, int requestsBefore,
                                                            TimePoint postedAt) -> QCoro::Task<void> {
        for (;;) {
            ClipboardRestoreState state;
            state.changeCountAfterWrite = written;
            state.currentChangeCount = m_clipboard.changeCount();
            state.pasteKeyPosted = pastePosted;
            state.dataRequestsSincePaste = m_clipboard.dataRequestCount() - requestsBefore;
            state.gracePeriodPassed = m_clock.now() - postedAt >= clipboardFetchGracePeriod;
            // A terminal that warns before it pastes several lines puts the text it showed back on
            // the clipboard itself (GTK offers it with CR LF line ends): no newer content of the
            // user's.
            if (state.currentChangeCount != written) {
                // Read like the snapshot, off this thread: the new owner may not answer at all, and
                // what cannot be read is not ours to replace.
                const auto offered = co_await m_clipboard.snapshot(clipboardSnapshotDeadline);
                state.targetPutOurTextBack = offered && sameTextButLineEnds(clipboardText(*offered), text);
            }
            const ClipboardRestoreDecision decision = decideClipboardRestore(state);
            if (decision == ClipboardRestoreDecision::restore) restoreClipboardSnapshot(m_clipboard, snapshot);
            if (decision != ClipboardRestoreDecision::waitForTarget) co_return;
            // Not cancellable: restoring early would paste the user's own clipboard instead.
            const bool slept = co_await m_clock.sleep(reactivationPollInterval);
            (void)slept;
        }
    };
    auto stillAimed = [&] {
        return m_applications.frontmostProcessIdentifier() == pid && m_clipboard.changeCount() == written;
    };
    auto giveUp = [&](const QString &message) -> QCoro::Task<ClipboardPasteOutcome> {
        co_await m_safety.endPasteObservation(*token);
        co_await restoreGuarded(false, 0, m_clock.now());
        co_return O::failed(message);
    };

    if (cancel.isCancelled()) co_return co_await giveUp(pm::stopped);
    if (!stillAimed()) co_return co_await giveUp(pm::changed);
    if (m_clock.now() - started > pastePreparationBudget) co_return co_await giveUp(pm::tooSlow);

    const int requestsBefore = m_clipboard.dataRequestCount();
    const bool terminal = token->fieldIsTerminal || isTerminalApplication(*application);
    const bool pressedMenu = co_await m_safety.pressPasteMenuItem(pid);
    if (!pressedMenu) {
        // The menu search may have taken a while: look again right before the key goes out.
        if (!stillAimed()) co_return co_await giveUp(pm::changed);
        if (m_clock.now() - started > pastePreparationBudget) co_return co_await giveUp(pm::tooSlow);
        const SyntheticShortcut shortcut = terminal ? SyntheticShortcut::terminalPaste : SyntheticShortcut::paste;
        if (!m_keyboard.press(shortcut)) {
            m_keyboard.release(shortcut);
            co_return co_await giveUp(pm::notPrepared);
        }
        const bool gap = co_await m_clock.sleep(pasteKeyGap);
        (void)gap;
        m_keyboard.release(shortcut);
        // A key the user still held can turn the chord into one of our own shortcuts, where the
        // desktop cannot tell us what is held: then nothing was pasted.
        const bool delivered = co_await m_keyboard.chordDelivered(shortcut);
        if (!delivered) co_return co_await giveUp(pm::modifiersHeld);
    }
    const TimePoint postedAt = m_clock.now();

    PasteLanding landing = co_await m_safety.awaitPasteLanded(*token, pasteConfirmationTimeout, cancel);
    if (landing == PasteLanding::confirmationOpen) {
        // The terminal asks the user before it pastes (several lines could run as commands). The
        // text stays on the clipboard, where the confirmation may read it, until the user has
        // answered; only the field's change after that counts.
        setAwaitingConfirmation(true);
        const ConfirmationAnswer answer =
            co_await m_safety.awaitConfirmationAnswered(*token, userConfirmationTimeout, cancel);
        setAwaitingConfirmation(false);
        if (answer == ConfirmationAnswer::unanswered) {
            co_await restoreGuarded(true, requestsBefore, postedAt);
            // The question may still be open: confirmed now, it pastes nothing, so paste again
            // cannot give the text twice.
            if (cancel.isCancelled()) co_return O::failed(pm::stopped, false);
            co_return O::failed(pm::confirmationUnanswered);
        }
        // A claim of the clipboard stamped before the terminal's own would be ignored.
        m_clipboard.prepareToWrite();
        if (answer == ConfirmationAnswer::closed)
            landing = co_await m_safety.awaitPasteLanded(*token, pasteConfirmationTimeout, cancel);
        else
            landing = PasteLanding::landed;
        co_await waitUntilPrepared(m_clipboard, m_clock, modifierReleaseTimeout);
        co_await restoreGuarded(true, requestsBefore, postedAt);
        if (landing != PasteLanding::landed) {
            co_await m_safety.endPasteObservation(*token);
            co_return O::failed(pm::confirmationDeclined);
        }
        pasted();
        co_return O::pasted(pid, true, terminal);
    }
    co_await restoreGuarded(true, requestsBefore, postedAt);
    const bool fetched = m_clipboard.dataRequestCount() > requestsBefore;
    // A target that fetched the text late may show it a moment later.
    if (landing == PasteLanding::notArrived && fetched)
        landing = co_await m_safety.awaitPasteLanded(*token, pasteConfirmationTimeout, cancel);
    if (landing == PasteLanding::notArrived) {
        // The field, read to the end, does not hold the text: whatever the target did with what it
        // fetched (an editor still loading its file takes no input), the text did not arrive.
        co_await m_safety.endPasteObservation(*token);
        co_return O::failed(pm::notConfirmed);
    }
    const bool landed = landing == PasteLanding::landed;
    if (!landed && !fetched) co_return O::failed(pm::notConfirmed);
    pasted();
    co_return O::pasted(pid, landed, terminal);
}

void ClipboardRecoveryService::setAwaitingConfirmation(bool waiting)
{
    if (m_awaitingConfirmation == waiting) return;
    m_awaitingConfirmation = waiting;
    if (awaitingConfirmationChanged) awaitingConfirmationChanged(waiting);
}

void ClipboardRecoveryService::pasted()
{
    preparedText.reset();
    targetProcessIdentifier.reset();
    m_targetStartTime.reset();
}

QCoro::Task<ClipboardPasteOutcome> ClipboardRecoveryService::pasteThroughPrimarySelection(QString text, qint64 pid,
                                                                                          TimePoint started,
                                                                                          CancelToken cancel)
{
    using O = ClipboardPasteOutcome;
    // Such a terminal has no field to check and no Edit menu to press; it asks for the primary
    // selection when it handles Shift-Insert, which is all the confirmation there is. The user's
    // clipboard is never touched.
    const bool released = co_await waitForModifierRelease(m_keyboard, m_clock, cancel);
    if (cancel.isCancelled()) co_return O::failed(pm::stopped);
    if (!released) co_return O::failed(pm::modifiersHeld);
    if (m_applications.frontmostProcessIdentifier() != pid) co_return O::failed(pm::changed);
    if (m_clock.now() - started > pastePreparationBudget) co_return O::failed(pm::tooSlow);

    // Read off this thread like the clipboard: the selection's owner may never answer, and a
    // selection that cannot be read cannot be put back either.
    const SelectionTextRead read = co_await m_clipboard.primaryText(clipboardSnapshotDeadline);
    if (cancel.isCancelled()) co_return O::failed(pm::stopped);
    if (!read.answered) co_return O::failed(pm::clipboardUnreadable);
    if (m_applications.frontmostProcessIdentifier() != pid) co_return O::failed(pm::changed);
    const std::optional<QString> usersSelection = read.text;
    if (!m_clipboard.writeTransientPrimaryText(text)) co_return O::failed(pm::notPrepared);
    const quint64 written = m_clipboard.primaryChangeCount();
    const int requestsBefore = m_clipboard.dataRequestCount();
    auto restoreGuarded = [this, &usersSelection, written, requestsBefore](bool pastePosted,
                                                                           TimePoint postedAt) -> QCoro::Task<void> {
        for (;;) {
            ClipboardRestoreState state;
            state.changeCountAfterWrite = written;
            state.currentChangeCount = m_clipboard.primaryChangeCount();
            state.pasteKeyPosted = pastePosted;
            state.dataRequestsSincePaste = m_clipboard.dataRequestCount() - requestsBefore;
            state.gracePeriodPassed = m_clock.now() - postedAt >= clipboardFetchGracePeriod;
            const ClipboardRestoreDecision decision = decideClipboardRestore(state);
            if (decision == ClipboardRestoreDecision::restore) m_clipboard.restorePrimaryText(usersSelection);
            if (decision != ClipboardRestoreDecision::waitForTarget) co_return;
            const bool slept = co_await m_clock.sleep(reactivationPollInterval);
            (void)slept;
        }
    };
    if (cancel.isCancelled() || m_applications.frontmostProcessIdentifier() != pid) {
        co_await restoreGuarded(false, m_clock.now());
        co_return O::failed(cancel.isCancelled() ? pm::stopped : pm::changed);
    }

    const bool pressed = m_keyboard.press(SyntheticShortcut::primaryPaste);
    if (pressed) {
        const bool gap = co_await m_clock.sleep(pasteKeyGap);
        (void)gap;
    }
    m_keyboard.release(SyntheticShortcut::primaryPaste);
    if (!pressed) {
        co_await restoreGuarded(false, m_clock.now());
        co_return O::failed(pm::notPrepared);
    }
    const bool delivered = co_await m_keyboard.chordDelivered(SyntheticShortcut::primaryPaste);
    if (!delivered) {
        co_await restoreGuarded(false, m_clock.now());
        co_return O::failed(pm::modifiersHeld);
    }
    const TimePoint postedAt = m_clock.now();
    const TimePoint deadline = postedAt + pasteConfirmationTimeout;
    while (m_clipboard.dataRequestCount() == requestsBefore && m_clock.now() < deadline) {
        const bool slept = co_await m_clock.sleep(reactivationPollInterval);
        (void)slept;
    }
    co_await restoreGuarded(true, postedAt);
    if (m_clipboard.dataRequestCount() == requestsBefore) co_return O::failed(pm::notConfirmed);
    pasted();
    co_return O::pasted(pid, false, true);
}

} // namespace klarinto
