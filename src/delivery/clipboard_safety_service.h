#pragma once

// All the Accessibility work of the two clipboard routes: finding the one field a paste may go
// into (refusing when any candidate is a password field), recording it before the paste,
// pressing the application's own Paste menu item, and telling whether the paste landed. It never
// writes text and never touches the clipboard. Each clipboard service owns its own instance.

#include "delivery/field_safety.h"
#include "foundation/cancel_token.h"
#include "foundation/clock.h"
#include "foundation/serial_executor.h"
#include "platform/accessibility.h"
#include "platform/application_directory.h"

#include <QHash>
#include <QUuid>

#include <chrono>
#include <optional>

namespace klarinto {

struct ClipboardFieldObservationToken {
    QUuid id;
    bool fieldIsTerminal = false; // a terminal takes its paste with Control-Shift-V
    bool operator==(const ClipboardFieldObservationToken &o) const { return id == o.id; }
};

struct AccessibilityTextFieldMetrics {
    std::optional<qint64> numberOfCharacters;
    std::optional<qint64> selectionLocation;
    std::optional<qint64> selectionLength;
    bool operator==(const AccessibilityTextFieldMetrics &) const = default;
};

// Whether a field changed between two readings the way a paste changes it.
bool pasteChangedField(const AccessibilityTextFieldMetrics &before, const AccessibilityTextFieldMetrics &now);
// Whether a field's whole text shows `pasted` once more than it did before the paste (line ends,
// no-break spaces and the white space at the text's ends aside). Absent where that cannot tell:
// text of white space only.
std::optional<bool> pastedTextShows(const QString &before, const QString &now, const QString &pasted);
// Whether an accessible text is the field's whole content: no object (a paragraph, an image)
// stands in it for content of its own.
bool readsAsWholeContent(const QString &text);

// Which fields besides regular text fields a clipboard route may go into.
struct ClipboardFieldPolicy {
    // A terminal takes a paste like a field does (its screen is never read here).
    bool acceptTerminal = false;
    // Chromium and Electron offer no EditableText even on their inputs: there a focused element
    // in the EDITABLE state (a web editor) takes a paste, never a direct write.
    bool acceptFocusedEditable = false;
};

enum class PasteLanding {
    landed,
    notSeen,
    // The field was read to the end and does not hold the pasted text: an editor that takes no
    // input yet (gnome-text-editor while it loads a file fetches the paste and drops it) or one
    // whose text changed for another reason. The observation stays for another look.
    notArrived,
    // A terminal took the focus from its screen into a window of its own (the warning some show
    // before they paste several lines) and has not given it back: the user has yet to answer.
    confirmationOpen,
};

enum class ConfirmationAnswer {
    landed, // the paste showed in the field: the user confirmed
    closed, // the focus is back in the field: answered, the paste may still show
    unanswered,
};

class AccessibilityClipboardSafetyService
{
public:
    AccessibilityClipboardSafetyService(AccessibilityPort &accessibility, Clock &clock);

    // Applications that build their accessibility tree late get more attempts, 50 ms apart.
    static constexpr int nativeRetries = 7;
    static constexpr int lateTreeRetries = 51;
    static constexpr std::chrono::milliseconds retryInterval{50};
    static constexpr std::chrono::milliseconds landingPollInterval{40};
    // The whole field search, however slow the application answers.
    static constexpr std::chrono::milliseconds fieldSearchBudget{3000};

    // `pasted`: the text the paste is to bring. Where the field is a native one whose whole text
    // can be read, only that text showing there counts as the paste's landing; elsewhere a change
    // of its length or selection does.
    QCoro::Task<std::optional<ClipboardFieldObservationToken>> beginPasteObservation(
        qint64 processIdentifier, TextInputFrameworkKind kind, CancelToken cancel = {},
        std::optional<QString> pasted = std::nullopt);
    // Ends the observation unless the answer is `confirmationOpen` or `notArrived`.
    QCoro::Task<PasteLanding> awaitPasteLanded(ClipboardFieldObservationToken token, Duration timeout,
                                               CancelToken cancel = {});
    // Waits, at most `timeout`, for the user's answer to the target's confirmation: the paste
    // showing in the field, or the focus back in it. The focus leaving the target altogether (to
    // another program, or to our own panel) is no answer: the question is still open. `landed`,
    // the timeout and a cancellation end the observation.
    QCoro::Task<ConfirmationAnswer> awaitConfirmationAnswered(ClipboardFieldObservationToken token, Duration timeout,
                                                              CancelToken cancel = {});
    QCoro::Task<void> endPasteObservation(ClipboardFieldObservationToken token);
    QCoro::Task<bool> pressPasteMenuItem(qint64 processIdentifier);
    QCoro::Task<TextInputFrameworkKind> textInputFrameworkKind(ApplicationDirectory &applications,
                                                               const RunningApplication &application);
    QCoro::Task<AccessibilityElementRef> resolveSafeTextField(qint64 processIdentifier,
                                                              ClipboardFieldPolicy policy = {});

    // The safe field of a capture (absent when there is none): whether it is a terminal, and
    // whether it shows a selection that is not empty.
    struct CaptureField {
        bool isTerminal = false;
        bool showsSelection = false;
    };
    QCoro::Task<std::optional<CaptureField>> resolveCaptureField(qint64 processIdentifier);

    int observationCount() const { return int(m_observations.size()); }

private:
    struct PasteObservation {
        qint64 processIdentifier = 0;
        AccessibilityElementRef field;
        AccessibilityTextFieldMetrics metrics;
        ClipboardFieldPolicy policy;
        bool isTerminal = false;
        // The field's whole text before the paste, and what the paste brings, where the landing
        // is told by that text showing.
        std::optional<QString> textBefore;
        std::optional<QString> pasted;
    };

    enum class CandidateKind { field, terminal, secure, none };
    CandidateKind classifyCandidate(const AccessibilityElementRef &candidate, ClipboardFieldPolicy policy);
    AccessibilityElementRef resolveNow(qint64 processIdentifier, ClipboardFieldPolicy policy);
    AccessibilityTextFieldMetrics readMetrics(const AccessibilityElementRef &field);
    // unchanged: nothing seen, the field perhaps out of reach; notArrived: read to the end, and
    // without the pasted text.
    enum class FieldState { landed, unchanged, notArrived, focusElsewhere };
    FieldState observe(const PasteObservation &observation);

    AccessibilityPort &m_accessibility;
    Clock &m_clock;
    SerialExecutor m_executor{QStringLiteral("AccessibilityClipboardSafety")};
    QHash<QUuid, PasteObservation> m_observations; // touched on the executor only
};

} // namespace klarinto
