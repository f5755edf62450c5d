import QtQuick
import Klarinto

// The last 30 days as a calendar grid of seven columns, each day's cell stepped by its share of
// the busiest day's words.
Column {
    id: root
    property var cells: []         // HeatmapCell gadgets, in grid order
    property var weekdaySymbols: [] // beginning with the calendar's first weekday
    readonly property real columnWidth: Math.max(10, (width - 6 * 5) / 7)

    objectName: "activityHeatmap"
    spacing: 5
    topPadding: 4
    bottomPadding: 4

    Row {
        spacing: 5
        Repeater {
            model: root.weekdaySymbols
            Text {
                required property string modelData
                width: root.columnWidth
                text: modelData
                font: KlarintoTypography.badge
                color: KlarintoPalette.secondaryText
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
            }
        }
    }
    Grid {
        columns: 7
        columnSpacing: 5
        rowSpacing: 5
        Repeater {
            model: root.cells
            Rectangle {
                required property var modelData
                readonly property color fill: modelData.fillToken.length ? KlarintoPalette[modelData.fillToken] : "transparent"
                width: root.columnWidth
                height: 20
                radius: 4
                color: Qt.rgba(fill.r, fill.g, fill.b, fill.a * modelData.fillOpacity)
                Accessible.role: Accessible.Cell
                Accessible.name: modelData.accessibilityLabel
                Accessible.description: modelData.accessibilityValue
            }
        }
    }
}
