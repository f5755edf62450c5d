/*
 * Keeps the state a usage dashboard binds to in step with the dictation history, the settings and
 * the latest transcript. Statistics, activity grid and transcript rows each have a recompute
 * function that builds the new state in full and publishes only what differs from the old. A
 * change of the history or the passing of midnight runs all three; a new period touches only the
 * statistics, a new latest transcript only the rows. Rows reach the views through
 * HistoryRowsModel, which reports the smallest contiguous range that changed. User actions go
 * outward as signals or store calls, and a deletion comes back through the store's own change
 * signal.
 */
#include "ui/models/usage_dashboard_model.h"

#include "foundation/clock.h"
#include "platform/settings_store.h"
#include "ui/models/app_icons.h"
#include "writing/text_kit.h"

#include <QPointer>

#include <algorithm>

namespace klarinto {

// ---- HistoryRowsModel ---------------------------------------------------------------------

int HistoryRowsModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant HistoryRowsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size()) return {};
    const HistoryRow &row = m_rows[index.row()];
    switch (role) {
    case KindRole:
        return int(row.kind);
    case RecordIdRole:
        return row.recordId;
    case TranscriptRole:
        return row.transcript;
    case DateTextRole:
        return row.dateText;
    case AccentTokenRole:
        return row.accentToken;
    case ShowsActionsRole:
        return row.showsActions;
    case ShowsDividerRole:
        return row.showsDivider;
    case AllowsDeletionRole:
        return row.allowsDeletion;
    default:
        return {};
    }
}

QHash<int, QByteArray> HistoryRowsModel::roleNames() const
{
    return {{KindRole, "rowKind"},
            {RecordIdRole, "recordId"},
            {TranscriptRole, "transcript"},
            {DateTextRole, "dateText"},
            {AccentTokenRole, "accentToken"},
            {ShowsActionsRole, "showsActions"},
            {ShowsDividerRole, "showsDivider"},
            {AllowsDeletionRole, "allowsDeletion"}};
}

// Skips the rows that are equal at the head and at the tail and reports only the range between, so
// that views keep the other rows as they are. Putting N before A, B, C gives prefix 0 and suffix
// 3, so oldLast is -1, newLast is 0 and only row 0 is inserted. Deleting B gives prefix 1 and
// suffix 1, so only row 1 is removed.
void HistoryRowsModel::setRows(QList<HistoryRow> rows)
{
    const qsizetype oldCount = m_rows.size();
    const qsizetype newCount = rows.size();
    qsizetype prefix = 0;
    while (prefix < oldCount && prefix < newCount && m_rows[prefix] == rows[prefix]) ++prefix;
    // Equal lists end here. Past this point at least one of the two ranges holds a row, so the
    // equal-length case below never reports an empty range.
    if (prefix == oldCount && prefix == newCount) return;
    qsizetype suffix = 0;
    // Bounded by the prefix so that no row counts for both ends: from A to A, A the prefix is 1,
    // the suffix must stay 0, and row 1 is inserted.
    while (suffix < oldCount - prefix && suffix < newCount - prefix &&
           m_rows[oldCount - 1 - suffix] == rows[newCount - 1 - suffix])
        ++suffix;
    const int oldLast = int(oldCount - suffix - 1); // the changed range of the old rows: prefix … oldLast
    const int newLast = int(newCount - suffix - 1);
    // Ranges of equal length are an update in place. The rows are replaced before the signal,
    // because views read the new data while handling it.
    if (oldLast - int(prefix) == newLast - int(prefix)) {
        m_rows = std::move(rows);
        Q_EMIT dataChanged(index(int(prefix)), index(oldLast));
        return;
    }
    // With different lengths the old range goes out first and the new one comes in at the same
    // place. Each change of m_rows stays between its begin and end call, as QAbstractItemModel
    // requires; an empty range must skip its pair.
    if (oldLast >= prefix) {
        beginRemoveRows({}, int(prefix), oldLast);
        m_rows.remove(prefix, oldLast - prefix + 1);
        endRemoveRows();
    }
    if (newLast >= prefix) {
        beginInsertRows({}, int(prefix), newLast);
        // Ascending order matters: once the rows before i are in place, i is the row's final
        // position.
        for (qsizetype i = prefix; i <= newLast; ++i) m_rows.insert(i, rows[i]);
        endInsertRows();
    }
}

// ---- UsageDashboardModel --------------------------------------------------------------------

