#include "app/single_instance.h"

#include "foundation/clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace klarinto {

namespace {

// The running program's answer to every message it takes.
const QByteArray answerMessage = QByteArrayLiteral("ok\n");
// Longer than any message a launch sends: whoever sends more is not one of ours.
constexpr qsizetype maximumMessageLength = 96;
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

// A bare name lives in the temporary folder.
QString socketFilePath(const QString &socketPath)
{
    if (QDir::isAbsolutePath(socketPath)) return socketPath;
    return QDir(QDir::tempPath()).absoluteFilePath(socketPath);
}

std::optional<sockaddr_un> socketAddress(const QString &socketPath)
{
    const QByteArray path = QFile::encodeName(socketFilePath(socketPath));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return address;
}

// Bounds the socket's blocking calls of one kind to what is left until the deadline; false when
// nothing is left.
bool boundTo(int descriptor, int option, std::chrono::steady_clock::time_point deadline)
{
    using namespace std::chrono;
    const auto left = duration_cast<microseconds>(deadline - steady_clock::now());
    // A time-out of zero would mean none at all.
    if (left <= microseconds::zero()) return false;
    const timeval limit{time_t(left.count() / 1000000), suseconds_t(left.count() % 1000000)};
    return ::setsockopt(descriptor, SOL_SOCKET, option, &limit, sizeof limit) == 0;
}

// Sends one message to the running program and reads its answer, on blocking calls each bounded
// by the deadline, which the message carries.
HandOver handOver(const std::function<QByteArray(AnswerDeadline)> &messageBy, const QString &socketPath,
                  std::chrono::milliseconds timeout, const Clock &clock)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const QByteArray message = messageBy(clock.now() + timeout);
    const std::optional<sockaddr_un> address = socketAddress(socketPath);
    if (!address) return HandOver::nobodyListens;
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return HandOver::noAnswer;
    const auto result = [&] {
        // A listener whose queue is full lets the connection wait, up to the send time-out.
        if (!boundTo(descriptor, SO_SNDTIMEO, deadline)) return HandOver::noAnswer;
        int connected;
        do {
            connected = ::connect(descriptor, reinterpret_cast<const sockaddr *>(&*address), sizeof *address);
        } while (connected != 0 && errno == EINTR);
        if (connected != 0) return errno == EAGAIN || errno == ETIMEDOUT ? HandOver::noAnswer : HandOver::nobodyListens;
        for (qsizetype sent = 0; sent < message.size();) {
            const ssize_t n =
                ::send(descriptor, message.constData() + sent, size_t(message.size() - sent), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return HandOver::noAnswer;
            sent += n;
        }
        QByteArray answer;
        while (!answer.endsWith('\n') && answer.size() < answerMessage.size()) {
            // Past the deadline, what already came is still taken: this launch may have been held
            // up itself while the program answered in time, and then acted.
            const bool waiting = boundTo(descriptor, SO_RCVTIMEO, deadline);
            char buffer[8];
            const ssize_t n = ::recv(descriptor, buffer, sizeof buffer, waiting ? 0 : MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return HandOver::noAnswer;
            answer.append(buffer, n);
        }
        return answer == answerMessage ? HandOver::delivered : HandOver::noAnswer;
    }();
    ::close(descriptor);
    return result;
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

HandOver SingleInstance::sendShortcut(const ShortcutHandover &handover, const QString &socketPath,
                                      std::chrono::milliseconds timeout, const Clock *clock)
{
    static const SystemClock systemClock;
    return handOver(
        [handover](AnswerDeadline deadline) {
            ShortcutHandover sent = handover;
            sent.answerBy = deadline;
            return shortcutMessage(sent);
        },
        socketPath, timeout, clock ? *clock : systemClock);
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
        ::unlink(QFile::encodeName(socketFilePath(m_socketPath)).constData());
    }
}

HandOver SingleInstance::handOverToRunningInstance(std::chrono::milliseconds timeout)
{
    return handOver([](AnswerDeadline deadline) { return reopenMessage({deadline}); }, m_socketPath, timeout, m_clock);
}

bool SingleInstance::listen()
{
    if (m_listener >= 0) return true;
    const std::optional<sockaddr_un> address = socketAddress(m_socketPath);
    if (!address) return false;
    const char *path = address->sun_path;

    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return false;
    auto bound = [&] {
        return ::bind(descriptor, reinterpret_cast<const sockaddr *>(&*address), sizeof *address) == 0;
    };
    if (!bound()) {
        // Nobody answered a moment ago, so a file left there belongs to a dead instance.
        if (errno != EADDRINUSE || ::unlink(path) != 0 || !bound()) {
            ::close(descriptor);
            return false;
        }
    }
    // Only our user may connect (the runtime folder is private too, and each peer is checked).
    if (::chmod(path, S_IRUSR | S_IWUSR) != 0 || ::listen(descriptor, SOMAXCONN) != 0) {
        ::close(descriptor);
        ::unlink(path);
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
    if (!peerIsSameUser(descriptor)) {
        ::close(descriptor);
        return;
    }
    if (int(m_connections.size()) >= maximumConnections) {
        const auto oldest =
            std::min_element(m_connections.begin(), m_connections.end(),
                             [](const auto &a, const auto &b) { return a.second->serial < b.second->serial; });
        close(oldest->first);
    }
    const quint64 serial = m_nextSerial++;
    Connection &connection = *(m_connections[descriptor] = std::make_unique<Connection>());
    connection.serial = serial;
    connection.notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(connection.notifier, &QSocketNotifier::activated, this, [this, descriptor] { readFrom(descriptor); });
    connection.idle.start(
        [self = QPointer(this), descriptor, serial, clock = &m_clock](CancelToken token) -> QCoro::Task<> {
            const bool slept = co_await clock->sleep(idleTimeout, token);
            if (!slept || !self) co_return;
            const auto found = self->m_connections.find(descriptor);
            if (found != self->m_connections.end() && found->second->serial == serial) self->close(descriptor);
        });
    // A launch writes its message as soon as it is connected: it is mostly there already.
    readFrom(descriptor);
}

void SingleInstance::readFrom(int descriptor)
{
    const auto found = m_connections.find(descriptor);
    if (found == m_connections.end()) return;
    // The message may come in pieces; it ends at its line break.
    QByteArray &received = found->second->received;
    while (!received.contains('\n') && received.size() <= maximumMessageLength) {
        char buffer[maximumMessageLength + 1];
        const ssize_t n = ::recv(descriptor, buffer, size_t(maximumMessageLength + 1 - received.size()), MSG_DONTWAIT);
        if (n > 0) {
            received.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // The launch went away before its message was whole.
        close(descriptor);
        return;
    }
    const qsizetype end = received.indexOf('\n');
    const QByteArray message = end < 0 ? QByteArray() : received.left(end + 1);
    const std::optional<ReopenRequest> reopen = reopenFromMessage(message);
    const std::optional<ShortcutHandover> shortcut = shortcutFromMessage(message);
    const std::optional<AnswerDeadline> answerBy = reopen     ? reopen->answerBy
                                                   : shortcut ? shortcut->answerBy
                                                              : std::nullopt;
    // A launch without a deadline (an older one) is answered as before.
    const bool inTime = !answerBy || m_clock.now() + answerMargin <= *answerBy;
    // The answer goes out before the request is handled, which may take its time; the socket's
    // buffer is empty, so the few bytes never wait.
    if ((reopen || shortcut) && inTime)
        (void)::send(descriptor, answerMessage.constData(), size_t(answerMessage.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    close(descriptor);
    if ((reopen || shortcut) && !inTime) {
        qInfo("Klarinto: a launch's request came after the launch had stopped waiting for the answer; it was dropped.");
        return;
    }
    if (reopen)
        Q_EMIT reopenRequested();
    else if (shortcut && m_chordOrder.admits(*shortcut, clockTicksSinceBoot()))
        Q_EMIT shortcutRequested(shortcut->shortcut);
}

void SingleInstance::close(int descriptor)
{
    const auto found = m_connections.find(descriptor);
    if (found == m_connections.end()) return;
    const std::unique_ptr<Connection> connection = std::move(found->second); // stops its idle task
    m_connections.erase(found);
    // This may run in the notifier's own signal: it goes once that has returned.
    connection->notifier->setEnabled(false);
    connection->notifier->deleteLater();
    ::close(descriptor);
}

} // namespace klarinto

#include "moc_single_instance.cpp"
