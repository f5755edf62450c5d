import QtQuick
import Klarinto

// The shortcut as a row of key caps on a violet plate; the caps brighten while it is held.
Rectangle {
    id: root
    property var keys: []
    property bool isActive: false
    property bool isEmphasized: true
    property string accessibleLabel
    property string accessibleValue

    implicitWidth: caps.implicitWidth + 14
    implicitHeight: caps.implicitHeight + 14
    radius: 12
    color: isEmphasized ? KlarintoPalette.violet : KlarintoPalette.surface
    border.color: isEmphasized ? KlarintoPalette.activeKey : KlarintoPalette.hairline
    border.width: 1
    Accessible.role: Accessible.StaticText
    Accessible.name: accessibleLabel
    Accessible.description: accessibleValue

    Rectangle {
        // Shadow of black at 4 %, one point down.
        z: -1
        anchors.fill: parent
        anchors.topMargin: 1
        anchors.bottomMargin: -1
        radius: parent.radius
        color: Qt.rgba(0, 0, 0, 0.04)
    }
    Row {
        id: caps
        anchors.centerIn: parent
        spacing: 5
        Repeater {
            model: root.keys
            Rectangle {
                required property string modelData
                implicitWidth: Math.max(32, label.implicitWidth + 18)
                implicitHeight: Math.max(32, label.implicitHeight)
                radius: 7
                color: Qt.rgba(1, 1, 1, root.isActive ? 1 : 0.94)
                border.color: KlarintoPalette.hairline
                border.width: 1
                Accessible.ignored: true
                Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.OutQuad } }
                Text {
                    id: label
                    anchors.centerIn: parent
                    text: parent.modelData
                    font: KlarintoTypography.keyCap
                    color: KlarintoPalette.ink
                }
            }
        }
    }
}
