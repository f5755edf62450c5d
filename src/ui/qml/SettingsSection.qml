import QtQuick
import Klarinto

// One section of the settings form: a plain header over a white rounded box whose rows are
// parted by hairlines.
Column {
    id: section
    property string title
    default property alias rows: rowColumn.data
    spacing: 6

    KlarintoText {
        leftPadding: 4
        text: section.title
        font: KlarintoTypography.label
        color: KlarintoPalette.secondaryText
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Rectangle {
        width: section.width
        height: rowColumn.implicitHeight
        radius: 10
        color: "white"
        border.color: KlarintoPalette.hairline
        border.width: 1
        Column {
            id: rowColumn
            width: parent.width
        }
    }
}
