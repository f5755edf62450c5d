import QtQuick

// Scrolls `flickable` so that the control the keyboard moves to inside it comes into sight, with a
// little room around it; a Flickable does not follow the focus on its own.
Item {
    id: root
    property Flickable flickable
    property real margin: 12

    function holds(item) {
        for (let i = item; i; i = i.parent)
            if (i === flickable.contentItem) return true
        return false
    }
    function reveal(item) {
        if (!flickable || !item || !holds(item)) return
        const box = item.mapToItem(flickable.contentItem, 0, 0, item.width, item.height)
        const top = flickable.contentY
        const bottom = top + flickable.height
        const maxY = Math.max(0, flickable.contentHeight - flickable.height)
        if (box.y < top) flickable.contentY = Math.max(0, box.y - margin)
        else if (box.y + box.height > bottom) flickable.contentY = Math.min(maxY, box.y + box.height - flickable.height + margin)
    }
    Connections {
        target: root.Window.window
        // The focus also moves while the window takes its items down, this one among them.
        function onActiveFocusItemChanged() { if (root) root.reveal(root.Window.activeFocusItem) }
    }
}
