#pragma once

// The guarded clipboard paste: the text goes on the clipboard only once the target's field has
// been found safe, the target is brought back to the front, pasted into (its own Paste menu item
// or a synthetic Control-V), watched until the paste shows, and the user's clipboard is put back
// once the target has fetched the text, unless something else wrote to the clipboard meanwhile.

#include "delivery/clipboard_safety_service.h"
#include "delivery/clipboard_snapshot.h"
#include "foundation/cancel_token.h"
#include "foundation/clock.h"
#include "platform/application_directory.h"
#include "platform/clipboard.h"
#include "platform/keyboard_synthesizer.h"

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace klarinto {

struct ClipboardPasteOutcome {
    enum class Kind { pasted, failed };
    Kind kind = Kind::failed;
    qint64 processIdentifier = 0;
    QString message;
    // pasted: whether the field was seen to change. A target that fetched the text without the
    // change showing (its field lost the focus to its own Edit menu, or it has no Accessibility)
    // got the text all the same: asking the user to paste again would give it twice.
    bool verified = true;
    // pasted: the text went into a terminal, where nothing can take it back (Control-Z would
    // suspend the program the terminal runs).
    bool intoTerminal = false;
    // failed: the same text may be pasted again. Not where the target is gone or cannot be pasted
    // into at all, nor where a question of the target may still paste it.
    bool canPasteAgain = true;
    static ClipboardPasteOutcome pasted(qint64 pid, bool verified = true, bool intoTerminal = false)
    {
        return {Kind::pasted, pid, QString(), verified, intoTerminal, false};
    }
    static ClipboardPasteOutcome failed(QString message, bool canPasteAgain = true)
    {
        return {Kind::failed, 0, std::move(message), true, false, canPasteAgain};
    }
    bool operator==(const ClipboardPasteOutcome &) const = default;
};

// The whole snapshot of the user's clipboard must be read within this: its owner may never answer.
inline constexpr std::chrono::milliseconds clipboardSnapshotDeadline{2000};
// Absent when the clipboard's owner did not hand over its formats in time.
QCoro::Task<std::optional<ClipboardSnapshot>> captureClipboardSnapshot(ClipboardPort &clipboard);
void restoreClipboardSnapshot(ClipboardPort &clipboard, const ClipboardSnapshot &snapshot);

inline constexpr std::chrono::milliseconds reactivationTimeout{2000};
inline constexpr std::chrono::milliseconds reactivationPollInterval{40};
inline constexpr std::chrono::milliseconds pasteSettleDelay{160};
inline constexpr std::chrono::milliseconds pasteKeyGap{12};
inline constexpr std::chrono::milliseconds pasteConfirmationTimeout{1400};
// How long a terminal's own paste confirmation may wait for the user's answer, with the text on
// the clipboard for it: the one deadline of that whole wait, which no other deadline cuts short.
inline constexpr std::chrono::milliseconds userConfirmationTimeout{60000};
inline constexpr std::chrono::milliseconds modifierReleaseTimeout{1000};
inline constexpr std::chrono::milliseconds modifierPollInterval{20};
// Everything from the first look at the target to the paste key: a paste posted later than this
// would land in whatever the user has turned to by then.
inline constexpr std::chrono::milliseconds pastePreparationBudget{5000};

// Brings the application to the front (when it is not there) and waits up to two seconds for it
// to be frontmost. True when it is.
QCoro::Task<bool> waitUntilFrontmost(ApplicationDirectory &applications, Clock &clock, qint64 pid, CancelToken cancel);
// Waits, at most `timeout`, for the fresh server time asked for by ClipboardPort::prepareToWrite();
// without it the caller goes on as it would have before asking.
QCoro::Task<> waitUntilPrepared(ClipboardPort &clipboard, Clock &clock, Duration timeout);
enum class TargetReadiness { ready, cancelled, notFrontmost, movedAway };
// The reactivation wait, then the 160 ms settle after which the target must still be in front.
QCoro::Task<TargetReadiness> bringTargetForward(ApplicationDirectory &applications, Clock &clock, qint64 pid,
                                                CancelToken cancel);
// Waits up to about a second for the user to let go of Control, Shift, Alt and Super. True when
// no modifier is held any more.
QCoro::Task<bool> waitForModifierRelease(KeyboardSynthesizer &keyboard, Clock &clock, CancelToken cancel);

class ClipboardRecoveryService
{
public:
    ClipboardRecoveryService(ClipboardPort &clipboard, ApplicationDirectory &applications,
                             KeyboardSynthesizer &keyboard, AccessibilityPort &accessibility, Clock &clock);

    std::optional<QString> preparedText;
    std::optional<qint64> targetProcessIdentifier;

    void prepare(const QString &text, std::optional<qint64> targetProcessIdentifier);
    QCoro::Task<ClipboardPasteOutcome> pastePreparedText(CancelToken cancel = {});

    AccessibilityClipboardSafetyService &accessibilitySafetyService() { return m_safety; }

    // Told true when a paste starts to wait for the user's answer to the target's own question
    // (a terminal's warning before several lines), false when that wait is over. On the main thread.
    std::function<void(bool)> awaitingConfirmationChanged;
    bool isAwaitingConfirmation() const { return m_awaitingConfirmation; }

private:
    // Terminals without Accessibility: the primary selection and Shift-Insert.
    QCoro::Task<ClipboardPasteOutcome> pasteThroughPrimarySelection(QString text, qint64 pid, TimePoint started,
                                                                    CancelToken cancel);
    void pasted();
    void setAwaitingConfirmation(bool waiting);
    // The message where no synthetic keys can paste; in a Wayland session the text goes where the
    // program in front pastes from with its own keys.
    QString withoutSyntheticKeys(const QString &text, const RunningApplication &application);

    ClipboardPort &m_clipboard;
    ApplicationDirectory &m_applications;
    KeyboardSynthesizer &m_keyboard;
    Clock &m_clock;
    AccessibilityClipboardSafetyService m_safety;
    std::optional<quint64> m_targetStartTime;
    bool m_awaitingConfirmation = false;
};

namespace paste_messages {
inline const QString nothingPrepared = QStringLiteral("Er is geen tekst klaar om te plakken.");
inline const QString targetGone =
    QStringLiteral("De app waarin je wilde invoeren is niet meer geopend; je tekst is behouden.");
inline const QString notPrepared = QStringLiteral("Plakken kon niet worden voorbereid.");
inline const QString stopped = QStringLiteral("De plakactie is gestopt; je tekst is behouden.");
inline const QString notReactivated = QStringLiteral("De doelapp kon niet opnieuw worden geactiveerd.");
inline const QString changed = QStringLiteral("De doelapp of het klembord veranderde; je tekst is behouden.");
inline const QString noSafeField =
    QStringLiteral("Het actieve tekstveld kon niet veilig worden gecontroleerd; je tekst is behouden.");
inline const QString notConfirmed =
    QStringLiteral("De doelapp bevestigde de invoer niet; je tekst is behouden en kan opnieuw worden geplakt.");
inline const QString confirmationDeclined = QStringLiteral(
    "De terminal vroeg om een bevestiging en plakte je tekst niet; je tekst is behouden en kan opnieuw worden "
    "geplakt.");
// The user's clipboard is back, and a terminal confirmed after that pastes nothing (xfce4-terminal
// was seen to): the text is offered for paste again once that question is closed.
inline const QString confirmationUnanswered = QStringLiteral(
    "Klarinto wacht niet langer op je antwoord in de terminal en heeft je klembord teruggezet, dus bevestigen plakt "
    "nu niets. Je tekst is behouden en kan opnieuw worden geplakt: sluit de vraag van de terminal en kies ‘Plak "
    "opnieuw’, of kies ‘Kopieer’ en plak hem zelf.");
inline const QString modifiersHeld =
    QStringLiteral("Laat eerst alle toetsen los; je tekst is behouden en kan opnieuw worden geplakt.");
inline const QString tooSlow =
    QStringLiteral("Plakken duurde te lang; je tekst is behouden en kan opnieuw worden geplakt.");
// Where no synthetic keys paste in a Wayland session: why (the user refused the desktop's remote
// control, or the desktop has none), and where the text waits for the user's own paste keys in the
// program in front: on the clipboard, or as the selection for a terminal that pastes only that
// one (`ownPasteKeys` empty: nowhere, the text is kept).
QString withoutSyntheticKeys(bool refused, const QString &ownPasteKeys, bool asSelection = false);
// What a direct insertion that gave up and the paste tried after it say together: the two
// messages, unless the insertion found no field or none it could check, and the paste's own check
// of the field failed after it. That is one event, told once, with what became of the text. Where
// the program takes text only by a paste, the paste's failure is the whole event.
QString afterDirectInsertion(const QString &insertionMessage, const QString &pasteMessage);
inline const QString clipboardUnreadable = QStringLiteral(
    "Je klembord kon niet op tijd worden bewaard, want het programma waaruit je kopieerde reageert niet; je "
    "klembord is niet aangeraakt en je tekst is behouden.");
} // namespace paste_messages

} // namespace klarinto
