/*
 * Checks the figures, texts and rows of the usage dashboard, first in the free functions that
 * compute them and then in the model that publishes them. The function tests pass in their
 * records, and mostly their calendar and locale, so that the expected values do not depend on the
 * machine. The model tests share a fixture with a history store in a temporary folder, settings in
 * memory and a clock set to one moment. They save records first or change the model, then read its
 * properties and count its signals to see what was published and what was not.
 */
#include "ui/models/usage_dashboard_model.h"

#include "ui/models/app_icons.h"

#include "foundation/clock.h"
#include "history/history_store_fakes.h"
#include "support/in_memory_settings_store.h"
#include "support/row_test_name.h"
#include "support/task_wait.h"

#include <QCoroTask>
#include <QTemporaryDir>

#include "signal_counter.h"

#include <gtest/gtest.h>

using namespace klarinto;

namespace {

// Covers the number formats at their limits, and the way a period title is turned into a period.
TEST(UsageDashboardFormat, WordTotalsAndTimeSaved)
{
    const QLocale dutch(QLocale::Dutch, QLocale::Netherlands);
    // Totals are shortened from 1000 on, with one decimal that is dropped when it is zero: 1000
    // gives "1K" and 1500 gives "1,5K". The comma comes from the Dutch locale passed in.
    const std::pair<qint64, QString> totals[] = {{0, "0"},         {999, "999"},   {1000, "1K"},    {1500, "1,5K"},
                                                 {12345, "12,3K"}, {20000, "20K"}, {100000, "100K"}};
    for (const auto &[words, text] : totals) EXPECT_EQ(formattedWordTotal(words, dutch), text) << words;
    // Only whole minutes count, so 59 seconds are "0 min" and 5430 seconds, an hour and 30.5
    // minutes, are "1u 30 min". A negative saving shows as zero, and hours do not turn into days:
    // 90000 seconds stay 25 hours.
    const std::pair<double, QString> times[] = {{0, "0 min"},        {59, "0 min"},      {125, "2 min"},
                                                {-30, "0 min"},      {3600, "1u 0 min"}, {5430, "1u 30 min"},
                                                {90000, "25u 0 min"}};
    for (const auto &[seconds, text] : times) EXPECT_EQ(formatTimeSaved(seconds), text) << seconds;
    EXPECT_EQ(periodFromTitle(QStringLiteral("Jaar")), UsageDashboardPeriod::oneYear);
    // Titles match by exact letter case. "week" is not the title "Week" and falls back to thirty
    // days.
    EXPECT_EQ(periodFromTitle(QStringLiteral("week")), UsageDashboardPeriod::thirtyDays);
}

// Gives each record a fresh random id, so records with the same text remain different records.
// Tests that do not care about duration or app leave them at three seconds and none.
DictationHistoryRecord record(const QString &text, const QDateTime &at, double seconds = 3,
                              std::optional<DictationTargetApp> app = std::nullopt)
{
    return DictationHistoryRecord::make(QUuid::createUuid(), at, text, seconds, std::move(app));
}

// One case of where the latest text belongs. The two flags are never both true, and both are false
// when the latest text is blank.
struct LatestRow {
    std::string name;
    QString latest;
    QString newest; // null: an empty history
    bool temporary;
    bool isNewest;
};

class LatestTranscript : public ::testing::TestWithParam<LatestRow>
{};

// Compares the latest text with the newest record, ignoring white space at the ends. Equal text
// marks that record as the latest result, other text needs a temporary row, and blank text needs
// neither.
TEST_P(LatestTranscript, IsShownInExactlyOnePlace)
{
    const LatestRow &row = GetParam();
    QList<DictationHistoryRecord> records;
    // Null and empty differ here: only a null text leaves the history without a record.
    if (!row.newest.isNull()) records.append(record(row.newest, QDateTime::currentDateTimeUtc()));
    EXPECT_EQ(showsTemporaryTranscript(row.latest, records), row.temporary);
    EXPECT_EQ(latestTranscriptIsNewestRecord(row.latest, records), row.isNewest);
}

// The accented pair holds the same word in two encodings, a plain e with a combining accent and a
// single é. They differ unit by unit, so the comparison has to normalise them first. Letter case
// does count: "hallo daar" is another text than "Hallo daar".
INSTANTIATE_TEST_SUITE_P(Values, LatestTranscript,
                         ::testing::Values(LatestRow{"surrounding white space", " Hallo daar\n\t", "Hallo daar", false,
                                                     true},
                                           LatestRow{"letter case counts", "hallo daar", "Hallo daar", true, false},
                                           LatestRow{"canonically equal", QString::fromUtf8("cafe\u0301"),
                                                     QString::fromUtf8("caf\u00e9"), false, true},
                                           LatestRow{"empty", "", "Hallo", false, false},
                                           LatestRow{"white space only", " \n", "Hallo", false, false},
                                           LatestRow{"empty history", "Hallo", QString(), true, false}),
                         RowTestName());

// Fixes time zone, first weekday and language, the three things that otherwise vary with the
// system.
HistoryCalendar calendar(const char *zone, Qt::DayOfWeek first)
{
    return HistoryCalendar{QTimeZone(zone), first, QLocale(QLocale::Dutch, QLocale::Netherlands)};
}

// The index of the first cell with a date equals the number of blanks in front of it; a list
// without dates gives its full length.
int blanksBefore(const QList<std::optional<QDate>> &days)
{
    return int(std::find_if(days.begin(), days.end(), [](const auto &d) { return d.has_value(); }) - days.begin());
}

// The window is today and the 29 days before it, with blanks in front up to the start of the week
// and behind up to a multiple of seven. From 31 March it starts on Monday 2 March: 0 + 30 cells
// fill up to 35. From 30 March it starts on Sunday 1 March, the last day of a Monday-first week: 6
// + 30 = 36 cells fill up to 42.
TEST(ActivityHeatmap, PadsTheThirtyDaysToWholeWeeksOfTheCalendar)
{
    struct Case {
        const char *name;
        QDate today;
        Qt::DayOfWeek first;
        int lead, total;
    } const cases[] = {
        {"Monday-first, window from a Monday", QDate(2026, 3, 31), Qt::Monday, 0, 35}, // 2 Mar is a Monday
        {"Monday-first, window from a Sunday", QDate(2026, 3, 30), Qt::Monday, 6, 42},
        {"Sunday-first, window from a Saturday", QDate(2026, 3, 29), Qt::Sunday, 6, 42},
    };
    for (const Case &c : cases) {
        const HistoryCalendar cal = calendar("Europe/Amsterdam", c.first);
        // Noon in the calendar's own zone keeps the moment well away from midnight, where the date
        // would change.
        const auto days = heatmapDays(QDateTime(c.today, QTime(12, 0), cal.timeZone), cal);
        EXPECT_EQ(blanksBefore(days), c.lead) << c.name;
        EXPECT_EQ(days.size(), c.total) << c.name;
        EXPECT_EQ(std::count_if(days.begin(), days.end(), [](const auto &d) { return d.has_value(); }), 30) << c.name;
        // The thirtieth dated cell has index lead + 29, so this also proves that no blanks stand
        // between the days.
        EXPECT_EQ(days[blanksBefore(days) + 29], c.today) << c.name << ": today is the last day cell";
    }
    EXPECT_EQ(orderedWeekdaySymbols(calendar("UTC", Qt::Monday)).first(),
              QLocale(QLocale::Dutch).dayName(1, QLocale::ShortFormat));
}

// The program speaks Dutch under any system language; the week starts where the region starts it.
TEST(ActivityHeatmap, DayNamesAreDutchWhateverTheSystemLanguage)
{
    // A default-constructed QLocale is a copy of the current default. That default applies to the
    // whole process, so it is put back at the end for the tests that follow.
    const QLocale before;
    struct Case {
        QLocale system;
        Qt::DayOfWeek first;
    } const cases[] = {
        {QLocale::c(), Qt::Monday},
        {QLocale(QLocale::English, QLocale::UnitedStates), Qt::Sunday},
        {QLocale(QLocale::German, QLocale::Germany), Qt::Monday},
        {QLocale(QLocale::Dutch, QLocale::Belgium), Qt::Monday},
    };
    for (const Case &c : cases) {
        // Has to come before HistoryCalendar::current(), which takes the first weekday from the
        // default locale.
        QLocale::setDefault(c.system);
        const HistoryCalendar current = HistoryCalendar::current();
        const QStringList symbols = orderedWeekdaySymbols(current);
        EXPECT_EQ(current.firstDayOfWeek, c.first) << c.system.name().toStdString();
        ASSERT_EQ(symbols.size(), 7);
        // Turns a weekday into its place in the row. With Sunday first, Monday is (1 - 7 + 7) % 7
        // = 1; with Monday first it is 0.
        EXPECT_EQ(symbols.at((Qt::Monday - c.first + 7) % 7), QStringLiteral("ma")) << c.system.name().toStdString();
        EXPECT_EQ(symbols.at((Qt::Sunday - c.first + 7) % 7), QStringLiteral("zo")) << c.system.name().toStdString();
        // The expected date is formatted by the Dutch locale instead of written out, because the
        // short month name depends on Qt's locale data. The time must keep its leading zero.
        EXPECT_EQ(
            recordDateText(QDateTime(QDate(2026, 3, 2), QTime(9, 5), current.timeZone), current),
            QLocale(QLocale::Dutch, QLocale::Netherlands).toString(QDate(2026, 3, 2), QStringLiteral("d MMM yyyy")) +
                QStringLiteral(" 09:05"))
            << c.system.name().toStdString();
    }
    QLocale::setDefault(before);
}

// The records lie within an hour of local midnight, on both sides of the change. Grouping by UTC
// date, or with one fixed offset, would put some of them on the wrong day.
TEST(ActivityHeatmap, DaysFollowTheLocalCalendarAcrossTheClockChange)
{
    // Summer time starts in Amsterdam at 02:00 on 29 March 2026: that day has 23 hours.
    const HistoryCalendar cal = calendar("Europe/Amsterdam", Qt::Monday);
    const auto utc = [](int day, int hour, int minute) {
        return QDateTime(QDate(2026, 3, day), QTime(hour, minute), Qt::UTC);
    };
    const QList<DictationHistoryRecord> records{
        record("een twee", utc(28, 22, 30)),              // 23:30 on the 28th, local
        record("drie vier vijf", utc(28, 23, 30)),        // 00:30 on the 29th
        record("zes", utc(29, 21, 30)),                   // 23:30 on the 29th, summer time
        record("zeven acht negen tien", utc(29, 22, 30)), // 00:30 on the 30th
        record("oud oud oud oud oud oud", utc(1, 12, 0)), // before the window
    };
    // The window runs from Monday 2 March to 31 March, so there are no blanks in front and five
    // behind: 35 cells. The record of 1 March falls just outside it.
    const QList<HeatmapCell> cells =
        heatmapCells(records, QDateTime(QDate(2026, 3, 31), QTime(12, 0), cal.timeZone), cal);
    ASSERT_EQ(cells.size(), 35);
    QMap<QDate, qint64> words;
    QList<QDate> order;
    for (const HeatmapCell &cell : cells)
        if (cell.day) {
            words[*cell.day] = cell.words;
            order.append(*cell.day);
        }
    // Adding 24 hours instead of one calendar day could skip or repeat a date around the 23-hour
    // day; each date must follow the one before it.
    for (int i = 1; i < order.size(); ++i) EXPECT_EQ(order[i - 1].addDays(1), order[i]) << "no day lost or doubled";
    EXPECT_EQ(words[QDate(2026, 3, 28)], 2);
    // Three words from just after midnight and one from 23:30 summer time make four.
    EXPECT_EQ(words[QDate(2026, 3, 29)], 4);
    EXPECT_EQ(words[QDate(2026, 3, 30)], 4);
    // The busiest day has 4 words, not the 6 of the older record.
    const auto cellOf = [&](QDate day) {
        // Blank cells have no day and match nothing. The result is dereferenced unchecked, so ask
        // only for days inside the window.
        return *std::find_if(cells.begin(), cells.end(), [&](const HeatmapCell &c) { return c.day == day; });
    };
    // Shades are relative to the busiest day: 4 of 4 is full, and 2 of 4 is exactly half, which
    // already belongs to the three-quarters shade.
    EXPECT_EQ(cellOf(QDate(2026, 3, 29)).shade, HeatmapCell::full);
    EXPECT_EQ(cellOf(QDate(2026, 3, 28)).shade, HeatmapCell::threeQuarters) << "exactly half";
    EXPECT_EQ(cellOf(QDate(2026, 3, 31)).shade, HeatmapCell::empty);
    EXPECT_EQ(cellOf(QDate(2026, 3, 28)).accessibilityValue, QStringLiteral("2 woorden"));
    // The last cell is one of the five blanks behind 31 March; it still needs a label and a value
    // for a screen reader.
    EXPECT_EQ(cells.last().accessibilityLabel, QStringLiteral("Geen dag in deze periode"));
    EXPECT_EQ(cells.last().accessibilityValue, QStringLiteral("0 woorden"));
}

// The busiest day has 100 words, so each count is also its percentage. The limits belong to the
// higher shade: from 75 full, from 50 three quarters, from 25 half, and from a single word a
// quarter. Only a day without words is empty.
TEST(ActivityHeatmap, ShadesStepByShareOfTheBusiestDay)
{
    const HistoryCalendar cal = calendar("UTC", Qt::Monday);
    const QDate today(2026, 3, 31);
    // The index is the number of days before today, here as well as in the expected shades.
    const int perDay[] = {100, 75, 74, 50, 49, 25, 24, 1, 0};
    const int expected[] = {HeatmapCell::full,          HeatmapCell::full,    HeatmapCell::threeQuarters,
                            HeatmapCell::threeQuarters, HeatmapCell::half,    HeatmapCell::half,
                            HeatmapCell::quarter,       HeatmapCell::quarter, HeatmapCell::empty};
    QList<DictationHistoryRecord> records;
    // A day with zero words gets no record at all, which is how a day without dictation looks in
    // the history. Repeating "w " n times gives n words; the space at the end adds none.
    for (int i = 0; i < 9; ++i)
        if (perDay[i] > 0)
            records.append(
                record(QStringLiteral("w ").repeated(perDay[i]), QDateTime(today.addDays(-i), QTime(9, 0), Qt::UTC)));
    const QList<HeatmapCell> cells = heatmapCells(records, QDateTime(today, QTime(12, 0), Qt::UTC), cal);
    for (int i = 0; i < 9; ++i) {
        const auto cell =
            std::find_if(cells.begin(), cells.end(), [&](const HeatmapCell &c) { return c.day == today.addDays(-i); });
        EXPECT_EQ(cell->shade, expected[i]) << perDay[i] << " words";
        // Days with words share one colour whatever their number, so the strength of the shade has
        // to come from the opacity.
        EXPECT_EQ(cell->fillToken(), perDay[i] > 0 ? "chartTeal" : "chartBackground") << perDay[i] << " words";
    }
    // Two days back is the day with 74 words, which has the three-quarters shade.
    const auto seventyFour =
        std::find_if(cells.begin(), cells.end(), [&](const HeatmapCell &c) { return c.day == today.addDays(-2); });
    EXPECT_DOUBLE_EQ(seventyFour->fillOpacity(), 0.73);
    // Without records there is no busiest day to take a share of. Dated cells must then be empty
    // at full opacity, and padding cells stay blank without a colour.
    const QList<HeatmapCell> none = heatmapCells({}, QDateTime(today, QTime(12, 0), Qt::UTC), cal);
    EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](const HeatmapCell &c) {
        return c.shade == (c.day ? HeatmapCell::empty : HeatmapCell::blank) &&
               c.fillToken() == (c.day ? QStringLiteral("chartBackground") : QString()) &&
               (!c.day || c.fillOpacity() == 1.0);
    }));
}

