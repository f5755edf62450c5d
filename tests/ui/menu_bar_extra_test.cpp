// The menu-bar extra without a tray host: where the panel opens, what closes it, and the icon's
// context menu and tooltip following the panel's model.

#include "foundation/clock.h"
#include "support/row_test_name.h"
#include "ui/bundled_assets.h"
#include "ui/menu_bar_extra.h"
#include "ui/menu_bar_model.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <vector>

using namespace klarinto;
using namespace std::chrono_literals;

namespace {

struct PlacementRow {
    const char *name;
    QSize panel;
    QRect anchor;
    QRect available;
    QPoint expected;
};

class PanelPlacement : public ::testing::TestWithParam<PlacementRow>
{};

TEST_P(PanelPlacement, OpensBesideTheAnchorAndStaysOnTheScreen)
{
    const PlacementRow &row = GetParam();
    EXPECT_EQ(menuBarPanelPosition(row.panel, row.anchor, row.available), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PanelPlacement,
    ::testing::Values(
        // A top panel's tray at the right edge: under the panel's strut, pulled left onto the screen.
        PlacementRow{"topRightTray", {320, 400}, {1250, 2, 24, 24}, {0, 30, 1280, 994}, {960, 30}},
        PlacementRow{"topTrayWithRoom", {320, 400}, {500, 40, 24, 24}, {0, 30, 1280, 994}, {500, 68}},
        // A bottom panel's tray: the panel stands above the icon.
        PlacementRow{"bottomTray", {320, 500}, {600, 1000, 24, 24}, {0, 0, 1280, 996}, {600, 496}},
        // No icon geometry: the pointer is the anchor.
        PlacementRow{"pointer", {320, 400}, {10, 100, 1, 1}, {0, 0, 1280, 1024}, {10, 105}},
        // Taller than the screen: its top stays on it.
        PlacementRow{"tallerThanTheScreen", {320, 1200}, {600, 900, 1, 1}, {0, 0, 1280, 1024}, {600, 0}},
        // A second screen to the right of the first.
        PlacementRow{"secondScreen", {320, 400}, {2540, 0, 24, 24}, {1280, 24, 1280, 1000}, {2240, 28}}),
    RowTestName{});

struct PanelHarness {
    PanelHarness()
    {
        prepareEngine(engine);
        model.setInputs(inputs());
    }
    static MenuBarInputs inputs()
    {
        MenuBarInputs made;
        made.holdKeyLabel = QStringLiteral("Rechter Ctrl");
        return made;
    }
    void settle() { QCoreApplication::processEvents(); }

    QQmlEngine engine;
    VirtualClock clock;
    MenuBarModel model;
    MenuBarPanelWindow panel{engine, model, clock};
};

TEST(MenuBarPanelWindow, IsAFramelessWindowThatOpensAtTheAnchorAndClosesOnEscape)
{
    PanelHarness h;
    QQuickView *window = h.panel.window();
    ASSERT_TRUE(window && window->rootObject()) << "the panel view did not load";
    EXPECT_TRUE(window->flags().testFlag(Qt::FramelessWindowHint));
    EXPECT_FALSE(window->flags().testFlag(Qt::WindowDoesNotAcceptFocus)) << "Escape and Ctrl-comma need the keyboard";
    EXPECT_EQ(window->width(), 320);

    h.panel.open(QRect(100, 40, 24, 24));
    h.settle();
    EXPECT_TRUE(h.panel.isOpen());
    EXPECT_EQ(window->position(), QPoint(100, 68));

    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &escape);
    EXPECT_FALSE(h.panel.isOpen());

    h.panel.toggle(QRect(100, 40, 24, 24));
    EXPECT_TRUE(h.panel.isOpen());
    h.panel.toggle(QRect(100, 40, 24, 24));
    EXPECT_FALSE(h.panel.isOpen());
}

TEST(MenuBarPanelWindow, InAWaylandSessionPasteAgainUndoAndStopCloseItSoTheFocusGoesBackToTheTarget)
{
    const QByteArray before = qgetenv("XDG_SESSION_TYPE");
    for (const bool wayland : {true, false}) {
        qputenv("XDG_SESSION_TYPE", wayland ? "wayland" : "x11");
        for (auto request : {&MenuBarModel::pasteAgainRequested, &MenuBarModel::undoRequested,
                             &MenuBarModel::stopDictationRequested}) {
            PanelHarness h;
            h.panel.open(QRect(100, 40, 24, 24));
            h.settle();
            (h.model.*request)();
            // In an X11 session the target's activation takes the focus, which closes the panel.
            EXPECT_EQ(h.panel.isOpen(), !wayland) << (wayland ? "wayland" : "x11");
        }
    }
    qputenv("XDG_SESSION_TYPE", before);
}

TEST(MenuBarPanelWindow, LosingTheFocusClosesItUnlessItGoesToItsOwnSheetOrMenu)
{
    PanelHarness h;
    QQuickView *window = h.panel.window();
    h.panel.open(QRect(100, 40, 24, 24));
    h.settle();
    ASSERT_TRUE(window->isActive());

    // A sheet the panel opened keeps it open.
    QWindow sheet;
    sheet.setTransientParent(window);
    sheet.show();
    sheet.requestActivate();
    h.settle();
    ASSERT_TRUE(sheet.isActive());
    EXPECT_TRUE(h.panel.isOpen());
    sheet.hide();
    window->requestActivate();
    h.settle();

    // So does the icon's context menu popping up over it.
    QWindow menu;
    menu.setFlags(Qt::Popup);
    menu.show();
    menu.requestActivate();
    h.settle();
    EXPECT_TRUE(h.panel.isOpen());
    menu.hide();
    window->requestActivate();
    h.settle();

    // Any other window takes the focus: the panel goes.
    QWindow other;
    other.show();
    other.requestActivate();
    h.settle();
    ASSERT_TRUE(other.isActive());
    EXPECT_FALSE(h.panel.isOpen());

    // That was the click on the icon itself: its activation arrives next and must not reopen it.
    h.clock.advance(100ms);
    h.panel.toggle(QRect());
    EXPECT_FALSE(h.panel.isOpen());
    // A later click opens it again.
    h.clock.advance(MenuBarPanelWindow::reopenGuard);
    h.panel.toggle(QRect());
    EXPECT_TRUE(h.panel.isOpen());
}

TEST(MenuBarPanelWindow, AClickRightAfterEscapeReopensItDespiteTheLateReportOfTheFocusItGaveUp)
{
    PanelHarness h;
    QQuickView *window = h.panel.window();
    h.panel.open(QRect(100, 40, 24, 24));
    h.settle();
    ASSERT_TRUE(window->isActive());

    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &escape);
    ASSERT_FALSE(h.panel.isOpen());
    // The focus the closed panel gave up is reported only after the next click reopened it.
    QWindow elsewhere;
    elsewhere.show();
    elsewhere.requestActivate();
    h.panel.toggle(QRect(100, 40, 24, 24));
    h.settle();
    EXPECT_TRUE(h.panel.isOpen()) << "the late report of the old focus loss closed the reopened panel";

