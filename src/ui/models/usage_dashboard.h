#pragma once

#include "history/dictation_history_record.h"
#include "history/usage_statistics.h"

#include <QDate>
#include <QList>
#include <QLocale>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

namespace klarinto {

// "999", "1K", "1,5K", "12,3K": below 1000 in the locale's integer format, from there in
// thousands with one decimal, ",0" left out.
QString formattedWordTotal(qint64 words, const QLocale &locale = QLocale());
// "0 min", "2 min", "1u 30 min"; whole minutes taken down, a negative time as 0.
QString formatTimeSaved(double seconds);

QString periodTitle(UsageDashboardPeriod period);    // "Week", "Maand", "Jaar"
QString wordsCardTitle(UsageDashboardPeriod period); // "Woorden deze week", …
// What the period picker's title selects: "Week", "Jaar", anything else the month.
UsageDashboardPeriod periodFromTitle(const QString &title);

// The latest text is shown apart from the history while it is not the newest record's text
// (both trimmed; compared by canonical equivalence, so case and accents count).
bool showsTemporaryTranscript(const QString &latestTranscript, const QList<DictationHistoryRecord> &records);
bool latestTranscriptIsNewestRecord(const QString &latestTranscript, const QList<DictationHistoryRecord> &records);

// Palette token names, for the views to resolve.
QString topAppAccentToken(int position);         // chartTeal, chartBlue, chartOrange, chartPink
QString historyDotAccentToken(qint64 wordCount); // chartPink, chartBlue, chartTeal, chartOrange

// Date and time of a record as its rows show it: abbreviated date, short time, in the locale and
// time zone of the calendar.
QString recordDateText(const QDateTime &createdAt, const HistoryCalendar &calendar);

// One cell of the 30-day activity grid.
struct HeatmapCell {
    Q_GADGET
    Q_PROPERTY(bool isBlank READ isBlank CONSTANT)
    Q_PROPERTY(qint64 words MEMBER words CONSTANT)
    Q_PROPERTY(int shade MEMBER shade CONSTANT)
    Q_PROPERTY(double tealOpacity READ tealOpacity CONSTANT)
    Q_PROPERTY(QString fillToken READ fillToken CONSTANT)
    Q_PROPERTY(double fillOpacity READ fillOpacity CONSTANT)
    Q_PROPERTY(QString accessibilityLabel MEMBER accessibilityLabel CONSTANT)
    Q_PROPERTY(QString accessibilityValue MEMBER accessibilityValue CONSTANT)

public:
    // blank: transparent padding; empty: the chart background; the rest teal at rising opacity.
    enum Shade { blank = 0, empty = 1, quarter = 2, half = 3, threeQuarters = 4, full = 5 };

    std::optional<QDate> day;
    qint64 words = 0;
    int shade = blank;
    QString accessibilityLabel;
    QString accessibilityValue;

    bool isBlank() const { return !day.has_value(); }
    // Teal's opacity for the shades above empty: 0.27, 0.47, 0.73, 1.
    double tealOpacity() const;
    // The cell's fill as a palette token and the opacity it is drawn at; no token: transparent.
    QString fillToken() const;
    double fillOpacity() const { return shade == empty ? 1.0 : tealOpacity(); }

    friend bool operator==(const HeatmapCell &, const HeatmapCell &) = default;
};

// The last 30 days up to the day of `now`, padded with blank cells to whole weeks that begin on
// the calendar's first weekday (35 or 42 cells).
QList<std::optional<QDate>> heatmapDays(const QDateTime &now, const HistoryCalendar &calendar);
QList<HeatmapCell> heatmapCells(const QList<DictationHistoryRecord> &records, const QDateTime &now,
                                const HistoryCalendar &calendar);
// Short weekday names, beginning with the calendar's first weekday.
QStringList orderedWeekdaySymbols(const HistoryCalendar &calendar);
// Under the grid: the active days of the last 30 days.
QString activitySummary(qint64 activeDays);
// Under the words card's total: the dictations of the selected period.
QString wordsDetail(qint64 dictations);

} // namespace klarinto

Q_DECLARE_METATYPE(klarinto::HeatmapCell)
