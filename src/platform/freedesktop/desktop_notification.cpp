/*
 * Builds one Notify call and sends it over the session bus in two ways: one waits for the server's
 * reply and reports success, the other queues the message and expects no result. Both use the same
 * message builder, and without a bus connection both give up quietly.
 */
#include "platform/freedesktop/desktop_notification.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

namespace klarinto {

namespace {

QDBusMessage notification(const QString &body)
{
    // D-Bus matches arguments by type, hence 0u for the unsigned id and a plain int for the
    // display time.
    QDBusMessage notify = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QString program = QStringLiteral("Klarinto");
    const QString desktopEntry = QStringLiteral("app.klarinto.Klarinto");
    // Name, no notification to replace, icon, summary, body, no actions, hints, the server's own
    // display time.
    notify << program << 0u << desktopEntry << program << body << QStringList()
           << QVariantMap{{QStringLiteral("desktop-entry"), desktopEntry}} << -1;
    return notify;
}

} // namespace

bool showDesktopNotification(const QString &body, std::chrono::milliseconds timeout)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    const QDBusMessage reply = bus.call(notification(body), QDBus::Block, int(timeout.count()));
    // A timeout or a refusal arrives as an error message, which gives false.
    return reply.type() == QDBusMessage::ReplyMessage;
}

void postDesktopNotification(const QString &body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) bus.send(notification(body));
}

} // namespace klarinto
