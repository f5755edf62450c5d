/*
 * Works out whether the window behind a QML item, or a window itself, is in sight and publishes
 * that as the exposed property. The constructor and each move to another window go through
 * follow(), which shifts the event filter and the signal connections to the new window. Events and
 * signals then end in refresh(), which emits only when the answer changes.
 */
#include "ui/on_screen.h"

#include <QEvent>
#include <QQuickItem>
#include <QQuickWindow>

namespace klarinto {

KlarintoOnScreen::KlarintoOnScreen(QObject *attachee) : QObject(attachee)
{
    if (auto *item = qobject_cast<QQuickItem *>(attachee)) {
        connect(item, &QQuickItem::windowChanged, this, &KlarintoOnScreen::follow);
        follow(item->window());
    } else {
        // An attachee that is neither item nor window casts to null here, so exposed stays false.
        follow(qobject_cast<QQuickWindow *>(attachee));
    }
}

KlarintoOnScreen *KlarintoOnScreen::qmlAttachedProperties(QObject *attachee)
{
    return new KlarintoOnScreen(attachee);
}

bool KlarintoOnScreen::isInSight(const QWindow *window)
{
    return window && window->isVisible() && window->isExposed() && window->visibility() != QWindow::Minimized;
}

void KlarintoOnScreen::follow(QQuickWindow *window)
{
    if (m_window == window) return;
    if (m_window) {
        m_window->removeEventFilter(this);
        disconnect(m_window, nullptr, this, nullptr);
    }
    m_window = window;
    if (m_window) {
        // Exposure changes arrive only as events; showing, hiding and minimising also as signals.
        m_window->installEventFilter(this);
        connect(m_window, &QWindow::visibilityChanged, this, &KlarintoOnScreen::refresh);
        // Qt clears QPointers before it emits destroyed, so refresh() sees a null m_window and
        // reports false.
        connect(m_window, &QObject::destroyed, this, &KlarintoOnScreen::refresh);
    }
    refresh();
}

bool KlarintoOnScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Expose) refresh();
    return QObject::eventFilter(watched, event);
}

void KlarintoOnScreen::refresh()
{
    const bool exposed = isInSight(m_window);
    if (exposed == m_exposed) return;
    m_exposed = exposed;
    Q_EMIT exposedChanged();
}

} // namespace klarinto
