#include "platform/keyboard_tap.h"

#include <map>

namespace klarinto {

QString holdKeyLabel(const QString &keysymName)
{
    static const std::map<QString, QString> labels{
        {QStringLiteral("Control_R"), QStringLiteral("Rechter Ctrl")},
        {QStringLiteral("Control_L"), QStringLiteral("Linker Ctrl")},
        {QStringLiteral("Alt_R"), QStringLiteral("Rechter Alt")},
        {QStringLiteral("Alt_L"), QStringLiteral("Linker Alt")},
        {QStringLiteral("ISO_Level3_Shift"), QStringLiteral("AltGr")},
        {QStringLiteral("Super_R"), QStringLiteral("Rechter Super")},
        {QStringLiteral("Super_L"), QStringLiteral("Linker Super")},
        {QStringLiteral("Shift_R"), QStringLiteral("Rechter Shift")},
        {QStringLiteral("Shift_L"), QStringLiteral("Linker Shift")},
        {QStringLiteral("Menu"), QStringLiteral("Menu")},
    };
    const auto it = labels.find(keysymName);
    return it != labels.end() ? it->second : keysymName;
}

} // namespace klarinto
