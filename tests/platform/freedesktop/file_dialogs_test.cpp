// The choice of file dialogs: the portal's file chooser where one answers on the session bus, Qt's
// own where none does, and never against a platform theme the user asked for.
#include "platform/freedesktop/file_dialogs.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

using namespace klarinto;
using namespace std::chrono_literals;

namespace {

class FakeFileChooser final : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
    Q_PROPERTY(uint version READ version)

public:
    explicit FakeFileChooser(QObject *parent) : QDBusAbstractAdaptor(parent) {}
    uint version() const { return 3; }
};

// Asks on a worker thread: the fake portal answers from this thread's event loop.
unsigned askPortal()
{
    QFuture<unsigned> asking = QtConcurrent::run([] { return fileChooserPortalVersion(2s); });
    while (!asking.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return asking.result();
}

TEST(FileDialogs, ThePortalServesOnlyWhereItAnswersAndNeverAgainstTheUsersTheme)
{
    EXPECT_EQ(askPortal(), 0u) << "the test desktop runs no portal";

    QDBusConnection bus = QDBusConnection::sessionBus();
    QObject portal;
    new FakeFileChooser(&portal);
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    EXPECT_EQ(askPortal(), 3u);
    bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));

    struct Row {
        QByteArray requested;
        unsigned version;
        std::optional<QByteArray> theme;
    };
    const Row rows[] = {
        {"", 0, std::nullopt},
        {"", 3, QByteArrayLiteral("xdgdesktopportal")},
        {"  ", 1, QByteArrayLiteral("xdgdesktopportal")},
        {"gtk3", 3, std::nullopt},
        {"kde", 0, std::nullopt},
    };
    for (const Row &row : rows)
        EXPECT_EQ(platformThemeForFileDialogs(row.requested, row.version), row.theme)
            << row.requested.constData() << " " << row.version;
}

} // namespace

#include "file_dialogs_test.moc"
