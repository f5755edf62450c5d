import QtQuick
import QtQuick.Controls.Basic
import Klarinto

// An entry of the program's menus (KlarintoMenu): a rounded row that lights up under the pointer
// and the keyboard. `destructive` letters it in the danger tone. A screen reader presses it as a
// click does: this Qt offers a menu item's press action only to an item that handles it.
MenuItem {
    id: control
    property bool destructive: false
    Accessible.onPressAction: triggered()
    contentItem: Text {
        leftPadding: control.indicator && control.checkable ? control.indicator.width + control.spacing : 0
        text: control.text
        font: control.font
        color: control.destructive ? KlarintoPalette.dangerText : KlarintoPalette.ink
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        implicitWidth: 200
        implicitHeight: 34
        radius: 8
        color: control.highlighted ? KlarintoPalette.surface : "transparent"
        KlarintoFocusRing { shown: control.visualFocus; radius: 8 + gap + border.width }
    }
}
