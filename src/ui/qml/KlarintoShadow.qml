import QtQuick

// A soft shadow under a rounded shape, as the design draws one: a colour, a blur radius and an
// offset. Qt Quick 6.4 blurs nothing in the software renderer, so the blur is stood in for by
// layers that each reach a little further out and add a little of the colour: dense under the
// shape, fading towards the blur's edge. Every view's shadow is drawn this one way. Place it
// before the shape and fill the shape with it (anchors.fill).
Item {
    id: root
    // Corner radius of the shape that casts it.
    property real radius: 0
    // The design's shadow: its colour's opacity, its blur radius and its offset down.
    property real strength: 0.08
    property real blur: 4
    property real offsetY: 1
    readonly property int layers: Math.max(1, Math.min(6, Math.ceil(root.blur / 2)))

    Repeater {
        model: root.layers
        Rectangle {
            required property int index
            readonly property real spread: root.layers > 1 ? root.blur * index / (root.layers - 1) / 2 : 0
            x: -spread
            y: root.offsetY - spread
            width: root.width + 2 * spread
            height: root.height + 2 * spread
            radius: root.radius + spread
            color: Qt.rgba(0, 0, 0, root.strength / root.layers)
        }
    }
}
