#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QQuickItem;
class QQuickWindow;
class QWindow;

namespace klarinto {

// Whether an item's window is in sight: shown, not minimised, and exposed by the window system.
// Motion in a window out of sight is drawn by nobody, yet Qt still drives it from a 16 ms timer
// that wakes the program sixty times a second, so every animation that loops runs only while its
// window is in sight:
//
//   running: root.visible && KlarintoOnScreen.exposed
class KlarintoOnScreen : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("attached to an item or window: KlarintoOnScreen.exposed")
    QML_ATTACHED(klarinto::KlarintoOnScreen)
    Q_PROPERTY(bool exposed READ exposed NOTIFY exposedChanged)
public:
    // `attachee` is an item (its window is followed as the item moves between windows) or a window.
    explicit KlarintoOnScreen(QObject *attachee);

    static KlarintoOnScreen *qmlAttachedProperties(QObject *attachee);

    bool exposed() const { return m_exposed; }

    // Whether `window` is in sight now.
    static bool isInSight(const QWindow *window);

Q_SIGNALS:
    void exposedChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow(QQuickWindow *window);
    void refresh();

    QPointer<QQuickWindow> m_window;
    bool m_exposed = false;
};

} // namespace klarinto
