// The personal-dictionary overlay and panel as views over a real store: how the overlay closes,
// how large the panel is, and that the panel's controls reach the store.
#include "ui/bundled_assets.h"
#include "ui/models/personal_dictionary_models.h"

#include "foundation/clock.h"

#include <QAccessible>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace klarinto;

namespace {

// A host window as the settings window and the status dashboard build it: a button behind the
// overlay and the flag kept as an alias of the overlay's.
const QByteArray aliasHost = R"(
import QtQuick
import QtQuick.Controls.Basic
import Klarinto
Item {
    width: 900; height: 650
    property alias showsPersonalDictionary: overlay.isPresented
    property int hostClicks: 0
    Button { objectName: "hostButton"; x: 10; y: 10; width: 80; height: 30; onClicked: hostClicks++ }
    PersonalDictionaryOverlay { id: overlay; objectName: "overlay"; anchors.fill: parent }
}
)";

// The other way a host can hold its flag: bound into the overlay, cleared on dismissed().
const QByteArray boundHost = R"(
import QtQuick
import Klarinto
Item {
    width: 640; height: 560
    property bool showsPersonalDictionary: false
    PersonalDictionaryOverlay {
        objectName: "overlay"
        anchors.fill: parent
        isPresented: showsPersonalDictionary
        onDismissed: showsPersonalDictionary = false
    }
}
)";

// Searches what is on screen: list rows and the editor sheet are shown away from their QObject
// parents, and a sheet that has gone is no longer in this tree.
QQuickItem *child(QQuickItem *root, const char *name)
{
    for (QQuickItem *item : root->childItems()) {
        if (item->objectName() == QLatin1String(name)) return item;
        if (QQuickItem *found = child(item, name)) return found;
    }
    return nullptr;
}

PersonalDictionaryEntry entry(const QString &spelling)
{
    return PersonalDictionaryEntry{
        QUuid::createUuid(), spelling, {}, PersonalDictionaryCategory::term, true, PersonalDictionaryOrigin::manual};
}

class Overlay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        prepareEngine(engine);
        store = std::make_unique<PersonalDictionaryStore>(std::make_shared<PersonalDictionaryRepository>(
            dir.filePath(QStringLiteral("personal-dictionary.json")), clock));
    }
    void TearDown() override
    {
        view.reset();
        // Closed panels and sheets go with deleteLater; nothing runs the loop after the last test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        VirtualClock::settle();
    }

    // Shows the host and waits until it has the keyboard.
    QQuickItem *show(const QByteArray &host)
    {
        view = std::make_unique<QQuickView>(&engine, nullptr);
        QQmlComponent component(&engine);
        component.setData(host, QUrl(QStringLiteral("qrc:/test/Host.qml")));
        auto *root = qobject_cast<QQuickItem *>(component.create());
        EXPECT_TRUE(root) << component.errorString().toStdString();
        if (!root) return nullptr;
        view->setContent(QUrl(), &component, root);
        child(root, "overlay")->setProperty("store", QVariant::fromValue(store.get()));
        // Never shown: what Qt's software renderer draws for a shown window outlives it, which the
        // leak checker reports. Keys go to the item that holds the keyboard (see escape()).
        view->resize(int(root->width()), int(root->height()));
        return root;
    }
    void present(QQuickItem *root)
    {
        root->setProperty("showsPersonalDictionary", true);
        VirtualClock::settle();
        ASSERT_TRUE(panel(root));
    }
    static QQuickItem *panel(QQuickItem *root)
    {
        auto *loader = child(root, "personalDictionaryPanelLoader");
        return loader ? loader->property("item").value<QQuickItem *>() : nullptr;
    }
    // Escape as the item with the keyboard gets it; unhandled, it would travel to the parents.
    static bool escape(QQuickItem *target)
    {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &release);
        return press.isAccepted();
    }
    static bool presented(QQuickItem *root) { return root->property("showsPersonalDictionary").toBool(); }
    static void click(QQuickItem *button)
    {
        ASSERT_TRUE(button);
        QMetaObject::invokeMethod(button, "clicked");
    }

    QTemporaryDir dir;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::unique_ptr<PersonalDictionaryStore> store;
    QQmlEngine engine;
    std::unique_ptr<QQuickView> view;
};

