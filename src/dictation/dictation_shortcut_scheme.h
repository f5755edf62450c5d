#pragma once

#include <QObject>
#include <QString>

#include <array>

namespace klarinto {

// Which shortcuts start dictation. Its own namespace carries the meta-object, so the scheme reaches
// QML as an enumeration, never as a bare int.
namespace dictation_shortcut_scheme {
Q_NAMESPACE
enum class DictationShortcutScheme { controlOption, function };
Q_ENUM_NS(DictationShortcutScheme)
} // namespace dictation_shortcut_scheme

using dictation_shortcut_scheme::DictationShortcutScheme;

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
