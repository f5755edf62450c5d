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
    // Inside the settings window, narrower than 560 (down to the smallest window), rather than in a
    // window of its own.
    readonly property real narrowestWidth: 360
    // The keyboard starts on the text, which the arrow and page keys scroll from anywhere in the
    // sheet; Escape closes it (SheetBackdrop).
    readonly property Item initialFocusItem: scroller
    readonly property Flickable scrollTarget: scroller.contentItem
    color: KlarintoPalette.canvas
    palette.highlight: KlarintoPalette.accent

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
        objectName: "documentScroll"
        // The text lines up with the title; its focus ring keeps clear of the letters.
        x: 14
        y: header.y + header.height + 12
        width: parent.width - 28
        height: parent.height - y - 14
        leftPadding: 8
        rightPadding: 8
        topPadding: 4
        bottomPadding: 4
        contentWidth: availableWidth
        // A stop of the keyboard, read as the document.
        focusPolicy: Qt.TabFocus
        Accessible.role: Accessible.Document
        Accessible.name: title.text
        background: Item { KlarintoFocusRing { shown: scroller.visualFocus; radius: 8 } }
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
            // Read out as well as shown.
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
