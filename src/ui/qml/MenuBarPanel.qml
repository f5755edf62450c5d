import QtQuick
import Klarinto

// The menu-bar panel in its own frameless window: a hairline edge sets it off from what lies behind.
MenuBarView {
    id: panel
    Rectangle {
        anchors.fill: parent
        color: "transparent"
        border.color: Qt.rgba(0, 0, 0, 0.16)
        border.width: 1
    }
}
