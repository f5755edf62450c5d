import QtQuick
import Klarinto

// Three bars in teal, blue and violet; the outer ones breathe while animated, and only while the
// wave is in sight: shown in a window that is on screen.
Item {
    id: root
    property real size: 28
    property bool animated: false
    readonly property bool pulsing: animated && !KlarintoMotion.reduceMotion && visible && KlarintoOnScreen.exposed
    readonly property var heights: [27 / 41, 1, 33 / 41]

    implicitWidth: size * 38 / 41
    implicitHeight: size

    Row {
        anchors.centerIn: parent
        spacing: root.size * 4 / 41
        Repeater {
            model: [KlarintoPalette.teal, KlarintoPalette.blue, KlarintoPalette.violet]
            Rectangle {
                id: bar
                required property color modelData
                required property int index
                objectName: "waveBar" + index
                anchors.verticalCenter: parent.verticalCenter
                width: root.size * 10 / 41
                height: root.size * root.heights[index]
                radius: width / 2
                color: modelData
                transform: Scale {
                    id: barScale
                    origin.x: bar.width / 2
                    origin.y: bar.height / 2
                    yScale: 1
                }
                SequentialAnimation {
                    running: root.pulsing && bar.index !== 1
                    loops: Animation.Infinite
                    onRunningChanged: if (!running) barScale.yScale = 1
                    PauseAnimation { duration: bar.index * 150 }
                    SequentialAnimation {
                        loops: Animation.Infinite
                        NumberAnimation { target: barScale; property: "yScale"; from: 1; to: 0.72; duration: 700; easing.type: Easing.InOutQuad }
                        NumberAnimation { target: barScale; property: "yScale"; from: 0.72; to: 1; duration: 700; easing.type: Easing.InOutQuad }
                    }
                }
            }
        }
    }
}
