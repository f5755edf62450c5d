/*
 * Reads the word selected in another application and puts a corrected one in its place. A capture
 * asks Accessibility first, on an executor, and turns to the clipboard service only when that
 * result says a copy may be tried. The clipboard service saves the user's contents, takes the text
 * from the primary selection or a synthetic copy, and puts the contents back. A replacement tries
 * direct insertion, and otherwise copies again to prove the selection is unchanged before it
 * pastes. Process id and clipboard change count are the evidence that target and clipboard stayed
 * the same between steps.
 */
#include "delivery/selected_text_services.h"

#include "delivery/selection_text.h"
#include "delivery/unicode_text.h"
#include "foundation/main_thread.h"
#include "platform/desktop_session.h"

namespace klarinto {

namespace sm = selection_messages;

SelectedTextClipboardCaptureService::SelectedTextClipboardCaptureService(ClipboardPort &clipboard,
                                                                         ApplicationDirectory &applications,
                                                                         KeyboardSynthesizer &keyboard,
                                                                         AccessibilityPort &accessibility, Clock &clock)
    : m_clipboard(clipboard), m_applications(applications), m_keyboard(keyboard), m_clock(clock),
      m_safety(accessibility, clock)
{}

// Runs in a fixed order: bring the target forward, save the clipboard, try the primary selection,
// and only then press copy. Until the key goes out, each exit leaves the clipboard contents as
// they were. The target must be another running process; an empty id, or our own, fails at once.
QCoro::Task<ClipboardCopyOutcome> SelectedTextClipboardCaptureService::captureViaCopy(std::optional<qint64> target,
                                                                                      CancelToken cancel)
{
    assertMainThread();
    using O = ClipboardCopyOutcome;
    if (!target || *target == m_applications.ownProcessIdentifier()) co_return O::failed(sm::selectFirst);
    const qint64 pid = *target;
    const auto application = m_applications.application(pid);
    if (!application) co_return O::failed(sm::selectFirst);
    if (!m_keyboard.isAvailable()) co_return O::failed(currentDesktopSession().wayland ? sm::wayland : sm::notReadable);

    // The baseline for the whole capture, taken before the first suspension. Later steps compare
    // against this value, so a write by another program during a wait is noticed.
    const quint64 before = m_clipboard.changeCount();
    // The snapshot is read through the toolkit, which lists the formats of the last owner it
    // has heard of: a copy the user made a moment ago may not have reached it yet.
    m_clipboard.prepareToWrite();

    const TargetReadiness readiness = co_await bringTargetForward(m_applications, m_clock, pid, cancel);
    switch (readiness) {
    case TargetReadiness::cancelled:
        co_return O::failed(sm::stopped);
    case TargetReadiness::notFrontmost:
        co_return O::failed(sm::notReactivated);
    case TargetReadiness::movedAway:
        co_return O::failed(sm::changedBefore);
    case TargetReadiness::ready:
        break;
    }
    // Completes the `prepareToWrite` started above; the time spent bringing the target forward
    // already counts towards it.
    co_await waitUntilPrepared(m_clipboard, m_clock, copyWaitTimeout);
    const std::optional<ClipboardSnapshot> saved = co_await captureClipboardSnapshot(m_clipboard);
    // Checked before `saved`, so a clipboard that changed during the read is reported as changed,
    // even if the read failed as well.
    if (m_clipboard.changeCount() != before) co_return O::failed(sm::changedBefore);
    if (!saved) co_return O::failed(sm::clipboardUnreadable);
    const ClipboardSnapshot snapshot = *saved;

    // X11 keeps the selected text in the primary selection: reading it needs no key at all, and
    // a Control-C in a terminal would interrupt the program running there. But many programs
    // keep the primary selection after their selection is gone, so it counts only where nothing
    // else can tell (a terminal without Accessibility) or where the field shows a selection.
    // Read off this thread: a target that never answers gets no Control-C either.
    const auto fromPrimary = [&]() -> QCoro::Task<std::optional<ClipboardCopyOutcome>> {
        const SelectionTextRead primary = co_await m_clipboard.primarySelectionText(pid, clipboardSnapshotDeadline);
        if (!primary.answered) co_return O::failed(sm::notReadable);
        if (!primary.text) co_return std::nullopt;
        const auto text = normalizedSelectionText(primary.text);
        co_return text ? O::copied(*text, pid, primary.text) : O::failed(sm::tooLong);
    };
    // Decided before any field lookup, since these terminals have no field to look up. An empty
    // primary selection is final here: no key follows.
    if (isTerminalWithoutAccessibility(*application))
        co_return (co_await fromPrimary()).value_or(O::failed(sm::nothingCopied));

    const auto field = co_await m_safety.resolveCaptureField(pid);
    // Without a field that passes the safety service nothing is read, neither from the primary
    // selection nor by a key.
    if (!field) co_return O::failed(sm::noSafeField);
    const bool terminal = field->isTerminal || isTerminalApplication(*application);
    // An empty optional means the primary selection held no text, and the copy below may still be
    // tried. An unanswered read or an unusable text is an outcome of its own and ends the capture.
    if (field->showsSelection)
        if (auto read = co_await fromPrimary()) co_return *read;
    // From here on a key is sent, so a terminal that gave no primary text must stop.
    if (terminal) co_return O::failed(sm::nothingCopied);

    // The reads above suspended, so focus or clipboard may have moved. The same test is repeated
    // after the modifier wait, which suspends too, and nothing suspends between that second test
    // and the key press.
    if (m_applications.frontmostProcessIdentifier() != pid || m_clipboard.changeCount() != before)
        co_return O::failed(sm::changedBefore);
    // A modifier the user still holds would combine with the synthetic shortcut and turn it into
    // another one.
    const bool released = co_await waitForModifierRelease(m_keyboard, m_clock, cancel);
    if (cancel.isCancelled()) co_return O::failed(sm::stopped);
    if (!released) co_return O::failed(sm::modifiersHeld);
    if (m_applications.frontmostProcessIdentifier() != pid || m_clipboard.changeCount() != before)
        co_return O::failed(sm::changedBefore);

    // The release is sent even when the press failed, so a partly delivered shortcut leaves no key
    // down.
    const bool pressed = m_keyboard.press(SyntheticShortcut::copy);
    m_keyboard.release(SyntheticShortcut::copy);
    if (!pressed) co_return O::failed(sm::notReadable);
    const TimePoint deadline = m_clock.now() + copyWaitTimeout;
    // A moved change count is the sign that the copy arrived. The target gets 900 ms; a count that
    // is still equal to the baseline afterwards means nothing was copied.
    while (m_clipboard.changeCount() == before && m_clock.now() < deadline) {
        if (cancel.isCancelled()) co_return O::failed(sm::stopped); // the copy has not arrived: nothing to restore
        // The result can be ignored because the loop tests the token itself. If the copy arrived
        // during this sleep, the loop ends instead, and the clipboard is put back before
        // cancellation is reported.
        const bool slept = co_await m_clock.sleep(reactivationPollInterval, cancel);
        (void)slept;
    }
    if (m_clipboard.changeCount() == before) co_return O::failed(sm::nothingCopied);

    // Marks the copy itself. If the baseline was 7 and the copy made it 8, a 9 after the reads
    // below means another program wrote since.
    const quint64 copied = m_clipboard.changeCount();
    // Reading the copy asks the target for it stamped with the last server time this program
    // saw, and the target turns away a request older than its copy; our claim to put the user's
    // clipboard back must be stamped later than the copy too. Fresh time first.
    m_clipboard.prepareToWrite();
    co_await waitUntilPrepared(m_clipboard, m_clock, copyWaitTimeout);
    const auto copy = co_await m_clipboard.snapshot(clipboardSnapshotDeadline);
    const std::optional<QString> selection = copy ? clipboardText(*copy) : std::nullopt;
    const auto text = normalizedSelectionText(selection);
    // Stands before the returns below, so a cancelled or unreadable copy does not cost the user
    // the old contents. If the count moved past the copy, the newer contents stay.
    if (m_clipboard.changeCount() == copied) restoreClipboardSnapshot(m_clipboard, snapshot);
    if (cancel.isCancelled()) co_return O::failed(sm::stopped);
    if (!copy) co_return O::failed(sm::notReadable);
    // Also covers a copy that holds no text at all: `selection` is then empty and the outcome is
    // the same message.
    co_return text ? O::copied(*text, pid, selection) : O::failed(sm::tooLong);
}

// Takes the selection the element reports if it normalizes to something usable. Otherwise it cuts
// the selection out of the element's value by its range, which needs both to be present; an empty
// result sends the caller to the clipboard route.
std::optional<QString> readSelectedTextForCorrection(AccessibilityPort &accessibility,
                                                     const AccessibilityElementRef &element)
{
    if (const auto selected = accessibility.selectedText(element))
        if (const auto text = normalizedSelectionText(selected)) return text;
    const auto value = accessibility.value(element);
    const auto range = accessibility.selectedRange(element);
    if (!value || !range) return std::nullopt;
    return selectedTextInValue(*value, range->location, range->length);
}

AccessibilitySelectedTextCaptureService::AccessibilitySelectedTextCaptureService(AccessibilityPort &accessibility,
                                                                                 ApplicationDirectory &applications)
    : m_accessibility(accessibility), m_applications(applications)
{}

// Sorts the focus into three outcomes. `selected` carries a finished request, `clipboard` names
// the process a copy may try, and `unavailable` carries a message and stops the capture. Secure
// and unknown fields stop it before any text is read.
AccessibilitySelectedTextCaptureService::Result AccessibilitySelectedTextCaptureService::captureNow()
{
    using K = Result::Kind;
    auto &ax = m_accessibility;
    if (!ax.isTrusted()) return {K::unavailable, {}, {}, sm::notTrusted};
    std::optional<qint64> fallback = m_applications.frontmostProcessIdentifier();
    // With our own window in front there is no target, so the lookup below falls back to the focus
    // last seen.
    if (fallback == m_applications.ownProcessIdentifier()) fallback.reset();
    // There is no system-wide focused element on AT-SPI: the frontmost application's own focus
    // counts, and the focus last seen anywhere only when nothing is in front.
    const AccessibilityElementRef focused = fallback ? ax.focusedElement(*fallback) : ax.systemFocusedElement();
    // The id may be empty here; `SelectedTextCaptureService::capture` then asks the user to select
    // something first.
    if (!focused) return {K::clipboard, {}, fallback, {}};
    const auto description = ax.roleDescription(focused);
    const std::optional<qint64> pid = ax.processIdentifier(focused);
    // Comes before the safety check, so a terminal gets the clipboard route whatever that check
    // would say about it. The element's own process is preferred over the frontmost one.
    if (description && description->role == accessibilityRoleTerminal)
        return {K::clipboard, {}, pid ? pid : fallback, {}};
    switch (fieldSafety(ax, focused)) {
    case AccessibilityFieldSafety::secure:
        return {K::unavailable, {}, {}, sm::secureField};
    case AccessibilityFieldSafety::unknown:
        return {K::unavailable, {}, {}, sm::unknownField};
    case AccessibilityFieldSafety::regular:
        break;
    }
    if (const auto text = readSelectedTextForCorrection(ax, focused)) {
        std::optional<QString> name;
        if (pid)
            if (const auto app = m_applications.application(*pid); app && !app->name.isEmpty()) name = app->name;
        return {K::selected, SelectedTextCorrectionRequest{QUuid::createUuid(), *text, name, pid}, {}, {}};
    }
    return {K::clipboard, {}, pid ? pid : fallback, {}};
}

QCoro::Task<AccessibilitySelectedTextCaptureService::Result> AccessibilitySelectedTextCaptureService::capture()
{
    // The lambda holds `this`, so the service must outlive the task.
    co_return co_await m_executor.run([this] { return captureNow(); });
}

SelectedTextCaptureService::SelectedTextCaptureService(SelectedTextClipboardCaptureService &clipboardCapture,
                                                       AccessibilitySelectedTextCaptureService &accessibilityCapture,
                                                       ApplicationDirectory &applications)
    : m_clipboardCapture(clipboardCapture), m_accessibilityCapture(accessibilityCapture), m_applications(applications)
{}

QCoro::Task<SelectedTextCaptureOutcome> SelectedTextCaptureService::capture(CancelToken cancel)
{
    using K = AccessibilitySelectedTextCaptureService::Result::Kind;
    // Of the three kinds only `clipboard` continues to a copy. `unavailable` must end here, or a
    // secure field would be tried a second way.
    const AccessibilitySelectedTextCaptureService::Result result = co_await m_accessibilityCapture.capture();
    if (result.kind == K::selected) co_return SelectedTextCaptureOutcome{result.request, {}};
    if (result.kind == K::unavailable) co_return SelectedTextCaptureOutcome{std::nullopt, result.message};
    if (!result.processIdentifier) co_return SelectedTextCaptureOutcome{std::nullopt, sm::selectFirst};
    const ClipboardCopyOutcome copy = co_await m_clipboardCapture.captureViaCopy(result.processIdentifier, cancel);
    if (copy.kind == ClipboardCopyOutcome::Kind::failed)
        co_return SelectedTextCaptureOutcome{std::nullopt, copy.message};
    std::optional<QString> name;
    // A process that is gone or has an empty name still gives a request, just without a name.
    if (const auto app = m_applications.application(copy.processIdentifier); app && !app->name.isEmpty())
        name = app->name;
    co_return SelectedTextCaptureOutcome{
        SelectedTextCorrectionRequest{QUuid::createUuid(), copy.text, name, copy.processIdentifier}, {}};
}

QCoro::Task<TextInsertionOutcome> insertOnExecutor(AccessibilityPort &accessibility, ApplicationDirectory &applications,
                                                   const QString &text, qint64 target,
                                                   const std::optional<QString> &expected, qint64 own,
                                                   CancelToken cancel)
{
    // The executor stays in this coroutine's frame until the operation ends. The operation owns
    // copies of both texts, because the parameters are references; the two ports stay references
    // and must outlive the task.
    auto executor = std::make_shared<SerialExecutor>(QStringLiteral("TextInsertion"));
    auto operation = [&accessibility, &applications, text = QString(text), target, expected = std::optional(expected),
                      own, cancel] {
        TextInsertionService service(accessibility, applications);
        return service.insert(text, target, expected, own, cancel);
    };
    co_return co_await executor->run(std::move(operation));
}

QCoro::Task<std::optional<QString>> undoOnExecutor(TextUndoService &undo, KeyboardSynthesizer &keyboard, Clock &clock)
{
    const CancelToken never;
    // The token is never cancelled, so this wait ends by release or by its own limit. If modifiers
    // are still down, the undo is not attempted.
    const bool released = co_await waitForModifierRelease(keyboard, clock, never);
    if (!released) co_return insertion_messages::undoNotPrepared;
    auto executor = std::make_shared<SerialExecutor>(QStringLiteral("TextUndo"));
    auto operation = [&undo] { return undo.undo(); };
    co_return co_await executor->run(std::move(operation));
}

SelectedTextReplacementService::SelectedTextReplacementService(SelectedTextClipboardCaptureService &clipboardCapture,
                                                               ClipboardRecoveryService &clipboardRecovery,
                                                               AccessibilityPort &accessibility,
                                                               ApplicationDirectory &applications)
    : m_clipboardCapture(clipboardCapture), m_clipboardRecovery(clipboardRecovery), m_accessibility(accessibility),
      m_applications(applications)
{}

QCoro::Task<ClipboardPasteOutcome> SelectedTextReplacementService::replace(const SelectedTextCorrectionRequest &request,
                                                                           const QString &replacement,
                                                                           CancelToken cancel)
{
    using O = ClipboardPasteOutcome;
    // Both arguments are references, and the caller's objects may be gone after the first
    // suspension. Everything below uses these copies.
    const SelectedTextCorrectionRequest captured = request;
    const QString spelling = replacement;
    if (!captured.targetProcessIdentifier) co_return O::failed(sm::targetUnavailable);
    const qint64 pid = *captured.targetProcessIdentifier;
    const std::optional<QString> expected = captured.selectedText;
    const TextInsertionOutcome inserted = co_await insertOnExecutor(
        m_accessibility, m_applications, spelling, pid, expected, m_applications.ownProcessIdentifier(), cancel);
    if (inserted.kind == TextInsertionOutcome::Kind::inserted)
        co_return O::pasted(inserted.processIdentifier.value_or(pid));
    // The insertion decides whether a second attempt is allowed. Pasting after a refusal would
    // override the reason it gave.
    if (!inserted.allowsClipboardRecovery) co_return O::failed(inserted.message);

    const std::optional<qint64> copyTarget = pid;
    const ClipboardCopyOutcome copy = co_await m_clipboardCapture.captureViaCopy(copyTarget, cancel);
    // Proof that the word is still selected: the copy must succeed, come from the same process and
    // equal the captured text. If "teh" was captured and "ten" is selected now, nothing is pasted.
    if (copy.kind == ClipboardCopyOutcome::Kind::failed || copy.processIdentifier != pid ||
        !delivery_text::canonicallyEqual(copy.text, captured.selectedText))
        co_return O::failed(insertion_messages::selectionChanged);
    // The spelling replaces the word; the white space copied along with it stays.
    m_clipboardRecovery.prepare(withWhitespaceEdgesOf(copy.selection, spelling), pid);
    co_return co_await m_clipboardRecovery.pastePreparedText(cancel);
}

} // namespace klarinto
