#include "history/dictation_history_store.h"

#include "foundation/protected_files.h"
#include "history/history_envelope.h"
#include "history/history_files.h"

#include "foundation/serial_executor.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <coroutine>
#include <deque>

namespace klarinto {

const QString DictationHistoryStore::unreadableHistoryWarning = QStringLiteral(
    "Je lokale geschiedenis kon niet veilig worden geopend en blijft ongewijzigd. Nieuwe dictaties worden niet in de "
    "geschiedenis bewaard totdat je de lokale geschiedenis bewust wist.");
const QString DictationHistoryStore::failedWriteWarning = QStringLiteral(
    "Je lokale geschiedenis kon niet worden opgeslagen. Kopieer belangrijke tekst voordat je Klarinto sluit.");

namespace {

using Code = HistoryEncryptionError::Code;

// clearUnfinished: a clear that a kill cut short could not be finished yet.
enum class LoadResult { noFile, loaded, keyStoreUnavailable, unreadable, clearUnfinished };
enum class SaveResult { saved, keyStoreUnavailable, failed };

struct Loaded {
    LoadResult result = LoadResult::noFile;
    QList<DictationHistoryRecord> records;
};

// A failure of the file layer; never leaves the worker.
struct FileFailure {};

void sortNewestFirst(QList<DictationHistoryRecord> &records)
{
    std::stable_sort(records.begin(), records.end(),
                     [](const auto &a, const auto &b) { return a.createdAt > b.createdAt; });
}

bool holdsUnstorableRecord(const QList<DictationHistoryRecord> &records)
{
    for (const auto &record : records)
        if (storageFault(record)) return true;
    return false;
}

} // namespace

// Everything the worker thread touches. Only the worker uses it, one operation at a time.
struct DictationHistoryStore::Worker {
    std::shared_ptr<HistoryEncryptionKeyStore> keyStore;
    std::shared_ptr<HistoryFiles> files;
    QString storagePath;

    // The program's folder is found (and made) on the worker, never on the main thread.
    bool resolveStoragePath()
    {
        if (!storagePath.isEmpty()) return true;
        auto folder = programDirectory();
        if (!folder) return false;
        storagePath = folder.value() + QLatin1Char('/') + QLatin1String(historyFileName);
        return true;
    }

    void check(bool ok)
    {
        if (!ok) throw FileFailure{};
    }

    // Beside the history from the start of a clear until it is done: what the history file was when
    // the clear began. A kill in between leaves it, and the next start finishes the clear.
    QString clearingPath() const
    {
        const QFileInfo target(storagePath);
        return target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".clearing");
    }

    QByteArray historyFingerprint()
    {
        if (!files->exists(storagePath)) return QByteArrayLiteral("none");
        const std::optional<QByteArray> bytes = files->read(storagePath);
        if (!bytes) return QByteArrayLiteral("unreadable");
        return QCryptographicHash::hash(*bytes, QCryptographicHash::Sha256).toHex();
    }

    // Verified before and after the bytes reach the disk; the history file changes only through the
    // final rename, so any failure leaves it as it was.
    void secureWrite(const QByteArray &plaintext, const SecureBytes &key)
    {
        const QByteArray sealed = sealHistory(plaintext, key);
        if (openHistory(sealed, key) != plaintext) throw HistoryEncryptionError{Code::verificationFailed};

        const QFileInfo target(storagePath);
        const QString staging = target.absolutePath() + QStringLiteral("/.") + target.fileName() + QLatin1Char('.') +
                                QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                                QStringLiteral(".staging");
        // Taken before the staging copy exists and let go after it is gone (declared first, ends last).
        const HistorySaveLock saving(storagePath);
        struct RemoveStaging {
            HistoryFiles &files;
            const QString &path;
            ~RemoveStaging() { files.remove(path); }
        } removeStaging{*files, staging};

        check(files->writeAtomically(staging, sealed));
        check(files->protectFile(staging));
        auto readBack = files->read(staging);
        check(readBack.has_value());
        if (openHistory(*readBack, key) != plaintext) throw HistoryEncryptionError{Code::verificationFailed};
        // What reaches the disk must also read back as records, or the next start would protect it.
        if (!decodeHistoryRecords(plaintext)) throw HistoryEncryptionError{Code::verificationFailed};
        check(files->replace(staging, storagePath));
    }

