#include "writing/dutch_transcript_formatter.h"

#include <QSet>

#include <optional>

namespace klarinto {

using text::Graphemes;

namespace {

constexpr QStringView noSpaceBeforeCharacters = u",;:!?)]}»”’\"";
constexpr QStringView carryOverCharacters = u",;:!?)]}»”’";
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
    static const QSet<QString> set = {
        QStringLiteral("o.a"),   QStringLiteral("d.w.z"), QStringLiteral("m.a.w"), QStringLiteral("m.b.t"),
        QStringLiteral("i.v.m"), QStringLiteral("t.a.v"), QStringLiteral("n.a.v"), QStringLiteral("b.v"),
        QStringLiteral("c.q"),   QStringLiteral("bijv"),  QStringLiteral("etc"),   QStringLiteral("enz"),
    };
    return set;
}

bool isOneOf(QStringView character, QStringView set)
{
    for (QChar c : set)
        if (text::canonicallyEqual(character, QStringView(&c, 1))) return true;
    return false;
}

bool endsWithSentenceEnd(const QString &s)
{
    return isOneOf(text::lastCharacter(s), sentenceEnds);
}

// Index of the first character after the last white space before `position`, or 0.
qsizetype tokenStartBefore(const Graphemes &g, qsizetype position)
{
    for (qsizetype i = position; i > 0; --i)
        if (g.isWhiteSpace(i - 1)) return i;
    return 0;
}

bool isProtectedEllipsis(const Graphemes &g, qsizetype runStart, qsizetype runEnd)
{
    const qsizetype n = g.count();
    const qsizetype tokenStart = tokenStartBefore(g, runStart);
    if (runEnd == n || g.isWhiteSpace(runEnd)) return false;
    qsizetype tokenEnd = runEnd;
    while (tokenEnd < n && !g.isWhiteSpace(tokenEnd)) ++tokenEnd;

    auto anyIn = [&](qsizetype from, qsizetype to, auto &&predicate) {
        for (qsizetype i = from; i < to; ++i)
            if (predicate(i)) return true;
        return false;
    };
    // E-mail address.
    if (anyIn(tokenStart, tokenEnd, [&](qsizetype i) { return g.is(i, u'@'); }) &&
        anyIn(runEnd, tokenEnd, [&](qsizetype i) { return g.isLetterOrNumber(i) || g.is(i, u'@'); }))
        return true;
    // Web address.
    const QString before = text::lowerRoot(g.mid(tokenStart, runStart));
    if ((g.isLetterOrNumber(runEnd) || g.isOneOf(runEnd, webAddressContinuation)) &&
        (before.contains(QLatin1String("://")) || before.startsWith(QLatin1String("www."))))
        return true;
    // Number.
    qsizetype numberEnd = tokenEnd;
    while (numberEnd > tokenStart && g.isOneOf(numberEnd - 1, tokenTrailingPunctuation)) --numberEnd;
    if (numberEnd == tokenStart) return false;
    bool holdsNumber = false;
    for (qsizetype i = tokenStart; i < numberEnd; ++i) {
        if (g.isNumber(i))
            holdsNumber = true;
        else if (!g.isOneOf(i, numericSymbols))
            return false;
    }
    return holdsNumber;
}

bool followsAbbreviation(const Graphemes &g, qsizetype runStart)
{
    qsizetype start = tokenStartBefore(g, runStart);
    while (start < runStart && g.isOneOf(start, openingMarks)) ++start;
    return knownAbbreviations().contains(text::lowerRoot(g.mid(start, runStart)));
}

void ensureSentenceEnd(QString &output)
{
    output = text::trimmedEnd(output);
    if (!endsWithSentenceEnd(output)) output += u'.';
}

bool startsNewSentence(const Graphemes &g, qsizetype position)
{
    const qsizetype n = g.count();
    qsizetype i = position;
    while (i < n && g.isOneOf(i, closingBracketsAndQuotes)) ++i;
    if (i == position && position != n && !g.isWhiteSpace(position)) return false;
    while (i < n && g.isWhiteSpace(i)) ++i;
    return i == n || g.isUpperCase(i) || g.isNumber(i);
}

qsizetype closeSentenceAfterEllipsis(const Graphemes &g, qsizetype position, QString &output)
{
    const qsizetype n = g.count();
    qsizetype i = position;
    for (; i < n && g.isOneOf(i, closingBrackets); ++i) output += g.at(i);
    ensureSentenceEnd(output);
    for (; i < n && g.isOneOf(i, closingQuotes); ++i) output += g.at(i);
    if (i < n && g.isLetterOrNumber(i)) output += u' ';
    return i;
}

qsizetype joinAfterRemovedEllipsis(const Graphemes &g, qsizetype position, QString &output)
{
    const qsizetype n = g.count();
    if (text::isWhiteSpace(text::lastCharacter(output))) {
        if (position < n && (g.is(position, u' ') || g.is(position, u'\t'))) return position + 1;
        return position;
    }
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
    if (end - start >= 3) return std::pair{start, end};
    return std::nullopt;
}

QString joinWithNextSegment(const QString &segment, const QString &nextSegment)
{
    const Graphemes g(segment);
    const auto run = trailingEllipsisRange(g);
    if (!run) return DutchTranscriptFormatter::normalizeEllipses(segment);
    const QString next = text::trimmed(nextSegment);
    QString body = DutchTranscriptFormatter::normalizeEllipses(g.mid(0, run->first));

    bool sentenceEnds = next.isEmpty() || followsAbbreviation(g, run->first);
    if (!sentenceEnds) {
        const Graphemes ng(next);
        for (qsizetype i = 0; i < ng.count(); ++i) {
            if (ng.isLetterOrNumber(i)) {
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
    for (qsizetype t = fromIndex; t < texts.size(); ++t) {
        const Graphemes g(texts[t]);
        const qsizetype from = t == fromIndex ? g.indexAt(position) : 0;
        for (qsizetype i = std::max<qsizetype>(from, 0); i < g.count(); ++i)
            if (!g.isWhiteSpace(i) && !g.isOneOf(i, closingBracketsAndQuotes)) return g.at(i).toString();
    }
    return std::nullopt;
}

QStringList tidySegmentBoundaries(QStringList cleaned, const QStringList &raw)
{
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
        if (!clausePunctuation) {
            const auto c = firstMeaningfulCharacter(cleaned, m, g.offset(rest));
            newSentence = !c || text::isUpperCase(*c) || text::isNumber(*c);
        }

        QString &previous = cleaned[m - 1];
        if (newSentence && !endsWithSentenceEnd(previous)) {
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
        if (c == U'\t' || c == U'\n' || !text::isControlOrFormat(c)) result += QStringView(text).mid(i, width);
        i += width;
    }
    return result;
}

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
    if (i == blanksEnd || i == 0) return text;
    if (g.isOneOf(i - 1, sentenceEnds)) return g.mid(0, i);
    return text;
}

QString DutchTranscriptFormatter::normalizeEllipses(const QString &text)
{
    if (!text.contains(QLatin1String("...")) && !text.contains(QChar(ellipsis))) return text;
    const Graphemes g(text);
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
        if (!horizontal && runEnd - runStart < 3) {
            output += g.mid(runStart, runEnd);
            i = runEnd;
            continue;
        }
        if (isProtectedEllipsis(g, runStart, runEnd)) {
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
        if (j == i + 2) continue;
        qsizetype end;
        if (wordAt(j, joined))
            end = j + joined.size();
        else if (wordAt(j, stem))
            end = j + stem.size();
        else
            continue;
        if (end < n && g.isLetterOrNumber(end)) continue;
        output += g.mid(copied, i);
        output += g.mid(i, i + 2); // "ge" or "Ge" as written
        output += stem;
        copied = end;
        i = end - 1; // the scan resumes after the joined word
    }
    if (copied == 0) return text;
    return output + g.mid(copied, n);
}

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
    cleaned.append(normalizeEllipses(segments.last()));
    return tidySegmentBoundaries(std::move(cleaned), segments);
}

} // namespace klarinto
