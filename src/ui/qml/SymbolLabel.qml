import QtQuick
import Klarinto

// A symbol followed by a text, in one font; the text wraps, never inside a command or a key chord.
// The symbol may keep a bright accent while the text takes its darker, readable tone.
Row {
    id: root
    property string symbol
    property string text
    property font font: KlarintoTypography.footnote
    property color color: KlarintoPalette.ink
    property color symbolColor: color
    spacing: 6
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    SymbolImage {
        symbol: root.symbol
        color: root.symbolColor
        size: Math.round(root.font.pointSize / 0.75)
        y: Math.max(0, (labelText.lineHeight0 - height) / 2)
    }
    Text {
        id: labelText
        readonly property real lineHeight0: fontMetrics.height
        width: root.width > 0 ? Math.min(implicitWidth, Math.max(0, root.width - x)) : implicitWidth
        text: KlarintoTypography.keepingCommandsWhole(root.text)
        font: root.font
        color: root.color
        wrapMode: Text.Wrap
        FontMetrics { id: fontMetrics; font: root.font }
    }
}
