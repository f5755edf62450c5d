import QtQuick
import Klarinto

// Three bars in teal, blue and violet; the outer ones breathe while animated, and only while the
// wave is in sight: shown in a window that is on screen. The breathing is drawn at the pace of
// KlarintoMotion.waveFrameInterval, not at the display's rate.
Item {
    id: root
    property real size: 28
    property bool animated: false
    readonly property bool pulsing: animated && !KlarintoMotion.reduceMotion && visible && KlarintoOnScreen.exposed
    readonly property var heights: [27 / 41, 1, 33 / 41]
    // Milliseconds since the breathing began.
    property real breath: 0

    implicitWidth: size * 38 / 41
    implicitHeight: size

    Timer {
        interval: KlarintoMotion.waveFrameInterval
        repeat: true
        running: root.pulsing
        property double startedAt: 0
        onRunningChanged: {
            startedAt = Date.now()
            root.breath = 0
        }
        onTriggered: root.breath = Date.now() - startedAt
    }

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
                // Full height at once when the breathing stops.
                transform: Scale {
                    origin.x: bar.width / 2
                    origin.y: bar.height / 2
                    yScale: root.pulsing ? KlarintoMotion.waveBarScale(bar.index, root.breath) : 1
                }
            }
        }
    }
}
