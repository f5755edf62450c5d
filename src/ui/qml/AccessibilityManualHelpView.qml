import QtQuick
import Klarinto

// The manual steps to switch accessibility on, on GNOME and on KDE Plasma.
ManualPermissionHelpView {
    help: KlarintoManualHelp.accessibility
}
