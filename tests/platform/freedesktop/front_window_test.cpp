// Which program is in front in a Wayland session: XWayland's answer for its own clients, the
// compositor's or the accessibility bus's for native windows; and sway's socket protocol, also for
// putting the menu-bar panel by the bar.

#include "platform/freedesktop/atspi_accessibility.h"
#include "platform/freedesktop/sway_front_window.h"
#include "platform/freedesktop/sway_window_placement.h"
#include "platform/freedesktop/wayland_application_directory.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <unistd.h>

namespace {

using namespace klarinto;

// Plays the X11 side of the directory. A process listed in withWindows gets a window class and can
// be activated; for any other process the fake gives no class and refuses, which leaves the answer
// to the front window sources.
class FakeXWayland : public ApplicationDirectory
{
public:
    std::optional<qint64> front;
    QList<qint64> withWindows; // processes with XWayland windows
    QList<qint64> activated;

    qint64 ownProcessIdentifier() override { return 10; }
    std::optional<RunningApplication> application(qint64 pid) override
    {
        RunningApplication app;
        app.processIdentifier = pid;
        app.name = QStringLiteral("p%1").arg(pid);
        if (withWindows.contains(pid)) app.bundleIdentifier = QStringLiteral("XClass");
        return app;
    }
    std::optional<qint64> frontmostProcessIdentifier() override { return front; }
    bool activate(qint64 pid) override
    {
        if (!withWindows.contains(pid)) return false;
        activated.append(pid);
        return true;
    }
    QStringList filesBesideExecutable(const RunningApplication &, const QStringList &) override { return {}; }
};

// One native window source; the tests use one as the compositor and one as the accessibility bus.
// The application id is the same whichever process is asked about, and a process is recorded as
// activated only when activates is set.
class FakeSource : public FrontWindowSource
{
public:
    std::optional<qint64> front;
    std::optional<QString> id;
    bool activates = false;
    QList<qint64> activated;

