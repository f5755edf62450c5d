/*
 * Checks the figures derived from the dictation history: period starts, the records within a
 * period, totals, the ranking of apps and the words of one day. Records carry UTC times, but days
 * are counted in the Amsterdam calendar, so many cases sit near local midnight or a clock change.
 * A fixed now is passed in along with the calendar, which keeps the results independent of the
 * machine's clock and time zone.
 */
#include "history/usage_statistics.h"

#include <gtest/gtest.h>

using namespace klarinto;
using Period = UsageDashboardPeriod;

namespace {

// Amsterdam: summer time starts on 30 March 2025 and ends on 26 October 2025.
const HistoryCalendar calendar{QTimeZone("Europe/Amsterdam"), Qt::Monday,
                               QLocale(QLocale::Dutch, QLocale::Netherlands)};

QDateTime utc(const char *text)
{
    return QDateTime::fromString(QLatin1String(text), Qt::ISODate).toUTC();
}

// Wednesday 2 April 2025, 12:00 summer time; the seven days began before the clocks went forward.
const QDateTime now = utc("2025-04-02T10:00:00Z");

// Each call draws a new random id, so two records built from the same arguments still differ.
// Leaving out the app gives a dictation without a recognised target.
DictationHistoryRecord at(const char *when, qint64 words, double seconds = 0,
                          std::optional<DictationTargetApp> app = std::nullopt)
{
    DictationHistoryRecord r;
    r.id = QUuid::createUuid();
    r.createdAt = utc(when);
    r.wordCount = words;
    r.captureDuration = seconds;
    r.targetApp = std::move(app);
    return r;
}

// A null bundle means that the app has no identifier, which is not the same as an empty one.
DictationTargetApp app(const char *bundle, const char *name)
{
    return DictationTargetApp{bundle ? std::optional(QString::fromUtf8(bundle)) : std::nullopt,
                              QString::fromUtf8(name)};
}

} // namespace

TEST(UsageStatistics, PeriodsStartAtLocalMidnightAcrossDaylightSavingChanges)
{
    struct Row {
        const char *now;
        Period period;
        const char *start;
    };
    // Seven days include today: 27 March to 2 April, starting at local midnight, which is 23:00
    // UTC the evening before. Going back six times 24 hours from midnight on 2 April would land at
    // 23:00 on 26 March, because the clocks moved in between. A year goes back to the same
    // calendar date, or to 28 February when that date does not exist.
    const Row rows[] = {
        {"2025-04-02T10:00:00Z", Period::sevenDays, "2025-03-26T23:00:00Z"}, // Thursday before, winter time
        {"2025-04-02T10:00:00Z", Period::thirtyDays, "2025-03-03T23:00:00Z"},
        {"2025-04-02T10:00:00Z", Period::oneYear, "2024-04-01T22:00:00Z"},
        {"2025-10-28T08:00:00Z", Period::sevenDays, "2025-10-21T22:00:00Z"}, // summer time again
        {"2024-02-29T11:00:00Z", Period::oneYear, "2023-02-27T23:00:00Z"},   // no 29 February a year ago
        {"2025-04-01T22:30:00Z", Period::sevenDays, "2025-03-26T23:00:00Z"}, // already Wednesday locally
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.now);
        EXPECT_EQ(periodStartDate(utc(row.now), calendar, row.period), utc(row.start));
    }
}

TEST(UsageStatistics, APeriodHoldsItsStartAndNowButNothingOutside)
{
    const auto atStart = at("2025-03-26T23:00:00Z", 1);
    const auto secondBefore = at("2025-03-26T22:59:59Z", 2);
    const auto atNow = at("2025-04-02T10:00:00Z", 4);
    const auto minuteLater = at("2025-04-02T10:01:00Z", 8);
    // Both ends are inclusive, a record later than now is dropped, and the result keeps the order
    // of the input.
    EXPECT_EQ(recordsInPeriod({minuteLater, atNow, atStart, secondBefore}, Period::sevenDays, now, calendar),
              (QList{atNow, atStart}));
}

