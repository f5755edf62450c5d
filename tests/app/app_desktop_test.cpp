// The real program in the throw-away desktop: without a tray host its main window shows at start
// even after onboarding; closing only hides it; a second launch hands over and brings it back;
// SIGTERM ends it cleanly.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

namespace {

class X11Windows
{
public:
    X11Windows() : m_connection(xcb_connect(nullptr, nullptr)) {}
    ~X11Windows() { xcb_disconnect(m_connection); }

    // A client window named `name` of the given size, anywhere below the root.
    std::optional<xcb_window_t> find(const QByteArray &name, int width, int height)
    {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        return search(root, name, width, height);
    }

    bool isViewable(xcb_window_t window)
    {
        auto *attributes =
            xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        return viewable;
    }

    // What the window manager's close button sends.
    void close(xcb_window_t window)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_connection, false, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
        xcb_flush(m_connection);
    }

private:
    xcb_atom_t atom(const char *name)
    {
        auto *reply =
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, strlen(name), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : XCB_ATOM_NONE;
        std::free(reply);
        return value;
    }

    std::optional<xcb_window_t> search(xcb_window_t window, const QByteArray &name, int width, int height)
    {
        auto *title = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 256), nullptr);
        bool named = false;
        if (title) {
            named = QByteArray(static_cast<const char *>(xcb_get_property_value(title)),
                               xcb_get_property_value_length(title)) == name;
            std::free(title);
        }
        if (named) {
            auto *geometry = xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
            const bool sized = geometry && geometry->width == width && geometry->height == height;
            std::free(geometry);
            if (sized) return window;
        }
        auto *tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr);
        if (!tree) return std::nullopt;
        std::optional<xcb_window_t> found;
        const xcb_window_t *children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i)
            found = search(children[i], name, width, height);
        std::free(tree);
        return found;
    }

    xcb_connection_t *m_connection;
};

bool waitUntil(const std::function<bool()> &condition, int milliseconds = 15000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

TEST(ProgramDesktop, ASecondLaunchBringsBackTheHiddenMainWindow)
{
    QTemporaryDir home;
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("config/Klarinto")));
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("runtime")));
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile config(home.filePath(QStringLiteral("config/Klarinto/Klarinto.conf")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("[General]\nhasCompletedOnboarding=true\n");
    config.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("KLARINTO_SPEECH_MODEL_FOLDER"), QStringLiteral(KLARINTO_TINY_MODEL_FOLDER));
    environment.insert(QStringLiteral("KLARINTO_SKIP_PERMISSION_PROMPTS"), QStringLiteral("1"));

    QProcess first;
    first.setProcessEnvironment(environment);
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(QStringLiteral(KLARINTO_PROGRAM), {});
    ASSERT_TRUE(first.waitForStarted());

    X11Windows windows;
    std::optional<xcb_window_t> window;
    ASSERT_TRUE(waitUntil([&] {
        window = windows.find("Klarinto", 1040, 780);
        return window && windows.isViewable(*window);
    })) << "the dashboard-sized main window did not show at start";

    windows.close(*window);
    ASSERT_TRUE(waitUntil([&] { return !windows.isViewable(*window); })) << "closing did not hide the window";
    EXPECT_EQ(first.state(), QProcess::Running);

    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(KLARINTO_PROGRAM), {});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] {
        window = windows.find("Klarinto", 1040, 780);
        return window && windows.isViewable(*window);
    })) << "the second launch did not bring the window back";

    first.terminate();
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
}

} // namespace
