import QtQuick
import QtQuick.Controls.Basic
import Klarinto

// The menu-bar panel: status, readiness, the last problem, the last text and the ways onward.
Rectangle {
    id: root
    required property MenuBarModel model
    width: 320
    height: column.implicitHeight + 32
    color: KlarintoPalette.canvas
    palette.highlight: KlarintoPalette.accent
    palette.button: KlarintoPalette.surface
    palette.buttonText: KlarintoPalette.ink

    Column {
        id: column
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 16

        // The shortcut pill is wider on a PC keyboard than the design's, so the status line sits
        // under the brand instead of beside it; a pill of three keys leaves the brand no room and
        // goes under it too.
        Column {
            width: parent.width
            spacing: 2
            Item {
                id: header
                readonly property bool sideBySide: lockup.width + 12 + shortcut.width <= width
                width: parent.width
                height: sideBySide ? Math.max(lockup.height, shortcut.height) : lockup.height + 6 + shortcut.height
                KlarintoBrandLockup {
                    id: lockup
                    status: root.model.status
                    y: header.sideBySide ? Math.round((header.height - height) / 2) : 0
                }
                KlarintoShortcutPill {
                    id: shortcut
                    objectName: "panelShortcutPill"
                    x: header.sideBySide ? header.width - width : 40
                    y: header.sideBySide ? Math.round((header.height - height) / 2) : lockup.height + 6
                    keys: root.model.shortcutKeys
                    spokenLabel: root.model.shortcutSpokenLabel
                }
            }
            KlarintoText {
                objectName: "statusLine"
                x: 40
                width: parent.width - x
                text: KlarintoTypography.keepingCommandsWhole(root.model.statusLine)
                font: KlarintoTypography.footnote
                color: KlarintoPalette.secondaryText
                wrapMode: Text.Wrap
            }
        }

        Column {
            objectName: "problemBlock"
            visible: root.model.showsProblem
            width: parent.width
            spacing: 12
            SymbolLabel { symbol: "exclamationmark.triangle.fill"; text: "Hulp nodig"; font: KlarintoTypography.label; color: KlarintoPalette.warningText; symbolColor: KlarintoPalette.warning }
            KlarintoText { width: parent.width; text: root.model.problemText; font: KlarintoTypography.footnote; color: KlarintoPalette.ink; wrapMode: Text.Wrap }
            Row {
                spacing: 12
                PanelButton { objectName: "retryButton"; visible: root.model.showsRetryActions; text: "Opnieuw verwerken"; onClicked: root.model.retryRequested() }
                PanelButton { visible: root.model.showsRetryActions; text: "Verwijder opname"; onClicked: root.model.discardRecordingRequested() }
                PanelButton { objectName: "openHelpButton"; visible: !root.model.showsRetryActions; text: "Open hulp en status"; onClicked: root.model.openStatusWindowRequested() }
            }
        }

        SymbolLabel {
            objectName: "readinessWarning"
            visible: root.model.showsReadinessWarning
            width: parent.width
            symbol: "exclamationmark.triangle.fill"
            text: root.model.readinessMessage
            font: KlarintoTypography.footnote
            color: KlarintoPalette.warningText
            symbolColor: KlarintoPalette.warning
        }
        KlarintoCopyableLines {
            objectName: "readinessCopyLines"
            visible: root.model.readinessCopyLines.length > 0
            width: parent.width
            lines: root.model.readinessCopyLines
        }

        Column {
            objectName: "lastTextBlock"
            visible: root.model.showsLastText
            width: parent.width
            spacing: 10
            Rectangle { width: parent.width; height: 1; color: KlarintoPalette.hairline }
            KlarintoText { text: "Tijdelijk herstel"; font: KlarintoTypography.label; color: KlarintoPalette.secondaryText }
            TextEdit {
                width: parent.width
                text: root.model.transcript
                font: KlarintoTypography.body
                color: KlarintoPalette.ink
                readOnly: true
                selectByMouse: true
                wrapMode: Text.Wrap
                height: Math.min(implicitHeight, 4 * fontMetrics.height)
                clip: true
                Accessible.name: "Laatste transcriptie"
                FontMetrics { id: fontMetrics; font: KlarintoTypography.body }
            }
            Row {
                visible: root.model.showsPolishProgress
                spacing: 12
                KlarintoActivityIndicator { objectName: "polishActivity"; width: 18; height: 18; running: parent.visible; color: KlarintoPalette.accent }
                KlarintoText { anchors.verticalCenter: parent.verticalCenter; text: "Lokale AI verzorgt je tekst…"; font: KlarintoTypography.footnote; color: KlarintoPalette.secondaryText }
            }
            Column {
                objectName: "candidateBlock"
                visible: root.model.showsCandidate
                width: parent.width
                spacing: 8
                SymbolLabel { symbol: "sparkles"; text: "Lokaal AI-voorstel"; font: KlarintoTypography.label; color: KlarintoPalette.aiAccentText; symbolColor: KlarintoPalette.aiAccent }
                TextEdit { width: parent.width; text: root.model.candidate; font: KlarintoTypography.footnote; color: KlarintoPalette.ink; readOnly: true; selectByMouse: true; wrapMode: Text.Wrap }
                KlarintoSecondaryButton { text: "Kopieer AI-voorstel"; onClicked: root.model.copyCandidateRequested() }
            }
            KlarintoText { visible: root.model.showsPolishMessage; width: parent.width; text: root.model.polishMessage; font: KlarintoTypography.footnote; color: KlarintoPalette.secondaryText; wrapMode: Text.Wrap }
            KlarintoText { objectName: "insertionMessage"; visible: root.model.showsInsertionMessage; width: parent.width; text: root.model.insertionMessage; font: KlarintoTypography.footnote; color: KlarintoPalette.secondaryText; wrapMode: Text.Wrap }
            // "Verberg" keeps the right edge; the other actions take the rest of the width and wrap
            // onto a second line when all of them show.
            Item {
                id: lastTextActions
                objectName: "lastTextActions"
                width: parent.width
                height: Math.max(textActions.height, hideButton.height)
                Flow {
                    id: textActions
                    width: parent.width - hideButton.width - 8
                    spacing: 8
                    PanelButton { text: "Kopieer"; onClicked: root.model.copyTranscriptRequested() }
                    PanelButton { objectName: "pasteAgainButton"; visible: root.model.showsPasteAgain; text: "Plak opnieuw"; onClicked: root.model.pasteAgainRequested() }
                    PanelButton { objectName: "pasteConsentButton"; visible: root.model.showsPasteConsentRequest; text: "Vraag opnieuw"; onClicked: root.model.pasteConsentRequested() }
                    PanelButton { objectName: "undoButton"; visible: root.model.showsUndo; text: "Maak ongedaan"; onClicked: root.model.undoRequested() }
                }
                PanelButton { id: hideButton; objectName: "hideTranscriptButton"; anchors.right: parent.right; text: "Verberg"; onClicked: root.model.hideTranscriptRequested() }
            }
            Button {
                flat: true
                text: "Herstel verkeerd woord…"
                font: KlarintoTypography.label
                // A flat button draws its caption in the window-text colour.
                palette.windowText: KlarintoPalette.accent
                leftPadding: 0
                onClicked: root.model.termCorrectionRequested()
            }
        }

        Rectangle { width: parent.width; height: 1; color: KlarintoPalette.hairline }
        Column {
            width: parent.width
            spacing: 8
            KlarintoSecondaryButton { text: "Open Klarinto"; onClicked: root.model.openStatusWindowRequested() }
            KlarintoSecondaryButton { text: "Instellingen…"; onClicked: root.model.openSettingsRequested() }
            KlarintoSecondaryButton { objectName: "stopDictationButton"; visible: root.model.showsStopDictation; text: "Stop dictatie"; onClicked: root.model.stopDictationRequested() }
        }
        Rectangle { width: parent.width; height: 1; color: KlarintoPalette.hairline }
        KlarintoSecondaryButton { text: "Stop Klarinto"; onClicked: root.model.quitRequested() }
    }
    Shortcut { sequence: "Ctrl+,"; onActivated: root.model.openSettingsRequested() }

    // The panel's own buttons: the design's light capsule, a size smaller, as the desktop's own
    // small buttons would be in a panel of 320 points.
    component PanelButton: KlarintoSecondaryButton {
        horizontalPadding: 11
        implicitHeight: Math.max(30, implicitContentHeight)
        font: KlarintoTypography.footnoteSemibold
    }
}
