/*
 * Computes usage figures from a list of dictation records. periodStartDate turns a period into a
 * start moment, recordsInPeriod filters on it, and usageSummary and topApps both work on that
 * filtered list, so their figures cover the same records. wordsPerDay and wordsOnDay skip the
 * filter and count the whole list. No state is kept between calls: the moment and the calendar are
 * passed in, and only HistoryCalendar::current reads the system's settings.
 */
#include "history/usage_statistics.h"

#include <QHash>
#include <QSet>

#include <unicode/coll.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace klarinto {

namespace {

icu::UnicodeString unicode(const QString &s)
{
    // Both types hold UTF-16, so the units are copied as they are and the length needs no
    // conversion.
    return icu::UnicodeString(reinterpret_cast<const UChar *>(s.utf16()), int32_t(s.size()));
}

} // namespace

QString rawValue(UsageDashboardPeriod period)
{
    switch (period) {
    case UsageDashboardPeriod::sevenDays:
        return QStringLiteral("sevenDays");
    case UsageDashboardPeriod::thirtyDays:
        return QStringLiteral("thirtyDays");
    case UsageDashboardPeriod::oneYear:
        return QStringLiteral("oneYear");
    }
    // Reached only by a value that is none of the enumerators.
    return {};
}

std::optional<UsageDashboardPeriod> usageDashboardPeriodFromRawValue(const QString &value)
{
    // Searching through rawValue keeps each spelling in one place. A new period must also join
    // allUsageDashboardPeriods, or its raw value is not recognised here.
    for (auto period : allUsageDashboardPeriods)
        if (rawValue(period) == value) return period;
    return std::nullopt;
}

DictationTargetApp unknownTargetApp()
{
    return DictationTargetApp{std::nullopt, QStringLiteral("Geen app herkend")};
}

HistoryCalendar HistoryCalendar::current()
{
    // The program speaks Dutch whatever the system's language: names of days and months are Dutch,
    // while the week starts where the user's own region starts it.
    const QLocale system;
    const QLocale dutch(QLocale::Dutch, system.territory());
    // Qt may resolve a language and territory it has no data for to another locale, hence the
    // check on the language that came out.
    return HistoryCalendar{QTimeZone::systemTimeZone(), system.firstDayOfWeek(),
                           dutch.language() == QLocale::Dutch ? dutch : QLocale(QLocale::Dutch, QLocale::Netherlands)};
}

QDate HistoryCalendar::dayOf(const QDateTime &moment) const
{
    // The zone is applied before the date is taken: 23:30 UTC belongs to the next day in a zone
    // one hour ahead.
    return moment.toTimeZone(timeZone).date();
}

QDateTime HistoryCalendar::startOfDay(QDate day) const
{
    return day.startOfDay(timeZone);
}

QDateTime periodStartDate(const QDateTime &now, const HistoryCalendar &calendar, UsageDashboardPeriod period)
{
    const QDate today = calendar.dayOf(now);
    QDate first;
    switch (period) {
    case UsageDashboardPeriod::sevenDays:
        // Today is itself one of the seven days: on 10 March the period starts on 4 March.
        first = today.addDays(-6);
        break;
    case UsageDashboardPeriod::thirtyDays:
        first = today.addDays(-29);
        break;
    case UsageDashboardPeriod::oneYear:
        // Starts on the same date a year earlier; from 29 February, addYears falls back to 28
        // February.
        first = today.addYears(-1);
        break;
    }
    // Calendar days, not multiples of 24 hours: a daylight-saving change inside the period moves
    // neither end away from local midnight.
    QDateTime start = first.isValid() ? calendar.startOfDay(first) : QDateTime();
    // When no valid start can be formed, the period shrinks to today alone.
    return start.isValid() ? start : calendar.startOfDay(today);
}

QList<DictationHistoryRecord> recordsInPeriod(const QList<DictationHistoryRecord> &records, UsageDashboardPeriod period,
                                              const QDateTime &now, const HistoryCalendar &calendar)
{
    const QDateTime start = periodStartDate(now, calendar, period);
    QList<DictationHistoryRecord> result;
    for (const auto &record : records)
        if (start <= record.createdAt && record.createdAt <= now) result.append(record);
    return result;
}

