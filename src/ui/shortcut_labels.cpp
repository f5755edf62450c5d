#include "ui/shortcut_labels.h"

#include "platform/x11_keyboard_tap.h"

namespace klarinto {
namespace {
ShortcutTexts texts(int scheme, const QString &holdKey)
{
    return {scheme == 0 ? DictationShortcutScheme::controlOption : DictationShortcutScheme::function, holdKey};
}
} // namespace

QString holdKeyLabelForKeysym(const QString &keysym)
{
    return holdKeyLabel(keysym.isEmpty() ? defaultHoldKey : keysym);
}

QStringList KlarintoShortcuts::holdCaps(int scheme, const QString &holdKey) const
{
    return texts(scheme, holdKey).dictationKeys();
}
QStringList KlarintoShortcuts::handsFreeCaps(int scheme, const QString &holdKey) const
{
    return texts(scheme, holdKey).handsFreeKeys();
}
QStringList KlarintoShortcuts::correctionCaps() const
{
    return ShortcutTexts::correctionKeys();
}
QString KlarintoShortcuts::holdSpoken(int scheme, const QString &holdKey) const
{
    return texts(scheme, holdKey).spokenDictationShortcut();
}
QString KlarintoShortcuts::handsFreeSpoken(int scheme, const QString &holdKey) const
{
    return texts(scheme, holdKey).spokenHandsFreeShortcut();
}
QString KlarintoShortcuts::correctionSpoken() const
{
    return QStringLiteral("Ctrl Alt L");
}

} // namespace klarinto
