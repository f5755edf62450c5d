#include "ui/shortcut_labels.h"

#include <QHash>

namespace klarinto {
namespace {
ShortcutTexts texts(int scheme, const QString &holdKey)
{
    return {scheme == 0 ? DictationShortcutScheme::controlOption : DictationShortcutScheme::function, holdKey};
}
} // namespace

QString holdKeyLabelForKeysym(const QString &keysym)
{
    static const QHash<QString, QString> names{
        {QStringLiteral("Control_R"), QStringLiteral("Rechter Ctrl")},
        {QStringLiteral("Control_L"), QStringLiteral("Linker Ctrl")},
        {QStringLiteral("Alt_R"), QStringLiteral("Rechter Alt")},
        {QStringLiteral("Alt_L"), QStringLiteral("Linker Alt")},
        {QStringLiteral("ISO_Level3_Shift"), QStringLiteral("AltGr")},
        {QStringLiteral("Super_R"), QStringLiteral("Rechter Super")},
        {QStringLiteral("Super_L"), QStringLiteral("Linker Super")},
        {QStringLiteral("Shift_R"), QStringLiteral("Rechter Shift")},
        {QStringLiteral("Shift_L"), QStringLiteral("Linker Shift")},
    };
    if (keysym.isEmpty()) return names.value(QStringLiteral("Control_R"));
    return names.value(keysym, keysym);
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
