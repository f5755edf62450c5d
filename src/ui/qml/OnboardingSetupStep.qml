import QtQuick
import QtQuick.Controls.Basic
import Klarinto
import Klarinto.Models

// The second step: the three grants of the desktop, step by step, and the one-time installation
// of the local speech model. Everything follows the published values; nothing is kept here.
Column {
    id: root
    property OnboardingWizard wizard
    readonly property var setup: wizard ? wizard.setup : null
    spacing: 22

    component StatusRow: Row {
        id: row
        property string title
        property string detail
        property bool satisfied
        property bool hasTrailing: false
        default property alias trailing: trailingSlot.data
        width: parent ? parent.width : 0
        spacing: 12
        Accessible.role: Accessible.Grouping
        Accessible.name: title
        SymbolImage {
            anchors.verticalCenter: parent.verticalCenter
            symbol: row.satisfied ? "checkmark.circle.fill" : "circle"
            color: row.satisfied ? KlarintoPalette.positive : KlarintoPalette.secondaryText
            size: 18
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            // Symbol and gap take 30; a spacer of at least 12, with the row's gaps around it,
            // keeps the button clear of the text.
            width: row.width - 30 - (row.hasTrailing ? trailingSlot.width + 36 : 24)
            spacing: 8
            KlarintoText { text: row.title; font: KlarintoTypography.label; color: KlarintoPalette.ink }
            KlarintoText {
                width: parent.width
                text: KlarintoTypography.keepingCommandsWhole(row.detail)
                font: KlarintoTypography.footnote
                color: KlarintoPalette.secondaryText
                wrapMode: Text.Wrap
            }
        }
        Item { visible: row.hasTrailing; width: 12; height: 1 }
        Item {
            id: trailingSlot
            visible: row.hasTrailing
            anchors.verticalCenter: parent.verticalCenter
            width: childrenRect.width
            height: childrenRect.height
        }
    }

    Column {
        width: parent.width
        spacing: 8
        KlarintoText { text: "Maak Klarinto klaar"; font: KlarintoTypography.display; color: KlarintoPalette.ink }
        KlarintoText {
            width: parent.width
            text: "We zetten Klarinto één keer klaar. Dit duurt meestal een paar minuten; daarna kun je lokaal en offline dicteren."
            font: KlarintoTypography.body
            color: KlarintoPalette.secondaryText
            wrapMode: Text.Wrap
        }
    }

    KlarintoCard {
        objectName: "onboardingPermissionRecoveryCard"
        visible: root.setup.showsRecoveryCard
        width: parent.width
        Column {
            width: parent.width
            spacing: 12
            SymbolLabel {
                width: parent.width
                symbol: "lock.open"
                text: "Geef Klarinto toegang"
                font: KlarintoTypography.title
                color: KlarintoPalette.ink
            }
            KlarintoText {
                width: parent.width
                text: "We regelen de toegang op je bureaublad stap voor stap. Klik op de knop voor de volgende stap; na je keuze controleert Klarinto de toegang opnieuw."
                font: KlarintoTypography.body
                color: KlarintoPalette.secondaryText
                wrapMode: Text.Wrap
            }
            KlarintoText {
                objectName: "onboardingPermissionRecoveryHint"
                width: parent.width
                text: KlarintoTypography.keepingCommandsWhole(root.setup.recoveryHint)
                font: KlarintoTypography.footnote
                color: KlarintoPalette.secondaryText
                wrapMode: Text.Wrap
            }
            KlarintoPrimaryButton {
                objectName: "onboardingPermissionRecoveryButton"
                text: root.setup.recoveryButtonTitle
                onClicked: root.wizard.performPermissionAction()
            }
        }
    }

    KlarintoCard {
        objectName: "onboardingPermissionCard"
        width: parent.width
        Column {
            width: parent.width
            spacing: 16
            StatusRow {
                objectName: "onboardingMicrophoneRow"
                title: "Microfoon"
                detail: root.setup.microphoneDetail
                satisfied: root.setup.microphoneSatisfied
            }
            StatusRow {
                objectName: "onboardingShortcutRow"
                title: "Sneltoets en tekstinvoer"
                detail: root.setup.shortcutDetail
                satisfied: root.setup.shortcutSatisfied
                hasTrailing: root.setup.offersChordScheme
                KlarintoSecondaryButton {
                    objectName: "onboardingChordSchemeButton"
                    text: root.setup.chordSchemeButtonTitle
                    onClicked: root.wizard.useChordScheme()
                }
            }
            // Made afresh each time the grant goes missing, so the help starts collapsed again.
            Loader {
                x: 28
                width: parent.width - 28
                active: root.setup.showsAccessibilityHelp
                visible: active
                sourceComponent: AccessibilityManualHelpView {}
            }
            Loader {
                x: 28
                width: parent.width - 28
                active: root.setup.showsListenEventHelp
                visible: active
                sourceComponent: ManualPermissionHelpView { help: root.setup.listenEventHelp }
            }
            StatusRow {
                objectName: "onboardingModelRow"
                title: "Lokale spraak"
                detail: root.setup.modelDetail
                satisfied: root.setup.modelSatisfied
                hasTrailing: root.setup.modelOffersRetry
                KlarintoSecondaryButton {
                    objectName: "onboardingModelRetryButton"
                    text: "Probeer opnieuw"
                    onClicked: root.wizard.retryModelInstallation()
                }
            }
        }
    }

    KlarintoCard {
        objectName: "onboardingModelCard"
        visible: root.setup.showsModelCard
        width: parent.width
        Row {
            id: modelRow
            readonly property var presentation: root.setup.model
            width: parent.width
            spacing: 16
            Item {
                width: modelIndicator.width
                height: Math.max(20, modelIndicator.height)
                Item {
                    id: modelIndicator
                    width: modelRow.presentation.showsActivity ? (modelRow.presentation.hasProgress ? 72 : 20) : 20
                    height: 20
                    ProgressBar {
                        visible: modelRow.presentation.showsActivity && modelRow.presentation.hasProgress
                        anchors.verticalCenter: parent.verticalCenter
                        width: 72
                        from: 0
                        to: 1
                        value: modelRow.presentation.progressValue
                        Accessible.name: modelRow.presentation.title
                        Accessible.description: modelRow.presentation.accessibilityValue
                        background: Rectangle { implicitHeight: 6; radius: 3; color: KlarintoPalette.hairline }
                        contentItem: Item {
                            implicitHeight: 6
                            Rectangle {
                                width: parent.width * modelRow.presentation.progressValue
                                height: parent.height
                                radius: 3
                                color: KlarintoPalette.aiAccent
                            }
                        }
                    }
                    KlarintoActivityIndicator {
                        visible: modelRow.presentation.showsActivity && !modelRow.presentation.hasProgress
                        running: visible
                        anchors.centerIn: parent
                        width: 20
                        height: 20
                        color: KlarintoPalette.aiAccent
                        Accessible.name: modelRow.presentation.title
                        Accessible.description: modelRow.presentation.accessibilityValue
                    }
                    SymbolImage {
                        visible: !modelRow.presentation.showsActivity
                        anchors.centerIn: parent
                        symbol: "exclamationmark.triangle.fill"
                        color: KlarintoPalette.warning
                        size: 18
                    }
                }
            }
            Column {
                width: parent.width - modelIndicator.width - 16
                spacing: 8
                KlarintoText {
                    width: parent.width
                    text: modelRow.presentation.title
                    font: KlarintoTypography.title
                    color: KlarintoPalette.ink
                    wrapMode: Text.Wrap
                }
                KlarintoText {
                    objectName: "onboardingModelCardDetail"
                    width: parent.width
                    text: modelRow.presentation.detail
                    font: KlarintoTypography.footnote
                    color: KlarintoPalette.secondaryText
                    wrapMode: Text.Wrap
                }
                KlarintoText {
                    visible: text.length > 0
                    width: parent.width
                    text: modelRow.presentation.progressText
                    font: KlarintoTypography.footnote
                    color: KlarintoPalette.secondaryText
                    elide: Text.ElideRight
                }
                Item {
                    visible: modelRow.presentation.showsRetry
                    width: retryInstallation.width
                    height: retryInstallation.height + 8
                    KlarintoSecondaryButton {
                        id: retryInstallation
                        objectName: "onboardingModelInstallRetryButton"
                        y: 8
                        text: "Probeer installatie opnieuw"
                        onClicked: root.wizard.retryModelInstallation()
                    }
                }
            }
        }
    }

    SymbolLabel {
        objectName: root.setup.isReady ? "" : "onboardingReadinessMessage"
        width: parent.width
        symbol: root.setup.everyRowSatisfied ? "checkmark.circle.fill" : "info.circle"
        text: root.setup.readinessLine
        font: KlarintoTypography.footnote
        color: root.setup.everyRowSatisfied ? KlarintoPalette.successText : KlarintoPalette.secondaryText
    }
}
