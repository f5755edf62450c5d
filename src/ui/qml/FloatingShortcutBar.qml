import QtQuick
import Klarinto

// The capsule pinned under the dashboard: both shortcuts as key caps and a hint that follows the
// dictation. The key groups keep their width; the hint shrinks to 80 % and, where even that does
// not fit beside the keys (the long key names of a Linux keyboard in a narrow window), wraps onto
// more lines at its full size rather than lose its second half. Where the keys themselves do not
// fit in one row (a window tiled narrow), the groups and the hint go one under the other.
Item {
    id: root
    property var dictationKeys: []
    property var handsFreeKeys: []
    property string hint
    property string accessibilitySummary
    property bool waveAnimated: false
    // The width the dashboard offers.
    property real availableWidth: 100000

    // A session that hears only the hands-free toggle gives no keys to hold: that group goes. Before
    // the desktop has bound the shortcuts, no key shows at all.
    readonly property bool showsDictationKeys: dictationKeys.length > 0
    readonly property bool showsHandsFreeKeys: handsFreeKeys.length > 0
    readonly property real fixedWidth: 2 * 14 + wave.width + 12
                                       + (showsHandsFreeKeys ? handsFreeGroup.width + 12 : 0)
                                       + (showsDictationKeys ? dictationGroup.width + divider.width + 2 * 12 : 0)
    readonly property bool stacked: fixedWidth > availableWidth
    // By the hint's measured width rather than the text item's, whose own width follows this one.
    width: stacked ? availableWidth : Math.min(availableWidth, fixedWidth + Math.ceil(hintMetrics.advanceWidth))
    readonly property bool hintWraps: stacked || hintMetrics.advanceWidth * 0.8 > availableWidth - fixedWidth
    implicitHeight: content.height + (stacked ? 24 : 16)

    objectName: "floatingShortcutBar"
    Accessible.role: Accessible.Grouping
    Accessible.name: "Sneltoetsen voor dicteren"
    Accessible.description: accessibilitySummary

    readonly property real cornerRadius: stacked ? 20 : height / 2

    KlarintoShadow {
        anchors.fill: parent
        radius: root.cornerRadius
        strength: 0.12
        blur: 12
        offsetY: 7
    }
    KlarintoVisualEffectBlur { anchors.fill: parent; radius: root.cornerRadius; material: "hudWindow" }
    Rectangle {
        anchors.fill: parent
        radius: root.cornerRadius
        color: KlarintoPalette.white84
        border.color: KlarintoPalette.white96
        border.width: 1
    }

    Grid {
        id: content
        x: root.stacked ? 18 : 14
        anchors.verticalCenter: parent.verticalCenter
        columns: root.stacked ? 1 : 4
        columnSpacing: 12
        rowSpacing: 8
        verticalItemAlignment: Grid.AlignVCenter

        Row {
            spacing: 12
            Item {
                id: wave
                width: 18
                height: 18
                anchors.verticalCenter: parent.verticalCenter
                KlarintoWave { anchors.centerIn: parent; size: 16; animated: root.waveAnimated }
            }
            KeyGroup {
                id: dictationGroup
                anchors.verticalCenter: parent.verticalCenter
                visible: root.showsDictationKeys
                keys: root.dictationKeys
                label: "Normaal"
            }
        }
        Rectangle {
            id: divider
            visible: root.showsDictationKeys && root.showsHandsFreeKeys && !root.stacked
            width: 1
            height: 24
            color: KlarintoPalette.hairline
            opacity: 0.65
        }
        KeyGroup { id: handsFreeGroup; visible: root.showsHandsFreeKeys; keys: root.handsFreeKeys; label: "Handsfree" }
        KlarintoText {
            id: hintText
            objectName: "shortcutBarHint"
            width: Math.max(0, root.stacked ? root.width - 36 : root.width - root.fixedWidth)
            text: KlarintoTypography.keepingCommandsWhole(root.hint)
            font: KlarintoTypography.footnote
            color: KlarintoPalette.secondaryText
            maximumLineCount: root.hintWraps ? 3 : 1
            wrapMode: root.hintWraps ? Text.WordWrap : Text.NoWrap
            fontSizeMode: root.hintWraps ? Text.FixedSize : Text.HorizontalFit
            minimumPointSize: KlarintoTypography.footnote.pointSize * 0.8
            elide: Text.ElideRight
        }
    }
    // The hint's width on one line at its full size, whatever the text item now does with it.
    TextMetrics {
        id: hintMetrics
        font: KlarintoTypography.footnote
        text: root.hint
    }

    component KeyGroup: Row {
        property var keys: []
        property string label
        spacing: 6
        Row {
            spacing: 4
            anchors.verticalCenter: parent.verticalCenter
            Repeater {
                model: parent.parent.keys
                KlarintoKbdKey { required property string modelData; value: modelData }
            }
        }
        KlarintoText {
            anchors.verticalCenter: parent.verticalCenter
            text: parent.label
            font: KlarintoTypography.footnote
            color: KlarintoPalette.ink
        }
    }
}
