/*
 * Asks the X server about windows and drives the pointer, over one connection that is opened with
 * the object and closed with it. The queries send a request and block for its reply, which is
 * freed before returning; when no reply comes they fall back to an empty or negative answer
 * instead of reporting an error. Window lookups walk the tree down from the root, and property
 * reads first turn names into atoms. Actions aimed at a window go out as client messages and only
 * get flushed, so their effect may come after the call returns, whereas a click waits until the
 * server has handled it.
 */
#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace klarinto::testing {

// What the tests ask the X server about windows, and the pointer they move and click.
class X11Windows
{
public:
    // A null display name makes xcb take the display from the DISPLAY environment variable.
    X11Windows() : m_connection(xcb_connect(nullptr, nullptr)) {}
    ~X11Windows() { xcb_disconnect(m_connection); }
    // The destructor disconnects, so a copy would close the same connection twice.
    X11Windows(const X11Windows &) = delete;
    X11Windows &operator=(const X11Windows &) = delete;

    // The root of the first screen in the setup data. That data belongs to the connection and is
    // already local, so calling this costs no round trip.
    xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root; }

    // The first window below the root, depth first, for which `match` holds.
    std::optional<xcb_window_t> find(const std::function<bool(xcb_window_t)> &match) { return search(root(), match); }

    // A window named `name` of the given size, anywhere below the root.
    std::optional<xcb_window_t> find(const QByteArray &name, int width, int height)
    {
        // The name is compared first because geometry() costs two more round trips. Capturing by
        // reference is fine here: the search ends before this function returns.
        return find([&](xcb_window_t window) {
            if (this->name(window) != name) return false;
            const QRect box = geometry(window);
            return box.width() == width && box.height() == height;
        });
    }

    QByteArray name(xcb_window_t window) { return property(window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY); }

    std::optional<std::uint32_t> cardinal(xcb_window_t window, const char *name)
    {
        // Format 32 items arrive as four bytes each in the client's byte order, so the first four
        // bytes are the number. A missing property gives an empty array and so nullopt, while a
        // stored 0 is returned as a value.
        const QByteArray value = property(window, atom(name), XCB_ATOM_ANY);
        if (value.size() < 4) return std::nullopt;
        std::uint32_t result;
        std::memcpy(&result, value.constData(), sizeof result);
        return result;
    }

    // The largest of the icons a window carries for the window manager (_NET_WM_ICON: width,
    // height, then ARGB pixels, for each size); a null image when it carries none.
    QImage icon(xcb_window_t window)
    {
        // The length limit counts four-byte units, so up to 16 MiB are read. Should the property
        // have a type other than CARDINAL, the server returns no data and the image stays null.
        auto *reply = xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, window, atom("_NET_WM_ICON"), XCB_ATOM_CARDINAL, 0, 1 << 22), nullptr);
        if (!reply) return {};
        const auto *words = static_cast<const std::uint32_t *>(xcb_get_property_value(reply));
        const std::size_t count = std::size_t(xcb_get_property_value_length(reply)) / 4;
        QImage largest;
        for (std::size_t i = 0; i + 2 <= count;) {
            const std::uint32_t width = words[i], height = words[i + 1];
            // Stops at an empty size or at one whose pixels would run past the data. With 6 words,
            // a 2x2 icon at i = 0 needs 4 pixels and 6 - 0 - 2 = 4 are left, so it is accepted and
            // i moves on to 6, ending the loop.
            if (width == 0 || height == 0 || count - i - 2 < std::size_t(width) * height) break;
            // Sizes are compared by width alone; of two equally wide icons the earlier one stays.
            if (int(width) > largest.width()) {
                largest = QImage(int(width), int(height), QImage::Format_ARGB32);
                // One copy is enough because ARGB32 rows take exactly four bytes per pixel, with
                // no padding between them.
                std::memcpy(largest.bits(), words + i + 2, std::size_t(width) * height * 4);
            }
            i += 2 + std::size_t(width) * height;
        }
        std::free(reply);
        return largest;
    }

    // The window's rectangle in root coordinates.
    QRect geometry(xcb_window_t window)
    {
        auto *box = xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
        if (!box) return {};
        // The position in the geometry reply is relative to the parent window, which may be a
        // window manager's frame, so the window's own origin is translated to the root instead.
        auto *where = xcb_translate_coordinates_reply(
            m_connection, xcb_translate_coordinates(m_connection, window, root(), 0, 0), nullptr);
        const QRect result(where ? where->dst_x : 0, where ? where->dst_y : 0, box->width, box->height);
        std::free(where);
        std::free(box);
        return result;
    }

    bool isViewable(xcb_window_t window)
    {
        // 2 is the viewable state: the window and all its ancestors are mapped. A window that is
        // mapped under an unmapped parent reports 1 and does not count.
        return attribute(window, [](auto *a) { return a->map_state; }) == 2;
    }
    bool isOverrideRedirect(xcb_window_t window)
    {
        return attribute(window, [](auto *a) { return a->override_redirect; }) == 1;
    }

    // The window manager's idea of the active window.
    std::optional<xcb_window_t> activeWindow() { return cardinal(root(), "_NET_ACTIVE_WINDOW"); }
    // Where the X server sends key presses.
    xcb_window_t inputFocus()
    {
        auto *reply = xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr);
        const xcb_window_t focus = reply ? reply->focus : XCB_NONE;
        std::free(reply);
        return focus;
    }
    // Whether `window` is `ancestor` or lies below it.
    bool isWithin(xcb_window_t window, xcb_window_t ancestor)
    {
        while (window != XCB_NONE && window != ancestor) {
            auto *tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr);
            if (!tree) return false;
            // A child of the root ends the climb with XCB_NONE, which also ends the loop. For a
            // button inside a dialog, the steps are button, dialog, XCB_NONE, unless the ancestor
            // is met first.
            window = tree->parent == tree->root ? XCB_NONE : tree->parent;
            std::free(tree);
        }
        return window == ancestor;
    }

    std::optional<xcb_window_t> selectionOwner(const char *selection)
    {
        auto *reply = xcb_get_selection_owner_reply(m_connection,
                                                    xcb_get_selection_owner(m_connection, atom(selection)), nullptr);
        const xcb_window_t owner = reply ? reply->owner : XCB_NONE;
        std::free(reply);
        // A selection without an owner and a failed request both end up here as nullopt.
        if (owner == XCB_NONE) return std::nullopt;
        return owner;
    }

    // What the window manager's close button sends.
    void close(xcb_window_t window)
    {
        // With an empty event mask the server delivers the message to the client that created the
        // window, not to the window manager.
        sendClientMessage(window, window, "WM_PROTOCOLS", atom("WM_DELETE_WINDOW"), XCB_EVENT_MASK_NO_EVENT);
    }

    // What the window manager's minimise button asks (ICCCM: iconic state).
    void minimise(xcb_window_t window)
    {
        sendClientMessage(window, root(), "WM_CHANGE_STATE", 3,
                          XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    }

    // What a pager's click on a window sends: the window manager brings it to the front.
    void activate(xcb_window_t window)
    {
        // 2: from a pager, the user asked for it.
        sendClientMessage(window, root(), "_NET_ACTIVE_WINDOW", 2,
                          XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    }

    // Moves the pointer to a point of the screen and presses and releases a button there.
    void clickAt(QPoint point, std::uint8_t button)
    {
        // Detail 0 makes the motion absolute, in root coordinates. It must precede the button
        // events, which act wherever the pointer is.
        xcb_test_fake_input(m_connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root(), std::int16_t(point.x()),
                            std::int16_t(point.y()), 0);
        for (std::uint8_t type : {XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE})
            xcb_test_fake_input(m_connection, type, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        // The reply is of no interest. Waiting for it flushes the requests above and, as the
        // server handles a connection's requests in order, shows that they have been processed.
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

private:
    // `window` is what the message is about and `to` is where it is delivered. They differ for
    // requests to the window manager, which go to the root with the substructure mask it listens
    // for.
    void sendClientMessage(xcb_window_t window, xcb_window_t to, const char *type, std::uint32_t first,
                           std::uint32_t mask)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom(type);
        event.data.data32[0] = first;
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_connection, false, to, mask, reinterpret_cast<const char *>(&event));
        // No reply is awaited, so without the flush the message could stay in xcb's output buffer.
        xcb_flush(m_connection);
    }

    xcb_atom_t atom(const char *name)
    {
        // The 0 asks the server to create the atom if it does not exist yet, so XCB_ATOM_NONE
        // comes back only when the request fails.
        auto *reply =
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, strlen(name), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    }

    QByteArray property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
    {
        // Reads at most 256 four-byte units, that is 1024 bytes; longer values are cut there. The
        // property itself is left in place.
        auto *reply = xcb_get_property_reply(m_connection,
                                             xcb_get_property(m_connection, 0, window, name, type, 0, 256), nullptr);
        if (!reply) return {};
        const QByteArray value(static_cast<const char *>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply));
        std::free(reply);
        return value;
    }

    // Returns -1 when the window cannot be queried, for instance because it is gone. No real state
    // has that value, so the callers' comparisons turn out false.
    template <typename Read>
    int attribute(xcb_window_t window, Read read)
    {
        auto *attributes =
            xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
        const int value = attributes ? int(read(attributes)) : -1;
        std::free(attributes);
        return value;
    }

    std::optional<xcb_window_t> search(xcb_window_t window, const std::function<bool(xcb_window_t)> &match)
    {
        // The root itself is never offered to `match`, but its children are still searched.
        if (window != root() && match(window)) return window;
        auto *tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr);
        // A window can vanish during the walk; only its branch is then given up and the siblings
        // are still tried.
        if (!tree) return std::nullopt;
        std::optional<xcb_window_t> found;
        const xcb_window_t *children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) found = search(children[i], match);
        // Freed only after the loop, since `children` points into this reply.
        std::free(tree);
        return found;
    }

    xcb_connection_t *m_connection;
};

} // namespace klarinto::testing
