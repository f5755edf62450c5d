import QtQuick
import QtQuick.Controls.Basic
import Klarinto

// A pop-up menu of a form: white, hairline border, the focus ring when the keyboard reaches it.
// The chosen value is a plain text, so a screen reader meets the picker by its name and value
// alone, not an unnamed text field inside it.
ComboBox {
    id: control
    font: KlarintoTypography.callout
    property real fieldHeight: 32
    contentItem: Text {
        leftPadding: 12
        rightPadding: control.indicator ? control.indicator.width + control.spacing : 12
        text: control.displayText
        font: control.font
        color: KlarintoPalette.ink
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    background: Rectangle {
        implicitHeight: control.fieldHeight
        radius: 7
        color: "white"
        border.width: 1
        border.color: Qt.rgba(0, 0, 0, 0.14)
        KlarintoFocusRing { shown: control.visualFocus; radius: 7 + gap + border.width }
    }
    // The list opens in the window's overlay, which has none of the picker's font: it gets the
    // picker's letter and the design's light panel, as the program's other menus.
    delegate: Component {
        ItemDelegate {
            id: option
            required property int index
            required property var modelData
            width: ListView.view ? ListView.view.width : implicitWidth
            text: modelData
            font: control.font
            highlighted: control.highlightedIndex === index
            hoverEnabled: control.hoverEnabled
            leftPadding: 10
            rightPadding: 10
            contentItem: Text {
                text: option.text
                font: option.font
                color: KlarintoPalette.ink
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                implicitHeight: 30
                radius: 6
                color: option.highlighted ? KlarintoPalette.surface : "transparent"
                border.width: control.currentIndex === option.index ? 1 : 0
                border.color: KlarintoPalette.hairline
            }
        }
    }
    popup: Popup {
        y: control.height + 4
        width: control.width
        implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
        padding: 5
        font: control.font
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: control.popup.visible ? control.delegateModel : null
            currentIndex: control.highlightedIndex
            boundsBehavior: Flickable.StopAtBounds
        }
        background: Item {
            KlarintoShadow { anchors.fill: parent; radius: 10; strength: 0.10; blur: 8; offsetY: 2 }
            Rectangle { anchors.fill: parent; radius: 10; color: KlarintoPalette.white97; border.color: KlarintoPalette.hairline }
        }
    }
}
