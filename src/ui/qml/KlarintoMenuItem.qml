import QtQuick
import QtQuick.Controls.Basic

// An entry of the program's menus. A screen reader presses it as a click does: this Qt offers a
// menu item's press action only to an item that handles it.
MenuItem {
    Accessible.onPressAction: triggered()
}