    std::optional<qint64> frontProcessIdentifier() override { return front; }
    std::optional<QString> applicationId(qint64) override { return id; }
    bool activate(qint64 pid) override
    {
        if (activates) activated.append(pid);
        return activates;
    }
};

// The raw pointers are there to set up the fakes, but directory owns all three objects, so they
// may be used only as long as it lives.
struct Directory {
    FakeXWayland *x = new FakeXWayland;
    FakeSource *compositor = new FakeSource;
    FakeSource *accessibility = new FakeSource;
    std::unique_ptr<WaylandApplicationDirectory> directory;
    Directory()
    {
        std::vector<std::unique_ptr<FrontWindowSource>> sources;
        // The order is the precedence under test: the compositor comes before the accessibility
        // bus.
        sources.emplace_back(compositor);
        sources.emplace_back(accessibility);
        directory =
            std::make_unique<WaylandApplicationDirectory>(std::unique_ptr<ApplicationDirectory>(x), std::move(sources));
    }
};

TEST(WaylandFrontApplication, XWaylandAnswersForItsClientsTheCompositorAndThenTheAccessibilityBusForNativeWindows)
{
    struct Row {
        const char *name;
        std::optional<qint64> x, compositor, accessibility, expected;
    };
    const Row rows[] = {
        // Our own window or an X11 program in front: the accessibility bus may still hold a
        // native window's stale answer.
        {"xwayland client in front", 10, std::nullopt, 300, 10},
        {"native window the compositor names", std::nullopt, 200, 300, 200},
        {"native window known only to the accessibility bus", std::nullopt, std::nullopt, 300, 300},
        {"nothing can tell", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Row &row : rows) {
        Directory d;
        d.x->front = row.x;
        d.compositor->front = row.compositor;
        d.accessibility->front = row.accessibility;
        EXPECT_EQ(d.directory->frontmostProcessIdentifier(), row.expected) << row.name;
    }
}

TEST(WaylandFrontApplication, ActivationGoesThroughXWaylandForItsClientsElseTheFirstSourceThatCan)
{
    Directory d;
    d.x->withWindows = {10};
    d.accessibility->activates = true;
    // Process 10 has an XWayland window, so the accessibility source must stay out of it although
    // it could activate.
    EXPECT_TRUE(d.directory->activate(10));
    EXPECT_EQ(d.x->activated, QList<qint64>{10});
    EXPECT_TRUE(d.accessibility->activated.isEmpty());

    // GNOME: no source can bring a native window forward.
    d.accessibility->activates = false;
    EXPECT_FALSE(d.directory->activate(200));
    d.compositor->activates = true;
    EXPECT_TRUE(d.directory->activate(200));
    EXPECT_EQ(d.compositor->activated, QList<qint64>{200});
}

TEST(WaylandFrontApplication, ANativeProgramIsNamedByItsCompositorApplicationId)
{
    Directory d;
    d.x->withWindows = {10};
    d.compositor->id = QStringLiteral("org.example.Editor");
    EXPECT_EQ(d.directory->application(200)->bundleIdentifier, QStringLiteral("org.example.Editor"));
    // The compositor fake would name process 10 org.example.Editor as well, so XClass shows that
    // XWayland's own class wins.
    EXPECT_EQ(d.directory->application(10)->bundleIdentifier, QStringLiteral("XClass"));
}

TEST(AccessibilityFrontWindow, TheLastActivatedOfSeveralActiveWindowsIsInFront)
{
    struct Row {
        const char *name;
        std::vector<qint64> active;
        qint64 lastActivated, previous, expected;
    };
    // A process of 0 means none. The last activated wins if it is still active, then the previous
    // one, then the first of the list: with {7, 8}, last 9 and previous 8, 9 is not active, so 8
    // stays. The first row shows that a remembered 5 counts for nothing once no window is active.
    const Row rows[] = {
        {"none active", {}, 5, 5, 0},
        {"one active", {7}, 0, 0, 7},
        {"a stale active window beside the one activated last", {7, 8}, 8, 7, 8},
        {"the activated one lost it: the one in front before stays", {7, 8}, 9, 8, 8},
        {"nothing known: the first", {7, 8}, 0, 0, 7},
    };
    for (const Row &row : rows)
        EXPECT_EQ(chooseFrontProcess(row.active, row.lastActivated, row.previous), row.expected) << row.name;
}

// sway's side of the socket.
struct FakeSway {
    QTemporaryDir folder;
    QLocalServer server;
    QLocalSocket *client = nullptr;
    QByteArray received;

    FakeSway()
    {
        server.listen(folder.filePath(QStringLiteral("sway.sock")));
        // The handlers capture this and run from the event loop: client stays null and received
        // stays empty until a test processes events, and the object must stay where it was built.
        QObject::connect(&server, &QLocalServer::newConnection, [this] {
            client = server.nextPendingConnection();
            QObject::connect(client, &QLocalSocket::readyRead, [this] { received.append(client->readAll()); });
        });
    }
    QString path() const { return server.fullServerName(); }

    // Builds one frame: the 6 bytes i3-ipc, the payload's length and the type as 4 bytes each in
    // the machine's byte order, then the payload. The length leaves out the 14 header bytes, so a
    // payload of 2 bytes gives a frame of 16 with length 2.
    static QByteArray message(quint32 type, const QByteArray &payload)
    {
        QByteArray m("i3-ipc");
        const quint32 length = quint32(payload.size());
        m.append(reinterpret_cast<const char *>(&length), 4);
        m.append(reinterpret_cast<const char *>(&type), 4);
        return m + payload;
    }
    // The requests received so far, as (type, payload).
    QList<std::pair<quint32, QByteArray>> requests() const
    {
        // Parsed from the first byte on every call and never consumed, so an index keeps naming
        // the same request and the count only grows during a test.
        QList<std::pair<quint32, QByteArray>> all;
        qsizetype at = 0;
        while (received.size() - at >= 14) {
            quint32 length = 0, type = 0;
            // Copied rather than cast, because the fields at offsets 6 and 10 of a frame need not
            // lie on a 4-byte boundary.
            std::memcpy(&length, received.constData() + at + 6, 4);
            std::memcpy(&type, received.constData() + at + 10, 4);
            all.append({type, received.mid(at + 14, length)});
            at += 14 + length;
        }
        return all;
    }
};

// The fake's end of the socket lives on this thread, so it accepts and reads only while events are
// processed here; a plain sleep would stall it.
bool spinUntil(const std::function<bool()> &condition)
{
    QDeadlineTimer deadline(5000);
    while (!condition() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

TEST(SwayFrontWindow, FollowsTheFocusedWindowAndFocusesAProcessOverTheSocket)
{
    FakeSway sway;
    SwayFrontWindow front(sway.path());
    ASSERT_TRUE(spinUntil([&] { return sway.requests().size() == 2; }));
    EXPECT_EQ(sway.requests().at(0).first, 4u); // the tree
    EXPECT_EQ(sway.requests().at(1), std::make_pair(2u, QByteArray("[\"window\", \"workspace\"]")));

    // The focused window is a floating one, so a search through nodes alone would miss it.
    const QByteArray tree = R"({"type":"root","nodes":[{"type":"output","nodes":[{"type":"workspace",
        "nodes":[{"pid":4100,"app_id":"foot","focused":false}],
        "floating_nodes":[{"pid":4242,"app_id":"org.gnome.TextEditor","focused":true}]}]}]})";
    const QByteArray reply = FakeSway::message(4, tree);
    // Split across writes: a message is taken only once whole.
    sway.client->write(reply.left(9));
    // Sends the nine bytes off on their own; they end inside the header, three bytes into the
    // length.
    sway.client->flush();
    QCoreApplication::processEvents();
    // The rest shares one write with the reply to the subscription, so the end of one message and
    // the start of the next must be told apart.
    sway.client->write(reply.mid(9) + FakeSway::message(2, R"({"success":true})"));
    ASSERT_TRUE(spinUntil([&] { return front.frontProcessIdentifier() == 4242; }));
    EXPECT_EQ(front.applicationId(4242), QStringLiteral("org.gnome.TextEditor"));

    // An XWayland window has no app id: its class names it. Title changes are no focus change.
    sway.client->write(FakeSway::message(0x80000003, R"({"change":"title","container":{"pid":1}})") +
                       FakeSway::message(0x80000003, R"({"change":"focus","container":{"pid":777,"app_id":null,
                           "window_properties":{"class":"XTerm"}}})"));
    ASSERT_TRUE(spinUntil([&] { return front.frontProcessIdentifier() == 777; }));
    EXPECT_EQ(front.applicationId(777), QStringLiteral("XTerm"));

    // The window in front closes, the workspace's last: no focus event follows, the tree tells.
    sway.client->write(FakeSway::message(0x80000003, R"({"change":"close","container":{"pid":777}})"));
    // The fake sends no tree by itself, so a third request shows that the close event alone made
    // the client ask again.
    ASSERT_TRUE(spinUntil([&] { return sway.requests().size() == 3; }));
    EXPECT_EQ(sway.requests().at(2).first, 4u);
    sway.client->write(FakeSway::message(4, R"({"type":"root","nodes":[{"type":"output","nodes":[
        {"type":"workspace","focused":true,"nodes":[]}]}]})"));
    // The focused node is now the empty workspace, which has no pid, so no process is in front.
    ASSERT_TRUE(spinUntil([&] { return !front.frontProcessIdentifier(); }));
    // Another workspace comes up: the tree again.
    sway.client->write(FakeSway::message(0x80000000, R"({"change":"focus"})"));
    ASSERT_TRUE(spinUntil([&] { return sway.requests().size() == 4; }));
    EXPECT_EQ(sway.requests().at(3).first, 4u);
    sway.client->write(FakeSway::message(4, tree));
    ASSERT_TRUE(spinUntil([&] { return front.frontProcessIdentifier() == 4242; }));

    EXPECT_TRUE(front.activate(4242));
    ASSERT_TRUE(spinUntil([&] { return sway.requests().size() == 5; }));
    EXPECT_EQ(sway.requests().at(4), std::make_pair(0u, QByteArray("[pid=4242] focus")));

    // Gone sway: nothing known, nothing sent.
    sway.client->disconnectFromServer();
    ASSERT_TRUE(spinUntil([&] { return !front.frontProcessIdentifier(); }));
    EXPECT_FALSE(front.activate(4242));
}