    Loaded load()
    {
        try {
            if (!resolveStoragePath()) return {LoadResult::noFile, {}};
            files->removeInterruptedSaves(storagePath);
            if (files->exists(clearingPath())) {
                // Once the history changed after the clear began, the clear got as far as its rename;
                // otherwise the user's clear is still to be done (the old key may already be gone).
                const std::optional<QByteArray> begun = files->read(clearingPath());
                if (!begun || *begun == historyFingerprint()) return finishClear();
                files->remove(clearingPath());
            }
            if (!files->exists(storagePath)) return {LoadResult::noFile, {}};
            check(files->ensureProtectedDirectory(storagePath));
            check(files->protectFile(storagePath));
            auto bytes = files->read(storagePath);
            check(bytes.has_value());
            const SecureBytes key = keyStore->loadOrCreateKey();

            QByteArray plaintext;
            if (hasHistoryFileHeader(*bytes)) {
                plaintext = openHistory(*bytes, key);
            } else {
                // A plaintext history of an older version: the very same bytes go through the verified
                // write, which converts the file in place.
                if (!decodeHistoryRecords(*bytes)) return {LoadResult::unreadable, {}};
                secureWrite(*bytes, key);
                plaintext = *bytes;
            }
            auto records = decodeHistoryRecords(plaintext);
            if (!records) return {LoadResult::unreadable, {}};
            sortNewestFirst(*records);
            return {LoadResult::loaded, std::move(*records)};
        } catch (const HistoryEncryptionError &e) {
            return {e.code == Code::keyStoreUnavailable ? LoadResult::keyStoreUnavailable : LoadResult::unreadable, {}};
        } catch (const FileFailure &) {
            return {LoadResult::unreadable, {}};
        }
    }

    Loaded finishClear()
    {
        switch (save({}, true, true)) {
        case SaveResult::saved:
            return {LoadResult::loaded, {}};
        case SaveResult::keyStoreUnavailable:
            return {LoadResult::keyStoreUnavailable, {}};
        case SaveResult::failed:
            break;
        }
        return {LoadResult::clearUnfinished, {}};
    }

    // `renewKey` (clearing the history) seals under a new key, with the old one gone first: any copy
    // of the history that lives on elsewhere (a leftover, a backup, a disk block) can no longer be
    // opened. `finishing`: the clear of an earlier run, cut short.
    SaveResult save(const QList<DictationHistoryRecord> &records, bool renewKey, bool finishing = false)
    {
        try {
            check(resolveStoragePath());
            check(files->ensureProtectedDirectory(storagePath));
            const QByteArray plaintext = encodeHistoryRecords(records);
            if (renewKey) {
                clear(plaintext, finishing);
                return SaveResult::saved;
            }
            secureWrite(plaintext, keyStore->loadOrCreateKey());
            return SaveResult::saved;
        } catch (const HistoryEncryptionError &e) {
            return e.code == Code::keyStoreUnavailable ? SaveResult::keyStoreUnavailable : SaveResult::failed;
        } catch (const FileFailure &) {
            return SaveResult::failed;
        }
    }

    // The new key comes only once the clear is on record: from then on the old history cannot be
    // opened, so a clear cut short is finished rather than left as a history that cannot be read.
    void clear(const QByteArray &plaintext, bool finishing)
    {
        check(files->writeAtomically(clearingPath(), historyFingerprint()));
        bool keyReplaced = false;
        try {
            const SecureBytes key = keyStore->replaceKey();
            keyReplaced = true;
            secureWrite(plaintext, key);
        } catch (...) {
            // Without a new key nothing was lost: the clear failed, and the user is told so now. One
            // of an earlier run stays on record until it is done.
            if (!keyReplaced && !finishing) files->remove(clearingPath());
            throw;
        }
        files->remove(clearingPath());
    }
};

