#pragma once

// A connection of the program's own to the Wayland compositor (WAYLAND_DISPLAY). The Qt process
// stays an X11 client in a Wayland session; this second connection reaches what XWayland cannot:
// the seat's clipboard and a keyboard of our own. It lives on an EventThread of its own, so no
// request or event ever waits on the main thread; backends post their work to it. Even the
// connection itself is made there: the main thread asks for it and goes on, and the backends on it
// settle their own readiness once the compositor has answered, or failed to in time.

#include "platform/wayland/event_thread.h"
#include "platform/wayland/readiness.h"

#include <QByteArray>
#include <QList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_interface;
struct wl_callback;

namespace klarinto {

class WaylandConnection
{
public:
    // Returns at once; null without a Wayland display. Connecting and reading the compositor's
    // globals (a local socket and one round trip) happen on the connection's thread, and
    // readiness() settles failed when they have not within `timeout`.
    static std::shared_ptr<WaylandConnection> open(std::chrono::milliseconds timeout);
    ~WaylandConnection();

    const Readiness &readiness() const { return m_readiness; }
    // Any thread: the version of a global the compositor offered at connection, 0 when absent or
    // while the connection is not ready.
    std::uint32_t globalVersion(const QByteArray &interface) const;

    EventThread &thread() { return *m_thread; }

    // Any thread: sets a backend up on the connection's thread once the connection is ready.
    // `setUp` runs there and ends by calling `finish` (there or later, after a round trip), which
    // settles `backend`. It settles failed when the connection does, and at its own deadline, and
    // `undo` then runs on the connection's thread; so it does after an answer that came too late.
    void setUpBackend(std::shared_ptr<Readiness> backend, std::function<void(std::function<void(bool)> finish)> setUp,
                      std::function<void()> undo);

    // On the connection's thread only.
    wl_display *display() const { return m_display; }
    wl_seat *seat() const { return m_seat; }
    // Binds the global at the lower of its offered version and `version`; null when absent.
    void *bind(const wl_interface *interface, std::uint32_t version);
    bool failed() const;
    // `answered` runs on this thread once the compositor has handled every request sent before.
    void afterRoundTrip(std::function<void()> answered);

private:
    explicit WaylandConnection(std::chrono::steady_clock::time_point deadline) : m_readiness(deadline) {}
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
    Readiness m_readiness;
    std::map<wl_callback *, std::function<void()>> m_roundTrips; // asked and not yet answered
    QList<Global> m_globals; // written before the connection is ready, read-only afterwards
    bool m_globalsComplete = false;
};

} // namespace klarinto
