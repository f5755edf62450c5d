import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Klarinto

// Asks before a destructive or disruptive settings action: a title, a message, "Annuleer" and the
// confirming button. Choosing either button, Escape or a click beside it closes it. The keyboard
// starts on "Annuleer", stays in the dialog and goes back to where it was (KlarintoSheetScope).
Dialog {
    id: dialog
    // Whether the view model wants it shown.
    property bool shown: false
    property string message
    property string confirmText
    property bool destructive: false
    signal confirmed()
    // Closed in any way; the model's flag follows.
    signal dismissed()

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: parent ? Math.min(400, parent.width - 32) : 400
    modal: true
    padding: 22
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onShownChanged: shown ? open() : close()
    Component.onCompleted: if (shown) open()
    onClosed: dismissed()

    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.22) }
    background: Item {
        KlarintoShadow { anchors.fill: parent; radius: 14; strength: 0.14; blur: 16; offsetY: 6 }
        Rectangle {
            anchors.fill: parent
            radius: 14
            color: KlarintoPalette.canvas
            border.color: KlarintoPalette.hairline
            border.width: 1
        }
    }
    header: null
    contentItem: KlarintoSheetScope {
        shown: dialog.visible
        implicitWidth: column.implicitWidth
        implicitHeight: column.implicitHeight
        ColumnLayout {
            id: column
            anchors.fill: parent
            spacing: 12
            KlarintoText {
                Layout.fillWidth: true
                text: dialog.title
                font: KlarintoTypography.headline
                color: KlarintoPalette.ink
                wrapMode: Text.Wrap
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            KlarintoText {
                Layout.fillWidth: true
                text: dialog.message
                font: KlarintoTypography.callout
                color: KlarintoPalette.secondaryText
                wrapMode: Text.Wrap
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 6
                spacing: 10
                Item { Layout.fillWidth: true }
                KlarintoSecondaryButton {
                    objectName: "cancelButton"
                    text: "Annuleer"
                    onClicked: dialog.close()
                }
                KlarintoPrimaryButton {
                    objectName: "confirmButton"
                    text: dialog.confirmText
                    fill: dialog.destructive ? KlarintoPalette.dangerText : KlarintoPalette.ink
                    onClicked: dialog.confirmed()
                }
            }
        }
    }
}