TEST(PersonalDictionaryPanel, SizeFollowsTheAreaWithinItsBounds)
{
    const struct {
        QSizeF area, panel;
    } rows[] = {{{900, 650}, {520, 602}},
                {{640, 560}, {520, 512}},
                {{450, 500}, {402, 452}},
                // Windows tiled smaller than the least size: the panel stays inside, 8 points in.
                {{480, 400}, {432, 384}},
                {{370, 420}, {354, 404}}};
    for (const auto &row : rows) EXPECT_EQ(personalDictionaryPanelSize(row.area), row.panel) << row.area.width();
}

TEST_F(Overlay, ClosesByTheButtonByEscapeAndByAClickBesideThePanel)
{
    QQuickItem *root = show(aliasHost);
    ASSERT_TRUE(root);
    QQuickItem *overlay = child(root, "overlay");
    EXPECT_FALSE(overlay->isVisible()) << "nothing covers the host while closed";

    present(root);
    EXPECT_TRUE(store->hasStartedLoading()) << "the panel asks the store to load";
    EXPECT_EQ(QSizeF(panel(root)->width(), panel(root)->height()), QSizeF(520, 602));
    click(child(panel(root), "closePersonalDictionary"));
    EXPECT_FALSE(presented(root));

    // Escape, on the panel (what holds the keyboard passes it up to it) or on the overlay around it.
    present(root);
    EXPECT_TRUE(escape(panel(root)));
    EXPECT_FALSE(presented(root));
    present(root);
    EXPECT_TRUE(escape(overlay));
    EXPECT_FALSE(presented(root));

    // A click inside the panel keeps it; a click beside it closes it and never reaches the host.
    present(root);
    const QPointF inside = panel(root)->mapToScene(QPointF(panel(root)->width() / 2, panel(root)->height() - 30));
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, inside.toPoint());
    EXPECT_TRUE(presented(root));
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_FALSE(presented(root));
    EXPECT_EQ(root->property("hostClicks").toInt(), 0);

    // Closed, the host takes clicks again.
    QTRY_VERIFY(!overlay->isVisible());
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(root->property("hostClicks").toInt(), 1);
}

TEST_F(Overlay, TabGoesRoundThePanelAndNeverReachesTheWindowBehind)
{
    QQuickItem *root = show(aliasHost);
    ASSERT_TRUE(root);
    store->upsert(entry(QStringLiteral("Velotrix")));
    present(root);
    QQuickItem *overlay = child(root, "overlay");
    QQuickItem *host = child(root, "hostButton");
    QSet<QString> reached;
    const auto inside = [&] {
        QQuickItem *focused = view->activeFocusItem();
        return focused && overlay->isAncestorOf(focused);
    };
    ASSERT_TRUE(inside());
    // The user clicks into the search field, then walks the panel by keyboard.
    QQuickItem *search = child(panel(root), "dictionarySearchField");
    ASSERT_TRUE(search);
    search->forceActiveFocus();

    for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
        QSet<QQuickItem *> visited;
        for (int press = 0; press < 30; ++press) {
            QKeyEvent event(QEvent::KeyPress, key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
            QCoreApplication::sendEvent(view.get(), &event);
            // A wrap round is settled once the window has finished moving the focus.
            QCoreApplication::processEvents();
            ASSERT_TRUE(inside()) << "press " << press << " of " << (key == Qt::Key_Tab ? "Tab" : "Shift+Tab");
            visited.insert(view->activeFocusItem());
            reached.insert(view->activeFocusItem()->objectName());
        }
        EXPECT_GE(visited.size(), 3) << "the panel's own controls take their turns";
    }
    EXPECT_TRUE(reached.contains(QStringLiteral("closePersonalDictionary"))) << "the close button takes its turn";

    // However focus is moved out (a click, a shortcut), it comes back into the panel.
    host->forceActiveFocus();
    QCoreApplication::processEvents();
    EXPECT_TRUE(inside());

    // Closed (Escape travels up from the control that holds the keyboard), the window behind takes
    // the keyboard again.
    QKeyEvent escapePress(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &escapePress);
    EXPECT_FALSE(presented(root));
    host->forceActiveFocus();
    EXPECT_EQ(view->activeFocusItem(), host);
}

