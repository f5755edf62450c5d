/*
 * Cleans up recognised Dutch text by dropping control characters and trailing asterisks, resolving
 * ellipses and mending two word forms. An ellipsis run is kept inside addresses and numbers,
 * becomes a full stop where a sentence ends, and otherwise disappears. Text is walked as
 * Graphemes, so positions are character indices unless stated otherwise. With a list of segments,
 * the choice at the end of one depends on the start of the next, and punctuation left at the start
 * of a segment then moves back to its predecessor. That last step also needs the raw segments,
 * because the cleaned ones no longer show where an ellipsis stood.
 */
#include "writing/dutch_transcript_formatter.h"

#include <QSet>

#include <algorithm>
#include <optional>
#include <vector>

namespace klarinto {

using text::Graphemes;

namespace {

constexpr QStringView noSpaceBeforeCharacters = u",;:!?)]}»”’\"";
// Marks that may move from the start of a segment to the end of the one before. The straight quote
// is absent, unlike in closingQuotes, because it can open a quotation as well as close one.
constexpr QStringView carryOverCharacters = u",;:!?)]}»”’";
// Brackets are in this set and quotes are not. A next segment starting with ")" makes
// joinWithNextSegment hold back the full stop, so that tidySegmentBoundaries can place it behind
// the bracket; a closing quote lets the stop come first.
constexpr QStringView clauseContinuationCharacters = u",;:!?)]}";
constexpr QStringView closingBrackets = u")]}";
constexpr QStringView closingQuotes = u"»”’\"";
constexpr QStringView closingBracketsAndQuotes = u")]}»”’\"";
constexpr QStringView openingMarks = u"“‘\"'([{";
constexpr QStringView numericSymbols = u".,…%‰€$£¥";
constexpr QStringView tokenTrailingPunctuation = u".,;:!?)]}»”’\"";
constexpr QStringView sentenceEnds = u".?!";
constexpr QStringView webAddressContinuation = u"/?#%.-_&=";
constexpr char16_t ellipsis = u'…';

const QSet<QString> &knownAbbreviations()
{
    // Entries are lower case and lack their final dot, because that dot belongs to the run that
    // follows: "o.a...." is looked up as "o.a". An entry of more than five characters also needs a
    // larger longestAbbreviation in followsAbbreviation.
    static const QSet<QString> set = {
        QStringLiteral("o.a"),   QStringLiteral("d.w.z"), QStringLiteral("m.a.w"), QStringLiteral("m.b.t"),
        QStringLiteral("i.v.m"), QStringLiteral("t.a.v"), QStringLiteral("n.a.v"), QStringLiteral("b.v"),
        QStringLiteral("c.q"),   QStringLiteral("bijv"),  QStringLiteral("etc"),   QStringLiteral("enz"),
    };
    return set;
}

bool isOneOf(QStringView character, QStringView set)
{
    // A set member is one UTF-16 unit, so a character that needs a surrogate pair cannot be listed
    // in these sets.
    for (QChar c : set)
        if (text::canonicallyEqual(character, QStringView(&c, 1))) return true;
    return false;
}

bool endsWithSentenceEnd(const QString &s)
{
    return isOneOf(text::lastCharacter(s), sentenceEnds);
}

// What the ellipsis checks ask of the white-space-delimited token around a run, worked out once
// per text: one token may hold thousands of runs, and looking at the whole token for each of them
// grows with the square of its length.
class Tokens
{
public:
    struct Facts {
        qsizetype start = 0; // character indices
        qsizetype end = 0;
        bool holdsAt = false;
        // One comparison of this index with the end of a run tells whether an e-mail address goes
        // on behind it.
        qsizetype lastLetterNumberOrAt = -1;
        qsizetype schemeSeparator = -1; // UTF-16 offset of the first "://" from the token's start
        bool numberLike = false;        // digits and numeric symbols, trailing punctuation aside
    };

