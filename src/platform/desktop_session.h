#pragma once

// The session the program runs in. Two questions that differ under Wayland: whether the user's
// session is a Wayland session, and whether X11 reaches the windows the user works in. In a
// Wayland session the program itself stays an X11 client (XWayland), so its own windows, tray
// icon and overlay work as in X11, but XWayland only sees the other XWayland clients: every route
// to another program's window (key grabs, synthesised keys, the clipboard's owner, the active
// window) decides on the second question, messages on the first.

#include "platform/environment.h"

#include <QByteArray>

#include <optional>

namespace klarinto {

// The desktop families whose routes differ: their compositors and portals offer different things.
enum class DesktopFamily { gnome, kde, wlroots, other };

struct DesktopSession {
    // XDG_SESSION_TYPE is "wayland", or a Wayland display is set without an X11 one.
    bool wayland = false;
    // An X server answers the program's own windows: the session's, or XWayland (DISPLAY is set).
    bool x11Display = false;
    DesktopFamily family = DesktopFamily::other;
    // The desktop's portal offers global shortcuts (Plasma, GNOME from 48 on): known only once the
    // portal has answered, so false until then.
    bool shortcutPortal = false;

    // Whether X11 reaches the windows of the program in front: only in an X11 session.
    bool x11ReachesTargetWindows() const { return !wayland && x11Display; }

    static DesktopSession from(const Environment &environment);
};

// The session of this process.
DesktopSession currentDesktopSession();

// The Qt platform the program asks for before its application object exists: "xcb" in a
// Wayland session with XWayland, unless the user chose a platform (QT_QPA_PLATFORM). Absent when
// Qt's own choice stands.
std::optional<QByteArray> qtPlatformForSession(const Environment &environment);

// Sets QT_QPA_PLATFORM as qtPlatformForSession says; call before the application object exists.
void chooseQtPlatformForSession();

// Whether the Qt platform the program will run on finds the display it needs: false outside a
// desktop session (a text console, a remote login without a forwarded display), where Qt would
// end the program with an abort. A platform that needs no display (offscreen, …) always finds one.
bool displayForQtPlatform(const Environment &environment);

} // namespace klarinto
