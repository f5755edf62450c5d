#pragma once

#include "foundation/clock.h"
#include "platform/freedesktop/portal_global_shortcuts.h"
#include "platform/freedesktop/portal_request.h"
#include "platform/freedesktop/portal_restore_token.h"
#include "platform/keyboard_synthesizer.h"

#include <QDBusMessage>
#include <QObject>

#include <deque>
#include <memory>
#include <optional>

namespace klarinto {

// The waits of the portal keyboard synthesizer.
struct PortalKeysTiming {
    Duration answer = std::chrono::seconds(5);
    // The desktop's consent dialog waits on the user, for as long as it takes: GNOME keeps it up
    // until it is answered, and a wait that ended sooner lost the answer of a user who read
    // slowly. None: the wait ends with the answer, with the portal leaving the bus, or with the
    // program (the dialog then closes with the request).
    std::optional<Duration> consentDialog;
    Duration releaseGrace = std::chrono::milliseconds(150);
    // How long after a chord the portal's report of our own shortcut may still come.
    Duration echo = std::chrono::milliseconds(120);
    // How long the second try waits for the user to let go.
    Duration letGo = std::chrono::seconds(1);
    Duration poll = std::chrono::milliseconds(20);
    Duration keyGap = std::chrono::milliseconds(20);
};

// Synthetic chords in a Wayland session, through the RemoteDesktop portal: keysyms of the chord's
// keys, never text (the desktops drop keysyms outside the keyboard layout). The portal asks the
// user first (GNOME at every session, KDE for programs it knows by an app id), and its dialog
// takes the focus, so the session opens at start or from the settings and stays open for the
// program's life; a delivery only ever uses an open one. Where the portal is of version 2 or later
// the consent outlives the program: the session is asked to persist, and the token the portal
// returns restores it at the next start without a dialog. The portal takes a token once and hands
// out a new one each time; a token it refuses is dropped, and the user is asked again.
//
// A consent request the program stops waiting for (at quit) is closed before its session: the
// desktop's dialog goes with it. A dialog left up for a session that is gone brings GNOME's
// portal backend down once the user answers it. When the portal's backend ends, the session it
// held is gone with it: the program asks again, without a dialog where a token restores it.
//
// The portal's front end hands each input call to a thread of its own before it passes it on to
// the desktop, so two calls sent back to back can reach the desktop the other way round: a 'v'
// pressed before its Control types a stray letter, a release overtaking its press leaves a key
// held. Each key therefore goes out only once the portal has answered the one before, and after a
// key the portal refused no further key goes down until the queue has emptied. The keys share the
// bus's one queue of portal calls, so the session's Close at the end waits for them too.
//
// Which keys the user holds cannot be read on Wayland. The program's own shortcuts stand in for
// them: one of them held, or let go of less than `releaseGrace` ago, counts as modifiers held, and
// a synthetic chord that the desktop turned into one of them (Alt still down makes Control-V our
// Control-Alt-V) is sent once more after the user let go.
class PortalKeyboardSynthesizer : public QObject, public KeyboardSynthesizer
{
    Q_OBJECT
public:
    using Timing = PortalKeysTiming;

    // shortcuts: the program's own shortcut session; null where the desktop has none.
    PortalKeyboardSynthesizer(Clock &clock, std::shared_ptr<PortalGlobalShortcuts> shortcuts,
                              PortalBus bus = PortalBus(), Timing timing = {},
                              PortalRestoreToken restoreToken = PortalRestoreToken(), QObject *parent = nullptr);
    ~PortalKeyboardSynthesizer() override;

    bool isAvailable() override;
    bool modifiersHeld() override;
    bool press(SyntheticShortcut shortcut) override;
    bool release(SyntheticShortcut shortcut) override;
    QCoro::Task<bool> chordDelivered(SyntheticShortcut shortcut) override;
    SyntheticKeysConsent consent() override { return m_consent; }
    QCoro::Task<SyntheticKeysConsent> requestConsent() override;
    void observeConsent(std::function<void()> changed) override { m_consentObserver = std::move(changed); }

Q_SIGNALS:
    void consentChanged();
    // A request for consent ended, whatever its answer.
    void consentAnswered();

private Q_SLOTS:
    void onSessionClosed(const QDBusMessage &closed);

private:
    void onDesktopGone();
    QCoro::Task<SyntheticKeysConsent> openSession();
    // One try at a session; `restoreToken` empty asks the user.
    QCoro::Task<PortalResponse::Code> startSession(bool persist, QString restoreToken);
    void setConsent(SyntheticKeysConsent consent);
    struct QueuedKey {
        int keysym;
        bool down;
        // The last key of a chord: the window for its echo opens once the portal has it.
        bool endsChord;
    };
    void sendKeysym(int keysym, bool down, bool endsChord = false);
    QVariantList keyArguments(const QueuedKey &key) const;
    // The key at the front of the queue is answered or will never go.
    void dropFrontKey();
    void sendNextKey();
    void onKeyAnswered(bool refused);
    bool keysInFlight() const { return m_keyInFlight || !m_keys.empty(); }
    void closeSession();

    Clock &m_clock;
    std::shared_ptr<PortalGlobalShortcuts> m_shortcuts;
    PortalBus m_bus;
    Timing m_timing;
    PortalRestoreToken m_restoreToken;
    SyntheticKeysConsent m_consent = SyntheticKeysConsent::notAsked;
    std::function<void()> m_consentObserver;
    QString m_session;
    bool m_asking = false;
    // Cancelled when the program quits: a consent dialog still up is closed.
    CancelToken m_stopWaiting;
    // How often the portal or a backend of it left the bus.
    quint64 m_desktopLosses = 0;
    bool m_chordDown = false;
    quint64 m_echoesAtPress = 0;
    std::deque<QueuedKey> m_keys;
    bool m_keyInFlight = false;
    // A key was refused: key-downs are dropped until the queue has emptied.
    bool m_keyRefused = false;
    quint64 m_refusedKeys = 0;
    quint64 m_refusedAtPress = 0;
};

} // namespace klarinto