namespace {

// Made outside the coroutines on purpose: g++ 12 miscompiles some lambdas and temporaries inside
// coroutine bodies.
QCoro::Task<Loaded> loadOnWorker(SerialExecutor &executor, std::shared_ptr<DictationHistoryStore::Worker> worker)
{
    return executor.run([worker = std::move(worker)] { return worker->load(); });
}

QCoro::Task<SaveResult> saveOnWorker(SerialExecutor &executor, std::shared_ptr<DictationHistoryStore::Worker> worker,
                                     QList<DictationHistoryRecord> records, bool renewKey)
{
    return executor.run([worker = std::move(worker), records = std::move(records), renewKey] {
        return worker->save(records, renewKey);
    });
}

} // namespace

// Hands the store to one operation at a time, in the order they asked, on the main thread.
class DictationHistoryStore::Turns
{
public:
    // Yields false when the store went away before the turn came.
    struct Awaiter {
        Turns *turns; // a plain pointer: g++ 12 can destroy a co_await operand's members twice
        bool await_ready() noexcept
        {
            if (turns->m_closed) return true;
            if (turns->m_busy) return false;
            turns->m_busy = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> waiting) { turns->m_waiting.push_back(waiting); }
        bool await_resume() noexcept { return !turns->m_closed; }
    };

    // Ends the turn when it goes out of scope, also on an early return.
    class Turn
    {
    public:
        explicit Turn(std::shared_ptr<Turns> turns) : m_turns(std::move(turns)) {}
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;
        ~Turn() { m_turns->next(); }

    private:
        std::shared_ptr<Turns> m_turns;
    };

    explicit Turns(QObject *context) : m_context(context) {}

    // The store is going away: every waiting operation ends at once with a negative answer.
    void close()
    {
        m_closed = true;
        while (!m_waiting.empty()) {
            const auto waiting = m_waiting.front();
            m_waiting.pop_front();
            waiting.resume();
        }
    }

private:
    void next()
    {
        if (m_waiting.empty() || m_closed) {
            m_busy = false;
            return;
        }
        const auto waiting = m_waiting.front();
        m_waiting.pop_front();
        // Resumed from the event loop, not from inside the finishing operation.
        QMetaObject::invokeMethod(
            m_context, [waiting] { waiting.resume(); }, Qt::QueuedConnection);
    }

    QObject *m_context;
    bool m_busy = false;
    bool m_closed = false;
    std::deque<std::coroutine_handle<>> m_waiting;
};

DictationHistoryStore::DictationHistoryStore(std::shared_ptr<HistoryEncryptionKeyStore> keyStore, QString storagePath,
                                             std::shared_ptr<HistoryFiles> files, QObject *parent)
    : QObject(parent),
      m_worker(std::make_shared<Worker>(Worker{
          std::move(keyStore), files ? std::move(files) : std::make_shared<HistoryFiles>(), std::move(storagePath)})),
      m_turns(std::make_shared<Turns>(this)),
      m_executor(std::make_unique<SerialExecutor>(QStringLiteral("DictationHistoryStore")))
{
    load();
}

DictationHistoryStore::~DictationHistoryStore()
{
    m_turns->close();
    // Waits for a running file operation rather than cutting a write in half.
    m_executor.reset();
}

QCoro::Task<void> DictationHistoryStore::load()
{
    const bool granted = co_await Turns::Awaiter{m_turns.get()};
    if (!granted) co_return;
    Turns::Turn turn(m_turns);
    co_await loadNow();
}

