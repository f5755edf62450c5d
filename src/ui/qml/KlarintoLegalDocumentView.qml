import QtQuick
import QtQuick.Controls.Basic
import Klarinto

// One legal text in a sheet: its title, "Sluit" (also Escape) and the scrolling, selectable text.
Rectangle {
    id: root
    // "privacy" or "openSource".
    required property string document
    signal dismissRequested()

    implicitWidth: 560
    implicitHeight: 520
    // Inside the settings window, narrower than 560, rather than in a window of its own.
    readonly property real narrowestWidth: 460
    color: KlarintoPalette.canvas
    palette.highlight: KlarintoPalette.accent

    Shortcut { sequence: "Escape"; onActivated: root.dismissRequested() }

    Item {
        id: header
        x: 22
        y: 22
        width: parent.width - 44
        height: Math.max(title.implicitHeight, closeButton.implicitHeight)
        KlarintoText {
            id: title
            anchors.verticalCenter: parent.verticalCenter
            text: KlarintoLegalDocuments.title(root.document)
            font: KlarintoTypography.title
            color: KlarintoPalette.ink
        }
        KlarintoSecondaryButton {
            id: closeButton
            objectName: "closeButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: "Sluit"
            onClicked: root.dismissRequested()
        }
    }
    KlarintoScrollView {
        id: scroller
        x: 22
        y: header.y + header.height + 16
        width: parent.width - 44
        height: parent.height - y - 22
        contentWidth: availableWidth
        TextEdit {
            objectName: "documentText"
            // Clear of the scroll bar.
            width: scroller.availableWidth - 16
            text: KlarintoLegalDocuments.text(root.document)
            font: KlarintoTypography.footnote
            color: KlarintoPalette.ink
            readOnly: true
            selectByMouse: true
            selectByKeyboard: true
            wrapMode: Text.Wrap
            textFormat: TextEdit.PlainText
        }
    }
}