    // A loss once the reopened panel has held the focus closes it as ever.
    window->requestActivate();
    h.settle();
    ASSERT_TRUE(window->isActive());
    elsewhere.requestActivate();
    h.settle();
    EXPECT_FALSE(h.panel.isOpen());
}

QQuickItem *itemNamed(QQuickView *window, const char *name)
{
    return window->rootObject()->findChild<QQuickItem *>(QLatin1String(name));
}

// The panel's button with this caption (the visible one, when a caption is used twice).
QQuickItem *button(QQuickView *window, const QString &caption)
{
    for (QQuickItem *item : window->rootObject()->findChildren<QQuickItem *>()) {
        if (item->inherits("QQuickAbstractButton") && item->property("text").toString() == caption && item->isVisible())
            return item;
    }
    return nullptr;
}

// Every action of the last text and a shortcut of three keys: the panel stays 320 wide, the
// actions wrap inside it and the shortcut keeps clear of the brand.
TEST(MenuBarView, StaysItsWidthWithEveryActionAndALongShortcut)
{
    PanelHarness h;
    QQuickView *window = h.panel.window();
    ASSERT_TRUE(window && window->rootObject());
    MenuBarInputs inputs = PanelHarness::inputs();
    inputs.scheme = DictationShortcutScheme::controlOption;
    inputs.transcript = QStringLiteral("Kun je de offerte vóór vrijdag naar Jansen sturen?");
    inputs.canPasteLatestTranscript = true;
    inputs.canUndoLastInsertion = true;
    h.model.setInputs(inputs);
    // Rows and flows are laid out when the window draws.
    h.panel.open(QRect(100, 40, 24, 24));
    QCoreApplication::processEvents();
    window->grabWindow();
    QQuickItem *root = window->rootObject();
    EXPECT_EQ(root->width(), 320);
    const QRectF inside(16, 0, 320 - 32, root->height());
    std::vector<QRectF> actions;
    for (const char *caption : {"Kopieer", "Plak opnieuw", "Maak ongedaan", "Verberg"}) {
        QQuickItem *action = button(window, QString::fromUtf8(caption));
        ASSERT_TRUE(action) << caption;
        const QRectF box = action->mapRectToScene(QRectF(0, 0, action->width(), action->height()));
        EXPECT_TRUE(inside.contains(box)) << caption;
        for (const QRectF &other : actions) EXPECT_FALSE(other.intersects(box)) << caption;
        actions.push_back(box);
    }
    QQuickItem *pill = itemNamed(window, "panelShortcutPill");
    ASSERT_TRUE(pill);
    const QRectF pillBox = pill->mapRectToScene(QRectF(0, 0, pill->width(), pill->height()));
    EXPECT_LE(pillBox.right(), 320 - 16 + 0.5);
    for (QQuickItem *item : root->findChildren<QQuickItem *>()) {
        if (item->property("text").toString() != QLatin1String("Klarinto") || !item->isVisible()) continue;
        const QRectF brand = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        EXPECT_FALSE(brand.adjusted(0, 0, 12, 0).intersects(pillBox)) << "12 points at least between them";
    }
}

