import QtQuick
import Klarinto

// The keyboard in a sheet or dialog, the same in all of them: put the sheet's content in it and
// bind `shown` to whether the sheet shows. Shown, it takes the keyboard to its first control (or
// to `initialFocusItem`, or to what `takeFocus` chooses), keeps Tab and Shift+Tab going round its
// controls, and scrolls its text by Up, Down, Page Up, Page Down, Home and End wherever a control
// leaves these keys unused; gone, it gives the keyboard back to what held it before the sheet
// opened (`opener`), or, when that is gone too, to what `fallbackFocus` chooses. A sheet opened over
// another (the entry editor over the dictionary panel) holds the keyboard to the smaller.
FocusScope {
    id: root
    property bool shown: false
    // What the arrow and page keys scroll when the focused control is not inside a scrolling view
    // of the sheet: the sheet's text.
    property Flickable scrollTarget: null
    property Item initialFocusItem: null
    // Instead of the first control: a function that gives the keyboard to the sheet's own choice.
    property var takeFocus: null
    // The item that held the keyboard before the sheet opened; found when it opens, or given by a
    // presenter that opens the sheet in a window of its own.
    property Item opener: null
    // When the opener is gone or hidden by the time the sheet closes (a list row rebuilt): a
    // function that gives the keyboard to another control outside the sheet.
    property var fallbackFocus: null
    // Whether Escape is the sheet's (escapePressed); a popup closes by Escape itself and leaves it.
    property bool handlesEscape: false
    // Escape, unless a control inside used it.
    signal escapePressed()

    function holds(item) {
        for (let i = item; i; i = i.parent)
            if (i === root) return true
        return false
    }
    function enter() {
        const focused = root.Window.activeFocusItem
        if (!root.opener && focused && !holds(focused)) root.opener = focused
        trap.active = true
        if (typeof root.takeFocus === "function") root.takeFocus()
        else if (root.initialFocusItem && root.initialFocusItem.visible) root.initialFocusItem.forceActiveFocus(Qt.TabFocusReason)
        else {
            const first = trap.firstControl()
            if (first) first.forceActiveFocus(Qt.TabFocusReason)
            else root.forceActiveFocus()
        }
    }
    function leave() {
        trap.active = false
        const back = root.opener
        root.opener = null
        const hadKeyboard = holds(root.Window.activeFocusItem) || !root.Window.activeFocusItem
                            || root.Window.activeFocusItem === root.Window.contentItem
        if (!hadKeyboard) return
        const giveBack = () => {
            // A sheet made for one showing may be gone by the second try.
            if (!root) return
            const focused = root.Window.activeFocusItem
            // Only while nothing else took the keyboard since.
            if (focused && focused !== root.Window.contentItem && !holds(focused)) return
            if (back && back.visible && back.enabled) back.forceActiveFocus(Qt.TabFocusReason)
            else if (typeof root.fallbackFocus === "function") root.fallbackFocus()
        }
        giveBack()
        // A popup that closes moves the keyboard to the window itself once it has gone; it comes
        // back from there.
        Qt.callLater(giveBack)
    }
    onShownChanged: shown ? enter() : leave()
    Component.onCompleted: if (shown) enter()

    function scroll(flickable, key) {
        const maxY = Math.max(0, flickable.contentHeight - flickable.height)
        const page = Math.max(40, flickable.height - 40)
        let to = flickable.contentY
        switch (key) {
        case Qt.Key_Down: to += 40; break
        case Qt.Key_Up: to -= 40; break
        case Qt.Key_PageDown: to += page; break
        case Qt.Key_PageUp: to -= page; break
        case Qt.Key_Home: to = 0; break
        case Qt.Key_End: to = maxY; break
        default: return false
        }
        flickable.contentY = Math.max(0, Math.min(maxY, to))
        return true
    }
    // The scrolling view the focused control lies in, else the sheet's text.
    function scrollingView() {
        for (let i = root.Window.activeFocusItem; i && i !== root; i = i.parent)
            if (i instanceof Flickable && i.contentHeight > i.height + 1) return i
        return root.scrollTarget
    }

    Keys.onTabPressed: (event) => event.accepted = trap.active && trap.tab(true)
    Keys.onBacktabPressed: (event) => event.accepted = trap.active && trap.tab(false)
    Keys.onEscapePressed: (event) => {
        event.accepted = root.handlesEscape
        if (root.handlesEscape) root.escapePressed()
    }
    Keys.onPressed: (event) => {
        if (event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier)) return
        const view = root.scrollingView()
        event.accepted = view !== null && root.scroll(view, event.key)
    }

    KlarintoFocusTrap {
        id: trap
        scope: root
    }
}
