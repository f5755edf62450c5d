#pragma once

// A user's fingers on a Wayland desktop: keys pressed through the desktop's remote-control portal
// (org.freedesktop.portal.RemoteDesktop), which the compositor takes as the keyboard's own. KWin
// asks nothing of a caller without an app id; mutter shows its consent dialog first.

#include "platform/freedesktop/portal_request.h"
#include "support/task_wait.h"

#include <QDBusObjectPath>

#include <iterator>

namespace klarinto::testing {

inline constexpr int keysymControl = 0xffe3;
inline constexpr int keysymAlt = 0xffe9;

class Fingers
{
public:
    explicit Fingers(Clock &clock)
    {
        using namespace std::chrono_literals;
        const QString token = PortalBus::newToken();
        const PortalResponse created =
            test::waitOn(m_bus.request(remoteDesktop(), QStringLiteral("CreateSession"), {},
                                       {{QStringLiteral("session_handle_token"), token}}, clock, 10s));
        if (!created.succeeded()) return;
        m_session = created.results.value(QStringLiteral("session_handle")).toString();
        const QVariant session = QVariant::fromValue(QDBusObjectPath(m_session));
        const PortalResponse selected =
            test::waitOn(m_bus.request(remoteDesktop(), QStringLiteral("SelectDevices"), {session},
                                       {{QStringLiteral("types"), uint(1)}}, clock, 10s));
        const PortalResponse started =
            test::waitOn(m_bus.request(remoteDesktop(), QStringLiteral("Start"), {session, QString()}, {}, clock, 10s));
        m_ready = selected.succeeded() && started.succeeded();
        // Headless compositors have been seen to lose the first key of a new device.
        if (m_ready) key(0xffe1, false);
    }
    bool isReady() const { return m_ready; }
    void key(int keysym, bool down)
    {
        m_bus.send(portalObjectPath, remoteDesktop(), QStringLiteral("NotifyKeyboardKeysym"),
                   {QVariant::fromValue(QDBusObjectPath(m_session)), QVariantMap(), keysym, uint(down ? 1 : 0)});
    }
    // Ctrl+Alt+`keysym`, pressed or released in a user's order.
    void chord(int keysym, bool down)
    {
        const int keys[] = {keysymControl, keysymAlt, keysym};
        if (down)
            for (const int k : keys) key(k, true);
        else
            for (auto k = std::rbegin(keys); k != std::rend(keys); ++k) key(*k, false);
    }

private:
    static QString remoteDesktop() { return QStringLiteral("org.freedesktop.portal.RemoteDesktop"); }

    PortalBus m_bus;
    QString m_session;
    bool m_ready = false;
};

} // namespace klarinto::testing
