#pragma once

#include <QObject>

#include <memory>

namespace klarinto {

// Whether the desktop asks programs to keep motion to a minimum (its animations switched off).
// Main thread only.
class MotionPreference : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool reducesMotion() const = 0;

Q_SIGNALS:
    void changed();
};

// The desktop's own setting: GNOME-style desktops through GSettings
// (org.gnome.desktop.interface enable-animations, followed live), KDE Plasma through its
// animation speed in kdeglobals (read once). Without either, motion is not reduced.
std::unique_ptr<MotionPreference> makeDesktopMotionPreference(QObject *parent = nullptr);

} // namespace klarinto