// Writes small desktop entries to a temporary folder and looks icons up by application id, with
// that folder as the only search path.
TEST(AppIcons, TheDesktopEntryNamesTheIconAndTheNameGivesTheInitial)
{
    QTemporaryDir folder;
    // A failed assertion leaves only this lambda, not the test.
    const auto write = [&](const QString &name, const QByteArray &content) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    };
    const QString iconFile = folder.filePath(QStringLiteral("editor.png"));
    write(QStringLiteral("editor.png"), "png");
    // The action group stands first on purpose: taking the first Icon line of the file would give
    // "wrong".
    write(QStringLiteral("org.example.Editor.desktop"),
          "[Desktop Action new]\nIcon=wrong\n[Desktop Entry]\nName=Editor\nIcon=" + iconFile.toUtf8() + "\n");
    write(QStringLiteral("gone.desktop"), "[Desktop Entry]\nIcon=/no/such/icon.png\n");
    // This icon is a theme name and not a path. The lookups below ask for the name in the entry
    // only, so they need no such icon to be installed.
    write(QStringLiteral("firefox.desktop"), "[Desktop Entry]\nIcon=firefox\n");
    const QStringList paths{folder.path()};
    EXPECT_EQ(applicationIconName(QStringLiteral("org.example.Editor"), paths), iconFile) << "the main group's icon";
    EXPECT_EQ(applicationIconName(QStringLiteral("gone"), paths), QString()) << "a missing file shows the initial";
    EXPECT_EQ(desktopEntryIconName(QStringLiteral("Firefox"), paths), QStringLiteral("firefox")) << "WM_CLASS spelling";
    EXPECT_EQ(desktopEntryIconName(QStringLiteral("../firefox"), paths), QString()) << "an id never leaves the folders";
    EXPECT_EQ(desktopEntryIconName(QStringLiteral("unknown"), paths), QString());

    // The initial is the first letter in upper case, accented letters included; an empty name has
    // none.
    EXPECT_EQ(applicationInitial(QStringLiteral("berichten")), QStringLiteral("B"));
    EXPECT_EQ(applicationInitial(QString()), QString());
    EXPECT_EQ(applicationInitial(QString::fromUtf8("\u00e9cran")), QString::fromUtf8("\u00c9"));
}

