/*
 * Declares the requests, outcomes and services that carry a selected word from capture to
 * replacement. `SelectedTextCaptureService` produces a request, and
 * `SelectedTextReplacementService` later takes it back together with the new spelling. Both use
 * the same kind of clipboard service, the first to obtain text and the second to confirm it. The
 * services hold references to ports and to each other, so those objects must live longer than the
 * services and their running tasks. Failures travel as outcome values with a message.
 */
#pragma once

// The word-correction road where it touches the other application: reading the selected word
// (through Accessibility, else from the X11 primary selection, else by a guarded copy) and
// replacing it in place (directly, else by a guarded paste after proving it is still selected).

#include "delivery/clipboard_recovery_service.h"
#include "delivery/clipboard_safety_service.h"
#include "delivery/text_insertion_service.h"
#include "foundation/serial_executor.h"

#include <QUuid>

namespace klarinto {

// Describes the selection at the moment of capture. `selectedText` is later the expected text: a
// replacement goes ahead only while the target still shows it.
struct SelectedTextCorrectionRequest {
    QUuid id;
    QString selectedText;
    std::optional<QString> targetApplicationName;
    // May be empty, since Accessibility does not always yield a process. `replace` then fails at
    // once, because it has nothing to aim at.
    std::optional<qint64> targetProcessIdentifier;
    bool operator==(const SelectedTextCorrectionRequest &) const = default;
};

// Carries a request on success, otherwise an empty request and a message for the user.
struct SelectedTextCaptureOutcome {
    std::optional<SelectedTextCorrectionRequest> request; // selected
    QString message;                                      // unavailable
    bool operator==(const SelectedTextCaptureOutcome &) const = default;
};

// Starts out as failed, so a default value is never mistaken for text. Build it through `copied`
// and `failed`, which fill the fields that belong to each kind.
struct ClipboardCopyOutcome {
    enum class Kind { copied, failed };
    Kind kind = Kind::failed;
    QString text; // trimmed
    qint64 processIdentifier = 0;
    QString message;
    // Kept for the replacement, which puts these ends back around the new spelling: for "teh "
    // with `text` "teh", the correction "the" is pasted as "the ".
    QString selection; // as copied, with the white space at its ends
    static ClipboardCopyOutcome copied(QString text, qint64 pid, std::optional<QString> selection = {})
    {
        // Must come before `text` is moved from on the next line. Without a separate selection,
        // both fields hold the same string.
        QString copiedSelection = selection.value_or(text);
        return {Kind::copied, std::move(text), pid, {}, std::move(copiedSelection)};
    }
    static ClipboardCopyOutcome failed(QString message) { return {Kind::failed, {}, 0, std::move(message), {}}; }
    bool operator==(const ClipboardCopyOutcome &) const = default;
};

// Bounds each wait separately, not the capture as a whole: preparing before the snapshot, the copy
// arriving, and preparing again before it is read.
inline constexpr std::chrono::milliseconds copyWaitTimeout{900};

// Reads a selection by way of the clipboard and leaves the user's contents in place afterwards,
// unless something newer was written. `captureViaCopy` must be called on the main thread.
class SelectedTextClipboardCaptureService
{
public:
    SelectedTextClipboardCaptureService(ClipboardPort &clipboard, ApplicationDirectory &applications,
                                        KeyboardSynthesizer &keyboard, AccessibilityPort &accessibility, Clock &clock);
    QCoro::Task<ClipboardCopyOutcome> captureViaCopy(std::optional<qint64> targetProcessIdentifier,
                                                     CancelToken cancel = {});

private:
    ClipboardPort &m_clipboard;
    ApplicationDirectory &m_applications;
    KeyboardSynthesizer &m_keyboard;
    Clock &m_clock;
    AccessibilityClipboardSafetyService m_safety;
};

// The Accessibility reader: a serial executor without state.
class AccessibilitySelectedTextCaptureService
{
public:
    // Which fields count depends on `kind`: `request` for selected, `processIdentifier` for
    // clipboard, `message` for unavailable. The default kind is the one that stops a capture.
    struct Result {
        enum class Kind { selected, clipboard, unavailable };
        Kind kind = Kind::unavailable;
        std::optional<SelectedTextCorrectionRequest> request;
        std::optional<qint64> processIdentifier; // clipboard: the process a copy may try
        QString message;
    };

