import QtQuick
import QtQuick.Controls.Basic
import Klarinto
import Klarinto.Models

// The onboarding wizard: a card with the brand and the step position on top, the current step in
// the middle and the way onward below. The wizard decides; this only lays it out.
Item {
    id: root
    required property OnboardingWizard wizard

    Component.onCompleted: wizard.shown()

    // The exercise done, its correction panel (where the keyboard was) has gone: the keyboard
    // moves on to the way onward, once the wizard's change has enabled it.
    readonly property bool exerciseDone: wizard.stepName === "dictionary" && wizard.dictionaryDemoCompleted
                                         && !wizard.dictionaryCorrectionIsOpen
    onExerciseDoneChanged: if (exerciseDone) Qt.callLater(() => { if (primary.enabled) primary.forceActiveFocus(Qt.TabFocusReason) })

    KlarintoShadow {
        anchors.fill: card
        radius: 24
        strength: 0.08
        blur: 18
        offsetY: 8
    }
    Rectangle {
        id: card
        objectName: "onboardingWizard"
        anchors.fill: parent
        anchors.margins: 18
        radius: 24
        color: Qt.rgba(1, 1, 1, 0.94)
        border.color: KlarintoPalette.cardStroke
        border.width: 1

        // The step scrolls by keyboard as well: from the scroll area itself (a Tab stop while the
        // step is taller than the window) and from any control in the card that leaves these keys
        // unused (the buttons below).
        Keys.onPressed: (event) => {
            const page = scroller.height - 40
            const maxY = Math.max(0, scroller.contentHeight - scroller.height)
            let to = scroller.contentY
            switch (event.key) {
            case Qt.Key_Down: to += 40; break
            case Qt.Key_Up: to -= 40; break
            case Qt.Key_PageDown: to += page; break
            case Qt.Key_PageUp: to -= page; break
            case Qt.Key_Home: if (scroller.activeFocus) to = 0; else return; break
            case Qt.Key_End: if (scroller.activeFocus) to = maxY; else return; break
            default: return
            }
            scroller.contentY = Math.max(0, Math.min(maxY, to))
            event.accepted = true
        }

        Item {
            id: header
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: Math.max(lockup.height, position.height) + 40
            KlarintoBrandLockup {
                id: lockup
                x: 28
                anchors.verticalCenter: parent.verticalCenter
                status: 0
            }
            Column {
                id: position
                anchors.right: parent.right
                anchors.rightMargin: 28
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                KlarintoText {
                    objectName: "onboardingStepCounter"
                    anchors.right: parent.right
                    text: root.wizard.stepCounterText
                    font: KlarintoTypography.footnote
                    color: KlarintoPalette.secondaryText
                }
                ProgressBar {
                    id: progressBar
                    objectName: "onboardingProgress"
                    width: 116
                    from: 0
                    to: 1
                    value: root.wizard.progress
                    Accessible.name: "Voortgang onboarding"
                    Accessible.description: root.wizard.stepCounterText
                    Behavior on value {
                        enabled: !KlarintoMotion.reduceMotion
                        NumberAnimation { duration: 200; easing.type: Easing.InOutQuad }
                    }
                    background: Rectangle { implicitHeight: 6; radius: 3; color: KlarintoPalette.hairline }
                    contentItem: Item {
                        implicitHeight: 6
                        Rectangle {
                            width: parent.width * progressBar.visualPosition
                            height: parent.height
                            radius: 3
                            color: KlarintoPalette.accent
                        }
                    }
                }
            }
        }
        Rectangle {
            id: topDivider
            anchors.top: header.bottom
            width: parent.width
            height: 1
            color: KlarintoPalette.hairline
        }

        Flickable {
            id: scroller
            objectName: "onboardingScroll"
            anchors.top: topDivider.bottom
            anchors.bottom: bottomDivider.top
            anchors.left: parent.left
            anchors.right: parent.right
            clip: true
            contentWidth: width
            contentHeight: stepLoader.height + 48
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: KlarintoScrollBar { id: stepScrollBar }
            activeFocusOnTab: contentHeight > height + 1
            Accessible.role: Accessible.Pane
            Accessible.name: root.wizard.stepCounterText

            Loader {
                id: stepLoader
                objectName: "onboardingStepContent"
                x: 28
                y: 24
                width: scroller.width - 56
                sourceComponent: {
                    switch (root.wizard.stepName) {
                    case "setup": return setupStep
                    case "writingStyle": return writingStyleStep
                    case "pushToTalk": return pushToTalkStep
                    case "dictionary": return dictionaryStep
                    default: return welcomeStep
                    }
                }
                // The first step shown appears at once; later changes fade in.
                property bool hasShownAStep: false
                onLoaded: {
                    scroller.contentY = 0
                    if (hasShownAStep && !KlarintoMotion.reduceMotion) stepFade.restart()
                    hasShownAStep = true
                }
                NumberAnimation {
                    id: stepFade
                    target: stepLoader
                    property: "opacity"
                    from: 0
                    to: 1
                    duration: 200
                    easing.type: Easing.InOutQuad
                }
            }
        }

        KlarintoFocusReveal { flickable: scroller }
        Item {
            anchors.fill: scroller
            anchors.margins: 6
            // Clear of the scroll bar, which would otherwise run over the ring's right edge.
            anchors.rightMargin: stepScrollBar.width + 6
            KlarintoFocusRing { shown: scroller.activeFocus; radius: 12 }
        }

        Rectangle {
            id: bottomDivider
            anchors.bottom: footer.top
            width: parent.width
            height: 1
            color: KlarintoPalette.hairline
        }
        Column {
            id: footer
            anchors.bottom: parent.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 28
            anchors.rightMargin: 28
            topPadding: 18
            bottomPadding: 18
            spacing: 12
            SymbolLabel {
                objectName: "onboardingBlockedAction"
                visible: root.wizard.showsBlockedActionMessage
                width: parent.width
                symbol: "info.circle"
                text: root.wizard.blockedActionMessage
                font: KlarintoTypography.footnote
                color: KlarintoPalette.secondaryText
            }
            Item {
                width: parent.width
                height: primary.height
                // The welcome step's last line, beside the button that starts the rest.
                SymbolLabel {
                    objectName: "onboardingWelcomeNextSteps"
                    visible: root.wizard.stepName === "welcome"
                    width: parent.width - primary.width - 12
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "sparkles"
                    text: "Daarna kies je je schrijfstijl en probeer je Klarinto één keer uit."
                    font: KlarintoTypography.footnote
                    color: KlarintoPalette.aiAccentText
                    symbolColor: KlarintoPalette.aiAccent
                }
                KlarintoSecondaryButton {
                    objectName: "onboardingBackButton"
                    visible: root.wizard.showsBackButton
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Terug"
                    onClicked: root.wizard.goToPreviousStep()
                }
                KlarintoOnboardingPrimaryButton {
                    id: primary
                    objectName: "onboardingPrimaryButton"
                    anchors.right: parent.right
                    text: root.wizard.primaryCaption
                    enabled: root.wizard.canProceed
                    Accessible.description: root.wizard.canProceed ? "" : root.wizard.continueHint
                    onClicked: root.wizard.performPrimaryAction()
                }
            }
        }
    }

    Component { id: welcomeStep; OnboardingWelcomeStep { wizard: root.wizard } }
    Component { id: setupStep; OnboardingSetupStep { wizard: root.wizard } }
    Component { id: writingStyleStep; OnboardingWritingStyleStep { wizard: root.wizard } }
    Component { id: pushToTalkStep; OnboardingPushToTalkStep { wizard: root.wizard } }
    Component { id: dictionaryStep; OnboardingDictionaryStep { wizard: root.wizard } }
}
