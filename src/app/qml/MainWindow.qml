import QtQuick
import QtQuick.Window

// The main window; the onboarding wizard and the status dashboard fill it.
Window {
    title: "Klarinto"
    color: "#F7F6F2"
    visible: false
}
