#pragma once

// The one place where the writing rules learn what a character, a word, white space, a
// letter or a case-insensitive match is. Every rule goes through these helpers so that no two
// rules disagree; QString::toLower/toUpper/trimmed, QChar classification and
// QRegularExpression differ from these semantics and are not used by the rules.
//
// Positions and ranges are UTF-16 offsets into the QString they were taken from.
// A "character" is a grapheme cluster; classifying a character looks at its first code point.

#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace klarinto::text {

struct TextRange {
    qsizetype start = 0;
    qsizetype end = 0; // exclusive

    qsizetype length() const { return end - start; }
    bool isEmpty() const { return end <= start; }
    friend bool operator==(const TextRange &, const TextRange &) = default;
};

// True when range lies inside text and does not split a surrogate pair.
bool fitsIn(TextRange range, QStringView text);
inline QString textOf(const QString &text, TextRange range)
{
    return text.mid(range.start, range.length());
}

// ---- ICU bridge -------------------------------------------------------------------------

// A read-only ICU view of text's UTF-16, without copying. text must outlive the view and
// must not be modified while the view is in use.
icu::UnicodeString icuView(const QString &text);
QString fromIcu(const icu::UnicodeString &text);

// ---- Code point properties ----------------------------------------------------------------

bool isWhiteSpace(char32_t c);          // Unicode White_Space (includes line breaks)
bool isLetter(char32_t c);              // Alphabetic
bool isNumber(char32_t c);              // Numeric_Type != None (not only ASCII digits)
bool isAlphanumeric(char32_t c);        // general categories L*, M*, N*
bool isControlOrFormat(char32_t c);     // general categories Cc and Cf
char32_t firstCodePoint(QStringView s); // 0 for an empty view

// ---- Characters (grapheme clusters) ------------------------------------------------------

bool isWhiteSpace(QStringView character);
bool isLetter(QStringView character);
bool isNumber(QStringView character);
bool isLetterOrNumber(QStringView character);
bool isAlphanumeric(QStringView character);
// Upper case as a whole character: a single upper-case code point, or a cluster that
// upper-casing leaves unchanged and lower-casing changes.
bool isUpperCase(QStringView character);
// Character equals one of the given characters (each a single code unit), by canonical
// equivalence: "." followed by a combining mark is not ".".
bool isOneOf(QStringView character, QStringView characters);

// The grapheme clusters of a text, indexed 0..count()-1. Holds a (shared) copy of the text.
class Graphemes
{
public:
    explicit Graphemes(const QString &text);

    const QString &text() const { return m_text; }
    qsizetype count() const { return qsizetype(m_bounds.size()) - 1; }
    // UTF-16 offset of character index; offset(count()) is the text's length.
    qsizetype offset(qsizetype index) const { return m_bounds[size_t(index)]; }
    // Index of the character that starts at offset, or -1 when offset is not a boundary.
    qsizetype indexAt(qsizetype offset) const;
    QStringView at(qsizetype index) const;
    // The text of characters [from, to).
    QString mid(qsizetype from, qsizetype to) const;
    TextRange range(qsizetype from, qsizetype to) const { return {offset(from), offset(to)}; }

    // Character equals c (canonical equivalence: "." followed by a combining mark is not ".").
    bool is(qsizetype index, char16_t c) const;
    bool isOneOf(qsizetype index, QStringView characters) const;
    bool isWhiteSpace(qsizetype index) const { return text::isWhiteSpace(at(index)); }
    bool isLetter(qsizetype index) const { return text::isLetter(at(index)); }
    bool isNumber(qsizetype index) const { return text::isNumber(at(index)); }
    bool isLetterOrNumber(qsizetype index) const { return text::isLetterOrNumber(at(index)); }
    bool isUpperCase(qsizetype index) const { return text::isUpperCase(at(index)); }

private:
    QString m_text;
    std::vector<qsizetype> m_bounds; // count()+1 boundaries, first 0, last text length
};

// Walks the characters next to offset (a character boundary of text), away from it, one
// grapheme cluster at a time, without segmenting the rest of the text: for rules that look at
// a few characters around a match. visit(range) returns false to stop.
enum class Direction { backward, forward };
void walkCharacters(const QString &text, qsizetype offset, Direction direction,
                    const std::function<bool(TextRange)> &visit);

qsizetype characterCount(const QString &text);
// The last character of text (empty for an empty text), without segmenting all of it when
// the end is plain ASCII.
QStringView lastCharacter(const QString &text);

// ---- Trimming ---------------------------------------------------------------------------

// White space (and line breaks) removed at both ends, code point by code point.
QString trimmed(const QString &text);
// Also removes the given characters (each a single code unit) at both ends.
QString trimmed(const QString &text, QStringView alsoRemove);
QString trimmedEnd(const QString &text);

// ---- Equality and casing -----------------------------------------------------------------

