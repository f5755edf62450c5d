/*
 * Tells whether windows are composited, which on X11 means that someone owns the screen's
 * compositing selection. The connection and the selection's atom are set up at the first X11 query
 * and kept, while the owner is asked for on each call, so a compositor that starts or stops shows
 * in the next answer.
 */
#include "platform/desktop_compositing.h"
#include "platform/desktop_session.h"

#include <QByteArray>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace klarinto {

namespace {

// If connecting or the atom request fails, selection stays XCB_ATOM_NONE, which the caller takes
// as no compositing.
struct CompositorProbe {
    CompositorProbe()
    {
        int screen = 0;
        connection = xcb_connect(nullptr, &screen);
        if (xcb_connection_has_error(connection)) return;
        // The selection is named per screen: screen 0 gives "_NET_WM_CM_S0".
        const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
        auto *reply =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, name.size(), name.constData()), nullptr);
        if (reply) selection = reply->atom;
        std::free(reply);
    }
    ~CompositorProbe() { xcb_disconnect(connection); }

    xcb_connection_t *connection = nullptr;
    xcb_atom_t selection = XCB_ATOM_NONE;
};

} // namespace

bool desktopCompositesWindows()
{
    // A Wayland compositor draws every window, XWayland's included, whatever XWayland's
    // compositing selection says.
    if (currentDesktopSession().wayland || QGuiApplication::platformName() != QLatin1String("xcb")) return true;
    static const auto probe = std::make_unique<CompositorProbe>();
    if (probe->selection == XCB_ATOM_NONE) return false;
    auto *reply = xcb_get_selection_owner_reply(probe->connection,
                                                xcb_get_selection_owner(probe->connection, probe->selection), nullptr);
    const bool owned = reply && reply->owner != XCB_NONE;
    std::free(reply);
    return owned;
}

} // namespace klarinto