    AccessibilitySelectedTextCaptureService(AccessibilityPort &accessibility, ApplicationDirectory &applications);
    // Blocks in Accessibility calls: for the executor (and tests) only.
    Result captureNow();
    // Runs `captureNow` on the executor and resumes with its result, so slow Accessibility calls
    // do not hold up the caller's thread.
    QCoro::Task<Result> capture();

private:
    AccessibilityPort &m_accessibility;
    ApplicationDirectory &m_applications;
    SerialExecutor m_executor{QStringLiteral("AccessibilitySelectedTextCapture")};
};

std::optional<QString> readSelectedTextForCorrection(AccessibilityPort &accessibility,
                                                     const AccessibilityElementRef &element);

// The entry point for a capture. It joins the two readers, and adds the application's name to text
// that came through the clipboard, which the clipboard reader does not supply.
class SelectedTextCaptureService
{
public:
    SelectedTextCaptureService(SelectedTextClipboardCaptureService &clipboardCapture,
                               AccessibilitySelectedTextCaptureService &accessibilityCapture,
                               ApplicationDirectory &applications);
    QCoro::Task<SelectedTextCaptureOutcome> capture(CancelToken cancel = {});

private:
    SelectedTextClipboardCaptureService &m_clipboardCapture;
    AccessibilitySelectedTextCaptureService &m_accessibilityCapture;
    ApplicationDirectory &m_applications;
};

// Changes the target only while the captured word is still selected there: the direct insertion
// receives that word as its expected text, and the paste is preceded by a fresh copy to compare.
class SelectedTextReplacementService
{
public:
    SelectedTextReplacementService(SelectedTextClipboardCaptureService &clipboardCapture,
                                   ClipboardRecoveryService &clipboardRecovery, AccessibilityPort &accessibility,
                                   ApplicationDirectory &applications);
    // A successful direct insertion is reported as pasted too, so callers handle one outcome type
    // for both ways.
    QCoro::Task<ClipboardPasteOutcome> replace(const SelectedTextCorrectionRequest &request, const QString &replacement,
                                               CancelToken cancel = {});

private:
    SelectedTextClipboardCaptureService &m_clipboardCapture;
    ClipboardRecoveryService &m_clipboardRecovery;
    AccessibilityPort &m_accessibility;
    ApplicationDirectory &m_applications;
};

// Runs a direct insertion on a fresh executor, as a delivery or a replacement does.
QCoro::Task<TextInsertionOutcome> insertOnExecutor(AccessibilityPort &accessibility, ApplicationDirectory &applications,
                                                   const QString &text, qint64 targetProcessIdentifier,
                                                   const std::optional<QString> &expectedSelectedText,
                                                   qint64 ownProcessIdentifier, CancelToken cancel);

// Undo off the main thread, after the user's modifiers are up.
QCoro::Task<std::optional<QString>> undoOnExecutor(TextUndoService &undo, KeyboardSynthesizer &keyboard, Clock &clock);

namespace selection_messages {
inline const QString selectFirst = QStringLiteral("Selecteer eerst een woord in een tekstveld.");
inline const QString notReadable = QStringLiteral("De geselecteerde tekst kon niet worden gelezen.");
inline const QString clipboardUnreadable = QStringLiteral(
    "Je klembord kon niet op tijd worden bewaard, want het programma waaruit je kopieerde reageert niet; de "
    "selectie is niet gekopieerd.");
inline const QString stopped = QStringLiteral("Het uitlezen van de selectie is gestopt.");
// Shares its wording with the paste route, so a change there shows up here as well.
inline const QString notReactivated = paste_messages::notReactivated;
inline const QString changedBefore =
    QStringLiteral("De doelapp of het klembord veranderde voordat de selectie kon worden gelezen.");
inline const QString noSafeField = QStringLiteral("Het actieve tekstveld kon niet veilig worden gecontroleerd.");
// Names the shortcut as plain text; a different key binding needs an edit here.
inline const QString nothingCopied = QStringLiteral(
    "Klarinto kon de geselecteerde tekst niet uitlezen. Selecteer het woord opnieuw en druk daarna op Ctrl+Alt+L.");
// Returned for each text that does not normalize, including a copy without text. The 120 is part
// of the sentence and follows no constant.
inline const QString tooLong =
    QStringLiteral("Selecteer \u00e9\u00e9n woord of een korte woordgroep van maximaal 120 tekens.");
inline const QString notTrusted =
    QStringLiteral("Geef Klarinto Accessibility-toegang om geselecteerde tekst te gebruiken.");
inline const QString secureField = QStringLiteral("Geselecteerde tekst uit beveiligde velden wordt nooit gebruikt.");
inline const QString unknownField = QStringLiteral("De veiligheid van dit tekstveld kon niet worden gecontroleerd.");
inline const QString targetUnavailable = QStringLiteral("De oorspronkelijke doelapp is niet meer beschikbaar.");
inline const QString modifiersHeld = QStringLiteral("Laat eerst alle toetsen los en probeer het daarna opnieuw.");
// Chosen when the keyboard cannot be synthesized and the session is Wayland; in other sessions the
// same failure gives `notReadable`.
inline const QString wayland =
    QStringLiteral("Geselecteerde tekst uit andere apps lezen is in een Wayland-sessie niet beschikbaar.");
} // namespace selection_messages

} // namespace klarinto
