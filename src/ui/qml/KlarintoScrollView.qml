import QtQuick
import QtQuick.Controls.Basic
import Klarinto

// A scroll view whose vertical bar stays in sight while there is more to scroll to, and that
// scrolls the control the keyboard reaches into sight.
ScrollView {
    id: control
    KlarintoFocusReveal { flickable: control.contentItem }
    ScrollBar.vertical: KlarintoScrollBar {
        parent: control
        x: control.mirrored ? 0 : control.width - width
        y: control.topPadding
        height: control.availableHeight
        active: control.ScrollBar.horizontal.active
    }
}
