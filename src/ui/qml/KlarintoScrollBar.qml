import QtQuick
import QtQuick.Controls.Basic
import Klarinto

// A vertical scroll bar that stays in sight while the content is taller than its view, so the
// reader sees there is more below; the Basic style's bar shows only while it moves.
ScrollBar {
    id: control
    // Always on, with a handle only while the content is taller than its view.
    policy: ScrollBar.AlwaysOn
    contentItem: Rectangle {
        implicitWidth: control.interactive ? 6 : 2
        radius: width / 2
        color: control.pressed ? KlarintoPalette.ink : KlarintoPalette.secondaryText
        opacity: control.size >= 1 ? 0 : control.active ? 0.7 : 0.45
        Behavior on opacity { NumberAnimation { duration: 150 } }
    }
}
