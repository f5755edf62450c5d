// What the usage dashboard's views do themselves: the header controls keep following the model
// after a click, the sheet opens, deletes and closes, the latest-result menu offers what can be
// done and passes the choice on.
#include "ui/bundled_assets.h"
#include "ui/models/usage_dashboard_model.h"

#include "foundation/clock.h"
#include "history/history_store_fakes.h"
#include "support/in_memory_settings_store.h"
#include "support/task_wait.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace klarinto;

namespace {

// Each call draws a new random id, so records stay distinct even with equal text and time. The
// arguments after the text are the same for each, which leaves id, time and text as the only
// differences between records.
DictationHistoryRecord record(const QString &text, const QDateTime &at)
{
    return DictationHistoryRecord::make(QUuid::createUuid(), at, text, 2, std::nullopt);
}

// Member order matters here, as members are destroyed from last to first. The views go first, then
// the model they point to, then the engine that loaded them, and at the end the clock, settings,
// store and folder the model was built on. Moving a member up or down can leave a reference
// dangling during teardown.
class DashboardView : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works with a store
        // on an unusable path.
        ASSERT_TRUE(dir.isValid());
        store = std::make_unique<DictationHistoryStore>(keys, dir.filePath(QStringLiteral("dictation-history.json")));
        test::waitOn(store->settled());
        prepareEngine(engine);
    }
    void save(QList<DictationHistoryRecord> records)
    {
        // ASSERT_TRUE returns from this helper only. After a failed save the calling test goes on,
        // with the failure already recorded.
        ASSERT_TRUE(test::waitOn(store->saveHistory(std::move(records), false)));
    }
    // Call this before show(), which hands the raw model pointer to the view. A second call
    // destroys the earlier model, also when views still use it.
    UsageDashboardModel &makeModel()
    {
        // Zone, first weekday and locale are fixed, so day limits and labels don't depend on the
        // machine. The clock's 10:00 UTC is 12:00 in Amsterdam, where summer time has begun, and
        // even hoursAgo(4) stays on that day, at 08:00.
        model = std::make_unique<UsageDashboardModel>(
            *store, settings, clock,
            HistoryCalendar{QTimeZone("Europe/Amsterdam"), Qt::Monday, QLocale(QLocale::Dutch, QLocale::Netherlands)});
        return *model;
    }
    // Loads a view over the model into a window of its own and shows it.
    QQuickView &show(const char *name, int width = 960)
    {
        auto view = std::make_unique<QQuickView>(&engine, nullptr);
        // Initial properties count only when the root object is created, which setSource does, so
        // this has to come first.
        view->setInitialProperties({{QStringLiteral("model"), QVariant::fromValue(model.get())}});
        view->setSource(QUrl(QStringLiteral("qrc:/Klarinto/%1.qml").arg(QLatin1String(name))));
        EXPECT_EQ(view->status(), QQuickView::Ready) << name;
        // ASSERT macros can't be used in a function that returns a reference. Each QML error is
        // therefore recorded by itself, and the exception then ends the test, because callers
        // would have no view to work with.
        if (!view->rootObject()) {
            for (const auto &error : view->errors()) ADD_FAILURE() << error.toString().toStdString();
            throw std::runtime_error("view did not load");
        }
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->resize(width, 900);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        // The vector holds pointers, so a reference returned earlier stays valid when a second
        // view makes the vector grow, as in the header test.
        views.push_back(std::move(view));
        return *views.back();
    }
    // Searches the visible items of the window, the overlay with its popups included, in drawing
    // order (delegates of repeaters and lists are items there, not QObject children).
    static QQuickItem *item(QQuickView &view, const QString &name) { return find(view.contentItem(), name); }
    // An item of the view itself, shown or not.
    static QQuickItem *named(QQuickView &view, const QString &name)
    {
        // findChild follows QObject parents and ignores visibility. It is the way to reach an item
        // that is expected to be hidden, for which item() returns null.
        return view.rootObject()->findChild<QQuickItem *>(name);
    }
    // Depth first, and the first match wins. The visibility check comes before the name, so a
    // hidden item also cuts off its whole subtree. With one delete button per row, the click lands
    // on the first one found.
    static QQuickItem *find(QQuickItem *from, const QString &name)
    {
        if (!from->isVisible()) return nullptr;
        if (from->objectName() == name) return from;
        for (QQuickItem *child : from->childItems())
            if (QQuickItem *found = find(child, name)) return found;
        return nullptr;
    }
    // The point is in the target's own coordinates, and a negative x means its centre: a target of
    // 40 by 36 is clicked at (20, 18). A null target records a failure and sends no click, but the
    // calling test continues.
    static void click(QQuickView &view, QQuickItem *target, QPointF at = {-1, -1})
    {
        ASSERT_TRUE(target);
        const QPointF local = at.x() < 0 ? QPointF(target->width() / 2, target->height() / 2) : at;
        QTest::mouseClick(&view, Qt::LeftButton, {}, target->mapToScene(local).toPoint());
    }
    // Counted from the virtual clock, so the result is the same on each run: hoursAgo(2) is 08:00
    // UTC.
    QDateTime hoursAgo(int hours) const { return clock.wallNow().addSecs(-3600 * hours); }

    QTemporaryDir dir;
    std::shared_ptr<test::FakeKeyStore> keys = std::make_shared<test::FakeKeyStore>();
    std::unique_ptr<DictationHistoryStore> store;
    InMemorySettingsStore settings;
    VirtualClock clock{QDateTime(QDate(2026, 3, 31), QTime(10, 0), Qt::UTC)};
    QQmlEngine engine;
    std::unique_ptr<UsageDashboardModel> model;
    std::vector<std::unique_ptr<QQuickView>> views;
};

