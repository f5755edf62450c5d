/*
 * Finds the text field a paste may enter, takes a baseline reading of it, then polls that field
 * until the paste shows, the wait runs out or the caller cancels. The coroutines hand their work
 * to one executor, where each look resolves the focused field afresh through resolveNow.
 * beginPasteObservation must come before the paste is sent: it stores the baseline in
 * m_observations and returns the token that awaitPasteLanded and awaitConfirmationAnswered look
 * up. Some answers leave that entry in place for a further wait with the same token;
 * endPasteObservation drops it.
 */
#include "delivery/clipboard_safety_service.h"

#include "delivery/text_insertion_service.h"
#include "delivery/unicode_text.h"

namespace klarinto {

namespace {

// The forms a toolkit may give pasted text: its own line ends, no-break spaces for spaces.
QString comparable(QString text)
{
    // The pair goes first: replacing lone carriage returns before it would turn each "\r\n" into
    // two line feeds, and the text would no longer match.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QChar(0x00A0), QLatin1Char(' '));
    return delivery_text::composed(text);
}

} // namespace

// Counts occurrences instead of testing for presence, since the field may already hold the same
// text: pasting "ok" into "ok ok" must raise the count from 2 to 3 to be true.
std::optional<bool> pastedTextShows(const QString &before, const QString &now, const QString &pasted)
{
    const QString needle = delivery_text::trimmedWhitespace(comparable(pasted));
    // An empty needle matches at every position, so its count would follow the text's length; the
    // absent answer makes observe() fall back on the metrics.
    if (needle.isEmpty()) return std::nullopt;
    return comparable(now).count(needle) > comparable(before).count(needle);
}

// U+FFFC is the object replacement character, which stands in a text where an embedded object
// sits.
bool readsAsWholeContent(const QString &text)
{
    return !text.contains(QChar(0xFFFC));
}

// A value counts only when both readings have it, so a reading that fails midway is no change. The
// selection catches a paste of equal length: replacing 3 selected characters at 2 with 3 others
// keeps the length, but the selection goes from (2, 3) to a caret at (5, 0).
bool pasteChangedField(const AccessibilityTextFieldMetrics &before, const AccessibilityTextFieldMetrics &now)
{
    if (before.numberOfCharacters && now.numberOfCharacters && *before.numberOfCharacters != *now.numberOfCharacters)
        return true;
    const bool selections =
        before.selectionLocation && before.selectionLength && now.selectionLocation && now.selectionLength;
    return selections &&
           (*before.selectionLocation != *now.selectionLocation || *before.selectionLength != *now.selectionLength);
}

AccessibilityClipboardSafetyService::AccessibilityClipboardSafetyService(AccessibilityPort &accessibility, Clock &clock)
    : m_accessibility(accessibility), m_clock(clock)
{}

AccessibilityClipboardSafetyService::CandidateKind AccessibilityClipboardSafetyService::classifyCandidate(
    const AccessibilityElementRef &candidate, ClipboardFieldPolicy policy)
{
    const auto description = m_accessibility.roleDescription(candidate);
    const AccessibilityFieldSafety safety =
        description ? classifyFieldSafety(description->role, description->subrole) : AccessibilityFieldSafety::unknown;
    // Decided before the policy is looked at, so no policy can admit a password field.
    if (safety == AccessibilityFieldSafety::secure) return CandidateKind::secure;
    if (safety == AccessibilityFieldSafety::regular) return CandidateKind::field;
    if (policy.acceptTerminal && description && description->role == accessibilityRoleTerminal)
        return CandidateKind::terminal;
    // Reached only by elements that are neither secure nor regular; both states are required, so
    // an editable ancestor without the focus does not qualify.
    if (policy.acceptFocusedEditable && description) {
        const AccessibilityElementStates states = m_accessibility.states(candidate);
        if (states.editable && states.focused) return CandidateKind::field;
    }
    return CandidateKind::none;
}

// Returns the accepted candidate nearest the focus, or null when access is not granted, the focus
// is not in this process, nothing qualifies or a candidate is secure.
AccessibilityElementRef AccessibilityClipboardSafetyService::resolveNow(qint64 pid, ClipboardFieldPolicy policy)
{
    auto &ax = m_accessibility;
    if (!ax.isTrusted()) return nullptr;
    const AccessibilityElementRef focused = ax.focusedElement(pid);
    if (!focused || ax.processIdentifier(focused) != pid) return nullptr;
    QList<AccessibilityElementRef> candidates{focused};
    for (const AccessibilityElementRef &ancestor : ax.editableAncestors(focused)) {
        if (ax.processIdentifier(ancestor) != pid) continue;
        bool known = false;
        // The ancestors may include the focused element itself, and two references can denote one
        // element, hence isSameElement instead of comparing the references.
        for (const auto &c : candidates) known = known || ax.isSameElement(c, ancestor);
        if (!known) candidates.append(ancestor);
    }
    AccessibilityElementRef regular;
    // The loop goes on after the first match, because a secure element further up must still veto
    // the whole result.
    for (const auto &candidate : candidates) {
        const CandidateKind kind = classifyCandidate(candidate, policy);
        if (kind == CandidateKind::secure) return nullptr;
        if (!regular && kind != CandidateKind::none) regular = candidate;
    }
    return regular;
}

AccessibilityTextFieldMetrics AccessibilityClipboardSafetyService::readMetrics(const AccessibilityElementRef &field)
{
    AccessibilityTextFieldMetrics metrics;
    metrics.numberOfCharacters = m_accessibility.characterCount(field);
    if (const auto range = m_accessibility.selectedRange(field)) {
        metrics.selectionLocation = range->location;
        metrics.selectionLength = range->length;
    }
    return metrics;
}

QCoro::Task<AccessibilityElementRef> AccessibilityClipboardSafetyService::resolveSafeTextField(
    qint64 pid, ClipboardFieldPolicy policy)
{
    co_return co_await m_executor.run([this, pid, policy] { return resolveNow(pid, policy); });
}

QCoro::Task<std::optional<AccessibilityClipboardSafetyService::CaptureField>> AccessibilityClipboardSafetyService::
    resolveCaptureField(qint64 pid)
{
    co_return co_await m_executor.run([this, pid]() -> std::optional<CaptureField> {
        // Terminals are accepted here, but focused web editors without a regular text role are
        // not.
        const AccessibilityElementRef field = resolveNow(pid, {true, false});
        if (!field) return std::nullopt;
        const auto range = m_accessibility.selectedRange(field);
        const auto selected = m_accessibility.selectedText(field);
        // Either reading is enough to show a selection: a range of length above zero, or selected
        // text that is not empty when the range is absent.
        return CaptureField{classifyCandidate(field, {true, false}) == CandidateKind::terminal,
                            (range && range->length > 0) || (selected && !selected->isEmpty())};
    });
}

QCoro::Task<std::optional<ClipboardFieldObservationToken>> AccessibilityClipboardSafetyService::beginPasteObservation(
    qint64 pid, TextInputFrameworkKind kind, CancelToken cancel, std::optional<QString> pasted)
{
    auto operation = [this, pid, kind, cancel,
                      pasted = std::move(pasted)]() -> QCoro::Task<std::optional<ClipboardFieldObservationToken>> {
        if (!m_accessibility.isTrusted()) co_return std::nullopt;
        // Chromium and Electron build their tree only once an assistive technology shows up.
        const int retries = kind == TextInputFrameworkKind::native ? nativeRetries : lateTreeRetries;
        const ClipboardFieldPolicy policy{true, kind != TextInputFrameworkKind::native};
        const TimePoint deadline = m_clock.now() + fieldSearchBudget;
        // The first look comes before any wait: 7 retries mean at most 8 looks with 350 ms of
        // sleep between them, 51 retries 52 looks with 2550 ms. The deadline also counts the time
        // the looks themselves take.
        for (int attempt = 0;; ++attempt) {
            const AccessibilityElementRef field = resolveNow(pid, policy);
            if (field) {
                const ClipboardFieldObservationToken token{QUuid::createUuid(),
                                                           classifyCandidate(field, policy) == CandidateKind::terminal};
                PasteObservation observation{pid, field, readMetrics(field), policy, token.fieldIsTerminal, {}, {}};
                // A native field's text is read as the toolkit has it at once; a terminal's screen
                // and a web page's tree (which trails the page) are not read for the paste.
                if (pasted && kind == TextInputFrameworkKind::native && !token.fieldIsTerminal) {
                    // Both text fields are set together or not at all; without them observe()
                    // judges by length and selection only.
                    const std::optional<QString> text = m_accessibility.value(field);
                    if (text && readsAsWholeContent(*text)) {
                        observation.textBefore = text;
                        observation.pasted = pasted;
                    }
                }
                m_observations.insert(token.id, std::move(observation));
                co_return token;
            }
            if (attempt == retries || cancel.isCancelled() || m_clock.now() >= deadline) co_return std::nullopt;
            const bool slept = co_await m_clock.sleep(retryInterval, cancel);
            (void)slept; // a cancelled sleep is no error: the next check decides
        }
    };
    co_return co_await m_executor.run(std::move(operation));
}

// One look, without waiting. The stored field must still be the one resolveNow finds, so a change
// in another field of the same application is never taken for the paste.
AccessibilityClipboardSafetyService::FieldState AccessibilityClipboardSafetyService::observe(
    const PasteObservation &observation)
{
    const AccessibilityElementRef field = resolveNow(observation.processIdentifier, observation.policy);
    if (field && m_accessibility.isSameElement(field, observation.field)) {
        const CandidateKind kind = classifyCandidate(field, observation.policy);
        if (kind != CandidateKind::field && kind != CandidateKind::terminal) return FieldState::unchanged;
        // A field whose text changes for reasons of its own (a file still loading into it) changes
        // its length without the paste: where its text can be read, the text itself tells.
        if (observation.textBefore && observation.pasted) {
            const std::optional<QString> now = m_accessibility.value(field);
            if (now && readsAsWholeContent(*now)) {
                const std::optional<bool> shows = pastedTextShows(*observation.textBefore, *now, *observation.pasted);
                // Once the texts can be compared, their verdict is final: a field that grew from
                // 100 to 500 characters without the pasted text is notArrived, though its metrics
                // changed.
                if (shows) return *shows ? FieldState::landed : FieldState::notArrived;
            }
        }
        if (pasteChangedField(observation.metrics, readMetrics(field))) return FieldState::landed;
        return FieldState::unchanged;
    }
    if (!observation.isTerminal) return FieldState::unchanged;
    const AccessibilityElementRef focused = m_accessibility.focusedElement(observation.processIdentifier);
    // With no focused element in the process there is nothing to show that a question opened, so
    // that stays unchanged.
    return focused && !m_accessibility.isSameElement(focused, observation.field) ? FieldState::focusElsewhere
                                                                                 : FieldState::unchanged;
}

// Looks at least once unless cancelled or the token is unknown, even with a zero timeout, as the
// deadline is checked after the sleep. The last look then picks the answer.
QCoro::Task<PasteLanding> AccessibilityClipboardSafetyService::awaitPasteLanded(ClipboardFieldObservationToken token,
                                                                                Duration timeout, CancelToken cancel)
{
    auto operation = [this, token, timeout, cancel]() -> QCoro::Task<PasteLanding> {
        if (!m_observations.contains(token.id)) co_return PasteLanding::notSeen;
        const TimePoint deadline = m_clock.now() + timeout;
        for (;;) {
            if (cancel.isCancelled()) {
                m_observations.remove(token.id);
                co_return PasteLanding::notSeen;
            }
            const FieldState state = observe(m_observations.value(token.id));
            if (state == FieldState::landed) {
                m_observations.remove(token.id);
                co_return PasteLanding::landed;
            }
            const bool slept = co_await m_clock.sleep(landingPollInterval, cancel);
            (void)slept;
            if (m_clock.now() >= deadline) {
                // These two answers keep the entry, so the caller must either wait again with the
                // token or call endPasteObservation; otherwise it stays in m_observations.
                if (state == FieldState::focusElsewhere) co_return PasteLanding::confirmationOpen;
                if (state == FieldState::notArrived) co_return PasteLanding::notArrived;
                m_observations.remove(token.id);
                co_return PasteLanding::notSeen;
            }
        }
    };
    co_return co_await m_executor.run(std::move(operation));
}

// Judges by metrics alone, since no text is recorded for a terminal. Landing is tested before the
// returned focus, so a paste that already shows is reported as landed and not merely as closed.
QCoro::Task<ConfirmationAnswer> AccessibilityClipboardSafetyService::awaitConfirmationAnswered(
    ClipboardFieldObservationToken token, Duration timeout, CancelToken cancel)
{
    auto operation = [this, token, timeout, cancel]() -> QCoro::Task<ConfirmationAnswer> {
        if (!m_observations.contains(token.id)) co_return ConfirmationAnswer::unanswered;
        const TimePoint deadline = m_clock.now() + timeout;
        for (;;) {
            const PasteObservation observation = m_observations.value(token.id);
            // Read from the field itself: the user may have confirmed and turned to another
            // program before this look.
            if (pasteChangedField(observation.metrics, readMetrics(observation.field))) {
                m_observations.remove(token.id);
                co_return ConfirmationAnswer::landed;
            }
            const AccessibilityElementRef field = resolveNow(observation.processIdentifier, observation.policy);
            // The entry is kept here, because the baseline is still needed to see a paste that
            // shows after the focus returns.
            if (field && m_accessibility.isSameElement(field, observation.field)) co_return ConfirmationAnswer::closed;
            if (cancel.isCancelled() || m_clock.now() >= deadline) {
                m_observations.remove(token.id);
                co_return ConfirmationAnswer::unanswered;
            }
            const bool slept = co_await m_clock.sleep(landingPollInterval, cancel);
            (void)slept;
        }
    };
    co_return co_await m_executor.run(std::move(operation));
}

// Removing an id that is no longer there does nothing, so this may follow an answer that already
// ended the observation.
QCoro::Task<void> AccessibilityClipboardSafetyService::endPasteObservation(ClipboardFieldObservationToken token)
{
    co_await m_executor.run([this, token] { m_observations.remove(token.id); });
}

QCoro::Task<TextInputFrameworkKind> AccessibilityClipboardSafetyService::textInputFrameworkKind(
    ApplicationDirectory &applications, const RunningApplication &application)
{
    // Named and moved: g++ 12 destroys a temporary with non-trivial members twice when it stands
    // in a co_await expression.
    auto operation = [this, &applications, app = RunningApplication(application)] {
        // The qualified name is needed: unqualified, the member function of the same name would
        // hide the free one.
        return klarinto::textInputFrameworkKind(m_accessibility, applications, app);
    };
    co_return co_await m_executor.run(std::move(operation));
}

// Without accessibility permission the menu is not touched and the answer is false.
QCoro::Task<bool> AccessibilityClipboardSafetyService::pressPasteMenuItem(qint64 pid)
{
    co_return co_await m_executor.run(
        [this, pid] { return m_accessibility.isTrusted() && m_accessibility.pressPasteMenuItem(pid); });
}

} // namespace klarinto
