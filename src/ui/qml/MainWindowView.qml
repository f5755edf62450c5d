import QtQuick
import QtQuick.Controls.Basic
import Klarinto
import Klarinto.Models

// The main window's content: the onboarding wizard until onboarding is complete, the status
// dashboard afterwards, and the short notice that onboarding is done.
Item {
    id: root
    required property MainWindowModel model
    // Passed on to the dashboard: the dictation controller, its permission manager, the update
    // component and the window's own actions, given by the host.
    property QtObject controller: null
    property QtObject permissionManager: null
    property QtObject updater: null
    property var dismissWindow: null
    property var openSettings: null

    palette.highlight: KlarintoPalette.accent
    palette.button: KlarintoPalette.surface
    palette.buttonText: KlarintoPalette.ink
    palette.text: KlarintoPalette.ink
    palette.base: "white"
    palette.window: KlarintoPalette.canvas
    palette.windowText: KlarintoPalette.ink

    KlarintoCanvasBackground { anchors.fill: parent }

    // A new wizard (after a restart of onboarding) gets a new view, so every exercise starts over.
    Repeater {
        model: root.model.onboarding ? [root.model.onboarding] : []
        KlarintoOnboardingView {
            required property var modelData
            width: root.width
            height: root.height
            wizard: modelData
        }
    }

    Loader {
        id: dashboard
        objectName: "dashboardLoader"
        anchors.fill: parent
        active: root.model.hasCompletedOnboarding
        onActiveChanged: if (active) show()
        Component.onCompleted: if (active) show()
        function show() {
            setSource("qrc:/Klarinto/KlarintoStatusView.qml", {
                model: root.model.status,
                controller: root.controller,
                permissionManager: root.permissionManager,
                updater: root.updater,
                openSettings: root.openSettings,
                dismissWindow: root.dismissWindow
            })
        }
    }

    OnboardingCompletionNotice {
        objectName: "onboardingCompletionNotice"
        shown: root.model.showsCompletionNotice
        anchors.horizontalCenter: parent.horizontalCenter
    }
}
