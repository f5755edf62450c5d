import QtQuick
import Klarinto

KlarintoShortcutPill {
    keys: KlarintoShortcuts.correctionCaps()
    spokenLabel: KlarintoShortcuts.correctionSpoken()
}
