import QtQuick
import Klarinto

// The soft glow of the listening overlay, with its badges.
Item {
    id: root
    required property ListeningGlowModel model
    readonly property bool reduce: KlarintoMotion.reduceMotion
    readonly property real m: model.level
    property bool phase: false
    width: 300
    height: 210
    Accessible.role: Accessible.StaticText
    Accessible.name: model.accessibleLabel

    readonly property var params: {
        const s = model.status
        if (reduce) return { h: 0.98 + 0.04 * m, v: 0.98 + 0.04 * m, o: (s === DictationStatus.DictationStatus.completed || s === DictationStatus.DictationStatus.error) ? 1.0 : 0.94, x: 0 }
        if (s === DictationStatus.DictationStatus.listening) return { h: 0.9 + 0.22 * m, v: 0.86 + 0.3 * m, o: 0.9 + 0.1 * m, x: 0 }
        if (s === DictationStatus.DictationStatus.processing) return { h: phase ? 1.04 : 0.96, v: phase ? 1.04 : 0.96, o: phase ? 1 : 0.9, x: phase ? 10 : -10 }
        if (s === DictationStatus.DictationStatus.completed) return { h: phase ? 1.06 : 0.97, v: phase ? 1.06 : 0.97, o: phase ? 1 : 0.9, x: 0 }
        if (s === DictationStatus.DictationStatus.error) return { h: phase ? 1.05 : 1.0, v: phase ? 1.05 : 1.0, o: phase ? 1 : 0.9, x: 0 }
        return { h: phase ? 1.02 : 0.96, v: phase ? 1.02 : 0.96, o: phase ? 1 : 0.9, x: 0 }
    }

    function pauseFor(status) {
        switch (status) {
        case DictationStatus.DictationStatus.listening: return 0
        case DictationStatus.DictationStatus.processing: return 2400
        case DictationStatus.DictationStatus.completed: return 350
        case DictationStatus.DictationStatus.error: return 500
        default: return 4200
        }
    }

    // The loop swings phase between its two ends; listening follows the level instead.
    SequentialAnimation {
        id: loop
        running: root.model.status !== DictationStatus.DictationStatus.listening && root.model.presented
        loops: root.reduce || root.model.status === DictationStatus.DictationStatus.completed ? 1 : (root.model.status === DictationStatus.DictationStatus.error ? 2 : Animation.Infinite)
        onRunningChanged: if (!running) root.phase = false
        PropertyAction { target: root; property: "phase"; value: false }
        PauseAnimation { duration: 16 }
        PropertyAction { target: root; property: "phase"; value: true }
        PauseAnimation { duration: root.reduce ? 250 : root.pauseFor(root.model.status) }
    }

    // Without a compositor nothing behind the window shows through: the glow sits on a flat
    // capsule, and the window is cut to it.
    property bool opaqueBackdrop: false
    Rectangle {
        objectName: "backdrop"
        visible: root.opaqueBackdrop
        anchors.centerIn: stack
        width: stack.width + 64
        height: stack.height + 24
        radius: height / 2
        color: KlarintoPalette.white97
        border.color: KlarintoPalette.hairline
        border.width: 1
    }

    Column {
        id: stack
        anchors.centerIn: parent
        spacing: 2
        opacity: root.params.o * (root.model.presented ? 1 : 0)
        transform: [
            Translate { x: root.params.x; Behavior on x { NumberAnimation { duration: 2400; easing.type: Easing.InOutQuad } } },
            Scale {
                origin.x: stack.width / 2
                origin.y: stack.height / 2
                xScale: root.params.h * (root.model.presented ? 1 : 0.52)
                yScale: root.params.v * (root.model.presented ? 1 : 0.52)
                Behavior on xScale { NumberAnimation { duration: root.reduce ? 200 : 350; easing.type: Easing.OutBack; easing.overshoot: KlarintoMotion.overlaySpring.overshoot } }
                Behavior on yScale { NumberAnimation { duration: root.reduce ? 200 : 350; easing.type: Easing.OutBack; easing.overshoot: KlarintoMotion.overlaySpring.overshoot } }
            }
        ]
        Behavior on opacity { NumberAnimation { duration: root.reduce ? 180 : 280; easing.type: Easing.InOutQuad } }

        Item {
            width: 180
            height: 76
            anchors.horizontalCenter: parent.horizontalCenter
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
            visible: text.length > 0
            text: root.model.noticeBadge.length ? root.model.noticeBadge : root.model.processingBadge
            dot: true
            fill: root.model.noticeBadge.length ? Qt.rgba(KlarintoPalette.aiAccent.r, KlarintoPalette.aiAccent.g, KlarintoPalette.aiAccent.b, 0.9)
                                                : Qt.rgba(root.model.primaryColor.r, root.model.primaryColor.g, root.model.primaryColor.b, 0.86)
        }
        Badge {
            visible: text.length > 0
            text: root.model.handsFreeBadge
            fill: Qt.rgba(root.model.primaryColor.r, root.model.primaryColor.g, root.model.primaryColor.b, 0.86)
        }
        Badge {
            objectName: "problemBadge"
            visible: text.length > 0
            text: root.model.problemBadge
            fill: Qt.rgba(KlarintoPalette.danger.r, KlarintoPalette.danger.g, KlarintoPalette.danger.b, 0.9)
        }
    }

    component Badge: Rectangle {
        id: badge
        property string text
        property bool dot: false
        property color fill
        anchors.horizontalCenter: parent.horizontalCenter
        width: badgeRow.implicitWidth + 20
        height: badgeRow.implicitHeight + 10
        radius: Math.min(height / 2, 13)
        color: fill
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
                opacity: root.reduce || root.phase ? 1 : 0.58
            }
            // A reason can be a whole sentence: it wraps within the overlay.
            Text {
                text: badge.text
                font: KlarintoTypography.footnoteSemibold
                color: "white"
                width: Math.min(implicitWidth, 250)
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }
}
