#include "ui/accessible_controls.h"

#include <QAccessible>
#include <QQuickItem>

// Qt Quick's own accessible object for an item, to add the one state it leaves out.
#include <QtQuick/private/qaccessiblequickitem_p.h>
#include <QtQuick/private/qquickitem_p.h>

namespace klarinto {

namespace {

class AccessibleControl final : public QAccessibleQuickItem
{
public:
    using QAccessibleQuickItem::QAccessibleQuickItem;

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleQuickItem::state();
        if (!item()->isEnabled()) state.disabled = true;
        return state;
    }
};

// Answers at the control's own class, before Qt Quick's factory answers for every item at its
// base class. Only buttons and pickers: other items keep the objects Qt gives them.
QAccessibleInterface *controlFactory(const QString &, QObject *object)
{
    if (!object->inherits("QQuickAbstractButton") && !object->inherits("QQuickComboBox")) return nullptr;
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item || !QQuickItemPrivate::get(item)->isAccessible) return nullptr;
    // A screen reader that read the control before hears of the change.
    QObject::connect(item, &QQuickItem::enabledChanged, item, [item] {
        QAccessible::State changed;
        changed.disabled = true;
        QAccessibleStateChangeEvent event(item, changed);
        QAccessible::updateAccessibility(&event);
    });
    return new AccessibleControl(item);
}

} // namespace

void installAccessibleControlStates()
{
    QAccessible::installFactory(controlFactory);
}

} // namespace klarinto
