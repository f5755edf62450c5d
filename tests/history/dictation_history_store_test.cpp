/*
 * Tests the store that keeps dictations in one encrypted file, through first start, saves, clears,
 * key failures and interrupted writes. A test opens a store on a temporary path with a fake key
 * store and a file layer that can be made to fail at a chosen step. It waits for the operations
 * and then compares the records in memory, the warning and the bytes on disk. Folder, keys and
 * file layer belong to the fixture and outlive the stores, so destroying one store and opening
 * another plays a restart of the program.
 */
#include "history/dictation_history_store.h"
#include "history/history_envelope.h"
#include "history/history_files.h"
#include "history_store_fakes.h"
#include "support/task_wait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <sys/stat.h>

#include <cmath>

using namespace klarinto;
using namespace klarinto::test;
using Code = HistoryEncryptionError::Code;
using Fault = FaultyHistoryFiles::Fault;

namespace {

// Goes through make, so the word count is not given here; tests that change a transcript by hand
// have to set wordCount themselves.
DictationHistoryRecord record(const char *uuid, const char *utc, const char *text, double seconds = 3,
                              std::optional<DictationTargetApp> app = std::nullopt)
{
    return DictationHistoryRecord::make(QUuid::fromString(QLatin1String(uuid)),
                                        QDateTime::fromString(QLatin1String(utc), Qt::ISODate), QString::fromUtf8(text),
                                        seconds, std::move(app));
}

// The three records lie a day apart and are named by their date. The store lists the latest first,
// so all three together are expected as newest, newer, older, whatever order they were added in.
const auto older = record("11111111-1111-4111-8111-111111111111", "2025-03-10T08:00:00Z", "eerste dictaat");
// The one of the three with a target app, so that reading it back covers that field too.
const auto newer = record("22222222-2222-4222-8222-222222222222", "2025-03-11T08:00:00Z", "tweede dictaat hier", 2,
                          DictationTargetApp{QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Teksteditor")});
const auto newest = record("33333333-3333-4333-8333-333333333333", "2025-03-12T08:00:00Z", "derde");

class HistoryStoreTest : public ::testing::Test
{
protected:
    // The folder "sub" does not exist at first, so the store has to create it on its first save.
    QString path() const { return dir.filePath(QStringLiteral("sub/dictation-history.json")); }

    // Waiting for settled puts the initial load behind us, so tests can look at records and
    // warnings straight away.
    std::unique_ptr<DictationHistoryStore> open()
    {
        auto store = std::make_unique<DictationHistoryStore>(keys, path(), files);
        klarinto::test::waitOn(store->settled());
        return store;
    }

    // Gives an empty array both for a missing file and for an empty one; tests that care check for
    // existence separately.
    QByteArray fileBytes() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void writeFile(const QByteArray &bytes) const
    {
        // The store may not have made the folder yet, and QFile does not create folders.
        QDir().mkpath(QFileInfo(path()).absolutePath());
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Reads the disk without going through the store, using the key the fake holds now. A file
    // sealed under another key makes openHistory throw, which fails the test, while a file that
    // opens but holds no records comes back as an empty list.
    QList<DictationHistoryRecord> storedRecords() const
    {
        auto records = decodeHistoryRecords(openHistory(fileBytes(), keys->key()));
        return records.value_or(QList<DictationHistoryRecord>{});
    }

    QStringList folderEntries() const
    {
        // Hidden is needed because staging copies start with a dot; without it a leftover would go
        // unnoticed.
        return QDir(QFileInfo(path()).absolutePath()).entryList(QDir::Files | QDir::Hidden);
    }

    QTemporaryDir dir;
    // Shared with the stores, so a failure set here reaches a store that is already open, and the
    // key survives a restart.
    std::shared_ptr<FakeKeyStore> keys = std::make_shared<FakeKeyStore>();
    std::shared_ptr<FaultyHistoryFiles> files = std::make_shared<FaultyHistoryFiles>();
};

} // namespace

TEST_F(HistoryStoreTest, FirstStartTouchesNothingAndTheFirstSaveCreatesAPrivateSealedFile)
{
    auto store = open();
    EXPECT_TRUE(store->records().isEmpty());
    EXPECT_TRUE(store->persistenceWarning().isEmpty());
    EXPECT_FALSE(QFile::exists(path()));
    // Without a file there is nothing to open, so the key store is not even asked.
    EXPECT_EQ(keys->calls, 0);

    ASSERT_TRUE(klarinto::test::waitOn(store->addRecord(older)));
    ASSERT_TRUE(klarinto::test::waitOn(store->addRecord(newer)));
    // The record added last comes first because its date is later.
    EXPECT_EQ(store->records(), (QList{newer, older}));
    EXPECT_EQ(storedRecords(), (QList{newer, older}));
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("dictation-history.json")});

    // The next start reads the same history back.
    store.reset();
    EXPECT_EQ(open()->records(), (QList{newer, older}));
}

TEST_F(HistoryStoreTest, ConvertsALegacyPlaintextFileInPlaceKeepingItsBytes)
{
    // Same second: the file order survives the sort.
    auto sameSecond = newest;
    // A copy of newest with another id gives two records with equal dates. They stand in the file
    // as newest, sameSecond and must come out in that order.
    sameSecond.id = QUuid::fromString(QStringLiteral("44444444-4444-4444-8444-444444444444"));
    // Encoded but not sealed, which is the form of a legacy file.
    const QByteArray legacy = encodeHistoryRecords({older, newest, sameSecond, newer});
    writeFile(legacy);

    auto store = open();
    EXPECT_EQ(store->records(), (QList{newest, sameSecond, newer, older}));
    EXPECT_TRUE(store->persistenceWarning().isEmpty());
    const QByteArray file = fileBytes();
    EXPECT_TRUE(hasHistoryFileHeader(file));
    // Conversion seals the old bytes as they were. The file therefore still begins with older,
    // although the records in memory are sorted; encoding the sorted list again would break this
    // comparison.
    EXPECT_EQ(openHistory(file, keys->key()), legacy);
}

TEST_F(HistoryStoreTest, AnUnreadableHistoryIsProtectedUntilTheUserClearsIt)
{
    const SecureBytes otherKey(QByteArray(32, 'z').constData(), 32);
    // Valid JSON under the right key, so opening succeeds and only the decoding of records fails.
    const QByteArray sealedGarbage = sealHistory("{\"not\":\"records\"}", keys->key());
    struct Row {
        const char *name;
        QByteArray file;
        std::optional<Code> keyFailure;
    };
    const Row rows[] = {
        {"legacy file that is not JSON", "geen json", {}},
        {"sealed under another key", sealHistory(encodeHistoryRecords({older}), otherKey), {}},
        {"header and a box too short",
         QByteArray(historyFileHeader.data(), historyFileHeader.size()) + QByteArray(27, 'x'),
         {}},
        {"sealed, but not records", sealedGarbage, {}},
        {"key of the wrong length", sealHistory(encodeHistoryRecords({older}), keys->key()), Code::invalidKey},
        {"key store failure", sealHistory(encodeHistoryRecords({older}), keys->key()), Code::keychain},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The clear at the end of the previous row replaced the key, so each row begins by setting
        // a known one. This also ends a failure set earlier.
        keys->setKey(1);
        if (row.keyFailure) keys->fail(*row.keyFailure);
        writeFile(row.file);

        auto store = open();
        EXPECT_TRUE(store->records().isEmpty());
        EXPECT_TRUE(store->protectsUnreadableExistingFile());
        EXPECT_EQ(store->persistenceWarning(), DictationHistoryStore::unreadableHistoryWarning);
        // An empty list on screen must not mean an emptied file: the bytes have to be exactly
        // those that were found.
        EXPECT_EQ(fileBytes(), row.file);

        // New dictations, updates and deletions do not overwrite it.
        EXPECT_FALSE(klarinto::test::waitOn(store->addRecord(newest)));
        // The second argument tells a clear from an ordinary save. With false, even a complete new
        // list may not replace a history that could not be read.
        EXPECT_FALSE(klarinto::test::waitOn(store->saveHistory({newest}, false)));
        EXPECT_FALSE(klarinto::test::waitOn(store->deleteRecord(older.id)));
        EXPECT_EQ(store->persistenceWarning(), DictationHistoryStore::unreadableHistoryWarning);
        EXPECT_EQ(fileBytes(), row.file);

        // Clearing does, once the key can be had.
        keys->setKey(1);
        // With true the user has asked for the clear, which is what lifts the protection. It needs
        // a key, hence the working key set just before.
        ASSERT_TRUE(klarinto::test::waitOn(store->saveHistory({}, true)));
        EXPECT_FALSE(store->protectsUnreadableExistingFile());
        EXPECT_TRUE(store->persistenceWarning().isEmpty());
        EXPECT_EQ(fileBytes().size(), 49);
        EXPECT_TRUE(klarinto::test::waitOn(store->addRecord(newest)));
    }
}

TEST_F(HistoryStoreTest, AFailedWriteLeavesTheStoredHistoryAndNoStagingFile)
{
    auto store = open();
    ASSERT_TRUE(klarinto::test::waitOn(store->addRecord(older)));
    const QByteArray before = fileBytes();
    struct Row {
        const char *name;
        Fault fault;
        std::optional<Code> keyFailure;
    };
    // The file faults cover the parts of a save: writing and protecting a staging copy, reading it
    // back, comparing it, and putting it in place of the history. In the last two rows the files
    // work and it is the key that cannot be had.
    const Row rows[] = {
        {"staging write", Fault::writeStaging, {}},
        {"staging protection", Fault::protectStaging, {}},
        {"read-back", Fault::readBackStaging, {}},
        {"read-back differs", Fault::corruptReadBack, {}},
        {"replacement", Fault::replace, {}},
        {"key store failure", Fault::none, Code::keychain},
        {"key store unavailable", Fault::none, Code::keyStoreUnavailable},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        files->fault = row.fault;
        if (row.keyFailure) keys->fail(*row.keyFailure);

        EXPECT_FALSE(klarinto::test::waitOn(store->addRecord(newer)));
        EXPECT_EQ(store->persistenceWarning(), DictationHistoryStore::failedWriteWarning);
        // A failed write differs from an unreadable file: the store stays open for writing, so the
        // same store serves the following rows and the successful save after the loop.
        EXPECT_FALSE(store->protectsUnreadableExistingFile());
        // The refused record must not show in memory either, or the list would promise something a
        // restart takes away.
        EXPECT_EQ(store->records(), QList{older});
        EXPECT_EQ(fileBytes(), before);
        EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("dictation-history.json")});