TEST_F(Overlay, TheKeyboardAloneAddsAWordAndClosingGivesTheKeyboardBackToTheOpeningButton)
{
    QQuickItem *root = show(aliasHost);
    ASSERT_TRUE(root);
    QQuickItem *overlay = child(root, "overlay");
    QQuickItem *host = child(root, "hostButton");
    host->forceActiveFocus(Qt::TabFocusReason);
    present(root);

    // Opened, the panel holds the keyboard on a control of its own, which a screen reader names.
    QQuickItem *focused = view->activeFocusItem();
    ASSERT_TRUE(focused);
    EXPECT_TRUE(panel(root)->isAncestorOf(focused));
    QAccessibleInterface *reported = QAccessible::queryAccessibleInterface(focused);
    ASSERT_TRUE(reported);
    EXPECT_TRUE(reported->state().focused);
    EXPECT_FALSE(reported->text(QAccessible::Name).isEmpty());

    // Keys as the window hands them to the item with the keyboard (the window is never shown).
    const auto press = [&](Qt::Key key, const QString &text = {}) {
        for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent event(type, key, Qt::NoModifier, text);
            QCoreApplication::sendEvent(view.get(), &event);
        }
        QCoreApplication::processEvents();
    };
    // Tab on until the named control comes, which must then show the ring.
    const auto tabTo = [&](QQuickItem *within, const char *name) {
        for (int presses = 0; presses < 30; ++presses) {
            press(Qt::Key_Tab);
            QQuickItem *item = view->activeFocusItem();
            if (!item || !within->isAncestorOf(item)) {
                ADD_FAILURE() << "Tab left the panel for " << (item ? item->objectName().toStdString() : "nothing");
                return false;
            }
            if (item->objectName() == QLatin1String(name)) {
                // Text fields show the keyboard by their border, whatever brought it.
                const QVariant ring = item->property("visualFocus");
                EXPECT_TRUE(!ring.isValid() || ring.toBool()) << name << " shows no focus";
                return true;
            }
        }
        ADD_FAILURE() << "Tab never reached " << name;
        return false;
    };
    ASSERT_TRUE(tabTo(overlay, "closePersonalDictionary"));
    ASSERT_TRUE(tabTo(overlay, "addDictionaryEntryButton"));
    press(Qt::Key_Space);
    QQuickItem *editor = child(root, "personalDictionaryEditor");
    ASSERT_TRUE(editor);
    EXPECT_EQ(view->activeFocusItem(), child(editor, "preferredSpellingField"));
    for (const QChar letter : QStringLiteral("Velotrix")) press(Qt::Key(letter.toUpper().unicode()), QString(letter));
    // The editor over the panel keeps the keyboard to itself while it is open.
    ASSERT_TRUE(tabTo(editor, "cancelButton"));
    ASSERT_TRUE(tabTo(editor, "preferredSpellingField"));
    ASSERT_TRUE(tabTo(editor, "saveButton"));
    press(Qt::Key_Space);
    ASSERT_EQ(store->entries().size(), 1);
    EXPECT_EQ(store->entries()[0].preferredSpelling, QStringLiteral("Velotrix"));
    EXPECT_FALSE(child(root, "personalDictionaryEditor"));
    focused = view->activeFocusItem();
    EXPECT_TRUE(focused && panel(root)->isAncestorOf(focused)) << "the keyboard goes back to the panel";

    press(Qt::Key_Escape);
    EXPECT_FALSE(presented(root));
    EXPECT_EQ(view->activeFocusItem(), host) << "the keyboard goes back to the button that opened the panel";
}

TEST_F(Overlay, AHostThatBindsItsFlagKeepsTheBindingAcrossClosings)
{
    QQuickItem *root = show(boundHost);
    ASSERT_TRUE(root);
    for (int round = 0; round < 2; ++round) {
        present(root);
        EXPECT_EQ(QSizeF(panel(root)->width(), panel(root)->height()), QSizeF(520, 512));
        EXPECT_TRUE(escape(panel(root)));
        EXPECT_FALSE(presented(root));
        EXPECT_FALSE(child(root, "overlay")->property("isPresented").toBool()) << round;
    }
}

