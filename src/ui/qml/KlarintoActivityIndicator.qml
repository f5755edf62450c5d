import QtQuick
import Klarinto

// A small indeterminate activity indicator: eight spokes that fade around the centre and turn a
// step at a time while running. Drawn from the item's own size, so it shows at 18 or 20 points
// (Basic's BusyIndicator pads its drawing by 6 on every side and leaves nothing at that size).
Item {
    id: root
    property color color: KlarintoPalette.accent
    property bool running: true
    property real phase: 0
    // Turning only while shown in a window that is on screen.
    readonly property bool inSight: visible && KlarintoOnScreen.exposed

    implicitWidth: 18
    implicitHeight: 18
    rotation: Math.floor(phase) * 45
    Accessible.role: Accessible.ProgressBar

    NumberAnimation on phase {
        from: 0
        to: 8
        duration: 800
        loops: Animation.Infinite
        running: root.running && root.inSight
    }

    Repeater {
        model: 8
        Rectangle {
            required property int index
            readonly property real side: Math.min(root.width, root.height)
            width: Math.max(1.5, side * 0.13)
            height: side * 0.3
            radius: width / 2
            x: (root.width - width) / 2
            y: (root.height - side) / 2
            color: root.color
            opacity: 0.2 + 0.8 * index / 7
            transform: Rotation { origin.x: width / 2; origin.y: side / 2; angle: index * 45 }
        }
    }
}
