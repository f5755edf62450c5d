import QtQuick
import QtQuick.Controls.Basic
import Klarinto
import Klarinto.Models

// The main window's home screen once onboarding is complete: the header, an update banner, the
// cards that say why dictation cannot start yet with the one action that fixes it, the usage
// dashboard, and the shortcut bar pinned under it all. The model holds every decision; the view
// only lays out.
Item {
    id: root
    // The main window's dashboard model (MainWindowModel.status).
    required property StatusDashboardModel model
    // The DictationController; the term-correction sheet corrects its recovery text.
    property QtObject controller: null
    // The PermissionManager; the model reaches it through the controller.
    property QtObject permissionManager: null
    property KlarintoUpdater updater: null
    // Closures of the main window: open the settings window, hide the main window, stop the program.
    property var openSettings: null
    property var dismissWindow: null
    property var quit: null
    // Room kept free above the dashboard for a notice that drops in over the window's top.
    property real topInset: 0

    implicitWidth: 1040
    implicitHeight: 780
    objectName: "statusDashboard"
    palette.highlight: KlarintoPalette.accent
    palette.button: KlarintoPalette.surface
    palette.buttonText: KlarintoPalette.ink

    function requestSettings() {
        if (typeof root.openSettings === "function")
            root.openSettings()
        else
            root.model.openSettingsRequested()
    }

    // One of the header's actions, centred in a cell of the row's height, so that a wrapped row of
    // them lines up too.
    component ActionCell: Item {
        default property alias content: holder.data
        width: holder.childrenRect.width
        height: 36
        Item {
            id: holder
            width: childrenRect.width
            height: parent.height
        }
    }

    KlarintoCanvasBackground { anchors.fill: parent }

    // At most 1020 points wide, centred. A tiling desktop gives the window whatever size it likes:
    // down to the smallest window (480 by 400) the content reflows and scrolls inside it.
    Item {
        id: frame
        width: Math.min(1020, root.width)
        height: root.height - root.topInset
        x: Math.round((root.width - width) / 2)
        y: root.topInset

        Flickable {
            id: scroll
            objectName: "statusScroll"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: bar.top
            anchors.bottomMargin: 8
            clip: true
            contentWidth: width
            contentHeight: content.height + 28 + 48
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: KlarintoScrollBar {}

            Column {
                id: content
                x: 36
                y: 28
                width: scroll.width - 72
                spacing: 22

                // Both arrangements hold the same two groups: side by side when they fit, else
                // stacked; in a window narrower than the actions' row, that row wraps too.
                Item {
                    id: header
                    width: parent.width
                    readonly property bool wide: lockupGroup.width + 16 + actionGroup.rowWidth <= width
                    objectName: "statusHeader"
                    height: wide ? Math.max(lockupGroup.height, actionGroup.height) : lockupGroup.height + 12 + actionGroup.height

                    Row {
                        id: lockupGroup
                        y: header.wide ? Math.round((header.height - height) / 2) : 0
                        spacing: 16
                        KlarintoBrandLockup { status: root.model.status }
                    }
                    Flow {
                        id: actionGroup
                        objectName: "headerActions"
                        // The actions' width in one row.
                        readonly property real rowWidth: {
                            let sum = 0
                            let shown = 0
                            for (const cell of [dictionaryCell, controlsCell, settingsCell, quitCell]) {
                                if (!cell.visible) continue
                                sum += cell.width
                                ++shown
                            }
                            return sum + Math.max(0, shown - 1) * spacing
                        }
                        x: header.wide ? header.width - width : 0
                        y: header.wide ? Math.round((header.height - height) / 2) : lockupGroup.height + 12
                        width: Math.min(rowWidth, header.width)
                        spacing: 16
                        ActionCell {
                            id: dictionaryCell
                            KlarintoSecondaryButton {
                                objectName: "openPersonalDictionaryButton"
                                anchors.verticalCenter: parent.verticalCenter
                                text: "Open woordenboek"
                                onClicked: root.model.showsPersonalDictionary = true
                            }
                        }
                        // The usage dashboard's period control and extended switch go here.
                        ActionCell {
                            id: controlsCell
                            visible: root.model.usage !== null
                            UsageDashboardHeaderControls {
                                anchors.verticalCenter: parent.verticalCenter
                                model: root.model.usage
                            }
                        }
                        ActionCell {
                            id: settingsCell
                            KlarintoSecondaryButton {
                                objectName: "openSettingsButton"
                                anchors.verticalCenter: parent.verticalCenter
                                width: 32
                                height: 32
                                horizontalPadding: 0
                                contentItem: Item {
                                    SymbolImage { anchors.centerIn: parent; symbol: "gearshape"; size: 19; color: KlarintoPalette.ink }
                                }
                                Accessible.name: "Open instellingen"
                                onClicked: root.requestSettings()
                            }
                        }
                        // The tray panel's way out, here too: a desktop without a tray host offers no other.
                        ActionCell {
                            id: quitCell
                            KlarintoSecondaryButton {
                                objectName: "quitButton"
                                anchors.verticalCenter: parent.verticalCenter
                                text: "Stop Klarinto"
                                onClicked: if (typeof root.quit === "function") root.quit()
                            }
                        }
                    }
                }

                // Under the header's switch: why its last change was not stored.
                SymbolLabel {
                    objectName: "extendedSwitchProblem"
                    visible: text.length > 0
                    width: parent.width
                    symbol: "exclamationmark.triangle.fill"
                    text: root.model.usage ? root.model.usage.extendedSwitchProblem : ""
                    font: KlarintoTypography.footnote
                    color: KlarintoPalette.warningText
                    symbolColor: KlarintoPalette.warning
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                }

                UpdateDashboardBanner {
                    visible: root.updater !== null && root.updater.hasAvailableUpdate
                    width: parent.width
                    detailText: root.updater ? root.model.updateBannerDetail(root.updater.availableVersion) : ""
                    canOpenUpdate: root.updater !== null && root.updater.canCheckForUpdates
                    onOpenRequested: updateConfirmation.open()
                }

                KlarintoCard {
                    width: parent.width
                    objectName: "readinessCard"
                    visible: root.model.showsReadinessCard
                    Column {
                        width: parent.width
                        spacing: 16
                        Item {
                            width: parent.width
                            height: Math.max(heading.height, shortcut.height)
                            Column {
                                id: heading
                                width: parent.width - shortcut.width - 16
                                spacing: 8
                                KlarintoText {
                                    objectName: "statusHeadline"
                                    width: parent.width
                                    text: root.model.statusHeadline
                                    font: KlarintoTypography.title
                                    color: KlarintoPalette.ink
                                    wrapMode: Text.Wrap
                                }
                                KlarintoText {
                                    objectName: "statusGuidance"
                                    width: parent.width
                                    text: KlarintoTypography.keepingCommandsWhole(root.model.statusGuidance)
                                    font: KlarintoTypography.body
                                    color: KlarintoPalette.secondaryText
                                    wrapMode: Text.Wrap
                                }
                            }
                            KlarintoShortcutPill {
                                id: shortcut
                                visible: root.model.shortcutPillKeys.length > 0
                                width: visible ? implicitWidth : 0
                                anchors.right: parent.right
                                keys: root.model.shortcutPillKeys
                                spokenLabel: root.model.shortcutPillSpokenLabel
                            }
                        }
                        SymbolLabel {
                            objectName: "statusLine"
                            width: parent.width
                            symbol: "exclamationmark.triangle.fill"
                            text: root.model.statusLineText
                            font: KlarintoTypography.footnote
                            color: KlarintoPalette.warningText
                            symbolColor: KlarintoPalette.warning
                        }
                        KlarintoCopyableLines {
                            objectName: "statusLineCopyLines"
                            visible: root.model.statusLineCopyLines.length > 0
                            width: parent.width
                            lines: root.model.statusLineCopyLines
                        }
                        KlarintoText {
                            visible: root.model.recoveryHint.length > 0
                            width: parent.width
                            text: KlarintoTypography.keepingCommandsWhole(root.model.recoveryHint)
                            font: KlarintoTypography.footnote
                            color: KlarintoPalette.secondaryText
                            wrapMode: Text.Wrap
                        }
                        KlarintoPrimaryButton {
                            objectName: "recoverPermissionButton"
                            visible: root.model.offersPermissionRecovery
                            text: root.model.recoveryButtonTitle
                            onClicked: root.model.performRecovery()
                        }
                        KlarintoPrimaryButton {
                            objectName: "recoverHotkeyButton"
                            visible: root.model.offersHotkeyRecovery
                            text: root.model.recoveryButtonTitle
                            onClicked: root.model.performRecovery()
                        }
                        KlarintoPrimaryButton {
                            objectName: "useChordSchemeButton"
                            visible: root.model.offersChordScheme
                            text: root.model.recoveryButtonTitle
                            onClicked: root.model.performRecovery()
                        }
                    }
                }
                KlarintoCard {
                    id: speechCard
                    width: parent.width
                    readonly property var presentation: root.model.localSpeech
                    objectName: "localSpeechCard"
                    visible: root.model.showsLocalSpeechCard
                    Item {
                        width: parent.width
                        height: Math.max(indicator.height, details.height)
                        Item {
                            id: indicator
                            width: speechCard.presentation.showsActivity && speechCard.presentation.hasProgress ? 72 : 20
                            height: 20
                            KlarintoActivityIndicator {
                                visible: speechCard.presentation.showsActivity && !speechCard.presentation.hasProgress
                                running: visible
                                anchors.fill: parent
                                color: KlarintoPalette.aiAccent
                                Accessible.description: speechCard.presentation.accessibilityValue
                            }
                            ProgressBar {
                                objectName: "downloadProgress"
                                visible: speechCard.presentation.showsActivity && speechCard.presentation.hasProgress
                                anchors.verticalCenter: parent.verticalCenter
                                width: 72
                                from: 0
                                to: 1
                                value: speechCard.presentation.progressValue
                                Accessible.description: speechCard.presentation.accessibilityValue
                                background: Rectangle { implicitHeight: 6; radius: 3; color: KlarintoPalette.hairline }
                                contentItem: Item {
                                    implicitHeight: 6
                                    Rectangle {
                                        width: parent.width * speechCard.presentation.progressValue
                                        height: parent.height
                                        radius: 3
                                        color: KlarintoPalette.aiAccent
                                    }
                                }
                            }
                            SymbolImage {
                                visible: !speechCard.presentation.showsActivity
                                anchors.centerIn: parent
                                symbol: "exclamationmark.triangle.fill"
                                size: 20
                                color: KlarintoPalette.warning
                            }
                        }
                        Column {
                            id: details
                            anchors.left: indicator.right
                            anchors.leftMargin: 16
                            anchors.right: parent.right
                            spacing: 8
                            KlarintoText { width: parent.width; text: speechCard.presentation.title; font: KlarintoTypography.title; color: KlarintoPalette.ink; wrapMode: Text.Wrap }
                            KlarintoText { width: parent.width; text: speechCard.presentation.detail; font: KlarintoTypography.footnote; color: KlarintoPalette.secondaryText; wrapMode: Text.Wrap }
                            KlarintoText {
                                objectName: "localSpeechProgressText"
                                visible: text.length > 0
                                width: parent.width
                                text: speechCard.presentation.progressText
                                font: KlarintoTypography.footnote
                                color: KlarintoPalette.secondaryText
                                elide: Text.ElideRight
                            }
                            Item {
                                visible: speechCard.presentation.showsRetry
                                width: retry.implicitWidth
                                height: retry.implicitHeight + 8
                                KlarintoSecondaryButton {
                                    id: retry
                                    objectName: "retryModelInstallationButton"
                                    y: 8
                                    text: "Probeer installatie opnieuw"
                                    onClicked: root.model.retryModelInstallation()
                                }
                            }
                        }
                    }
                }
                KlarintoCard {
                    width: parent.width
                    objectName: "permissionsCard"
                    visible: root.model.showsPermissionsCard
                    Column {
                        width: parent.width
                        spacing: 12
                        KlarintoText { text: "Nog één moment"; font: KlarintoTypography.label; color: KlarintoPalette.ink }
                        KlarintoText {
                            width: parent.width
                            text: root.model.permissionsCardDetail
                            font: KlarintoTypography.footnote
                            color: KlarintoPalette.secondaryText
                            wrapMode: Text.Wrap
                        }
                    }
                }
                KlarintoCard {
                    width: parent.width
                    objectName: "pasteConsentCard"
                    visible: root.model.showsPasteConsentCard
                    Column {
                        width: parent.width
                        spacing: 12
                        SymbolLabel {
                            width: parent.width
                            symbol: "lock.open"
                            text: root.model.pasteConsentTitle
                            font: KlarintoTypography.label
                            color: KlarintoPalette.ink
                            symbolColor: KlarintoPalette.accent
                        }
                        KlarintoText {
                            objectName: "pasteConsentDetail"
                            width: parent.width
                            text: root.model.pasteConsentDetail
                            font: KlarintoTypography.footnote
                            color: KlarintoPalette.secondaryText
                            wrapMode: Text.Wrap
                        }
                        KlarintoSecondaryButton {
                            objectName: "pasteConsentButton"
                            visible: root.model.offersPasteConsentRequest
                            text: root.model.pasteConsentButtonTitle
                            onClicked: root.model.requestPasteConsent()
                        }
                    }
                }
                KlarintoCard {
                    width: parent.width
                    objectName: "overlayNoticeCard"
                    visible: root.model.overlayNotice.length > 0
                    SymbolLabel {
                        width: parent.width
                        symbol: "info.circle"
                        text: root.model.overlayNotice
                        font: KlarintoTypography.footnote
                        color: KlarintoPalette.secondaryText
                        symbolColor: KlarintoPalette.secondaryText
                    }
                }
                KlarintoCard {
                    width: parent.width
                    objectName: "errorCard"
                    visible: root.model.showsErrorCard
                    Column {
                        width: parent.width
                        spacing: 12
                        SymbolLabel { symbol: "exclamationmark.triangle.fill"; text: "Hulp nodig"; font: KlarintoTypography.label; color: KlarintoPalette.warningText; symbolColor: KlarintoPalette.warning }
                        KlarintoText {
                            objectName: "lastErrorText"
                            width: parent.width
                            text: root.model.lastError
                            font: KlarintoTypography.body
                            color: KlarintoPalette.ink
                            wrapMode: Text.Wrap
                        }
                        Row {
                            visible: root.model.offersRetry
                            spacing: 12
                            KlarintoPrimaryButton {
                                objectName: "retryTranscriptionButton"
                                anchors.verticalCenter: parent.verticalCenter
                                text: "Opnieuw verwerken"
                                onClicked: root.model.retryTranscription()
                            }
                            KlarintoSecondaryButton {
                                objectName: "discardRecordingButton"
                                anchors.verticalCenter: parent.verticalCenter
                                text: "Verwijder opname"
                                onClicked: root.model.discardRecording()
                            }
                        }
                        KlarintoSecondaryButton {
                            objectName: "checkSettingsButton"
                            visible: !root.model.offersRetry
                            text: "Controleer instellingen"
                            onClicked: root.requestSettings()
                        }
                    }
                }

                UsageDashboardView {
                    objectName: "usageDashboard"
                    width: parent.width
                    visible: root.model.usage !== null
                    model: root.model.usage
                }
            }
        }

        // The control the keyboard reaches scrolls into sight, in a window tiled small too.
        KlarintoFocusReveal { flickable: scroll }

        FloatingShortcutBar {
            id: bar
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 12
            availableWidth: frame.width - 56
            dictationKeys: root.model.dictationKeys
            handsFreeKeys: root.model.handsFreeKeys
            hint: root.model.shortcutBarHint
            accessibilitySummary: root.model.shortcutBarAccessibilitySummary
            waveAnimated: root.model.isHandsFreeListening
        }
    }

    TermCorrectionSheetHost {
        objectName: "termCorrectionHost"
        controller: root.controller
        presented: root.model.showsTermCorrection
        onDismissed: root.model.showsTermCorrection = false
    }

    // Linux has no update window of its own: the banner's action asks before the release page
    // opens in the browser.
    Popup {
        id: updateConfirmation
        objectName: "updateConfirmation"
        modal: true
        anchors.centerIn: parent
        width: Math.min(420, parent.width - 32)
        padding: 22
        background: Item {
            KlarintoShadow { anchors.fill: parent; radius: 16; strength: 0.14; blur: 16; offsetY: 6 }
            Rectangle { anchors.fill: parent; radius: 16; color: KlarintoPalette.canvas; border.color: KlarintoPalette.hairline }
        }
        contentItem: KlarintoSheetScope {
            shown: updateConfirmation.visible
            implicitHeight: confirmationColumn.implicitHeight
            Column {
                id: confirmationColumn
                width: parent.width
                spacing: 16
                KlarintoText { text: "Update beschikbaar"; font: KlarintoTypography.title; color: KlarintoPalette.ink }
                KlarintoText {
                    width: parent.width
                    text: root.updater ? root.updater.installConfirmationText : ""
                    font: KlarintoTypography.body
                    color: KlarintoPalette.secondaryText
                    wrapMode: Text.Wrap
                }
                Row {
                    anchors.right: parent.right
                    spacing: 12
                    KlarintoSecondaryButton { text: "Annuleer"; onClicked: updateConfirmation.close() }
                    KlarintoPrimaryButton {
                        objectName: "openReleasePageButton"
                        text: "Open downloadpagina"
                        onClicked: {
                            updateConfirmation.close()
                            if (root.updater) root.updater.openReleasePage()
                        }
                    }
                }
            }
        }
    }

    PersonalDictionaryOverlay {
        anchors.fill: parent
        isPresented: root.model.showsPersonalDictionary
        store: root.controller ? root.controller.personalDictionaryStore : null
        onDismissed: root.model.showsPersonalDictionary = false
    }
}
