import QtQuick
import Klarinto

// The warm canvas with three soft glows centred on the top edge.
Rectangle {
    id: root
    color: KlarintoPalette.canvas
    clip: true
    Repeater {
        model: [
            { color: KlarintoPalette.glowTeal, radius: 280, w: 560, h: 320, x: 0.18, blur: 18 },
            { color: KlarintoPalette.glowViolet, radius: 310, w: 620, h: 340, x: 0.82, blur: 20 },
            { color: KlarintoPalette.glowBlue, radius: 250, w: 500, h: 300, x: 0.55, blur: 18 }
        ]
        GlowItem {
            required property var modelData
            ellipse: false
            width: modelData.w + 4 * modelData.blur
            height: modelData.h + 4 * modelData.blur
            x: root.width * modelData.x - width / 2
            y: -height / 2
            shapeWidth: modelData.w
            shapeHeight: modelData.h
            startRadius: 0
            endRadius: modelData.radius
            colors: [modelData.color, Qt.rgba(modelData.color.r, modelData.color.g, modelData.color.b, 0)]
            blurRadius: modelData.blur
        }
    }
}