    // Walks the text once, token by token, and leaves -1 in m_tokenOf for white space, so at()
    // must not be asked about a blank.
    explicit Tokens(const Graphemes &g) : m_tokenOf(size_t(g.count()), -1)
    {
        const qsizetype n = g.count();
        for (qsizetype i = 0; i < n;) {
            if (g.isWhiteSpace(i)) {
                ++i;
                continue;
            }
            Facts facts;
            facts.start = i;
            while (i < n && !g.isWhiteSpace(i)) {
                // The facts are pushed after this loop, so the present size is already the index
                // they will get.
                m_tokenOf[size_t(i)] = qsizetype(m_facts.size());
                if (g.is(i, u'@')) facts.holdsAt = true;
                if (g.isLetterOrNumber(i) || g.is(i, u'@')) facts.lastLetterNumberOrAt = i;
                ++i;
            }
            facts.end = i;
            const qsizetype separator = g.text().indexOf(QLatin1String("://"), g.offset(facts.start));
            // The search runs on past the token, so a hit at or beyond its end belongs to later
            // text and is ignored.
            if (separator >= 0 && separator < g.offset(facts.end)) facts.schemeSeparator = separator;
            qsizetype numberEnd = facts.end;
            while (numberEnd > facts.start && g.isOneOf(numberEnd - 1, tokenTrailingPunctuation)) --numberEnd;
            bool holdsNumber = false;
            // A token made up of trailing punctuation alone has nothing left here and is not a
            // number.
            bool onlyNumeric = numberEnd > facts.start;
            for (qsizetype k = facts.start; k < numberEnd && onlyNumeric; ++k) {
                if (g.isNumber(k))
                    holdsNumber = true;
                else if (!g.isOneOf(k, numericSymbols))
                    onlyNumeric = false;
            }
            // For "€3...5," the comma is stripped and "€3...5" holds just digits and numeric
            // symbols, so it counts as a number. A lone "€" does not, for want of a digit.
            facts.numberLike = onlyNumeric && holdsNumber;
            m_facts.push_back(facts);
        }
    }

