/*
 * Wraps one xcb connection in small blocking queries. property() is the base: cardinal() and
 * clientWindows() decode its bytes, and the searches by process and for the active window build on
 * those two. The constructor leaves the connection null on failure, so callers check isValid()
 * before the first query. No method locks; whoever shares the object holds mutex() around a whole
 * sequence.
 */
#include "platform/x11/x11_connection.h"

#include <cstdlib>

namespace klarinto {

X11Connection::X11Connection()
{
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    if (!c || xcb_connection_has_error(c)) {
        // xcb hands back an object even for a failed connection, and it still has to be released.
        if (c) xcb_disconnect(c);
        return;
    }
    const xcb_setup_t *setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    // Steps to the default screen that xcb_connect() named; running out of screens leaves rem at 0
    // and the object invalid.
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c);
        return;
    }
    m_connection = c;
    m_root = it.data->root;
    m_resourceMask = setup->resource_id_mask;
}

X11Connection::~X11Connection()
{
    if (m_connection) xcb_disconnect(m_connection);
}

// Creates the atom if the server lacks it, so XCB_ATOM_NONE means the request failed. Every call
// costs a round trip.
xcb_atom_t X11Connection::atom(const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return result;
}

// The length counts units of four bytes: the default of 4096 reads up to 16384 bytes, and anything
// beyond is left out.
std::optional<QByteArray> X11Connection::property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                                  quint32 maxLength)
{
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, property, type, 0, maxLength), nullptr);
    if (!reply) return std::nullopt;
    std::optional<QByteArray> result;
    // A missing property gives no value, but one of another type than asked for gives an empty
    // array, so callers test for both.
    if (reply->type != XCB_ATOM_NONE)
        result =
            QByteArray(static_cast<const char *>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
    free(reply);
    return result;
}

std::optional<quint32> X11Connection::cardinal(xcb_window_t window, const char *name)
{
    const auto data = property(window, atom(name), XCB_ATOM_ANY, 1);
    if (!data || data->size() < 4) return std::nullopt;
    quint32 value = 0;
    memcpy(&value, data->constData(), 4);
    return value;
}

QList<xcb_window_t> X11Connection::clientWindows()
{
    QList<xcb_window_t> windows;
    const auto data = property(m_root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 1 << 16);
    if (!data) return windows;
    for (qsizetype i = 0; i + 4 <= data->size(); i += 4) {
        xcb_window_t w = 0;
        memcpy(&w, data->constData() + i, 4);
        windows.append(w);
    }
    return windows;
}

// Windows that state no process id never match, since an absent value differs from any number.
QList<xcb_window_t> X11Connection::windowsOfProcess(qint64 pid)
{
    QList<xcb_window_t> result;
    for (xcb_window_t w : clientWindows())
        if (cardinal(w, "_NET_WM_PID") == std::optional<quint32>(quint32(pid))) result.append(w);
    return result;
}

std::optional<xcb_window_t> X11Connection::activeWindow()
{
    const auto w = cardinal(m_root, "_NET_ACTIVE_WINDOW");
    if (!w || *w == 0) return std::nullopt;
    // Only a window the window manager manages belongs to a program: while a native Wayland window
    // holds the focus, mutter 48 names a window of its own there (1x1, off screen) instead of none,
    // and keeps naming it after that window closes.
    if (!clientWindows().contains(xcb_window_t(*w))) return std::nullopt;
    return xcb_window_t(*w);
}

void X11Connection::requestActivation(xcb_window_t window)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 2; // source indication: a pager
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(m_connection, 0, m_root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&event));
    // No reply is awaited here, so without the flush the message could stay in xcb's buffer.
    xcb_flush(m_connection);
}

// With a mask of 0x1fffff, 0x2400003 and 0x2400017 both reduce to 0x2400000 and match, while
// 0x2600001 does not.
bool X11Connection::sameClient(xcb_window_t a, xcb_window_t b) const
{
    return (a & ~m_resourceMask) == (b & ~m_resourceMask);
}

} // namespace klarinto