TEST_F(DashboardView, HeaderControlsWriteTheModelAndKeepFollowingIt)
{
    makeModel();
    QQuickView &header = show("UsageDashboardHeaderControls", 600);
    // Both windows share one model. A click in the header can reach the dashboard by no other way
    // than through that model.
    QQuickView &dashboard = show("UsageDashboardView");
    QQuickItem *toggle = item(header, QStringLiteral("dashboardUIPlusToggle"));
    QQuickItem *insights = named(dashboard, QStringLiteral("insightCards"));
    ASSERT_TRUE(toggle && insights);
    EXPECT_FALSE(insights->isVisible());

    click(header, toggle, {20, toggle->height() / 2});
    EXPECT_TRUE(settings.boolValue(QStringLiteral("dashboardShowsExtended")));
    EXPECT_TRUE(insights->isVisible());
    // A change from elsewhere (the settings) still reaches the switch after its own click.
    model->setShowsExtendedDashboard(false);
    EXPECT_FALSE(toggle->property("isOn").toBool());
    EXPECT_FALSE(insights->isVisible());

    QQuickItem *picker = item(header, QStringLiteral("dashboardPeriodPicker"));
    ASSERT_TRUE(picker);
    // The x steps over a margin of 3 and two segments of 80, then halfway into the third: 203.
    // Other segment widths in the picker need another sum here.
    click(header, picker, {3 + 80 * 2 + 40, 18}); // "Jaar"
    EXPECT_EQ(model->selectedPeriod(), UsageDashboardModel::Period::oneYear);
    EXPECT_EQ(item(dashboard, QStringLiteral("wordsCard"))->property("title").toString(),
              QStringLiteral("Woorden dit jaar"));
    // Set from outside after the picker's own click. If that click had replaced the binding by a
    // plain value, the picker would still show the year.
    model->setPeriodTitle(QStringLiteral("Week"));
    EXPECT_EQ(picker->property("selection").toString(), QStringLiteral("Week"));
}

