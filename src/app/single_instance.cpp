#include "app/single_instance.h"

#include "foundation/clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace klarinto {

namespace {

const QByteArray reopenMessage = QByteArrayLiteral("reopen\n");
// Longer than any message a launch sends: whoever sends more is not one of ours.
constexpr qsizetype maximumMessageLength = 64;
// Connections taken per wake-up of the listener, so a flood cannot hold the main thread.
constexpr int acceptsPerWakeUp = 32;

// Only a process of our own user may bring the window forward.
bool peerIsSameUser(int descriptor)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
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

SingleInstance::SingleInstance(Clock &clock, QString socketPath, QObject *parent)
    : QObject(parent), m_clock(clock), m_socketPath(std::move(socketPath))
{}

SingleInstance::~SingleInstance()
{
    while (!m_connections.empty()) close(m_connections.begin()->first);
    m_acceptRetry.cancel();
    m_notifier.reset();
    if (m_listener >= 0) {
        ::close(m_listener);
        ::unlink(QFile::encodeName(socketFilePath()).constData());
    }
}

QString SingleInstance::socketFilePath() const
{
    // A bare name lives in the temporary folder, where QLocalSocket looks for it too.
    if (QDir::isAbsolutePath(m_socketPath)) return m_socketPath;
    return QDir(QDir::tempPath()).absoluteFilePath(m_socketPath);
}

bool SingleInstance::handOverToRunningInstance(int timeoutMilliseconds)
{
    return sendToRunningInstance(reopenMessage, timeoutMilliseconds);
}

bool SingleInstance::sendShortcut(const ShortcutHandover &handover, int timeoutMilliseconds)
{
    return sendToRunningInstance(shortcutMessage(handover), timeoutMilliseconds);
}

bool SingleInstance::sendToRunningInstance(const QByteArray &message, int timeoutMilliseconds)
{
    QLocalSocket socket;
    socket.connectToServer(socketFilePath());
    if (!socket.waitForConnected(timeoutMilliseconds)) return false;
    socket.write(message);
    socket.flush();
    const bool written = socket.bytesToWrite() == 0 || socket.waitForBytesWritten(timeoutMilliseconds);
    socket.disconnectFromServer();
    return written;
}

bool SingleInstance::listen()
{
    if (m_listener >= 0) return true;
    const QByteArray path = QFile::encodeName(socketFilePath());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));

    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return false;
    auto bound = [&] { return ::bind(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0; };
    if (!bound()) {
        // Nobody answered a moment ago, so a file left there belongs to a dead instance.
        if (errno != EADDRINUSE || ::unlink(path.constData()) != 0 || !bound()) {
            ::close(descriptor);
            return false;
        }
    }
    // Only our user may connect (the runtime folder is private too, and each peer is checked).
    if (::chmod(path.constData(), S_IRUSR | S_IWUSR) != 0 || ::listen(descriptor, SOMAXCONN) != 0) {
        ::close(descriptor);
        ::unlink(path.constData());
        return false;
    }
    m_listener = descriptor;
    m_notifier = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &SingleInstance::acceptConnections);
    return true;
}

void SingleInstance::acceptConnections()
{
    for (int taken = 0; taken < acceptsPerWakeUp; ++taken) {
        const int descriptor = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor >= 0) {
            adopt(descriptor);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        // Out of descriptors or memory: the connection waits in the queue, and listening goes
        // on after a pause, so the notifier does not spin on a queue that cannot be taken from.
        pauseAccepting();
        return;
    }
}

void SingleInstance::pauseAccepting()
{
    m_notifier->setEnabled(false);
    m_acceptRetry.start([self = QPointer(this), clock = &m_clock](CancelToken token) -> QCoro::Task<> {
        const bool slept = co_await clock->sleep(acceptRetryDelay, token);
        if (!slept || !self) co_return;
        self->m_notifier->setEnabled(true);
        self->acceptConnections();
    });
}

void SingleInstance::adopt(int descriptor)
{
    if (int(m_connections.size()) >= maximumConnections || !peerIsSameUser(descriptor)) {
        ::close(descriptor);
        return;
    }
    auto *socket = new QLocalSocket(this);
    if (!socket->setSocketDescriptor(descriptor, QLocalSocket::ConnectedState, QIODevice::ReadOnly)) {
        ::close(descriptor);
        delete socket;
        return;
    }
    Connection &connection = *(m_connections[socket] = std::make_unique<Connection>());
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] { close(socket); });
    connection.idle.start(
        [self = QPointer(this), socket = QPointer(socket), clock = &m_clock](CancelToken token) -> QCoro::Task<> {
            const bool slept = co_await clock->sleep(idleTimeout, token);
            if (!slept || !self || !socket) co_return;
            self->close(socket);
        });
    if (socket->bytesAvailable() > 0) readFrom(socket);
}

void SingleInstance::readFrom(QLocalSocket *socket)
{
    const auto found = m_connections.find(socket);
    if (found == m_connections.end()) return;
    // The message may come in pieces; it ends at its line break.
    QByteArray &received = found->second->received;
    received += socket->read(maximumMessageLength + 1 - received.size());
    const qsizetype end = received.indexOf('\n');
    if (end < 0 && received.size() <= maximumMessageLength) return;
    const QByteArray message = received.left(end + 1);
    close(socket);
    if (message == reopenMessage)
        Q_EMIT reopenRequested();
    else if (const std::optional<ShortcutHandover> shortcut = shortcutFromMessage(message)) {
        if (m_chordOrder.admits(*shortcut)) Q_EMIT shortcutRequested(shortcut->shortcut);
    }
}

void SingleInstance::close(QLocalSocket *socket)
{
    const auto found = m_connections.find(socket);
    if (found == m_connections.end()) return;
    const std::unique_ptr<Connection> connection = std::move(found->second); // stops its idle task
    m_connections.erase(found);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

} // namespace klarinto