        files->fault = Fault::none;
        keys->setKey(1);
    }
    ASSERT_TRUE(klarinto::test::waitOn(store->addRecord(newer)));
    EXPECT_TRUE(store->persistenceWarning().isEmpty());
    EXPECT_EQ(storedRecords(), (QList{newer, older}));
}

// A save killed at either of its renames leaves its staging copy, which opens with the history's key
// and may hold a dictation the history lost.
TEST_F(HistoryStoreTest, CopiesLeftByAnInterruptedSaveAreRemovedAtTheNextStart)
{
    // The temporary store lives to the end of the whole expression, so through the wait, and is
    // gone on the next line.
    ASSERT_TRUE(klarinto::test::waitOn(open()->saveHistory({newer, older}, false)));
    const QByteArray history = fileBytes();
    const QString folder = QFileInfo(path()).absolutePath();
    // Holds one record more than the history and opens with the current key. If the store took up
    // a leftover instead of removing it, newest would appear in the records.
    const QByteArray lost = sealHistory(encodeHistoryRecords({newest, newer, older}), keys->key());
    // The first name is a staging copy. The second wraps that name in another dot and a .tmp
    // ending, as left when the staging copy itself was still being written.
    const QStringList leftovers{
        QStringLiteral(".dictation-history.json.6F9619FF-8B86-D011-B42D-00C04FC964FF.staging"),
        QStringLiteral("..dictation-history.json.6F9619FF-8B86-D011-B42D-00C04FC964FF.staging.3w5e11264sgsg.tmp"),
    };
    // Names that resemble the leftovers but must survive, so the clean-up cannot simply match on
    // the start or the ending of a name.
    const QStringList others{QStringLiteral("dictation-history.json.bak"), QStringLiteral(".other.staging")};
    const auto place = [&] {
        for (const QString &name : leftovers + others) {
            QFile file(folder + QLatin1Char('/') + name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(lost);
        }
    };
    place();
    // Sorted, because the folder listing it is compared with comes in order of name.
    QStringList expected = others;
    expected << QStringLiteral("dictation-history.json");
    expected.sort();

    {
        // A save of another process is under way: its copy is not a leftover.
        const HistorySaveLock otherSave(path());
        EXPECT_EQ(open()->records(), (QList{newer, older}));
        EXPECT_EQ(folderEntries().size(), expected.size() + leftovers.size());
    }

    // With the lock released, the same start now removes the two copies and nothing else.
    auto store = open();
    EXPECT_EQ(store->records(), (QList{newer, older}));
    EXPECT_TRUE(store->persistenceWarning().isEmpty());
    EXPECT_EQ(fileBytes(), history);
    EXPECT_EQ(folderEntries(), expected);

    // Also when there is no history at all.
    QFile::remove(path());
    place();
    EXPECT_TRUE(open()->records().isEmpty());
    expected.removeOne(QStringLiteral("dictation-history.json"));
    EXPECT_EQ(folderEntries(), expected);
}

TEST_F(HistoryStoreTest, ClearingSealsUnderANewKeySoNoEarlierCopyOpensAgain)
{
    auto store = open();
    ASSERT_TRUE(klarinto::test::waitOn(store->saveHistory({newer, older}, false)));
    // Stands for a backup of the file made before the clear, sealed under the key of that moment.
    const QByteArray copy = fileBytes();
    ASSERT_TRUE(klarinto::test::waitOn(store->addRecord(newest)));
    // Ordinary saves keep using the same key; only the clear below replaces it.
    EXPECT_EQ(keys->replacements, 0);

    ASSERT_TRUE(klarinto::test::waitOn(store->saveHistory({}, true)));
    EXPECT_EQ(keys->replacements, 1);
    EXPECT_TRUE(store->records().isEmpty());
    // The old copy still exists byte for byte, but the key that opened it is gone from the key
    // store.
    EXPECT_THROW(openHistory(copy, keys->key()), HistoryEncryptionError);
    EXPECT_TRUE(storedRecords().isEmpty());
    ASSERT_TRUE(klarinto::test::waitOn(store->addRecord(older)));
    store.reset();
    // A restart can read the record added after the clear, so the new key was really stored and
    // used.
    EXPECT_EQ(open()->records(), QList{older});

    // Without a new key nothing is cleared.
    store = open();
    keys->fail(Code::keyStoreUnavailable);
    // The new key is needed before anything is emptied, so a locked key store leaves the records
    // in place and gives the warning of a failed write.
    EXPECT_FALSE(klarinto::test::waitOn(store->saveHistory({}, true)));
    EXPECT_EQ(store->records(), QList{older});
    EXPECT_EQ(store->persistenceWarning(), DictationHistoryStore::failedWriteWarning);
}

// A clear killed on its way is finished at the next start, wherever the kill came: the history is
// empty and takes new dictations, no earlier copy opens, nothing warns, and a finished clear is not
// done again. A failing file step stands in for the kill: the disk holds what a kill there leaves
// (the staging copy aside, which the next start removes anyway). A keyring still locked at that
// start holds the clear back until it opens.
TEST_F(HistoryStoreTest, AClearCutShortIsFinishedAtTheNextStart)
{
    // The first two rows use the same fault. What sets them apart is oldKeyStays, which puts the
    // old key back afterwards, as if the kill had come before the key was replaced.
    const struct {
        const char *name;
        Fault fault;
        bool oldKeyStays;
        bool lockedAtNextStart;
    } rows[] = {
        {"after the record of the clear, before the new key", Fault::replace, true, false},
        {"after the new key, before the emptied history's rename", Fault::replace, false, false},
        {"after the rename, before the record of the clear goes", Fault::keepClearingRecord, false, false},
        {"after the new key, with the keyring locked at the next start", Fault::replace, false, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // All rows share one fixture, so the folder and the key are reset; otherwise traces of the
        // previous row could finish or spoil this clear.
        ASSERT_TRUE(QDir(QFileInfo(path()).absolutePath()).removeRecursively());
        keys->setKey(1);
        files->fault = Fault::none;
        ASSERT_TRUE(klarinto::test::waitOn(open()->saveHistory({newer, older}, false)));
        const QByteArray before = fileBytes();

        files->fault = row.fault;
        // The answer is not looked at, since after a kill nobody would get one; only what is left
        // on disk and in the key store counts.
        klarinto::test::waitOn(open()->saveHistory({}, true));
        files->fault = Fault::none;
        if (row.oldKeyStays) keys->setKey(1);

        if (row.lockedAtNextStart) keys->fail(Code::keyStoreUnavailable);
        auto store = open();
        // Empty even with the keyring locked: the records being cleared must not come back on
        // screen while the clear waits.
        EXPECT_TRUE(store->records().isEmpty());
        EXPECT_FALSE(store->protectsUnreadableExistingFile());
        if (row.lockedAtNextStart) {
            EXPECT_EQ(store->persistenceWarning(), DictationHistoryStore::failedWriteWarning);
            // Not setKey(1) here, because that would bring back the key the history was sealed
            // under before the clear.
            keys->recover();
        } else {
            EXPECT_TRUE(store->persistenceWarning().isEmpty());
        }
        // In the locked row this save is also the first chance to finish the clear. The list
        // holding only newest shows that the old records were not merged in.
        ASSERT_TRUE(klarinto::test::waitOn(store->addRecord(newest)));
        EXPECT_EQ(store->records(), QList{newest});
        EXPECT_TRUE(store->persistenceWarning().isEmpty());
        EXPECT_THROW(openHistory(before, keys->key()), HistoryEncryptionError);
        // The record of the clear and any staging copy have to be gone as well.
        EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("dictation-history.json")});
        store.reset();
        // If the record of the clear were still honoured, this second start would empty the
        // history again and lose newest.
        EXPECT_EQ(open()->records(), QList{newest});
    }
}