// Gives each test a fresh store, settings and clock. The folder is declared before the store, so
// it is removed only after the store is gone; the model is a local of the test and goes before
// both.
class DashboardFixture : public ::testing::Test
{
protected:
    // Waits for the store's first load, so a model made in the test starts from a loaded history.
    // A fatal failure here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        store = std::make_unique<DictationHistoryStore>(keys, dir.filePath(QStringLiteral("dictation-history.json")));
        test::waitOn(store->settled());
    }
    // Blocks until the store reports the save as done, so the lines after it can read the result
    // at once.
    void save(QList<DictationHistoryRecord> records)
    {
        ASSERT_TRUE(test::waitOn(store->saveHistory(std::move(records), false)));
    }
    // Counts back from the virtual clock, never from the real time, so ages and periods are the
    // same on every run.
    QDateTime hoursAgo(int hours) const { return clock.wallNow().addSecs(-3600 * hours); }

    QTemporaryDir dir;
    std::shared_ptr<test::FakeKeyStore> keys = std::make_shared<test::FakeKeyStore>();
    std::unique_ptr<DictationHistoryStore> store;
    InMemorySettingsStore settings;
    // 10:00 UTC is 12:00 summer time in Amsterdam, so both zones agree that today is 31 March.
    VirtualClock clock{QDateTime(QDate(2026, 3, 31), QTime(10, 0), Qt::UTC)};
    HistoryCalendar cal = calendar("Europe/Amsterdam", Qt::Monday);
};

