import QtQuick
import QtQuick.Window
import Klarinto

// The main window; the onboarding wizard and the status dashboard fill it.
Window {
    id: window
    // The context property, under a name the view's own property does not hide.
    readonly property QtObject permissions: permissionManager
    title: "Klarinto"
    color: KlarintoPalette.canvas
    visible: false

    MainWindowView {
        anchors.fill: parent
        model: mainWindowModel
        controller: dictationController
        permissionManager: window.permissions
        updater: klarintoUpdater
        dismissWindow: function() { appDelegate.dismissWindow() }
        openSettings: function() { appDelegate.openSettings() }
        quit: function() { appDelegate.quit() }
    }
}