// A clear that fails before its new key takes nothing away: the history stays as it is shown, and no
// later start clears it behind the user's back.
TEST_F(HistoryStoreTest, AClearThatFailsBeforeItsNewKeyLeavesTheHistoryForGood)
{
    ASSERT_TRUE(klarinto::test::waitOn(open()->saveHistory({newer, older}, false)));
    auto store = open();
    // The failure comes before the key is replaced, so unlike in the previous test there is no
    // half-done clear to finish.
    keys->fail(Code::keyStoreUnavailable);
    EXPECT_FALSE(klarinto::test::waitOn(store->saveHistory({}, true)));
    EXPECT_EQ(store->records(), (QList{newer, older}));
    store.reset();
    keys->setKey(1);
    EXPECT_EQ(open()->records(), (QList{newer, older}));
    // The record of the clear has been taken back too; if it stayed, a later start with a working
    // key would carry the clear out.
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("dictation-history.json")});
}

TEST_F(HistoryStoreTest, ARecordTheFileCouldNotReadBackIsRefusedAndNeverWritten)
{
    auto store = open();
    ASSERT_TRUE(klarinto::test::waitOn(store->addRecord(older)));
    const QByteArray before = fileBytes();
    // Copies newer and spoils one field, so that field alone can be the reason for the refusal.
    auto bad = [](auto change) {
        auto r = newer;
        change(r);
        return r;
    };
    // NaN and infinity cannot be written as JSON numbers, and a plain ISO date has a four-digit
    // year. Such a record has to be stopped before the write, because one of them could make the
    // whole file unreadable at the next start.
    const struct {
        const char *name;
        DictationHistoryRecord record;
    } rows[] = {
        {"no date", bad([](auto &r) { r.createdAt = QDateTime(); })},
        {"a date past the year 9999", bad([](auto &r) { r.createdAt = QDateTime(QDate(10000, 1, 1), {}, Qt::UTC); })},
        {"a duration that is not a number", bad([](auto &r) { r.captureDuration = std::nan(""); })},
        {"an infinite duration", bad([](auto &r) { r.captureDuration = INFINITY; })},
        {"a word count past the largest", bad([](auto &r) { r.wordCount = maxHistoryWordCount + 1; })},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(klarinto::test::waitOn(store->addRecord(row.record)));
        // One bad record makes the whole list refused, including the good one beside it; nothing
        // is silently left out.
        EXPECT_FALSE(klarinto::test::waitOn(store->saveHistory({row.record, older}, false)));
        EXPECT_EQ(store->persistenceWarning(), DictationHistoryStore::failedWriteWarning);
        EXPECT_EQ(store->records(), QList{older});
        EXPECT_EQ(fileBytes(), before);
    }
    // The history stays readable at the next start.
    store.reset();
    store = open();
    EXPECT_EQ(store->records(), QList{older});
    // The warning belonged to the store that refused the records, so a fresh start on the intact
    // file has none.
    EXPECT_TRUE(store->persistenceWarning().isEmpty());
}