    // The token holding the character at index, which is not white space.
    const Facts &at(qsizetype index) const { return m_facts[size_t(m_tokenOf[size_t(index)])]; }

private:
    std::vector<Facts> m_facts;
    std::vector<qsizetype> m_tokenOf; // per character, -1 for white space
};

// Tells whether a run must stay as written because it sits inside an e-mail address, web address
// or number. The run is given as a half-open range.
bool isProtectedEllipsis(const Graphemes &g, const Tokens &tokens, qsizetype runStart, qsizetype runEnd)
{
    const qsizetype n = g.count();
    // A run that closes its token is ordinary punctuation, even behind an address, so it is not
    // protected.
    if (runEnd == n || g.isWhiteSpace(runEnd)) return false;
    const Tokens::Facts &token = tokens.at(runStart);
    // E-mail address.
    if (token.holdsAt && token.lastLetterNumberOrAt >= runEnd) return true;
    // Web address.
    if (g.isLetterOrNumber(runEnd) || g.isOneOf(runEnd, webAddressContinuation)) {
        // The three characters of "://" must lie wholly before the run; a scheme that starts later
        // says nothing about it.
        const bool scheme = token.schemeSeparator >= 0 && token.schemeSeparator + 3 <= g.offset(runStart);
        if (scheme ||
            text::lowerRoot(g.mid(token.start, std::min(token.start + 4, runStart))).startsWith(QLatin1String("www.")))
            return true;
    }
    // Number.
    return token.numberLike;
}

// The abbreviations are at most five characters long, behind any opening marks: a longer word
// before the run is never looked at as a whole.
bool followsAbbreviation(const Graphemes &g, qsizetype runStart)
{
    // Length of "d.w.z" and its like, the longest entries in knownAbbreviations.
    constexpr qsizetype longestAbbreviation = 5;
    qsizetype start = runStart;
    // Steps back at most five characters and beyond that over opening marks alone. For ("d.w.z...
    // it takes the five characters, then the quote and the bracket, and the marks are skipped
    // again below before the lookup.
    while (start > 0 && !g.isWhiteSpace(start - 1) &&
           (runStart - start < longestAbbreviation || g.isOneOf(start - 1, openingMarks)))
        --start;
    // The walk stopped in the middle of a longer word: "vakantie..." halts before "antie" and is
    // rejected here.
    if (start > 0 && !g.isWhiteSpace(start - 1)) return false;
    while (start < runStart && g.isOneOf(start, openingMarks)) ++start;
    if (runStart - start > longestAbbreviation) return false;
    return knownAbbreviations().contains(text::lowerRoot(g.mid(start, runStart)));
}

// Drops white space at the end and adds a full stop unless the text already ends in one of the
// sentenceEnds: "Klaar " becomes "Klaar." and "Echt?" stays as it is.
void ensureSentenceEnd(QString &output)
{
    // In place: output is the text built so far, and this runs once per ellipsis.
    qsizetype end = output.size();
    while (end > 0) {
        char32_t c = output[end - 1].unicode();
        qsizetype width = 1;
        // A surrogate pair is judged as one code point and removed as a whole, so truncation
        // cannot leave half of it behind.
        if (QChar::isLowSurrogate(c) && end > 1 && output[end - 2].isHighSurrogate()) {
            c = QChar::surrogateToUcs4(output[end - 2], output[end - 1]);
            width = 2;
        }
        if (!text::isWhiteSpace(c)) break;
        end -= width;
    }
    output.truncate(end);
    if (!endsWithSentenceEnd(output)) output += u'.';
}

// Decides whether the text behind a run starts a new sentence. Closing marks and white space are
// skipped, then the end of the text, a capital or a number counts as a start.
bool startsNewSentence(const Graphemes &g, qsizetype position)
{
    const qsizetype n = g.count();
    qsizetype i = position;
    while (i < n && g.isOneOf(i, closingBracketsAndQuotes)) ++i;
    // Text glued straight to the run does not start a sentence, even with a capital: "ja...Nee"
    // goes on to joinAfterRemovedEllipsis and becomes "ja Nee".
    if (i == position && position != n && !g.isWhiteSpace(position)) return false;
    while (i < n && g.isWhiteSpace(i)) ++i;
    return i == n || g.isUpperCase(i) || g.isNumber(i);
}

// Writes the full stop between closing brackets and closing quotes, so "(ja...)" becomes "(ja)."
// while a quoted "ja..." gets its stop inside the quote. Returns the index where the caller
// resumes copying.
qsizetype closeSentenceAfterEllipsis(const Graphemes &g, qsizetype position, QString &output)
{
    const qsizetype n = g.count();
    qsizetype i = position;
    for (; i < n && g.isOneOf(i, closingBrackets); ++i) output += g.at(i);
    ensureSentenceEnd(output);
    for (; i < n && g.isOneOf(i, closingQuotes); ++i) output += g.at(i);
    // With a closing mark between them, a run and the next word may touch without white space, so
    // the separating space is added here.
    if (i < n && g.isLetterOrNumber(i)) output += u' ';
    return i;
}

// Closes the gap left by a dropped run and returns where copying resumes.
qsizetype joinAfterRemovedEllipsis(const Graphemes &g, qsizetype position, QString &output)
{
    const qsizetype n = g.count();
    if (text::isWhiteSpace(text::lastCharacter(output))) {
        // One blank is skipped because output already ends in white space: "ik ... denk" becomes
        // "ik denk" with a single space. A newline is not skipped, so line breaks survive.
        if (position < n && (g.is(position, u' ') || g.is(position, u'\t'))) return position + 1;
        return position;
    }
    // Words that touched the run on both sides are kept apart, "ik...denk" becoming "ik denk", but
    // "ik..., denk" becomes "ik, denk". The check on output keeps a text that opens with a run
    // from gaining a leading space.
    if (position < n && !g.isWhiteSpace(position) && !g.isOneOf(position, noSpaceBeforeCharacters) && !output.isEmpty())
        output += u' ';
    return position;
}

// The ellipsis run at the end of text (white space after it ignored), as character indices.
std::optional<std::pair<qsizetype, qsizetype>> trailingEllipsisRange(const Graphemes &g)
{
    qsizetype end = g.count();
    while (end > 0 && g.isWhiteSpace(end - 1)) --end;
    qsizetype start = end;
    while (start > 0 && g.is(start - 1, ellipsis)) --start;
    if (start < end) return std::pair{start, end};
    while (start > 0 && g.is(start - 1, u'.')) --start;
    // Fewer than three dots are no ellipsis, so "wacht.." yields nothing.
    if (end - start >= 3) return std::pair{start, end};
    return std::nullopt;
}

// Cleans one segment and settles its final ellipsis by looking at the next one. "Ik dacht..."
// becomes "Ik dacht" before "dat" and "Ik dacht." before "Morgen".
QString joinWithNextSegment(const QString &segment, const QString &nextSegment)
{
    const Graphemes g(segment);
    const auto run = trailingEllipsisRange(g);
    if (!run) return DutchTranscriptFormatter::normalizeEllipses(segment);
    const QString next = text::trimmed(nextSegment);
    // The final run is cut off first; otherwise normalizeEllipses would take the end of the
    // segment for the end of a sentence and add a stop.
    QString body = DutchTranscriptFormatter::normalizeEllipses(g.mid(0, run->first));

    // This local hides the character set of the same name within the function. An abbreviation
    // takes its stop back whatever follows.
    bool sentenceEnds = next.isEmpty() || followsAbbreviation(g, run->first);
    if (!sentenceEnds) {
        const Graphemes ng(next);
        for (qsizetype i = 0; i < ng.count(); ++i) {
            if (ng.isLetterOrNumber(i)) {
                // The first letter or number decides, unless the next segment opens with clause
                // punctuation or a closing bracket. If it holds neither letter nor number, no stop
                // is added here.
                sentenceEnds = (ng.isUpperCase(i) || ng.isNumber(i)) && !ng.isOneOf(0, clauseContinuationCharacters);
                break;
            }
        }
    }
    if (sentenceEnds) ensureSentenceEnd(body);
    return text::trimmed(body);
}

// The first character, from texts[fromIndex] at offset `position` onwards, that is neither
// white space nor a closing bracket or quote.
std::optional<QString> firstMeaningfulCharacter(const QStringList &texts, qsizetype fromIndex, qsizetype position)
{
    // The offset is in UTF-16 units and applies to the first text alone; later texts are read from
    // their start. Finding nothing means that no further words follow, which the caller treats as
    // a sentence end.
    for (qsizetype t = fromIndex; t < texts.size(); ++t) {
        const Graphemes g(texts[t]);
        const qsizetype from = t == fromIndex ? g.indexAt(position) : 0;
        for (qsizetype i = std::max<qsizetype>(from, 0); i < g.count(); ++i)
            if (!g.isWhiteSpace(i) && !g.isOneOf(i, closingBracketsAndQuotes)) return g.at(i).toString();
    }
    return std::nullopt;
}

// Moves closing marks and clause punctuation at the start of a segment back to the word they
// follow, where the raw predecessor ended in an ellipsis. With "(ja..." and ") Morgen" the results
// are "(ja)." and "Morgen".
QStringList tidySegmentBoundaries(QStringList cleaned, const QStringList &raw)
{
    // Going backwards keeps cleaned and raw aligned below m when an element is removed. It also
    // lets marks moved into a segment move further back on the next step.
    for (qsizetype m = cleaned.size() - 1; m >= 1; --m) {
        if (!trailingEllipsisRange(Graphemes(raw[m - 1]))) continue;
        const Graphemes g(cleaned[m]);
        const qsizetype n = g.count();
        qsizetype i = 0;
        while (i < n && g.isWhiteSpace(i)) ++i;
        const qsizetype runStart = i;
        while (i < n && g.isOneOf(i, carryOverCharacters)) ++i;
        if (i == runStart) continue;
        const qsizetype runEnd = i;
        while (i < n && g.isWhiteSpace(i)) ++i;
        const qsizetype rest = i;

        bool newSentence = false;
        bool clausePunctuation = false;
        qsizetype firstQuote = -1;
        for (qsizetype k = runStart; k < runEnd; ++k) {
            clausePunctuation = clausePunctuation || g.isOneOf(k, u",;:!?");
            if (firstQuote < 0 && g.isOneOf(k, closingQuotes)) firstQuote = k;
        }
        // Clause punctuation already settles how the sentence goes on. With brackets and quotes
        // alone, the next meaningful character decides.
        if (!clausePunctuation) {
            const auto c = firstMeaningfulCharacter(cleaned, m, g.offset(rest));
            newSentence = !c || text::isUpperCase(*c) || text::isNumber(*c);
        }

        QString &previous = cleaned[m - 1];
        // joinWithNextSegment may have added the stop already, in which case the marks are simply
        // appended.
        if (newSentence && !endsWithSentenceEnd(previous)) {
            // The stop goes after the brackets and before the first quote, the same order as in
            // closeSentenceAfterEllipsis.
            if (firstQuote >= 0) {
                previous += g.mid(runStart, firstQuote);
                ensureSentenceEnd(previous);
                previous += g.mid(firstQuote, runEnd);
            } else {
                previous += g.mid(runStart, runEnd);
                ensureSentenceEnd(previous);
            }
        } else {
            previous += g.mid(runStart, runEnd);
        }

        cleaned[m] = g.mid(rest, n);
        // The segment held nothing but the moved marks, so the result can be shorter than the
        // input.
        if (cleaned[m].isEmpty()) cleaned.removeAt(m);
    }
    return cleaned;
}

} // namespace

QString DutchTranscriptFormatter::removeControlCharacters(const QString &text)
{
    if (text.isEmpty()) return text;
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const char32_t c = text::firstCodePoint(QStringView(text).mid(i));
        const qsizetype width = c > 0xFFFF ? 2 : 1;
        // Tab and newline are control characters too, so they need this exemption to survive.
        if (c == U'\t' || c == U'\n' || !text::isControlOrFormat(c)) result += QStringView(text).mid(i, width);
        i += width;
    }
    return result;
}

