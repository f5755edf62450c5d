#pragma once

#include "history/dictation_history_record.h"
#include "history/usage_statistics.h"
#include "platform/history_key_store.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <QHash>
#include <QTimeZone>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace klarinto {

class HistoryFiles;
class SerialExecutor;

// The encrypted local history of dictations, published on the main thread. Key look-ups, encryption
// and file work run on a worker thread of its own, one operation at a time in the order requested;
// each operation sees the state the ones before it left.
//
// Two states: normal, and protecting an existing history file that failed to open (every write but a
// forced one refused until the user clears the history). A key store that cannot be reached yet is
// neither: the load is tried again at the next operation. Neither is a clear that a kill cut short:
// the load finishes it (the user asked for it, and the old key may be gone), or, when it cannot yet,
// tries again at the next operation.
class DictationHistoryStore final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<klarinto::DictationHistoryRecord> records READ records NOTIFY recordsChanged)
    Q_PROPERTY(QString persistenceWarning READ persistenceWarning NOTIFY persistenceWarningChanged)
    Q_PROPERTY(bool protectsUnreadableExistingFile READ protectsUnreadableExistingFile NOTIFY
                   protectsUnreadableExistingFileChanged)

public:
    static const QString unreadableHistoryWarning;
    static const QString failedWriteWarning;
    static constexpr char historyFileName[] = "dictation-history.json";

    // An empty storage path means "dictation-history.json" in the program's folder. The load starts at
    // once; every later operation waits for it.
    explicit DictationHistoryStore(std::shared_ptr<HistoryEncryptionKeyStore> keyStore, QString storagePath = {},
                                   std::shared_ptr<HistoryFiles> files = {}, QObject *parent = nullptr);
    ~DictationHistoryStore() override;

    // Newest first.
    const QList<DictationHistoryRecord> &records() const { return m_records; }
    // Empty while the history is in order.
    const QString &persistenceWarning() const { return m_persistenceWarning; }
    bool protectsUnreadableExistingFile() const { return m_state == State::protecting; }
    // Whether a history file is known to exist: found by the load or written since.
    bool hasStoredHistory() const { return m_hasStoredHistory; }

    // Stores the list as the whole history and, on success, publishes it. Only clearing the history
    // forces: a forced write replaces even a history that could not be opened, and it seals under a
    // new key, so that no earlier copy of the history can be opened any more.
    QCoro::Task<bool> saveHistory(QList<DictationHistoryRecord> records, bool force);
    // Puts a new record in front of the history as it stands when the operation runs.
    QCoro::Task<bool> addRecord(DictationHistoryRecord record);
    QCoro::Task<bool> updateTranscript(QUuid id, QString transcript);
    QCoro::Task<bool> deleteRecord(QUuid id);
    // Resumes once every operation requested before it has finished.
    QCoro::Task<void> settled();

    QDateTime periodStartDate(const QDateTime &now, const HistoryCalendar &calendar, UsageDashboardPeriod period) const;
    QList<DictationHistoryRecord> recordsInPeriod(UsageDashboardPeriod period, const QDateTime &now,
                                                  const HistoryCalendar &calendar) const;
    UsageSummary usageSummary(UsageDashboardPeriod period, const QDateTime &now, const HistoryCalendar &calendar) const;
    QList<TopDictationApp> topApps(UsageDashboardPeriod period, qsizetype limit, const QDateTime &now,
                                   const HistoryCalendar &calendar) const;
    // Answered from the words of every day, counted once per change of the records (and of the
    // calendar's time zone): the activity grid asks for each of its days at every redraw.
    qint64 wordsOnDay(const QDateTime &day, const HistoryCalendar &calendar) const;

Q_SIGNALS:
    void recordsChanged();
    void persistenceWarningChanged();
    void protectsUnreadableExistingFileChanged();

public:
    // The part that runs on the worker thread.
    struct Worker;

private:
    enum class State { normal, protecting, awaitingKeyStore };
    class Turns;

    QCoro::Task<void> load();
    // False while the key store cannot be reached.
    QCoro::Task<bool> loadNow();
    // Runs the load again when the key store was not there before.
    QCoro::Task<bool> ensureLoaded();
    QCoro::Task<bool> saveNow(QList<DictationHistoryRecord> records, bool force);
    // An answer without writing, or the list to store.
    using Edit = std::variant<bool, QList<DictationHistoryRecord>>;
    // Applies `change` to the history as it stands when the operation's turn comes, and stores the result.
    QCoro::Task<bool> edit(std::function<Edit(QList<DictationHistoryRecord>)> change);

    void setRecords(QList<DictationHistoryRecord> records);
    void setWarning(const QString &warning);
    void setState(State state);

    QList<DictationHistoryRecord> m_records;
    struct DayWords {
        QTimeZone timeZone;
        QHash<QDate, qint64> words;
    };
    mutable std::optional<DayWords> m_dayWords; // empty until asked for after a change
    QString m_persistenceWarning;
    State m_state = State::normal;
    bool m_hasStoredHistory = false;
    std::shared_ptr<Worker> m_worker;
    std::shared_ptr<Turns> m_turns;
    std::unique_ptr<SerialExecutor> m_executor;
};

} // namespace klarinto
