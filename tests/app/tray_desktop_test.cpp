// The real program's menu-bar extra and listening overlay in the throw-away desktop: the icon in an
// XEmbed tray and in a StatusNotifier host, the panel its click opens and Escape or a second click
// closes, the context menu as a second way in, and the overlay that shows while the hold key is
// down without taking the focus from the program in front.

#include "program_home.h"
#include "status_notifier.h"
#include "x11_windows.h"
#include "xtest_keyboard.h"

#include <QWindow>

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace klarinto::testing;

class Program : public Child
{
public:
    explicit Program(const ProgramHome &home)
        : Child(QStringLiteral(KLARINTO_PROGRAM), {}, home.environment(QStringLiteral(KLARINTO_TINY_MODEL_FOLDER)))
    {}
};

struct Fixture {
    X11Windows windows;
    ProgramHome home;

    // A window of the program's own, shown now.
    std::optional<xcb_window_t> shown(qint64 pid, const std::function<bool(QRect)> &fits)
    {
        return windows.find([&](xcb_window_t window) {
            return windows.cardinal(window, "_NET_WM_PID") == std::uint32_t(pid) && windows.isViewable(window) &&
                   fits(windows.geometry(window));
        });
    }
    std::optional<xcb_window_t> panel(qint64 pid)
    {
        return shown(pid, [](QRect box) { return box.width() == 320; });
    }
    std::optional<xcb_window_t> mainWindow(qint64 pid)
    {
        return shown(pid, [](QRect box) { return box.size() == QSize(1040, 780); });
    }
};

TEST(TrayDesktop, AnXEmbedTrayHoldsTheIconWhoseClickAndMenuOpenThePanel)
{
    Fixture f;
    Child tray(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                          QStringLiteral("right"), QStringLiteral("--widthtype"),
                                          QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("28")});
    ASSERT_TRUE(tray.started());
    ASSERT_TRUE(waitUntil([&] { return f.windows.selectionOwner("_NET_SYSTEM_TRAY_S0").has_value(); }))
        << "the XEmbed tray did not claim the screen's tray selection";

    Program program(f.home);
    ASSERT_TRUE(program.started());
    std::optional<xcb_window_t> icon;
    ASSERT_TRUE(waitUntil([&] {
        icon = f.shown(program.pid(), [](QRect box) { return box.width() <= 64 && box.height() <= 64; });
        return icon.has_value();
    })) << "no icon of the program appeared in the tray";
    const QRect iconBox = f.windows.geometry(*icon);
    EXPECT_LT(iconBox.top(), 64) << "the icon is not in the tray along the top edge";
    EXPECT_FALSE(f.mainWindow(program.pid())) << "with a tray the program starts in it alone";

    f.windows.clickAt(iconBox.center(), 1);
    std::optional<xcb_window_t> panel;
    ASSERT_TRUE(waitUntil([&] { return (panel = f.panel(program.pid())).has_value(); }))
        << "a click did not open the panel";
    EXPECT_GE(f.windows.geometry(*panel).top(), iconBox.bottom()) << "the panel does not drop down from the icon";
    ASSERT_TRUE(waitUntil([&] { return f.windows.isWithin(f.windows.inputFocus(), *panel); }))
        << "the panel did not get the keyboard";

    XTestKeyboard keyboard;
    keyboard.tap(XK_Escape);
    EXPECT_TRUE(waitUntil([&] { return !f.panel(program.pid()); })) << "Escape did not close the panel";

    // A second click on the icon closes what the first opened, however quick.
    f.windows.clickAt(iconBox.center(), 1);
    ASSERT_TRUE(waitUntil([&] { return f.panel(program.pid()).has_value(); }));
    f.windows.clickAt(iconBox.center(), 1);
    EXPECT_TRUE(waitUntil([&] { return !f.panel(program.pid()); })) << "the second click did not close the panel";

    // The context menu's first entry opens the panel too. It is picked with the pointer: keys typed
    // the moment the menu shows can come before it has taken the keyboard, as no user types them.
    std::optional<xcb_window_t> menu;
    const auto menuShown = [&] {
        // The toolkit's menu is a window of its own that the window manager never sees; a window the
        // program shows meanwhile (the main window of a start that found no tray in time) is not it.
        menu = f.windows.find([&](xcb_window_t window) {
            const QRect box = f.windows.geometry(window);
            return f.windows.cardinal(window, "_NET_WM_PID") == std::uint32_t(program.pid()) &&
                   f.windows.isViewable(window) && f.windows.isOverrideRedirect(window) && box.width() > 64 &&
                   box.width() != 320;
        });
        return menu.has_value();
    };
    f.windows.clickAt(iconBox.center(), 3);
    ASSERT_TRUE(waitUntil(menuShown)) << "a right click did not open the context menu";
    const QRect menuBox = f.windows.geometry(*menu);
    f.windows.clickAt({menuBox.center().x(), menuBox.top() + 12}, 1);
    ASSERT_TRUE(waitUntil([&] { return f.panel(program.pid()).has_value(); }))
        << "the menu's entry did not open the panel";

    // Over the open panel the menu shows too, and the panel stays.
    ASSERT_TRUE(waitUntil([&] { return !menuShown(); }));
    f.windows.clickAt(iconBox.center(), 3);
    EXPECT_TRUE(waitUntil(menuShown)) << "a right click over the open panel showed no menu";
    EXPECT_TRUE(f.panel(program.pid()));

    // Closed and right-clicked again at once: to the toolkit that is a double click, and it still
    // shows the menu.
    keyboard.tap(XK_Escape);
    ASSERT_TRUE(waitUntil([&] { return !menuShown(); }));
    f.windows.clickAt(iconBox.center(), 3);
    EXPECT_TRUE(waitUntil(menuShown)) << "a quick second right click showed no menu";
    EXPECT_TRUE(f.panel(program.pid()));
}

