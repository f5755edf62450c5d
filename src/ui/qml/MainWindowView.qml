import QtQuick
import QtQuick.Controls.Basic
import Klarinto
import Klarinto.Models

// The main window's content: the onboarding wizard until onboarding is complete, the status
// dashboard afterwards, and the short notice that onboarding is done.
Item {
    id: root
    required property MainWindowModel model
    // The window's own actions, given by its host.
    property var dismissWindow: function() {}
    property var openSettings: function() {}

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
        objectName: "statusDashboard"
        anchors.fill: parent
        active: root.model.hasCompletedOnboarding
        sourceComponent: Item {}
    }

    Rectangle {
        id: notice
        objectName: "onboardingCompletionNotice"
        readonly property bool shown: root.model.showsCompletionNotice
        anchors.horizontalCenter: parent.horizontalCenter
        y: shown ? 16 : -height - 12
        opacity: shown ? 1 : 0
        visible: opacity > 0
        width: noticeLabel.implicitWidth + 32
        height: noticeLabel.implicitHeight + 24
        radius: height / 2
        color: KlarintoPalette.successBackground
        border.width: 1
        border.color: Qt.rgba(KlarintoPalette.successText.r, KlarintoPalette.successText.g, KlarintoPalette.successText.b, 0.18)
        Behavior on y { NumberAnimation { duration: 200; easing.type: notice.shown ? Easing.OutQuad : Easing.InQuad } }
        Behavior on opacity { NumberAnimation { duration: 200; easing.type: notice.shown ? Easing.OutQuad : Easing.InQuad } }
        Rectangle {
            // Shadow of black at 10 %, 5 points down.
            z: -1
            anchors.fill: parent
            anchors.topMargin: 5
            anchors.bottomMargin: -5
            radius: parent.radius
            color: Qt.rgba(0, 0, 0, 0.08)
        }
        SymbolLabel {
            id: noticeLabel
            anchors.centerIn: parent
            symbol: "checkmark.circle.fill"
            text: "Klarinto is klaar voor gebruik"
            font: KlarintoTypography.label
            color: KlarintoPalette.successText
        }
    }
}
