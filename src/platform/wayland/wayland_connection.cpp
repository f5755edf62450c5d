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
    auto connected = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = connected->get_future();
    WaylandConnection *c = connection.get();
    c->m_thread->post([c, connected] {
        static const wl_registry_listener listener = {.global = &WaylandConnection::onGlobal,
                                                      .global_remove = &WaylandConnection::onGlobalRemove};
        c->m_display = wl_display_connect(nullptr);
        if (!c->m_display) {
            connected->set_value(false);
            return;
        }
        c->m_registry = wl_display_get_registry(c->m_display);
        wl_registry_add_listener(c->m_registry, &listener, c);
        // The globals are all announced before the answer to this sync; the thread keeps serving
        // meanwhile, so a compositor that never answers costs the caller its timeout only.
        static const wl_callback_listener synced = {.done = [](void *data, wl_callback *callback, std::uint32_t) {
            wl_callback_destroy(callback);
            auto *pending = static_cast<std::pair<WaylandConnection *, std::shared_ptr<std::promise<bool>>> *>(data);
            WaylandConnection *self = pending->first;
            self->m_seat = static_cast<wl_seat *>(self->bind(&wl_seat_interface, 1));
            self->m_globalsComplete = true;
            pending->second->set_value(true);
            delete pending;
        }};
        wl_callback_add_listener(wl_display_sync(c->m_display), &synced,
                                 new std::pair<WaylandConnection *, std::shared_ptr<std::promise<bool>>>(c, connected));
        c->m_thread->attachDisplay(c->m_display);
    });
    if (answer.wait_for(timeout) != std::future_status::ready || !answer.get()) {
        return nullptr;
    }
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
    });
    m_thread.reset(); // runs the posted work, then joins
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

bool WaylandConnection::failed() const
{
    return !m_display || m_thread->displayFailed() || wl_display_get_error(m_display) != 0;
}

} // namespace klarinto