QString nfc(const QString &text);
// Canonical equivalence: equal NFC forms. Never rewrites either text.
bool canonicallyEqual(QStringView a, QStringView b);

QString lowerRoot(const QString &text);  // "lower-cased without a locale"
QString lowerDutch(const QString &text); // nl-NL
QString upperDutch(const QString &text); // nl-NL
// Upper-cases only the first character (nl-NL): "ijs" gives "Ijs", never "IJs".
QString upperFirstCharacter(const QString &text);

// ---- Folding and folded search -----------------------------------------------------------

// The folded form: NFD, non-spacing and enclosing marks dropped, case folded, wide and
// narrow forms folded to their ordinary forms, NFC.
QString folded(const QString &text);
bool foldedEqual(const QString &a, const QString &b);
// A text with its folded form, character by character, for searches that ignore case,
// diacritics and width and report their hits as ranges of whole characters of the text.
// Build it once to search one text for many needles.
class FoldedText
{
public:
    explicit FoldedText(const QString &text);

    const Graphemes &characters() const { return m_characters; }
    const QString &folded() const { return m_folded; }
    // First hit starting at or after offset `from`; needle is folded here.
    std::optional<TextRange> find(const QString &needle, qsizetype from = 0) const;
    // The same for a needle that is folded already (fold constant needles once).
    std::optional<TextRange> findFoldedNeedle(const QString &foldedNeedle, qsizetype from = 0) const;
    bool contains(const QString &needle) const { return find(needle).has_value(); }

private:
    Graphemes m_characters;
    QString m_folded;
    std::vector<qsizetype> m_foldedStart; // per character, plus one end entry
};

// One-off forms of FoldedText::find and contains. An empty needle is never found.
std::optional<TextRange> findFolded(const QString &haystack, const QString &needle, qsizetype from = 0);
bool containsFolded(const QString &haystack, const QString &needle);

// ---- Words --------------------------------------------------------------------------------

// Ranges of the words (Unicode word boundaries, Dutch rules), without white space and
// punctuation, in text order.
std::vector<TextRange> wordRanges(const QString &text);

// ---- Regular expressions -----------------------------------------------------------------

struct RegexMatch {
    // groups[0] is the whole match; a group that did not take part is empty.
    std::vector<std::optional<TextRange>> groups;

    TextRange range() const { return *groups.front(); }
    std::optional<TextRange> group(size_t n) const { return n < groups.size() ? groups[n] : std::nullopt; }
};

// An ICU regular expression compiled once. Copies share the compiled pattern, which is safe
// across threads; each operation uses its own matcher. No UREGEX_UWORD, no multi-line mode.
//
// Every operation is bounded: a pattern that backtracks without end on some text gives up
// after matchStepLimit steps of the engine, and the operation then reports no match at all
// (matchAll and firstMatch find nothing, matchesWhole is false, replaceAll returns the text
// unchanged), so a rule built on it leaves the text as it is. Giving up is not finding nothing,
// though: a check that compares what two texts hold watches for it (RegexLimitWatch) and fails
// safe.
class Regex
{
public:
    Regex() = default;
    explicit Regex(const QString &pattern, bool caseInsensitive = false);

    // In ICU's units of some thousands of engine steps: a few milliseconds, far above what any
    // rule's pattern needs on a 20 KB text.
    static constexpr int32_t matchStepLimit = 25;

    bool isValid() const { return m_pattern != nullptr; }
    const QString &pattern() const { return m_source; }

    std::vector<RegexMatch> matchAll(const QString &text) const;
    std::optional<RegexMatch> firstMatch(const QString &text) const;
    // True when the whole of text matches.
    bool matchesWhole(const QString &text) const;
    // Every non-overlapping match, from the start, replaced by the template ("$1" = group 1,
    // "\" escapes). An invalid pattern or template leaves the text unchanged.
    QString replaceAll(const QString &text, const QString &replacementTemplate) const;

private:
    std::shared_ptr<const icu::RegexPattern> m_pattern;
    QString m_source;
};

// Sees whether any regex operation on this thread gave up at its step limit while the watch
// lives (watches nest). Whatever was worked out meanwhile rests on a "no match" that may be
// false, so the watcher drops it: a verdict becomes a rejection, a rewrite leaves its text.
class RegexLimitWatch
{
public:
    RegexLimitWatch();
    RegexLimitWatch(const RegexLimitWatch &) = delete;
    RegexLimitWatch &operator=(const RegexLimitWatch &) = delete;
    bool limitReached() const;

private:
    std::uint64_t m_start;
};

// Finds all matches in text, then converts them from the last to the first so that a
// replacement never moves a match still to come. convert sees the current text; returning
// nullopt keeps the match. A match whose range no longer fits the current text is skipped.
using MatchConversion = std::function<std::optional<QString>(const QString &current, const RegexMatch &match)>;
QString replaceMatchesFromEnd(const QString &text, const Regex &regex, const MatchConversion &convert);

} // namespace klarinto::text
