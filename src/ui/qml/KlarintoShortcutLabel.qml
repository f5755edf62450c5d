import QtQuick
import Klarinto

// Hold to dictate, for the given DictationShortcutScheme (0 Ctrl-Alt, 1 hold key).
KlarintoShortcutPill {
    property int scheme: 1
    property string holdKey: "Rechter Ctrl"
    keys: KlarintoShortcuts.holdCaps(scheme, holdKey)
    spokenLabel: KlarintoShortcuts.holdSpoken(scheme, holdKey)
}
