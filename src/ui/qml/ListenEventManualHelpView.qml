import QtQuick
import Klarinto

// The manual steps to reach an X11 session, where the global shortcut can be heard.
ManualPermissionHelpView {
    help: KlarintoManualHelp.listenEvent
}
