import QtQuick
import QtQuick.Layouts
import Klarinto

// The steps to grant a permission by hand: a line that opens into numbered steps and a closing
// remark. Starts collapsed each time it is made.
Column {
    id: root
    // A ManualHelp: label, steps, closing remark and identifier.
    required property var help
    property bool isExpanded: false
    objectName: help.accessibilityIdentifier
    spacing: 0

    Row {
        id: disclosure
        spacing: 6
        Accessible.role: Accessible.Button
        Accessible.name: root.help.label
        Accessible.description: root.isExpanded ? "Uitgeklapt" : "Ingeklapt"
        Accessible.onPressAction: root.isExpanded = !root.isExpanded
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "›"
            rotation: root.isExpanded ? 90 : 0
            font: KlarintoTypography.label
            color: KlarintoPalette.link
        }
        SymbolLabel {
            symbol: "questionmark.circle"
            text: root.help.label
            font: KlarintoTypography.footnote
            color: KlarintoPalette.link
        }
        TapHandler { onTapped: root.isExpanded = !root.isExpanded }
        HoverHandler { cursorShape: Qt.PointingHandCursor }
    }
    ColumnLayout {
        objectName: "manualHelpSteps"
        visible: root.isExpanded
        width: root.width
        spacing: 12
        Item { implicitHeight: 0 }
        Repeater {
            model: root.help.steps
            RowLayout {
                required property int index
                required property string modelData
                Layout.fillWidth: true
                spacing: 12
                Text {
                    Layout.preferredWidth: 18
                    Layout.alignment: Qt.AlignTop
                    horizontalAlignment: Text.AlignRight
                    text: root.help.stepNumber(index)
                    font: KlarintoTypography.label
                    color: KlarintoPalette.link
                }
                Text {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    text: modelData
                    font: KlarintoTypography.footnote
                    color: KlarintoPalette.ink
                    wrapMode: Text.Wrap
                }
            }
        }
        Text {
            Layout.fillWidth: true
            Layout.topMargin: 8
            text: root.help.closingRemark
            font: KlarintoTypography.footnote
            color: KlarintoPalette.secondaryText
            wrapMode: Text.Wrap
        }
    }
}
