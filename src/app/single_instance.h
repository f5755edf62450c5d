#pragma once
// One running program per user: the first launch listens on a per-user socket in
// $XDG_RUNTIME_DIR; a later launch hands over to it (which shows its main window) and ends. A
// later launch may instead hand over a dictation shortcut (see command_line.h). The running
// program answers every message it takes with a line of its own, so a launch knows that its
// message arrived and can say so when it did not.
//
// The listener is our own rather than QLocalServer, which closes itself for good (and removes
// the socket file) the first time accept fails, for instance when the process has run out of
// file descriptors: later launches could then neither hand over nor tell that one runs. The
// connections are plain descriptors too: a launch's message is read as soon as its connection
// is taken, and the answer is written without waiting.

#include "app/command_line.h"
#include "dictation/global_hotkey_event_tap_context.h"
#include "foundation/cancel_token.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <map>
#include <memory>

class QSocketNotifier;

namespace klarinto {

class Clock;

// How a later launch's hand-over went.
enum class HandOver {
    // The running program answered: it has the message.
    delivered,
    // No program listens on the socket.
    nobodyListens,
    // A program holds the socket but did not answer in time: whether it has the message is unknown.
    noAnswer,
};

class SingleInstance final : public QObject
{
    Q_OBJECT
public:
    // A connection that has not sent its message by then is closed.
    static constexpr std::chrono::seconds idleTimeout{2};
    // After accept failed (no descriptors left, say): when the listener tries again.
    static constexpr std::chrono::milliseconds acceptRetryDelay{500};
    // Connections open at once; a new one beyond them closes the one open longest, which had the
    // most time to speak, so idle connections cannot keep a launch out.
    static constexpr int maximumConnections = 8;
    // How long a launch waits for the running program's answer, from its start: the main thread
    // answers between two of its events, which under load can take a while. On a busy machine a
    // launch that gave up after one second now and then told the user the program did not respond,
    // and the program brought its window forward a moment later.
    static constexpr std::chrono::milliseconds reopenAnswerTimeout{3000};
    static constexpr std::chrono::milliseconds shortcutAnswerTimeout{3000};
    // A launch that stopped waiting has told the user that the program did not answer, and its
    // message may still wait in the socket for a program that was stopped or busy: carried out
    // then, a shortcut's retry would undo it. Each message carries the moment its launch stops
    // waiting; one read later than this before that moment is dropped unanswered, so the answer to
    // one that is carried out is there well before the launch gives up.
    static constexpr std::chrono::milliseconds answerMargin{500};

    // $XDG_RUNTIME_DIR/klarinto.socket; without a usable runtime folder, a per-user name in the
    // temporary folder.
    static QString defaultSocketPath();

    // Hands a dictation shortcut to the running instance and waits for its answer, up to `timeout`:
    // the message carries that deadline (whatever `handover` says), read on `clock` (the system's
    // when null; the running program's must be the same). Needs no application object and no event
    // loop: a desktop's key binding runs this on every press.
    static HandOver sendShortcut(const ShortcutHandover &handover, const QString &socketPath = defaultSocketPath(),
                                 std::chrono::milliseconds timeout = shortcutAnswerTimeout,
                                 const Clock *clock = nullptr);

    explicit SingleInstance(Clock &clock, QString socketPath = defaultSocketPath(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // Asks a running instance to come forward.
    HandOver handOverToRunningInstance(std::chrono::milliseconds timeout = reopenAnswerTimeout);
    // Starts listening for later launches; false when the socket cannot be made.
    bool listen();

    int openConnectionCount() const { return int(m_connections.size()); }

Q_SIGNALS:
    // A later launch of the same user asked to be shown.
    void reopenRequested();
    // A later launch of the same user handed over a dictation shortcut. A press or release of the
    // chord from a launch that started before the one handled last does not come (ChordCommandOrder),
    // nor does a request that came too late for its launch's answer (answerMargin).
    void shortcutRequested(klarinto::GlobalHotkeyReport shortcut);

private:
    struct Connection {
        // Connections in the order they were taken.
        quint64 serial = 0;
        QByteArray received;
        // A child of the listener.
        QSocketNotifier *notifier = nullptr;
        TaskSlot idle;
    };

    void acceptConnections();
    void pauseAccepting();
    void adopt(int descriptor);
    void readFrom(int descriptor);
    void close(int descriptor);

    Clock &m_clock;
    QString m_socketPath;
    int m_listener = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    TaskSlot m_acceptRetry;
    std::map<int, std::unique_ptr<Connection>> m_connections;
    quint64 m_nextSerial = 0;
    ChordCommandOrder m_chordOrder;
};

} // namespace klarinto