// The period starts as the month. Without records the saved time is a dash and not "0 min", and
// the texts announce what will appear.
TEST_F(DashboardFixture, EmptyHistoryShowsTheFirstUseTexts)
{
    UsageDashboardModel model(*store, settings, clock, cal);
    EXPECT_EQ(model.wordsTitle(), QStringLiteral("Woorden deze maand"));
    EXPECT_EQ(model.wordsValue(), QStringLiteral("0"));
    EXPECT_EQ(model.wordsDetail(), QStringLiteral("Je eerste woorden verschijnen hier"));
    EXPECT_EQ(model.timeSavedValue(), QStringLiteral("—"));
    EXPECT_EQ(model.timeSavedDetail(), QStringLiteral("Verschijnt na je eerste dictatie"));
    EXPECT_TRUE(model.topAppItems().isEmpty());
    EXPECT_EQ(model.activitySummary(), QStringLiteral("Nog geen activiteit in de laatste 30 dagen"));
    EXPECT_TRUE(model.showsRecentEmptyState());
    EXPECT_FALSE(model.showsViewAllButton());
    EXPECT_EQ(model.recentRows()->rowCount(), 0);
}

TEST_F(DashboardFixture, StatisticsFollowThePeriodAndTheHeatmapOnlyTheHistory)
{
    // The model is made and the counters are connected before the save, so they see what the save
    // publishes but not the initial state.
    UsageDashboardModel model(*store, settings, clock, cal);
    test::SignalCounter activity(&model, &UsageDashboardModel::activityChanged);
    test::SignalCounter statistics(&model, &UsageDashboardModel::statisticsChanged);
    const DictationTargetApp editor{QStringLiteral("org.gnome.TextEditor"), QStringLiteral("teksteditor")};
    // 40 words a minute: 80 words save two minutes, less the 0 seconds spoken.
    save({record(QStringLiteral("woord ").repeated(80), hoursAgo(1), 0, editor),
          record(QStringLiteral("ouder ").repeated(20), hoursAgo(24 * 20), 0)});
    EXPECT_EQ(activity.count, 1);
    EXPECT_EQ(model.wordsValue(), QStringLiteral("100"));
    EXPECT_EQ(model.wordsDetail(), QStringLiteral("2 dictaties in deze periode"));
    // 100 words at 40 a minute are 2.5 minutes of typing; the half minute is dropped.
    EXPECT_EQ(model.timeSavedValue(), QStringLiteral("2 min"));
    EXPECT_EQ(model.timeSavedDetail(), QStringLiteral("t.o.v. typen"));
    EXPECT_EQ(model.activitySummary(), QStringLiteral("2 actieve dagen in de laatste 30 dagen"));
    EXPECT_EQ(activitySummary(1), QStringLiteral("1 actieve dag in de laatste 30 dagen"));
    ASSERT_EQ(model.topAppItems().size(), 2);
    EXPECT_EQ(model.topAppItems()[0].initial, QStringLiteral("T"));
    // Bars are relative to the top app and not to the total: 80 / 80 = 1.0, and the other 20 words
    // give 20 / 80 = 0.25.
    EXPECT_EQ(model.topAppItems()[0].barFraction, 1.0);
    EXPECT_EQ(model.topAppItems()[0].accentToken, QStringLiteral("chartTeal"));
    // Dictations without a known app are gathered under a name of their own and count in the
    // ranking like an app.
    EXPECT_EQ(model.topAppItems()[1].name, QStringLiteral("Geen app herkend"));
    EXPECT_EQ(model.topAppItems()[1].barFraction, 0.25);

    // The record of 20 days ago falls outside the week, so one dictation is left. The heat map
    // keeps its own thirty days.
    model.setPeriodTitle(QStringLiteral("Week"));
    EXPECT_EQ(model.selectedPeriod(), UsageDashboardModel::Period::sevenDays);
    EXPECT_EQ(model.wordsTitle(), QStringLiteral("Woorden deze week"));
    EXPECT_EQ(model.wordsDetail(), QStringLiteral("1 dictatie in deze periode"));
    model.setLatestTranscript(QStringLiteral("iets nieuws"));
    EXPECT_EQ(activity.count, 1) << "neither the period nor the latest text redraws the heat map";
    // The changes above may publish statistics, so only the difference made by refresh() is
    // compared.
    const int statisticsBefore = statistics.count;
    model.refresh();
    EXPECT_EQ(statistics.count, statisticsBefore) << "nothing changed, nothing published";
}

