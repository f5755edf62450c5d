import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Klarinto
import Klarinto.Models

// Adds a term to the personal dictionary or changes one: a word to write correctly, or a fixed
// correction of written forms. The editor model decides what is shown and what is handed over.
FocusScope {
    id: root
    required property PersonalDictionaryEditorModel editor
    signal saveRequested()
    signal cancelRequested()

    // At least 390 high, taller when the form needs it (a fixed correction has one row more), so
    // the buttons keep the sheet's 22-point margin below them. A host smaller than that (a window
    // tiled small) makes it narrower and lower: the form then scrolls.
    implicitWidth: 500
    implicitHeight: Math.max(390, Math.ceil(content.implicitHeight) + 44)

    KlarintoShadow {
        anchors.fill: sheet
        radius: 12
        strength: 0.10
        blur: 6
        offsetY: 2
    }
    Rectangle {
        id: sheet
        anchors.fill: parent
        radius: 12
        color: KlarintoPalette.canvas
        border.color: KlarintoPalette.cardStroke
        palette.highlight: KlarintoPalette.accent
        palette.button: KlarintoPalette.secondaryButtonFill
        palette.buttonText: KlarintoPalette.ink
        palette.text: KlarintoPalette.ink
        palette.windowText: KlarintoPalette.ink

        Flickable {
            id: scroller
            anchors.fill: parent
            clip: true
            contentWidth: width
            contentHeight: Math.max(height, Math.ceil(content.implicitHeight) + 44)
            interactive: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: KlarintoScrollBar {}
            ColumnLayout {
                id: content
                x: 22
                y: 22
                width: scroller.width - 44
                height: scroller.contentHeight - 44
                spacing: 16

                KlarintoText {
                    objectName: "editorTitle"
                    text: root.editor.title
                    font: KlarintoTypography.title
                    color: KlarintoPalette.ink
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }

                // The grouped form: one white box, a row per field.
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

                        KlarintoText { text: "Ik wil"; font: KlarintoTypography.callout; color: KlarintoPalette.ink }
                        KlarintoSegmentedControl {
                            objectName: "editorModePicker"
                            options: root.editor.modeTitles
                            selection: root.editor.modeTitles[root.editor.modeIndex]
                            segmentWidth: 132
                            Layout.fillWidth: true
                            accessibleLabel: "Ik wil"
                            onSelected: (option) => root.editor.modeIndex = root.editor.modeTitles.indexOf(option)
                        }

                        KlarintoText {
                            visible: root.editor.isCorrection
                            text: "Klarinto schrijft"
                            font: KlarintoTypography.callout
                            color: KlarintoPalette.ink
                        }
                        KlarintoTextField {
                            objectName: "spokenFormsField"
                            visible: root.editor.isCorrection
                            Layout.fillWidth: true
                            text: root.editor.spokenFormsText
                            onTextEdited: root.editor.spokenFormsText = text
                            Accessible.name: "Klarinto schrijft"
                            focus: root.editor.isCorrection
                        }

                        KlarintoText {
                            text: root.editor.isCorrection ? "Schrijf voortaan" : "Woord dat Klarinto goed moet schrijven"
                            font: KlarintoTypography.callout
                            color: KlarintoPalette.ink
                            Layout.maximumWidth: 150
                            wrapMode: Text.Wrap
                        }
                        KlarintoTextField {
                            objectName: "preferredSpellingField"
                            Layout.fillWidth: true
                            text: root.editor.preferredSpelling
                            onTextEdited: root.editor.preferredSpelling = text
                            Accessible.name: root.editor.isCorrection ? "Schrijf voortaan" : "Woord dat Klarinto goed moet schrijven"
                            focus: !root.editor.isCorrection
                        }

                        KlarintoText {
                            objectName: "editorHint"
                            Layout.columnSpan: 2
                            Layout.fillWidth: true
                            text: root.editor.isCorrection
                                  ? "Bijvoorbeeld: als Klarinto ‘EMEC’ schrijft, vervang het door ‘Amac’."
                                  : "Gebruik dit voor namen, merken, afkortingen en vaktermen."
                            font: KlarintoTypography.footnote
                            color: KlarintoPalette.secondaryText
                            wrapMode: Text.Wrap
                        }

                        KlarintoText { text: "Categorie"; font: KlarintoTypography.callout; color: KlarintoPalette.ink }
                        KlarintoPicker {
                            objectName: "categoryPicker"
                            Layout.fillWidth: true
                            model: root.editor.categoryTitles
                            currentIndex: root.editor.categoryIndex
                            onActivated: (index) => root.editor.categoryIndex = index
                            Accessible.name: "Categorie"
                        }

                        Text {
                            objectName: "enabledToggleTitle"
                            text: root.editor.enabledToggleTitle
                            font: KlarintoTypography.callout
                            color: KlarintoPalette.ink
                        }
                        Switch {
                            id: enabledSwitch
                            objectName: "enabledToggle"
                            Layout.alignment: Qt.AlignRight
                            checked: root.editor.isEnabled
                            onToggled: root.editor.isEnabled = checked
                            Accessible.name: root.editor.enabledToggleTitle
                            indicator: Rectangle {
                                implicitWidth: 38
                                implicitHeight: 22
                                x: enabledSwitch.leftPadding
                                y: (enabledSwitch.height - height) / 2
                                radius: height / 2
                                color: enabledSwitch.checked ? KlarintoPalette.accent : KlarintoPalette.fieldBackground
                                border.color: enabledSwitch.checked ? "transparent" : Qt.rgba(0, 0, 0, 0.14)
                                Rectangle {
                                    x: enabledSwitch.checked ? parent.width - width - 2 : 2
                                    y: 2
                                    width: 18
                                    height: 18
                                    radius: 9
                                    color: "white"
                                    border.color: Qt.rgba(0, 0, 0, 0.10)
                                    Behavior on x { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
                                }
                            }
                        }
                    }
                }

                Item { Layout.fillHeight: true }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    Item { Layout.fillWidth: true }
                    KlarintoSecondaryButton {
                        objectName: "cancelButton"
                        text: "Annuleer"
                        onClicked: root.cancelRequested()
                    }
                    KlarintoPrimaryButton {
                        objectName: "saveButton"
                        fill: down ? Qt.darker(KlarintoPalette.accent, 1.15) : KlarintoPalette.accent
                        labelColor: "white"
                        text: root.editor.saveTitle
                        enabled: root.editor.canSave
                        opacity: enabled ? 1 : 0.45
                        onClicked: root.saveRequested()
                    }
                }
            }
        }
        KlarintoFocusReveal { flickable: scroller }
    }
}