QCoro::Task<bool> DictationHistoryStore::loadNow()
{
    QPointer<DictationHistoryStore> self(this);
    Loaded loaded;
    try {
        loaded = co_await loadOnWorker(*m_executor, m_worker);
    } catch (const SerialExecutorStopped &) {
        co_return false; // the store is going away
    }
    if (!self) co_return false;
    switch (loaded.result) {
    case LoadResult::noFile:
        setState(State::normal);
        setWarning({});
        co_return true;
    case LoadResult::loaded:
        m_hasStoredHistory = true;
        setRecords(loaded.records);
        setState(State::normal);
        setWarning({});
        co_return true;
    case LoadResult::keyStoreUnavailable:
        // The history may be perfectly fine; it just cannot be opened or saved until the key store is
        // there (a keyring still locked after login, a service not yet on the bus).
        setState(State::awaitingKeyStore);
        setWarning(failedWriteWarning);
        co_return false;
    case LoadResult::unreadable:
        m_hasStoredHistory = true;
        setState(State::protecting);
        setWarning(unreadableHistoryWarning);
        co_return true;
    case LoadResult::clearUnfinished:
        // As with a key store not there yet: the next operation tries again, here to finish the clear.
        m_hasStoredHistory = true;
        setState(State::awaitingKeyStore);
        setWarning(failedWriteWarning);
        co_return false;
    }
    co_return false;
}

QCoro::Task<bool> DictationHistoryStore::ensureLoaded()
{
    if (m_state != State::awaitingKeyStore) co_return true;
    const bool loaded = co_await loadNow();
    co_return loaded;
}

QCoro::Task<void> DictationHistoryStore::settled()
{
    const bool granted = co_await Turns::Awaiter{m_turns.get()};
    if (!granted) co_return;
    Turns::Turn turn(m_turns);
}

QCoro::Task<bool> DictationHistoryStore::saveHistory(QList<DictationHistoryRecord> records, bool force)
{
    const bool granted = co_await Turns::Awaiter{m_turns.get()};
    if (!granted) co_return false;
    Turns::Turn turn(m_turns);
    QPointer<DictationHistoryStore> self(this);
    const bool wasEmpty = m_records.isEmpty();
    const bool wasAwaitingKeyStore = m_state == State::awaitingKeyStore;
    const bool loaded = co_await ensureLoaded();
    if (!loaded || !self) co_return false;
    // The list was made while the stored history was not yet known; keep what it did not contain.
    if (wasAwaitingKeyStore && wasEmpty && !force && m_state == State::normal && !m_records.isEmpty()) {
        QSet<QUuid> ids;
        for (const auto &record : records) ids.insert(record.id);
        for (const auto &record : m_records)
            if (!ids.contains(record.id)) records.append(record);
        sortNewestFirst(records);
    }
    const bool saved = co_await saveNow(std::move(records), force);
    co_return saved;
}

QCoro::Task<bool> DictationHistoryStore::saveNow(QList<DictationHistoryRecord> records, bool force)
{
    if (m_state == State::protecting && !force) {
        setWarning(unreadableHistoryWarning);
        co_return false;
    }
    // A record the file could not read back is never written: it would lock the whole history.
    if (holdsUnstorableRecord(records)) {
        setWarning(failedWriteWarning);
        co_return false;
    }
    QPointer<DictationHistoryStore> self(this);
    SaveResult result = SaveResult::failed;
    try {
        result = co_await saveOnWorker(*m_executor, m_worker, records, force);
    } catch (const SerialExecutorStopped &) {
        co_return false; // the store is going away
    }
    if (!self) co_return false;
    if (result != SaveResult::saved) {
        setWarning(failedWriteWarning);
        co_return false;
    }
    m_hasStoredHistory = true;
    setRecords(std::move(records));
    setState(State::normal);
    setWarning({});
    co_return true;
}

