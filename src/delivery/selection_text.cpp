#include "delivery/selection_text.h"

#include "delivery/unicode_text.h"

namespace klarinto {

std::optional<QString> normalizedSelectionText(const std::optional<QString> &text)
{
    if (!text) return std::nullopt;
    const QString trimmed = delivery_text::trimmedWhitespace(*text);
    if (trimmed.isEmpty() || delivery_text::graphemeCount(trimmed) > maximumSelectionCharacters) return std::nullopt;
    return trimmed;
}

std::optional<QString> selectedTextInValue(const QString &value, qint64 location, qint64 length)
{
    const qint64 size = value.size();
    if (location < 0 || length < 1 || location > size || length > size - location) return std::nullopt;
    return normalizedSelectionText(value.mid(location, length));
}

void TemporaryTranscriptRecovery::store(const QString &newText)
{
    if (delivery_text::trimmedWhitespace(newText).isEmpty())
        text.reset();
    else
        text = newText;
}

} // namespace klarinto
