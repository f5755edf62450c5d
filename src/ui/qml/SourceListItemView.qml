import QtQuick
import QtQuick.Layouts
import Klarinto

// One program of the top-applications card: icon, name, words and a bar against the largest.
RowLayout {
    id: root
    property string name
    property string initial
    property string iconName
    property string wordsText
    property real barFraction: 0
    property color accent: KlarintoPalette.chartTeal

    spacing: 12
    Accessible.role: Accessible.ListItem
    Accessible.name: name
    Accessible.description: wordsText

    AppIconView {
        Layout.topMargin: 6
        Layout.bottomMargin: 6
        iconName: root.iconName
        initial: root.initial
        accent: root.accent
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 6
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            KlarintoText {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignBaseline
                text: root.name
                textFormat: Text.PlainText
                font.family: KlarintoTypography.callout.family
                font.pointSize: KlarintoTypography.callout.pointSize
                font.weight: Font.Medium
                color: KlarintoPalette.ink
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            KlarintoText {
                Layout.alignment: Qt.AlignBaseline
                text: root.wordsText
                font: KlarintoTypography.footnote
                color: KlarintoPalette.secondaryText
            }
        }
        Rectangle {
            objectName: "sourceBarTrack"
            Layout.fillWidth: true
            implicitHeight: 2
            radius: 1
            color: KlarintoPalette.hairline
            Rectangle {
                objectName: "sourceBar"
                width: parent.width * Math.max(0, Math.min(1, root.barFraction))
                height: parent.height
                radius: 1
                color: root.accent
            }
        }
    }
}
