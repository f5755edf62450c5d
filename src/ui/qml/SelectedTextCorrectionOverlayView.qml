import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Klarinto

// The word-correction panel: the form for a selected word, or why no correction could open.
Item {
    id: root
    required property WordCorrectionPanelModel model
    // Room around the card for its shadow.
    readonly property int shadowMargin: 28
    // Without a compositor the window is cut to the card (nothing behind it shows through the
    // margin): no shadow then, and a card edge without the half-covered pixels that would show
    // dark against the cut.
    property bool opaqueBackdrop: false

    implicitWidth: root.model.cardWidth + 2 * shadowMargin
    implicitHeight: card.height + 2 * shadowMargin + 8
    visible: root.model.showsForm || root.model.showsMessage

    // Shadow: ink at 0.16, eight points down, its edge fading out over 20 points. Stacked faint
    // layers stand in for a blur, which the window may not be able to draw.
    Repeater {
        model: root.opaqueBackdrop ? 0 : 10
        Rectangle {
            required property int index
            readonly property real spread: 2 * index - 9
            x: card.x - spread
            y: card.y + 8 - spread
            width: card.width + 2 * spread
            height: card.height + 2 * spread
            radius: card.radius + Math.max(spread, -card.radius)
            color: Qt.rgba(KlarintoPalette.ink.r, KlarintoPalette.ink.g, KlarintoPalette.ink.b, 0.016)
        }
    }
    Rectangle {
        id: card
        objectName: "card"
        x: root.shadowMargin
        y: root.shadowMargin
        width: root.model.cardWidth
        height: (root.model.showsForm ? form.implicitHeight : messageCard.implicitHeight) + 44
        radius: 20
        antialiasing: !root.opaqueBackdrop
        // Without a compositor the screen shows a colour's light only as far as it is opaque: a
        // see-through fill or rim would show dark. The flat card is white, its rim the stroke laid
        // over white.
        color: root.opaqueBackdrop ? "white" : KlarintoPalette.white97
        border.color: root.opaqueBackdrop ? Qt.tint("white", KlarintoPalette.hairlineStroke) : KlarintoPalette.hairlineStroke
        border.width: 1
        palette.highlight: KlarintoPalette.accent
        palette.button: KlarintoPalette.secondaryButtonFill
        palette.buttonText: KlarintoPalette.ink

        // The user can drag the card by its background.
        DragHandler { target: null; onActiveChanged: if (active) root.Window.window.startSystemMove() }

        ColumnLayout {
            id: form
            objectName: "correctionForm"
            visible: root.model.showsForm
            x: 22
            y: 22
            width: parent.width - 44
            spacing: 16

            RowLayout {
                Layout.fillWidth: true
                ColumnLayout {
                    spacing: 4
                    KlarintoText { text: "Correctie onthouden"; font: KlarintoTypography.title; color: KlarintoPalette.ink }
                    KlarintoText { text: "Alleen lokaal op deze computer"; font: KlarintoTypography.footnote; color: KlarintoPalette.secondaryText }
                }
                Item { Layout.fillWidth: true }
                SymbolImage { Layout.alignment: Qt.AlignTop; symbol: "text.badge.checkmark"; color: KlarintoPalette.aiAccent; size: 22 }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                KlarintoText { text: "Klarinto schreef"; font: KlarintoTypography.footnote; color: KlarintoPalette.secondaryText }
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: quote.height + 20
                    radius: 8
                    color: KlarintoPalette.fieldBackground
                    TextEdit {
                        id: quote
                        objectName: "selectedTextQuote"
                        x: 10
                        y: 10
                        width: parent.width - 20
                        // At most two lines.
                        height: Math.min(implicitHeight, 2 * quoteMetrics.height)
                        clip: true
                        text: root.model.selectedText
                        textFormat: TextEdit.PlainText
                        font: KlarintoTypography.body
                        color: KlarintoPalette.ink
                        readOnly: true
                        selectByMouse: true
                        wrapMode: Text.Wrap
                        FontMetrics { id: quoteMetrics; font: KlarintoTypography.body }
                    }
                }
            }
            KlarintoTextField {
                id: spelling
                objectName: "spellingField"
                Layout.fillWidth: true
                placeholderText: "Schrijf voortaan"
                text: root.model.preferredSpelling
                onTextEdited: root.model.preferredSpelling = text
                onAccepted: root.model.confirm()
                Accessible.name: "Schrijf voortaan"
                focus: root.model.showsForm
            }
            KlarintoSegmentedControl {
                objectName: "categoryControl"
                options: root.model.categoryTitles
                selection: root.model.categoryTitles[root.model.categoryIndex]
                segmentWidth: 90
                Layout.fillWidth: true
                accessibleLabel: "Type"
                onSelected: (option) => root.model.categoryIndex = root.model.categoryTitles.indexOf(option)
            }
            KlarintoText {
                objectName: "hintLine"
                Layout.fillWidth: true
                text: root.model.hintText
                font: KlarintoTypography.footnote
                color: root.model.showsValidationError ? KlarintoPalette.dangerText : KlarintoPalette.secondaryText
                wrapMode: Text.Wrap
            }
            RowLayout {
                Layout.fillWidth: true
                KlarintoSecondaryButton { objectName: "cancelButton"; text: "Annuleer"; onClicked: root.model.dismiss() }
                Item { Layout.fillWidth: true }
                KlarintoPrimaryButton { objectName: "confirmButton"; text: "Vervang en onthoud"; onClicked: root.model.confirm() }
            }
            Shortcut { enabled: root.model.showsForm; sequence: "Escape"; onActivated: root.model.dismiss() }
            Shortcut { enabled: root.model.showsForm; sequences: ["Return", "Enter"]; onActivated: root.model.confirm() }
        }

        ColumnLayout {
            id: messageCard
            objectName: "messageCard"
            visible: root.model.showsMessage
            x: 22
            y: 22
            width: parent.width - 44
            spacing: 16
            SymbolLabel { symbol: "exclamationmark.circle"; text: "Correctie niet geopend"; font: KlarintoTypography.title; color: KlarintoPalette.ink }
            KlarintoText {
                objectName: "messageText"
                Layout.fillWidth: true
                text: root.model.message
                font: KlarintoTypography.body
                color: KlarintoPalette.secondaryText
                wrapMode: Text.Wrap
            }
            KlarintoText {
                Layout.fillWidth: true
                text: root.model.retryInstruction
                font: KlarintoTypography.footnote
                color: KlarintoPalette.secondaryText
                wrapMode: Text.Wrap
            }
            RowLayout {
                Layout.fillWidth: true
                Item { Layout.fillWidth: true }
                KlarintoPrimaryButton { objectName: "closeButton"; text: "Sluit"; onClicked: root.model.dismiss() }
            }
            Shortcut { enabled: root.model.showsMessage; sequences: ["Return", "Enter"]; onActivated: root.model.dismiss() }
        }
    }
}
