import QtQuick
import Klarinto

// The ring around a control the keyboard reached (never after a click): two points of the accent
// just outside the control's shape, so it reads on white, on the canvas and on the dark keys.
// Put it in the control's background and bind `shown` to the control's visualFocus.
Rectangle {
    property bool shown: false
    property real gap: 2
    anchors.fill: parent
    anchors.margins: -(gap + border.width)
    radius: height / 2
    color: "transparent"
    border.width: 2
    border.color: KlarintoPalette.accent
    visible: shown
}
