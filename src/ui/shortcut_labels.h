#pragma once

#include "ui/models/shortcut_texts.h"

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace klarinto {

// The Dutch name of a hold key given by its X keysym name ("Control_R" → "Rechter Ctrl").
QString holdKeyLabelForKeysym(const QString &keysym);

// The shortcut texts for QML; `holdKey` is the hold key's label.
class KlarintoShortcuts : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE QStringList holdCaps(DictationShortcutScheme scheme, const QString &holdKey) const;
    Q_INVOKABLE QStringList handsFreeCaps(DictationShortcutScheme scheme, const QString &holdKey) const;
    Q_INVOKABLE QStringList correctionCaps() const;
    Q_INVOKABLE QString holdSpoken(DictationShortcutScheme scheme, const QString &holdKey) const;
    Q_INVOKABLE QString handsFreeSpoken(DictationShortcutScheme scheme, const QString &holdKey) const;
    Q_INVOKABLE QString correctionSpoken() const;
};

} // namespace klarinto