TEST(SwayWindowPlacement, ThePanelGoesToTheBarsRightEndInTheFreeArea)
{
    const QRect output(0, 0, 1280, 800);
    // The expected points keep a gap of 4 pixels to the free area's edges: x is 1280 - 320 - 4 =
    // 956, and under a top bar of 30 pixels y is 30 + 4 = 34.
    const QSize panel(320, 400);
    // Bar at the top (swaybar's default), at the bottom, none; a second output to the right.
    EXPECT_EQ(swayPanelPosition(panel, output, QRect(0, 30, 1280, 770)), QPoint(956, 34));
    // The free area ends at 770, so the panel sits above the bottom bar: 770 - 400 - 4 = 366.
    EXPECT_EQ(swayPanelPosition(panel, output, QRect(0, 0, 1280, 770)), QPoint(956, 366));
    EXPECT_EQ(swayPanelPosition(panel, output, output), QPoint(956, 4));
    // Positions count from the layout's origin, not the output's: x is 1280 + 1920 - 320 - 4 =
    // 2876 and y is 1050 - 400 - 4 = 646.
    EXPECT_EQ(swayPanelPosition(panel, QRect(1280, 0, 1920, 1080), QRect(1280, 0, 1920, 1050)), QPoint(2876, 646));
    // Taller than the free area: its top stays in sight.
    EXPECT_EQ(swayPanelPosition(QSize(320, 900), output, QRect(0, 0, 1280, 770)), QPoint(956, 0));
}

