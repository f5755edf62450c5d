// The full Dutch format of DutchTranscriptFormatter: spoken self-corrections, false starts,
// fillers, stuttered pronouns, spoken e-mail addresses and domain names, blanks, punctuation
// and the capital at the start.

#include "writing/dutch_transcript_formatter.h"

#include <QSet>

#include <array>

namespace klarinto {

using text::Regex;
using text::RegexMatch;
using text::TextRange;

namespace {

// In list order; at the same position the longer marker wins, then the earlier one.
const std::array<QString, 9> &selfCorrectionMarkers()
{
    static const std::array<QString, 9> markers = {
        QStringLiteral("oh nee"),    QStringLiteral("o nee"),  QStringLiteral("ó nee"),
        QStringLiteral("o nein"),    QStringLiteral("ó nein"), QStringLiteral("of nee"),
        QStringLiteral("ik bedoel"), QStringLiteral("bedoel"), QStringLiteral("nee"),
    };
    return markers;
}

const QSet<QString> &negationWords()
{
    static const QSet<QString> words = {QStringLiteral("geen"), QStringLiteral("niet"), QStringLiteral("nooit"),
                                        QStringLiteral("zonder")};
    return words;
}

const QSet<QString> &falseStartStarters()
{
    static const QSet<QString> words = {QStringLiteral("dat"), QStringLiteral("dit"), QStringLiteral("het"),
                                        QStringLiteral("ik"),  QStringLiteral("je"),  QStringLiteral("jij"),
                                        QStringLiteral("we"),  QStringLiteral("wij")};
    return words;
}

// A phrase repeated right after one of these is a second clause, not a new beginning.
const QSet<QString> &coordinatingConjunctions()
{
    static const QSet<QString> words = {QStringLiteral("en"), QStringLiteral("of"), QStringLiteral("maar"),
                                        QStringLiteral("want"), QStringLiteral("dus")};
    return words;
}

// One spoken label of a domain name: words joined by hyphens, of which only the first may be
// "punt". A label that could hold "-punt-" would let the engine try every way of cutting a
// hyphen-joined text into labels and spoken dots, twice as many for every "punt" more; this one
// stops at every spoken dot, so a text that is no domain is given up in linear time.
QString domainLabel()
{
    return QStringLiteral("[a-z0-9]++(?:-++(?!punt(?![a-z0-9]))[a-z0-9]++)*");
}

struct FormatPatterns {
    Regex filler{QStringLiteral("(?i)\\b(?:uhmmm|uhmm|uhm|uh|ehm|eh)\\b(?:[ \\t]*[,;:])?")};
    // Not "je": reflexive "je je" ("hoe voel je je") is ordinary Dutch, and a stutter on "je"
    // cannot be told from it.
    Regex repeatedPronoun{QStringLiteral("(?i)\\b(ik|jij|we|wij|dan)\\b[ \\t]+\\1\\b")};
    Regex toch{QStringLiteral("\\btoch[.!?,]*"), true};
    Regex weekday{QStringLiteral("(?i)\\bw[úu]nsdag\\b")};
    Regex spokenEmail{QStringLiteral("(?i)\\b([a-z0-9][a-z0-9._%+]*(?:(?:[ -]+)punt(?:[ -]+)[a-z0-9._%+]+)*)[ -]+"
                                     "(?:apenstaartje|apenstaart|apestaartje|app[ -]+staartje)[ -]+(") +
                      domainLabel() + QStringLiteral("(?:(?:[ -]+punt[ -]+|\\.)") + domainLabel() +
                      QStringLiteral(")+)\\b")};
    Regex spokenDomain{QStringLiteral("(?i)\\b(") + domainLabel() + QStringLiteral("(?:[ -]+punt[ -]+") +
                       domainLabel() + QStringLiteral(")*[ -]+punt[ -]+(?:nl|be|de|com|org|net|eu|io|app|dev))\\b")};
    // "de" and "net" are ordinary Dutch words ("op dit punt de vergadering"): as domain endings
    // they count only at the end of the text or right before punctuation.
    Regex ambiguousEndingTail{QStringLiteral("^(?:\\s*$|\\p{P})")};
    Regex spokenDot{QStringLiteral("(?i)[ -]+punt[ -]+")};
    Regex addressCheck{QStringLiteral("^[a-z0-9][a-z0-9._%+]*@[a-z0-9](?:[a-z0-9-]*[a-z0-9])?"
                                      "(?:\\.[a-z0-9](?:[a-z0-9-]*[a-z0-9])?)+$"),
                       true};
    Regex leadingPunctuation{QStringLiteral("^[.,;:]+[ \\t]+(?=[\\p{L}\\p{N}])")};
    Regex blankRun{QStringLiteral("[\\t ]+")};
    Regex blankBeforePunctuation{QStringLiteral("[\\t ]+([,.!?;:])")};
};

const FormatPatterns &patterns()
{
    static const FormatPatterns compiled;
    return compiled;
}

// The markers' folded forms, folded once.
const std::array<QString, 9> &foldedMarkers()
{
    static const std::array<QString, 9> markers = [] {
        std::array<QString, 9> f;
        for (size_t i = 0; i < f.size(); ++i) f[i] = text::folded(selfCorrectionMarkers()[i]);
        return f;
    }();
    return markers;
}

// First occurrence of a marker that stands as a word of its own (no letter or number right
// before or after it), ignoring case and diacritics.
std::optional<TextRange> findMarker(const text::FoldedText &s, const QString &foldedMarker)
{
    const text::Graphemes &g = s.characters();
    for (qsizetype from = 0; from <= g.text().size();) {
        const auto hit = s.findFoldedNeedle(foldedMarker, from);
        if (!hit) return std::nullopt;
        const qsizetype first = g.indexAt(hit->start);
        const qsizetype end = g.indexAt(hit->end);
        if (!(first > 0 && g.isLetterOrNumber(first - 1)) && !(end < g.count() && g.isLetterOrNumber(end))) return hit;
        from = hit->start + 1;
    }
    return std::nullopt;
}

bool containsAnyCharacter(const QString &s, QStringView characters)
{
    const text::Graphemes g(s);
    for (qsizetype i = 0; i < g.count(); ++i)
        if (g.isOneOf(i, characters)) return true;
    return false;
}

std::optional<QString> makeEmailAddress(const QString &source, const RegexMatch &match)
{
    const auto localRange = match.group(1);
    const auto domainRange = match.group(2);
    if (!localRange || !domainRange) return std::nullopt;
    const FormatPatterns &p = patterns();
    const QString local = p.spokenDot.replaceAll(text::textOf(source, *localRange), QStringLiteral("."));
    const QString domain = p.spokenDot.replaceAll(text::textOf(source, *domainRange), QStringLiteral("."));
    const QString candidate = local + u'@' + domain;
    if (!p.addressCheck.matchesWhole(candidate)) return std::nullopt;
    return candidate;
}

} // namespace

std::vector<Regex> dutchFormatPatterns()
{
    const FormatPatterns &p = patterns();
    return {p.filler,       p.repeatedPronoun,       p.toch,      p.weekday,      p.spokenEmail,
            p.spokenDomain, p.ambiguousEndingTail,   p.spokenDot, p.addressCheck, p.leadingPunctuation,
            p.blankRun,     p.blankBeforePunctuation};
}

std::vector<DutchTranscriptFormatter::WordToken> DutchTranscriptFormatter::makeWordTokens(const QString &s)
{
    std::vector<WordToken> tokens;
    for (const TextRange range : text::wordRanges(s))
        tokens.push_back({text::lowerDutch(text::textOf(s, range)), range});
    return tokens;
}

QString DutchTranscriptFormatter::applySpokenSelfCorrection(const QString &s)
{
    // 1-2. The earliest marker; at the same start the longer one, then the earlier in the list.
    std::optional<TextRange> chosen;
    qsizetype chosenLength = 0;
    const text::FoldedText foldedText(s);
    for (size_t m = 0; m < selfCorrectionMarkers().size(); ++m) {
        const auto hit = findMarker(foldedText, foldedMarkers()[m]);
        if (!hit) continue;
        const qsizetype length = text::characterCount(selfCorrectionMarkers()[m]);
        if (!chosen || hit->start < chosen->start || (hit->start == chosen->start && length > chosenLength)) {
            chosen = hit;
            chosenLength = length;
        }
    }
    if (!chosen) return s;

    // 3-5.
    const QString before = s.left(chosen->start);
    QString after = text::trimmed(s.mid(chosen->end), u",;:");
    const FormatPatterns &p = patterns();
    if (const auto toch = p.toch.firstMatch(after)) {
        const TextRange r = toch->range();
        if (text::characterCount(after.left(r.start)) <= 32) {
            after.remove(r.start, r.length());
            after = p.blankRun.replaceAll(after, QStringLiteral(" "));
        }
    }
    after = p.weekday.replaceAll(after, QStringLiteral("woensdag"));

    // 6.
    const auto B = makeWordTokens(before);
    const auto A = makeWordTokens(after);
    if (B.empty() || A.empty()) return s;

    // 7. Repeated words anchor the correction.
    size_t bestCount = 0;
    size_t bestStart = 0;
    for (size_t start = 0; start < B.size(); ++start) {
        size_t count = 0;
        while (start + count < B.size() && count < A.size() && B[start + count].normalized == A[count].normalized)
            ++count;
        if (count > bestCount) {
            bestCount = count;
            bestStart = start;
        }
    }
    if (bestCount >= 1) return before.left(B[bestStart].range.start) + after;

    // 8. A short correction replaces the last word before the marker.
    qsizetype cut = -1;
    {
        const text::Graphemes g(after);
        for (qsizetype i = 0; i < g.count() && cut < 0; ++i)
            if (g.isOneOf(i, u",;:")) cut = g.offset(i);
    }
    const QString head = text::trimmed(cut < 0 ? after : after.left(cut));
    const QString tail = cut < 0 ? QString() : after.mid(cut);
    const auto H = makeWordTokens(head);
    if (H.empty() || H.size() > 3 || B.size() < 3) return s;
    const size_t last = B.size() - 1;
    for (size_t k = last >= 3 ? last - 3 : 0; k < last; ++k)
        if (negationWords().contains(B[k].normalized)) return s;
    if (H.size() != 1 && !containsAnyCharacter(before.mid(B[last].range.end), u",.;:—–")) return s;
    return before.left(B[last].range.start) + head + tail;
}

QString DutchTranscriptFormatter::removeFalseStart(const QString &s)
{
    const auto T = makeWordTokens(s);
    const qsizetype count = qsizetype(T.size());
    if (count < 6) return s;
    for (qsizetype n = 4; n >= 2; --n) {
        if (count <= 2 * n) continue;
        for (qsizetype i = 0; i <= count - 2 * n - 1; ++i) {
            if (!falseStartStarters().contains(T[size_t(i)].normalized)) continue;
            for (qsizetype j = i + n + 1; j <= std::min(i + 14, count - n); ++j) {
                bool same = true;
                for (qsizetype k = 0; k < n && same; ++k)
                    same = T[size_t(i + k)].normalized == T[size_t(j + k)].normalized;
                if (!same || coordinatingConjunctions().contains(T[size_t(j - 1)].normalized)) continue;
                const qsizetype from = T[size_t(i)].range.start;
                const qsizetype to = T[size_t(j)].range.start;
                const QString between = s.mid(from, to - from);
                if (containsAnyCharacter(between, u".?!")) continue;
                // Two repeated words are as often written style ("het nieuwste van het
                // nieuwste") as a broken-off beginning: only a hesitation between them counts.
                if (n == 2 && !containsAnyCharacter(between, u",;:—–") && !patterns().filler.firstMatch(between))
                    continue;
                return s.left(from) + s.mid(to);
            }
        }
    }
    return s;
}

QString DutchTranscriptFormatter::collapseRepeatedPronouns(const QString &s)
{
    QString current = s;
    for (int pass = 0; pass < 3; ++pass) {
        const QString next = patterns().repeatedPronoun.replaceAll(current, QStringLiteral("$1"));
        if (next == current) break;
        current = next;
    }
    return current;
}

QString DutchTranscriptFormatter::convertSpokenEmailAddresses(const QString &s)
{
    const FormatPatterns &p = patterns();
    QString current = s;
    if (p.spokenEmail.isValid()) {
        current = text::replaceMatchesFromEnd(
            current, p.spokenEmail, [](const QString &now, const RegexMatch &m) { return makeEmailAddress(now, m); });
    }
    if (!p.spokenDomain.isValid()) return current;
    return text::replaceMatchesFromEnd(current, p.spokenDomain,
                                       [&p](const QString &now, const RegexMatch &m) -> std::optional<QString> {
                                           const auto name = m.group(1);
                                           if (!name) return std::nullopt;
                                           const QString spoken = text::lowerRoot(text::textOf(now, *name));
                                           if ((spoken.endsWith(u"de") || spoken.endsWith(u"net")) &&
                                               !p.ambiguousEndingTail.firstMatch(now.mid(m.range().end)))
                                               return std::nullopt;
                                           return p.spokenDot.replaceAll(text::textOf(now, *name), QStringLiteral("."));
                                       });
}

QString DutchTranscriptFormatter::format(const QString &s)
{
    const FormatPatterns &p = patterns();
    QString current = s;
    for (int pass = 0; pass < 4; ++pass) {
        const QString next = applySpokenSelfCorrection(current);
        if (next == current) break;
        current = next;
    }
    {
        const QString next = removeFalseStart(current);
        if (next != current) current = removeFalseStart(next);
    }
    current = p.filler.replaceAll(current, QString());
    current = collapseRepeatedPronouns(current);
    current = convertSpokenEmailAddresses(current);
    current = text::trimmed(current);
    current = p.leadingPunctuation.replaceAll(current, QString());
    current = p.blankRun.replaceAll(current, QStringLiteral(" "));
    current = p.blankBeforePunctuation.replaceAll(current, QStringLiteral("$1"));
    return text::upperFirstCharacter(current);
}

} // namespace klarinto
