import QtQuick
import QtQuick.Window
import Klarinto

// The main window; the onboarding wizard and the status dashboard fill it.
Window {
    title: "Klarinto"
    color: KlarintoPalette.canvas
    visible: false

    MainWindowView {
        anchors.fill: parent
        model: mainWindowModel
        dismissWindow: function() { appDelegate.dismissWindow() }
    }
}
