#pragma once

#include "writing/text_kit.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace klarinto {

// Deterministic clean-up of Dutch text from the speech recogniser. Every operation is a pure
// function: no state, no settings, no failures; text that no rule recognises passes unchanged.
//
// The mechanical pass is not one operation: callers chain removeControlCharacters,
// removeTrailingAsterisks, normalizeEllipses, joinSplitParticiple and splitVrijNemen.
class DutchTranscriptFormatter
{
public:
    struct WordToken {
        QString normalized; // lower-cased under nl-NL
        text::TextRange range;
    };

    // ---- Mechanical pass ----
    static QString removeControlCharacters(const QString &text);
    static QString removeTrailingAsterisks(const QString &text);
    static QString normalizeEllipses(const QString &text);
    static QString joinSplitParticiple(const QString &text);
    static QString splitVrijNemen(const QString &text);

    // ---- Full Dutch format: self-corrections, false starts, fillers, repeated pronouns,
    // spoken e-mail addresses and domains, blanks and punctuation, the capital at the start ----
    static QString format(const QString &text);
    static QString applySpokenSelfCorrection(const QString &text);
    static QString removeFalseStart(const QString &text);
    static QString collapseRepeatedPronouns(const QString &text);
    static QString convertSpokenEmailAddresses(const QString &text);
    static std::vector<WordToken> makeWordTokens(const QString &text);

    // ---- Segment assembly, for the speech recogniser ----
    // One cleaned text per segment, in order, except that a segment holding only punctuation
    // carried back to its predecessor is left out. The caller joins them with single spaces
    // and trims the result; elements are neither guaranteed non-empty nor trimmed.
    static QStringList assembleSegmentTexts(const QStringList &segments);
};

// The compiled patterns of the full Dutch format, for the check that all of them compile.
std::vector<text::Regex> dutchFormatPatterns();

} // namespace klarinto