// Removes a final run of three or more asterisks if blanks separate it from a sentence end:
// "Klaar. ***" becomes "Klaar.", while "Klaar.***" and "Klaar ***" stay unchanged.
QString DutchTranscriptFormatter::removeTrailingAsterisks(const QString &text)
{
    if (!text.contains(QLatin1String("***"))) return text;
    const Graphemes g(text);
    auto isBlank = [&](qsizetype i) { return g.is(i, u' ') || g.is(i, u'\t'); };
    qsizetype i = g.count();
    while (i > 0 && isBlank(i - 1)) --i;
    if (i == 0) return text;
    const qsizetype runEnd = i;
    while (i > 0 && g.is(i - 1, u'*')) --i;
    if (i == 0 || runEnd - i < 3) return text;
    const qsizetype blanksEnd = i;
    while (i > 0 && isBlank(i - 1)) --i;
    // No blank before the run, or nothing but blanks: the text is left alone.
    if (i == blanksEnd || i == 0) return text;
    if (g.isOneOf(i - 1, sentenceEnds)) return g.mid(0, i);
    return text;
}

QString DutchTranscriptFormatter::normalizeEllipses(const QString &text)
{
    if (!text.contains(QLatin1String("...")) && !text.contains(QChar(ellipsis))) return text;
    const Graphemes g(text);
    const Tokens tokens(g);
    const qsizetype n = g.count();
    QString output;
    output.reserve(text.size());
    qsizetype i = 0;
    while (i < n) {
        const bool horizontal = g.is(i, ellipsis);
        if (!horizontal && !g.is(i, u'.')) {
            output += g.at(i);
            ++i;
            continue;
        }
        const char16_t runCharacter = horizontal ? ellipsis : u'.';
        const qsizetype runStart = i;
        qsizetype runEnd = i + 1;
        while (runEnd < n && g.is(runEnd, runCharacter)) ++runEnd;
        // A horizontal ellipsis counts from one character, dots from three; one or two dots are
        // copied as they are.
        if (!horizontal && runEnd - runStart < 3) {
            output += g.mid(runStart, runEnd);
            i = runEnd;
            continue;
        }
        // The order of these tests matters. Protection comes first so that "1...5" survives, and
        // abbreviations come before the sentence test so that "etc... en" becomes "etc. en" and
        // does not lose its dot.
        if (isProtectedEllipsis(g, tokens, runStart, runEnd)) {
            output += g.mid(runStart, runEnd);
            i = runEnd;
        } else if (followsAbbreviation(g, runStart)) {
            ensureSentenceEnd(output);
            i = runEnd;
        } else if (startsNewSentence(g, runEnd)) {
            i = closeSentenceAfterEllipsis(g, runEnd, output);
        } else {
            i = joinAfterRemovedEllipsis(g, runEnd, output);
        }
    }
    return output;
}

