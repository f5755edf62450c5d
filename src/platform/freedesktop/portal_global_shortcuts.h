#pragma once

// The program's shortcuts as the desktop's GlobalShortcuts portal holds them (Wayland sessions,
// where no program can watch the keyboard itself). One session serves the program's whole life:
// the keyboard tap listens on it, the permission probes ask whether it holds our chords, and the
// portal keyboard synthesizer asks whether the user still holds one of them.
//
// The three chords go both into CreateSession's options (Plasma 5.27 binds them there; its
// BindShortcuts only opens System Settings) and, when ListShortcuts lacks them, into BindShortcuts
// at the user's request (Plasma 6 and GNOME 48 bind only there: Plasma 6.3 at once, opening System
// Settings on them; later Plasma and GNOME in a dialog of their own). Portals filter or ignore what
// they do not know, so sending both is safe everywhere. The desktop keeps what it bound for the
// next start, whose ListShortcuts names it: nothing is asked again. GNOME 48 keeps them too, but
// names them only in a session that asked: once the user had them bound, every later start asks,
// and GNOME binds them again without a dialog. A shortcut named without keys
// (an empty trigger description: Plasma's, when another entry holds our chords) is not bound.
//
// When a backend of the portal ends (GNOME's, when it crashes), the portal keeps our session but
// the desktop no longer sends its keys: the session is asked for our chords again, and one that
// no longer holds them is closed and reported lost, so that the tap asks for a new one.
//
// The portal repeats Activated every ~40 ms while a chord is held; only the first counts, and
// Deactivated is the release. Its signals are broadcast to every session, so only our own
// session's count.

#include "foundation/clock.h"
#include "platform/freedesktop/portal_request.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace klarinto {

namespace portal_shortcut {
inline const QString hold = QStringLiteral("dictate-while-held");
inline const QString handsFree = QStringLiteral("hands-free-dictation");
inline const QString wordCorrection = QStringLiteral("word-correction");
} // namespace portal_shortcut

// What the portal gave us. `unknown` until asked (or after the portal went away).
enum class PortalShortcutsState { unknown, unavailable, missingShortcuts, ready };

struct PortalShortcutsTiming {
    // A portal that does not answer CreateSession or ListShortcuts within this has none for us.
    Duration answer = std::chrono::seconds(5);
    // BindShortcuts may wait on the user in the desktop's dialog.
    Duration binding = std::chrono::minutes(2);
};

class PortalGlobalShortcuts : public QObject
{
    Q_OBJECT
public:
    using Timing = PortalShortcutsTiming;

    // `boundMarker`: a file whose presence records that the desktop bound our chords once at the
    // user's request (empty: nothing is recorded, and a start never binds by itself).
    PortalGlobalShortcuts(Clock &clock, PortalBus bus = PortalBus(), Timing timing = {}, QString boundMarker = {},
                          QObject *parent = nullptr);
    ~PortalGlobalShortcuts() override;

    // Creates the session with our chords once (again after a failure without an answer), and
    // with `bind` asks the portal to bind the chords it lacks, which may show the desktop's
    // dialog. True when the session holds the hold and hands-free chords. Callers that overlap
    // share one attempt.
    QCoro::Task<bool> establish(bool bind);

    // The marker's path beside the settings of a default settings store.
    static QString defaultBoundMarkerPath();

    PortalShortcutsState state() const { return m_state; }
    // The portal ids bound in our session.
    const QSet<QString> &boundShortcuts() const { return m_bound; }

    // Whether one of our chords is down, or was let go of less than `grace` ago: the user's keys
    // of it may still be down (the portal reports the release at the first key let go).
    bool heldWithin(Duration grace) const;
    // Activations of our chords that a synthetic chord caused since the program started.
    quint64 syntheticChordEchoes() const { return m_echoes; }
    // A synthetic chord is under way until `end` is called; the portal's answer to our own keys may
    // come up to `echo` after that. While it lasts, an activation of our own chord is the
    // synthetic chord turned into ours by a key the user holds: counted, never reported.
    void beginSyntheticChord();
    void endSyntheticChord(Duration echo);

Q_SIGNALS:
    void pressed(const QString &id);
    void released(const QString &id);
    // The portal closed our session or went away: no further key reaches the tap.
    void lost();
    // An establishing attempt ended (callers that overlapped it read its result from state()).
    void attemptFinished();

private Q_SLOTS:
    void onSignal(const QDBusMessage &message);
    void onSessionClosed();

private:
    QCoro::Task<bool> attempt(bool bind);
    QCoro::Task<bool> createSession();
    // Whether the session still holds our chords, after a backend of the portal left the bus.
    QCoro::Task<> checkSession();
    void forgetSession();
    void adopt(const QList<PortalShortcut> &shortcuts);
    void rememberBound(bool bound) const;
    bool syntheticChordUnderWay() const;
    void activated(const QString &id);
    void deactivated(const QString &id);

    Clock &m_clock;
    PortalBus m_bus;
    Timing m_timing;
    QString m_boundMarker;
    PortalShortcutsState m_state = PortalShortcutsState::unknown;
    QString m_session;
    QSet<QString> m_bound;
    QSet<QString> m_down;
    // Chords whose activation was a synthetic chord's: their release is not reported either.
    QSet<QString> m_echoDown;
    std::optional<TimePoint> m_lastRelease;
    int m_syntheticChords = 0;
    std::optional<TimePoint> m_syntheticEchoUntil;
    quint64 m_echoes = 0;
    bool m_attemptUnderWay = false;
    bool m_checking = false;
};

// The chords of the program as portal shortcuts with their descriptions and preferred triggers.
QList<PortalShortcut> klarintoPortalShortcuts();

} // namespace klarinto
