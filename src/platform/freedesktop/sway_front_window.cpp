#include "platform/freedesktop/sway_front_window.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>

namespace klarinto {

namespace {

// The i3 IPC framing sway speaks: magic, payload length and type in the host's byte order.
constexpr char magic[] = "i3-ipc";
constexpr qsizetype magicLength = 6;
constexpr qsizetype headerLength = magicLength + 8;
constexpr quint32 runCommand = 0;
constexpr quint32 subscribe = 2;
constexpr quint32 getTree = 4;
constexpr quint32 workspaceEvent = 0x80000000;
constexpr quint32 windowEvent = 0x80000003;
// A tree of a busy desktop stays far below this; anything larger is not sway talking.
constexpr quint32 largestMessage = 64 * 1024 * 1024;

// The focused window of a tree: the focused node, when it is a window (it has a process).
std::optional<QJsonObject> focusedWindow(const QJsonObject &node, int depth = 0)
{
    if (node.value(QLatin1String("focused")).toBool()) return node;
    if (depth > 64) return std::nullopt;
    for (const char *children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue &child : node.value(QLatin1String(children)).toArray())
            if (auto found = focusedWindow(child.toObject(), depth + 1)) return found;
    }
    return std::nullopt;
}

} // namespace

SwayFrontWindow::SwayFrontWindow(const QString &socketPath)
{
    connect(&m_socket, &QLocalSocket::readyRead, this, &SwayFrontWindow::readMessages);
    connect(&m_socket, &QLocalSocket::disconnected, this, [this] { heard(0, {}); });
    if (socketPath.isEmpty()) return;
    m_socket.connectToServer(socketPath);
    // Queued until the socket is connected; answered in this order.
    send(getTree, {});
    send(subscribe, QByteArrayLiteral("[\"window\", \"workspace\"]"));
}

SwayFrontWindow::~SwayFrontWindow() = default;

void SwayFrontWindow::send(quint32 type, const QByteArray &payload)
{
    QByteArray message(magic, magicLength);
    const quint32 length = quint32(payload.size());
    message.append(reinterpret_cast<const char *>(&length), sizeof length);
    message.append(reinterpret_cast<const char *>(&type), sizeof type);
    message.append(payload);
    m_socket.write(message);
}

void SwayFrontWindow::readMessages()
{
    m_buffer.append(m_socket.readAll());
    while (m_buffer.size() >= headerLength) {
        if (!m_buffer.startsWith(QByteArray(magic, magicLength))) {
            m_socket.abort();
            m_buffer.clear();
            return;
        }
        quint32 length = 0;
        quint32 type = 0;
        std::memcpy(&length, m_buffer.constData() + magicLength, sizeof length);
        std::memcpy(&type, m_buffer.constData() + magicLength + 4, sizeof type);
        if (length > largestMessage) {
            m_socket.abort();
            m_buffer.clear();
            return;
        }
        if (m_buffer.size() < headerLength + qsizetype(length)) return;
        const QJsonObject body = QJsonDocument::fromJson(m_buffer.mid(headerLength, length)).object();
        m_buffer.remove(0, headerLength + length);
        if (type == getTree) {
            takeWindow(focusedWindow(body).value_or(QJsonObject()));
        } else if (type == windowEvent && body.value(QLatin1String("change")).toString() == QLatin1String("focus")) {
            takeWindow(body.value(QLatin1String("container")).toObject());
        } else if ((type == windowEvent && body.value(QLatin1String("change")).toString() == QLatin1String("close")) ||
                   type == workspaceEvent) {
            // When the window in front closes or another workspace comes up, no window event may
            // follow (the workspace may have no window): the tree says what has the focus now.
            send(getTree, {});
        }
    }
}

void SwayFrontWindow::takeWindow(const QJsonObject &window)
{
    // XWayland windows have no app id; their X11 class names them.
    QString id = window.value(QLatin1String("app_id")).toString();
    if (id.isEmpty())
        id = window.value(QLatin1String("window_properties")).toObject().value(QLatin1String("class")).toString();
    heard(window.value(QLatin1String("pid")).toInteger(), id);
}

bool SwayFrontWindow::activate(qint64 processIdentifier)
{
    if (processIdentifier <= 0 || m_socket.state() != QLocalSocket::ConnectedState) return false;
    // sway answers the command after the events that were already on their way; it is not awaited.
    send(runCommand, QByteArrayLiteral("[pid=") + QByteArray::number(processIdentifier) + "] focus");
    return true;
}

} // namespace klarinto
