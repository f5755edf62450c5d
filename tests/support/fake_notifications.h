#pragma once
// The desktop's notification server (org.freedesktop.Notifications), as far as a notification
// goes: it keeps what the program showed.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace klarinto::testing {

class FakeNotifications final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Shown {
        QString program;
        QString icon;
        QString summary;
        QString body;
    };
    QList<Shown> shown;

    // Serves on the bus of `connectionName` under the server's well-known name; false when that
    // name is taken.
    bool serveOn(const QString &connectionName);

public Q_SLOTS:
    uint Notify(const QString &program, uint replaces, const QString &icon, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int timeout);
};

} // namespace klarinto::testing
