import QtQuick
import Klarinto

// Stands in for a frosted backdrop. Qt Quick 6.4 cannot blur what lies behind a window on
// every backend, so containers get a flat light fill that matches the frosted look on the
// warm canvas.
Rectangle {
    property string material: "contentBackground"
    color: material === "hudWindow" ? Qt.rgba(0.96, 0.96, 0.95, 0.9) : Qt.rgba(0.97, 0.965, 0.96, 0.55)
}