namespace {

UsageDashboardPeriod toStatisticsPeriod(UsageDashboardModel::Period period)
{
    switch (period) {
    case UsageDashboardModel::Period::sevenDays:
        return UsageDashboardPeriod::sevenDays;
    case UsageDashboardModel::Period::thirtyDays:
        return UsageDashboardPeriod::thirtyDays;
    case UsageDashboardModel::Period::oneYear:
        return UsageDashboardPeriod::oneYear;
    }
    return UsageDashboardPeriod::thirtyDays;
}

UsageDashboardModel::Period fromStatisticsPeriod(UsageDashboardPeriod period)
{
    switch (period) {
    case UsageDashboardPeriod::sevenDays:
        return UsageDashboardModel::Period::sevenDays;
    case UsageDashboardPeriod::thirtyDays:
        return UsageDashboardModel::Period::thirtyDays;
    case UsageDashboardPeriod::oneYear:
        return UsageDashboardModel::Period::oneYear;
    }
    return UsageDashboardModel::Period::thirtyDays;
}

QVariantMap menuItem(const char *action, const QString &title)
{
    return {{QStringLiteral("action"), QString::fromLatin1(action)}, {QStringLiteral("title"), title}};
}

} // namespace

UsageDashboardModel::UsageDashboardModel(DictationHistoryStore &store, SettingsStore &settings, Clock &clock,
                                         HistoryCalendar calendar, QObject *parent)
    : QObject(parent), m_store(store), m_settings(settings),
      m_extendedSwitchSpot(settings, this, [this] { Q_EMIT extendedSwitchProblemChanged(); }), m_clock(clock),
      m_calendar(std::move(calendar))
{
    connect(&m_store, &DictationHistoryStore::recordsChanged, this, [this] {
        recomputeStatistics();
        recomputeActivity();
        recomputeRows();
    });
    connect(&m_store, &DictationHistoryStore::persistenceWarningChanged, this,
            &UsageDashboardModel::persistenceWarningChanged);
    // The signal carries the key of whichever setting changed, so the others are filtered out.
    connect(&m_settings, &SettingsStore::changed, this, [this](const QString &key) {
        if (key == SettingsKey::dashboardShowsExtended) Q_EMIT showsExtendedDashboardChanged();
    });
    // Single shot, since refresh computes a new wait each time; days are not all equally long.
    m_midnight.setSingleShot(true);
    connect(&m_midnight, &QTimer::timeout, this, &UsageDashboardModel::refresh);
    recomputeStatistics();
    recomputeActivity();
    recomputeRows();
    scheduleMidnightRefresh();
}

void UsageDashboardModel::setSelectedPeriod(Period period)
{
    if (period == m_period) return;
    m_period = period;
    // Sent before the figures are recomputed: a directly connected handler still reads those of
    // the old period, and statisticsChanged follows if they differ.
    Q_EMIT selectedPeriodChanged();
    recomputeStatistics();
}

QString UsageDashboardModel::periodTitle() const
{
    return klarinto::periodTitle(toStatisticsPeriod(m_period));
}

void UsageDashboardModel::setPeriodTitle(const QString &title)
{
    // A title that is not recognised selects the month, by way of periodFromTitle.
    setSelectedPeriod(fromStatisticsPeriod(periodFromTitle(title)));
}

QStringList UsageDashboardModel::periodTitles() const
{
    QStringList titles;
    for (const UsageDashboardPeriod period : allUsageDashboardPeriods) titles.append(klarinto::periodTitle(period));
    return titles;
}

bool UsageDashboardModel::showsExtendedDashboard() const
{
    return m_settings.boolValue(SettingsKey::dashboardShowsExtended);
}

void UsageDashboardModel::setShowsExtendedDashboard(bool shows)
{
    // The store's change signal publishes it.
    if (shows == showsExtendedDashboard()) return;
    // The result of the write goes to the spot, which the constructor gave the callback that emits
    // extendedSwitchProblemChanged.
    m_extendedSwitchSpot.record(
        m_settings.setValue(SettingsKey::dashboardShowsExtended, shows, SettingsStore::Origin::userAtControl));
}

void UsageDashboardModel::setLatestTranscript(const QString &transcript)
{
    if (transcript == m_latestTranscript) return;
    // Whether there are actions depends on the text, so it is read before and after the
    // assignment. Going from empty to "hoi" emits the signal; going from "hoi" to "dag" does not.
    const bool hadActions = hasLatestResultActions();
    m_latestTranscript = transcript;
    Q_EMIT latestTranscriptChanged();
    if (hadActions != hasLatestResultActions()) Q_EMIT latestResultActionsChanged();
    recomputeRows();
}

void UsageDashboardModel::setLatestResultFlags(bool canPasteAgain, bool canUndoInsertion)
{
    if (canPasteAgain == m_canPasteAgain && canUndoInsertion == m_canUndoInsertion) return;
    m_canPasteAgain = canPasteAgain;
    m_canUndoInsertion = canUndoInsertion;
    Q_EMIT latestResultActionsChanged();
}

bool UsageDashboardModel::hasLatestResultActions() const
{
    return !text::trimmed(m_latestTranscript).isEmpty();
}

