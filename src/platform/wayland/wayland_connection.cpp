#include "platform/wayland/wayland_connection.h"

#include <wayland-client.h>

#include <QtGlobal>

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
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::shared_ptr<WaylandConnection> connection(new WaylandConnection(deadline));
    connection->m_thread = std::make_unique<EventThread>();
    WaylandConnection *c = connection.get();
    c->m_thread->post([c, deadline] {
        static const wl_registry_listener listener = {.global = &WaylandConnection::onGlobal,
                                                      .global_remove = &WaylandConnection::onGlobalRemove};
        // A compositor that accepts the connection and then never answers settles it failed.
        c->m_thread->at(deadline, [c] { c->m_readiness.settle(false); });
        c->m_display = wl_display_connect(nullptr);
        if (!c->m_display) {
            c->m_readiness.settle(false);
            return;
        }
        c->m_registry = wl_display_get_registry(c->m_display);
        wl_registry_add_listener(c->m_registry, &listener, c);
        c->m_thread->attachDisplay(c->m_display);
        // The globals are all announced before the answer.
        c->afterRoundTrip([c] {
            if (c->failed() || c->m_readiness.state() != Readiness::State::pending)
                return (void)c->m_readiness.settle(false);
            c->m_seat = static_cast<wl_seat *>(c->bind(&wl_seat_interface, 1));
            c->m_globalsComplete = true;
            c->m_readiness.settle(true);
        });
    });
    return connection;
}

WaylandConnection::~WaylandConnection()
{
    WaylandConnection *c = this;
    EventThread *thread = m_thread.get();
    m_thread->post([c, thread] {
        thread->attachDisplay(nullptr);
        // Round trips a silent compositor never answered end unanswered.
        for (auto &[callback, answered] : c->m_roundTrips) wl_callback_destroy(callback);
        c->m_roundTrips.clear();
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
    if (m_readiness.state() != Readiness::State::ready) return 0;
    for (const Global &g : m_globals)
        if (g.interface == interface) return g.version;
    return 0;
}

void WaylandConnection::setUpBackend(std::shared_ptr<Readiness> backend,
                                     std::function<void(std::function<void(bool)> finish)> setUp,
                                     std::function<void()> undo)
{
    m_thread->post([this, backend, setUp = std::move(setUp), undo = std::move(undo)]() mutable {
        // Settled only here, on this thread: by the backend's own answer, or failed at its deadline
        // or with the connection. What failed, or answered too late, is undone.
        // The deadline passing a backend that is ready by then leaves it be.
        auto finish = [backend, undo](bool ready) {
            const bool settled = backend->settle(ready);
            if (settled ? !ready : ready && backend->state() != Readiness::State::ready) undo();
        };
        m_thread->at(backend->deadline(), [finish] { finish(false); });
        m_readiness.whenSettled([this, backend, setUp = std::move(setUp), finish](bool connected) {
            if (!connected || failed() || backend->state() != Readiness::State::pending) return finish(false);
            setUp(finish);
        });
    });
}

void WaylandConnection::afterRoundTrip(std::function<void()> answered)
{
    if (failed()) return answered();
    static const wl_callback_listener listener = {.done = [](void *data, wl_callback *callback, std::uint32_t) {
        auto *self = static_cast<WaylandConnection *>(data);
        const auto found = self->m_roundTrips.find(callback);
        std::function<void()> held = std::move(found->second);
        self->m_roundTrips.erase(found);
        wl_callback_destroy(callback);
        held();
    }};
    wl_callback *callback = wl_display_sync(m_display);
    m_roundTrips.emplace(callback, std::move(answered));
    wl_callback_add_listener(callback, &listener, this);
}

bool WaylandConnection::failed() const
{
    return !m_display || m_thread->displayFailed() || wl_display_get_error(m_display) != 0;
}

} // namespace klarinto
