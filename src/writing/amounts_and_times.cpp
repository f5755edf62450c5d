#include "writing/amounts_and_times.h"

#include <QHash>

#include <optional>

namespace klarinto {

using text::Graphemes;
using text::Regex;
using text::RegexMatch;
using text::TextRange;

namespace {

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
    Regex euroSignAmount{QStringLiteral(
        "(?i)(?<![\\p{L}\\p{N}/@])€[ \\t]*((?:\\d{1,3}(?:\\.\\d{3})+|\\d+)(?:,\\d{1,2})?)(?:[ \\t]+euro)?\\b")};
    Regex euroWordAmount{
        QStringLiteral("(?i)(?<![\\p{L}\\p{N}/@€])((?:\\d{1,3}(?:\\.\\d{3})+|\\d+)(?:,\\d{1,2})?)[ \\t]+euro\\b")};
    Regex relativeClockTime{QStringLiteral(
        "(?i)(?<![\\p{L}\\p{N}/@])(?:half|(?:vijf|tien|kwart|twintig|5|10|15|20)[ \\t]+(?:over|voor))[ \\t]+"
        "(?:een|twee|drie|vier|vijf|zes|zeven|acht|negen|tien|elf|twaalf|[1-9]|1[0-2])\\b(?:[ \\t]+uur)?")};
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
    if (digits.isEmpty() || digits.size() > 4) return std::nullopt;
    int value = 0;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

QString writtenTime(int hours, int minutes)
{
    return QString::asprintf("%02d:%02d uur", hours, minutes);
}

// The pieces of s between ".", "!", "?" and line feeds, without empty pieces.
QStringList sentencePieces(const QString &s)
{
    QStringList pieces;
    const Graphemes g(s);
    qsizetype start = 0;
    for (qsizetype i = 0; i <= g.count(); ++i) {
        if (i < g.count() && !g.isOneOf(i, u".!?\n")) continue;
        if (i > start) pieces.append(g.mid(start, i));
        start = i + 1;
    }
    return pieces;
}

bool mentionsDayPart(const QString &context)
{
    return context.contains(QLatin1String("avond")) || context.contains(QLatin1String("middag")) ||
           context.contains(QLatin1String("nacht"));
}

bool hasDayPartContext(TextRange range, const QString &s)
{
    if (!text::fitsIn(range, s)) return true;
    const QStringList before = sentencePieces(s.left(range.start));
    const QStringList after = sentencePieces(s.mid(range.end));
    QString beforeContext;
    if (!before.isEmpty()) {
        const Graphemes g(before.last());
        beforeContext = text::lowerRoot(g.mid(std::max<qsizetype>(0, g.count() - 48), g.count()));
    }
    QString afterContext;
    if (!after.isEmpty()) {
        const Graphemes g(after.first());
        afterContext = text::lowerRoot(g.mid(0, std::min<qsizetype>(30, g.count())));
    }
    return mentionsDayPart(beforeContext) || mentionsDayPart(afterContext);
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
        for (qsizetype i = 0; i <= g.count(); ++i) {
            if (i < g.count() && !g.isWhiteSpace(i)) continue;
            if (i > start) words.append(g.mid(start, i));
            start = i + 1;
        }
    }
    if (!words.isEmpty() && words.last() == u"uur") words.removeLast();
    if (words.isEmpty()) return std::nullopt;
    const int hour = hourWords().value(words.last(), decimalValue(words.last()).value_or(0));
    if (hour < 1 || hour > 12) return std::nullopt;
    if (words.size() == 3) {
        const auto minutes = minuteWords().constFind(words[0]);
        if (minutes == minuteWords().constEnd()) return std::nullopt;
        if (words[1] == u"over") return writtenTime(hour, *minutes);
        if (words[1] == u"voor") return writtenTime(hour - 1, 60 - *minutes);
        return std::nullopt;
    }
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
    QString current = p.euroSignAmount.replaceAll(s, QStringLiteral("€$1"));
    current = p.euroWordAmount.replaceAll(current, QStringLiteral("€$1"));
    current = text::replaceMatchesFromEnd(current, p.relativeClockTime, convertRelativeClockTime);
    current = text::replaceMatchesFromEnd(current, p.digitalClockTime, convertDigitalClockTime);
    return text::replaceMatchesFromEnd(current, p.hourClockTime, convertHourClockTime);
}

} // namespace klarinto
