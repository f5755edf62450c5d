#pragma once

// Direct insertion of a finished text into another application's focused field, through
// Accessibility, with the field-safety rules; and the one-level undo of the last delivery.

#include "delivery/field_safety.h"
#include "foundation/cancel_token.h"
#include "platform/accessibility.h"
#include "platform/application_directory.h"
#include "platform/keyboard_synthesizer.h"

#include <QString>

#include <optional>

namespace klarinto {

// Where a direct insertion put its text, so that undo can take exactly that text out again.
struct DirectInsertionRecord {
    AccessibilityElementRef field;
    qint64 location = 0;
    QString text;
};

struct TextInsertionOutcome {
    enum class Kind { inserted, unavailable };
    Kind kind = Kind::unavailable;
    std::optional<qint64> processIdentifier; // inserted: receiver; unavailable: target for a paste
    QString message;
    bool allowsClipboardRecovery = false;
    std::optional<DirectInsertionRecord> insertion; // set by a direct insertion

    static TextInsertionOutcome inserted(std::optional<qint64> pid, std::optional<DirectInsertionRecord> record = {})
    {
        return {Kind::inserted, pid, QString(), false, std::move(record)};
    }
    static TextInsertionOutcome unavailable(QString message, std::optional<qint64> pid, bool allowsClipboardRecovery)
    {
        return {Kind::unavailable, pid, std::move(message), allowsClipboardRecovery, std::nullopt};
    }
    bool operator==(const TextInsertionOutcome &o) const
    {
        return kind == o.kind && processIdentifier == o.processIdentifier && message == o.message &&
               allowsClipboardRecovery == o.allowsClipboardRecovery;
    }
};

AccessibilityFieldSafety fieldSafety(AccessibilityPort &accessibility, const AccessibilityElementRef &element);
std::optional<QString> readSelectedText(AccessibilityPort &accessibility, const AccessibilityElementRef &element);

struct ValueAndSelectedRange {
    QString value;
    AccessibilityTextRange range;
};
std::optional<ValueAndSelectedRange> readValueAndSelectedRange(AccessibilityPort &accessibility,
                                                               const AccessibilityElementRef &element);

TextInputFrameworkKind textInputFrameworkKind(AccessibilityPort &accessibility, ApplicationDirectory &applications,
                                              const std::optional<RunningApplication> &application);

// Runs every step on the calling thread without suspending: call it on the service's own
// executor, never on the main thread. One instance serves one delivery. `cancel` (the caller's
// deadline) is checked at the insertion's checkpoints.
class TextInsertionService
{
public:
    TextInsertionService(AccessibilityPort &accessibility, ApplicationDirectory &applications);

    TextInsertionOutcome insert(const QString &text, qint64 targetProcessIdentifier,
                                const std::optional<QString> &expectedSelectedText, qint64 ownProcessIdentifier,
                                const CancelToken &cancel = {});

private:
    AccessibilityPort &m_accessibility;
    ApplicationDirectory &m_applications;
};

// What the last delivery into another application left for undo.
struct TextUndoTarget {
    ProcessIdentity process;
    // Set after a direct insertion; absent after a paste, which only the application's own
    // Control-Z can take back.
    std::optional<DirectInsertionRecord> insertion;
};

class TextUndoService
{
public:
    TextUndoService(AccessibilityPort &accessibility, ApplicationDirectory &applications,
                    KeyboardSynthesizer &keyboard);

    std::optional<TextUndoTarget> target;

    // What the controller records after every delivery into another application: the receiver
    // and, after a direct insertion, where the text went; nothing after a failed delivery.
    void setTarget(std::optional<qint64> processIdentifier, std::optional<DirectInsertionRecord> insertion = {});

    // Takes the last delivery back, or returns the Dutch sentence why not. Blocks in
    // Accessibility calls: run it off the main thread, after the user's modifiers are up.
    std::optional<QString> undo();

private:
    AccessibilityPort &m_accessibility;
    ApplicationDirectory &m_applications;
    KeyboardSynthesizer &m_keyboard;
};

namespace insertion_messages {
inline const QString emptyText = QStringLiteral("Er is geen tekst om in te voegen.");
inline const QString ownProcess = QStringLiteral("Interne Klarinto-velden worden rechtstreeks ingevuld.");
inline const QString notRunning = QStringLiteral("De app waarin je wilde invoeren is niet meer geopend.");
inline const QString notTrusted =
    QStringLiteral("Geef Klarinto Accessibility-toegang om tekst in andere apps te plaatsen.");
inline const QString cancelled = QStringLiteral("De automatische invoer is gestopt.");
inline const QString noFocusedField = QStringLiteral("Er is geen actief tekstveld gevonden.");
inline const QString otherProcess =
    QStringLiteral("Het actieve tekstveld hoort niet meer bij de oorspronkelijke doelapp.");
inline const QString secureField = QStringLiteral("Veiligheidsvelden worden niet automatisch ingevuld.");
inline const QString unverifiedField =
    QStringLiteral("De veiligheid van het actieve tekstveld kon niet worden gecontroleerd.");
inline const QString clipboardRoute = QStringLiteral("Deze app gebruikt een veilige plakherstelactie.");
inline const QString selectionChanged = QStringLiteral(
    "De geselecteerde tekst is intussen veranderd. Selecteer het woord opnieuw om het in de tekst te vervangen.");
inline const QString noDirectInput = QStringLiteral("Dit tekstveld ondersteunt geen directe invoer.");
inline const QString noCaret = QStringLiteral("De cursorpositie van het actieve veld is niet beschikbaar.");
inline const QString invalidCaret = QStringLiteral("De cursorpositie van het actieve veld is ongeldig.");
inline const QString fieldChanged =
    QStringLiteral("Het tekstveld veranderde tijdens het invoegen. Je tekst is behouden.");
inline const QString writeRefused = QStringLiteral("Tekst kon niet in het actieve veld worden geplaatst.");
inline const QString nothingToUndo = QStringLiteral("Er is geen recente invoer om ongedaan te maken.");
inline const QString undoAppGone = QStringLiteral("De app van de laatste invoer is niet meer geopend.");
inline const QString undoNotPrepared = QStringLiteral("Ongedaan maken kon niet worden voorbereid.");
} // namespace insertion_messages

} // namespace klarinto
