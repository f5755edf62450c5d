import QtQuick
import QtQuick.Controls.Basic
import Klarinto

// A capsule choice between a few texts with a dark sliding indicator. `segmentWidth` sets the
// width it asks for; made wider (a form's field column), the segments share the width it gets.
Item {
    id: root
    property var options: []
    property string selection: ""
    property real segmentWidth: 64
    readonly property real cellWidth: options.length > 0 ? Math.max(0, width - 6) / options.length : segmentWidth
    property string accessibleLabel: "Periode"
    readonly property int selectedIndex: Math.max(0, options.indexOf(selection))
    readonly property bool pressed: segments.pressedCount > 0
    signal selected(string option)

    implicitWidth: segmentWidth * options.length + 6
    implicitHeight: 36
    Accessible.role: Accessible.PageTabList
    Accessible.name: accessibleLabel
    Accessible.description: selection

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0.76) }
            GradientStop { position: 1; color: KlarintoPalette.surface }
        }
        border.color: Qt.rgba(0, 0, 0, 0.12)
        border.width: 1
    }
    Rectangle {
        id: indicator
        objectName: "segmentIndicator"
        x: 3 + root.cellWidth * root.selectedIndex
        y: 3
        width: root.cellWidth
        height: 30
        radius: 15
        scale: root.pressed ? 0.98 : 1
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(0, 0, 0, 0.82) }
            GradientStop { position: 1; color: KlarintoPalette.ink }
        }
        Behavior on x { NumberAnimation { duration: 350; easing.type: Easing.OutQuad } }
        Behavior on scale { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
    }
    Row {
        id: segments
        property int pressedCount: 0
        x: 3
        y: 3
        Repeater {
            model: root.options
            AbstractButton {
                id: segment
                required property string modelData
                width: root.cellWidth
                height: 30
                text: modelData
                onPressedChanged: segments.pressedCount += pressed ? 1 : -1
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                Accessible.role: Accessible.PageTab
                Accessible.name: modelData
                Accessible.selected: modelData === root.selection
                Accessible.onPressAction: clicked()
                onClicked: {
                    root.selection = modelData
                    root.selected(modelData)
                }
                contentItem: Text {
                    text: segment.text
                    font: KlarintoTypography.footnoteSemibold
                    color: segment.text === root.selection ? "white" : KlarintoPalette.secondaryText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Item { KlarintoFocusRing { shown: segment.visualFocus } }
            }
        }
    }
}
