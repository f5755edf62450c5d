/*
 * Cuts a selection down to the text between its white-space edges, refuses it when empty or too
 * long, and puts those edges back around a replacement word.
 */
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
    // Once location is known to lie within the value, size - location cannot overflow, as location
    // + length could. In a value of 10 units, location 8 with length 3 is refused because only 2
    // remain.
    if (location < 0 || length < 1 || location > size || length > size - location) return std::nullopt;
    return normalizedSelectionText(value.mid(location, length));
}

QString withWhitespaceEdgesOf(const QString &selection, const QString &word)
{
    const QString inner = delivery_text::trimmedWhitespace(selection);
    if (inner.isEmpty()) return word;
    // The trimmed text starts at the selection's first character that is not white space.
    const qsizetype start = selection.indexOf(inner);
    // A selection of one space, "teh" and two spaces, with the word "the", gives one space, "the"
    // and two spaces.
    return selection.left(start) + word + selection.mid(start + inner.size());
}

void TemporaryTranscriptRecovery::store(const QString &newText)
{
    if (delivery_text::trimmedWhitespace(newText).isEmpty())
        text.reset();
    else
        text = newText;
}

} // namespace klarinto
