import QtQuick
import Klarinto

// A frosted rounded container; content goes into its default property.
Item {
    id: root
    default property alias content: inner.data
    property real padding: 18
    property bool hoverLift: false
    readonly property bool lifted: hoverLift && hover.hovered

    implicitWidth: inner.childrenRect.width + 2 * padding
    implicitHeight: inner.childrenRect.height + 2 * padding
    transform: Translate { y: root.lifted ? -1.5 : 0; Behavior on y { enabled: root.hoverLift; NumberAnimation { duration: 1200; easing.type: Easing.OutQuad } } }

    HoverHandler { id: hover }
    KlarintoShadow {
        anchors.fill: background
        radius: 20
        strength: root.lifted ? 0.06 : 0.05
        blur: root.lifted ? 7 : 2
        offsetY: root.lifted ? 5 : 1
    }
    KlarintoVisualEffectBlur { id: background; anchors.fill: parent; radius: 20 }
    Rectangle {
        anchors.fill: parent
        radius: 20
        color: KlarintoPalette.cardFill
        border.color: KlarintoPalette.cardStroke
        border.width: 1
    }
    Item {
        id: inner
        anchors.fill: parent
        anchors.margins: root.padding
    }
}