// Moves the latest text through three states: none, equal to the newest record, and different from
// it. The list stays at three rows, and the actions follow the row that holds the latest result.
TEST_F(DashboardFixture, TheLatestResultIsTheTemporaryRowOrTheFeaturedNewestRecord)
{
    save({record(QStringLiteral("derde"), hoursAgo(1)), record(QStringLiteral("tweede"), hoursAgo(2)),
          record(QStringLiteral("eerste"), hoursAgo(3)), record(QStringLiteral("nul"), hoursAgo(4))});
    UsageDashboardModel model(*store, settings, clock, cal);
    // Reads the rows anew at each call, so it can be used after every change.
    const auto kinds = [&] {
        QList<HistoryRow::Kind> result;
        for (const HistoryRow &row : model.recentRows()->rows()) result.append(row.kind);
        return result;
    };
    using K = HistoryRow::Kind;
    EXPECT_EQ(kinds(), QList<K>({K::featured, K::compact, K::compact}));
    EXPECT_FALSE(model.recentRows()->rows()[0].showsActions) << "no latest text, no actions";

    // Equal to the newest record once trimmed, so that record stays featured and no extra row
    // appears.
    model.setLatestTranscript(QStringLiteral(" derde\n"));
    model.setLatestResultFlags(true, false);
    EXPECT_EQ(kinds(), QList<K>({K::featured, K::compact, K::compact}));
    EXPECT_TRUE(model.recentRows()->rows()[0].showsActions);
    QStringList titles;
    for (const QVariant &item : model.latestResultMenu())
        titles.append(item.toMap()[QStringLiteral("title")].toString());
    EXPECT_EQ(titles, QStringList({"Plak opnieuw", "Herstel verkeerd woord…"}));

    // Only the capital differs, which makes it another text. It gets the temporary row, the record
    // "derde" becomes a compact one, and one older record drops off to keep three rows.
    model.setLatestTranscript(QStringLiteral("Derde"));
    EXPECT_EQ(kinds(), QList<K>({K::temporary, K::compact, K::compact}));
    EXPECT_TRUE(model.recentRows()->rows()[0].showsActions);
    EXPECT_FALSE(model.recentRows()->rows()[1].showsActions);
    EXPECT_TRUE(model.recentRows()->rows()[1].showsDivider);

    // The full list holds the four saved records only; the temporary text is not among them.
    EXPECT_EQ(model.allTranscripts()->rowCount(), 4);
    EXPECT_EQ(model.allTranscripts()->rows()[1].accentToken, QStringLiteral("chartBlue")) << "one word";
    // Counts removals of rows. A model that reset itself would have the right number of rows too,
    // but would send no such signal and would make a view rebuild its list.
    test::SignalCounter removed(model.allTranscripts(), &QAbstractItemModel::rowsRemoved);
    model.deleteRecord(model.allTranscripts()->rows()[2].recordId);
    // The deletion finishes in the store later, so the rows are read only after it has settled.
    test::waitOn(store->settled());
    EXPECT_EQ(model.allTranscripts()->rowCount(), 3);
    EXPECT_EQ(removed.count, 1) << "one row goes, the others stay";
}

