// The real program's menu-bar extra and listening overlay in the throw-away desktop: the icon in an
// XEmbed tray and in a StatusNotifier host, the panel its click opens and Escape or a second click
// closes, the context menu as a second way in, and the overlay that shows while the hold key is
// down without taking the focus from the program in front.

#include "program_home.h"
#include "x11_windows.h"
#include "xtest_keyboard.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QWindow>

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace klarinto::testing;

// A process that lives as long as the test that started it.
class Child
{
public:
    Child(const QString &program, const QStringList &arguments,
          const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start(program, arguments);
        m_started = m_process.waitForStarted();
    }
    ~Child()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) m_process.kill();
        m_process.waitForFinished();
    }
    bool started() const { return m_started; }
    qint64 pid() const { return m_process.processId(); }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    bool m_started = false;
};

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

// The StatusNotifier item the program registered with the watcher, as bus name and object path.
struct NotifierItem {
    QString service;
    QString path;
};

QDBusMessage watcherProperty(const char *name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierWatcher") << QString::fromLatin1(name);
    return QDBusConnection::sessionBus().call(get, QDBus::Block, 2000);
}

QVariant replyValue(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

std::optional<NotifierItem> registeredItem()
{
    const QStringList items = replyValue(watcherProperty("RegisteredStatusNotifierItems")).toStringList();
    if (items.isEmpty()) return std::nullopt;
    // Watchers keep either a bare bus name or "bus name/object path".
    const QString entry = items.first();
    const qsizetype slash = entry.indexOf(QLatin1Char('/'));
    if (slash < 0) return NotifierItem{entry, QStringLiteral("/StatusNotifierItem")};
    return NotifierItem{entry.left(slash), entry.mid(slash)};
}

// The title of the item's tooltip: the program puts its status line there.
QString toolTipTitle(const NotifierItem &item)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        item.service, item.path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("ToolTip");
    const QVariant value = replyValue(QDBusConnection::sessionBus().call(get, QDBus::Block, 2000));
    if (!value.canConvert<QDBusArgument>()) return {};
    const QDBusArgument argument = value.value<QDBusArgument>();
    QString iconName, title, subtitle;
    argument.beginStructure();
    argument >> iconName;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0, height = 0;
        QByteArray pixels;
        argument.beginStructure();
        argument >> width >> height >> pixels;
        argument.endStructure();
    }
    argument.endArray();
    argument >> title >> subtitle;
    argument.endStructure();
    return title;
}

void activate(const NotifierItem &item)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        item.service, item.path, QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
    call << 0 << 0;
    QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
}

// A watcher and a host; the program sees the tray only once the host registered. The host now and
// then gives up while it starts, so it gets a few tries.
struct StatusNotifierHost {
    StatusNotifierHost()
    {
        EXPECT_TRUE(watcher.started());
        EXPECT_TRUE(waitUntil([] {
            return watcherProperty("IsStatusNotifierHostRegistered").type() == QDBusMessage::ReplyMessage;
        })) << "the StatusNotifier watcher did not start";
        for (int attempt = 0; attempt < 3 && !registered(); ++attempt) {
            host = std::make_unique<Child>(QStringLiteral("gtk-sni-tray-standalone"),
                                           QStringList{QStringLiteral("--bottom")});
            waitUntil([this] { return registered() || host->process().state() != QProcess::Running; });
        }
        EXPECT_TRUE(registered()) << "the StatusNotifier host did not register";
    }
    static bool registered() { return replyValue(watcherProperty("IsStatusNotifierHostRegistered")).toBool(); }

    Child watcher{QStringLiteral("status-notifier-watcher"), {}};
    std::unique_ptr<Child> host;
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

    // The context menu's first entry opens the panel too.
    const auto menuShown = [&] {
        return f.shown(program.pid(), [&](QRect box) { return box.width() > 64 && box.width() != 320; }).has_value();
    };
    f.windows.clickAt(iconBox.center(), 3);
    ASSERT_TRUE(waitUntil(menuShown)) << "a right click did not open the context menu";
    keyboard.tap(XK_Down);
    keyboard.tap(XK_Return);
    ASSERT_TRUE(waitUntil([&] { return f.panel(program.pid()).has_value(); }))
        << "the menu's entry did not open the panel";

    // Over the open panel the menu shows too, and the panel stays.
    ASSERT_TRUE(waitUntil([&] { return !menuShown(); }));
    f.windows.clickAt(iconBox.center(), 3);
    EXPECT_TRUE(waitUntil(menuShown)) << "a right click over the open panel showed no menu";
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
    EXPECT_TRUE(toolTipTitle(*f.item).startsWith(QStringLiteral("Klarinto · ")));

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
