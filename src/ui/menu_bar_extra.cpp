#include "ui/menu_bar_extra.h"

#include "ui/bundled_assets.h"
#include "ui/design_tokens.h"
#include "ui/listening_overlay.h"
#include "ui/menu_bar_model.h"

#include "platform/desktop_session.h"
#include "platform/freedesktop/sway_window_placement.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QQmlEngine>
#include <QQuickView>
#include <QScreen>
#include <QSystemTrayIcon>

#include <algorithm>

namespace klarinto {

QPoint menuBarPanelPosition(QSize panel, QRect anchor, QRect available)
{
    constexpr int gap = 4;
    const bool below = anchor.center().y() < available.center().y();
    const int x = anchor.left();
    const int y = below ? anchor.bottom() + 1 + gap : anchor.top() - gap - panel.height();
    // A panel taller or wider than the screen keeps its top-left corner on it.
    return {std::clamp(x, available.left(), std::max(available.left(), available.right() + 1 - panel.width())),
            std::clamp(y, available.top(), std::max(available.top(), available.bottom() + 1 - panel.height()))};
}

MenuBarPanelWindow::MenuBarPanelWindow(QQmlEngine &engine, MenuBarModel &model, const Clock &clock, QObject *parent)
    : QObject(parent), m_clock(clock)
{
    m_window = new QQuickView(&engine, nullptr);
    m_window->setTitle(QStringLiteral("Klarinto"));
    m_window->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    m_window->setResizeMode(QQuickView::SizeViewToRootObject);
    m_window->setInitialProperties({{QStringLiteral("model"), QVariant::fromValue(&model)}});
    m_window->setSource(QUrl(QStringLiteral("qrc:/Klarinto/MenuBarPanel.qml")));
    m_window->installEventFilter(this);
    connect(m_window, &QWindow::activeChanged, this, &MenuBarPanelWindow::closeUnlessFocusStaysWithUs);
    // Paste again, undo and a stopped dictation's text act on the program that had the focus
    // before the panel took it. In a Wayland session a program cannot always bring another's
    // window forward (GNOME has no way): the panel steps aside first, and the compositor hands the
    // focus back to that window before the text is ready for it.
    if (currentDesktopSession().wayland) {
        for (auto request :
             {&MenuBarModel::pasteAgainRequested, &MenuBarModel::undoRequested, &MenuBarModel::stopDictationRequested})
            connect(&model, request, this, &MenuBarPanelWindow::close);
        // StatusNotifier hosts tell nothing of where the icon is, and a Wayland window cannot
        // place itself: sway centres it on the screen unless it is moved over sway's socket.
        if (const QString sway = qEnvironmentVariable("SWAYSOCK"); !sway.isEmpty())
            m_sway = std::make_unique<SwayWindowPlacement>(sway);
    }
    // The panel grows and shrinks with its blocks; one opened above the icon keeps its bottom there.
    connect(m_window, &QWindow::heightChanged, this, [this] {
        if (!isOpen()) return;
        place();
        if (m_sway) m_sway->placeNearBar(m_window->title(), m_window->size());
    });
}

MenuBarPanelWindow::~MenuBarPanelWindow()
{
    // A window on its way out hides and loses the focus: nothing here may act on that.
    if (m_window) {
        m_window->removeEventFilter(this);
        m_window->disconnect(this);
    }
    delete m_window.data();
}

void MenuBarPanelWindow::toggle(QRect anchor)
{
    if (isOpen()) {
        close();
        return;
    }
    const bool justClosed = m_closedByFocusLoss && m_clock.now() - *m_closedByFocusLoss < reopenGuard;
    m_closedByFocusLoss.reset();
    if (!justClosed) open(anchor);
}

void MenuBarPanelWindow::open(QRect anchor)
{
    if (!m_window) return;
    m_closedByFocusLoss.reset();
    if (!isOpen()) {
        m_openedAt = m_clock.now();
        m_heldFocusSinceOpening = false;
    }
    m_anchor = anchor.isValid() ? anchor : QRect(QCursor::pos(), QSize(1, 1));
    place();
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
    if (m_sway) m_sway->placeNearBar(m_window->title(), m_window->size());
}

void MenuBarPanelWindow::close()
{
    if (m_window) m_window->hide();
}

bool MenuBarPanelWindow::isOpen() const
{
    return m_window && m_window->isVisible();
}

void MenuBarPanelWindow::place()
{
    QScreen *screen = QGuiApplication::screenAt(m_anchor.center());
    if (!screen) screen = screenUnderPointer();
    if (!screen) return;
    m_window->setScreen(screen);
    m_window->setPosition(menuBarPanelPosition(m_window->size(), m_anchor, screen->availableGeometry()));
}

bool MenuBarPanelWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        close();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void MenuBarPanelWindow::closeUnlessFocusStaysWithUs()
{
    if (!isOpen()) return;
    if (m_window->isActive()) {
        m_heldFocusSinceOpening = true;
        return;
    }
    // The X server reports the focus a closed panel gave up when it gets round to it: a click right
    // after Escape reopens the panel first and hears of that old loss only then. A loss soon after
    // opening, before the panel held the focus in this opening, is that old one. (Qt may also fold
    // the old loss and the new gain into no change at all, so a later loss counts regardless.)
    if (!m_heldFocusSinceOpening && m_clock.now() - m_openedAt < reopenGuard) return;
    QWindow *focus = QGuiApplication::focusWindow();
    // A menu of ours (the icon's context menu over the open panel) is a passing popup: closing the
    // panel under it would take the menu down with it.
    if (focus && focus->type() == Qt::Popup) return;
    for (; focus; focus = focus->transientParent()) {
        if (focus == m_window) return;
    }
    m_closedByFocusLoss = m_clock.now();
    close();
}

namespace {

// Trays ask for many sizes; each is drawn from the one picture rather than scaled from another.
QIcon menuBarIcon()
{
    return iconFromPicture(QStringLiteral(":/klarinto/icons/MenuBarIcon.svg"), {16, 22, 24, 32, 48, 64});
}

// The icon's menu in the program's own letter and light colours. Only a tray that embeds the
// icon (XEmbed) shows this menu; a StatusNotifier host draws the entries itself, in its own style.
void styleTrayMenu(QMenu &menu)
{
    menu.setFont(KlarintoTypography::callout());
    // A popup menu has no see-through corners: the edge is a plain grey line on the light plate.
    menu.setStyleSheet(QStringLiteral("QMenu { background: %1; color: %2; border: 1px solid %3; padding: 6px; }"
                                      "QMenu::item { padding: 6px 22px 6px 12px; border-radius: 6px; }"
                                      "QMenu::item:selected { background: %4; color: %2; }"
                                      "QMenu::separator { height: 1px; background: %5; margin: 5px 8px; }")
                           .arg(KlarintoPalette::canvas().lighter(104).name(), KlarintoPalette::ink().name(),
                                QStringLiteral("#d6d5d2"), KlarintoPalette::surface().name(),
                                QStringLiteral("#e4e3e0")));
}

} // namespace

MenuBarTrayIcon::MenuBarTrayIcon(MenuBarModel &model, MenuBarPanelWindow &panel, QObject *parent)
    : QObject(parent), m_menu(std::make_unique<QMenu>()), m_icon(std::make_unique<QSystemTrayIcon>(menuBarIcon()))
{
    QSystemTrayIcon *icon = m_icon.get();
    styleTrayMenu(*m_menu);
    connect(m_menu->addAction(QStringLiteral("Open paneel")), &QAction::triggered, &panel,
            [&panel, icon] { panel.open(icon->geometry()); });
    connect(m_menu->addAction(QStringLiteral("Open Klarinto")), &QAction::triggered, &model,
            &MenuBarModel::openStatusWindowRequested);
    connect(m_menu->addAction(QStringLiteral("Instellingen…")), &QAction::triggered, &model,
            &MenuBarModel::openSettingsRequested);
    QAction *stop = m_menu->addAction(QStringLiteral("Stop dictatie"));
    connect(stop, &QAction::triggered, &model, &MenuBarModel::stopDictationRequested);
    m_menu->addSeparator();
    connect(m_menu->addAction(QStringLiteral("Stop Klarinto")), &QAction::triggered, &model,
            &MenuBarModel::quitRequested);
    m_icon->setContextMenu(m_menu.get());

    const auto follow = [&model, stop, icon] {
        stop->setVisible(model.showsStopDictation());
        icon->setToolTip(QStringLiteral("Klarinto · ") + model.statusLine());
    };
    connect(&model, &MenuBarModel::changed, this, follow);
    follow();

    connect(icon, &QSystemTrayIcon::activated, &panel, [&panel, icon](QSystemTrayIcon::ActivationReason reason) {
        // StatusNotifier hosts say nothing of where the icon is: geometry() is empty and the panel
        // opens at the pointer, which is on the icon at the click. A quick second click reaches
        // us as a double click; it is a click all the same.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            panel.toggle(icon->geometry());
    });
    m_icon->show();
    // An XEmbed tray's icon is a widget of ours; it pops the menu up on a right press only. A right
    // press soon after the last one reaches it as a double click instead, which it drops, so a quick
    // second right click (on the icon again after picking from its menu) showed nothing.
    qApp->installEventFilter(this);
}

MenuBarTrayIcon::~MenuBarTrayIcon() = default;

bool MenuBarTrayIcon::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::MouseButtonDblClick || !watched->isWidgetType()) return false;
    const auto *click = static_cast<QMouseEvent *>(event);
    const QPoint at = click->globalPosition().toPoint();
    const QRect iconBox = m_icon->geometry();
    // Only the icon's own right double click: StatusNotifier hosts report no geometry and show the
    // menu themselves.
    if (click->button() != Qt::RightButton || !iconBox.contains(at) || m_menu->isVisible()) return false;
    const auto *widget = static_cast<QWidget *>(watched);
    if (!widget->isWindow() || widget->size() != iconBox.size()) return false;
    m_menu->popup(at);
    return true;
}

MenuBarExtra::MenuBarExtra(QQmlEngine &engine, DictationController &controller, const Clock &clock,
                           const QString &holdKeyLabel, QObject *parent)
    : QObject(parent), m_model(std::make_unique<MenuBarModel>())
{
    bindMenuBarModel(*m_model, controller, holdKeyLabel);
    m_panel = std::make_unique<MenuBarPanelWindow>(engine, *m_model, clock);
    m_tray = std::make_unique<MenuBarTrayIcon>(*m_model, *m_panel);
}

MenuBarExtra::~MenuBarExtra()
{
    // The icon and the panel read the model until they go.
    m_tray.reset();
    m_panel.reset();
}

} // namespace klarinto
