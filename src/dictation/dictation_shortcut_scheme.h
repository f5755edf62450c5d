#pragma once

#include <QString>

#include <array>

namespace klarinto {

enum class DictationShortcutScheme { controlOption, function };

inline constexpr std::array<DictationShortcutScheme, 2> allDictationShortcutSchemes{
    DictationShortcutScheme::controlOption, DictationShortcutScheme::function};

inline const QString dictationShortcutSchemeKey = QStringLiteral("dictationShortcutScheme");

inline QString rawValue(DictationShortcutScheme scheme)
{
    return scheme == DictationShortcutScheme::controlOption ? QStringLiteral("controlOption")
                                                            : QStringLiteral("function");
}

// Anything but the exact stored "controlOption", a missing value included, means `function`.
inline DictationShortcutScheme dictationShortcutSchemeFromStoredValue(const QString &stored)
{
    return stored == QLatin1String("controlOption") ? DictationShortcutScheme::controlOption
                                                    : DictationShortcutScheme::function;
}

} // namespace klarinto
