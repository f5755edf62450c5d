import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Window
import Klarinto

// The settings window's content: the grouped form of eight sections in a frame at most 520 points
// wide with a 16-point margin, and the three confirmations over it. The window opens at 552 by 652
// (a 520 by 620 form); a tiling desktop may give it any size down to 480 by 400, and the form
// follows, scrolling.
Item {
    id: root
    // A SettingsModel and the KlarintoUpdater.
    required property QtObject model
    required property QtObject updater
    // The personal dictionary the panel over the form edits.
    property QtObject dictionaryStore: null

    implicitWidth: 552
    implicitHeight: 652

    // Ctrl+W closes the window as it does any other; the application keeps it for the next opening.
    Shortcut {
        sequences: [StandardKey.Close]
        onActivated: root.Window.window.close()
    }

    // Brings the section with this object name to the top of the form, as far as the form scrolls.
    function scrollToSection(name) {
        sections.forceLayout()
        for (let i = 0; i < sections.children.length; ++i) {
            const section = sections.children[i]
            if (section.objectName === name) {
                const flickable = form.contentItem
                flickable.contentY = Math.max(0, Math.min(section.y - 8, flickable.contentHeight - flickable.height))
                return
            }
        }
    }

    // A picker: the form's pop-up menu.
    component SettingsPicker: KlarintoPicker {
        implicitWidth: 264
        fieldHeight: 30
    }
    component Footnote: KlarintoText {
        width: parent ? parent.width : implicitWidth
        font: KlarintoTypography.footnote
        color: KlarintoPalette.secondaryText
        wrapMode: Text.Wrap
    }
    component BodyText: KlarintoText {
        font: KlarintoTypography.body
        color: KlarintoPalette.ink
    }
    // A title on the left and its value or control on the right; where the two do not fit side by
    // side (a narrow window), the control goes under its title.
    component LabeledRow: SettingsRow {
        id: labeled
        property string title
        default property alias trailing: trailingHolder.data
        readonly property bool stacked: titleText.implicitWidth + 12 + trailingHolder.width > contentWidth
        Item {
            width: labeled.contentWidth
            height: labeled.stacked ? titleText.height + 8 + trailingHolder.height
                                    : Math.max(titleText.height, trailingHolder.height)
            BodyText {
                id: titleText
                y: labeled.stacked ? 0 : Math.round((parent.height - height) / 2)
                width: labeled.stacked ? parent.width : Math.max(0, parent.width - trailingHolder.width - 12)
                text: labeled.title
                elide: Text.ElideRight
            }
            Item {
                id: trailingHolder
                x: labeled.stacked ? 0 : parent.width - width
                y: labeled.stacked ? titleText.height + 8 : Math.round((parent.height - height) / 2)
                width: childrenRect.width
                height: childrenRect.height
            }
        }
    }
    // An action of the form: a light capsule, or a red-lettered one for destructive actions.
    component FormButton: KlarintoSecondaryButton {
        id: formButton
        property string symbol
        property bool destructive: false
        labelColor: destructive ? KlarintoPalette.dangerText : KlarintoPalette.ink
        opacity: enabled ? 1 : 0.45
        contentItem: Row {
            spacing: 6
            SymbolImage {
                visible: formButton.symbol.length > 0
                anchors.verticalCenter: parent.verticalCenter
                symbol: formButton.symbol
                color: formButton.labelColor
                size: 15
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: formButton.text
                font: formButton.font
                color: formButton.labelColor
            }
        }
    }
    // A page of the product's web site, opened in the browser.
    component WebLink: SettingsRow {
        id: link
        property string text
        property url url
        visible: root.model.showsWebLinks
        Text {
            text: link.text + "  ↗"
            font: KlarintoTypography.body
            color: KlarintoPalette.linkText
            Rectangle {
                visible: linkHover.hovered
                y: parent.baselineOffset + 2
                width: parent.width
                height: 1
                color: KlarintoPalette.linkText
            }
            Accessible.role: Accessible.Link
            Accessible.name: link.text
            Accessible.onPressAction: link.open()
            HoverHandler { id: linkHover; cursorShape: Qt.PointingHandCursor }
            TapHandler { onTapped: link.open() }
        }
        function open() {
            if (link.url.toString().length > 0)
                Qt.openUrlExternally(link.url)
        }
    }
    component PermissionRow: SettingsRow {
        id: permission
        property bool granted
        property string title
        property string repairTitle: "Herstel"
        // Whether a missing grant has anything to press at all, and whether it can be pressed now.
        property bool repairEnabled: true
        property bool repairAvailable: true
        signal repair()
        RowLayout {
            width: permission.contentWidth
            spacing: 8
            SymbolLabel {
                Layout.fillWidth: true
                symbol: permission.granted ? "checkmark.circle" : "exclamationmark.triangle"
                text: permission.title
                font: KlarintoTypography.body
                color: KlarintoPalette.ink
            }
            FormButton {
                objectName: permission.objectName + "Repair"
                visible: !permission.granted && root.model.hasPermissionReading && permission.repairEnabled
                enabled: permission.repairAvailable
                text: permission.repairTitle
                onClicked: permission.repair()
            }
        }
    }

    KlarintoScrollView {
        id: form
        objectName: "settingsForm"
        x: Math.round((root.width - width) / 2)
        y: 16
        width: Math.min(520, root.width - 32)
        height: root.height - 32
        contentWidth: availableWidth
        clip: true
        background: Rectangle { color: KlarintoPalette.canvas; radius: 10 }

        Column {
            id: sections
            x: 16
            width: form.availableWidth - 32
            topPadding: 16
            bottomPadding: 20
            spacing: 20

            SettingsSection {
                objectName: "dictationSection"
                width: parent.width
                title: "Dicteren"
                LabeledRow {
                    title: "Dicteersneltoetsen"
                    SettingsPicker {
                        objectName: "schemePicker"
                        model: root.model.schemeOptions
                        currentIndex: root.model.schemeIndex
                        onActivated: (index) => root.model.selectScheme(index)
                        Accessible.name: "Dicteersneltoetsen"
                    }
                }
                SettingsRow {
                    visible: root.model.schemeProblem.length > 0
                    SymbolLabel {
                        objectName: "schemeProblem"
                        width: parent.width
                        symbol: "exclamationmark.triangle.fill"
                        text: root.model.schemeProblem
                        font: KlarintoTypography.footnote
                        color: KlarintoPalette.warningText
                        symbolColor: KlarintoPalette.warning
                        Accessible.role: Accessible.AlertMessage
                        Accessible.name: text
                    }
                }
                SettingsRow { Footnote { objectName: "schemeDescription"; text: KlarintoTypography.keepingCommandsWhole(root.model.schemeDescription) } }
                SettingsRow {
                    visible: root.model.offersChordScheme
                    Column {
                        objectName: "chordSchemeOffer"
                        width: parent.width
                        spacing: 8
                        SymbolLabel {
                            width: parent.width
                            symbol: "exclamationmark.triangle"
                            text: root.model.chordSchemeNotice
                            font: KlarintoTypography.footnote
                            color: KlarintoPalette.ink
                            symbolColor: KlarintoPalette.warning
                        }
                        FormButton {
                            objectName: "useChordSchemeButton"
                            text: root.model.chordSchemeButtonTitle
                            onClicked: root.model.useChordScheme()
                        }
                    }
                }
                LabeledRow {
                    objectName: "holdShortcutRow"
                    visible: !root.model.togglesOnly
                    title: "Vaste sneltoets"
                    KlarintoShortcutLabel { scheme: root.model.scheme; holdKey: root.model.holdKeyLabel }
                }
                SettingsRow {
                    visible: !root.model.togglesOnly
                    Footnote { text: "Plaats de cursor in een tekstveld, houd de sneltoets ingedrukt en laat los wanneer je klaar bent met spreken." }
                }
                LabeledRow {
                    title: "Handsfree sneltoets"
                    KlarintoShortcutPill { objectName: "handsFreeShortcutPill"; keys: root.model.handsFreeKeys; spokenLabel: root.model.handsFreeSpokenLabel }
                }
                SettingsRow {
                    Footnote { text: "Druk één keer om te starten en nogmaals om te stoppen en je tekst in te voegen. Klarinto stopt nooit automatisch op stilte of stem." }
                }
                LabeledRow {
                    title: "Woordenboekcorrectie"
                    KlarintoDictionaryCorrectionShortcutLabel {}
                }
                SettingsRow {
                    Footnote { text: "Selecteer een verkeerd woord in een tekstveld en druk de sneltoets. Alleen die expliciete selectie wordt gebruikt; na je bevestiging wordt het woord direct vervangen en de correctie lokaal onthouden." }
                }
            }

            SettingsSection {
                objectName: "textSection"
                width: parent.width
                title: "Tekst"
                LabeledRow {
                    title: "Schrijfstand"
                    SettingsPicker {
                        objectName: "writingStylePicker"
                        model: root.model.writingStyleOptions
                        currentIndex: root.model.writingStyleIndex
                        displayText: currentIndex < 0 ? "" : currentText
                        onActivated: (index) => root.model.selectWritingStyle(index)
                        Accessible.name: "Schrijfstand"
                    }
                }
                SettingsRow {
                    visible: root.model.writingStyleProblem.length > 0
                    SymbolLabel {
                        objectName: "writingStyleProblem"
                        width: parent.width
                        symbol: "exclamationmark.triangle.fill"
                        text: root.model.writingStyleProblem
                        font: KlarintoTypography.footnote
                        color: KlarintoPalette.warningText
                        symbolColor: KlarintoPalette.warning
                        Accessible.role: Accessible.AlertMessage
                        Accessible.name: text
                    }
                }
                SettingsRow {
                    Footnote {
                        objectName: "writingStyleDescription"
                        text: root.model.writingStyleDescription
                        maximumLineCount: 3
                        elide: Text.ElideRight
                    }
                }
                SettingsRow {
                    Column {
                        width: parent.width
                        spacing: 8
                        FormButton {
                            objectName: "openPersonalDictionaryButton"
                            symbol: "book.closed"
                            text: "Open persoonlijk woordenboek"
                            onClicked: root.model.showsPersonalDictionary = true
                        }
                        Footnote { text: "Leer Klarinto je namen en vaste correcties." }
                    }
                }
            }

            SettingsSection {
                objectName: "updatesSection"
                width: parent.width
                title: "Updates"
                SettingsRow {
                    visible: root.updater.isUpdateChannelEnabled
                    SymbolLabel {
                        symbol: "arrow.triangle.2.circlepath"
                        text: "Automatisch controleren"
                        font: KlarintoTypography.body
                    }
                }
                SettingsRow {
                    visible: root.updater.isUpdateChannelEnabled
                    Footnote { text: "Klarinto controleert af en toe of er een nieuwe versie klaarstaat. Je bevestigt altijd zelf wanneer je de update installeert." }
                }
                SettingsRow {
                    visible: root.updater.isUpdateChannelEnabled
                    FormButton {
                        objectName: "checkForUpdatesButton"
                        symbol: "arrow.clockwise"
                        text: "Controleer op updates"
                        enabled: root.updater.canCheckForUpdates
                        onClicked: root.updater.checkForUpdates()
                    }
                }
                SettingsRow {
                    visible: !root.updater.isUpdateChannelEnabled
                    SymbolLabel {
                        objectName: "manualUpdateLabel"
                        width: parent.width
                        symbol: "shippingbox"
                        text: "Handmatig bijwerken in deze testversie"
                        font: KlarintoTypography.body
                    }
                }
                SettingsRow {
                    visible: !root.updater.isUpdateChannelEnabled
                    Footnote { text: "Deze lokale testversie gebruikt nog geen openbaar updatekanaal. Installeer een volgende testversie handmatig; automatische updates worden pas in de publieke release ingeschakeld." }
                }
            }

            SettingsSection {
                objectName: "historySection"
                width: parent.width
                title: "Lokale geschiedenis"
                LabeledRow {
                    title: "Bewaarde transcripties"
                    BodyText { objectName: "recordCount"; text: root.model.recordCountText; color: KlarintoPalette.secondaryText }
                }
                SettingsRow {
                    Footnote { text: "Transcripties, woordtellingen en gebruikte appnamen blijven alleen op deze computer. Audio wordt nooit bewaard of verstuurd." }
                }
                SettingsRow {
                    visible: root.model.historyWarning.length > 0
                    SymbolLabel {
                        objectName: "historyWarning"
                        width: parent.width
                        symbol: "exclamationmark.triangle.fill"
                        text: root.model.historyWarning
                        font: KlarintoTypography.footnote
                        color: KlarintoPalette.warningText
                        symbolColor: KlarintoPalette.warning
                    }
                }
                SettingsRow {
                    FormButton {
                        objectName: "clearHistoryButton"
                        destructive: true
                        text: "Wis transcripties en statistieken…"
                        onClicked: root.model.confirmsHistoryClear = true
                    }
                }
            }

            SettingsSection {
                objectName: "localAISection"
                width: parent.width
                title: "Lokale AI-functies"
                LabeledRow {
                    title: "Verwerking"
                    BodyText { text: "Op deze computer"; color: KlarintoPalette.secondaryText }
                }
                SettingsRow {
                    Footnote { text: root.model.localAIIntroduction }
                }
                SettingsRow {
                    visible: !root.model.localAIReady && !root.model.localAIFailed
                             && root.model.localAIPresentation.title.length > 0
                    Column {
                        objectName: "localAISetupCard"
                        width: parent.width
                        spacing: 8
                        KlarintoText {
                            text: root.model.localAIPresentation.title
                            font: KlarintoTypography.label
                            color: KlarintoPalette.ink
                        }
                        ProgressBar {
                            objectName: "localAIProgressBar"
                            visible: root.model.localAIPresentation.hasProgress
                            width: parent.width
                            from: 0
                            to: 1
                            value: root.model.localAIPresentation.progressValue
                            Accessible.name: root.model.localAIPresentation.title
                            Accessible.description: root.model.localAIPresentation.accessibilityValue
                            background: Rectangle { implicitHeight: 6; radius: 3; color: KlarintoPalette.secondaryButtonFill }
                            contentItem: Item {
                                implicitHeight: 6
                                Rectangle {
                                    width: parent.width * parent.parent.visualPosition
                                    height: parent.height
                                    radius: 3
                                    color: KlarintoPalette.accent
                                }
                            }
                        }
                        KlarintoActivityIndicator {
                            objectName: "localAIActivity"
                            visible: !root.model.localAIPresentation.hasProgress
                            running: visible
                            width: 18
                            height: 18
                            color: KlarintoPalette.accent
                            Accessible.name: root.model.localAIPresentation.title
                            Accessible.description: root.model.localAIPresentation.accessibilityValue
                        }
                        Footnote {
                            visible: text.length > 0
                            text: root.model.localAIPresentation.progressText
                        }
                        Footnote { text: root.model.localAIPresentation.detail }
                    }
                }
                SettingsRow {
                    visible: root.model.localAIReady
                    Column {
                        objectName: "localAIReady"
                        width: parent.width
                        spacing: 8
                        SymbolLabel {
                            width: parent.width
                            symbol: "checkmark.circle"
                            text: "Lokale AI-functies zijn volledig geïnstalleerd"
                            font: KlarintoTypography.body
                            color: KlarintoPalette.secondaryText
                        }
                        Footnote { text: "Het model staat op deze computer. Na elke volledige herstart laadt Klarinto het opnieuw lokaal; het wordt niet opnieuw gedownload." }
                        KlarintoText { text: "100% voltooid"; font: KlarintoTypography.footnote; color: KlarintoPalette.positiveText }
                        FormButton {
                            objectName: "reinstallButton"
                            text: "Installeer AI-functies opnieuw…"
                            onClicked: root.model.confirmsModelReinstall = true
                        }
                    }
                }
                SettingsRow {
                    visible: root.model.localAIFailed
                    Column {
                        objectName: "localAIFailed"
                        width: parent.width
                        spacing: 12
                        Footnote { objectName: "localAIFailureMessage"; text: root.model.localAIFailureMessage }
                        FormButton {
                            objectName: "retryInstallButton"
                            text: "Probeer installatie opnieuw"
                            onClicked: root.model.retryModelInstallation()
                        }
                    }
                }
            }

            SettingsSection {
                objectName: "privacySection"
                width: parent.width
                title: "Privacy en toegang"
                SettingsRow {
                    SymbolLabel {
                        width: parent.width
                        symbol: "lock.shield"
                        text: "Audio en transcripties verlaten deze computer niet tijdens normale dictatie."
                        color: KlarintoPalette.secondaryText
                    }
                }
                SettingsRow {
                    SymbolLabel {
                        width: parent.width
                        symbol: "clock.arrow.circlepath"
                        text: "De laatste tekst blijft alleen tijdelijk beschikbaar voor herstel en verdwijnt wanneer je hem verbergt of opnieuw dicteert."
                        color: KlarintoPalette.secondaryText
                    }
                }
                SettingsRow {
                    visible: root.model.showsGuidedBlock && root.model.hasPermissionReading
                    Column {
                        objectName: "guidedBlock"
                        width: parent.width
                        spacing: 8
                        SymbolLabel { symbol: "lock.open"; text: "Toegang herstellen"; font: KlarintoTypography.label }
                        Footnote { objectName: "guidedHint"; text: root.model.guidedHint }
                        KlarintoPrimaryButton {
                            objectName: "guidedButton"
                            text: root.model.guidedButtonTitle
                            onClicked: root.model.performGuidedAction()
                        }
                    }
                }
                PermissionRow {
                    objectName: "microphonePermission"
                    granted: root.model.microphoneGranted
                    title: root.model.microphoneRowTitle
                    onRepair: root.model.repairMicrophone()
                }
                PermissionRow {
                    objectName: "accessibilityPermission"
                    granted: root.model.accessibilityGranted
                    title: root.model.accessibilityRowTitle
                    onRepair: root.model.repairAccessibility()
                }
                SettingsRow {
                    visible: !root.model.accessibilityGranted && root.model.hasPermissionReading
                    // Made anew each time it shows, so it starts collapsed.
                    Loader {
                        width: parent.width
                        active: parent.parent.visible
                        sourceComponent: AccessibilityManualHelpView {}
                    }
                }
                PermissionRow {
                    objectName: "inputMonitoringPermission"
                    granted: root.model.inputMonitoringGranted
                    title: root.model.inputMonitoringRowTitle
                    repairTitle: root.model.inputMonitoringRepairTitle
                    onRepair: root.model.repairInputMonitoring()
                }
                SettingsRow {
                    visible: root.model.shortcutRouteDetail.length > 0 && root.model.hasPermissionReading
                    Footnote {
                        objectName: "shortcutRouteDetail"
                        text: KlarintoTypography.keepingCommandsWhole(root.model.shortcutRouteDetail)
                    }
                }
                SettingsRow {
                    visible: root.model.showsListenEventHelp && root.model.hasPermissionReading
                    Loader {
                        width: parent.width
                        active: parent.parent.visible
                        sourceComponent: ManualPermissionHelpView { help: root.model.listenEventHelp }
                    }
                }
                PermissionRow {
                    objectName: "pasteConsentPermission"
                    visible: root.model.showsPasteConsent
                    granted: root.model.pasteConsentGranted
                    title: root.model.pasteConsentTitle
                    repairTitle: root.model.pasteConsentButtonTitle
                    // Only what can be asked for gets a button; asking waits while a dictation runs.
                    repairEnabled: root.model.pasteConsentButtonTitle.length > 0
                    repairAvailable: root.model.canRequestPasteConsent
                    onRepair: root.model.requestPasteConsent()
                }
                SettingsRow {
                    visible: root.model.showsPasteConsent
                    Footnote { objectName: "pasteConsentDetail"; text: root.model.pasteConsentDetail }
                }
            }

            SettingsSection {
                objectName: "onboardingSection"
                width: parent.width
                title: "Onboarding"
                SettingsRow {
                    FormButton {
                        objectName: "restartOnboardingButton"
                        text: "Onboarding opnieuw bekijken…"
                        onClicked: root.model.confirmsOnboardingRestart = true
                    }
                }
                SettingsRow {
                    visible: root.model.onboardingRestartProblem.length > 0
                    SymbolLabel {
                        objectName: "onboardingRestartProblem"
                        width: parent.width
                        symbol: "exclamationmark.triangle.fill"
                        text: root.model.onboardingRestartProblem
                        font: KlarintoTypography.footnote
                        color: KlarintoPalette.warningText
                        symbolColor: KlarintoPalette.warning
                        Accessible.role: Accessible.AlertMessage
                        Accessible.name: text
                    }
                }
                SettingsRow {
                    Footnote { text: "Je doorloopt alleen de uitleg en oefeningen opnieuw. Je toestemmingen, woordenboek, geschiedenis en instellingen blijven behouden." }
                }
            }

            SettingsSection {
                objectName: "aboutSection"
                width: parent.width
                title: "Over Klarinto"
                LabeledRow {
                    title: "Versie"
                    BodyText { objectName: "versionText"; text: root.model.versionText; color: KlarintoPalette.secondaryText }
                }
                SettingsRow {
                    FormButton {
                        objectName: "privacyStatementButton"
                        text: "Lees de privacyverklaring"
                        onClicked: root.model.legalDocument = "privacy"
                    }
                }
                WebLink { objectName: "privacyLink"; text: "Open online privacyverklaring"; url: root.model.privacyUrl }
                WebLink { objectName: "supportLink"; text: "Open supportpagina"; url: root.model.supportUrl }
                WebLink { objectName: "termsLink"; text: "Open algemene voorwaarden"; url: root.model.termsUrl }
                SettingsRow {
                    FormButton {
                        objectName: "openSourceButton"
                        text: "Lees open-sourcelicenties"
                        onClicked: root.model.legalDocument = "openSource"
                    }
                }
            }
        }
    }

    SettingsConfirmationDialog {
        objectName: "reinstallDialog"
        title: "Lokale AI-functies opnieuw installeren?"
        message: root.model.reinstallMessage
        confirmText: "Verwijder en installeer opnieuw"
        destructive: true
        shown: root.model.confirmsModelReinstall
        onConfirmed: root.model.confirmModelReinstall()
        onDismissed: root.model.confirmsModelReinstall = false
    }
    SettingsConfirmationDialog {
        objectName: "historyClearDialog"
        title: "Lokale geschiedenis wissen?"
        message: "Hiermee verwijder je alle lokaal bewaarde transcripties en bijbehorende statistieken. Audio is nooit bewaard."
        confirmText: "Wis alles"
        destructive: true
        shown: root.model.confirmsHistoryClear
        onConfirmed: root.model.confirmHistoryClear()
        onDismissed: root.model.confirmsHistoryClear = false
    }
    SettingsConfirmationDialog {
        objectName: "onboardingRestartDialog"
        title: "Onboarding opnieuw bekijken?"
        message: "Alleen de uitleg en oefeningen beginnen opnieuw. Je lokale gegevens blijven behouden."
        confirmText: "Start onboarding opnieuw"
        shown: root.model.confirmsOnboardingRestart
        onConfirmed: root.model.confirmOnboardingRestart()
        onDismissed: root.model.confirmsOnboardingRestart = false
    }

    PersonalDictionaryOverlay {
        anchors.fill: parent
        isPresented: root.model.showsPersonalDictionary
        store: root.dictionaryStore
        onDismissed: root.model.showsPersonalDictionary = false
    }
}
