#pragma once

// A child process of a desktop test, and a StatusNotifier watcher and host beside the real program:
// the program's tray item, whose tooltip title tells its status ("Klarinto · Klaar om te dicteren").

#include "program_home.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace klarinto::testing {

// A process that lives as long as the test that started it.
class Child
{
public:
    Child(const QString &program, const QStringList &arguments,
          const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start(program, arguments);
        m_started = m_process.waitForStarted();
    }
    ~Child()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) m_process.kill();
        m_process.waitForFinished();
    }
    bool started() const { return m_started; }
    qint64 pid() const { return m_process.processId(); }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    bool m_started = false;
};

// The StatusNotifier item the program registered with the watcher, as bus name and object path.
struct NotifierItem {
    QString service;
    QString path;
};

inline QDBusMessage watcherProperty(const char *name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierWatcher") << QString::fromLatin1(name);
    return QDBusConnection::sessionBus().call(get, QDBus::Block, 2000);
}

inline QVariant replyValue(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

// The first item registered, or the first that the process `pid` registered: a desktop's own items
// (KDE's portal shows one while a remote-control session is open) register beside the program's.
inline std::optional<NotifierItem> registeredItem(std::optional<qint64> pid = std::nullopt)
{
    const QStringList items = replyValue(watcherProperty("RegisteredStatusNotifierItems")).toStringList();
    for (const QString &entry : items) {
        // Watchers keep either a bare bus name or "bus name/object path".
        const qsizetype slash = entry.indexOf(QLatin1Char('/'));
        const NotifierItem item = slash < 0 ? NotifierItem{entry, QStringLiteral("/StatusNotifierItem")}
                                            : NotifierItem{entry.left(slash), entry.mid(slash)};
        if (!pid || QDBusConnection::sessionBus().interface()->servicePid(item.service).value() == *pid) return item;
    }
    return std::nullopt;
}

// The title of the item's tooltip: the program puts its status line there.
inline QString toolTipTitle(const NotifierItem &item)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        item.service, item.path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("ToolTip");
    const QVariant value = replyValue(QDBusConnection::sessionBus().call(get, QDBus::Block, 2000));
    if (!value.canConvert<QDBusArgument>()) return {};
    const QDBusArgument argument = value.value<QDBusArgument>();
    QString iconName, title, subtitle;
    argument.beginStructure();
    argument >> iconName;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0, height = 0;
        QByteArray pixels;
        argument.beginStructure();
        argument >> width >> height >> pixels;
        argument.endStructure();
    }
    argument.endArray();
    argument >> title >> subtitle;
    argument.endStructure();
    return title;
}

inline void activate(const NotifierItem &item)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        item.service, item.path, QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
    call << 0 << 0;
    QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
}

// A watcher and a host; the program sees the tray only once the host registered. The host now and
// then gives up while it starts, so it gets a few tries.
struct StatusNotifierHost {
    StatusNotifierHost()
    {
        EXPECT_TRUE(watcher.started());
        EXPECT_TRUE(waitUntil([] {
            return watcherProperty("IsStatusNotifierHostRegistered").type() == QDBusMessage::ReplyMessage;
        })) << "the StatusNotifier watcher did not start";
        for (int attempt = 0; attempt < 3 && !registered(); ++attempt) {
            // An X11 client in a Wayland desktop too: as a native Wayland window it ends at once.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("x11"));
            host = std::make_unique<Child>(QStringLiteral("gtk-sni-tray-standalone"),
                                           QStringList{QStringLiteral("--bottom")}, environment);
            waitUntil([this] { return registered() || host->process().state() != QProcess::Running; });
        }
        EXPECT_TRUE(registered()) << "the StatusNotifier host did not register";
    }
    static bool registered() { return replyValue(watcherProperty("IsStatusNotifierHostRegistered")).toBool(); }

    Child watcher{QStringLiteral("status-notifier-watcher"), {}};
    std::unique_ptr<Child> host;
};

} // namespace klarinto::testing
