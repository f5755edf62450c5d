import QtQuick
import QtQuick.Controls.Basic
import Klarinto

// A menu of the program: the design's light panel with a soft shadow, rounded entries
// (KlarintoMenuItem) in the callout font and hairline separators, rather than Basic's square box.
Menu {
    id: control
    padding: 6
    font: KlarintoTypography.callout
    palette.highlight: KlarintoPalette.surface
    palette.highlightedText: KlarintoPalette.ink
    delegate: KlarintoMenuItem {}
    background: Item {
        implicitWidth: 220
        KlarintoShadow {
            anchors.fill: parent
            radius: 12
            strength: 0.10
            blur: 8
            offsetY: 2
        }
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: KlarintoPalette.white97
            border.color: KlarintoPalette.hairline
        }
    }
}
