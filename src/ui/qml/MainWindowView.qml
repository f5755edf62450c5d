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
    property var quit: null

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
                dismissWindow: root.dismissWindow,
                quit: root.quit
            })
        }
    }

    // What the user must know about the settings file (unreadable, damaged and set aside, or a
    // change that could not be stored), over the wizard's header, above the dashboard, until closed.
    Rectangle {
        id: settingsProblem
        objectName: "settingsProblemNotice"
        z: 1
        visible: root.model.settingsProblem.length > 0
        anchors.horizontalCenter: parent.horizontalCenter
        // Over the header, never over the wizard's buttons at the foot.
        anchors.top: parent.top
        anchors.topMargin: 16
        width: Math.min(parent.width - 32, 560)
        height: problemRow.implicitHeight + 24
        radius: 12
        color: KlarintoPalette.surface
        border.width: 1
        border.color: Qt.rgba(KlarintoPalette.warning.r, KlarintoPalette.warning.g, KlarintoPalette.warning.b, 0.45)
        Accessible.role: Accessible.AlertMessage
        Accessible.name: root.model.settingsProblem
        KlarintoShadow {
            z: -1
            anchors.fill: parent
            radius: parent.radius
            strength: 0.10
            blur: 10
            offsetY: 5
        }
        Row {
            id: problemRow
            x: 16
            y: 12
            spacing: 12
            SymbolLabel {
                anchors.verticalCenter: parent.verticalCenter
                width: settingsProblem.width - 32 - closeProblem.width - problemRow.spacing
                symbol: "exclamationmark.triangle.fill"
                text: root.model.settingsProblem
                font: KlarintoTypography.footnote
                color: KlarintoPalette.warningText
                symbolColor: KlarintoPalette.warning
            }
            KlarintoSecondaryButton {
                id: closeProblem
                objectName: "settingsProblemCloseButton"
                anchors.verticalCenter: parent.verticalCenter
                text: "Sluiten"
                Accessible.name: text
                onClicked: root.model.dismissSettingsProblem()
            }
        }
    }

    // The dashboard moves down while a notice shows, so that no notice covers its header's
    // buttons, and back up with the notice.
    property real dashboardInset: Math.max(notice.shown ? notice.height : 0,
                                           settingsProblem.visible ? settingsProblem.y + settingsProblem.height : 0)
    Behavior on dashboardInset { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
    Binding {
        target: dashboard.item
        when: dashboard.item !== null
        property: "topInset"
        value: root.dashboardInset
    }

    OnboardingCompletionNotice {
        id: notice
        objectName: "onboardingCompletionNotice"
        shown: root.model.showsCompletionNotice
        anchors.horizontalCenter: parent.horizontalCenter
    }
}
