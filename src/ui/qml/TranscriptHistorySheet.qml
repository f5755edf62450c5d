import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Klarinto
import Klarinto.Models

// "Alle transcripties": the whole history, newest first, each line with a delete button.
Item {
    id: root
    required property UsageDashboardModel model
    signal dismissRequested()

    objectName: "transcriptHistorySheet"
    implicitWidth: 760
    implicitHeight: 580
    Accessible.role: Accessible.Dialog
    Accessible.name: "Alle transcripties"

    // The plate of the app's other sheets (the dictionary panel): rounded, plain canvas, and an
    // inner border drawn over the rows that scroll under it.
    Rectangle {
        anchors.fill: parent
        radius: 22
        color: KlarintoPalette.canvas
    }
    Rectangle {
        z: 1
        anchors.fill: parent
        radius: 22
        color: "transparent"
        border.width: 1
        border.color: KlarintoPalette.cardStroke
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 36
        spacing: 16

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            KlarintoText { text: "Alle transcripties"; font: KlarintoTypography.title; color: KlarintoPalette.ink }
            Item { Layout.fillWidth: true }
            KlarintoSecondaryButton {
                objectName: "closeTranscriptHistory"
                text: "Sluit"
                onClicked: root.dismissRequested()
            }
        }

        SymbolLabel {
            objectName: "historyWarning"
            visible: root.model.persistenceWarning.length > 0
            Layout.fillWidth: true
            symbol: "exclamationmark.triangle.fill"
            text: root.model.persistenceWarning
            font: KlarintoTypography.footnote
            color: KlarintoPalette.warningText
            symbolColor: KlarintoPalette.warning
        }

        ListView {
            id: list
            objectName: "transcriptHistoryList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 2
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: KlarintoScrollBar {}
            model: root.model.allTranscripts
            delegate: DictationHistoryRow {
                required rowKind
                required recordId
                required transcript
                required dateText
                required accentToken
                required allowsDeletion
                width: ListView.view.width
                onDeleteRequested: root.model.deleteRecord(recordId)
            }
        }
    }
}
