import QtQuick
import Klarinto

// Copies its text and confirms it for 1.8 seconds.
KlarintoSecondaryButton {
    id: root
    property string copyText: ""
    property bool copied: false
    text: copied ? "Gekopieerd ✓" : "Kopieer"
    Accessible.name: copied ? "Gekopieerd" : "Kopieer transcriptie"
    onClicked: {
        KlarintoClipboard.copyText(copyText)
        copied = true
        resetTimer.restart()
    }
    Timer { id: resetTimer; interval: 1800; onTriggered: root.copied = false }
}
