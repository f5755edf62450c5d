import QtQuick
import QtQuick.Controls.Basic
import Klarinto

// A scroll view whose vertical bar stays in sight while there is more to scroll to.
ScrollView {
    id: control
    ScrollBar.vertical: KlarintoScrollBar {
        parent: control
        x: control.mirrored ? 0 : control.width - width
        y: control.topPadding
        height: control.availableHeight
        active: control.ScrollBar.horizontal.active
    }
}
