/*
 * Writes text into the focused field of another process through the accessibility port, and takes
 * the last delivery back on request. An insertion checks process, field and route, reads value and
 * selection, reads them again just before the write, and then compares the field with a value
 * computed in advance. A refusal carries a message, possibly a process to paste into, and whether
 * a paste may follow. The record of a successful write lets undo remove that exact range; without
 * a record, undo presses a shortcut instead.
 */
#include "delivery/text_insertion_service.h"

#include "delivery/selection_text.h"
#include "delivery/unicode_text.h"

namespace klarinto {

namespace m = insertion_messages;

AccessibilityFieldSafety fieldSafety(AccessibilityPort &accessibility, const AccessibilityElementRef &element)
{
    const auto description = accessibility.roleDescription(element);
    // An element whose role cannot be read is unknown, not regular, so the recheck before the
    // write in insert refuses it.
    if (!description) return AccessibilityFieldSafety::unknown;
    return classifyFieldSafety(description->role, description->subrole);
}

std::optional<QString> readSelectedText(AccessibilityPort &accessibility, const AccessibilityElementRef &element)
{
    // An empty answer is treated like no answer: the selection is then cut out of the value by its
    // range.
    if (auto selected = accessibility.selectedText(element); selected && !selected->isEmpty()) return selected;
    const auto read = readValueAndSelectedRange(accessibility, element);
    // Length 0 is a bare caret, which gives no text at all rather than an empty string.
    if (!read || read->range.length < 1) return std::nullopt;
    return read->value.mid(read->range.location, read->range.length);
}

std::optional<ValueAndSelectedRange> readValueAndSelectedRange(AccessibilityPort &accessibility,
                                                               const AccessibilityElementRef &element)
{
    const auto value = accessibility.value(element);
    const auto range = accessibility.selectedRange(element);
    if (!value || !range) return std::nullopt;
    const qint64 size = value->size();
    // The numbers come from another process, so a range that sticks out of the value is refused
    // here, not clamped. With size 5 and location 3, a length of 2 passes and a length of 3 does
    // not.
    if (range->location < 0 || range->length < 0 || range->location > size || range->length > size - range->location)
        return std::nullopt;
    return ValueAndSelectedRange{*value, *range};
}

TextInputFrameworkKind textInputFrameworkKind(AccessibilityPort &accessibility, ApplicationDirectory &applications,
                                              const std::optional<RunningApplication> &application)
{
    // Without an application there is no process or executable to examine, so the kind falls back
    // to native.
    if (!application) return TextInputFrameworkKind::native;
    TextInputFrameworkEvidence evidence;
    evidence.toolkitName = accessibility.toolkitName(application->processIdentifier);
    evidence.filesBesideExecutable = applications.filesBesideExecutable(*application, textInputFrameworkProbeFiles());
    return classifyTextInputFramework(evidence);
}

TextInsertionService::TextInsertionService(AccessibilityPort &accessibility, ApplicationDirectory &applications)
    : m_accessibility(accessibility), m_applications(applications)
{}

TextInsertionOutcome TextInsertionService::insert(const QString &text, qint64 target,
                                                  const std::optional<QString> &expectedSelectedText,
                                                  qint64 ownProcessIdentifier, const CancelToken &cancel)
{
    using O = TextInsertionOutcome;
    const auto cancelled = [&] { return cancel.isCancelled(); };
    auto &ax = m_accessibility;

    // These first four refusals name no process and rule out a paste, because pasting would not
    // help either: there is no text, no foreign target or no permission.
    if (text.isEmpty()) return O::unavailable(m::emptyText, std::nullopt, false);
    if (target == ownProcessIdentifier) return O::unavailable(m::ownProcess, std::nullopt, false);
    if (!m_applications.application(target)) return O::unavailable(m::notRunning, std::nullopt, false);
    if (!ax.isTrusted()) return O::unavailable(m::notTrusted, std::nullopt, false);
    if (cancelled()) return O::unavailable(m::cancelled, target, true);

    const AccessibilityElementRef field = ax.focusedElement(target);
    if (!field) return O::unavailable(m::noFocusedField, target, true);
    if (cancelled()) return O::unavailable(m::cancelled, target, true);
    // The element is asked for its own process, since text meant for the target must not land in a
    // field of another one.
    if (ax.processIdentifier(field) != target) return O::unavailable(m::otherProcess, target, true);

    const auto description = ax.roleDescription(field);
    const AccessibilityFieldSafety safety =
        description ? classifyFieldSafety(description->role, description->subrole) : AccessibilityFieldSafety::unknown;
    // Looked up again because the application may have quit since the first check. Without it
    // there is no bundle identifier, the kind is native, and only the field's role can mark a
    // terminal.
    const auto application = m_applications.application(target);
    const auto bundleIdentifier = application ? application->bundleIdentifier : std::nullopt;
    const TextInputFrameworkKind kind = textInputFrameworkKind(ax, m_applications, application);
    const bool terminal = (description && description->role == accessibilityRoleTerminal) ||
                          (application && isTerminalApplication(*application));

    // Secure and unverified fields end here without a process and without a paste. The clipboard
    // route hands the target on for one, and only the direct route continues to the write.
    switch (insertionRoute(bundleIdentifier, kind, safety, terminal)) {
    case TextInsertionRoute::secureField:
        return O::unavailable(m::secureField, std::nullopt, false);
    case TextInsertionRoute::unverifiedField:
        return O::unavailable(m::unverifiedField, std::nullopt, false);
    case TextInsertionRoute::clipboardPaste:
        return O::unavailable(m::clipboardRoute, target, true);
    case TextInsertionRoute::direct:
        break;
    }

    // The expected selection was captured without the white space at its ends; the field's
    // selection may still hold it, and the text then goes between that same white space.
    QString written = text;
    if (expectedSelectedText) {
        const auto current = readSelectedText(ax, field);
        // Canonical equality lets an accented letter stored as one code point match the same
        // letter stored with a combining accent. On a mismatch a paste is ruled out too, since it
        // would replace whatever is selected now.
        if (!current || !delivery_text::canonicallyEqual(delivery_text::trimmedWhitespace(*current),
                                                         delivery_text::trimmedWhitespace(*expectedSelectedText)))
            return O::unavailable(m::selectionChanged, target, false);
        // The edges come from the field's present selection, not the expected one, because that is
        // the range the write replaces.
        written = withWhitespaceEdgesOf(*current, text);
    }

    // Writing means deleting the selected range and inserting at it; a field that does not
    // offer that (no EditableText, or read-only) is left to the guarded paste.
    if (!ax.isTextSettable(field)) return O::unavailable(m::noDirectInput, target, true);
    const auto value = ax.value(field);
    if (!value) return O::unavailable(m::noDirectInput, target, true);
    const AccessibilitySelectedRangeReading reading = ax.readSelectedRange(field);
    if (reading.status == AccessibilitySelectedRangeReading::Status::missing)
        return O::unavailable(m::noCaret, target, true);
    if (reading.status == AccessibilitySelectedRangeReading::Status::malformed)
        return O::unavailable(m::invalidCaret, target, true);
    const auto range = std::optional(reading.range);

    const qint64 size = value->size();
    // Clamping location first keeps size - location at 0 or more, as std::clamp needs an upper
    // bound not below the lower one. With size 10, location 8 and length 5 become 8 and 2. The
    // write still goes ahead only if the reread reports this clamped range.
    const qint64 location = std::clamp<qint64>(range->location, 0, size);
    const qint64 length = std::clamp<qint64>(range->length, 0, size - location);
    const AccessibilityTextRange clamped{location, length};
    // Works on a copy, because the original value is needed for the reread and for a restore.
    // Replacing 3 units at 5 in "goed teh woord" by "the" gives "goed the woord".
    const QString expectedValue = QString(*value).replace(location, length, written);

    // Last point where cancelling prevents the write; after it, cancelling only skips the caret
    // move.
    if (cancelled()) return O::unavailable(m::cancelled, target, true);

    // The user may have typed, moved the caret or changed fields since the first reading. The
    // offsets fit only that value, so owner, safety, value and range must all still match.
    const auto reread = readValueAndSelectedRange(ax, field);
    if (ax.processIdentifier(field) != target || fieldSafety(ax, field) != AccessibilityFieldSafety::regular ||
        !reread || reread->value != *value || reread->range != clamped)
        return O::unavailable(m::fieldChanged, target, true);

    if (!ax.replaceText(field, clamped, written)) return O::unavailable(m::writeRefused, target, true);

    // A toolkit may read the length of the insertion in other units than asked, or drop part
    // of the text: only what reads back as intended counts as inserted.
    const auto landed = ax.value(field);
    // A field that cannot be read back counts as failed too, and then no restore is tried.
    if (!landed || *landed != expectedValue) {
        bool restored = false;
        const QString before = value->left(location);
        const QString after = value->mid(location + length);
        // The text around the selection must be intact to know what landed. The size test keeps
        // the two parts from overlapping: with "aa" before and "aa" after, "aaa" starts and ends
        // correctly but is too short to hold both.
        if (landed && landed->size() >= before.size() + after.size() && landed->startsWith(before) &&
            landed->endsWith(after)) {
            // Measured from the field, not from the text that was sent: with "ab" before and "ef"
            // after, a field reading "abXef" holds 1 landed unit at location 2.
            const qint64 landedLength = landed->size() - before.size() - after.size();
            ax.replaceText(field, {location, landedLength}, value->mid(location, length));
            // Only a fresh reading equal to the first value counts as restored. This decides
            // whether a paste is allowed, as pasting on top of a partial write would duplicate
            // text.
            restored = ax.value(field) == *value;
        }
        // Only a field that is back as it was may receive the same text again by pasting.
        return O::unavailable(m::writeRefused, target, restored);
    }

    // The caret goes behind the written text, white-space edges included: 3 units written at 5 put
    // it at 8.
    if (!cancelled()) ax.setCaret(field, location + written.size());
    // Records the text as written, with its edges, because undo compares and removes by this
    // string and its length.
    return O::inserted(target, DirectInsertionRecord{field, location, written});
}

TextUndoService::TextUndoService(AccessibilityPort &accessibility, ApplicationDirectory &applications,
                                 KeyboardSynthesizer &keyboard)
    : m_accessibility(accessibility), m_applications(applications), m_keyboard(keyboard)
{}

void TextUndoService::setTarget(std::optional<qint64> pid, std::optional<DirectInsertionRecord> insertion)
{
    // Clearing first means that a failed delivery, or a receiver that has already quit, leaves
    // nothing to undo instead of an older target.
    target.reset();
    if (!pid) return;
    if (const auto app = m_applications.application(*pid))
        target = TextUndoTarget{{*pid, app->startTime}, std::move(insertion)};
}

// The target is dropped on success and when its process is gone. The other refusals keep it, so a
// later call can try again.
std::optional<QString> TextUndoService::undo()
{
    if (!target) return m::nothingToUndo;
    if (!m_applications.isRunning(target->process)) {
        target.reset();
        return m::undoAppGone;
    }
    // Neither route can aim at one process: a key goes to whatever window has the focus, and a
    // field in the background may have moved on. Act only on the application in front.
    if (m_applications.frontmostProcessIdentifier() != target->process.processIdentifier) return m::undoNotPrepared;

    if (const auto &record = target->insertion) {
        auto &ax = m_accessibility;
        const auto value = ax.value(record->field);
        // The recorded text must still stand at the recorded place. Typing in front of it shifts
        // it and normally ends the attempt here; a value that has become too short gives a shorter
        // piece, which does not match either.
        if (!value || value->mid(record->location, record->text.size()) != record->text ||
            ax.processIdentifier(record->field) != target->process.processIdentifier)
            return m::undoNotPrepared;
        const QString expected = QString(*value).remove(record->location, record->text.size());
        // An accepted replacement is not enough: the field must also read back as expected before
        // the target is given up.
        if (!ax.replaceText(record->field, {record->location, record->text.size()}, QString()) ||
            ax.value(record->field) != expected)
            return m::undoNotPrepared;
        ax.setCaret(record->field, record->location);
        // `record` refers to data inside the target, so this must come after its last use.
        target.reset();
        return std::nullopt;
    }

    // A terminal hands Control-Z to the program it runs, which is then suspended: the pasted
    // line is lost and the program stops. No key goes into a terminal.
    const auto application = m_applications.application(target->process.processIdentifier);
    if (!application || isTerminalApplication(*application)) return m::undoNotPrepared;
    // An application that is not itself a terminal can still have one focused, such as a panel in
    // an editor, so the field's role is checked as well.
    if (const auto focused = m_accessibility.focusedElement(target->process.processIdentifier)) {
        const auto description = m_accessibility.roleDescription(focused);
        if (description && description->role == accessibilityRoleTerminal) return m::undoNotPrepared;
    }

    // The release below follows only a press that succeeded; an unavailable keyboard or a refused
    // press keeps the target.
    if (!m_keyboard.isAvailable() || !m_keyboard.press(SyntheticShortcut::undo)) return m::undoNotPrepared;
    m_keyboard.release(SyntheticShortcut::undo);
    target.reset();
    return std::nullopt;
}

} // namespace klarinto
