import QtQuick
import Klarinto

// A symbol of the design drawn in one colour.
Image {
    property string symbol
    property color color: KlarintoPalette.ink
    property real size: 16
    width: size
    height: size
    sourceSize: Qt.size(size * 2, size * 2)
    source: symbol.length ? "image://symbol/" + symbol + "?color=" + encodeURIComponent(color.toString()) : ""
    Accessible.ignored: true
}
