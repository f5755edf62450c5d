import QtQuick
import QtQuick.Templates as T

// Keeps the keyboard inside `scope` while `active`: Tab past its last control comes round to its
// first and Shift+Tab past the first to the last, however the window would move focus on; focus
// taken out any other way (a click behind a dimmed backdrop, a shortcut) goes back where it was.
// Menus and file dialogs opened from inside live in the window's popup layer and keep the keyboard.
// Traps nest: one inside another's scope (a sheet over a panel) holds the keyboard to the smaller.
Item {
    id: root
    property Item scope: null
    property bool active: false
    // The control of the scope that last held the keyboard.
    property Item lastFocusInside: null

    function holds(item) {
        for (let i = item; i; i = i.parent)
            if (i === scope) return true
        return false
    }
    function inPopupLayer(item) {
        const layer = T.Overlay.overlay
        for (let i = item; i; i = i.parent)
            if (i === layer) return true
        return false
    }
    // The ends of the scope's stretch of the window's focus chain, walked from an item inside it.
    function chainEnd(from, forward) {
        let end = from
        for (let guard = 0; guard < 1000; ++guard) {
            const next = end.nextItemInFocusChain(forward)
            if (!next || next === from || !holds(next)) break
            end = next
        }
        return end
    }
    // The first control of the scope that the keyboard reaches, or null.
    function firstControl() {
        if (!scope) return null
        const next = scope.nextItemInFocusChain(true)
        return next && holds(next) ? next : null
    }
    // Tab and Shift+Tab inside the scope, handed over by the scope's Keys handler: the window's
    // own traversal would first leave the scope (and a correction made while it runs is undone).
    function tab(forward) {
        const item = root.Window.activeFocusItem
        if (!item || !holds(item)) return false
        let next = item.nextItemInFocusChain(forward)
        if (!next || !holds(next)) next = chainEnd(item, !forward)
        next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
        return true
    }
    function keepFocusInside() {
        const item = root.Window.activeFocusItem
        if (!item || !scope) return
        if (holds(item)) {
            lastFocusInside = item
            return
        }
        if (inPopupLayer(item)) return
        // The window may still be moving the focus (Tab) and hand it out again after a correction
        // made now: the correction is made again once the window is done.
        if (pendingTarget) return
        const from = lastFocusInside && holds(lastFocusInside) ? lastFocusInside : null
        lastFocusInside = null
        if (!from) {
            const first = firstControl()
            if (first) first.forceActiveFocus(Qt.TabFocusReason)
            else scope.forceActiveFocus()
            return
        }
        // Leaving from the last control (Tab) wraps to the first, from the first (Shift+Tab) to
        // the last; focus taken away from any other control goes back where it was. (The item
        // the window moved to is no guide: its chain wraps round the whole window.)
        const first = chainEnd(from, false)
        const last = chainEnd(from, true)
        let target = from
        if (from === last && from !== first) target = first
        else if (from === first && from !== last) target = last
        pendingTarget = target
        target.forceActiveFocus(Qt.TabFocusReason)
        Qt.callLater(() => {
            const again = pendingTarget
            pendingTarget = null
            if (again && root.active && !holds(root.Window.activeFocusItem)) again.forceActiveFocus(Qt.TabFocusReason)
        })
    }
    property Item pendingTarget: null
    onActiveChanged: if (!active) lastFocusInside = null
    Connections {
        target: root.Window.window
        enabled: root.active
        // The focus also moves while the window takes its items down, this one among them.
        function onActiveFocusItemChanged() {
            const trap = root
            if (trap) trap.keepFocusInside()
        }
    }
}
