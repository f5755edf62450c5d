/*
 * Turns word counts, durations, periods and history records into the Dutch texts, palette token
 * names and activity grid that a usage dashboard displays. The functions hold no dashboard state:
 * time, locale and time zone come in as arguments, so equal input gives equal output. The grid
 * takes two passes: heatmapDays lays out the dates in whole weeks, then heatmapCells counts the
 * words of each day and shades the cells against the busiest one. A cell keeps only its shade, and
 * its own methods translate that into a colour token and an opacity.
 */
#include "ui/models/usage_dashboard.h"

#include "writing/text_kit.h"

#include <algorithm>
#include <cmath>

namespace klarinto {

QString formattedWordTotal(qint64 words, const QLocale &locale)
{
    if (words < 1000) return locale.toString(words);
    QString text = QString::asprintf("%.1f", double(words) / 1000.0);
    // asprintf writes a decimal point, so ".0" is dropped before the point becomes a comma: 1000
    // goes from "1.0" to "1K", 1540 from "1.5" to "1,5K".
    text.remove(QLatin1String(".0"));
    text.replace(QLatin1Char('.'), QLatin1Char(','));
    return text + QLatin1Char('K');
}

QString formatTimeSaved(double seconds)
{
    qint64 minutes = 0;
    // Zero, negative and NaN seconds all fail this test and stay at 0 minutes. 5430 seconds floor
    // to 90 minutes, shown as "1u 30 min".
    if (seconds > 0) minutes = qint64(std::floor(seconds / 60.0));
    if (minutes < 60) return QStringLiteral("%1 min").arg(minutes);
    return QStringLiteral("%1u %2 min").arg(minutes / 60).arg(minutes % 60);
}

QString periodTitle(UsageDashboardPeriod period)
{
    switch (period) {
    case UsageDashboardPeriod::sevenDays:
        return QStringLiteral("Week");
    case UsageDashboardPeriod::thirtyDays:
        return QStringLiteral("Maand");
    case UsageDashboardPeriod::oneYear:
        return QStringLiteral("Jaar");
    }
    return {};
}

QString wordsCardTitle(UsageDashboardPeriod period)
{
    switch (period) {
    case UsageDashboardPeriod::sevenDays:
        return QStringLiteral("Woorden deze week");
    case UsageDashboardPeriod::thirtyDays:
        return QStringLiteral("Woorden deze maand");
    case UsageDashboardPeriod::oneYear:
        return QStringLiteral("Woorden dit jaar");
    }
    return {};
}

UsageDashboardPeriod periodFromTitle(const QString &title)
{
    // Matches the exact texts periodTitle returns, so the two must change together. "Maand" needs
    // no test of its own because it is the fallback.
    if (title == QLatin1String("Week")) return UsageDashboardPeriod::sevenDays;
    if (title == QLatin1String("Jaar")) return UsageDashboardPeriod::oneYear;
    return UsageDashboardPeriod::thirtyDays;
}

namespace {
QString newestTranscript(const QList<DictationHistoryRecord> &records)
{
    // Takes the first record as the newest, so the list must be ordered newest first. Without
    // records the result is empty, which never equals the non-empty text both callers require.
    return records.isEmpty() ? QString() : text::trimmed(records.first().transcript);
}
} // namespace

bool showsTemporaryTranscript(const QString &latestTranscript, const QList<DictationHistoryRecord> &records)
{
    const QString latest = text::trimmed(latestTranscript);
    // For a blank latest text this and latestTranscriptIsNewestRecord are both false; for any
    // other text exactly one of them is true.
    return !latest.isEmpty() && !text::canonicallyEqual(latest, newestTranscript(records));
}

bool latestTranscriptIsNewestRecord(const QString &latestTranscript, const QList<DictationHistoryRecord> &records)
{
    const QString latest = text::trimmed(latestTranscript);
    return !latest.isEmpty() && text::canonicallyEqual(latest, newestTranscript(records));
}

QString topAppAccentToken(int position)
{
    static const QStringList tokens{QStringLiteral("chartTeal"), QStringLiteral("chartBlue"),
                                    QStringLiteral("chartOrange"), QStringLiteral("chartPink")};
    // The remainder of a negative number is negative in C++, so 4 is added before the second
    // modulo: -1 gives index 3, and 5 gives index 1.
    return tokens[((position % 4) + 4) % 4];
}

QString historyDotAccentToken(qint64 wordCount)
{
    static const QStringList tokens{QStringLiteral("chartPink"), QStringLiteral("chartBlue"),
                                    QStringLiteral("chartTeal"), QStringLiteral("chartOrange")};
    // The colour follows the record's own word count, not its place in the list, so a dot keeps it
    // when newer records push the row down. 6 words give index 2, chartTeal.
    return tokens[int(((wordCount % 4) + 4) % 4)];
}

namespace {
QString abbreviatedDate(QDate day, const QLocale &locale)
{
    return locale.toString(day, QStringLiteral("d MMM yyyy"));
}
} // namespace

QString recordDateText(const QDateTime &createdAt, const HistoryCalendar &calendar)
{
    // Convert before splitting into date and time: 23:30 UTC is already 00:30 on the next day in a
    // zone one hour ahead.
    const QDateTime local = createdAt.toTimeZone(calendar.timeZone);
    return abbreviatedDate(local.date(), calendar.locale) + QLatin1Char(' ') +
           calendar.locale.toString(local.time(), calendar.locale.timeFormat(QLocale::ShortFormat));
}

double HeatmapCell::tealOpacity() const
{
    switch (shade) {
    case quarter:
        return 0.27;
    case half:
        return 0.47;
    case threeQuarters:
        return 0.73;
    case full:
        return 1.0;
    default:
        return 0.0;
    }
}

QString HeatmapCell::fillToken() const
{
    if (shade == blank) return {};
    return shade == empty ? QStringLiteral("chartBackground") : QStringLiteral("chartTeal");
}

QList<std::optional<QDate>> heatmapDays(const QDateTime &now, const HistoryCalendar &calendar)
{
    const QDate today = calendar.dayOf(now);
    // 29 days back, because today is itself one of the 30.
    QDate start = today.addDays(-29);
    if (!start.isValid()) start = today;
    // Blank cells before the first day. If that day is a Wednesday (3), a week starting on Monday
    // (1) gives 2 and one starting on Sunday (7) gives 3; adding 7 keeps the difference from going
    // negative.
    const int lead = (start.dayOfWeek() - int(calendar.firstDayOfWeek) + 7) % 7;
    QList<std::optional<QDate>> cells(lead, std::nullopt);
    for (int offset = 0; offset < 30; ++offset) {
        const QDate day = start.addDays(offset);
        if (day.isValid() && day <= today) cells.append(day);
    }
    // Fills up the last week: 2 leading blanks and 30 days make 32 cells, so 3 more follow, 35 in
    // all. The outer modulo turns 7 into 0 when the weeks are already whole.
    const qsizetype trailing = (7 - cells.size() % 7) % 7;
    for (qsizetype i = 0; i < trailing; ++i) cells.append(std::nullopt);
    return cells;
}

QList<HeatmapCell> heatmapCells(const QList<DictationHistoryRecord> &records, const QDateTime &now,
                                const HistoryCalendar &calendar)
{
    const QList<std::optional<QDate>> days = heatmapDays(now, calendar);
    QList<HeatmapCell> cells;
    cells.reserve(days.size());
    // Starts at 1 so that a period without words does not divide by zero below.
    qint64 maximum = 1;
    for (const std::optional<QDate> &day : days) {
        HeatmapCell cell;
        cell.day = day;
        if (day) {
            cell.words = wordsOnDay(records, calendar.startOfDay(*day), calendar);
            maximum = std::max(maximum, cell.words);
        }
        cells.append(cell);
    }
    // A second pass, because the shade of each day depends on the maximum over all of them.
    for (HeatmapCell &cell : cells) {
        cell.accessibilityValue = QString::number(cell.words) + QStringLiteral(" woorden");
        if (!cell.day) {
            cell.shade = HeatmapCell::blank;
            cell.accessibilityLabel = QStringLiteral("Geen dag in deze periode");
            continue;
        }
        cell.accessibilityLabel = abbreviatedDate(*cell.day, calendar.locale);
        const double ratio = double(cell.words) / double(maximum);
        // Zero words must be tested first, or an idle day would be shaded as a quarter. With a
        // maximum of 200, 150 words are full, 100 three quarters, 50 half and 49 a quarter.
        if (cell.words < 1)
            cell.shade = HeatmapCell::empty;
        else if (ratio >= 0.75)
            cell.shade = HeatmapCell::full;
        else if (ratio >= 0.5)
            cell.shade = HeatmapCell::threeQuarters;
        else if (ratio >= 0.25)
            cell.shade = HeatmapCell::half;
        else
            cell.shade = HeatmapCell::quarter;
    }
    return cells;
}

QStringList orderedWeekdaySymbols(const HistoryCalendar &calendar)
{
    QStringList symbols;
    for (int i = 0; i < 7; ++i) {
        // Qt numbers weekdays from 1 (Monday) to 7 (Sunday), hence the shift to zero-based and
        // back. Starting on Sunday, i = 0 gives 7 and i = 1 wraps to 1.
        const int day = (int(calendar.firstDayOfWeek) - 1 + i) % 7 + 1;
        symbols.append(calendar.locale.dayName(day, QLocale::ShortFormat));
    }
    return symbols;
}

QString activitySummary(qint64 activeDays)
{
    if (activeDays == 0) return QStringLiteral("Nog geen activiteit in de laatste 30 dagen");
    if (activeDays == 1) return QStringLiteral("1 actieve dag in de laatste 30 dagen");
    return QString::number(activeDays) + QStringLiteral(" actieve dagen in de laatste 30 dagen");
}

QString wordsDetail(qint64 dictations)
{
    if (dictations <= 0) return QStringLiteral("Je eerste woorden verschijnen hier");
    if (dictations == 1) return QStringLiteral("1 dictatie in deze periode");
    return QString::number(dictations) + QStringLiteral(" dictaties in deze periode");
}

} // namespace klarinto