QVariantList UsageDashboardModel::latestResultMenu() const
{
    QVariantList items;
    if (!hasLatestResultActions()) return items;
    if (m_canPasteAgain) items.append(menuItem("pasteAgain", QStringLiteral("Plak opnieuw")));
    if (m_canUndoInsertion) items.append(menuItem("undoInsertion", QStringLiteral("Maak ongedaan")));
    // Correcting a word needs only a transcript, so this entry is present whenever the menu is not
    // empty. The conditions here are the ones triggerLatestResultAction tests again.
    items.append(menuItem("correctTerm", QStringLiteral("Herstel verkeerd woord…")));
    return items;
}

QVariantList UsageDashboardModel::topApps() const
{
    QVariantList items;
    for (const TopAppItem &item : m_statistics.topApps) items.append(QVariant::fromValue(item));
    return items;
}

QVariantList UsageDashboardModel::heatmapCells() const
{
    QVariantList cells;
    for (const HeatmapCell &cell : m_activity.cells) cells.append(QVariant::fromValue(cell));
    return cells;
}

void UsageDashboardModel::recomputeStatistics()
{
    const QDateTime now = m_clock.wallNow();
    const UsageDashboardPeriod period = toStatisticsPeriod(m_period);
    const UsageSummary summary = m_store.usageSummary(period, now, m_calendar);
    Statistics next;
    next.wordsTitle = wordsCardTitle(period);
    next.wordsValue = formattedWordTotal(summary.words, m_calendar.locale);
    next.wordsDetail = klarinto::wordsDetail(summary.dictations);
    // Without dictations a dash stands in for "0 min", which would read as a measured result.
    next.timeSavedValue = summary.dictations > 0 ? formatTimeSaved(summary.timeSaved) : QStringLiteral("—");
    next.timeSavedDetail =
        summary.dictations > 0 ? QStringLiteral("t.o.v. typen") : QStringLiteral("Verschijnt na je eerste dictatie");
    const QList<TopDictationApp> apps = m_store.topApps(period, 4, now, m_calendar);
    // Bars are scaled to the busiest application: 200, 100 and 50 words give 1, 0.5 and 0.25.
    // Starting at 1 avoids a division by zero.
    qint64 maximum = 1;
    for (const TopDictationApp &app : apps) maximum = std::max(maximum, app.wordCount);
    for (int position = 0; position < apps.size(); ++position) {
        const TopDictationApp &app = apps[position];
        TopAppItem item;
        // An application without a bundle identifier is known by its name alone; it then gets no
        // icon lookup either and leaves the views its initial.
        item.id = app.targetApp.bundleIdentifier.value_or(app.targetApp.name);
        item.name = app.targetApp.name;
        item.initial = applicationInitial(app.targetApp.name);
        if (app.targetApp.bundleIdentifier) item.iconName = iconNameFor(*app.targetApp.bundleIdentifier);
        item.wordsText = m_calendar.locale.toString(app.wordCount) + QStringLiteral(" woorden");
        item.barFraction = double(app.wordCount) / double(maximum);
        // Four applications are requested above, as many as there are accent tokens, so no two
        // share a colour.
        item.accentToken = topAppAccentToken(position);
        next.topApps.append(item);
    }
    // Many history changes leave the visible figures as they were; the comparison spares the views
    // a needless rebuild.
    if (next == m_statistics) return;
    m_statistics = std::move(next);
    Q_EMIT statisticsChanged();
}

// Desktop entries are files: each application's is read once, not at every change of the history.
QString UsageDashboardModel::iconNameFor(const QString &applicationId)
{
    const auto known = m_iconNames.constFind(applicationId);
    if (known != m_iconNames.cend()) return *known;
    const QString name = applicationIconName(applicationId);
    // An empty name is stored too, so an application without an icon is not looked up again each
    // time.
    m_iconNames.insert(applicationId, name);
    return name;
}

void UsageDashboardModel::recomputeActivity()
{
    // One reading of the clock serves both the grid and the summary, so they cannot fall on
    // different days around midnight. Both cover thirty days whatever period is selected.
    const QDateTime now = m_clock.wallNow();
    Activity next;
    next.cells = klarinto::heatmapCells(m_store.records(), now, m_calendar);
    next.weekdaySymbols = orderedWeekdaySymbols(m_calendar);
    next.summary =
        klarinto::activitySummary(m_store.usageSummary(UsageDashboardPeriod::thirtyDays, now, m_calendar).activeDays);
    if (next == m_activity) return;
    m_activity = std::move(next);
    Q_EMIT activityChanged();
}

