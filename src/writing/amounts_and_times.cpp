/*
 * Rewrites euro amounts and clock times with five regular expressions that run one after another
 * on the same text. The two amount passes are plain template replacements. The three time passes
 * hand each match to a converter, which first looks for a day-part word around it and declines
 * with nullopt if it finds one, because a spoken "acht" may then mean 20:00. Otherwise the
 * converter turns words or digits into numbers and writes them as "hh:mm uur". Patterns and word
 * tables are built once and never change, so calls share no other state.
 */
#include "writing/amounts_and_times.h"

#include <QHash>

#include <optional>

namespace klarinto {

using text::Graphemes;
using text::Regex;
using text::RegexMatch;
using text::TextRange;

namespace {

// Keys are lower case, so a word must be lower-cased before the lookup. A number word added to the
// patterns needs an entry here too, or its match stays unconverted.
const QHash<QString, int> &hourWords()
{
    static const QHash<QString, int> words = {
        {QStringLiteral("een"), 1},   {QStringLiteral("twee"), 2}, {QStringLiteral("drie"), 3},
        {QStringLiteral("vier"), 4},  {QStringLiteral("vijf"), 5}, {QStringLiteral("zes"), 6},
        {QStringLiteral("zeven"), 7}, {QStringLiteral("acht"), 8}, {QStringLiteral("negen"), 9},
        {QStringLiteral("tien"), 10}, {QStringLiteral("elf"), 11}, {QStringLiteral("twaalf"), 12},
    };
    return words;
}

const QHash<QString, int> &minuteWords()
{
    static const QHash<QString, int> words = {
        {QStringLiteral("vijf"), 5},     {QStringLiteral("tien"), 10}, {QStringLiteral("kwart"), 15},
        {QStringLiteral("twintig"), 20}, {QStringLiteral("5"), 5},     {QStringLiteral("10"), 10},
        {QStringLiteral("15"), 15},      {QStringLiteral("20"), 20},
    };
    return words;
}

struct Patterns {
    // Group 1 is the amount. Dots count only before groups of three digits, and a comma starts the
    // cents: "€ 1.250,50 euro" becomes "€1.250,50". The closing "euro" is part of the match and so
    // disappears.
    Regex euroSignAmount{QStringLiteral(
        "(?i)(?<![\\p{L}\\p{N}/@])€[ \\t]*((?:\\d{1,3}(?:\\.\\d{3})+|\\d+)(?:,\\d{1,2})?)(?:[ \\t]+euro)?\\b")};
    Regex euroWordAmount{
        QStringLiteral("(?i)(?<![\\p{L}\\p{N}/@€])((?:\\d{1,3}(?:\\.\\d{3})+|\\d+)(?:,\\d{1,2})?)[ \\t]+euro\\b")};
    // The optional "uur" belongs to the match because writtenTime adds its own; left outside, it
    // would appear twice.
    Regex relativeClockTime{QStringLiteral(
        "(?i)(?<![\\p{L}\\p{N}/@])(?:half|(?:vijf|tien|kwart|twintig|5|10|15|20)[ \\t]+(?:over|voor))[ \\t]+"
        "(?:een|twee|drie|vier|vijf|zes|zeven|acht|negen|tien|elf|twaalf|[1-9]|1[0-2])\\b(?:[ \\t]+uur)?")};
    // "om" is required, so a bare "3.15" is left alone.
    Regex digitalClockTime{
        QStringLiteral("(?i)(?<![\\p{L}\\p{N}/@])(om)[ \\t]+([01]?\\d|2[0-3])[:.]([0-5]\\d)(?:[ \\t]+uur)?\\b")};
    Regex hourClockTime{QStringLiteral(
        "(?i)(?<![\\p{L}\\p{N}/@])(om)[ \\t]+(een|twee|drie|vier|vijf|zes|zeven|acht|negen|tien|elf|twaalf|"
        "[01]?\\d|2[0-3])[ \\t]+uur\\b")};
    // "een uur of drie" means "about three o'clock": what follows such an hour match.
    Regex approximateHourTail{
        QStringLiteral("^[ \\t]+of[ \\t]+(?:een|twee|drie|vier|vijf|zes|zeven|acht|negen|tien|elf|twaalf|\\d{1,2})\\b"),
        true};

