#pragma once

namespace klarinto {

// Whether a compositing manager draws the windows, so that the see-through parts of a window show
// what lies behind it. A Wayland session always composites (XWayland's windows included); an X11 session only while a
// compositing manager holds the screen's selection, which can change at any time. Main thread only.
bool desktopCompositesWindows();

} // namespace klarinto
