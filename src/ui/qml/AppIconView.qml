import QtQuick
import Klarinto

// The round icon of the program a text was dictated into: its desktop entry's icon, or its
// initial on a tinted circle when it has none.
Item {
    id: root
    property string iconName
    property string initial
    property color accent: KlarintoPalette.chartTeal
    readonly property bool showsIcon: icon.status === Image.Ready && icon.implicitWidth > 0

    implicitWidth: 28
    implicitHeight: 28
    Accessible.ignored: true

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        visible: !root.showsIcon
        color: Qt.rgba(root.accent.r, root.accent.g, root.accent.b, 0.22)
        Text {
            objectName: "appInitial"
            anchors.centerIn: parent
            text: root.initial
            font: KlarintoTypography.label
            color: KlarintoPalette.ink
        }
    }
    Image {
        id: icon
        anchors.fill: parent
        visible: root.showsIcon
        source: root.iconName.length ? "image://appicon/" + root.iconName : ""
        sourceSize: Qt.size(56, 56)
        smooth: true
        mipmap: true
    }
}
