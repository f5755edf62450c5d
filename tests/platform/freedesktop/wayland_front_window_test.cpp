// The program in front in the Wayland desktop of scripts/wayland-session.sh (KWin, mutter or sway),
// as the session's own backends name it: a native window on the accessibility bus, an XWayland
// window of our own, and a native window off the bus, which only the compositor can name (KWin
// through a script, sway over its IPC socket).

#include "delivery/target_process.h"
#include "platform/desktop_session.h"
#include "platform/freedesktop/atspi_accessibility.h"
#include "platform/session_backends.h"
#include "program_home.h"

#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace klarinto;
using namespace klarinto::testing;

// This test program stands for ours: an XWayland client, off the accessibility bus (a lookup
// that reached it would wait for its own main thread).
const bool asOurProgram = [] {
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_ACCESSIBILITY", "0");
    qunsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
    return true;
}();

// Whether the compositor names the window in front and brings a window back to the front.
bool compositorTells()
{
    const QString compositor = qEnvironmentVariable("KLARINTO_WAYLAND_COMPOSITOR");
    return compositor == QLatin1String("kwin") || compositor == QLatin1String("sway");
}

// A window of ours that draws, as the program's windows do: sway (wlroots) maps an XWayland
// window only once it has shown something.
class OwnWindow : public QRasterWindow
{
protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(), size()), Qt::white); }
};

// GNOME's text editor as a native GTK 4 window, on the accessibility bus or off it.
class TextEditor : public QProcess
{
public:
    explicit TextEditor(bool accessible)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
        if (!accessible) environment.insert(QStringLiteral("GTK_A11Y"), QStringLiteral("none"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_profile.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_profile.filePath(QStringLiteral("data")));
        setProcessEnvironment(environment);
        start(QStringLiteral("gnome-text-editor"), {QStringLiteral("--standalone")});
    }
    ~TextEditor() override
    {
        terminate();
        if (!waitForFinished(5000)) kill();
        waitForFinished(5000);
    }

private:
    QTemporaryDir m_profile;
};

class WaylandFrontWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("KLARINTO_WAYLAND_COMPOSITOR"))
            << "this test runs inside scripts/wayland-session.sh";
        ASSERT_TRUE(session.wayland && session.x11Display);
    }

    // A native Wayland window of our Qt target, with the keyboard focus in its line.
    static std::unique_ptr<TargetProcess> nativeQtTarget()
    {
        qputenv("QT_QPA_PLATFORM", "wayland");
        auto target = std::make_unique<TargetProcess>(QStringLiteral(KLARINTO_DELIVERY_QT_TARGET), QStringList{});
        qputenv("QT_QPA_PLATFORM", "xcb");
        target->command(QStringLiteral("focus line"));
        return target;
    }

    const DesktopSession session = currentDesktopSession();
};

