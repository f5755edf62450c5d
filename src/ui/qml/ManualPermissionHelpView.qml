import QtQuick
import QtQuick.Controls.Basic
import Klarinto

// A collapsed line that opens into numbered steps and a closing remark: how to grant a permission
// by hand. It starts collapsed each time it is made.
Column {
    id: root
    property var help
    property bool isExpanded: false
    objectName: help ? help.accessibilityIdentifier : ""
    spacing: 0

    AbstractButton {
        id: disclosure
        objectName: "manualHelpDisclosure"
        width: Math.min(root.width, implicitWidth)
        implicitWidth: line.implicitWidth
        implicitHeight: line.implicitHeight
        padding: 0
        Accessible.role: Accessible.Button
        Accessible.name: root.help ? root.help.label : ""
        Accessible.description: root.isExpanded ? "Uitgeklapt" : "Ingeklapt"
        onClicked: root.isExpanded = !root.isExpanded
        Accessible.onPressAction: clicked()
        background: Item { KlarintoFocusRing { shown: disclosure.visualFocus; radius: 6 } }
        contentItem: Row {
            id: line
            spacing: 6
            SymbolImage {
                anchors.verticalCenter: parent.verticalCenter
                symbol: root.isExpanded ? "chevron.down" : "chevron.right"
                color: KlarintoPalette.link
                size: 12
            }
            SymbolLabel {
                width: Math.min(implicitWidth, root.width - 18)
                symbol: "questionmark.circle"
                text: root.help ? root.help.label : ""
                font: KlarintoTypography.footnote
                color: KlarintoPalette.linkText
                symbolColor: KlarintoPalette.link
            }
        }
        HoverHandler { cursorShape: Qt.PointingHandCursor }
    }

    Column {
        objectName: "manualHelpSteps"
        visible: root.isExpanded
        width: parent.width
        topPadding: 12
        spacing: 12
        Repeater {
            model: root.help ? root.help.steps : []
            Row {
                required property int index
                required property string modelData
                width: parent.width
                spacing: 12
                KlarintoText {
                    width: 18
                    horizontalAlignment: Text.AlignRight
                    text: (index + 1) + "."
                    font: KlarintoTypography.label
                    color: KlarintoPalette.linkText
                }
                KlarintoText {
                    width: parent.width - 30
                    text: KlarintoTypography.keepingCommandsWhole(modelData)
                    font: KlarintoTypography.footnote
                    color: KlarintoPalette.ink
                    wrapMode: Text.Wrap
                }
            }
        }
        KlarintoCopyableLines {
            objectName: "manualHelpCopyBlock"
            visible: root.help ? root.help.copyText.length > 0 : false
            width: parent.width
            lines: root.help ? root.help.copyText : ""
        }
        Item {
            width: parent.width
            height: remark.height + 8
            KlarintoText {
                id: remark
                y: 8
                width: parent.width
                text: root.help ? root.help.closingRemark : ""
                font: KlarintoTypography.footnote
                color: KlarintoPalette.secondaryText
                wrapMode: Text.Wrap
            }
        }
    }
}
