import QtQuick
import Klarinto

// A frosted pill of key caps with an optional caption.
Item {
    id: root
    property var keys: []
    property string label: ""
    property string spokenLabel: ""
    implicitWidth: row.implicitWidth + 20
    implicitHeight: row.implicitHeight + 12
    Accessible.role: Accessible.StaticText
    Accessible.name: spokenLabel

    Rectangle {
        anchors.fill: parent
        anchors.topMargin: 1
        anchors.bottomMargin: -1
        radius: height / 2
        color: Qt.rgba(0, 0, 0, 0.05)
    }
    KlarintoVisualEffectBlur { anchors.fill: parent; radius: height / 2 }
    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: KlarintoPalette.cardFill
        border.color: KlarintoPalette.cardStroke
        border.width: 1
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8
        Row {
            spacing: 4
            anchors.verticalCenter: parent.verticalCenter
            Repeater {
                model: root.keys
                KlarintoKbdKey { required property string modelData; value: modelData }
            }
        }
        Text {
            visible: root.label.length > 0
            anchors.verticalCenter: parent.verticalCenter
            text: root.label
            font: KlarintoTypography.footnote
            color: KlarintoPalette.secondaryText
        }
    }
}
