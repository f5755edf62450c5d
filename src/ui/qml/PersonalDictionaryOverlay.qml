import QtQuick
import Klarinto
import Klarinto.Models

// Presents the personal-dictionary panel over a whole window: a dimmed backdrop with the panel
// centred on it. Put it last in the window's content and let it fill the window:
//
//     property alias showsPersonalDictionary: dictionaryOverlay.isPresented
//     PersonalDictionaryOverlay {
//         id: dictionaryOverlay
//         anchors.fill: parent
//         store: dictationController.personalDictionaryStore
//     }
//
// Setting isPresented opens it; the close button, Escape and a click beside the panel set it to
// false. A host that binds isPresented to a flag of its own instead clears that flag on dismissed()
// (the overlay then leaves the binding alone). Changes are in the store as they are made; the
// search, the editor and the messages start afresh at every showing.
FocusScope {
    id: root
    property bool isPresented: false
    property PersonalDictionaryStore store: null
    // Emitted when the overlay closes itself, before isPresented turns false.
    signal dismissed()

    readonly property size panelSize: PersonalDictionaryOverlayLayout.panelSize(width, height)

    function dismiss() {
        if (!isPresented) return
        dismissed()
        if (isPresented) isPresented = false
    }

    z: 100
    visible: isPresented || opacity > 0
    opacity: isPresented ? 1 : 0
    Behavior on opacity { NumberAnimation { duration: 160; easing.type: Easing.InOutQuad } }

    function showPanel() {
        // A panel still fading out is replaced: each showing starts from scratch.
        panelLoader.active = false
        panelLoader.active = true
    }
    onIsPresentedChanged: if (isPresented) showPanel()
    Component.onCompleted: if (isPresented) showPanel()
    Keys.onEscapePressed: root.dismiss()

    Rectangle {
        objectName: "personalDictionaryBackdrop"
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.18)
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            onClicked: root.dismiss()
            onWheel: (wheel) => wheel.accepted = true
        }
    }

    // The keyboard is the panel's while it shows, starting on its first control (where a screen
    // reader reads it out), and goes back to where it was when the panel closes.
    KlarintoSheetScope {
        id: scope
        anchors.fill: parent
        shown: root.isPresented && panelLoader.item !== null
        takeFocus: () => panelLoader.item.focusFirstControl()
        handlesEscape: true
        onEscapePressed: root.dismiss()

        Loader {
            id: panelLoader
            objectName: "personalDictionaryPanelLoader"
            active: false
            width: root.panelSize.width
            height: root.panelSize.height
            x: Math.round((root.width - width) / 2)
            y: Math.round((root.height - height) / 2)
            sourceComponent: PersonalDictionaryView {
                store: root.store
                // The entry editor covers the whole overlay, inside the panel's hold on the keyboard.
                sheetHost: scope
                onCloseRequested: root.dismiss()
            }
        }
    }
    // The panel goes once it has faded out.
    onVisibleChanged: if (!visible && !isPresented) panelLoader.active = false
}
