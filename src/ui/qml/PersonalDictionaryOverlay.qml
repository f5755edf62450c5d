import QtQuick
import QtQuick.Templates as T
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
    // The item that had the keyboard before the panel took it, given back on close.
    property Item focusBeforePanel: null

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
        focusBeforePanel = root.Window.activeFocusItem
        root.forceActiveFocus()
    }
    onIsPresentedChanged: {
        if (isPresented) {
            showPanel()
        } else if (focusBeforePanel && root.activeFocus) {
            focusBeforePanel.forceActiveFocus()
            focusBeforePanel = null
        }
    }
    Component.onCompleted: if (isPresented) showPanel()
    Keys.onEscapePressed: root.dismiss()

    // The keyboard stays in the panel while it is shown: Tab past its last control comes round to
    // its first and Shift+Tab past the first to the last, however the window would move focus on.
    // Menus and file dialogs the panel opens live in the window's popup layer and keep the keyboard.
    property Item lastFocusInside: null
    function holds(item) {
        for (let i = item; i; i = i.parent)
            if (i === root) return true
        return false
    }
    function inPopupLayer(item) {
        const layer = T.Overlay.overlay
        for (let i = item; i; i = i.parent)
            if (i === layer) return true
        return false
    }
    // The ends of the panel's stretch of the window's focus chain, walked from an item inside it.
    function chainEnd(from, forward) {
        let end = from
        for (let guard = 0; guard < 1000; ++guard) {
            const next = end.nextItemInFocusChain(forward)
            if (!next || next === from || !holds(next)) break
            end = next
        }
        return end
    }
    function keepFocusInside() {
        const item = root.Window.activeFocusItem
        if (!item) return
        if (holds(item)) {
            lastFocusInside = item
            return
        }
        if (inPopupLayer(item)) return
        const from = lastFocusInside
        lastFocusInside = null
        if (!from) {
            root.forceActiveFocus()
            return
        }
        // Tab past the last control wraps to the first, Shift+Tab past the first to the last;
        // focus taken away any other way goes back where it was.
        let target = from
        if (item === from.nextItemInFocusChain(true)) target = chainEnd(from, false)
        else if (item === from.nextItemInFocusChain(false)) target = chainEnd(from, true)
        target.forceActiveFocus(Qt.TabFocusReason)
    }
    Connections {
        target: root.Window.window
        enabled: root.isPresented
        function onActiveFocusItemChanged() { root.keepFocusInside() }
    }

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

    Loader {
        id: panelLoader
        objectName: "personalDictionaryPanelLoader"
        active: false
        focus: true
        width: root.panelSize.width
        height: root.panelSize.height
        x: Math.round((root.width - width) / 2)
        y: Math.round((root.height - height) / 2)
        sourceComponent: PersonalDictionaryView {
            store: root.store
            sheetHost: root
            focus: true
            onCloseRequested: root.dismiss()
        }
    }
    // The panel goes once it has faded out.
    onVisibleChanged: if (!visible && !isPresented) panelLoader.active = false
}
