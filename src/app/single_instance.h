#pragma once
// One running program per user: the first launch listens on a per-user socket in
// $XDG_RUNTIME_DIR; a later launch hands over to it (which shows its main window) and ends. A
// later launch may instead hand over a dictation shortcut (see command_line.h).

#include "dictation/global_hotkey_event_tap_context.h"

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

namespace klarinto {

class SingleInstance final : public QObject
{
    Q_OBJECT
public:
    // $XDG_RUNTIME_DIR/klarinto.socket; without a usable runtime folder, a per-user name that
    // QLocalServer places in the temporary folder.
    static QString defaultSocketPath();

    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // Asks a running instance to come forward. True when one answered.
    bool handOverToRunningInstance(int timeoutMilliseconds = 1000);
    // Hands a dictation shortcut to the running instance. True when one took the message.
    bool sendShortcut(GlobalHotkeyReport shortcut, int timeoutMilliseconds = 1000);
    // Starts listening for later launches; false when the socket cannot be made.
    bool listen();

Q_SIGNALS:
    // A later launch of the same user asked to be shown.
    void reopenRequested();
    // A later launch of the same user handed over a dictation shortcut.
    void shortcutRequested(klarinto::GlobalHotkeyReport shortcut);

private:
    bool sendToRunningInstance(const QByteArray &message, int timeoutMilliseconds);
    void acceptConnections();

    QString m_socketPath;
    std::unique_ptr<QLocalServer> m_server;
};

} // namespace klarinto
