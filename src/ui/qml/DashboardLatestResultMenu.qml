import QtQuick
import QtQuick.Controls.Basic
import Klarinto

// The round button with the further actions on the latest text; the model lists the items
// that apply now and performs the one chosen.
AbstractButton {
    id: root
    // [{action, title}], in menu order.
    property var items: []
    signal triggered(string action)

    objectName: "latestDictationActions"
    implicitWidth: 28
    implicitHeight: 28
    Accessible.role: Accessible.ButtonMenu
    Accessible.name: "Meer acties voor nieuwste dictatie"
    onClicked: menu.open()
    Accessible.onPressAction: clicked()

    background: Rectangle {
        radius: width / 2
        color: root.down ? KlarintoPalette.secondaryButtonFill : KlarintoPalette.surface
        KlarintoFocusRing { shown: root.visualFocus }
    }
    contentItem: Item {
        SymbolImage { anchors.centerIn: parent; symbol: "ellipsis"; size: 16; color: KlarintoPalette.ink }
    }

    KlarintoMenu {
        id: menu
        objectName: "latestDictationActionsMenu"
        // Under the button, its right edge on the button's: the menu opens into the card.
        x: root.width - width
        y: root.height + 4
        Instantiator {
            model: root.items
            delegate: KlarintoMenuItem {
                required property var modelData
                objectName: "latestDictationAction-" + modelData.action
                text: modelData.title
                onTriggered: root.triggered(modelData.action)
            }
            onObjectAdded: (index, item) => menu.insertItem(index, item)
            onObjectRemoved: (index, item) => menu.removeItem(item)
        }
    }
}
