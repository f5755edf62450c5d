#pragma once

// Length rules for a selection used for a word correction, and the in-memory copy of the
// latest dictated text.

#include <QString>

#include <optional>

namespace klarinto {

inline constexpr qsizetype maximumSelectionCharacters = 120;

// Trimmed of white space; absent when that leaves nothing or more than 120 user-perceived
// characters.
std::optional<QString> normalizedSelectionText(const std::optional<QString> &text);

// The part of `value` in the UTF-16 range, under the same rule; absent for an empty range or
// one that does not lie inside the value.
std::optional<QString> selectedTextInValue(const QString &value, qint64 location, qint64 length);

// `word` with the white space that `selection` has at its ends. A keyboard selection of a word
// often takes the space before or after it along; the word is captured without that space, and
// its replacement puts the space back so the neighbouring words stay apart.
QString withWhitespaceEdgesOf(const QString &selection, const QString &word);

struct TemporaryTranscriptRecovery {
    std::optional<QString> text;
    void store(const QString &newText);
    bool operator==(const TemporaryTranscriptRecovery &) const = default;
};

} // namespace klarinto
