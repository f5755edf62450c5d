import QtQuick
import QtQuick.Controls.Basic
import Klarinto

// A scroll view whose vertical bar stays in sight while there is more to scroll to, and that
// scrolls the control the keyboard reaches into sight.
ScrollView {
    id: control
    readonly property ScrollBar verticalBar: ScrollBar.vertical
    ScrollBar.vertical.policy: ScrollBar.AlwaysOn
    ScrollBar.vertical.contentItem: Rectangle {
        implicitWidth: control.verticalBar.interactive ? 6 : 2
        radius: width / 2
        color: control.verticalBar.pressed ? KlarintoPalette.ink : KlarintoPalette.secondaryText
        opacity: control.verticalBar.size >= 1 ? 0 : control.verticalBar.active ? 0.7 : 0.45
    }
    // Held by a property and parented to the view itself, so it is not taken for the scrolled
    // content (a second child would leave the view unable to size its content).
    readonly property Item focusReveal: KlarintoFocusReveal {
        parent: control
        flickable: control.contentItem
    }
}
