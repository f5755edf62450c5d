import QtQuick
import Klarinto

// Tells that a new version is ready and leads to it.
KlarintoCard {
    id: root
    property string detailText
    property bool canOpenUpdate: false
    signal openRequested()

    objectName: "updateBanner"
    padding: 14
    implicitHeight: Math.max(icon.height, texts.implicitHeight, openButton.implicitHeight) + 2 * padding

    Item {
        width: root.width - 2 * root.padding
        height: root.height - 2 * root.padding

        Rectangle {
            id: icon
            width: 30
            height: 30
            radius: 15
            anchors.verticalCenter: parent.verticalCenter
            color: Qt.rgba(KlarintoPalette.violet.r, KlarintoPalette.violet.g, KlarintoPalette.violet.b, 0.2)
            SymbolImage { anchors.centerIn: parent; symbol: "arrow.down.app"; size: 20; color: KlarintoPalette.accent }
        }
        Column {
            id: texts
            anchors.left: icon.right
            anchors.leftMargin: 12
            anchors.right: openButton.left
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            KlarintoText { width: parent.width; text: "Update beschikbaar"; font: KlarintoTypography.label; color: KlarintoPalette.ink; elide: Text.ElideRight }
            KlarintoText { width: parent.width; text: root.detailText; font: KlarintoTypography.footnote; color: KlarintoPalette.secondaryText; wrapMode: Text.Wrap }
        }
        KlarintoSecondaryButton {
            id: openButton
            objectName: "openUpdateButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: "Bekijk update"
            enabled: root.canOpenUpdate
            opacity: enabled ? 1 : 0.5
            Accessible.description: "Toont de nieuwe versie en opent na je bevestiging de downloadpagina in je browser."
            onClicked: root.openRequested()
        }
    }
}
