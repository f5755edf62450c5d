import QtQuick
import Klarinto

KlarintoShortcutPill {
    property int scheme: DictationShortcutScheme.DictationShortcutScheme["function"]
    property string holdKey: "Rechter Ctrl"
    keys: KlarintoShortcuts.handsFreeCaps(scheme, holdKey)
    spokenLabel: KlarintoShortcuts.handsFreeSpoken(scheme, holdKey)
}