TEST_F(HistoryStoreTest, WordsOfADayFollowEveryChangeOfTheHistory)
{
    const HistoryCalendar amsterdam{QTimeZone("Europe/Amsterdam"), Qt::Monday, QLocale(QStringLiteral("nl_NL"))};
    const HistoryCalendar tokyo{QTimeZone("Asia/Tokyo"), Qt::Monday, QLocale(QStringLiteral("nl_NL"))};
    // Noon UTC is 13:00 in Amsterdam and 21:00 in Tokyo, so it means 11 March in both calendars.
    const QDateTime day = QDateTime::fromString(QStringLiteral("2025-03-11T12:00:00Z"), Qt::ISODate);
    auto late = record("55555555-5555-4555-8555-555555555555", "2025-03-11T20:00:00Z", "een twee drie vier");
    auto store = open();
    EXPECT_EQ(store->wordsOnDay(day, amsterdam), 0);
    ASSERT_TRUE(klarinto::test::waitOn(store->addRecord(newer))); // 3 words, 09:00 in Amsterdam
    EXPECT_EQ(store->wordsOnDay(day, amsterdam), 3);
    ASSERT_TRUE(klarinto::test::waitOn(store->addRecord(late))); // 21:00 in Amsterdam, 05:00 next day in Tokyo
    // Three words of newer and four of late.
    EXPECT_EQ(store->wordsOnDay(day, amsterdam), 7);
    // In Tokyo late falls on 12 March, which leaves only the three words of newer.
    EXPECT_EQ(store->wordsOnDay(day, tokyo), 3);
    // Asked again after Tokyo, so that a count remembered for one calendar cannot answer for
    // another.
    EXPECT_EQ(store->wordsOnDay(day, amsterdam), 7);
    ASSERT_TRUE(klarinto::test::waitOn(store->deleteRecord(newer.id)));
    // Seven less the three words of newer; a count kept from before the deletion would still say
    // 7.
    EXPECT_EQ(store->wordsOnDay(day, amsterdam), 4);
}

