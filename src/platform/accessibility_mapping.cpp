/*
 * Translates between what AT-SPI and the various toolkits report and the roles, text and UTF-16
 * offsets used by text delivery. A toolkit name is first reduced to an AccessibilityToolkit; that
 * value then decides how offsets count, whether padding is stripped from the text and how an
 * insertion's length is measured. The offset functions walk the field's text, so they need the
 * text after fieldTextFromAccessibility. The last function recognises a Paste menu item. All of
 * them depend on their arguments alone.
 */
#include "platform/accessibility_mapping.h"

#include <atspi/atspi-constants.h>

namespace klarinto {

AccessibilityRoleDescription describeAtspiRole(int atspiRole, const QString &roleName, bool hasEditableText)
{
    switch (atspiRole) {
    case ATSPI_ROLE_PASSWORD_TEXT:
        // The subrole is what tells a password field from an ordinary entry, as both share the
        // role textField.
        return {accessibilityRoleTextField, accessibilityRoleSecureTextField};
    case ATSPI_ROLE_ENTRY:
        return {accessibilityRoleTextField, std::nullopt};
    case ATSPI_ROLE_TEXT:
        return {accessibilityRoleTextArea, std::nullopt};
    case ATSPI_ROLE_TERMINAL:
        // A terminal's text is a screen, not a field: never written directly.
        return {accessibilityRoleTerminal, std::nullopt};
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_EDITBAR:
        // These roles also occur on text that is only displayed, so the EditableText interface
        // decides. Without it the element keeps its own role name.
        if (hasEditableText) return {accessibilityRoleTextArea, std::nullopt};
        break;
    default:
        break;
    }
    return {roleName, std::nullopt};
}

bool isAccessibilityTextSettable(bool hasEditableText, bool hasEditableState)
{
    return hasEditableText && hasEditableState;
}

AccessibilityToolkit accessibilityToolkitFromName(const QString &toolkitName)
{
    // The whole name must match, apart from letter case. A name with anything added, such as a
    // version, becomes other and is then treated as counting characters and UTF-8 bytes.
    if (toolkitName.compare(QLatin1String("GTK"), Qt::CaseInsensitive) == 0) return AccessibilityToolkit::gtk;
    if (toolkitName.compare(QLatin1String("Qt"), Qt::CaseInsensitive) == 0) return AccessibilityToolkit::qt;
    if (toolkitName.compare(QLatin1String("Chromium"), Qt::CaseInsensitive) == 0) return AccessibilityToolkit::chromium;
    if (toolkitName.compare(QLatin1String("Gecko"), Qt::CaseInsensitive) == 0) return AccessibilityToolkit::gecko;
    return AccessibilityToolkit::other;
}

AccessibilityOffsetUnit accessibilityOffsetUnit(AccessibilityToolkit toolkit)
{
    return toolkit == AccessibilityToolkit::qt || toolkit == AccessibilityToolkit::gecko
               ? AccessibilityOffsetUnit::utf16
               : AccessibilityOffsetUnit::characters;
}

QString fieldTextFromAccessibility(AccessibilityToolkit toolkit, const QString &text)
{
    if (toolkit != AccessibilityToolkit::gecko) return text;
    QString field;
    field.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Drops only a U+FEFF directly after a surrogate pair. The test looks at the input, not
        // the output, so a second U+FEFF in a row is kept as the field's own text.
        if (text.at(i) == QChar(0xfeff) && i > 0 && text.at(i - 1).isLowSurrogate()) continue;
        field.append(text.at(i));
    }
    return field;
}

int toAccessibilityOffset(const QString &text, int utf16Offset, AccessibilityOffsetUnit unit)
{
    const int end = std::clamp(utf16Offset, 0, int(text.size()));
    if (unit == AccessibilityOffsetUnit::utf16) return end;
    int characters = 0;
    for (int i = 0; i < end; ++i) {
        // With one emoji between "a" and "b", UTF-16 offset 3 gives 2 characters; offset 2 lies
        // inside the pair and gives 1. A lone surrogate counts as one character.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            if (i + 1 == end) break; // inside the pair: the character starts here
            ++i;
        }
        ++characters;
    }
    return characters;
}

int fromAccessibilityOffset(const QString &text, int accessibilityOffset, AccessibilityOffsetUnit unit)
{
    if (unit == AccessibilityOffsetUnit::utf16) return std::clamp(accessibilityOffset, 0, int(text.size()));
    int i = 0;
    // The reverse walk: in that same text, character offset 2 gives UTF-16 offset 3. A negative
    // offset never enters the loop and gives 0.
    for (int characters = 0; characters < accessibilityOffset && i < text.size(); ++characters) {
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        i += pair ? 2 : 1;
    }
    return i;
}

int insertionLengthArgument(AccessibilityToolkit toolkit, const QString &text)
{
    // For "é" this is 1 with Qt and 2 elsewhere; for an emoji outside the Basic Multilingual
    // Plane, 2 and 4.
    if (toolkit == AccessibilityToolkit::qt) return int(text.size());
    return int(text.toUtf8().size());
}

} // namespace klarinto

#include "platform/accessibility.h"

namespace klarinto {

bool isPasteMenuItem(bool isMenuItem, bool enabled, const QString &keyBinding, const QString &actionName)
{
    if (!isMenuItem || !enabled) return false;
    QString binding = keyBinding;
    // Spaces are removed so that "Ctrl + V" compares equal to "Ctrl+V".
    binding.remove(QLatin1Char(' '));
    // GTK writes "<Control>v" or "<Primary>v", Qt "Ctrl+V"; a binding list may hold several.
    for (const QString &one : binding.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // Each binding is compared whole, so one with a further modifier, such as
        // "<Control><Shift>v", does not match.
        if (one.compare(QLatin1String("<Control>v"), Qt::CaseInsensitive) == 0 ||
            one.compare(QLatin1String("<Primary>v"), Qt::CaseInsensitive) == 0 ||
            one.compare(QLatin1String("Ctrl+V"), Qt::CaseInsensitive) == 0)
            return true;
    }
    // Catches items without a matching binding; unlike the bindings, these names are compared with
    // their letter case.
    return actionName == QLatin1String("paste") || actionName == QLatin1String("app.paste") ||
           actionName == QLatin1String("win.paste");
}

} // namespace klarinto
