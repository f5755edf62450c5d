import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import QtQuick.Layouts
import Klarinto
import Klarinto.Models

// The dictionary's terms with a search field, pausing, removal and a one-level undo, the entry
// editor, and import and export through the desktop's file dialogs. The list model decides; this
// view lays out.
FocusScope {
    id: root
    required property PersonalDictionaryListModel list
    property Item sheetHost: root
    property bool transferShown: false

    // Gives the keyboard to the first control: the search field while there is one, else the add
    // button. Reached as by Tab, so the button shows its ring.
    function focusFirstControl() {
        if (searchField.visible) searchField.forceActiveFocus(Qt.TabFocusReason)
        else addButton.forceActiveFocus(Qt.TabFocusReason)
    }

    KlarintoScrollView {
        id: scroller
        anchors.fill: parent
        clip: true
        contentWidth: availableWidth
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        Column {
            id: form
            x: 18
            width: scroller.availableWidth - 36
            topPadding: 16
            bottomPadding: 18
            spacing: 6

            KlarintoText {
                leftPadding: 10
                text: "Persoonlijk woordenboek"
                font: KlarintoTypography.footnoteSemibold
                color: KlarintoPalette.secondaryText
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            // The grouped form: one white box, a hairline between its rows.
            Rectangle {
                width: form.width
                height: rows.implicitHeight
                radius: 10
                color: "white"
                border.color: KlarintoPalette.hairline

                Column {
                    id: rows
                    width: parent.width

                    FormRow {
                        KlarintoText {
                            width: parent.width
                            text: "Leer Klarinto woorden die het goed moet schrijven, of maak een vaste correctie voor een fout die terugkomt. Alles blijft alleen op deze computer."
                            font: KlarintoTypography.footnote
                            color: KlarintoPalette.secondaryText
                            wrapMode: Text.Wrap
                        }
                    }

                    FormRow {
                        visible: root.list.showsSearchField
                        KlarintoTextField {
                            id: searchField
                            objectName: "dictionarySearchField"
                            width: parent.width
                            placeholderText: "Zoek in woordenboek"
                            text: root.list.searchText
                            onTextEdited: root.list.searchText = text
                            Accessible.name: "Zoek in woordenboek"
                        }
                    }

                    Repeater {
                        objectName: "dictionaryEntries"
                        model: root.list
                        delegate: EntryRow {}
                    }

                    FormRow {
                        visible: root.list.emptyText.length > 0
                        KlarintoText {
                            objectName: "dictionaryEmptyText"
                            width: parent.width
                            text: root.list.emptyText
                            font: KlarintoTypography.footnote
                            color: KlarintoPalette.secondaryText
                        }
                    }

                    FormRow {
                        KlarintoPrimaryButton {
                            id: addButton
                            objectName: "addDictionaryEntryButton"
                            fill: down ? Qt.darker(KlarintoPalette.accent, 1.15) : KlarintoPalette.accent
                            labelColor: "white"
                            implicitHeight: 30
                            text: "Voeg woord of correctie toe"
                            Accessible.name: text
                            onClicked: root.list.addEntry()
                            contentItem: Row {
                                spacing: 6
                                SymbolImage { anchors.verticalCenter: parent.verticalCenter; symbol: "plus"; size: 13; color: "white" }
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: addButton.text
                                    font: addButton.font
                                    color: "white"
                                }
                            }
                        }
                    }

                    FormRow {
                        // A disclosure group, collapsed at first.
                        Column {
                            width: parent.width
                            spacing: 10
                            AbstractButton {
                                id: disclosure
                                objectName: "transferDisclosure"
                                width: parent.width
                                implicitHeight: 22
                                Accessible.role: Accessible.Button
                                Accessible.name: "Importeer of exporteer woordenboek"
                                Accessible.description: root.transferShown ? "Uitgeklapt" : "Ingeklapt"
                                onClicked: root.transferShown = !root.transferShown
                                Accessible.onPressAction: clicked()
                                contentItem: Row {
                                    spacing: 6
                                    SymbolImage {
                                        anchors.verticalCenter: parent.verticalCenter
                                        symbol: root.transferShown ? "chevron.down" : "chevron.right"
                                        color: KlarintoPalette.secondaryText
                                        size: 12
                                    }
                                    Text {
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: disclosure.Accessible.name
                                        font: KlarintoTypography.body
                                        color: KlarintoPalette.ink
                                    }
                                }
                                background: Item { KlarintoFocusRing { shown: disclosure.visualFocus; radius: 6 } }
                            }
                            KlarintoText {
                                visible: root.transferShown
                                width: parent.width
                                leftPadding: 16
                                text: "Je exportbestand bevat je lokale woorden en correctieregels. Bewaar het alleen op een plek die je vertrouwt."
                                font: KlarintoTypography.footnote
                                color: KlarintoPalette.secondaryText
                                wrapMode: Text.Wrap
                            }
                            Row {
                                visible: root.transferShown
                                leftPadding: 16
                                spacing: 12
                                KlarintoSecondaryButton {
                                    objectName: "importDictionaryButton"
                                    implicitHeight: 30
                                    text: "Importeer…"
                                    enabled: !root.list.isTransferring
                                    onClicked: {
                                        root.list.beginTransfer()
                                        importDialog.open()
                                    }
                                }
                                KlarintoSecondaryButton {
                                    objectName: "exportDictionaryButton"
                                    implicitHeight: 30
                                    text: "Exporteer…"
                                    enabled: root.list.canExport && !root.list.isTransferring
                                    opacity: enabled ? 1 : 0.45
                                    onClicked: {
                                        root.list.beginTransfer()
                                        exportDialog.currentFolder = root.list.suggestedExportFolder()
                                        exportDialog.selectedFile = root.list.suggestedExportFile()
                                        exportDialog.open()
                                    }
                                }
                            }
                        }
                    }

                    FormRow {
                        visible: root.list.transferMessage.length > 0
                        KlarintoText {
                            objectName: "transferMessage"
                            width: parent.width
                            text: root.list.transferMessage
                            font: KlarintoTypography.footnote
                            color: KlarintoPalette.secondaryText
                            wrapMode: Text.Wrap
                        }
                    }

                    FormRow {
                        objectName: "dictionaryUndoRow"
                        visible: root.list.canUndo
                        RowLayout {
                            width: parent.width
                            spacing: 12
                            SymbolLabel {
                                Layout.fillWidth: true
                                symbol: "arrow.uturn.backward"
                                text: "De laatste woordenboekwijziging kan worden teruggedraaid."
                                font: KlarintoTypography.footnote
                                color: KlarintoPalette.secondaryText
                            }
                            KlarintoSecondaryButton {
                                objectName: "undoDictionaryChangeButton"
                                implicitHeight: 28
                                text: "Maak ongedaan"
                                onClicked: root.list.undo()
                            }
                        }
                    }

                    FormRow {
                        objectName: "dictionaryErrorRow"
                        visible: root.list.errorMessage.length > 0
                        RowLayout {
                            width: parent.width
                            spacing: 12
                            KlarintoText {
                                Layout.fillWidth: true
                                text: root.list.errorMessage
                                font: KlarintoTypography.footnote
                                color: KlarintoPalette.secondaryText
                                wrapMode: Text.Wrap
                            }
                            KlarintoSecondaryButton {
                                implicitHeight: 28
                                text: "Sluit"
                                onClicked: root.list.dismissError()
                            }
                        }
                    }
                }
            }
        }
    }

    // One row of the grouped form, with a hairline above it unless it is the first shown.
    component FormRow: Item {
        id: formRow
        default property alias content: inner.children
        width: rows.width
        implicitHeight: visible ? inner.implicitHeight + 20 : 0
        height: implicitHeight
        Rectangle {
            visible: formRow.y > 0
            x: 14
            width: parent.width - 14
            height: 1
            color: KlarintoPalette.hairline
        }
        Column {
            id: inner
            x: 14
            y: 10
            width: parent.width - 28
        }
    }

    component EntryRow: Item {
        id: entryRow
        required property int index
        required property string entryId
        required property string preferredSpelling
        required property string summary
        required property bool isEnabled
        required property string toggleTitle
        required property string optionsLabel
        objectName: "dictionaryEntry-" + preferredSpelling
        width: rows.width
        implicitHeight: Math.max(entryText.implicitHeight, 28) + 20
        Rectangle {
            visible: entryRow.y > 0
            x: 14
            width: parent.width - 14
            height: 1
            color: KlarintoPalette.hairline
        }
        AbstractButton {
            id: entryButton
            x: 14
            width: parent.width - 14 - 12 - menuButton.width - 14
            height: parent.height
            Accessible.role: Accessible.Button
            Accessible.name: entryRow.preferredSpelling
            Accessible.description: entryRow.summary + (entryRow.isEnabled ? "" : ", gepauzeerd")
            onClicked: root.list.editEntry(entryRow.entryId)
            Accessible.onPressAction: clicked()
            background: Item { KlarintoFocusRing { shown: entryButton.visualFocus; radius: 8 } }
            contentItem: Item {}
            Column {
                id: entryText
                width: parent.width
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Row {
                    spacing: 12
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: entryRow.preferredSpelling
                        font: KlarintoTypography.body
                        color: KlarintoPalette.ink
                        width: Math.min(implicitWidth, entryText.width - (pausedBadge.visible ? pausedBadge.width + 12 : 0))
                        elide: Text.ElideRight
                    }
                    Rectangle {
                        id: pausedBadge
                        objectName: "pausedBadge"
                        visible: !entryRow.isEnabled
                        anchors.verticalCenter: parent.verticalCenter
                        width: badgeText.implicitWidth + 12
                        height: badgeText.implicitHeight + 4
                        radius: height / 2
                        color: KlarintoPalette.fieldBackground
                        KlarintoText {
                            id: badgeText
                            anchors.centerIn: parent
                            text: "Gepauzeerd"
                            font: KlarintoTypography.micro
                            color: KlarintoPalette.secondaryText
                        }
                    }
                }
                Text {
                    width: parent.width
                    text: entryRow.summary
                    font: KlarintoTypography.footnote
                    color: KlarintoPalette.secondaryText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
        }
        AbstractButton {
            id: menuButton
            objectName: "entryOptionsButton"
            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            width: 28
            height: 28
            Accessible.role: Accessible.ButtonMenu
            Accessible.name: entryRow.optionsLabel
            onClicked: entryMenu.open()
            Accessible.onPressAction: clicked()
            background: Rectangle {
                radius: 6
                color: menuButton.down || entryMenu.visible ? KlarintoPalette.fieldBackground : "transparent"
                KlarintoFocusRing { shown: menuButton.visualFocus; radius: 8 }
            }
            contentItem: Item {
                SymbolImage { anchors.centerIn: parent; symbol: "ellipsis"; size: 16; color: KlarintoPalette.secondaryText }
            }
            KlarintoMenu {
                id: entryMenu
                objectName: "entryMenu"
                // Under the button, its right edge on the button's: the menu opens into the list.
                x: menuButton.width - width
                y: menuButton.height + 4
                KlarintoMenuItem {
                    objectName: "toggleEntryItem"
                    text: entryRow.toggleTitle
                    onTriggered: root.list.toggleEnabled(entryRow.entryId)
                }
                MenuSeparator {
                    topPadding: 4
                    bottomPadding: 4
                    contentItem: Rectangle { implicitHeight: 1; color: KlarintoPalette.hairline }
                }
                KlarintoMenuItem {
                    objectName: "removeEntryItem"
                    text: "Verwijder"
                    destructive: true
                    onTriggered: root.list.remove(entryRow.entryId)
                }
            }
        }
    }

    FileDialog {
        id: importDialog
        title: "Importeer woordenboek"
        fileMode: FileDialog.OpenFile
        nameFilters: ["JSON (*.json)"]
        onAccepted: root.list.importFile(selectedFile)
    }
    FileDialog {
        id: exportDialog
        title: "Exporteer woordenboek"
        fileMode: FileDialog.SaveFile
        nameFilters: ["JSON (*.json)"]
        defaultSuffix: "json"
        onAccepted: root.list.exportFile(selectedFile)
    }

    // The entry editor as a sheet over the whole overlay, while the list has one.
    Loader {
        id: editorLoader
        parent: root.sheetHost
        anchors.fill: parent
        z: 10
        // The editor shown: set before the sheet is made and cleared only after it is gone, so its
        // bindings never read a missing editor.
        property PersonalDictionaryEditorModel shown: null
        active: false
        sourceComponent: KlarintoSheetScope {
            id: editorSheet
            // Escape ends the editing like "Annuleer", and never reaches the panel behind.
            handlesEscape: true
            onEscapePressed: root.list.cancelEditor()
            // The keyboard starts in the editor's first field.
            takeFocus: () => editorView.forceActiveFocus(Qt.TabFocusReason)
            // The editing done, the keyboard goes back to the row or button that opened the
            // editor, or to the list's first control where that row is gone.
            fallbackFocus: () => root.focusFirstControl()
            Rectangle {
                anchors.fill: parent
                color: Qt.rgba(0, 0, 0, 0.18)
            }
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.AllButtons
                hoverEnabled: true
                onWheel: (wheel) => wheel.accepted = true
            }
            PersonalDictionaryEditorView {
                id: editorView
                objectName: "personalDictionaryEditor"
                anchors.centerIn: parent
                // In a window tiled smaller than the editor, 8 points clear of its edges.
                width: Math.min(implicitWidth, parent.width - 16)
                height: Math.min(implicitHeight, parent.height - 16)
                editor: editorLoader.shown
                onSaveRequested: root.list.saveEditor()
                onCancelRequested: root.list.cancelEditor()
            }
        }
        // Shown once it is in place; it goes only once it has given the keyboard back.
        onLoaded: item.shown = true
    }
    Connections {
        target: root.list
        function onEditorChanged() {
            // The sheet gives the keyboard back before it goes.
            if (editorLoader.item) editorLoader.item.shown = false
            editorLoader.active = false
            editorLoader.shown = root.list.editor
            editorLoader.active = root.list.editor !== null
        }
    }
}
