import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Klarinto

// Corrects one word of the last transcript: once, or once and as a rule for later dictations.
Rectangle {
    id: root
    required property TermCorrectionSheetModel model
    signal dismissRequested()

    implicitWidth: 520
    implicitHeight: column.implicitHeight + 44
    color: KlarintoPalette.canvas
    palette.highlight: KlarintoPalette.accent
    palette.button: KlarintoPalette.secondaryButtonFill
    palette.buttonText: KlarintoPalette.ink

    Connections { target: root.model; function onDismissRequested() { root.dismissRequested() } }

    ColumnLayout {
        id: column
        x: 22
        y: 22
        width: parent.width - 44
        spacing: 16

        KlarintoText { text: "Herstel een verkeerd woord"; font: KlarintoTypography.title; color: KlarintoPalette.ink }
        KlarintoText {
            Layout.fillWidth: true
            text: "Corrigeer een woord in je laatste transcriptie. Je kunt de correctie één keer toepassen of lokaal onthouden."
            font: KlarintoTypography.body
            color: KlarintoPalette.secondaryText
            wrapMode: Text.Wrap
        }

        // A grouped form: one white box, a row per field.
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: form.implicitHeight + 20
            radius: 10
            color: "white"
            border.color: KlarintoPalette.hairline
            GridLayout {
                id: form
                x: 14
                y: 10
                width: parent.width - 28
                columns: 2
                columnSpacing: 16
                rowSpacing: 10
                KlarintoText { text: "Klarinto schreef"; font: KlarintoTypography.callout; color: KlarintoPalette.ink }
                KlarintoTextField {
                    objectName: "heardAsField"
                    Layout.fillWidth: true
                    text: root.model.heardAs
                    onTextEdited: root.model.heardAs = text
                    Accessible.name: "Klarinto schreef"
                    focus: true
                }
                KlarintoText { text: "Schrijf voortaan"; font: KlarintoTypography.callout; color: KlarintoPalette.ink }
                KlarintoTextField {
                    objectName: "preferredSpellingField"
                    Layout.fillWidth: true
                    text: root.model.preferredSpelling
                    onTextEdited: root.model.preferredSpelling = text
                    Accessible.name: "Schrijf voortaan"
                }
                KlarintoText { text: "Categorie"; font: KlarintoTypography.callout; color: KlarintoPalette.ink }
                KlarintoPicker {
                    objectName: "categoryPicker"
                    Layout.fillWidth: true
                    model: root.model.categoryTitles
                    currentIndex: root.model.categoryIndex
                    onActivated: (index) => root.model.categoryIndex = index
                    Accessible.name: "Categorie"
                }
            }
        }

        KlarintoText {
            Layout.fillWidth: true
            text: "‘Alleen nu’ wijzigt alleen deze tijdelijke hersteltekst. ‘Altijd lokaal onthouden’ maakt een vaste regel voor volgende dictaties. Klarinto leest of wijzigt nooit stil tekst in andere apps."
            font: KlarintoTypography.footnote
            color: KlarintoPalette.secondaryText
            wrapMode: Text.Wrap
        }

        SymbolLabel {
            objectName: "validationMessage"
            visible: root.model.hasValidationMessage
            Layout.fillWidth: true
            symbol: "exclamationmark.triangle.fill"
            text: root.model.validationMessage
            font: KlarintoTypography.footnote
            color: KlarintoPalette.warningText
            symbolColor: KlarintoPalette.warning
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            KlarintoSecondaryButton { objectName: "cancelButton"; text: "Annuleer"; onClicked: root.model.cancel() }
            Item { Layout.fillWidth: true }
            KlarintoSecondaryButton {
                objectName: "applyOnceButton"
                text: "Alleen nu"
                enabled: root.model.canApplyCorrection
                opacity: enabled ? 1 : 0.45
                onClicked: root.model.applyOnce()
            }
            KlarintoPrimaryButton {
                objectName: "rememberButton"
                text: "Altijd lokaal onthouden"
                enabled: root.model.canApplyCorrection
                opacity: enabled ? 1 : 0.45
                onClicked: root.model.applyAndRemember()
            }
        }
    }
}