TEST_F(HistoryStoreTest, AKeyStoreThatIsNotThereYetDoesNotLockTheHistory)
{
    writeFile(sealHistory(encodeHistoryRecords({newer, older}), keys->key()));
    const QByteArray before = fileBytes();
    // This code means the key may come later, so the file is not treated as unreadable.
    // Code::keychain at the same point does lead to protection.
    keys->fail(Code::keyStoreUnavailable);

    auto store = open();
    EXPECT_FALSE(store->protectsUnreadableExistingFile());
    EXPECT_EQ(store->persistenceWarning(), DictationHistoryStore::failedWriteWarning);
    // The list is empty although the file holds two records, which is why the next save must be
    // refused: it would write a history without them.
    EXPECT_TRUE(store->records().isEmpty());
    EXPECT_FALSE(klarinto::test::waitOn(store->addRecord(newest)));
    EXPECT_EQ(fileBytes(), before);

    // The keyring has been unlocked: the history opens and the new dictation joins it.
    keys->setKey(1);
    // Before adding, the store has to open the file it could not open at the start. The result
    // then has three records and not just the new one.
    ASSERT_TRUE(klarinto::test::waitOn(store->addRecord(newest)));
    EXPECT_TRUE(store->persistenceWarning().isEmpty());
    EXPECT_EQ(store->records(), (QList{newest, newer, older}));
    EXPECT_EQ(storedRecords(), (QList{newest, newer, older}));
}

