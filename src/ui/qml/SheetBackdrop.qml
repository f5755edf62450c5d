import QtQuick
import Klarinto

// Holds a sheet that SheetPresenter shows: over the host window's content, dimmed around it, with
// clicks kept from the host; or filling a window of its own (`dimmed` false). The keyboard is the
// sheet's while it shows, as in every sheet and dialog (KlarintoSheetScope). A sheet may name the
// text that the arrow and page keys scroll (`scrollTarget`) and the control that takes the
// keyboard first (`initialFocusItem`).
Rectangle {
    id: root
    property Item sheet
    property bool dimmed: true
    property alias shown: scope.shown
    property alias opener: scope.opener
    // Escape, unless a control of the sheet used it.
    signal escapePressed()

    anchors.fill: parent
    z: 1000
    color: dimmed ? Qt.rgba(0, 0, 0, 0.18) : "transparent"

    MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; hoverEnabled: true; onWheel: (wheel) => wheel.accepted = true }
    KlarintoShadow {
        visible: root.sheet !== null && root.dimmed
        x: scope.x
        y: scope.y
        width: scope.width
        height: scope.height
        radius: 12
        strength: 0.10
        blur: 6
        offsetY: 2
    }
    KlarintoSheetScope {
        id: scope
        width: !root.sheet ? 0 : root.dimmed ? Math.min(root.sheet.implicitWidth, root.width - 48) : root.width
        height: !root.sheet ? 0 : root.dimmed ? Math.min(root.sheet.implicitHeight, root.height - 48) : root.height
        x: Math.round((root.width - width) / 2)
        y: root.dimmed ? 24 : 0
        clip: true
        scrollTarget: root.sheet && root.sheet.scrollTarget ? root.sheet.scrollTarget : null
        initialFocusItem: root.sheet && root.sheet.initialFocusItem ? root.sheet.initialFocusItem : null
        handlesEscape: true
        onEscapePressed: root.escapePressed()
    }
    onSheetChanged: {
        if (!sheet) return
        sheet.parent = scope
        sheet.width = Qt.binding(() => scope.width)
        sheet.height = Qt.binding(() => scope.height)
    }
}