TEST(MenuBarView, ShowsTheBlocksItsModelAsksForAndSendsEveryAction)
{
    PanelHarness h;
    QQuickView *window = h.panel.window();
    ASSERT_TRUE(window && window->rootObject());
    const auto shown = [window](const char *name) {
        QQuickItem *item = itemNamed(window, name);
        return item && item->isVisible();
    };

    // Not ready and no problem: only the warning, in the panel's words.
    EXPECT_TRUE(shown("readinessWarning"));
    EXPECT_FALSE(shown("problemBlock"));
    EXPECT_FALSE(shown("lastTextBlock"));
    EXPECT_FALSE(button(window, QStringLiteral("Stop dictatie")));

    // A problem with a kept recording takes the warning's place; a transcript of spaces still
    // shows the last-text block, with only the buttons whose flags are set.
    MenuBarInputs inputs = PanelHarness::inputs();
    inputs.status = DictationStatus::processing;
    inputs.lastError = QString();
    inputs.canRetryLastTranscription = true;
    inputs.transcript = QStringLiteral("  ");
    inputs.canUndoLastInsertion = true;
    inputs.smartPolishCandidate = QStringLiteral("Voorstel");
    h.model.setInputs(inputs);
    EXPECT_FALSE(shown("readinessWarning"));
    EXPECT_TRUE(shown("problemBlock")) << "an empty error text is still an error";
    EXPECT_TRUE(shown("retryButton"));
    EXPECT_FALSE(shown("openHelpButton"));
    EXPECT_TRUE(shown("lastTextBlock"));
    EXPECT_TRUE(shown("candidateBlock"));
    EXPECT_FALSE(button(window, QStringLiteral("Plak opnieuw")));
    EXPECT_TRUE(button(window, QStringLiteral("Maak ongedaan")));

    const struct {
        const char *caption;
        void (MenuBarModel::*signal)();
    } actions[] = {
        {"Opnieuw verwerken", &MenuBarModel::retryRequested},
        {"Verwijder opname", &MenuBarModel::discardRecordingRequested},
        {"Kopieer AI-voorstel", &MenuBarModel::copyCandidateRequested},
        {"Kopieer", &MenuBarModel::copyTranscriptRequested},
        {"Maak ongedaan", &MenuBarModel::undoRequested},
        {"Verberg", &MenuBarModel::hideTranscriptRequested},
        {"Herstel verkeerd woord…", &MenuBarModel::termCorrectionRequested},
        {"Open Klarinto", &MenuBarModel::openStatusWindowRequested},
        {"Instellingen…", &MenuBarModel::openSettingsRequested},
        {"Stop dictatie", &MenuBarModel::stopDictationRequested},
        {"Stop Klarinto", &MenuBarModel::quitRequested},
    };
    for (const auto &action : actions) {
        QQuickItem *target = button(window, QString::fromUtf8(action.caption));
        ASSERT_TRUE(target) << action.caption;
        QSignalSpy sent(&h.model, action.signal);
        QMetaObject::invokeMethod(target, "clicked");
        EXPECT_EQ(sent.count(), 1) << action.caption;
    }

    // Without the kept recording the problem block leads to the status window instead.
    inputs.canRetryLastTranscription = false;
    h.model.setInputs(inputs);
    EXPECT_FALSE(shown("retryButton"));
    EXPECT_TRUE(shown("openHelpButton"));
}