void UsageDashboardModel::recomputeRows()
{
    const QList<DictationHistoryRecord> &records = m_store.records();
    // At most one of these two is true, and neither is when the latest text is blank.
    const bool showsTemporary = showsTemporaryTranscript(m_latestTranscript, records);
    const bool isNewest = latestTranscriptIsNewestRecord(m_latestTranscript, records);
    const bool actions = hasLatestResultActions();

    QList<HistoryRow> recent;
    if (showsTemporary)
        recent.append(HistoryRow{HistoryRow::Kind::temporary,
                                 {},
                                 m_latestTranscript,
                                 QStringLiteral("Tijdelijk beschikbaar"),
                                 {},
                                 actions,
                                 false,
                                 false});
    // The temporary row takes one of the three places, so the list never exceeds three rows.
    const qsizetype shown = std::min<qsizetype>(records.size(), showsTemporary ? 2 : 3);
    for (qsizetype i = 0; i < shown; ++i) {
        const DictationHistoryRecord &record = records[i];
        HistoryRow row;
        // Only the top row is featured, so no record is while a temporary row stands above it.
        row.kind = (i == 0 && !showsTemporary) ? HistoryRow::Kind::featured : HistoryRow::Kind::compact;
        row.recordId = record.id.toString(QUuid::WithoutBraces);
        row.transcript = record.transcript;
        row.dateText = recordDateText(record.createdAt, m_calendar);
        // The actions apply to the latest result, so a record gets them only when its text is that
        // result. While a temporary row is shown isNewest is false, which keeps the actions on a
        // single row.
        row.showsActions = i == 0 && isNewest && actions;
        // A divider separates a row from the one above it, so the very first row has none.
        row.showsDivider = showsTemporary || i > 0;
        recent.append(row);
    }
    m_recentRows.setRows(std::move(recent));

    QList<HistoryRow> all;
    all.reserve(records.size());
    for (const DictationHistoryRecord &record : records)
        all.append(HistoryRow{HistoryRow::Kind::compact, record.id.toString(QUuid::WithoutBraces), record.transcript,
                              recordDateText(record.createdAt, m_calendar), historyDotAccentToken(record.wordCount),
                              false, false, true});
    m_allTranscripts.setRows(std::move(all));

    // Row changes are announced by the row models themselves; recentChanged covers just these two
    // flags. With no records but a temporary row, both are false.
    const bool showsViewAll = !records.isEmpty();
    const bool showsEmptyState = records.isEmpty() && !showsTemporary;
    if (showsViewAll == m_showsViewAll && showsEmptyState == m_showsEmptyState) return;
    m_showsViewAll = showsViewAll;
    m_showsEmptyState = showsEmptyState;
    Q_EMIT recentChanged();
}

void UsageDashboardModel::refresh()
{
    recomputeStatistics();
    recomputeActivity();
    recomputeRows();
    // Starting a running timer restarts it, so a refresh from elsewhere replaces the pending one
    // instead of adding a second.
    scheduleMidnightRefresh();
}

void UsageDashboardModel::scheduleMidnightRefresh()
{
    const QDateTime now = m_clock.wallNow();
    // Asks the calendar for the start of the next day instead of adding 24 hours, because a day
    // lasts 23 or 25 hours when the clocks change.
    const QDateTime next = m_calendar.startOfDay(m_calendar.dayOf(now).addDays(1));
    // The extra second lands the refresh past midnight: at 23:59:30 the wait is 31000 ms. The
    // lower bound keeps a start that is not in the future from firing in a tight loop; the upper
    // one is the length of the day on which clocks go back an hour.
    const qint64 wait = std::clamp<qint64>(now.msecsTo(next) + 1000, 1000, 25LL * 3600 * 1000);
    m_midnight.start(std::chrono::milliseconds(wait));
}

void UsageDashboardModel::deleteRecord(const QString &recordId)
{
    const QUuid id = QUuid::fromString(recordId);
    // Text that is not a UUID parses to a null id and is ignored.
    if (id.isNull()) return;
    // The store publishes the shorter history, or its warning, when the write has finished.
    [](QPointer<DictationHistoryStore> store, QUuid id) -> QCoro::Task<void> {
        // Store and id are parameters, not captures: parameters live in the coroutine frame, while
        // captures would vanish with the temporary lambda once the coroutine suspends. The
        // QPointer reads as null if the store has been destroyed.
        if (!store) co_return;
        const bool deleted = co_await store->deleteRecord(id);
        Q_UNUSED(deleted);
    }(&m_store, id);
}

void UsageDashboardModel::triggerLatestResultAction(const QString &action)
{
    // Tested again here because the transcript or the flags may have changed since the menu was
    // built. An unknown action, or one no longer possible, does nothing.
    if (!hasLatestResultActions()) return;
    if (action == QLatin1String("pasteAgain") && m_canPasteAgain)
        Q_EMIT pasteAgainRequested();
    else if (action == QLatin1String("undoInsertion") && m_canUndoInsertion)
        Q_EMIT undoInsertionRequested();
    else if (action == QLatin1String("correctTerm"))
        Q_EMIT correctTermRequested();
}

} // namespace klarinto