    Patterns()
    {
        // Fixed patterns; a failure here is a programming error, never caused by input.
        for (const Regex *r : {&euroSignAmount, &euroWordAmount, &relativeClockTime, &digitalClockTime, &hourClockTime,
                               &approximateHourTail})
            if (!r->isValid()) qFatal("Clock-time pattern does not compile");
    }
};

const Patterns &patterns()
{
    static const Patterns compiled;
    return compiled;
}

// ASCII decimal digits only: other scripts' digits are not hours or minutes here.
std::optional<int> decimalValue(const QString &digits)
{
    // Four digits at most keep the sum far below the int limit. An empty string, which groupText
    // gives for a group without a usable range, yields no value.
    if (digits.isEmpty() || digits.size() > 4) return std::nullopt;
    int value = 0;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

// Does no range check: the patterns and converters must deliver hours 0-23 and minutes 0-59.
QString writtenTime(int hours, int minutes)
{
    return QString::asprintf("%02d:%02d uur", hours, minutes);
}

bool isSentenceBreak(QStringView character)
{
    return text::isOneOf(character, u".!?\n");
}

// The context of a match on one side: the nearest piece of text between sentence breaks
// (".", "!", "?", line feed), skipping breaks right next to the match, and of that piece the
// at most `limit` characters nearest to the match, lower-cased. Only those characters are read,
// so the test costs the same in a long text as in a short one.
QString dayPartContext(const QString &s, qsizetype offset, text::Direction direction, qsizetype limit)
{
    qsizetype start = offset;
    qsizetype end = offset;
    qsizetype taken = 0;
    text::walkCharacters(s, offset, direction, [&](TextRange character) {
        const bool isBreak = isSentenceBreak(text::textOf(s, character));
        // Breaks skipped here do not use up the limit, as taken stays 0 until the first other
        // character.
        if (taken == 0 && isBreak) { // an empty piece: the context lies beyond it
            start = end = direction == text::Direction::forward ? character.end : character.start;
            return true;
        }
        if (isBreak) return false;
        // Walking backward moves only start and walking forward only end, so this one body serves
        // both directions.
        start = std::min(start, character.start);
        end = std::max(end, character.end);
        return ++taken < limit;
    });
    return text::lowerRoot(s.mid(start, end - start));
}

bool mentionsDayPart(const QString &context)
{
    // A substring search, so "avonds", "vanmiddag" and "middernacht" count as well. The context
    // must already be lower case.
    return context.contains(QLatin1String("avond")) || context.contains(QLatin1String("middag")) ||
           context.contains(QLatin1String("nacht"));
}

bool hasDayPartContext(TextRange range, const QString &s)
{
    // A range that does not fit the text counts as having a day part, so the converters decline
    // the match.
    if (!text::fitsIn(range, s)) return true;
    return mentionsDayPart(dayPartContext(s, range.start, text::Direction::backward, 48)) ||
           mentionsDayPart(dayPartContext(s, range.end, text::Direction::forward, 30));
}

QString groupText(const QString &s, const RegexMatch &match, size_t group)
{
    const auto range = match.group(group);
    return range && text::fitsIn(*range, s) ? text::textOf(s, *range) : QString();
}

std::optional<QString> convertRelativeClockTime(const QString &s, const RegexMatch &match)
{
    if (hasDayPartContext(match.range(), s)) return std::nullopt;
    QStringList words;
    {
        const Graphemes g(text::lowerRoot(groupText(s, match, 0)));
        qsizetype start = 0;
        // Runs one step past the last character to store the final word, which has no blank after
        // it; i > start drops the empty words between adjacent blanks.
        for (qsizetype i = 0; i <= g.count(); ++i) {
            if (i < g.count() && !g.isWhiteSpace(i)) continue;
            if (i > start) words.append(g.mid(start, i));
            start = i + 1;
        }
    }
    if (!words.isEmpty() && words.last() == u"uur") words.removeLast();
    if (words.isEmpty()) return std::nullopt;
    // Tries the word table, then digits; 0 stands for neither and fails the range check below.
    const int hour = hourWords().value(words.last(), decimalValue(words.last()).value_or(0));
    if (hour < 1 || hour > 12) return std::nullopt;
    if (words.size() == 3) {
        const auto minutes = minuteWords().constFind(words[0]);
        if (minutes == minuteWords().constEnd()) return std::nullopt;
        if (words[1] == u"over") return writtenTime(hour, *minutes);
        // Counts back from the named hour: "kwart voor drie" has hour 3 and minutes 15, which
        // gives 02:45.
        if (words[1] == u"voor") return writtenTime(hour - 1, 60 - *minutes);
        return std::nullopt;
    }
    // Dutch "half" points to the coming hour: "half drie" is 02:30.
    if (words.size() == 2 && words[0] == u"half") return writtenTime(hour - 1, 30);
    return std::nullopt;
}

std::optional<QString> convertDigitalClockTime(const QString &s, const RegexMatch &match)
{
    if (hasDayPartContext(match.range(), s)) return std::nullopt;
    const auto hours = decimalValue(groupText(s, match, 2));
    const auto minutes = decimalValue(groupText(s, match, 3));
    if (!hours || !minutes) return std::nullopt;
    return groupText(s, match, 1) + u' ' + writtenTime(*hours, *minutes);
}

std::optional<QString> convertHourClockTime(const QString &s, const RegexMatch &match)
{
    if (hasDayPartContext(match.range(), s)) return std::nullopt;
    const QString spokenHour = text::lowerRoot(groupText(s, match, 2));
    // Only "een" can open the approximate phrase; "om acht uur of negen" still becomes "om 08:00
    // uur of negen".
    if (spokenHour == u"een" && patterns().approximateHourTail.firstMatch(s.mid(match.range().end)))
        return std::nullopt;
    std::optional<int> hour;
    if (const auto word = hourWords().constFind(spokenHour); word != hourWords().constEnd())
        hour = *word;
    else
        hour = decimalValue(spokenHour);
    if (!hour) return std::nullopt;
    return groupText(s, match, 1) + u' ' + writtenTime(*hour, 0);
}

} // namespace

std::vector<Regex> amountAndTimePatterns()
{
    const Patterns &p = patterns();
    return {p.euroSignAmount, p.euroWordAmount, p.relativeClockTime, p.digitalClockTime, p.hourClockTime};
}

QString normalizeAmountsAndTimes(const QString &s)
{
    const Patterns &p = patterns();
    // The sign pass must come first. The word pass would find "12 euro" inside "€ 12 euro" and
    // leave "€ €12".
    QString current = p.euroSignAmount.replaceAll(s, QStringLiteral("€$1"));
    current = p.euroWordAmount.replaceAll(current, QStringLiteral("€$1"));
    current = text::replaceMatchesFromEnd(current, p.relativeClockTime, convertRelativeClockTime);
    // This also matches what the pass before it wrote after "om", but "om 03:15 uur" is rewritten
    // to itself. The hour pass cannot match such a time, since a colon follows the hour.
    current = text::replaceMatchesFromEnd(current, p.digitalClockTime, convertDigitalClockTime);
    return text::replaceMatchesFromEnd(current, p.hourClockTime, convertHourClockTime);
}

} // namespace klarinto
