/*
 * Checks how the session variables decide between Wayland and X11, which Qt platform to ask for,
 * whether a display can be found, and which desktop family is running. Each case fills its own
 * fake environment and passes it to the functions under test, so the desktop running the tests
 * does not influence the result.
 */
#include "platform/desktop_session.h"
#include "support/fake_environment.h"

#include <gtest/gtest.h>

using namespace klarinto;

namespace {

// A null member leaves its variable unset, while an empty string sets it to nothing; the cases
// need both. The order matters, because the rows below fill the members by position.
struct Variables {
    const char *sessionType = nullptr;
    const char *waylandDisplay = nullptr;
    const char *display = nullptr;
    const char *qtPlatform = nullptr;
};

void setVariables(FakeEnvironment &environment, const Variables &v)
{
    const std::pair<const char *, const char *> values[] = {{"XDG_SESSION_TYPE", v.sessionType},
                                                            {"WAYLAND_DISPLAY", v.waylandDisplay},
                                                            {"DISPLAY", v.display},
                                                            {"QT_QPA_PLATFORM", v.qtPlatform}};
    for (const auto &[name, value] : values)
        if (value) environment.set(QLatin1String(name), QString::fromUtf8(value));
}

} // namespace

// X11 reaches the window in front only in an X11 session; in a Wayland session the program asks
// for XWayland unless the user chose a platform or there is no XWayland. Outside a desktop session
// the platform finds no display, unless it needs none.
TEST(DesktopSessionTest, AWaylandSessionKeepsTheProgramOnXWaylandButNotItsRoutes)
{
    // An x11 session type outweighs a Wayland display, but a Wayland display counts when the type
    // is missing or tty. An empty DISPLAY or QT_QPA_PLATFORM is treated as unset.
    const struct {
        const char *name;
        Variables variables;
        bool wayland;
        bool x11ReachesTargetWindows;
        // Holds xcb when the program has to ask for it, and nothing when Qt's own choice or the
        // user's stands, even if the user chose xcb too.
        std::optional<QByteArray> qtPlatform;
        // Judged for the platform in use: with xcb:nograb the options are ignored and DISPLAY is
        // required, so wayland-0 does not help. The offscreen platform needs no display at all.
        bool display = true;
    } cases[] = {
        {"X11 session", {"x11", nullptr, ":0", nullptr}, false, true, std::nullopt},
        {"X11 session with a nested Wayland display", {"x11", "wayland-1", ":0", nullptr}, false, true, std::nullopt},
        {"Wayland session with XWayland", {"wayland", "wayland-0", ":0", nullptr}, true, false, "xcb"},
        {"Wayland session without XWayland", {"wayland", "wayland-0", nullptr, nullptr}, true, false, std::nullopt},
        {"Wayland display without a session type", {nullptr, "wayland-0", nullptr, nullptr}, true, false, std::nullopt},
        {"the user chose Wayland", {"wayland", "wayland-0", ":0", "wayland"}, true, false, std::nullopt},
        {"the user chose xcb", {"wayland", "wayland-0", ":0", "xcb"}, true, false, std::nullopt},
        {"an empty platform choice", {"wayland", "wayland-0", ":0", ""}, true, false, "xcb"},
        {"a tty", {"tty", nullptr, nullptr, nullptr}, false, false, std::nullopt, false},
        {"a tty with an empty display", {"tty", "", "", nullptr}, false, false, std::nullopt, false},
        {"xcb with options but no display",
         {"tty", "wayland-0", nullptr, "xcb:nograb"},
         true,
         false,
         std::nullopt,
         false},
        {"a platform without a display", {"tty", nullptr, nullptr, "offscreen"}, false, false, std::nullopt, true},
    };
    for (const auto &c : cases) {
        FakeEnvironment environment;
        setVariables(environment, c.variables);
        const DesktopSession session = DesktopSession::from(environment);
        EXPECT_EQ(session.wayland, c.wayland) << c.name;
        EXPECT_EQ(session.x11ReachesTargetWindows(), c.x11ReachesTargetWindows) << c.name;
        EXPECT_EQ(qtPlatformForSession(environment), c.qtPlatform) << c.name;
        EXPECT_EQ(displayForQtPlatform(environment), c.display) << c.name;
    }
}

TEST(DesktopSessionTest, TheDesktopFamilyComesFromTheFirstDesktopItKnows)
{
    // The variable is a colon-separated list. In ubuntu:GNOME the first entry is unknown and is
    // skipped, so the second decides; without a known entry the family is other.
    const struct {
        const char *currentDesktop;
        DesktopFamily family;
    } cases[] = {
        {"GNOME", DesktopFamily::gnome},  {"ubuntu:GNOME", DesktopFamily::gnome}, {"KDE", DesktopFamily::kde},
        {"sway", DesktopFamily::wlroots}, {"XFCE", DesktopFamily::other},         {"", DesktopFamily::other},
    };
    for (const auto &c : cases) {
        FakeEnvironment environment;
        environment.set(QStringLiteral("XDG_CURRENT_DESKTOP"), QString::fromUtf8(c.currentDesktop));
        EXPECT_EQ(DesktopSession::from(environment).family, c.family) << c.currentDesktop;
    }
}
