#pragma once

#include "history/dictation_history_store.h"
#include "history/usage_statistics.h"
#include "ui/models/settings_change_spot.h"
#include "ui/models/usage_dashboard.h"

#include <QAbstractListModel>
#include <QHash>
#include <QObject>
#include <QTimer>
#include <QVariantList>

namespace klarinto {

class Clock;
class SettingsStore;

// One row of a list of dictations: the dashboard's recent list or the full history sheet.
struct HistoryRow {
    enum class Kind { temporary, featured, compact };
    Kind kind = Kind::compact;
    QString recordId; // empty for the temporary row
    QString transcript;
    QString dateText;    // "Tijdelijk beschikbaar" on the temporary row
    QString accentToken; // the dot's palette token; empty when the row shows no dot
    bool showsActions = false;
    bool showsDivider = false;
    bool allowsDeletion = false;

    friend bool operator==(const HistoryRow &, const HistoryRow &) = default;
};

class HistoryRowsModel final : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        KindRole = Qt::UserRole + 1,
        RecordIdRole,
        TranscriptRole,
        DateTextRole,
        AccentTokenRole,
        ShowsActionsRole,
        ShowsDividerRole,
        AllowsDeletionRole,
    };
    // The kinds as QML reads them.
    enum RowKind { TemporaryRow, FeaturedRow, CompactRow };
    Q_ENUM(RowKind)

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<HistoryRow> &rows() const { return m_rows; }
    // Moves to the new rows with the smallest insert, remove or change around the unchanged ends.
    void setRows(QList<HistoryRow> rows);

private:
    QList<HistoryRow> m_rows;
};

// One application of the top-applications card.
struct TopAppItem {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QString initial MEMBER initial CONSTANT)
    Q_PROPERTY(QString iconName MEMBER iconName CONSTANT)
    Q_PROPERTY(QString wordsText MEMBER wordsText CONSTANT)
    Q_PROPERTY(double barFraction MEMBER barFraction CONSTANT)
    Q_PROPERTY(QString accentToken MEMBER accentToken CONSTANT)

public:
    QString id;
    QString name;
    QString initial;
    QString iconName; // from the application's desktop entry; empty: show the initial
    QString wordsText;
    double barFraction = 0;
    QString accentToken;

    friend bool operator==(const TopAppItem &, const TopAppItem &) = default;
};

// The usage dashboard below the status cards: statistics of the chosen period, top applications,
// the 30-day activity grid and the recent dictations with the latest result. Everything is
// computed when the history, the period, the latest text or the day changes, never per draw.
class UsageDashboardModel final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Period selectedPeriod READ selectedPeriod WRITE setSelectedPeriod NOTIFY selectedPeriodChanged)
    Q_PROPERTY(QString periodTitle READ periodTitle WRITE setPeriodTitle NOTIFY selectedPeriodChanged)
    Q_PROPERTY(QStringList periodTitles READ periodTitles CONSTANT)
    Q_PROPERTY(bool showsExtendedDashboard READ showsExtendedDashboard WRITE setShowsExtendedDashboard NOTIFY
                   showsExtendedDashboardChanged)
    // Beside the switch: why its last change was not stored; empty otherwise.
    Q_PROPERTY(QString extendedSwitchProblem READ extendedSwitchProblem NOTIFY extendedSwitchProblemChanged)
    Q_PROPERTY(QString latestTranscript READ latestTranscript WRITE setLatestTranscript NOTIFY latestTranscriptChanged)
    Q_PROPERTY(bool canPasteAgain READ canPasteAgain NOTIFY latestResultActionsChanged)
    Q_PROPERTY(bool canUndoInsertion READ canUndoInsertion NOTIFY latestResultActionsChanged)
    Q_PROPERTY(QVariantList latestResultMenu READ latestResultMenu NOTIFY latestResultActionsChanged)

    Q_PROPERTY(QString wordsTitle READ wordsTitle NOTIFY statisticsChanged)
    Q_PROPERTY(QString wordsValue READ wordsValue NOTIFY statisticsChanged)
    Q_PROPERTY(QString wordsDetail READ wordsDetail NOTIFY statisticsChanged)
    Q_PROPERTY(QString timeSavedValue READ timeSavedValue NOTIFY statisticsChanged)
    Q_PROPERTY(QString timeSavedDetail READ timeSavedDetail NOTIFY statisticsChanged)
    Q_PROPERTY(QVariantList topApps READ topApps NOTIFY statisticsChanged)

    Q_PROPERTY(QVariantList heatmapCells READ heatmapCells NOTIFY activityChanged)
    Q_PROPERTY(QStringList weekdaySymbols READ weekdaySymbols NOTIFY activityChanged)
    Q_PROPERTY(QString activitySummary READ activitySummary NOTIFY activityChanged)

    Q_PROPERTY(bool showsViewAllButton READ showsViewAllButton NOTIFY recentChanged)
    Q_PROPERTY(bool showsRecentEmptyState READ showsRecentEmptyState NOTIFY recentChanged)
    Q_PROPERTY(QString persistenceWarning READ persistenceWarning NOTIFY persistenceWarningChanged)
    Q_PROPERTY(klarinto::HistoryRowsModel *recentRows READ recentRows CONSTANT)
    Q_PROPERTY(klarinto::HistoryRowsModel *allTranscripts READ allTranscripts CONSTANT)

