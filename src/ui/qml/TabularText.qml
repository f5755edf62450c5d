import QtQuick
import Klarinto

// A number whose digits stand in cells of one width, so that a changing value does not shift
// sideways (Qt 6.4 cannot switch a font to its tabular figures). Other characters keep their
// own width.
Row {
    id: root
    property string text
    property font font: KlarintoTypography.body
    property color color: KlarintoPalette.ink
    readonly property real digitWidth: {
        let widest = 0
        for (let digit = 0; digit <= 9; ++digit)
            widest = Math.max(widest, metrics.advanceWidth(String(digit)))
        return Math.ceil(widest)
    }

    Accessible.role: Accessible.StaticText
    Accessible.name: text
    FontMetrics { id: metrics; font: root.font }
    Repeater {
        model: Array.from(root.text)
        Text {
            required property string modelData
            width: modelData >= "0" && modelData <= "9" ? root.digitWidth : implicitWidth
            horizontalAlignment: Text.AlignHCenter
            text: modelData
            font: root.font
            color: root.color
            Accessible.ignored: true
        }
    }
}
