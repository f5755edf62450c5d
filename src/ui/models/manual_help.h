#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

namespace klarinto {

// The steps to grant a permission by hand when the desktop's own settings cannot be opened or
// the grant is not recognised: GNOME and KDE Plasma both.
struct ManualHelp {
    Q_GADGET
    Q_PROPERTY(QString label MEMBER label CONSTANT)
    Q_PROPERTY(QStringList steps MEMBER steps CONSTANT)
    Q_PROPERTY(QString closingRemark MEMBER closingRemark CONSTANT)
    Q_PROPERTY(QString accessibilityIdentifier MEMBER accessibilityIdentifier CONSTANT)

public:
    QString label;
    QStringList steps;
    QString closingRemark;
    QString accessibilityIdentifier;

    // "1.", "2.", …: the number shown before step `index` (from 0).
    Q_INVOKABLE static QString stepNumber(int index) { return QString::number(index + 1) + QLatin1Char('.'); }
};

// Accessibility: the AT-SPI bus.
ManualHelp accessibilityManualHelp();
// Listening to the keyboard: an X11 session.
ManualHelp listenEventManualHelp();

} // namespace klarinto

Q_DECLARE_METATYPE(klarinto::ManualHelp)