public:
    enum class Period { sevenDays, thirtyDays, oneYear };
    Q_ENUM(Period)

    UsageDashboardModel(DictationHistoryStore &store, SettingsStore &settings, Clock &clock,
                        HistoryCalendar calendar = HistoryCalendar::current(), QObject *parent = nullptr);

    Period selectedPeriod() const { return m_period; }
    void setSelectedPeriod(Period period);
    QString periodTitle() const;
    void setPeriodTitle(const QString &title);
    QStringList periodTitles() const;
    bool showsExtendedDashboard() const;
    void setShowsExtendedDashboard(bool shows);
    QString extendedSwitchProblem() const { return m_extendedSwitchSpot.message(); }
    const QString &latestTranscript() const { return m_latestTranscript; }
    void setLatestTranscript(const QString &transcript);
    // The controller's paste-again and undo flags; the actions exist while the latest text does.
    void setLatestResultFlags(bool canPasteAgain, bool canUndoInsertion);
    bool hasLatestResultActions() const;
    bool canPasteAgain() const { return m_canPasteAgain; }
    bool canUndoInsertion() const { return m_canUndoInsertion; }
    // {action, title} for each item the menu holds: paste again and undo only while possible.
    QVariantList latestResultMenu() const;

    const QString &wordsTitle() const { return m_statistics.wordsTitle; }
    const QString &wordsValue() const { return m_statistics.wordsValue; }
    const QString &wordsDetail() const { return m_statistics.wordsDetail; }
    const QString &timeSavedValue() const { return m_statistics.timeSavedValue; }
    const QString &timeSavedDetail() const { return m_statistics.timeSavedDetail; }
    QVariantList topApps() const;
    const QList<TopAppItem> &topAppItems() const { return m_statistics.topApps; }

    QVariantList heatmapCells() const;
    const QList<HeatmapCell> &heatmap() const { return m_activity.cells; }
    const QStringList &weekdaySymbols() const { return m_activity.weekdaySymbols; }
    const QString &activitySummary() const { return m_activity.summary; }

    bool showsViewAllButton() const { return m_showsViewAll; }
    bool showsRecentEmptyState() const { return m_showsEmptyState; }
    const QString &persistenceWarning() const { return m_store.persistenceWarning(); }
    HistoryRowsModel *recentRows() { return &m_recentRows; }
    HistoryRowsModel *allTranscripts() { return &m_allTranscripts; }

    // Deleting is not confirmed; a failed save leaves the row and shows the store's warning.
    Q_INVOKABLE void deleteRecord(const QString &recordId);
    // "pasteAgain", "undoInsertion" or "correctTerm".
    Q_INVOKABLE void triggerLatestResultAction(const QString &action);
    // Recomputes what depends on the day; the model also does so itself at midnight.
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void selectedPeriodChanged();
    void showsExtendedDashboardChanged();
    void extendedSwitchProblemChanged();
    void latestTranscriptChanged();
    void latestResultActionsChanged();
    void statisticsChanged();
    void activityChanged();
    void recentChanged();
    void persistenceWarningChanged();
    void pasteAgainRequested();
    void undoInsertionRequested();
    void correctTermRequested();

private:
    struct Statistics {
        QString wordsTitle, wordsValue, wordsDetail, timeSavedValue, timeSavedDetail;
        QList<TopAppItem> topApps;
        friend bool operator==(const Statistics &, const Statistics &) = default;
    };
    struct Activity {
        QList<HeatmapCell> cells;
        QStringList weekdaySymbols;
        QString summary;
        friend bool operator==(const Activity &, const Activity &) = default;
    };

    void recomputeStatistics();
    QString iconNameFor(const QString &applicationId);
    void recomputeActivity();
    void recomputeRows();
    void scheduleMidnightRefresh();

    DictationHistoryStore &m_store;
    SettingsStore &m_settings;
    SettingsChangeSpot m_extendedSwitchSpot;
    Clock &m_clock;
    HistoryCalendar m_calendar;
    Period m_period = Period::thirtyDays;
    QString m_latestTranscript;
    bool m_canPasteAgain = false;
    bool m_canUndoInsertion = false;
    Statistics m_statistics;
    QHash<QString, QString> m_iconNames; // application id → icon name, empty when it has none
    Activity m_activity;
    bool m_showsViewAll = false;
    bool m_showsEmptyState = true;
    HistoryRowsModel m_recentRows;
    HistoryRowsModel m_allTranscripts;
    QTimer m_midnight;
};

} // namespace klarinto

Q_DECLARE_METATYPE(klarinto::TopAppItem)