// Follows the switch through a stored write, a failed write and the recovery from it.
TEST_F(DashboardFixture, TheExtendedFlagLivesInTheSettings)
{
    UsageDashboardModel model(*store, settings, clock, cal);
    test::SignalCounter changed(&model, &UsageDashboardModel::showsExtendedDashboardChanged);
    model.setShowsExtendedDashboard(true);
    // Setting the value it already has must not signal again, so the count stays at one.
    model.setShowsExtendedDashboard(true);
    EXPECT_TRUE(settings.boolValue(QStringLiteral("dashboardShowsExtended")));
    EXPECT_EQ(changed.count, 1);

    // A switch that cannot be stored shows what is stored again, and says why beside itself, not in
    // the main window's notice, until a later write (of anything) is stored.
    test::SignalCounter problem(&model, &UsageDashboardModel::extendedSwitchProblemChanged);
    // From here the settings refuse to store, so the switch below has to keep its old value, true.
    settings.failsWrites = true;
    model.setShowsExtendedDashboard(false);
    EXPECT_TRUE(model.showsExtendedDashboard());
    // The value did not change, but a switch the user has just flipped shows false until it is
    // told to read again; hence the extra signal.
    EXPECT_EQ(changed.count, 2) << "the view reads the stored value again";
    EXPECT_EQ(model.extendedSwitchProblem(), settings.changeFailureMessage());
    EXPECT_FALSE(model.extendedSwitchProblem().isEmpty());
    EXPECT_EQ(settings.problem(), SettingsStore::Problem::none);
    // This write fails as well, so it does not count as a later stored one and the message stays.
    settings.setValue(SettingsKey::writingStyleLevel, QStringLiteral("exact"), SettingsStore::Origin::program);
    EXPECT_FALSE(model.extendedSwitchProblem().isEmpty()) << "nothing was stored since";
    EXPECT_EQ(problem.count, 1);
    settings.failsWrites = false;
    // The first write that is stored clears the message, although it concerns another setting.
    // That makes two signals in all: one when the message appeared and one when it went.
    settings.setValue(SettingsKey::writingStyleLevel, QStringLiteral("exact"));
    EXPECT_TRUE(model.extendedSwitchProblem().isEmpty());
    EXPECT_EQ(problem.count, 2);
}

} // namespace
