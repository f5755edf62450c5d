#pragma once

#include "history/dictation_history_record.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <array>
#include <optional>

namespace klarinto {

enum class UsageDashboardPeriod { sevenDays, thirtyDays, oneYear };

inline constexpr std::array allUsageDashboardPeriods{UsageDashboardPeriod::sevenDays, UsageDashboardPeriod::thirtyDays,
                                                     UsageDashboardPeriod::oneYear};

QString rawValue(UsageDashboardPeriod period);
// Exactly one of the three raw values, in their letter case; anything else is no period.
std::optional<UsageDashboardPeriod> usageDashboardPeriodFromRawValue(const QString &rawValue);

struct UsageSummary {
    qint64 words = 0;
    qint64 dictations = 0;
    qint64 activeDays = 0;
    // Seconds.
    double timeSaved = 0;

    friend bool operator==(const UsageSummary &, const UsageSummary &) = default;
};

struct TopDictationApp {
    DictationTargetApp targetApp;
    qint64 wordCount = 0;

    // The whole application (identifier and name): one identifier recorded under two names gives two
    // entries, and each needs an identity of its own.
    const DictationTargetApp &id() const { return targetApp; }

    friend bool operator==(const TopDictationApp &, const TopDictationApp &) = default;
};

// Records without a target application are counted under this one.
DictationTargetApp unknownTargetApp();

inline constexpr double typingWordsPerMinute = 40.0;

// The user's calendar: days begin at local midnight in its time zone, names compare under its locale.
struct HistoryCalendar {
    QTimeZone timeZone;
    Qt::DayOfWeek firstDayOfWeek = Qt::Monday;
    QLocale locale;

    static HistoryCalendar current();

    QDate dayOf(const QDateTime &moment) const;
    QDateTime startOfDay(QDate day) const;
};

QDateTime periodStartDate(const QDateTime &now, const HistoryCalendar &calendar, UsageDashboardPeriod period);
// In the order of `records`; both ends inclusive, nothing after `now`.
QList<DictationHistoryRecord> recordsInPeriod(const QList<DictationHistoryRecord> &records, UsageDashboardPeriod period,
                                              const QDateTime &now, const HistoryCalendar &calendar);
UsageSummary usageSummary(const QList<DictationHistoryRecord> &records, UsageDashboardPeriod period,
                          const QDateTime &now, const HistoryCalendar &calendar);
// Most words first, then by name, case-insensitively under the calendar's locale.
QList<TopDictationApp> topApps(const QList<DictationHistoryRecord> &records, UsageDashboardPeriod period,
                               qsizetype limit, const QDateTime &now, const HistoryCalendar &calendar);
// The words of the calendar day that holds `day`, over the whole history.
qint64 wordsOnDay(const QList<DictationHistoryRecord> &records, const QDateTime &day, const HistoryCalendar &calendar);
// The words of every calendar day of the history, in one pass: what wordsOnDay answers day by day.
QHash<QDate, qint64> wordsPerDay(const QList<DictationHistoryRecord> &records, const QTimeZone &timeZone);

} // namespace klarinto
