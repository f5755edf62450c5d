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
    static ClipboardPasteOutcome pasted(qint64 pid, bool verified = true)
    {
        return {Kind::pasted, pid, QString(), verified};
    }
    static ClipboardPasteOutcome failed(QString message) { return {Kind::failed, 0, std::move(message), true}; }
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
// the clipboard for it.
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

private:
    // Terminals without Accessibility: the primary selection and Shift-Insert.
    QCoro::Task<ClipboardPasteOutcome> pasteThroughPrimarySelection(QString text, qint64 pid, TimePoint started,
                                                                    CancelToken cancel);
    void pasted();
    // The message where no synthetic keys can paste; in a Wayland session the text goes on the
    // clipboard where the program in front can read it.
    QString withoutSyntheticKeys(const QString &text);

    ClipboardPort &m_clipboard;
    ApplicationDirectory &m_applications;
    KeyboardSynthesizer &m_keyboard;
    Clock &m_clock;
    AccessibilityClipboardSafetyService m_safety;
    std::optional<quint64> m_targetStartTime;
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
inline const QString confirmationUnanswered = QStringLiteral(
    "De terminal wacht nog op je bevestiging om te plakken; je tekst is niet ingevoegd en kan opnieuw worden "
    "geplakt.");
inline const QString modifiersHeld =
    QStringLiteral("Laat eerst alle toetsen los; je tekst is behouden en kan opnieuw worden geplakt.");
inline const QString tooSlow =
    QStringLiteral("Plakken duurde te lang; je tekst is behouden en kan opnieuw worden geplakt.");
inline const QString wayland =
    QStringLiteral("Plakken in andere apps is in een Wayland-sessie niet beschikbaar; je tekst is behouden.");
inline const QString waylandOnClipboard =
    QStringLiteral("Plakken in andere apps is in een Wayland-sessie niet beschikbaar; je tekst staat op het "
                   "klembord, plak hem zelf met Ctrl+V.");
inline const QString clipboardUnreadable = QStringLiteral(
    "Je klembord kon niet op tijd worden bewaard, want het programma waaruit je kopieerde reageert niet; je "
    "klembord is niet aangeraakt en je tekst is behouden.");
} // namespace paste_messages

} // namespace klarinto