TEST_F(DashboardView, TheSheetListsEveryRecordDeletesOneAndCloses)
{
    save({record(QStringLiteral("derde"), hoursAgo(1)), record(QStringLiteral("tweede"), hoursAgo(2)),
          record(QStringLiteral("eerste"), hoursAgo(3)), record(QStringLiteral("nul"), hoursAgo(4))});
    makeModel();
    QQuickView &view = show("UsageDashboardView");
    QObject *root = view.rootObject();
    EXPECT_FALSE(named(view, QStringLiteral("recentEmptyState"))->isVisible());

    click(view, item(view, QStringLiteral("viewAllTranscriptsButton")));
    EXPECT_TRUE(root->property("showsAllTranscripts").toBool());
    // A popup is a QObject but no item, so it is looked up among the root's QObject children. Its
    // content does sit in the window's overlay, where item() finds the list.
    auto *popup = root->findChild<QObject *>(QStringLiteral("transcriptHistoryPopup"));
    ASSERT_TRUE(popup);
    // "opened" turns true once the entry transition has ended, while "visible" is true from its
    // start. Either one proves that the click worked.
    EXPECT_TRUE(popup->property("opened").toBool() || popup->property("visible").toBool());
    QQuickItem *list = item(view, QStringLiteral("transcriptHistoryList"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->property("count").toInt(), 4);
    QTest::qWait(50); // the popup's entry transition

    click(view, item(view, QStringLiteral("deleteTranscriptButton")));
    // Deleting goes through the store's pending work, so the records are read after it has
    // settled. The list pointer from before the click is used again, which shows that the open
    // sheet itself shrinks from 4 to 3.
    test::waitOn(store->settled());
    EXPECT_EQ(store->records().size(), 3);
    EXPECT_EQ(list->property("count").toInt(), 3);

    click(view, item(view, QStringLiteral("closeTranscriptHistory")));
    // The popup stays visible during its exit transition, so this polls instead of checking once.
    QTRY_VERIFY_WITH_TIMEOUT(!popup->property("visible").toBool(), 2000);
    EXPECT_FALSE(root->property("showsAllTranscripts").toBool());
}

TEST_F(DashboardView, TheLatestResultMenuOffersWhatCanBeDoneAndPassesTheChoiceOn)
{
    save({record(QStringLiteral("Tot morgen"), hoursAgo(1)), record(QStringLiteral("Hallo"), hoursAgo(2))});
    makeModel();
    // The blank and the line break around the text are deliberate: the transcript must still be
    // matched with the saved "Tot morgen" for that record to carry the actions.
    model->setLatestTranscript(QStringLiteral(" Tot morgen\n"));
    // The first flag is for pasting again: false gives a menu of two entries, and true, further
    // down, gives three.
    model->setLatestResultFlags(false, true);
    QSignalSpy correct(model.get(), &UsageDashboardModel::correctTermRequested);
    QSignalSpy undo(model.get(), &UsageDashboardModel::undoInsertionRequested);
    QQuickView &view = show("UsageDashboardView");

    QQuickItem *button = item(view, QStringLiteral("latestDictationActions"));
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->isVisible()) << "the featured newest record carries the actions";
    click(view, button);
    auto *menu = button->findChild<QObject *>(QStringLiteral("latestDictationActionsMenu"));
    ASSERT_TRUE(menu);
    QTRY_VERIFY_WITH_TIMEOUT(menu->property("opened").toBool(), 2000);
    ASSERT_EQ(menu->property("count").toInt(), 2) << "no paste again while it cannot be done";
    QQuickItem *correctItem = item(view, QStringLiteral("latestDictationAction-correctTerm"));
    ASSERT_TRUE(correctItem);
    EXPECT_EQ(correctItem->property("text").toString(), QStringLiteral("Herstel verkeerd woord…"));
    click(view, correctItem);
    EXPECT_EQ(correct.count(), 1);
    EXPECT_EQ(undo.count(), 0);

    // Once it can also paste again, the open menu grows to all three in their order.
    model->setLatestResultFlags(true, true);
    EXPECT_EQ(menu->property("count").toInt(), 3);
}

TEST_F(DashboardView, AnEmptyHistoryShowsTheEmptyStatesAndNoViewAll)
{
    makeModel();
    // The insight cards are hidden without the extended dashboard, and item() would then return
    // null for them below.
    model->setShowsExtendedDashboard(true);
    QQuickView &view = show("UsageDashboardView");
    EXPECT_TRUE(named(view, QStringLiteral("recentEmptyState"))->isVisible());
    // Looked up with named() because the button is expected to be hidden.
    EXPECT_FALSE(named(view, QStringLiteral("viewAllTranscriptsButton"))->isVisible());
    EXPECT_EQ(item(view, QStringLiteral("timeSavedCard"))->property("value").toString(), QStringLiteral("—"));
    // A narrow host stacks the cards instead of squeezing them.
    auto *usage = item(view, QStringLiteral("usageCards"));
    EXPECT_EQ(usage->property("columns").toInt(), 2);
    // Narrows the root item and leaves the window at 960. The column counts follow at once,
    // without a turn of the event loop.
    qobject_cast<QQuickItem *>(view.rootObject())->setWidth(300);
    EXPECT_EQ(usage->property("columns").toInt(), 1);
    EXPECT_EQ(item(view, QStringLiteral("insightCards"))->property("columns").toInt(), 1);
}

} // namespace