TEST_F(Overlay, EveryShowingStartsAfreshWhileTheStoreKeepsItsChanges)
{
    QQuickItem *root = show(aliasHost);
    ASSERT_TRUE(root);
    present(root);
    auto *list = panel(root)->property("list").value<PersonalDictionaryListModel *>();
    ASSERT_TRUE(list);
    store->upsert(entry(QStringLiteral("Amsterdam")));
    store->upsert(entry(QStringLiteral("Jansen")));
    VirtualClock::settle();
    EXPECT_TRUE(child(panel(root), "dictionarySearchField")->isVisible());
    EXPECT_TRUE(child(panel(root), "dictionaryEntry-Jansen"));

    // Removing shows the undo row; undoing brings the entry back and hides it.
    list->remove(store->entries()[1].id.toString(QUuid::WithoutBraces));
    EXPECT_FALSE(child(panel(root), "dictionaryEntry-Jansen"));
    EXPECT_TRUE(child(panel(root), "dictionaryUndoRow")->isVisible());
    click(child(panel(root), "undoDictionaryChangeButton"));
    EXPECT_TRUE(child(panel(root), "dictionaryEntry-Jansen"));
    EXPECT_FALSE(child(panel(root), "dictionaryUndoRow")->isVisible());

    // The editor: Escape ends it without closing the panel.
    list->setSearchText(QStringLiteral("ams"));
    click(child(panel(root), "addDictionaryEntryButton"));
    QQuickItem *editor = child(root, "personalDictionaryEditor");
    ASSERT_TRUE(editor);
    EXPECT_TRUE(child(editor, "preferredSpellingField")->hasFocus()) << "the spelling field takes the keyboard";
    list->editor()->setPreferredSpelling(QStringLiteral("Klarinto"));
    EXPECT_TRUE(escape(editor->parentItem()));
    EXPECT_FALSE(list->editor());
    EXPECT_TRUE(presented(root));
    EXPECT_EQ(store->entries().size(), 2);

    EXPECT_TRUE(escape(panel(root)));
    EXPECT_FALSE(presented(root));
    present(root);
    list = panel(root)->property("list").value<PersonalDictionaryListModel *>();
    EXPECT_TRUE(list->searchText().isEmpty());
    EXPECT_EQ(list->rowCount(), 2);
}

TEST_F(Overlay, TheEditorHandsItsEntryToTheStoreInBothModes)
{
    QQuickItem *root = show(aliasHost);
    ASSERT_TRUE(root);
    present(root);
    auto *list = panel(root)->property("list").value<PersonalDictionaryListModel *>();

    click(child(panel(root), "addDictionaryEntryButton"));
    QQuickItem *editor = child(root, "personalDictionaryEditor");
    ASSERT_TRUE(editor);
    EXPECT_FALSE(child(editor, "saveButton")->isEnabled());
    EXPECT_FALSE(child(editor, "spokenFormsField")->isVisible());
    list->editor()->setModeIndex(1);
    EXPECT_TRUE(child(editor, "spokenFormsField")->isVisible());
    EXPECT_EQ(child(editor, "saveButton")->property("text").toString(), QStringLiteral("Bewaar correctieregel"));
    list->editor()->setSpokenFormsText(QStringLiteral("emec, emek"));
    list->editor()->setPreferredSpelling(QStringLiteral("Amac"));
    EXPECT_TRUE(child(editor, "saveButton")->isEnabled());
    click(child(editor, "saveButton"));
    EXPECT_FALSE(child(root, "personalDictionaryEditor"));
    ASSERT_EQ(store->entries().size(), 1);
    EXPECT_EQ(store->entries()[0].spokenForms, QStringList({"emec", "emek"}));

    // Opening it again as a word to recognise drops the forms.
    list->editEntry(store->entries()[0].id.toString(QUuid::WithoutBraces));
    editor = child(root, "personalDictionaryEditor");
    ASSERT_TRUE(editor);
    EXPECT_EQ(child(editor, "editorTitle")->property("text").toString(), QStringLiteral("Bewerk woordenboek"));
    list->editor()->setModeIndex(0);
    EXPECT_EQ(child(editor, "enabledToggleTitle")->property("text").toString(), QStringLiteral("Woord actief"));
    click(child(editor, "saveButton"));
    ASSERT_EQ(store->entries().size(), 1);
    EXPECT_TRUE(store->entries()[0].spokenForms.isEmpty());
}

} // namespace
