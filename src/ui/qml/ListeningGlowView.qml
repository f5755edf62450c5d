import QtQuick
import Klarinto

// The soft glow of the listening overlay, with its badges.
Item {
    id: root
    required property ListeningGlowModel model
    readonly property bool reduce: KlarintoMotion.reduceMotion
    // The live level, eased on its way so the glow swells rather than jumps.
    property real m: model.level
    Behavior on m { NumberAnimation { duration: root.reduce ? 200 : 350; easing.type: root.reduce ? Easing.InOutQuad : Easing.OutBack; easing.overshoot: KlarintoMotion.overlaySpring.overshoot } }
    // Where the glow stands in its loop: 0 at rest, 1 at the loop's far end.
    property real phase: 0
    width: 300
    height: 210
    Accessible.role: Accessible.StaticText
    Accessible.name: model.accessibleLabel

    function between(rest, far) { return rest + (far - rest) * phase }
    readonly property var params: {
        const s = model.status
        if (reduce) return { h: 0.98 + 0.04 * m, v: 0.98 + 0.04 * m, o: (s === DictationStatus.DictationStatus.completed || s === DictationStatus.DictationStatus.error) ? 1.0 : 0.94, x: 0 }
        if (s === DictationStatus.DictationStatus.listening) return { h: 0.9 + 0.22 * m, v: 0.86 + 0.3 * m, o: 0.9 + 0.1 * m, x: 0 }
        if (s === DictationStatus.DictationStatus.processing) return { h: between(0.96, 1.04), v: between(0.96, 1.04), o: between(0.9, 1), x: between(-10, 10) }
        if (s === DictationStatus.DictationStatus.completed) return { h: between(0.97, 1.06), v: between(0.97, 1.06), o: between(0.9, 1), x: 0 }
        if (s === DictationStatus.DictationStatus.error) return { h: between(1.0, 1.05), v: between(1.0, 1.05), o: between(0.9, 1), x: 0 }
        return { h: between(0.96, 1.02), v: between(0.96, 1.02), o: between(0.9, 1), x: 0 }
    }

    // The loop of each state: idle breathes slowly and processing sways, both without end; an
    // error pulses twice and a completion swells once. Under reduced motion one short step to the
    // far end. Listening has none: the glow follows the microphone level. Nothing loops while the
    // overlay is not on screen (hidden, or a session without one).
    readonly property var loopPlan: {
        const s = model.status
        if (!model.presented || !KlarintoOnScreen.exposed || s === DictationStatus.DictationStatus.listening) return { swing: 0, loops: 0 }
        if (reduce) return { swing: 0, once: 250, easing: Easing.InOutQuad }
        if (s === DictationStatus.DictationStatus.processing) return { swing: 2400, loops: Animation.Infinite }
        if (s === DictationStatus.DictationStatus.completed) return { swing: 0, once: 350, easing: Easing.OutBack }
        if (s === DictationStatus.DictationStatus.error) return { swing: 500, loops: 2 }
        return { swing: 4200, loops: Animation.Infinite }
    }
    // Each change of state starts its loop afresh from the resting end. The key is made of the
    // plan itself, so a restart always sees the plan of the moment, whichever input changed first.
    readonly property string loopKey: model.status + "/" + JSON.stringify(loopPlan)
    onLoopKeyChanged: restartLoop()
    Component.onCompleted: restartLoop()
    function restartLoop() {
        swing.stop()
        once.stop()
        phase = 0
        if (loopPlan.swing > 0) swing.start()
        else if (loopPlan.once > 0) once.start()
    }
    SequentialAnimation {
        id: swing
        loops: root.loopPlan.loops || 1
        NumberAnimation { target: root; property: "phase"; from: 0; to: 1; duration: root.loopPlan.swing; easing.type: Easing.InOutQuad }
        NumberAnimation { target: root; property: "phase"; from: 1; to: 0; duration: root.loopPlan.swing; easing.type: Easing.InOutQuad }
    }
    NumberAnimation {
        id: once
        target: root
        property: "phase"
        from: 0
        to: 1
        duration: root.loopPlan.once || 0
        easing.type: root.loopPlan.easing || Easing.InOutQuad
        easing.overshoot: KlarintoMotion.overlaySpring.overshoot
    }

    // Qt has no way to ask a screen reader to speak on Linux: each announcement shows an alert
    // anew, whose appearing and name a screen reader reads out, also when the text repeats.
    Item {
        id: announcer
        objectName: "overlayAnnouncer"
        visible: false
        Accessible.role: Accessible.AlertMessage
        Accessible.name: root.model.announcement
        Connections {
            target: root.model
            function onAnnounced() {
                announcer.visible = false
                announcer.visible = true
            }
        }
    }

    // Without a compositor nothing behind the window shows through: the glow sits on a flat
    // plate, and the window is cut to it. The plate stays inside the window: the badges' captions
    // wrap narrower there, and a plate as tall as several badges gets rounded corners instead of
    // round ends.
    property bool opaqueBackdrop: false
    readonly property real captionWidth: opaqueBackdrop ? width - 2 * 24 - 20 : 250
    Rectangle {
        objectName: "backdrop"
        visible: root.opaqueBackdrop
        anchors.centerIn: stack
        width: Math.min(stack.width + 32, root.width - 8)
        height: Math.min(stack.height + 24, root.height - 8)
        radius: Math.min(height / 2, 24)
        // Opaque: without a compositor a see-through plate or rim shows dark.
        color: "white"
        border.color: Qt.tint("white", KlarintoPalette.hairline)
        border.width: 1
    }

    Column {
        id: stack
        objectName: "glowStack"
        property real presentedScale: root.model.presented ? 1 : 0.52
        anchors.centerIn: parent
        spacing: 2
        // The glow breathes in opacity, the badges do not: their captions keep their contrast.
        opacity: presence
        property real presence: root.model.presented ? 1 : 0
        Behavior on presence { NumberAnimation { duration: root.reduce ? 180 : 280; easing.type: root.reduce ? Easing.OutQuad : Easing.InOutQuad } }
        Behavior on presentedScale { NumberAnimation { duration: root.reduce ? 180 : 280; easing.type: root.reduce ? Easing.OutQuad : Easing.InOutQuad } }
        transform: [
            Translate { x: root.params.x },
            Scale {
                origin.x: stack.width / 2
                origin.y: stack.height / 2
                xScale: root.params.h * stack.presentedScale
                yScale: root.params.v * stack.presentedScale
            }
        ]

        Item {
            width: 180
            height: 76
            anchors.horizontalCenter: parent.horizontalCenter
            opacity: root.params.o
            GlowItem {
                anchors.centerIn: parent
                width: 150 + 100
                height: 56 + 100
                shapeWidth: 150
                shapeHeight: 56
                startRadius: 2
                endRadius: 78
                colors: [root.model.primaryColor, Qt.rgba(root.model.secondaryColor.r, root.model.secondaryColor.g, root.model.secondaryColor.b, 0.62), Qt.rgba(root.model.primaryColor.r, root.model.primaryColor.g, root.model.primaryColor.b, 0)]
                blurRadius: 25
            }
            GlowItem {
                anchors.centerIn: parent
                width: 94 + 36
                height: 36 + 36
                shapeWidth: 94
                shapeHeight: 36
                startRadius: 0
                endRadius: 53
                colors: [root.model.primaryColor, Qt.rgba(1, 1, 1, 0.88), root.model.primaryColor, Qt.rgba(root.model.secondaryColor.r, root.model.secondaryColor.g, root.model.secondaryColor.b, 0.56), "transparent"]
                blurRadius: 9
            }
        }
        Badge {
            objectName: "noticeOrProcessingBadge"
            text: root.model.noticeBadge.length ? root.model.noticeBadge : root.model.processingBadge
            dot: true
            hue: root.model.noticeBadge.length ? KlarintoPalette.aiAccent : root.model.primaryColor
        }
        Badge {
            objectName: "handsFreeBadge"
            text: root.model.handsFreeBadge
            hue: root.model.primaryColor
        }
        Badge {
            objectName: "problemBadge"
            text: root.model.problemBadge
            hue: KlarintoPalette.danger
        }
    }

    // A badge fades in and grows from 0.86 when its text comes, and goes the same way, still
    // showing its last text while it leaves.
    component Badge: Rectangle {
        id: badge
        property string text
        property string shownText
        property bool dot: false
        // The status colour, darkened until the white caption reads on it whatever lies behind.
        property color hue
        readonly property color fill: KlarintoPalette.toneFor(hue, "white", 5.2)
        readonly property bool shown: text.length > 0
        onTextChanged: if (text.length > 0) shownText = text
        Component.onCompleted: shownText = text
        visible: shown || opacity > 0
        opacity: shown ? 1 : 0
        scale: shown || root.reduce ? 1 : 0.86
        Behavior on opacity { NumberAnimation { duration: 220; easing.type: Easing.OutQuad } }
        Behavior on scale { NumberAnimation { duration: 220; easing.type: Easing.OutQuad } }
        anchors.horizontalCenter: parent.horizontalCenter
        width: badgeRow.implicitWidth + 20
        height: badgeRow.implicitHeight + 10
        radius: Math.min(height / 2, 13)
        color: Qt.rgba(fill.r, fill.g, fill.b, 0.94)
        Accessible.ignored: true
        Row {
            id: badgeRow
            anchors.centerIn: parent
            spacing: 6
            Rectangle {
                visible: badge.dot
                anchors.verticalCenter: parent.verticalCenter
                width: 5
                height: 5
                radius: 2.5
                color: "white"
                opacity: root.reduce ? 1 : 0.58 + 0.42 * root.phase
            }
            // A reason can be a whole sentence: it wraps within the overlay.
            Text {
                text: badge.shownText
                font: KlarintoTypography.footnoteSemibold
                color: "white"
                width: Math.min(implicitWidth, root.captionWidth)
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }
}
