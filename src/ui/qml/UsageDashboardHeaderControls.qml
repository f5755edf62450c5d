import QtQuick
import Klarinto
import Klarinto.Models

// The dashboard header's switch to the extended form ("UI+") and its period picker.
Row {
    id: root
    required property UsageDashboardModel model

    objectName: "usageDashboardHeaderControls"
    spacing: 16

    KlarintoPhysicalToggle {
        id: extended
        anchors.verticalCenter: parent.verticalCenter
        label: "UI+"
        isOn: root.model.showsExtendedDashboard
        onToggled: (on) => {
            root.model.showsExtendedDashboard = on
            isOn = Qt.binding(() => root.model.showsExtendedDashboard)
        }
    }
    KlarintoSegmentedControl {
        id: period
        objectName: "dashboardPeriodPicker"
        anchors.verticalCenter: parent.verticalCenter
        options: root.model.periodTitles
        segmentWidth: 80
        selection: root.model.periodTitle
        onSelected: (option) => {
            root.model.periodTitle = option
            selection = Qt.binding(() => root.model.periodTitle)
        }
    }
}
