#include "platform/wayland/wayland_connection.h"

#include <wayland-client.h>

#include <QtGlobal>

#include <future>

namespace klarinto {

void WaylandConnection::onGlobal(void *data, wl_registry *, std::uint32_t name, const char *interface,
                                 std::uint32_t version)
{
    // Globals that come later (a seat plugged in) are not followed: the list stays read-only once
    // open() has returned it.
    auto *self = static_cast<WaylandConnection *>(data);
    if (!self->m_globalsComplete) self->m_globals.append({name, QByteArray(interface), version});
}

void WaylandConnection::onGlobalRemove(void *, wl_registry *, std::uint32_t) {}

std::shared_ptr<WaylandConnection> WaylandConnection::open(std::chrono::milliseconds timeout)
{
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_SOCKET")) return nullptr;
    std::shared_ptr<WaylandConnection> connection(new WaylandConnection);
    connection->m_thread = std::make_unique<EventThread>();
    WaylandConnection *c = connection.get();
    const bool connected = c->setUp(
        [c](std::function<void(bool)> finish) {
            static const wl_registry_listener listener = {.global = &WaylandConnection::onGlobal,
                                                          .global_remove = &WaylandConnection::onGlobalRemove};
            c->m_display = wl_display_connect(nullptr);
            if (!c->m_display) return finish(false);
            c->m_registry = wl_display_get_registry(c->m_display);
            wl_registry_add_listener(c->m_registry, &listener, c);
            c->m_thread->attachDisplay(c->m_display);
            // The globals are all announced before the answer; the thread keeps serving meanwhile,
            // so a compositor that never answers costs the caller its timeout only.
            c->afterRoundTrip([c, finish] {
                c->m_seat = static_cast<wl_seat *>(c->bind(&wl_seat_interface, 1));
                c->m_globalsComplete = true;
                finish(true);
            });
        },
        timeout);
    if (!connected) return nullptr;
    return connection;
}

WaylandConnection::~WaylandConnection()
{
    WaylandConnection *c = this;
    EventThread *thread = m_thread.get();
    m_thread->post([c, thread] {
        thread->attachDisplay(nullptr);
        if (c->m_seat) wl_seat_destroy(c->m_seat);
        if (c->m_registry) wl_registry_destroy(c->m_registry);
        if (c->m_display) wl_display_disconnect(c->m_display);
        c->m_display = nullptr;
    });
    m_thread->stop(); // runs the posted work, which may still ask the connection, then joins
}

void *WaylandConnection::bind(const wl_interface *interface, std::uint32_t version)
{
    for (const Global &g : m_globals)
        if (g.interface == interface->name)
            return wl_registry_bind(m_registry, g.name, interface, std::min(version, g.version));
    return nullptr;
}

std::uint32_t WaylandConnection::globalVersion(const QByteArray &interface) const
{
    for (const Global &g : m_globals)
        if (g.interface == interface) return g.version;
    return 0;
}

bool WaylandConnection::setUp(std::function<void(std::function<void(bool)>)> setUp, std::chrono::milliseconds timeout)
{
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = done->get_future();
    m_thread->post([setUp = std::move(setUp), done] { setUp([done](bool ok) { done->set_value(ok); }); });
    return answer.wait_for(timeout) == std::future_status::ready && answer.get();
}

void WaylandConnection::afterRoundTrip(std::function<void()> answered)
{
    if (failed()) return answered();
    static const wl_callback_listener listener = {.done = [](void *data, wl_callback *callback, std::uint32_t) {
        wl_callback_destroy(callback);
        std::unique_ptr<std::function<void()>> held(static_cast<std::function<void()> *>(data));
        (*held)();
    }};
    wl_callback_add_listener(wl_display_sync(m_display), &listener, new std::function<void()>(std::move(answered)));
}

bool WaylandConnection::failed() const
{
    return !m_display || m_thread->displayFailed() || wl_display_get_error(m_display) != 0;
}

} // namespace klarinto
