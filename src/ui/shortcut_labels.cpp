/*
 * Turns a shortcut scheme and a hold key's label into key caps and spoken phrases for QML. The
 * scheme-dependent calls each build a short-lived ShortcutTexts, so nothing is remembered between
 * calls.
 */
#include "ui/shortcut_labels.h"

#include "platform/keyboard_tap.h"

namespace klarinto {
// An empty name stands for the default hold key, so a caller without a key name still gets a
// label.
QString holdKeyLabelForKeysym(const QString &keysym)
{
    return holdKeyLabel(keysym.isEmpty() ? defaultHoldKey : keysym);
}

QStringList KlarintoShortcuts::holdCaps(DictationShortcutScheme scheme, const QString &holdKey) const
{
    return ShortcutTexts{scheme, holdKey}.dictationKeys();
}
QStringList KlarintoShortcuts::handsFreeCaps(DictationShortcutScheme scheme, const QString &holdKey) const
{
    return ShortcutTexts{scheme, holdKey}.handsFreeKeys();
}
QStringList KlarintoShortcuts::correctionCaps() const
{
    return ShortcutTexts::correctionKeys();
}
QString KlarintoShortcuts::holdSpoken(DictationShortcutScheme scheme, const QString &holdKey) const
{
    return ShortcutTexts{scheme, holdKey}.spokenDictationShortcut();
}
QString KlarintoShortcuts::handsFreeSpoken(DictationShortcutScheme scheme, const QString &holdKey) const
{
    return ShortcutTexts{scheme, holdKey}.spokenHandsFreeShortcut();
}
// A fixed phrase that depends on neither scheme nor hold key.
QString KlarintoShortcuts::correctionSpoken() const
{
    return QStringLiteral("Ctrl Alt L");
}

} // namespace klarinto
