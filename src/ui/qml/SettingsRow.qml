import QtQuick
import Klarinto

// A row of a settings section: its content inset, with a hairline above unless it is the first
// row shown.
Item {
    id: row
    default property alias content: holder.data
    property real verticalPadding: 10
    readonly property real contentWidth: width - 2 * holder.x
    readonly property bool separated: {
        if (!parent)
            return false
        const siblings = parent.children
        for (let i = 0; i < siblings.length; ++i) {
            if (siblings[i] === row)
                return false
            if (siblings[i].visible)
                return true
        }
        return false
    }
    width: parent ? parent.width : 0
    implicitHeight: holder.childrenRect.height + 2 * verticalPadding

    Rectangle {
        visible: row.separated
        x: holder.x
        width: row.width - holder.x
        height: 1
        color: KlarintoPalette.hairline
    }
    Item {
        id: holder
        x: 14
        y: row.verticalPadding
        width: row.width - 2 * x
        height: childrenRect.height
    }
}