QCoro::Task<bool> DictationHistoryStore::edit(std::function<Edit(QList<DictationHistoryRecord>)> change)
{
    const bool granted = co_await Turns::Awaiter{m_turns.get()};
    if (!granted) co_return false;
    Turns::Turn turn(m_turns);
    QPointer<DictationHistoryStore> self(this);
    const bool loaded = co_await ensureLoaded();
    if (!loaded || !self) co_return false;
    Edit edited = change(m_records);
    if (const bool *answer = std::get_if<bool>(&edited)) co_return *answer;
    const bool saved = co_await saveNow(std::get<QList<DictationHistoryRecord>>(std::move(edited)), false);
    co_return saved;
}

// The edits below are plain functions, not coroutines: g++ 12 miscompiles lambdas made inside
// coroutine bodies.
QCoro::Task<bool> DictationHistoryStore::addRecord(DictationHistoryRecord record)
{
    return edit([record = std::move(record)](QList<DictationHistoryRecord> records) -> Edit {
        records.prepend(record);
        return records;
    });
}

QCoro::Task<bool> DictationHistoryStore::updateTranscript(QUuid id, QString transcript)
{
    return edit([id, trimmed = trimHistoryText(transcript)](QList<DictationHistoryRecord> records) -> Edit {
        if (trimmed.isEmpty()) return false;
        auto it = std::find_if(records.begin(), records.end(), [&](const auto &record) { return record.id == id; });
        if (it == records.end()) return false;
        if (it->transcript == trimmed) return true;
        *it = DictationHistoryRecord::make(it->id, it->createdAt, trimmed, it->captureDuration, it->targetApp);
        return records;
    });
}

QCoro::Task<bool> DictationHistoryStore::deleteRecord(QUuid id)
{
    return edit([id](QList<DictationHistoryRecord> records) -> Edit {
        records.removeIf([&](const auto &record) { return record.id == id; });
        return records;
    });
}

void DictationHistoryStore::setRecords(QList<DictationHistoryRecord> records)
{
    if (records == m_records) return;
    m_records = std::move(records);
    m_dayWords.reset();
    Q_EMIT recordsChanged();
}

void DictationHistoryStore::setWarning(const QString &warning)
{
    if (warning == m_persistenceWarning) return;
    m_persistenceWarning = warning;
    Q_EMIT persistenceWarningChanged();
}

void DictationHistoryStore::setState(State state)
{
    const bool wasProtecting = protectsUnreadableExistingFile();
    m_state = state;
    if (wasProtecting != protectsUnreadableExistingFile()) Q_EMIT protectsUnreadableExistingFileChanged();
}

QDateTime DictationHistoryStore::periodStartDate(const QDateTime &now, const HistoryCalendar &calendar,
                                                 UsageDashboardPeriod period) const
{
    return klarinto::periodStartDate(now, calendar, period);
}

QList<DictationHistoryRecord> DictationHistoryStore::recordsInPeriod(UsageDashboardPeriod period, const QDateTime &now,
                                                                     const HistoryCalendar &calendar) const
{
    return klarinto::recordsInPeriod(m_records, period, now, calendar);
}

UsageSummary DictationHistoryStore::usageSummary(UsageDashboardPeriod period, const QDateTime &now,
                                                 const HistoryCalendar &calendar) const
{
    return klarinto::usageSummary(m_records, period, now, calendar);
}

QList<TopDictationApp> DictationHistoryStore::topApps(UsageDashboardPeriod period, qsizetype limit,
                                                      const QDateTime &now, const HistoryCalendar &calendar) const
{
    return klarinto::topApps(m_records, period, limit, now, calendar);
}

qint64 DictationHistoryStore::wordsOnDay(const QDateTime &day, const HistoryCalendar &calendar) const
{
    if (!m_dayWords || m_dayWords->timeZone != calendar.timeZone)
        m_dayWords = DayWords{calendar.timeZone, wordsPerDay(m_records, calendar.timeZone)};
    return m_dayWords->words.value(calendar.dayOf(day));
}

} // namespace klarinto
