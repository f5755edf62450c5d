#pragma once

#include "platform/desktop_session.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

namespace klarinto {

// The steps to grant a permission by hand when the desktop's own settings cannot be opened or
// the grant is not recognised: GNOME and KDE Plasma both.
struct ManualHelp {
    Q_GADGET
    Q_PROPERTY(QString label MEMBER label CONSTANT)
    Q_PROPERTY(QStringList steps MEMBER steps CONSTANT)
    Q_PROPERTY(QString closingRemark MEMBER closingRemark CONSTANT)
    Q_PROPERTY(QString accessibilityIdentifier MEMBER accessibilityIdentifier CONSTANT)
    Q_PROPERTY(QString copyText MEMBER copyText CONSTANT)

public:
    QString label;
    QStringList steps;
    QString closingRemark;
    QString accessibilityIdentifier;
    // Lines to paste as they are (a desktop's key bindings), with a copy button; empty for none.
    QString copyText;

    friend bool operator==(const ManualHelp &, const ManualHelp &) = default;

    // "1.", "2.", …: the number shown before step `index` (from 0).
    Q_INVOKABLE static QString stepNumber(int index) { return QString::number(index + 1) + QLatin1Char('.'); }
};

// How the shortcuts reach the program in the session it runs in.
enum class ShortcutRoute {
    listener,            // it hears them itself: XInput2 in X11, the shortcut portal under Wayland
    x11Session,          // an X11 session whose listener cannot start
    kdePortal,           // KDE's Wayland: the shortcut portal has not given the chords (yet)
    gnomePortal,         // GNOME's Wayland from 48 on: the same, through GNOME's own dialog
    gnomeCustomShortcut, // GNOME's Wayland without the portal: one custom shortcut for the toggle
    wlrootsBindings,     // sway and the other wlroots desktops: bindsym lines
    desktopBindings,     // any other Wayland desktop: its own key bindings run the command line
};

ShortcutRoute shortcutRoute(const DesktopSession &session, bool listenEventTrusted);

// Whether the user makes the route's key bindings in the desktop's own settings.
bool isDesktopBindingRoute(ShortcutRoute route);

// The key bindings to paste into sway's configuration: hold Ctrl+Alt+V to dictate (its press and
// its release each run the program), Ctrl+Alt+Space for hands-free and Ctrl+Alt+L to correct a word.
QString wlrootsBindingLines();

// One or two sentences on what the route asks of the user; the shortcut row of the setup step
// and the settings show it.
QString shortcutRouteSummary(ShortcutRoute route);

// Accessibility: the AT-SPI bus.
ManualHelp accessibilityManualHelp();
// Listening to the keyboard: the steps of the route, an X11 session where nothing else can work.
ManualHelp listenEventManualHelp(ShortcutRoute route = ShortcutRoute::x11Session);

} // namespace klarinto

Q_DECLARE_METATYPE(klarinto::ManualHelp)