TEST_F(HistoryStoreTest, AListMadeBeforeTheHistoryCouldBeOpenedDoesNotDropIt)
{
    writeFile(sealHistory(encodeHistoryRecords({newer, older}), keys->key()));
    keys->fail(Code::keyStoreUnavailable);
    auto store = open();

    // Taken while the store shows nothing, so the list holds newest alone and knows nothing of the
    // two records on disk.
    QList<DictationHistoryRecord> list = store->records();
    list.prepend(newest);
    keys->setKey(1);
    // Saved literally, this list would erase newer and older. As it is not a clear, the store
    // merges it with the history it can now open.
    ASSERT_TRUE(klarinto::test::waitOn(store->saveHistory(list, false)));
    EXPECT_EQ(storedRecords(), (QList{newest, newer, older}));
}

TEST_F(HistoryStoreTest, UpdatesAndDeletionsRewriteOnlyWhatChanged)
{
    auto store = open();
    ASSERT_TRUE(klarinto::test::waitOn(store->saveHistory({newer, older}, false)));
    // A write needs the key, so an unchanged count shows that the next three updates wrote
    // nothing.
    const int callsBefore = keys->calls;

    // Only white space is left of this text, which is refused rather than stored as an empty
    // transcript.
    EXPECT_FALSE(klarinto::test::waitOn(store->updateTranscript(older.id, QStringLiteral(" \n\t "))));
    // No record with this id is in the history, so the update answers false and does not add one.
    EXPECT_FALSE(klarinto::test::waitOn(store->updateTranscript(newest.id, QStringLiteral("iets"))));
    // After trimming this equals the stored transcript, which counts as success without a write.
    EXPECT_TRUE(klarinto::test::waitOn(store->updateTranscript(older.id, QStringLiteral("  eerste dictaat\n"))));
    EXPECT_EQ(keys->calls, callsBefore);

    // The text is stored trimmed and its words are counted again, giving 4.
    ASSERT_TRUE(klarinto::test::waitOn(store->updateTranscript(older.id, QStringLiteral(" nu met vier woorden "))));
    auto updated = older;
    updated.transcript = QStringLiteral("nu met vier woorden");
    updated.wordCount = 4;
    EXPECT_EQ(store->records(), (QList{newer, updated}));
    EXPECT_EQ(storedRecords(), (QList{newer, updated}));

    const QByteArray before = fileBytes();
    EXPECT_TRUE(klarinto::test::waitOn(store->deleteRecord(newest.id)));
    // Deleting an id that is not there still succeeds and writes the file anew. The bytes differ
    // although the records are the same.
    EXPECT_NE(fileBytes(), before);
    EXPECT_TRUE(klarinto::test::waitOn(store->deleteRecord(newer.id)));
    EXPECT_EQ(storedRecords(), QList{updated});
}