UsageSummary usageSummary(const QList<DictationHistoryRecord> &records, UsageDashboardPeriod period,
                          const QDateTime &now, const HistoryCalendar &calendar)
{
    UsageSummary summary;
    QSet<QDate> days;
    double captureTime = 0;
    for (const auto &record : recordsInPeriod(records, period, now, calendar)) {
        summary.words += record.wordCount;
        ++summary.dictations;
        // A set, so that several dictations on one local day count as one active day.
        days.insert(calendar.dayOf(record.createdAt));
        captureTime += record.captureDuration;
    }
    summary.activeDays = days.size();
    // 400 words take 600 seconds to type at 40 words per minute; with 240 seconds of capture, 360
    // are saved. The floor at zero applies to the total, so a slow dictation still reduces what
    // the others saved.
    summary.timeSaved = std::max(0.0, double(summary.words) / typingWordsPerMinute * 60.0 - captureTime);
    return summary;
}

QList<TopDictationApp> topApps(const QList<DictationHistoryRecord> &records, UsageDashboardPeriod period,
                               qsizetype limit, const QDateTime &now, const HistoryCalendar &calendar)
{
    QHash<DictationTargetApp, qint64> totals;
    // QHash iterates in no dependable order, so the order of first appearance is kept here; the
    // stable sort below falls back on it for full ties.
    QList<DictationTargetApp> order;
    for (const auto &record : recordsInPeriod(records, period, now, calendar)) {
        const DictationTargetApp app = record.targetApp.value_or(unknownTargetApp());
        auto it = totals.find(app);
        if (it == totals.end()) {
            totals.insert(app, record.wordCount);
            order.append(app);
        } else {
            *it += record.wordCount;
        }
    }
    QList<TopDictationApp> result;
    for (const auto &app : order) result.append(TopDictationApp{app, totals.value(app)});

    UErrorCode status = U_ZERO_ERROR;
    // createInstance hands ownership to the caller. The collator may be used only when status
    // reports success, which is why the comparison tests status again.
    std::unique_ptr<icu::Collator> collator(
        icu::Collator::createInstance(icu::Locale(calendar.locale.name().toUtf8().constData()), status));
    if (U_SUCCESS(status)) collator->setStrength(icu::Collator::SECONDARY); // letter case is a tertiary difference
    std::stable_sort(result.begin(), result.end(), [&](const TopDictationApp &a, const TopDictationApp &b) {
        if (a.wordCount != b.wordCount) return a.wordCount > b.wordCount;
        if (!U_SUCCESS(status)) return a.targetApp.name.compare(b.targetApp.name, Qt::CaseInsensitive) < 0;
        UErrorCode compareStatus = U_ZERO_ERROR;
        // Names that differ only in letter case are equal here, so neither sorts before the other
        // and they stay in order of first appearance.
        return collator->compare(unicode(a.targetApp.name), unicode(b.targetApp.name), compareStatus) == UCOL_LESS;
    });
    // Cut only after sorting, so the largest totals remain. A negative limit means no limit; zero
    // gives an empty list.
    if (limit >= 0 && result.size() > limit) result.resize(limit);
    return result;
}

qint64 wordsOnDay(const QList<DictationHistoryRecord> &records, const QDateTime &day, const HistoryCalendar &calendar)
{
    // A day without records yields 0. Each call counts the whole history again, so use wordsPerDay
    // directly when many days are needed.
    return wordsPerDay(records, calendar.timeZone).value(calendar.dayOf(day));
}

QHash<QDate, qint64> wordsPerDay(const QList<DictationHistoryRecord> &records, const QTimeZone &timeZone)
{
    QHash<QDate, qint64> words;
    // The date must be derived just as dayOf does it, because wordsOnDay looks its day up among
    // these keys. A new key starts at 0.
    for (const auto &record : records) words[record.createdAt.toTimeZone(timeZone).date()] += record.wordCount;
    return words;
}

} // namespace klarinto
