import QtQuick
import Klarinto

// Dims the host window under a sheet shown inside it and keeps clicks from reaching the host.
Rectangle {
    id: root
    property Item sheet
    anchors.fill: parent
    z: 1000
    color: Qt.rgba(0, 0, 0, 0.18)

    MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; hoverEnabled: true; onWheel: (wheel) => wheel.accepted = true }
    KlarintoShadow {
        visible: root.sheet !== null
        x: frame.x
        y: frame.y
        width: frame.width
        height: frame.height
        radius: 12
        strength: 0.10
        blur: 6
        offsetY: 2
    }
    Item {
        id: frame
        width: root.sheet ? Math.min(root.sheet.implicitWidth, root.width - 48) : 0
        height: root.sheet ? Math.min(root.sheet.implicitHeight, root.height - 48) : 0
        x: Math.round((root.width - width) / 2)
        y: 24
        clip: true
    }
    onSheetChanged: {
        if (!sheet) return
        sheet.parent = frame
        sheet.width = Qt.binding(() => frame.width)
        sheet.height = Qt.binding(() => frame.height)
    }
}
