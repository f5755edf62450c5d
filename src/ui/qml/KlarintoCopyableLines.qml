import QtQuick
import QtQuick.Controls.Basic
import Klarinto

// Lines to paste as they stand (a desktop's key bindings), with a button that copies them all.
// Each line stays one line: a command broken over two would read as two commands, so a line wider
// than the block scrolls sideways instead of wrapping. The lines can also be selected by hand.
Column {
    id: root
    property string lines
    spacing: 8

    Rectangle {
        width: parent.width
        height: view.height + 16
        radius: 8
        color: KlarintoPalette.canvas
        border.color: KlarintoPalette.hairline
        Flickable {
            id: view
            objectName: "copyableLinesView"
            readonly property bool scrolls: contentWidth > width
            x: 10
            y: 8
            width: parent.width - 20
            height: linesText.implicitHeight + (scrolls ? sideways.height + 4 : 0)
            contentWidth: linesText.implicitWidth
            contentHeight: height
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            TextEdit {
                id: linesText
                objectName: "copyableLinesText"
                text: root.lines
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.NoWrap
                readOnly: true
                selectByMouse: true
                selectByKeyboard: true
                font.family: "monospace"
                font.pointSize: KlarintoTypography.footnote.pointSize - 1
                color: KlarintoPalette.ink
                Accessible.name: root.lines
            }
            ScrollBar.horizontal: ScrollBar {
                id: sideways
                policy: view.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                contentItem: Rectangle {
                    implicitHeight: sideways.interactive ? 6 : 2
                    radius: height / 2
                    color: sideways.pressed ? KlarintoPalette.ink : KlarintoPalette.secondaryText
                    opacity: sideways.active ? 0.7 : 0.45
                }
            }
        }
    }
    KlarintoCopyButton {
        objectName: "copyableLinesButton"
        copyText: root.lines
        Accessible.name: copied ? "Gekopieerd" : "Kopieer de regels"
    }
}