TEST_F(HistoryStoreTest, OperationsAskedForTogetherEachSeeTheOnesBefore)
{
    // No operation waits for the previous one here, as happens when dictations follow each other fast.
    auto store = std::make_unique<DictationHistoryStore>(keys, path(), files);
    auto first = store->addRecord(older);
    auto second = store->addRecord(newer);
    // Can only succeed if the first addition has been carried out, because an update of an unknown
    // id answers false.
    auto update = store->updateTranscript(older.id, QStringLiteral("bijgewerkt"));
    auto third = store->addRecord(newest);
    EXPECT_TRUE(klarinto::test::waitOn(first));
    EXPECT_TRUE(klarinto::test::waitOn(second));
    EXPECT_TRUE(klarinto::test::waitOn(update));
    EXPECT_TRUE(klarinto::test::waitOn(third));
    auto updated = older;
    updated.transcript = QStringLiteral("bijgewerkt");
    updated.wordCount = 1;
    // Each save writes the whole list, so an operation working from an outdated list would have
    // lost an earlier record or the update.
    EXPECT_EQ(storedRecords(), (QList{newest, newer, updated}));
}

TEST_F(HistoryStoreTest, AStoreDestroyedDuringAWriteFinishesTheWriteAndAnswersNobody)
{
    // Puts a file that opens in place first, so storedRecords works below even if the pending
    // write never starts.
    writeFile(sealHistory(encodeHistoryRecords({}), keys->key()));
    // Gone while its load may not even have started.
    std::make_unique<DictationHistoryStore>(keys, path(), files).reset();

    auto store = open();
    auto pending = store->addRecord(older);
    auto queued = store->addRecord(newer);
    store.reset();
    // The caller still gets an answer, false, even when the write did reach the disk.
    EXPECT_FALSE(klarinto::test::waitOn(pending));
    // Either the write never started or it reached the disk whole.
    const auto stored = storedRecords();
    // A list with newer in it fails: the queued addition must not run once the store is gone.
    EXPECT_TRUE(stored.isEmpty() || stored == QList{older});
    // Whichever way it went, no staging copy may be left behind.
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("dictation-history.json")});
}
