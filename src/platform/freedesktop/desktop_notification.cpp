#include "platform/freedesktop/desktop_notification.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

namespace klarinto {

bool showDesktopNotification(const QString &body, std::chrono::milliseconds timeout)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage notify = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QString program = QStringLiteral("Klarinto");
    const QString desktopEntry = QStringLiteral("app.klarinto.Klarinto");
    // Name, no notification to replace, icon, summary, body, no actions, hints, the server's own
    // display time.
    notify << program << 0u << desktopEntry << program << body << QStringList()
           << QVariantMap{{QStringLiteral("desktop-entry"), desktopEntry}} << -1;
    const QDBusMessage reply = bus.call(notify, QDBus::Block, int(timeout.count()));
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace klarinto
