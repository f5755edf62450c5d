#pragma once
// One running program per user: the first launch listens on a per-user socket in
// $XDG_RUNTIME_DIR; a later launch hands over to it (which shows its main window) and ends. A
// later launch may instead hand over a dictation shortcut (see command_line.h).
//
// The listener is our own rather than QLocalServer, which closes itself for good (and removes
// the socket file) the first time accept fails, for instance when the process has run out of
// file descriptors: later launches could then neither hand over nor tell that one runs.

#include "app/command_line.h"
#include "dictation/global_hotkey_event_tap_context.h"
#include "foundation/cancel_token.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <map>
#include <memory>

class QLocalSocket;
class QSocketNotifier;

namespace klarinto {

class Clock;

class SingleInstance final : public QObject
{
    Q_OBJECT
public:
    // A connection that has not sent its message by then is closed.
    static constexpr std::chrono::seconds idleTimeout{2};
    // After accept failed (no descriptors left, say): when the listener tries again.
    static constexpr std::chrono::milliseconds acceptRetryDelay{500};
    // Connections open at once; one more is closed as soon as it is accepted.
    static constexpr int maximumConnections = 8;

    // $XDG_RUNTIME_DIR/klarinto.socket; without a usable runtime folder, a per-user name in the
    // temporary folder.
    static QString defaultSocketPath();

    explicit SingleInstance(Clock &clock, QString socketPath = defaultSocketPath(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // Asks a running instance to come forward. True when one answered.
    bool handOverToRunningInstance(int timeoutMilliseconds = 1000);
    // Hands a dictation shortcut to the running instance. True when one took the message.
    bool sendShortcut(const ShortcutHandover &handover, int timeoutMilliseconds = 1000);
    // Starts listening for later launches; false when the socket cannot be made.
    bool listen();

    int openConnectionCount() const { return int(m_connections.size()); }

Q_SIGNALS:
    // A later launch of the same user asked to be shown.
    void reopenRequested();
    // A later launch of the same user handed over a dictation shortcut. A press or release of the
    // chord from a launch that started before the one handled last does not come (ChordCommandOrder).
    void shortcutRequested(klarinto::GlobalHotkeyReport shortcut);

private:
    struct Connection {
        QByteArray received;
        TaskSlot idle;
    };

    QString socketFilePath() const;
    bool sendToRunningInstance(const QByteArray &message, int timeoutMilliseconds);
    void acceptConnections();
    void pauseAccepting();
    void adopt(int descriptor);
    void readFrom(QLocalSocket *socket);
    void close(QLocalSocket *socket);

    Clock &m_clock;
    QString m_socketPath;
    int m_listener = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    TaskSlot m_acceptRetry;
    std::map<QLocalSocket *, std::unique_ptr<Connection>> m_connections;
    ChordCommandOrder m_chordOrder;
};

} // namespace klarinto
