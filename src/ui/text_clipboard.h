#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace klarinto {

// Puts one plain text on the user's clipboard, replacing everything on it.
void copyPlainText(const QString &text);

class KlarintoClipboard : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE void copyText(const QString &text) const { copyPlainText(text); }
};

} // namespace klarinto
