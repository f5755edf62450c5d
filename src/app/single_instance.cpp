#include "app/single_instance.h"

#include "app/command_line.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/socket.h>
#include <unistd.h>

namespace klarinto {

namespace {

const QByteArray reopenMessage = QByteArrayLiteral("reopen\n");

// Only a process of our own user may bring the window forward.
bool peerIsSameUser(QLocalSocket &socket)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return credentials.uid == ::getuid();
}

} // namespace

QString SingleInstance::defaultSocketPath()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QFileInfo info(runtime);
    if (!runtime.isEmpty() && info.isAbsolute() && info.isDir() && info.isWritable())
        return QDir(runtime).filePath(QStringLiteral("klarinto.socket"));
    return QStringLiteral("klarinto-%1.socket").arg(::getuid());
}

SingleInstance::SingleInstance(QString socketPath, QObject *parent)
    : QObject(parent), m_socketPath(std::move(socketPath))
{}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::handOverToRunningInstance(int timeoutMilliseconds)
{
    return sendToRunningInstance(reopenMessage, timeoutMilliseconds);
}

bool SingleInstance::sendShortcut(GlobalHotkeyReport shortcut, int timeoutMilliseconds)
{
    return sendToRunningInstance(shortcutMessage(shortcut), timeoutMilliseconds);
}

bool SingleInstance::sendToRunningInstance(const QByteArray &message, int timeoutMilliseconds)
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(timeoutMilliseconds)) return false;
    socket.write(message);
    socket.flush();
    const bool written = socket.bytesToWrite() == 0 || socket.waitForBytesWritten(timeoutMilliseconds);
    socket.disconnectFromServer();
    return written;
}

bool SingleInstance::listen()
{
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath)) {
        // Nobody answered a moment ago, so a socket file left there belongs to a dead instance.
        QLocalServer::removeServer(m_socketPath);
        if (!m_server->listen(m_socketPath)) return false;
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(*socket)) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            const QByteArray message = socket->readAll();
            if (message.contains(reopenMessage.trimmed()))
                Q_EMIT reopenRequested();
            else if (const std::optional<GlobalHotkeyReport> shortcut = shortcutFromMessage(message))
                Q_EMIT shortcutRequested(*shortcut);
        });
    }
}

} // namespace klarinto
