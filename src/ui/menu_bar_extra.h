#pragma once
// The menu-bar extra of a Linux desktop: a tray icon (StatusNotifier or XEmbed, whichever the
// session's tray speaks) whose click drops the menu-bar panel down as a frameless window near the
// icon, with a context menu as a second way to the same actions.

#include "foundation/clock.h"

#include <QObject>
#include <QPointer>
#include <QRect>

#include <memory>
#include <optional>

class QMenu;
class QQmlEngine;
class QQuickView;
class QSystemTrayIcon;

namespace klarinto {

class SwayWindowPlacement;

class DictationController;
class MenuBarModel;

// Where the panel's top-left corner goes: under the anchor (the icon, or the pointer when the tray
// does not say where its icon is) when the anchor sits in the upper half of the screen, above it
// otherwise, its left edge on the anchor's, and always wholly inside the available area.
QPoint menuBarPanelPosition(QSize panel, QRect anchor, QRect available);

// The panel window. It takes the keyboard (Escape and Ctrl-comma work) and goes away once it loses
// the focus to anything but a window of its own, such as a sheet it opened.
class MenuBarPanelWindow : public QObject
{
    Q_OBJECT
public:
    // A click on the icon first takes the focus from the open panel, which closes it; the same
    // click's activation arriving within this span must not open it again. Likewise a focus loss
    // within this span of opening, before the panel got the focus, is a late report of the last
    // closing and leaves the panel open.
    static constexpr std::chrono::milliseconds reopenGuard{400};

    MenuBarPanelWindow(QQmlEngine &engine, MenuBarModel &model, const Clock &clock, QObject *parent = nullptr);
    ~MenuBarPanelWindow() override;

    // The icon's click: closes an open panel, otherwise opens it at `anchor`.
    void toggle(QRect anchor);
    void open(QRect anchor);
    void close();
    bool isOpen() const;
    QQuickView *window() const { return m_window; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();
    void closeUnlessFocusStaysWithUs();

    const Clock &m_clock;
    QPointer<QQuickView> m_window;
    // Under sway, which ignores where a window asks to be: the way to put the panel by the bar.
    std::unique_ptr<SwayWindowPlacement> m_sway;
    QRect m_anchor;
    std::optional<TimePoint> m_closedByFocusLoss;
    TimePoint m_openedAt{};
    bool m_heldFocusSinceOpening = false;
};

// The tray icon with its tooltip (the panel's status line) and its context menu.
class MenuBarTrayIcon : public QObject
{
    Q_OBJECT
public:
    MenuBarTrayIcon(MenuBarModel &model, MenuBarPanelWindow &panel, QObject *parent = nullptr);
    ~MenuBarTrayIcon() override;

    QSystemTrayIcon &icon() const { return *m_icon; }
    QMenu &contextMenu() const { return *m_menu; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
};

// The panel's model on the controller, the panel window and the tray icon, made and dropped as one.
// The model's requests for other windows (status, settings, word correction) are the caller's to
// connect.
class MenuBarExtra : public QObject
{
    Q_OBJECT
public:
    MenuBarExtra(QQmlEngine &engine, DictationController &controller, const Clock &clock, const QString &holdKeyLabel,
                 QObject *parent = nullptr);
    ~MenuBarExtra() override;

    MenuBarModel &model() const { return *m_model; }
    MenuBarPanelWindow &panel() const { return *m_panel; }
    MenuBarTrayIcon &tray() const { return *m_tray; }

private:
    std::unique_ptr<MenuBarModel> m_model;
    std::unique_ptr<MenuBarPanelWindow> m_panel;
    std::unique_ptr<MenuBarTrayIcon> m_tray;
};

} // namespace klarinto