TEST(MenuBarTrayIcon, ContextMenuAndTooltipFollowTheModel)
{
    PanelHarness h;
    MenuBarTrayIcon tray(h.model, h.panel);
    QStringList captions;
    QAction *stop = nullptr;
    QAction *quit = nullptr;
    for (QAction *action : tray.contextMenu().actions()) {
        if (action->isSeparator()) continue;
        captions << action->text();
        if (action->text() == QStringLiteral("Stop dictatie")) stop = action;
        if (action->text() == QStringLiteral("Stop Klarinto")) quit = action;
    }
    EXPECT_EQ(captions, (QStringList{QStringLiteral("Open paneel"), QStringLiteral("Open Klarinto"),
                                     QStringLiteral("Instellingen…"), QStringLiteral("Stop dictatie"),
                                     QStringLiteral("Stop Klarinto")}));
    ASSERT_TRUE(stop && quit);
    EXPECT_FALSE(stop->isVisible());
    EXPECT_EQ(tray.icon().toolTip(), QStringLiteral("Klarinto · Nog niet helemaal klaar"));
    EXPECT_FALSE(tray.icon().icon().isNull());

    MenuBarInputs listening = PanelHarness::inputs();
    listening.status = DictationStatus::listening;
    h.model.setInputs(listening);
    EXPECT_TRUE(stop->isVisible());
    EXPECT_EQ(tray.icon().toolTip(), QStringLiteral("Klarinto · Luisteren"));

    QSignalSpy stops(&h.model, &MenuBarModel::stopDictationRequested);
    QSignalSpy quits(&h.model, &MenuBarModel::quitRequested);
    stop->trigger();
    quit->trigger();
    EXPECT_EQ(stops.count(), 1);
    EXPECT_EQ(quits.count(), 1);

    tray.contextMenu().actions().first()->trigger();
    EXPECT_TRUE(h.panel.isOpen());
}

} // namespace
