import QtQuick
import Klarinto

Row {
    property int status: 0
    spacing: 10
    Accessible.role: Accessible.StaticText
    Accessible.name: "Klarinto"
    Item {
        width: 30
        height: 30
        anchors.verticalCenter: parent.verticalCenter
        KlarintoMark { anchors.centerIn: parent; status: parent.parent.status }
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: "Klarinto"
        font: KlarintoTypography.title
        color: KlarintoPalette.ink
        wrapMode: Text.NoWrap
        Accessible.ignored: true
    }
}
