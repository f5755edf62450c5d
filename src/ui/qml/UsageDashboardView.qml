import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Klarinto
import Klarinto.Models

// The usage dashboard under the status cards: words and time saved for the chosen period, in
// the extended form where the words land and the activity of the last 30 days, and the recent
// dictations with the latest result. The host gives it the status model's `usage` and a width;
// its height follows its cards. The period and the extended form live in that model, so the
// host's UsageDashboardHeaderControls on the same model drive both.
Column {
    id: root
    required property UsageDashboardModel model
    // True while the sheet with every transcript is shown.
    property bool showsAllTranscripts: false

    readonly property real innerWidth: width - leftPadding - rightPadding

    objectName: "usageDashboard"
    spacing: 16

    onShowsAllTranscriptsChanged: showsAllTranscripts ? sheet.open() : sheet.close()

    component MetricCard: KlarintoCard {
        id: card
        property string title
        property string value
        property string detail
        hoverLift: true
        implicitWidth: Math.max(titleText.implicitWidth, valueText.implicitWidth, detailText.implicitWidth) + 2 * padding
        implicitHeight: Math.max(84, metric.implicitHeight) + 2 * padding
        Accessible.role: Accessible.StaticText
        Accessible.name: title
        Accessible.description: value + ", " + detail
        Column {
            id: metric
            width: card.width - 2 * card.padding
            spacing: 6
            KlarintoText { id: titleText; width: parent.width; text: card.title; font: KlarintoTypography.small; color: KlarintoPalette.secondaryText; elide: Text.ElideRight }
            // The letter's own figures: cells of one width spread "171" into "1 7 1" at this size.
            KlarintoText { id: valueText; objectName: "value"; text: card.value; font: KlarintoTypography.hero; color: KlarintoPalette.ink }
            KlarintoText {
                id: detailText
                width: parent.width
                text: card.detail
                font: KlarintoTypography.footnote
                color: KlarintoPalette.secondaryText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
    }

    component CardHeader: RowLayout {
        property string title
        property string caption
        spacing: 8
        KlarintoText { Layout.alignment: Qt.AlignBaseline; text: parent.title; font: KlarintoTypography.headline; color: KlarintoPalette.ink }
        Item { Layout.fillWidth: true }
        KlarintoText { Layout.alignment: Qt.AlignBaseline; text: parent.caption; font: KlarintoTypography.footnote; color: KlarintoPalette.secondaryText }
    }

    // Side by side while both fit, else one above the other.
    GridLayout {
        id: usageCards
        objectName: "usageCards"
        readonly property bool sideBySide: root.innerWidth >= wordsCard.implicitWidth + timeCard.implicitWidth + columnSpacing
        width: root.innerWidth
        columns: sideBySide ? 2 : 1
        columnSpacing: 16
        rowSpacing: 16
        MetricCard {
            id: wordsCard
            objectName: "wordsCard"
            Layout.preferredWidth: usageCards.sideBySide ? (usageCards.width - 16) / 2 : usageCards.width
            Layout.alignment: Qt.AlignVCenter
            title: root.model.wordsTitle
            value: root.model.wordsValue
            detail: root.model.wordsDetail
        }
        MetricCard {
            id: timeCard
            objectName: "timeSavedCard"
            Layout.preferredWidth: usageCards.sideBySide ? (usageCards.width - 16) / 2 : usageCards.width
            Layout.alignment: Qt.AlignVCenter
            title: "Tijd bespaard"
            value: root.model.timeSavedValue
            detail: root.model.timeSavedDetail
        }
    }

    GridLayout {
        id: insightCards
        objectName: "insightCards"
        readonly property bool sideBySide: root.innerWidth >= topAppsCard.implicitWidth + 370 + columnSpacing
        // Both cards hold 216 points of content; a month that needs six weeks of grid makes both taller.
        readonly property real contentHeight: Math.max(216, activity.implicitHeight)
        visible: root.model.showsExtendedDashboard
        width: root.innerWidth
        columns: sideBySide ? 2 : 1
        columnSpacing: 16
        rowSpacing: 16

        KlarintoCard {
            id: topAppsCard
            objectName: "topAppsCard"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            implicitWidth: topAppsHeader.implicitWidth + 2 * padding
            implicitHeight: insightCards.contentHeight + 2 * padding
            Column {
                width: topAppsCard.width - 2 * topAppsCard.padding
                spacing: 12
                CardHeader { id: topAppsHeader; width: parent.width; title: "Waar je woorden landen"; caption: "Op basis van woorden" }
                KlarintoEmptyState {
                    visible: root.model.topApps.length === 0
                    width: parent.width
                    title: "Nog geen bestemming"
                    detail: "Je gebruikte apps verschijnen hier na je eerste dictatie."
                }
                Repeater {
                    model: root.model.topApps
                    SourceListItemView {
                        required property var modelData
                        objectName: "topApp-" + modelData.id
                        width: parent.width
                        name: modelData.name
                        initial: modelData.initial
                        iconName: modelData.iconName
                        wordsText: modelData.wordsText
                        barFraction: modelData.barFraction
                        accent: KlarintoPalette[modelData.accentToken]
                    }
                }
            }
        }

        KlarintoCard {
            id: activityCard
            objectName: "activityCard"
            Layout.preferredWidth: insightCards.sideBySide ? 370 : insightCards.width
            Layout.alignment: Qt.AlignTop
            implicitHeight: insightCards.contentHeight + 2 * padding
            Column {
                id: activity
                width: activityCard.width - 2 * activityCard.padding
                spacing: 12
                CardHeader { width: parent.width; title: "Actieve dagen"; caption: "Laatste 30 dagen" }
                ActivityHeatmap {
                    width: parent.width
                    cells: root.model.heatmapCells
                    weekdaySymbols: root.model.weekdaySymbols
                }
                KlarintoText {
                    objectName: "activitySummary"
                    width: parent.width
                    text: root.model.activitySummary
                    font: KlarintoTypography.footnote
                    color: KlarintoPalette.secondaryText
                    wrapMode: Text.Wrap
                }
            }
        }
    }

    KlarintoCard {
        id: recentCard
        objectName: "recentDictationsCard"
        width: root.innerWidth
        padding: 16
        implicitHeight: recent.implicitHeight + 2 * padding
        Column {
            id: recent
            width: recentCard.width - 2 * recentCard.padding
            spacing: 8
            RowLayout {
                width: parent.width
                spacing: 8
                KlarintoText { Layout.alignment: Qt.AlignBaseline; text: "Recente dictaties"; font: KlarintoTypography.headline; color: KlarintoPalette.ink }
                Item { Layout.fillWidth: true }
                AbstractButton {
                    id: viewAll
                    objectName: "viewAllTranscriptsButton"
                    Layout.alignment: Qt.AlignBaseline
                    visible: root.model.showsViewAllButton
                    text: "Bekijk alles"
                    Accessible.name: text
                    onClicked: root.showsAllTranscripts = true
                    Accessible.onPressAction: clicked()
                    contentItem: Text {
                        text: viewAll.text
                        font: KlarintoTypography.footnoteSemibold
                        color: KlarintoPalette.textTone(KlarintoPalette.chartAccent)
                        opacity: viewAll.down ? 0.6 : 1
                    }
                    background: Item { KlarintoFocusRing { shown: viewAll.visualFocus; radius: 6 } }
                }
            }
            SymbolLabel {
                objectName: "recentWarning"
                visible: root.model.persistenceWarning.length > 0
                width: parent.width
                symbol: "exclamationmark.triangle.fill"
                text: root.model.persistenceWarning
                font: KlarintoTypography.footnote
                color: KlarintoPalette.warningText
                symbolColor: KlarintoPalette.warning
            }
            KlarintoEmptyState {
                objectName: "recentEmptyState"
                visible: root.model.showsRecentEmptyState
                width: parent.width
                title: "Je woorden krijgen hier een plek"
                detail: "Je volgende transcriptie verschijnt hier om opnieuw te kopiëren of te verwijderen."
            }
            Repeater {
                objectName: "recentRows"
                model: root.model.recentRows
                Column {
                    id: entry
                    required property int rowKind
                    required property string recordId
                    required property string transcript
                    required property string dateText
                    required property bool showsActions
                    required property bool showsDivider
                    width: recent.width
                    spacing: 8
                    Rectangle { visible: entry.showsDivider; width: parent.width; height: 1; color: KlarintoPalette.hairline }
                    DictationHistoryRow {
                        width: parent.width
                        rowKind: entry.rowKind
                        recordId: entry.recordId
                        transcript: entry.transcript
                        dateText: entry.dateText
                        showsActions: entry.showsActions
                        menuItems: root.model.latestResultMenu
                        onActionTriggered: (action) => root.model.triggerLatestResultAction(action)
                    }
                }
            }
        }
    }

    Popup {
        id: sheet
        objectName: "transcriptHistoryPopup"
        parent: T.Overlay.overlay
        modal: true
        dim: true
        padding: 0
        width: parent ? Math.min(760, parent.width - 48) : 760
        height: parent ? Math.min(580, parent.height - 48) : 580
        x: parent ? Math.round((parent.width - width) / 2) : 0
        y: parent ? Math.round((parent.height - height) / 2) : 0
        closePolicy: Popup.CloseOnEscape
        onClosed: root.showsAllTranscripts = false
        T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.18) }
        // The sheet draws its own plate, as the dictionary panel does; the popup adds its shadow.
        background: KlarintoShadow { radius: 22; strength: 0.16; blur: 20; offsetY: 10 }
        // The keyboard is the sheet's while it shows and goes back to "Alle transcripties" after.
        contentItem: KlarintoSheetScope {
            shown: sheet.visible
            TranscriptHistorySheet {
                anchors.fill: parent
                model: root.model
                onDismissRequested: sheet.close()
            }
        }
    }
}
