import QtQuick
import Klarinto

// Hold to dictate, for the given DictationShortcutScheme. Its `function` is a word JavaScript
// keeps for itself, hence the brackets.
KlarintoShortcutPill {
    property int scheme: DictationShortcutScheme.DictationShortcutScheme["function"]
    property string holdKey: "Rechter Ctrl"
    keys: KlarintoShortcuts.holdCaps(scheme, holdKey)
    spokenLabel: KlarintoShortcuts.holdSpoken(scheme, holdKey)
}
