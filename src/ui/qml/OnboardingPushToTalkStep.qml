import QtQuick
import QtQuick.Controls.Basic
import Klarinto
import Klarinto.Models

// The fourth step: the first dictation, into the practice field, with the scheme's real keys.
Column {
    id: root
    property OnboardingWizard wizard
    spacing: 16

    KlarintoText {
        width: parent.width
        text: root.wizard.practiceTitle
        font: KlarintoTypography.display
        color: KlarintoPalette.ink
        wrapMode: Text.Wrap
    }
    KlarintoCard {
        width: parent.width
        Column {
            width: parent.width
            spacing: 16

            Row {
                width: parent.width
                spacing: 16
                OnboardingShortcutKeys {
                    id: keys
                    objectName: "onboardingPracticeShortcutKeys"
                    keys: root.wizard.dictationKeys
                    isActive: root.wizard.isListeningOrStarting
                    accessibleLabel: root.wizard.dictationKeysAccessibilityLabel
                    accessibleValue: root.wizard.keyRowAccessibilityValue(root.wizard.isListeningOrStarting)
                }
                Column {
                    width: parent.width - keys.width - 16
                    spacing: 8
                    KlarintoText {
                        text: root.wizard.practiceKeysLabel
                        font: KlarintoTypography.label
                        color: KlarintoPalette.ink
                    }
                    KlarintoText {
                        width: parent.width
                        text: KlarintoTypography.keepingCommandsWhole(root.wizard.practiceKeysDetail)
                        font: KlarintoTypography.footnote
                        color: KlarintoPalette.secondaryText
                        wrapMode: Text.Wrap
                    }
                }
            }

            Rectangle { width: parent.width; height: 1; color: KlarintoPalette.hairline }

            Item {
                width: parent.width
                height: Math.max(tryNow.height, succeeded.height)
                KlarintoText {
                    id: tryNow
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Probeer het nu"
                    font: KlarintoTypography.label
                    color: KlarintoPalette.ink
                }
                SymbolLabel {
                    id: succeeded
                    objectName: "onboardingPracticeSucceeded"
                    visible: root.wizard.isPracticeComplete
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "checkmark.circle.fill"
                    text: "Gelukt"
                    font: KlarintoTypography.footnote
                    color: KlarintoPalette.successText
                }
            }

            KlarintoText {
                objectName: "onboardingPracticeSampleSentence"
                width: parent.width
                text: "Zeg bijvoorbeeld: “Beste toetsenbord, je mag vandaag lekker vrij nemen.”"
                font: KlarintoTypography.footnote
                color: KlarintoPalette.secondaryText
                wrapMode: Text.Wrap
            }

            Rectangle {
                width: parent.width
                height: 112
                radius: 10
                color: KlarintoPalette.fieldBackground
                border.width: field.activeFocus ? 2 : 0
                border.color: Qt.rgba(KlarintoPalette.accent.r, KlarintoPalette.accent.g, KlarintoPalette.accent.b, 0.45)
                ScrollView {
                    anchors.fill: parent
                    TextArea {
                        id: field
                        objectName: "onboardingPracticeField"
                        enabled: root.wizard.isPracticeReady
                        text: root.wizard.pushToTalkText
                        onTextChanged: if (text !== root.wizard.pushToTalkText) root.wizard.pushToTalkText = text
                        font: KlarintoTypography.body
                        color: KlarintoPalette.ink
                        selectionColor: KlarintoPalette.accent
                        selectedTextColor: "white"
                        wrapMode: TextEdit.Wrap
                        textFormat: TextEdit.PlainText
                        padding: 12
                        background: null
                        Accessible.name: "Oefenveld"
                        // Dictation fills the field, so Tab leaves it instead of typing a tab: no
                        // keyboard user is caught in it.
                        Keys.onTabPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                        Keys.onBacktabPressed: nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                        Accessible.description: root.wizard.practiceFieldHint
                    }
                }
                KlarintoText {
                    x: 16
                    y: 14
                    width: parent.width - 32
                    visible: root.wizard.pushToTalkText.length === 0
                    text: "Je gesproken tekst verschijnt hier."
                    font: KlarintoTypography.footnote
                    color: KlarintoPalette.secondaryText
                    wrapMode: Text.Wrap
                    Accessible.ignored: true
                }
            }

            Row {
                width: parent.width
                spacing: 12
                SymbolImage {
                    symbol: root.wizard.isListeningOrStarting ? "waveform" : "info.circle"
                    color: root.wizard.isListeningOrStarting ? KlarintoPalette.positive : KlarintoPalette.secondaryText
                    size: 16
                }
                KlarintoText {
                    objectName: "onboardingPracticeStatus"
                    width: parent.width - 28
                    text: root.wizard.practiceStatusText
                    font: KlarintoTypography.footnote
                    color: KlarintoPalette.secondaryText
                    wrapMode: Text.Wrap
                }
            }

            KlarintoSecondaryButton {
                objectName: "onboardingPracticeFocusButton"
                visible: !root.wizard.isPracticeComplete
                enabled: root.wizard.isPracticeReady
                opacity: enabled ? 1 : 0.5
                text: "Zet cursor in oefenveld"
                onClicked: field.forceActiveFocus()
            }

            SymbolLabel {
                objectName: "onboardingPracticePreparation"
                visible: !root.wizard.isPracticeReady
                width: parent.width
                symbol: "hourglass"
                text: root.wizard.practicePreparationMessage
                font: KlarintoTypography.footnote
                color: KlarintoPalette.secondaryText
            }
        }
    }

    Connections {
        target: root.wizard
        function onPracticeFieldFocusRequested() { field.forceActiveFocus() }
    }
}
