import QtQuick
import Klarinto

Column {
    id: root
    property string title
    property string detail
    spacing: 8
    topPadding: 12
    bottomPadding: 12
    KlarintoWave { size: 26; animated: true }
    KlarintoText { width: root.width; text: root.title; font: KlarintoTypography.headline; color: KlarintoPalette.ink; wrapMode: Text.Wrap }
    KlarintoText { width: root.width; text: root.detail; font: KlarintoTypography.footnote; color: KlarintoPalette.secondaryText; wrapMode: Text.Wrap }
}
