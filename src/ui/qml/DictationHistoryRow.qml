import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Klarinto
import Klarinto.Models

// One dictation of a list: the latest text kept apart from the history (temporary), the newest
// record at the top of the dashboard (featured), or one line of the history (compact).
Item {
    id: root
    property int rowKind: HistoryRowsModel.CompactRow
    property string recordId
    property string transcript
    property string dateText
    property string accentToken // the dot's colour; empty: no dot
    property bool showsActions: false
    property bool allowsDeletion: false
    property var menuItems: []
    readonly property bool featured: rowKind !== HistoryRowsModel.CompactRow
    readonly property bool hovered: hover.hovered
    signal deleteRequested()
    signal actionTriggered(string action)

    implicitHeight: featured ? featuredRow.implicitHeight + 20 : compactRow.implicitHeight + 16
    Accessible.role: Accessible.ListItem
    Accessible.name: transcript
    Accessible.description: dateText

    HoverHandler { id: hover }

    Rectangle {
        anchors.fill: parent
        radius: root.featured ? 12 : 10
        color: root.featured ? KlarintoPalette.surface
                             : (root.hovered ? KlarintoPalette.secondaryButtonFill : "transparent")
        Behavior on color { enabled: !root.featured; ColorAnimation { duration: 300; easing.type: Easing.OutQuad } }
    }

    RowLayout {
        id: featuredRow
        visible: root.featured
        x: 12
        y: 10
        width: root.width - 24
        spacing: 16
        Column {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 5
            KlarintoText {
                text: "ZOJUIST"
                font.family: KlarintoTypography.badge.family
                font.pointSize: KlarintoTypography.badge.pointSize
                font.weight: KlarintoTypography.badge.weight
                font.letterSpacing: 0.88
                color: KlarintoPalette.accent
            }
            KlarintoText {
                objectName: "featuredTranscript"
                width: parent.width
                text: root.transcript
                textFormat: Text.PlainText
                font: KlarintoTypography.bodyLarge
                color: KlarintoPalette.ink
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
            }
            KlarintoText {
                width: parent.width
                text: root.dateText
                font: KlarintoTypography.footnote
                color: KlarintoPalette.secondaryText
                elide: Text.ElideRight
            }
        }
        KlarintoCopyButton {
            Layout.alignment: Qt.AlignTop
            Layout.leftMargin: Math.max(0, 12 - featuredRow.spacing)
            copyText: root.transcript
        }
        DashboardLatestResultMenu {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 3
            visible: root.showsActions
            items: root.menuItems
            onTriggered: (action) => root.actionTriggered(action)
        }
    }

    RowLayout {
        id: compactRow
        visible: !root.featured
        x: 12
        y: 8
        width: root.width - 24
        spacing: 12
        Rectangle {
            objectName: "accentDot"
            visible: root.accentToken.length > 0
            Layout.preferredWidth: 7
            Layout.preferredHeight: 7
            radius: 3.5
            color: root.accentToken.length > 0 ? KlarintoPalette[root.accentToken] : "transparent"
        }
        KlarintoText {
            Layout.fillWidth: true
            text: root.transcript
            textFormat: Text.PlainText
            font: KlarintoTypography.callout
            color: KlarintoPalette.ink
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        KlarintoText {
            text: root.dateText
            font: KlarintoTypography.footnote
            color: KlarintoPalette.secondaryText
            maximumLineCount: 1
        }
        KlarintoCopyButton {
            scale: 0.94
            copyText: root.transcript
        }
        AbstractButton {
            id: deleteButton
            objectName: "deleteTranscriptButton"
            visible: root.allowsDeletion
            implicitWidth: 28
            implicitHeight: 28
            Accessible.name: "Verwijder transcriptie"
            onClicked: root.deleteRequested()
            Accessible.onPressAction: clicked()
            contentItem: Item {
                // An icon that is the only sign of its button needs 3:1; the lighter grey has 1.8.
                SymbolImage { anchors.centerIn: parent; symbol: "trash"; size: 14; color: KlarintoPalette.secondaryText }
            }
            background: Item { KlarintoFocusRing { shown: deleteButton.visualFocus } }
        }
    }
}
