#include "platform/application_directory.h"
#include "platform/window_focus.h"
#include "platform/x11_connection.h"

namespace klarinto {

namespace {

class X11WindowFocus final : public WindowFocus
{
public:
    X11WindowFocus()
    {
        if (!isNativeWaylandSession()) m_x = std::make_unique<X11Connection>();
    }

    std::optional<quint64> activeWindow() override
    {
        if (!m_x || !m_x->isValid()) return std::nullopt;
        std::lock_guard lock(m_x->mutex());
        const auto window = m_x->activeWindow();
        return window ? std::optional<quint64>(*window) : std::nullopt;
    }

    bool focusWindow(quint64 window) override
    {
        if (!m_x || !m_x->isValid() || window == 0) return false;
        std::lock_guard lock(m_x->mutex());
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = xcb_window_t(window);
        event.type = m_x->atom("_NET_ACTIVE_WINDOW");
        // A pager-like request: the user asked for it by a shortcut or a click on our panel, so the
        // window manager's focus-stealing rules for programs do not apply.
        event.data.data32[0] = 2;
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_x->get(), 0, m_x->root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&event));
        xcb_flush(m_x->get());
        return true;
    }

private:
    std::unique_ptr<X11Connection> m_x;
};

} // namespace

std::unique_ptr<WindowFocus> makeX11WindowFocus()
{
    return std::make_unique<X11WindowFocus>();
}

} // namespace klarinto
