#pragma once

// A connection of the program's own to the Wayland compositor (WAYLAND_DISPLAY). The Qt process
// stays an X11 client in a Wayland session; this second connection reaches what XWayland cannot:
// the seat's clipboard and a keyboard of our own. It lives on an EventThread of its own, so no
// request or event ever waits on the main thread; backends post their work to it.

#include "platform/wayland/event_thread.h"

#include <QByteArray>
#include <QList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_interface;

namespace klarinto {

class WaylandConnection
{
public:
    // Connects and reads the compositor's globals, waiting at most `timeout` (a local socket and
    // one round trip). Null without a Wayland display or when the compositor does not answer.
    static std::shared_ptr<WaylandConnection> open(std::chrono::milliseconds timeout);
    ~WaylandConnection();

    // Any thread: the version of a global the compositor offered at connection, 0 when absent.
    std::uint32_t globalVersion(const QByteArray &interface) const;

    EventThread &thread() { return *m_thread; }

    // Any thread but the connection's: runs `setUp` on the connection's thread, which ends by
    // calling `finish` (there or later, after a round trip), and waits at most `timeout` for it.
    // False when it failed or took too long.
    bool setUp(std::function<void(std::function<void(bool)> finish)> setUp, std::chrono::milliseconds timeout);

    // On the connection's thread only.
    wl_display *display() const { return m_display; }
    wl_seat *seat() const { return m_seat; }
    // Binds the global at the lower of its offered version and `version`; null when absent.
    void *bind(const wl_interface *interface, std::uint32_t version);
    bool failed() const;
    // `answered` runs on this thread once the compositor has handled every request sent before.
    void afterRoundTrip(std::function<void()> answered);

private:
    WaylandConnection() = default;
    struct Global {
        std::uint32_t name;
        QByteArray interface;
        std::uint32_t version;
    };
    static void onGlobal(void *data, wl_registry *registry, std::uint32_t name, const char *interface,
                         std::uint32_t version);
    static void onGlobalRemove(void *data, wl_registry *registry, std::uint32_t name);

    std::unique_ptr<EventThread> m_thread;
    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    wl_seat *m_seat = nullptr;
    QList<Global> m_globals; // written before open() returns, read-only afterwards
    bool m_globalsComplete = false;
};

} // namespace klarinto
