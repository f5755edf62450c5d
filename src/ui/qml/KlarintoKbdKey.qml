import QtQuick
import Klarinto

Rectangle {
    property string value
    implicitWidth: Math.max(value === "spatie" ? 52 : 26, keyText.implicitWidth + 14)
    implicitHeight: 24
    radius: 6
    color: KlarintoPalette.surface
    border.color: KlarintoPalette.hairline
    border.width: 1
    Text {
        id: keyText
        anchors.centerIn: parent
        text: parent.value
        font: KlarintoTypography.keyCap
        color: KlarintoPalette.ink
    }
}