// The program started beside a StatusNotifier host, and the item it registered there.
struct NotifiedProgram : Fixture {
    NotifiedProgram()
    {
        EXPECT_TRUE(program.started());
        EXPECT_TRUE(waitUntil([this] { return (item = registeredItem()).has_value(); }))
            << "the program registered no item with the watcher";
    }

    StatusNotifierHost host;
    Program program{home};
    std::optional<NotifierItem> item;
};

TEST(TrayDesktop, AStatusNotifierHostListsTheItemWhoseActivationTogglesThePanel)
{
    NotifiedProgram f;
    ASSERT_TRUE(f.item);
    // A program still starting answers the question late.
    EXPECT_TRUE(waitUntil([&] { return toolTipTitle(*f.item).startsWith(QStringLiteral("Klarinto · ")); }));

    activate(*f.item);
    ASSERT_TRUE(waitUntil([&] { return f.panel(f.program.pid()).has_value(); }))
        << "activating the item did not open the panel";
    activate(*f.item);
    EXPECT_TRUE(waitUntil([&] { return !f.panel(f.program.pid()); })) << "activating it again did not close the panel";
    EXPECT_FALSE(f.mainWindow(f.program.pid())) << "with a tray the program starts in it alone";
}

TEST(OverlayDesktop, ShowsWhileListeningAndTheProgramInFrontKeepsTheFocus)
{
    // The item's tooltip tells when the program is ready and when it listens.
    NotifiedProgram f;
    ASSERT_TRUE(f.item);
    const NotifierItem &item = *f.item;
    const Program &program = f.program;
    ASSERT_TRUE(
        waitUntil([&] { return toolTipTitle(item) == QStringLiteral("Klarinto · Klaar om te dicteren"); }, 120000))
        << "the program did not become ready: " << toolTipTitle(item).toStdString();

    QWindow target;
    target.setTitle(QStringLiteral("Doelprogramma"));
    target.resize(400, 300);
    target.show();
    target.requestActivate();
    const xcb_window_t targetId = xcb_window_t(target.winId());
    const auto targetHasFocus = [&] {
        return f.windows.activeWindow() == targetId && f.windows.isWithin(f.windows.inputFocus(), targetId);
    };
    ASSERT_TRUE(waitUntil(targetHasFocus)) << "the target program did not get the focus";

    XTestKeyboard keyboard;
    keyboard.press(XK_Control_R);
    std::optional<xcb_window_t> overlay;
    ASSERT_TRUE(waitUntil([&] {
        overlay = f.shown(program.pid(), [](QRect box) { return box.size() == QSize(300, 210); });
        return overlay.has_value();
    })) << "the overlay did not show while the hold key was down";
    EXPECT_TRUE(waitUntil([&] { return toolTipTitle(item) == QStringLiteral("Klarinto · Luisteren"); }));
    EXPECT_TRUE(f.windows.isOverrideRedirect(*overlay)) << "the window manager could hand the overlay the focus";
    // A while of listening: the focus never moves.
    EXPECT_FALSE(waitUntil([&] { return !targetHasFocus(); }, 800)) << "the overlay took the focus";
    EXPECT_TRUE(f.windows.isViewable(*overlay));

    keyboard.release(XK_Control_R);
    EXPECT_TRUE(waitUntil([&] { return !f.windows.isViewable(*overlay); }, 120000))
        << "the overlay stayed after the dictation ended";
    EXPECT_TRUE(targetHasFocus());
}

} // namespace
