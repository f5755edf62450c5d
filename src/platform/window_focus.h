#pragma once

// The keyboard focus between the session's top-level windows: which one holds it, and handing it
// to another. A panel that takes the typing from the program in front gives it back this way.

#include <QtGlobal>

#include <memory>
#include <optional>

namespace klarinto {

class WindowFocus
{
public:
    virtual ~WindowFocus() = default;
    // The window that holds the focus now (the session's active window), if any.
    virtual std::optional<quint64> activeWindow() = 0;
    // Asks for the focus to go to `window` (a native window id). True when the request went out;
    // the window manager carries it out shortly after.
    virtual bool focusWindow(quint64 window) = 0;
};

// The X11 session's window manager, through its active-window property and requests. In a
// Wayland session it reports no window and sends nothing, unless asked to `connect` to XWayland:
// then it sees XWayland's own windows only, and no window while a native one has the focus.
std::unique_ptr<WindowFocus> makeX11WindowFocus(bool connect = false);

} // namespace klarinto
