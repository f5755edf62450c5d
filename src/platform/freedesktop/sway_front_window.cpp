#include "platform/freedesktop/sway_front_window.h"

#include "platform/freedesktop/sway_ipc.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace klarinto {

namespace {

using namespace sway_ipc;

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
    m_socket.write(message(type, payload));
}

void SwayFrontWindow::readMessages()
{
    m_buffer.append(m_socket.readAll());
    std::vector<Message> messages;
    const bool spoken = takeMessages(m_buffer, messages);
    for (const Message &m : messages) {
        const quint32 type = m.type;
        const QJsonObject body = QJsonDocument::fromJson(m.payload).object();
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
    if (!spoken) {
        m_socket.abort();
        m_buffer.clear();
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
