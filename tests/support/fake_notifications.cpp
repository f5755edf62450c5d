#include "support/fake_notifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

namespace klarinto::testing {

bool FakeNotifications::serveOn(const QString &connectionName)
{
    QDBusConnection bus(connectionName);
    // The object is registered before the name, so a client that sees the name already finds the
    // object.
    return bus.isConnected() &&
           bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                              QDBusConnection::ExportAllSlots) &&
           bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

uint FakeNotifications::Notify(const QString &program, uint /*replaces*/, const QString &icon, const QString &summary,
                               const QString &body, const QStringList & /*actions*/, const QVariantMap & /*hints*/,
                               int /*timeout*/)
{
    shown.append({program, icon, summary, body});
    // The ids count up from 1; 0 is not a valid notification id.
    return uint(shown.size());
}

} // namespace klarinto::testing
