#pragma once

// The shape every XDG desktop portal call shares. A method returns the object path of a Request
// at once and the answer comes later as that Request's Response signal. The path follows from
// our unique bus name and the handle_token we pass, so we listen on it before the call goes out:
// a quick portal answers before the method call has returned. A session's path follows from its
// session_handle_token the same way.

#include "foundation/clock.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace klarinto {

inline const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString portalObjectPath = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString portalSessionInterface = QStringLiteral("org.freedesktop.portal.Session");

struct PortalResponse {
    // success, cancelled and failed are the portal's own codes, failed also where the portal does
    // not offer the interface; noAnswer: no portal, another error reply, or no Response within the
    // bound.
    enum class Code { success = 0, cancelled = 1, failed = 2, noAnswer = 3 };
    Code code = Code::noAnswer;
    QVariantMap results;
    bool succeeded() const { return code == Code::success; }
};

// The session bus connection of this program's portal calls, one for the whole process and apart
// from Qt's own: the portal names a program by what its connection's first call told it, and Qt's
// own connection asks the portal for the desktop's settings before the program can tell its app id.
QDBusConnection portalConnection();

// The portal as this program reaches it: its bus connection and service name (a fake portal in
// tests serves under another connection's name).
class PortalBus
{
public:
    explicit PortalBus(QDBusConnection connection = portalConnection(), QString service = portalService);

    const QDBusConnection &connection() const { return m_connection; }
    const QString &service() const { return m_service; }
    // A token no other request or session of this process uses.
    static QString newToken();
    // The object path the portal gives a Request ("request") or Session ("session") for `token`.
    QString objectPath(const QString &kind, const QString &token) const;

    // Calls `method` of `interface` with `arguments` followed by the options map, to which
    // handle_token is added, and waits for its Response: no longer than `bound` (none: for as long
    // as the portal stays on the bus), and no longer than until `stop` is cancelled. A request
    // given up on is closed, so that whatever the desktop shows for it (a dialog) goes with it:
    // left behind, a dialog would act on the answer, and GNOME's backend ends when it does so for
    // a session that is gone.
    QCoro::Task<PortalResponse> request(QString interface, QString method, QVariantList arguments, QVariantMap options,
                                        Clock &clock, std::optional<Duration> bound, CancelToken stop = {}) const;
    // The session a successful CreateSession with `token` opened; `slot` (no arguments) of
    // `receiver` runs when the portal closes it.
    QString openedSession(const PortalResponse &created, const QString &token, QObject *receiver,
                          const char *slot) const;
    // Closes a session opened that way; its slot no longer runs.
    void closeSession(const QString &session, QObject *receiver, const char *slot) const;
    // Stops listening for the end of a session that the portal closed or took with it.
    void forgetSession(const QString &session, QObject *receiver, const char *slot) const;
    // Runs `gone` (with the name) while `receiver` lives, whenever the portal or one of the
    // desktop's portal backends leaves the bus. The portal keeps its sessions when a backend ends
    // (crashes), but the backend that D-Bus starts again on the next call knows none of them: no
    // key of such a session reaches us any more, and a call on it may end that backend too.
    void watchDesktop(QObject *receiver, std::function<void(const QString &name)> gone) const;
    // A call without a Request (input notifications, Close). The calls of one bus and its copies
    // reach the portal's backend in the order they were sent: each goes out once the portal has
    // answered the one before. `answered` (with whether the portal refused the call) runs with the
    // answer while `context` lives; `timeout` bounds the wait for it.
    void send(const QString &path, const QString &interface, const QString &method, const QVariantList &arguments,
              QObject *context = nullptr, std::function<void(bool refused)> answered = {},
              Duration timeout = std::chrono::seconds(25)) const;
    // A property of one of the portal's interfaces (its "version"), in turn with the other calls;
    // an invalid QVariant where the portal lacks it or does not answer within `bound`.
    QCoro::Task<QVariant> property(QString interface, QString name, Clock &clock, Duration bound) const;

private:
    struct OrderedCalls;

    QDBusConnection m_connection;
    QString m_service;
    std::shared_ptr<OrderedCalls> m_ordered;
};

// One shortcut as the GlobalShortcuts portal speaks of it: an id and its properties
// (description, preferred_trigger; trigger_description in answers).
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcut &shortcut);
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcut &shortcut);
// Registers PortalShortcut and its list with QtDBus; safe to call more than once.
void registerPortalTypes();
// The a(sa{sv}) value of a response or signal.
QList<PortalShortcut> portalShortcutsOf(const QVariant &value);

} // namespace klarinto

Q_DECLARE_METATYPE(klarinto::PortalShortcut)
