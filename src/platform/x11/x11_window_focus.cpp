/*
 * Reads and changes the active window over an X connection of its own. The connection is made
 * once, in the constructor; where it is absent or invalid both calls give up at once, and
 * otherwise each holds the connection's mutex while using it.
 */
#include "platform/application_directory.h"
#include "platform/desktop_session.h"
#include "platform/window_focus.h"
#include "platform/x11/x11_connection.h"

namespace klarinto {

namespace {

class X11WindowFocus final : public WindowFocus
{
public:
    explicit X11WindowFocus(bool connect)
    {
        if (connect || currentDesktopSession().x11ReachesTargetWindows()) m_x = std::make_unique<X11Connection>();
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
        m_x->requestActivation(xcb_window_t(window));
        // True says only that activation was requested; whether the window became active is not
        // checked here.
        return true;
    }

private:
    std::unique_ptr<X11Connection> m_x;
};

} // namespace

std::unique_ptr<WindowFocus> makeX11WindowFocus(bool connect)
{
    return std::make_unique<X11WindowFocus>(connect);
}

} // namespace klarinto
