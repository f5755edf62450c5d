/*
 * Turns environment variables into a description of the session and, from that, into the Qt
 * platform to ask for. The deciding functions work on the Environment they are given and keep no
 * state; currentDesktopSession() and chooseQtPlatformForSession() pass in the real one, read
 * afresh on each call. Once the latter has set QT_QPA_PLATFORM, a further call finds it set and
 * leaves it alone.
 */
#include "platform/desktop_session.h"

#include <QString>
#include <QStringList>

namespace klarinto {

namespace {

// A variable set to an empty string counts as not set.
bool isSet(const Environment &environment, const char *name)
{
    const std::optional<QString> value = environment.value(QLatin1String(name));
    return value && !value->isEmpty();
}

DesktopFamily familyOf(const QString &currentDesktops)
{
    // A colon-separated list, most specific first ("ubuntu:GNOME").
    for (const QString &name : currentDesktops.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // The first recognised name wins and unknown ones are passed over: "ubuntu:GNOME" skips
        // "ubuntu" and gives gnome.
        if (name.compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0) return DesktopFamily::gnome;
        if (name.compare(QLatin1String("KDE"), Qt::CaseInsensitive) == 0) return DesktopFamily::kde;
        for (const char *wlroots : {"sway", "Hyprland", "river", "wlroots", "Wayfire", "labwc"})
            if (name.compare(QLatin1String(wlroots), Qt::CaseInsensitive) == 0) return DesktopFamily::wlroots;
    }
    return DesktopFamily::other;
}

} // namespace

DesktopSession DesktopSession::from(const Environment &environment)
{
    DesktopSession session;
    session.x11Display = isSet(environment, "DISPLAY");
    // Reads x11Display, so that must be filled in first. With both displays set, only the session
    // type can make this a Wayland session; without it the session counts as X11.
    session.wayland = environment.value(QLatin1String("XDG_SESSION_TYPE")) == QLatin1String("wayland") ||
                      (isSet(environment, "WAYLAND_DISPLAY") && !session.x11Display);
    session.family = familyOf(environment.value(QLatin1String("XDG_CURRENT_DESKTOP")).value_or(QString()));
    return session;
}

DesktopSession currentDesktopSession()
{
    return DesktopSession::from(processEnvironment());
}

std::optional<QByteArray> qtPlatformForSession(const Environment &environment)
{
    if (isSet(environment, "QT_QPA_PLATFORM")) return std::nullopt;
    const DesktopSession session = DesktopSession::from(environment);
    if (!session.wayland || !session.x11Display) return std::nullopt;
    return QByteArrayLiteral("xcb");
}

bool displayForQtPlatform(const Environment &environment)
{
    const bool x11 = isSet(environment, "DISPLAY");
    const bool wayland = isSet(environment, "WAYLAND_DISPLAY");
    // "xcb:option=value;wayland": the first platform Qt tries, without its options.
    const QString chosen = environment.value(QLatin1String("QT_QPA_PLATFORM"))
                               .value_or(QString())
                               .section(QLatin1Char(';'), 0, 0)
                               .section(QLatin1Char(':'), 0, 0);
    // Only the first platform counts: "xcb:option=value;wayland" is cut to "xcb" and needs
    // DISPLAY, even when WAYLAND_DISPLAY is set.
    if (chosen.isEmpty()) return x11 || wayland;
    if (chosen == QLatin1String("xcb")) return x11;
    // Qt's Wayland platform also finds a compositor's default socket by itself.
    return true;
}

void chooseQtPlatformForSession()
{
    if (const std::optional<QByteArray> platform = qtPlatformForSession(processEnvironment()))
        qputenv("QT_QPA_PLATFORM", *platform);
}

} // namespace klarinto
