import QtQuick
import QtQuick.Controls.Basic
import Klarinto
import Klarinto.Models

// The third step: one of the four writing styles, saved as the program's style the moment it is
// picked.
Column {
    id: root
    property OnboardingWizard wizard
    spacing: 22

    KlarintoText { text: "Hoe wil je schrijven?"; font: KlarintoTypography.display; color: KlarintoPalette.ink }
    KlarintoCard {
        width: parent.width
        Column {
            width: parent.width
            spacing: 12
            Repeater {
                model: root.wizard ? root.wizard.writingStyleOptions : []
                // A radio button to a screen reader; the wizard holds the choice, so a click only
                // asks for it and the mark follows the wizard.
                RadioButton {
                    id: option
                    required property var modelData
                    readonly property bool selected: root.wizard.selectedWritingStyle === modelData.rawValue
                    objectName: "onboardingWritingStyle-" + modelData.rawValue
                    width: parent.width
                    padding: 12
                    checkable: false
                    checked: selected
                    indicator: null
                    Accessible.name: "Schrijfstand " + modelData.title
                    Accessible.description: selected ? "Gekozen" : "Niet gekozen"
                    onClicked: root.wizard.selectWritingStyle(modelData.rawValue)
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    Accessible.onPressAction: clicked()
                    background: Rectangle {
                        radius: 10
                        color: option.selected ? Qt.rgba(KlarintoPalette.accent.r, KlarintoPalette.accent.g, KlarintoPalette.accent.b, 0.09)
                                               : Qt.rgba(1, 1, 1, 0.42)
                        border.width: 1
                        border.color: option.selected ? Qt.rgba(KlarintoPalette.accent.r, KlarintoPalette.accent.g, KlarintoPalette.accent.b, 0.48)
                                                      : KlarintoPalette.hairline
                        KlarintoFocusRing { shown: option.visualFocus; radius: 10 + gap + border.width }
                    }
                    contentItem: Row {
                        spacing: 12
                        SymbolImage {
                            symbol: option.selected ? "checkmark.circle.fill" : "circle"
                            color: option.selected ? KlarintoPalette.accent : KlarintoPalette.secondaryText
                            size: 20
                        }
                        Column {
                            width: option.availableWidth - 32
                            spacing: 4
                            Row {
                                spacing: 12
                                KlarintoText {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: option.modelData.title
                                    font: KlarintoTypography.label
                                    color: KlarintoPalette.ink
                                }
                                Rectangle {
                                    objectName: "onboardingWritingStyleBadge"
                                    visible: option.modelData.isRecommended
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: badge.implicitWidth + 16
                                    height: badge.implicitHeight + 6
                                    radius: height / 2
                                    color: KlarintoPalette.accent
                                    KlarintoText {
                                        id: badge
                                        anchors.centerIn: parent
                                        text: "Aanbevolen"
                                        font: KlarintoTypography.badge
                                        color: "white"
                                    }
                                }
                            }
                            KlarintoText {
                                width: parent.width
                                text: option.modelData.description
                                font: KlarintoTypography.footnote
                                color: KlarintoPalette.secondaryText
                                wrapMode: Text.Wrap
                            }
                        }
                    }
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                }
            }
        }
    }
}
