import QtQuick
import Klarinto

// The short notice at the top of the main window that onboarding is done: it drops in while
// `shown` and slides back up afterwards.
Rectangle {
    id: notice
    property bool shown: false
    // Floats over the window's content.
    z: 1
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
    KlarintoShadow {
        z: -1
        anchors.fill: parent
        radius: parent.radius
        strength: 0.10
        blur: 10
        offsetY: 5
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
