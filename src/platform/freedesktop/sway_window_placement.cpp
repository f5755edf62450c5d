/*
 * Finds a floating window of this process by its title and has sway move it to a corner computed
 * from the focused output and workspace. placeNearBar() stores the request and calls ask(), which
 * sends three queries; readMessages() splits the replies and take() keeps the two rectangles, then
 * acts once the tree arrives. The tree has to be asked for last, since its reply is what triggers
 * the use of both rectangles. While the window or the output is missing, m_retry runs ask() again
 * until m_attemptsLeft is used up.
 */
#include "platform/freedesktop/sway_window_placement.h"

#include "platform/freedesktop/sway_ipc.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace klarinto {

namespace {

using namespace sway_ipc;

// sway shows a new window once it has drawn its first frame: a few looks, a frame apart.
constexpr int attempts = 8;
constexpr int retryMs = 60;

QRect rectOf(const QJsonObject &node)
{
    const QJsonObject rect = node.value(QLatin1String("rect")).toObject();
    return {rect.value(QLatin1String("x")).toInt(), rect.value(QLatin1String("y")).toInt(),
            rect.value(QLatin1String("width")).toInt(), rect.value(QLatin1String("height")).toInt()};
}

QJsonObject focusedEntry(const QJsonArray &entries)
{
    for (const QJsonValue &entry : entries)
        if (entry.toObject().value(QLatin1String("focused")).toBool()) return entry.toObject();
    // With nothing focused, rectOf() turns this empty object into a zero-sized rectangle, which
    // isValid() rejects.
    return {};
}

// The newest floating window of this process with this title; 0 when sway shows none.
qint64 floatingWindow(const QJsonObject &node, const QString &title, qint64 pid, int depth = 0)
{
    if (depth > 64) return 0;
    // The highest id wins when several windows match, and 0 doubles as the "none" result that
    // take() tests for.
    qint64 found = 0;
    for (const QJsonValue &value : node.value(QLatin1String("floating_nodes")).toArray()) {
        const QJsonObject window = value.toObject();
        if (window.value(QLatin1String("pid")).toInteger() == pid &&
            window.value(QLatin1String("name")).toString() == title)
            found = std::max(found, window.value(QLatin1String("id")).toInteger());
    }
    for (const QJsonValue &child : node.value(QLatin1String("nodes")).toArray())
        found = std::max(found, floatingWindow(child.toObject(), title, pid, depth + 1));
    return found;
}

} // namespace

QPoint swayPanelPosition(QSize size, QRect output, QRect workspace, int gap)
{
    // Without a focused workspace the whole output counts as free, so no bar is detected and the
    // panel goes to the top right.
    if (!workspace.isValid()) workspace = output;
    const bool barAtTop = workspace.top() > output.top();
    const bool barAtBottom = workspace.bottom() < output.bottom();
    // QRect::right() and bottom() are the last pixel inside, hence the + 1. For a 300x200 panel,
    // gap 4, on a 1920x1080 output at 0,0 with a 30-pixel bar at the bottom: x = 1919 + 1 - 4 -
    // 300 = 1616 and y = 1049 + 1 - 4 - 200 = 846. With the bar at the top instead, y = 30 + 4 =
    // 34.
    const int x = workspace.right() + 1 - gap - size.width();
    const int y = barAtBottom && !barAtTop ? workspace.bottom() + 1 - gap - size.height() : workspace.top() + gap;
    // A panel larger than the free area keeps its top-left corner in it.
    return {std::max(workspace.left(), x), std::max(workspace.top(), y)};
}

SwayWindowPlacement::SwayWindowPlacement(const QString &socketPath, QObject *parent)
    : QObject(parent), m_socketPath(socketPath)
{
    connect(&m_socket, &QLocalSocket::readyRead, this, &SwayWindowPlacement::readMessages);
    m_retry.setSingleShot(true);
    m_retry.setInterval(retryMs);
    connect(&m_retry, &QTimer::timeout, this, &SwayWindowPlacement::ask);
}

SwayWindowPlacement::~SwayWindowPlacement() = default;

void SwayWindowPlacement::placeNearBar(const QString &title, QSize size)
{
    if (m_socketPath.isEmpty()) return;
    m_title = title;
    m_size = size;
    m_attemptsLeft = attempts;
    // A retry still pending from an earlier request would otherwise spend one of the new request's
    // attempts.
    m_retry.stop();
    ask();
}

void SwayWindowPlacement::ask()
{
    if (m_attemptsLeft <= 0) return;
    --m_attemptsLeft;
    if (m_socket.state() == QLocalSocket::UnconnectedState) {
        // Half a message left from the previous connection would shift the framing of the new one.
        m_buffer.clear();
        m_socket.connectToServer(m_socketPath);
    }
    // Queued until the socket is connected; answered in this order, the tree last.
    send(getOutputs, {});
    send(getWorkspaces, {});
    send(getTree, {});
}

void SwayWindowPlacement::send(quint32 type, const QByteArray &payload)
{
    m_socket.write(message(type, payload));
}

void SwayWindowPlacement::readMessages()
{
    m_buffer.append(m_socket.readAll());
    std::vector<Message> messages;
    const bool spoken = takeMessages(m_buffer, messages);
    for (const Message &m : messages) take(m.type, QJsonDocument::fromJson(m.payload).object(), m.payload);
    if (!spoken) {
        m_socket.abort();
        m_buffer.clear();
    }
}

void SwayWindowPlacement::take(quint32 type, const QJsonObject &body, const QByteArray &raw)
{
    switch (type) {
    case getOutputs:
        // This reply is a JSON array, for which `body` is empty, so the raw payload is parsed
        // again.
        m_output = rectOf(focusedEntry(QJsonDocument::fromJson(raw).array()));
        return;
    case getWorkspaces:
        m_workspace = rectOf(focusedEntry(QJsonDocument::fromJson(raw).array()));
        return;
    case getTree:
        break;
    default:
        return;
    }
    const qint64 window = floatingWindow(body, m_title, QCoreApplication::applicationPid());
    if (!window || !m_output.isValid()) {
        m_retry.start();
        return;
    }
    // A retry that still fires after this returns at once in ask().
    m_attemptsLeft = 0;
    const QPoint at = swayPanelPosition(m_size, m_output, m_workspace);
    send(runCommand,
         QStringLiteral("[con_id=%1] move absolute position %2 %3").arg(window).arg(at.x()).arg(at.y()).toUtf8());
}

} // namespace klarinto
