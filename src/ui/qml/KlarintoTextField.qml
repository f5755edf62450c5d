import QtQuick
import QtQuick.Controls.Basic
import Klarinto

// A text field on the light palette: white, hairline border, the accent ring while typing.
TextField {
    id: control
    font: KlarintoTypography.body
    color: KlarintoPalette.ink
    placeholderTextColor: KlarintoPalette.secondaryText
    selectionColor: KlarintoPalette.accent
    selectedTextColor: "white"
    leftPadding: 10
    rightPadding: 10
    implicitHeight: 32
    background: Rectangle {
        radius: 7
        color: "white"
        border.width: control.activeFocus ? 2 : 1
        border.color: control.activeFocus ? Qt.rgba(0.38, 0.30, 0.82, 0.55) : Qt.rgba(0, 0, 0, 0.14)
    }
}