TEST_F(WaylandFrontWindow, ANativeWindowOnTheAccessibilityBusAndThenOurOwnXWaylandWindowAreNamed)
{
    SessionBackends backends = makeSessionBackends(session);
    // libatspi is one per process: the backends' own port answers alone here too.
    auto *accessibility = dynamic_cast<AtspiAccessibility *>(backends.accessibility.get());
    ASSERT_TRUE(accessibility);
    const std::unique_ptr<FrontWindowSource> fromAccessibility = accessibility->frontWindowSource();

    const auto target = nativeQtTarget();
    ASSERT_TRUE(target->isReady());
    EXPECT_TRUE(waitUntil([&] { return fromAccessibility->frontProcessIdentifier() == target->pid(); }))
        << "the accessibility bus did not name the native window's program";
    EXPECT_TRUE(waitUntil([&] { return backends.applications->frontmostProcessIdentifier() == target->pid(); }))
        << "the session's backend did not name the native window's program";
    EXPECT_FALSE(backends.windowFocus->activeWindow()) << "XWayland named a window while a native one is in front";

    OwnWindow own;
    own.resize(300, 200);
    own.show();
    own.requestActivate();
    EXPECT_TRUE(waitUntil([&] { return backends.applications->frontmostProcessIdentifier() == getpid(); }))
        << "our own XWayland window in front was not named";
    // XWayland's own record of the active window follows the compositor's, a moment later.
    EXPECT_TRUE(waitUntil([&] { return backends.windowFocus->activeWindow() == std::optional<quint64>(own.winId()); }))
        << "XWayland did not name our own window as active";

    // Our window goes away: the compositor hands the focus back, as it does when our panel closes.
    own.hide();
    EXPECT_TRUE(waitUntil([&] { return backends.applications->frontmostProcessIdentifier() == target->pid(); }))
        << "the focus did not come back to the native window";
    EXPECT_TRUE(waitUntil([&] { return !backends.windowFocus->activeWindow(); }))
        << "XWayland still names our window while the native one is in front";

    // Back to the native window from ours in front: through KWin's script on KDE and sway's IPC;
    // GNOME has no route.
    own.show();
    own.requestActivate();
    ASSERT_TRUE(waitUntil([&] { return backends.applications->frontmostProcessIdentifier() == getpid(); }));
    const bool activated = backends.applications->activate(target->pid());
    EXPECT_EQ(activated, compositorTells());
    if (activated) {
        EXPECT_TRUE(waitUntil([&] { return backends.applications->frontmostProcessIdentifier() == target->pid(); }))
            << "the compositor did not bring the native window back";
    }
}

TEST_F(WaylandFrontWindow, ANativeWindowOffTheAccessibilityBusIsNamedOnlyWhereTheCompositorTells)
{
    SessionBackends backends = makeSessionBackends(session);
    const auto accessible = nativeQtTarget();
    ASSERT_TRUE(accessible->isReady());
    ASSERT_TRUE(waitUntil([&] { return backends.applications->frontmostProcessIdentifier() == accessible->pid(); }));

    TextEditor editor(false);
    ASSERT_TRUE(editor.waitForStarted());

    if (compositorTells()) {
        EXPECT_TRUE(
            waitUntil([&] { return backends.applications->frontmostProcessIdentifier() == editor.processId(); }, 30000))
            << "the compositor did not name the native window off the accessibility bus";
        const auto app = backends.applications->application(editor.processId());
        ASSERT_TRUE(app);
        EXPECT_EQ(app->bundleIdentifier, QStringLiteral("org.gnome.TextEditor"));
    } else {
        // The window that was in front gave up its active state: nothing is named rather than it.
        EXPECT_TRUE(waitUntil([&] { return !backends.applications->frontmostProcessIdentifier(); }, 30000))
            << "the program that lost the focus is still named";
    }
}

// The window in front closes, the desktop's last: the program that is gone is not named.
TEST_F(WaylandFrontWindow, NoProgramIsNamedOnceTheLastWindowInFrontCloses)
{
    SessionBackends backends = makeSessionBackends(session);
    auto target = nativeQtTarget();
    ASSERT_TRUE(target->isReady());
    ASSERT_TRUE(waitUntil([&] { return backends.applications->frontmostProcessIdentifier() == target->pid(); }));
    target.reset();
    EXPECT_TRUE(waitUntil([&] { return !backends.applications->frontmostProcessIdentifier(); }, 30000))
        << "a program that is gone is still named";
}

TEST_F(WaylandFrontWindow, ANativeGtk4WindowIsNamedFromTheAccessibilityBus)
{
    SessionBackends backends = makeSessionBackends(session);
    auto *accessibility = dynamic_cast<AtspiAccessibility *>(backends.accessibility.get());
    ASSERT_TRUE(accessibility);
    const std::unique_ptr<FrontWindowSource> fromAccessibility = accessibility->frontWindowSource();
    TextEditor editor(true);
    ASSERT_TRUE(editor.waitForStarted());
    EXPECT_TRUE(waitUntil([&] { return fromAccessibility->frontProcessIdentifier() == editor.processId(); }, 30000))
        << "the accessibility bus did not name GTK 4's native window";
    EXPECT_EQ(backends.applications->frontmostProcessIdentifier(), editor.processId());
}

} // namespace
