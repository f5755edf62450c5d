import QtQuick
import QtQuick.Controls.Basic
import Klarinto

// The main action: a dark capsule.
Button {
    id: control
    property color fill: KlarintoPalette.ink
    property color labelColor: KlarintoPalette.canvas
    property color borderColor: "transparent"
    property real restShadow: 0.05
    property real pressedShadow: 0.18
    property bool shrinks: true
    horizontalPadding: 18
    verticalPadding: 0
    implicitHeight: Math.max(36, implicitContentHeight)
    font: KlarintoTypography.label
    scale: control.down && control.shrinks ? 0.96 : 1
    // Enter presses the focused button as Space does, as in the desktop's own programs; a screen
    // reader's press action does what a click does (this Qt's buttons ignore it otherwise).
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()
    Accessible.onPressAction: control.clicked()
    Behavior on scale { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
    contentItem: Text {
        text: control.text
        font: control.font
        color: control.labelColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Item {
        implicitHeight: 36
        Rectangle {
            anchors.fill: parent
            anchors.topMargin: 1
            anchors.bottomMargin: -1
            radius: height / 2
            color: Qt.rgba(0, 0, 0, control.down ? control.pressedShadow : control.restShadow)
        }
        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: control.fill
            border.color: control.borderColor
            border.width: control.borderColor.a > 0 ? 1 : 0
        }
        KlarintoFocusRing { shown: control.visualFocus }
    }
}
