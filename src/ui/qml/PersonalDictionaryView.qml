import QtQuick
import QtQuick.Controls.Basic
import Klarinto
import Klarinto.Models

// The personal-dictionary panel: a header with a close button above the dictionary section.
// Each panel holds its own list state, so a new panel starts with no search, editor or message.
FocusScope {
    id: root
    property PersonalDictionaryStore store: null
    // Where the entry editor is shown: the overlay's whole area (the panel can be narrower than
    // the editor).
    property Item sheetHost: null
    readonly property PersonalDictionaryListModel list: listModel
    signal closeRequested()

    implicitWidth: 520
    implicitHeight: 620

    PersonalDictionaryListModel { id: listModel; store: root.store }
    Component.onCompleted: listModel.load()

    Keys.onEscapePressed: root.closeRequested()
    // Gives the keyboard to the panel's first control: the search field, or the add button.
    function focusFirstControl() { section.focusFirstControl() }

    KlarintoShadow {
        anchors.fill: parent
        radius: 22
        strength: 0.16
        blur: 20
        offsetY: 10
    }

    Rectangle {
        id: body
        anchors.fill: parent
        radius: 22
        color: KlarintoPalette.canvas
        palette.highlight: KlarintoPalette.accent
        palette.button: KlarintoPalette.secondaryButtonFill
        palette.buttonText: KlarintoPalette.ink
        palette.text: KlarintoPalette.ink
        palette.windowText: KlarintoPalette.ink

        Item {
            id: header
            width: parent.width
            height: Math.max(titleText.implicitHeight, closeButton.implicitHeight) + 24
            KlarintoText {
                id: titleText
                x: 16
                anchors.verticalCenter: parent.verticalCenter
                text: "Persoonlijk woordenboek"
                font: KlarintoTypography.title
                color: KlarintoPalette.ink
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            KlarintoSecondaryButton {
                id: closeButton
                objectName: "closePersonalDictionary"
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                width: 24
                height: 24
                implicitHeight: 24
                horizontalPadding: 0
                Accessible.name: "Sluit woordenboek"
                onClicked: root.closeRequested()
                contentItem: Item {
                    SymbolImage {
                        anchors.centerIn: parent
                        symbol: "xmark"
                        size: 13
                        color: KlarintoPalette.ink
                    }
                }
            }
        }
        Rectangle {
            id: divider
            anchors.top: header.bottom
            width: parent.width
            height: 1
            color: KlarintoPalette.hairline
        }
        PersonalDictionarySettingsSection {
            id: section
            objectName: "personalDictionarySection"
            anchors.top: divider.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            // Scrolled content stays clear of the rounded lower corners.
            anchors.bottomMargin: 10
            list: listModel
            sheetHost: root.sheetHost ? root.sheetHost : root
            focus: true
        }
    }
    // The inner border, drawn over the content.
    Rectangle {
        anchors.fill: parent
        radius: 22
        color: "transparent"
        border.width: 1
        border.color: KlarintoPalette.cardStroke
    }
}
