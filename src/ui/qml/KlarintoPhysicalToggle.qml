import QtQuick
import QtQuick.Controls.Basic
import Klarinto

// An on/off key in a well, with a status lamp beside it.
Row {
    id: root
    property bool isOn: false
    property string label: ""
    signal toggled(bool isOn)
    spacing: 9
    objectName: label === "UI+" ? "dashboardUIPlusToggle" : "physicalToggle-" + label

    // The well: a sunken capsule that the key sits in, with its own soft shadow below.
    Item {
        anchors.verticalCenter: parent.verticalCenter
        width: key.width + 6
        height: key.height + 6 + 2
        Rectangle {
            // Shadow one point down: black at 0.28 blurred over three points, which the window may
            // not be able to draw; one sharp layer at a lower opacity stands in for it.
            anchors.fill: parent
            anchors.topMargin: 1
            anchors.bottomMargin: -1
            radius: height / 2
            color: Qt.rgba(0, 0, 0, 0.12)
        }
        Rectangle {
            anchors.fill: parent
            radius: height / 2
            gradient: Gradient {
                GradientStop { position: 0; color: "#C9C8C3" }
                GradientStop { position: 0.5; color: "#E8E7E3" }
                GradientStop { position: 1; color: "#F4F3F0" }
            }
        }
        // The key's shadow: deeper while it stands up (off), close under it while pressed in (on).
        Repeater {
            model: 3
            Rectangle {
                required property int index
                readonly property real lift: key.down ? 1 : 3
                x: key.x - index
                y: key.y + lift - index
                width: key.width + 2 * index
                height: key.height + 2 * index
                radius: height / 2
                color: Qt.rgba(KlarintoPalette.ink.r, KlarintoPalette.ink.g, KlarintoPalette.ink.b,
                               (root.isOn ? 0.38 : 0.15) / (index + 2))
                scale: key.scale
            }
        }
        AbstractButton {
            id: key
            x: 3
            y: 3 + (root.isOn || down ? 2 : 0)
            implicitWidth: Math.max(54, keyLabel.implicitWidth + 16)
            implicitHeight: 24
            scale: down ? 0.98 : 1
            Behavior on scale { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
            Behavior on y { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            // The key speaks for the whole row: the one element a screen reader meets and presses.
            Accessible.role: Accessible.Button
            Accessible.name: root.label
            Accessible.description: root.isOn ? "Aan" : "Uit"
            Accessible.checkable: true
            Accessible.checked: root.isOn
            Accessible.onPressAction: clicked()
            onClicked: {
                root.isOn = !root.isOn
                root.toggled(root.isOn)
            }
            contentItem: Text {
                id: keyLabel
                text: root.label
                font.family: KlarintoTypography.badge.family
                font.pointSize: KlarintoTypography.badge.pointSize
                font.weight: KlarintoTypography.badge.weight
                font.letterSpacing: 0.45
                color: root.isOn ? "white" : KlarintoPalette.ink
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            // Off, the key stands up light like the buttons beside it; on, it is pressed in dark. A
            // grey key at rest read as a lump rather than a switch.
            background: Rectangle {
                radius: height / 2
                border.width: 0.5
                border.color: root.isOn ? Qt.rgba(1, 1, 1, 0.35) : Qt.rgba(0, 0, 0, 0.18)
                gradient: Gradient {
                    GradientStop { position: 0; color: root.isOn ? Qt.rgba(0, 0, 0, 0.78) : "white" }
                    GradientStop { position: 1; color: root.isOn ? KlarintoPalette.ink : KlarintoPalette.surface }
                }
                // Light catches the key's upper edge, so it reads as a key and not as a flat pill.
                Rectangle {
                    x: parent.radius / 2
                    y: 1
                    width: parent.width - parent.radius
                    height: 1
                    radius: 0.5
                    color: Qt.rgba(1, 1, 1, root.isOn ? 0.18 : 0.45)
                }
                KlarintoFocusRing { shown: key.visualFocus }
            }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
    }
    Rectangle {
        objectName: "toggleLamp"
        anchors.verticalCenter: parent.verticalCenter
        width: 6
        height: 6
        radius: 3
        color: root.isOn ? KlarintoPalette.toggleOn : KlarintoPalette.toggleOff
        border.width: 0.5
        border.color: Qt.rgba(0, 0, 0, root.isOn ? 0 : 0.18)
        Behavior on color { ColorAnimation { duration: 900; easing.type: Easing.OutQuad } }
        Rectangle {
            anchors.centerIn: parent
            width: 16
            height: 16
            radius: 8
            color: KlarintoPalette.toggleOn
            opacity: root.isOn ? 0.3 : 0
            Behavior on opacity { NumberAnimation { duration: 900; easing.type: Easing.OutQuad } }
        }
    }
}
