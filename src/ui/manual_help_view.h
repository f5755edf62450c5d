#pragma once

#include "ui/models/manual_help.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace klarinto {

// The two manual-help texts for the views that show them; the views themselves read nothing else.
class KlarintoManualHelp : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(klarinto::ManualHelp accessibility READ accessibility CONSTANT)
    Q_PROPERTY(klarinto::ManualHelp listenEvent READ listenEvent CONSTANT)
public:
    using QObject::QObject;
    static ManualHelp accessibility() { return accessibilityManualHelp(); }
    static ManualHelp listenEvent() { return listenEventManualHelp(); }
};

} // namespace klarinto
