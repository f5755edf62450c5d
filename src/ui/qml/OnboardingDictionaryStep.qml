import QtQuick
import QtQuick.Controls.Basic
import Klarinto
import Klarinto.Models

// The last step: select the misheard word in the example, press the correction shortcut, type the
// right spelling. Only the example changes; the real dictionary stays as it is.
Column {
    id: root
    property OnboardingWizard wizard
    spacing: 16

    component InstructionRow: Row {
        id: row
        property string number
        property string title
        property string detail
        width: parent ? parent.width : 0
        spacing: 12
        Rectangle {
            width: 24
            height: 24
            radius: 12
            color: KlarintoPalette.accent
            Accessible.ignored: true
            KlarintoText {
                anchors.centerIn: parent
                text: row.number
                font: KlarintoTypography.label
                color: "white"
            }
        }
        Column {
            width: row.width - 36
            spacing: 8
            KlarintoText { text: row.title; font: KlarintoTypography.label; color: KlarintoPalette.ink }
            KlarintoText {
                visible: row.detail.length > 0
                width: parent.width
                text: row.detail
                font: KlarintoTypography.footnote
                color: KlarintoPalette.secondaryText
                wrapMode: Text.Wrap
            }
        }
    }

    KlarintoText {
        width: parent.width
        text: "Zo gebruik je je woordenboek"
        font: KlarintoTypography.display
        color: KlarintoPalette.ink
        wrapMode: Text.Wrap
    }
    KlarintoCard {
        width: parent.width
        Column {
            id: exerciseColumn
            width: parent.width
            spacing: 16

            InstructionRow {
                number: "1"
                title: "Selecteer het verkeerde woord"
                detail: "Selecteer ‘Klarindo’ in het voorbeeldveld."
            }

            Rectangle {
                width: parent.width
                height: 74
                radius: 10
                color: KlarintoPalette.fieldBackground
                // The accent border while it has the keyboard, clear enough to find the field by.
                border.color: example.activeFocus ? KlarintoPalette.accent : KlarintoPalette.hairline
                border.width: example.activeFocus ? 2 : 1
                TextEdit {
                    id: example
                    // Set while the wizard's values are put into the field, so that the selection
                    // change it causes is not reported back.
                    property bool applyingWizardUpdate: false
                    objectName: "onboardingDictionaryExampleField"
                    anchors.fill: parent
                    padding: 12
                    readOnly: true
                    selectByMouse: true
                    // Reached and selected with the keys as well, not only with the mouse.
                    activeFocusOnTab: true
                    selectByKeyboard: true
                    persistentSelection: true
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    font: KlarintoTypography.body
                    color: KlarintoPalette.ink
                    selectionColor: KlarintoPalette.accent
                    selectedTextColor: "white"
                    // A read-only text draws no caret of its own; the keys move one, so it shows.
                    cursorVisible: activeFocus
                    Accessible.role: Accessible.EditableText
                    Accessible.name: "Voorbeeldtekst voor woordenboek"
                    Accessible.readOnly: true
                    Accessible.editable: false

                    function applyWizard() {
                        applyingWizardUpdate = true
                        if (text !== root.wizard.dictionaryDemoText) {
                            text = root.wizard.dictionaryDemoText
                            select(0, 0)
                        }
                        const start = root.wizard.dictionarySelectionStart
                        const end = start + root.wizard.dictionarySelectionLength
                        if (selectionStart !== start || selectionEnd !== end) select(start, end)
                        applyingWizardUpdate = false
                    }
                    onSelectedTextChanged: {
                        if (!applyingWizardUpdate)
                            root.wizard.setDictionarySelection(selectionStart, selectionEnd - selectionStart)
                    }
                    Component.onCompleted: applyWizard()
                    Connections {
                        target: root.wizard
                        function onDictionaryChanged() { example.applyWizard() }
                    }
                }
            }

            Rectangle { width: parent.width; height: 1; color: KlarintoPalette.hairline }

            InstructionRow { number: "2"; title: root.wizard.correctionInstruction }

            OnboardingShortcutKeys {
                objectName: "onboardingDictionaryShortcutKeys"
                keys: root.wizard.correctionKeys
                isActive: root.wizard.dictionaryCorrectionIsOpen
                accessibleLabel: root.wizard.correctionKeysAccessibilityLabel
                accessibleValue: root.wizard.keyRowAccessibilityValue(root.wizard.dictionaryCorrectionIsOpen)
            }

            Column {
                id: correctionColumn
                objectName: "onboardingDictionaryCorrection"
                visible: root.wizard.dictionaryCorrectionIsOpen
                width: parent.width
                topPadding: 8
                spacing: 12
                Rectangle { width: parent.width; height: 1; color: KlarintoPalette.hairline }
                KlarintoText { text: "Correctie onthouden"; font: KlarintoTypography.title; color: KlarintoPalette.ink }
                KlarintoText { text: "Klarinto schreef"; font: KlarintoTypography.footnote; color: KlarintoPalette.secondaryText }
                Rectangle {
                    width: parent.width
                    height: selectedQuote.implicitHeight + 16
                    radius: 10
                    color: KlarintoPalette.fieldBackground
                    KlarintoText {
                        id: selectedQuote
                        objectName: "onboardingDictionarySelectedText"
                        x: 10
                        y: 8
                        width: parent.width - 20
                        text: root.wizard.dictionarySelectedText
                        font: KlarintoTypography.body
                        color: KlarintoPalette.ink
                        wrapMode: Text.Wrap
                    }
                }
                KlarintoTextField {
                    id: spellingField
                    objectName: "onboardingDictionaryPreferredSpelling"
                    width: parent.width
                    placeholderText: "Schrijf voortaan"
                    text: root.wizard.dictionaryPreferredSpelling
                    onTextEdited: root.wizard.dictionaryPreferredSpelling = text
                    onAccepted: root.wizard.completeDictionaryPractice()
                    Accessible.name: "Schrijf voortaan"
                }
                // A refused spelling says why here, where the user is looking.
                SymbolLabel {
                    objectName: "onboardingDictionaryPanelMessage"
                    visible: root.wizard.dictionaryPracticeMessage.length > 0
                    width: parent.width
                    symbol: "exclamationmark.circle"
                    text: root.wizard.dictionaryPracticeMessage
                    font: KlarintoTypography.footnote
                    color: KlarintoPalette.dangerText
                    symbolColor: KlarintoPalette.danger
                }
                KlarintoText {
                    width: parent.width
                    text: "Deze oefening gebruikt alleen een tijdelijk voorbeeld en wijzigt je echte woordenboek nog niet."
                    font: KlarintoTypography.footnote
                    color: KlarintoPalette.secondaryText
                    wrapMode: Text.Wrap
                }
                Item {
                    width: parent.width
                    height: remember.height
                    KlarintoPrimaryButton {
                        id: remember
                        objectName: "onboardingDictionaryRemember"
                        anchors.right: parent.right
                        text: "Onthoud lokaal"
                        onClicked: root.wizard.completeDictionaryPractice()
                    }
                }
            }

            Column {
                objectName: "onboardingDictionarySuccess"
                visible: !root.wizard.dictionaryCorrectionIsOpen && root.wizard.dictionaryDemoCompleted
                width: parent.width
                spacing: 12
                SymbolLabel {
                    symbol: "checkmark.circle.fill"
                    text: "Gelukt"
                    font: KlarintoTypography.label
                    color: KlarintoPalette.successText
                }
                Rectangle {
                    width: parent.width
                    height: correctedText.implicitHeight + 16
                    radius: 10
                    color: KlarintoPalette.successBackground
                    KlarintoText {
                        id: correctedText
                        objectName: "onboardingDictionaryCorrectedText"
                        x: 10
                        y: 8
                        width: parent.width - 20
                        text: root.wizard.dictionaryDemoText
                        font: KlarintoTypography.body
                        color: KlarintoPalette.ink
                        wrapMode: Text.Wrap
                    }
                }
                KlarintoText {
                    width: parent.width
                    text: "Zo werkt het straks: een bevestigde correctie wordt lokaal onthouden en daarna automatisch gebruikt. Deze onboardingdemo laat dat alleen zien met een tijdelijk voorbeeld."
                    font: KlarintoTypography.footnote
                    color: KlarintoPalette.secondaryText
                    wrapMode: Text.Wrap
                }
            }

            SymbolLabel {
                objectName: "onboardingDictionaryStatus"
                visible: !root.wizard.dictionaryCorrectionIsOpen && !root.wizard.dictionaryDemoCompleted
                width: parent.width
                symbol: root.wizard.dictionarySelectedText.length === 0 ? "info.circle" : "keyboard"
                text: root.wizard.dictionaryStatusText
                font: KlarintoTypography.footnote
                color: KlarintoPalette.secondaryText
            }
        }
    }

    // The correction opens where the user types next: the keyboard moves to its spelling field,
    // which the wizard's scroll view then brings into sight (laid out first, so it is found where
    // it will be drawn).
    readonly property bool correctionIsOpen: wizard.dictionaryCorrectionIsOpen
    onCorrectionIsOpenChanged: {
        if (!correctionIsOpen) return
        for (const column of [correctionColumn, exerciseColumn, root]) column.forceLayout()
        spellingField.forceActiveFocus(Qt.OtherFocusReason)
    }

    Component.onCompleted: wizard.startDictionaryTestFlow()
}