TEST(SwayWindowPlacement, MovesOurNewestFloatingWindowOfThatTitleOnceSwayShowsIt)
{
    FakeSway sway;
    SwayWindowPlacement placement(sway.path());
    placement.placeNearBar(QStringLiteral("Klarinto"), QSize(320, 400));
    ASSERT_TRUE(spinUntil([&] { return sway.requests().size() == 3; }));
    EXPECT_EQ(sway.requests().at(0).first, 3u); // outputs
    EXPECT_EQ(sway.requests().at(1).first, 1u); // workspaces
    EXPECT_EQ(sway.requests().at(2).first, 4u); // the tree

    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid());
    // Only HEADLESS-2 is focused, so its offset of 800 must show up in the final position.
    const QByteArray outputs = R"([{"name":"HEADLESS-1","focused":false,"rect":{"x":0,"y":0,"width":800,"height":600}},
        {"name":"HEADLESS-2","focused":true,"rect":{"x":800,"y":0,"width":1280,"height":800}}])";
    // The workspace starts 30 below the output's top and is 30 shorter, which is how a bar at the
    // top shows.
    const QByteArray workspaces = R"([{"num":2,"focused":true,"rect":{"x":800,"y":30,"width":1280,"height":770}}])";
    // Not mapped yet: sway is asked again.
    sway.client->write(FakeSway::message(3, outputs) + FakeSway::message(1, workspaces) +
                       FakeSway::message(4, R"({"type":"root","nodes":[]})"));
    // A tree without our window leads to a whole new round of the three questions, so the count
    // goes from 3 to 6.
    ASSERT_TRUE(spinUntil([&] { return sway.requests().size() == 6; }));

    // Window 7 is tiled, 9 belongs to another process and 15 has another title. Of the two that
    // match, 12 has the higher id and is taken as the newest although it is listed before 11.
    const QByteArray tree = R"({"type":"root","nodes":[{"type":"output","nodes":[{"type":"workspace",
        "nodes":[{"id":7,"pid":)" +
                            pid + R"(,"name":"Klarinto"}],
        "floating_nodes":[{"id":9,"pid":4100,"name":"Klarinto"},{"id":12,"pid":)" +
                            pid + R"(,"name":"Klarinto"},
            {"id":11,"pid":)" +
                            pid + R"(,"name":"Klarinto"},{"id":15,"pid":)" + pid + R"(,"name":"Instellingen"}]}]}]})";
    sway.client->write(FakeSway::message(3, outputs) + FakeSway::message(1, workspaces) + FakeSway::message(4, tree));
    ASSERT_TRUE(spinUntil([&] { return sway.requests().size() == 7; }));
    // x is 800 + 1280 - 320 - 4 = 1756 and y is 30 + 4 = 34.
    EXPECT_EQ(sway.requests().at(6), std::make_pair(0u, QByteArray("[con_id=12] move absolute position 1756 34")));
}

} // namespace