// Joins "ge controleerd" and also "ge gecontroleerd" into "gecontroleerd". The "ge" must be a word
// of its own, and the second word must match in lower case.
QString DutchTranscriptFormatter::joinSplitParticiple(const QString &text)
{
    static const QString joined = QStringLiteral("gecontroleerd");
    static const QString stem = QStringLiteral("controleerd");
    if (!text.contains(QLatin1String("controleerd"))) return text;
    const Graphemes g(text);
    const qsizetype n = g.count();
    auto wordAt = [&](qsizetype at, const QString &word) {
        const qsizetype length = word.size(); // ASCII: one character per code unit
        return at + length <= n && g.mid(at, at + length) == word;
    };
    QString output;
    qsizetype copied = 0;
    for (qsizetype i = 0; i + 1 < n; ++i) {
        if (!(g.is(i, u'g') || g.is(i, u'G')) || !g.is(i + 1, u'e')) continue;
        if (i > 0 && g.isLetterOrNumber(i - 1)) continue;
        qsizetype j = i + 2;
        while (j < n && g.isWhiteSpace(j)) ++j;
        // Without white space after "ge" there is nothing to join, so an intact "gecontroleerd" is
        // passed over.
        if (j == i + 2) continue;
        qsizetype end;
        if (wordAt(j, joined))
            end = j + joined.size();
        else if (wordAt(j, stem))
            end = j + stem.size();
        else
            continue;
        // A longer word such as "controleerde" is not this participle and stays separate.
        if (end < n && g.isLetterOrNumber(end)) continue;
        output += g.mid(copied, i);
        output += g.mid(i, i + 2); // "ge" or "Ge" as written
        output += stem;
        copied = end;
        i = end - 1; // the scan resumes after the joined word
    }
    // A match ends beyond index 0, so zero here means that nothing was replaced.
    if (copied == 0) return text;
    return output + g.mid(copied, n);
}