TEST(UsageStatistics, SummaryCountsWordsDaysAndTimeSavedAt40WordsAMinute)
{
    EXPECT_EQ(usageSummary({}, Period::sevenDays, now, calendar), UsageSummary{});

    struct Row {
        QList<DictationHistoryRecord> records;
        UsageSummary expected;
    };
    // Time saved is the typing time at 40 words a minute less the capture time, in seconds: 80
    // words take 120, minus 30 gives 90. Ten words take 15 against 60 captured, which is floored
    // at 0. The floor applies to the total and not per record: 90 words take 135, minus 90 leaves
    // 45, not 90.
    const Row rows[] = {
        {{at("2025-04-01T09:00:00Z", 80, 30)}, {80, 1, 1, 90}},
        {{at("2025-04-01T09:00:00Z", 10, 60)}, {10, 1, 1, 0}},
        {{at("2025-04-01T09:00:00Z", 80, 30), at("2025-04-01T10:00:00Z", 10, 60)}, {90, 2, 1, 45}},
        // Three on 1 April local time (the first still 31 March in UTC) and one on 30 March: two days.
        {{at("2025-03-31T22:30:00Z", 1), at("2025-04-01T08:00:00Z", 1), at("2025-04-01T12:00:00Z", 1),
          at("2025-03-30T12:00:00Z", 1)},
         {4, 4, 2, 6}},
        // Outside the period: not counted.
        {{at("2025-03-20T09:00:00Z", 500, 1)}, {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.records.size());
        const auto summary = usageSummary(row.records, Period::sevenDays, now, calendar);
        EXPECT_EQ(summary.words, row.expected.words);
        EXPECT_EQ(summary.dictations, row.expected.dictations);
        EXPECT_EQ(summary.activeDays, row.expected.activeDays);
        EXPECT_DOUBLE_EQ(summary.timeSaved, row.expected.timeSaved);
    }
}

TEST(UsageStatistics, TopAppsRankByWordsThenByNameAndKeepEveryApplicationApart)
{
    const QList<DictationHistoryRecord> records{
        at("2025-04-01T09:00:00Z", 5), at("2025-04-01T09:01:00Z", 5),
        at("2025-04-01T09:02:00Z", 3, 0, app("org.gnome.TextEditor", "Teksteditor")),
        at("2025-04-01T09:03:00Z", 3, 0, app("org.gnome.TextEditor", "Teksteditor")),
        at("2025-04-01T09:04:00Z", 3, 0, app("org.gnome.TextEditor", "Teksteditor")),
        // One identifier under two names, and one name without an identifier: three applications.
        at("2025-04-01T09:05:00Z", 7, 0, app("org.example.Notes", "Notities")),
        at("2025-04-01T09:06:00Z", 7, 0, app("org.example.Notes", "berichten")),
        at("2025-04-01T09:07:00Z", 2, 0, app(nullptr, "Notities")),
        at("2025-04-01T09:08:00Z", 1, 0, app("org.example.Mail", "Post")),
        at("2025-03-01T09:00:00Z", 100, 0, app("org.example.Old", "Oud")), // before the period
    };
    const auto top = topApps(records, Period::sevenDays, 10, now, calendar);
    // The two records without an app add up to 10 under the placeholder entry. At 7 words each,
    // berichten comes before Notities, so the tie is not broken by raw character codes, where the
    // capital N would sort first.
    const QList<TopDictationApp> expected{
        {unknownTargetApp(), 10},
        {app("org.gnome.TextEditor", "Teksteditor"), 9},
        {app("org.example.Notes", "berichten"), 7},
        {app("org.example.Notes", "Notities"), 7},
        {app(nullptr, "Notities"), 2},
        {app("org.example.Mail", "Post"), 1},
    };
    EXPECT_EQ(top, expected);
    EXPECT_EQ(top[0].targetApp.name, QStringLiteral("Geen app herkend"));
    // Identity takes both parts: the first pair shares an identifier but not a name, the second a
    // name but not an identifier.
    EXPECT_NE(top[2].id(), top[3].id());
    EXPECT_NE(top[3].id(), top[4].id());

    // The limit cuts the list after ranking, so a shorter list is a prefix of the full one.
    EXPECT_EQ(topApps(records, Period::sevenDays, 4, now, calendar), expected.first(4));
    EXPECT_TRUE(topApps(records, Period::sevenDays, 0, now, calendar).isEmpty());
    EXPECT_TRUE(topApps({}, Period::sevenDays, 4, now, calendar).isEmpty());
}

TEST(UsageStatistics, WordsOfADayFollowTheLocalDayOverTheWholeHistory)
{
    const QList<DictationHistoryRecord> records{
        at("2025-03-29T23:30:00Z", 1), // 30 March 00:30, winter time
        at("2025-03-30T21:30:00Z", 2), // 30 March 23:30, summer time
        at("2025-03-30T22:30:00Z", 4), // 31 March 00:30
        at("2024-12-01T12:00:00Z", 8), // long before any period
    };
    // The given moment only selects its local day. 30 March lasts 23 hours and holds the first two
    // records, 1 + 2 = 3, although the first of them falls on 29 March in UTC.
    EXPECT_EQ(wordsOnDay(records, utc("2025-03-30T12:00:00Z"), calendar), 3);
    EXPECT_EQ(wordsOnDay(records, utc("2025-03-31T05:00:00Z"), calendar), 4);
    EXPECT_EQ(wordsOnDay(records, utc("2024-12-01T00:00:00Z"), calendar), 8);
    EXPECT_EQ(wordsOnDay({}, now, calendar), 0);
}

TEST(UsageStatistics, PeriodsReadOnlyTheirExactRawValues)
{
    // Raw values have to survive a round trip; the match is case-sensitive and an empty string
    // gives no period.
    for (auto period : allUsageDashboardPeriods) EXPECT_EQ(usageDashboardPeriodFromRawValue(rawValue(period)), period);
    for (const char *other : {"SevenDays", "sevendays", "", "week"})
        EXPECT_FALSE(usageDashboardPeriodFromRawValue(QString::fromLatin1(other))) << other;
}