// Splits "vrijnemen" where it stands as a whole word and carries its capitals over: "Vrijnemen"
// becomes "Vrij nemen" and "VRIJNEMEN" becomes "VRIJ NEMEN".
QString DutchTranscriptFormatter::splitVrijNemen(const QString &text)
{
    static const QString word = QStringLiteral("vrijnemen");
    if (!text.contains(word, Qt::CaseInsensitive)) // ASCII word: a cheap first test only
        return text;
    const Graphemes g(text);
    const qsizetype n = g.count();
    const qsizetype length = word.size();
    auto occursAt = [&](qsizetype at) {
        for (qsizetype k = 0; k < length; ++k) {
            const QStringView c = g.at(at + k);
            // Setting bit 0x20 lower-cases an ASCII letter. The size test rejects a letter that
            // carries a combining mark, and the 0x80 test keeps the comparison within ASCII.
            if (c.size() != 1 || c[0].unicode() >= 0x80 || (c[0].unicode() | 0x20) != word[k].unicode()) return false;
        }
        return true;
    };
    QString output;
    qsizetype copied = 0;
    for (qsizetype i = 0; i + length <= n; ++i) {
        if (!occursAt(i) || (i > 0 && g.isLetterOrNumber(i - 1)) || (i + length < n && g.isLetterOrNumber(i + length)))
            continue;
        const QString occurrence = g.mid(i, i + length);
        QString replacement;
        if (occurrence == text::upperDutch(occurrence))
            replacement = QStringLiteral("VRIJ NEMEN");
        else if (g.isUpperCase(i))
            replacement = QStringLiteral("Vrij nemen");
        else
            replacement = QStringLiteral("vrij nemen");
        output += g.mid(copied, i) + replacement;
        copied = i + length;
        // The loop's increment then lands on the first character after the replaced word.
        i = copied - 1;
    }
    if (copied == 0) return text;
    return output + g.mid(copied, n);
}

QStringList DutchTranscriptFormatter::assembleSegmentTexts(const QStringList &segments)
{
    if (segments.isEmpty()) return {};
    QStringList cleaned;
    cleaned.reserve(segments.size());
    for (qsizetype i = 0; i + 1 < segments.size(); ++i)
        cleaned.append(joinWithNextSegment(segments[i], segments[i + 1]));
    // The last segment has no successor, so normalizeEllipses treats its end as the end of the
    // text: "Ik kom..." and "morgen..." give "Ik kom" and "morgen."
    cleaned.append(normalizeEllipses(segments.last()));
    return tidySegmentBoundaries(std::move(cleaned), segments);
}

} // namespace klarinto
