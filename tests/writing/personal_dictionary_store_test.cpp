/*
 * Drives the personal dictionary store and its repository against a real file in a temporary
 * folder. A change goes into the store's list, gets a revision number and is saved asynchronously
 * through the repository; the tests then compare the list, the revision and the bytes on disk.
 * Time comes from a VirtualClock, so loads and saves make progress when a test calls settle() or
 * advance(), and a check on the file has to come after that. The fixture builds a new folder,
 * repository and store for each test.
 */
#include "writing/personal_dictionary_file_format.h"
#include "writing/personal_dictionary_store.h"

#include "foundation/clock.h"
#include "support/task_wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace klarinto;

namespace {

// Each call makes a new random id, so two calls with the same spelling give two different entries.
// A test that wants to change or delete an entry later has to keep the returned value.
PersonalDictionaryEntry entry(const QString &spelling, QStringList forms = {}, bool enabled = true)
{
    return {QUuid::createUuid(),
            spelling,
            std::move(forms),
            PersonalDictionaryCategory::term,
            enabled,
            PersonalDictionaryOrigin::manual};
}

int mode(const QString &path)
{
    struct stat info {};
    // A failed stat gives -1, which equals no permission value, so a missing file fails the
    // comparison instead of passing as mode 0.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

// The caller starts this coroutine without awaiting it, so the target of the result pointer must
// stay alive until the save has finished. The repository and entries are taken by value and live
// in the coroutine itself.
QCoro::Task<> saveInto(std::shared_ptr<PersonalDictionaryRepository> repository, PersonalDictionaryEntries entries,
                       qint64 revision, PersonalDictionarySaveResult *result)
{
    std::optional<PersonalDictionarySaveResult> saved;
    co_await klarinto::test::storeOrFail(repository->save(std::move(entries), revision), &saved);
    // If no outcome was stored, the caller's initial value stays in place. That value should
    // therefore be a failure.
    if (saved) *result = *saved;
}

QStringList spellings(const PersonalDictionaryEntries &entries)
{
    QStringList result;
    for (const auto &e : entries) result.append(e.preferredSpelling);
    return result;
}

// A repository whose load takes a second of virtual time, to act while it runs.
class SlowLoadingRepository : public PersonalDictionaryRepository
{
public:
    // The base class is initialised first and gets a copy of the clock; only then is the parameter
    // moved into m_clock. Both end up on the same clock.
    SlowLoadingRepository(QString path, std::shared_ptr<VirtualClock> clock)
        : PersonalDictionaryRepository(std::move(path), clock), m_clock(std::move(clock))
    {}

    // The file is read after the sleep, not before it, so the load sees whatever is on disk once
    // the second has passed.
    QCoro::Task<PersonalDictionaryLoadResult> load() override
    {
        co_await m_clock->sleep(std::chrono::seconds(1));
        QCoro::Task<PersonalDictionaryLoadResult> loading = PersonalDictionaryRepository::load();
        co_return co_await std::move(loading);
    }

private:
    std::shared_ptr<VirtualClock> m_clock;
};

// A store on a dictionary file in a fresh folder; the file is written only when a test says so.
class DictionaryFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // The Klarinto folder doesn't exist yet; only writeFile or a save creates it.
        path = folder.filePath(QStringLiteral("Klarinto/personal-dictionary.json"));
        makeStore();
    }

    // Saves still on their way finish before the folder goes.
    void TearDown() override { VirtualClock::settle(); }

    void makeStore(bool slowLoad = false)
    {
        // The old store goes before the new one is built, so the fixture never has two stores on
        // the same path at once.
        store.reset();
        repository = slowLoad ? std::make_shared<SlowLoadingRepository>(path, clock)
                              : std::make_shared<PersonalDictionaryRepository>(path, clock);
        store = std::make_unique<PersonalDictionaryStore>(repository);
    }

    void writeFile(const QByteArray &bytes)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    QByteArray fileBytes() const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    PersonalDictionaryEntries fileEntries() const
    {
        auto envelope = decodePersonalDictionaryEnvelope(fileBytes());
        // A missing file and one that can't be decoded both give an empty list, so this helper
        // proves something only when entries are expected.
        return envelope ? envelope->entries : PersonalDictionaryEntries{};
    }

    void load()
    {
        store->load();
        // load() on the store only starts the work; settling lets it finish before the check.
        VirtualClock::settle();
        // A failed ASSERT in a helper leaves only the helper, so the test body carries on after
        // it.
        ASSERT_TRUE(store->isLoaded());
    }

    QTemporaryDir folder;
    QString path;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<PersonalDictionaryRepository> repository;
    std::unique_ptr<PersonalDictionaryStore> store;
};

} // namespace

TEST_F(DictionaryFixture, NoFileGivesAnEmptyDictionaryAndTouchesNothing)
{
    int loaded = 0;
    // Connected before the load, so the one expected signal can't be missed.
    QObject::connect(store.get(), &PersonalDictionaryStore::isLoadedChanged, [&] { ++loaded; });
    load();
    store->load(); // only the first request reads
    VirtualClock::settle();
    EXPECT_EQ(loaded, 1);
    EXPECT_TRUE(store->entries().isEmpty());
    EXPECT_TRUE(store->errorMessage().isEmpty());
    // The folder is checked rather than the file: loading mustn't even create the directory.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(path).path()));
}

TEST_F(DictionaryFixture, LoadingCleansTheFileAndSavesItAtOnce)
{
    // The two forms differ only in case and count as the same one; the first spelling is kept.
    auto twice = entry(QStringLiteral("Velotrix"), {QStringLiteral("velo trix"), QStringLiteral("Velo trix")});
    auto zebra = entry(QStringLiteral("zebra"));
    writeFile(encodePersonalDictionaryEnvelope({zebra, entry(QStringLiteral("  ")), twice}));
    load();
    // File order, not dictionary order; the blank entry is gone and the repeated form too.
    EXPECT_EQ(spellings(store->entries()), (QStringList{QStringLiteral("zebra"), QStringLiteral("Velotrix")}));
    EXPECT_EQ(store->entries()[1].spokenForms, QStringList{QStringLiteral("velo trix")});
    // Cleaning counts as a change for the revision and is saved, but the user did nothing, so
    // there is nothing to undo.
    EXPECT_EQ(store->revision(), 1);
    EXPECT_FALSE(store->canUndoLastChange());
    EXPECT_EQ(repository->latestSavedRevision(), 1);
    EXPECT_EQ(fileEntries(), store->entries());
    // Access is for the owner alone, on the file and on its folder, although writeFile created
    // both without asking for a mode.
    EXPECT_EQ(mode(path), 0600);
    EXPECT_EQ(mode(QFileInfo(path).path()), 0700);

    // An upsert that changes no entry still sorts, so it is a change that can be undone.
    store->upsert(zebra);
    EXPECT_EQ(spellings(store->entries()), (QStringList{QStringLiteral("Velotrix"), QStringLiteral("zebra")}));
    EXPECT_TRUE(store->canUndoLastChange());
}

TEST_F(DictionaryFixture, ChangesAreUndoableOnceAndSavedInOrder)
{
    load();
    int entriesChanged = 0;
    QObject::connect(store.get(), &PersonalDictionaryStore::entriesChanged, [&] { ++entriesChanged; });
    const auto banaan = entry(QStringLiteral("Banaan"));
    store->upsert(entry(QStringLiteral("citroen")));
    store->upsert(banaan);
    store->upsert(entry(QStringLiteral("appel")));
    // Sorting ignores case; by plain character codes "Banaan" would come before "appel".
    EXPECT_EQ(spellings(store->entries()),
              (QStringList{QStringLiteral("appel"), QStringLiteral("Banaan"), QStringLiteral("citroen")}));

    // No change: no snapshot, no revision, no save.
    const qint64 revision = store->revision();
    // Five calls without effect: a blank spelling, an identical entry, a state already set, and
    // two unknown ids. The signal count stays at the three upserts above.
    store->upsert(entry(QStringLiteral(" \n ")));
    store->upsert(banaan);
    store->setEnabled(true, banaan.id);
    store->setEnabled(false, QUuid::createUuid());
    store->deleteEntry(QUuid::createUuid());
    EXPECT_EQ(store->revision(), revision);
    EXPECT_EQ(entriesChanged, 3);

    store->setEnabled(false, banaan.id);
    store->undoLastChange();
    EXPECT_TRUE(store->entries()[1].isEnabled);
    EXPECT_FALSE(store->canUndoLastChange());
    store->undoLastChange(); // one level only
    EXPECT_TRUE(store->entries()[1].isEnabled);
    store->deleteEntry(banaan.id);
    // Disabling, undoing and deleting add one each. An undo is a new revision, not a step back to
    // the old number, while the second undo had nothing to restore and adds none.
    EXPECT_EQ(store->revision(), revision + 3);

    VirtualClock::settle();
    EXPECT_EQ(repository->latestSavedRevision(), store->revision());
    EXPECT_EQ(fileEntries(), store->entries());
}

TEST_F(DictionaryFixture, AnOlderSnapshotNeverReplacesANewerFile)
{
    auto save = [&](const PersonalDictionaryEntries &entries, qint64 revision) {
        // Starting from a failure means a save that never completes can't look like a success,
        // which is nullopt.
        PersonalDictionarySaveResult result = PersonalDictionaryRepositoryFailure{};
        saveInto(repository, entries, revision, &result);
        VirtualClock::settle();
        return result;
    };
    const PersonalDictionaryEntries newer{entry(QStringLiteral("nieuw"))};
    EXPECT_EQ(save(newer, 4), std::nullopt);
    EXPECT_EQ(save({entry(QStringLiteral("oud"))}, 3), std::nullopt); // no error, nothing written
    EXPECT_EQ(fileEntries(), newer);
    const PersonalDictionaryEntries again{entry(QStringLiteral("opnieuw"))};
    // An equal revision is written again; only a lower one, like 3 after 4, is skipped.
    EXPECT_EQ(save(again, 4), std::nullopt);
    EXPECT_EQ(fileEntries(), again);
    EXPECT_EQ(repository->latestSavedRevision(), 4);
}

TEST_F(DictionaryFixture, AFailedSaveIsReportedAndTheNextSaveWritesEverything)
{
    load();
    // A file where the folder belongs: the folder cannot be made.
    QFile blocker(QFileInfo(path).path());
    // Creating this file works because loading without a dictionary made no folder at that path.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    store->upsert(entry(QStringLiteral("eerste")));
    VirtualClock::settle();
    EXPECT_EQ(store->errorMessage(), PersonalDictionaryStore::saveFailedMessage());
    // The revision counts as saved only after a successful write, so it is still 0 although the
    // entry is in the store.
    EXPECT_EQ(repository->latestSavedRevision(), 0);

    ASSERT_TRUE(QFile::remove(blocker.fileName()));
    store->upsert(entry(QStringLiteral("tweede")));
    VirtualClock::settle();
    // A save carries the whole list, not just the latest change. That is how "eerste" reaches the
    // disk with the second save, without a retry of the first.
    EXPECT_EQ(spellings(fileEntries()), (QStringList{QStringLiteral("eerste"), QStringLiteral("tweede")}));
    // A later successful save does not clear the message; the views do.
    EXPECT_EQ(store->errorMessage(), PersonalDictionaryStore::saveFailedMessage());
    store->clearErrorMessage();
    EXPECT_TRUE(store->errorMessage().isEmpty());
}

TEST_F(DictionaryFixture, AnUnreadableFileIsKeptAsideBeforeTheFirstSave)
{
    // Three ways to be unreadable: another version number, text that isn't JSON, and a known
    // version with an incomplete entry.
    for (const QByteArray &bytes : {QByteArray(R"({"version":2,"entries":[]})"), QByteArray("niet json"),
                                    QByteArray(R"({"version":1,"entries":[{"id":"x"}]})")}) {
        SCOPED_TRACE(bytes.toStdString());
        // Clears the previous round's files, which would otherwise upset the file count at the
        // end; writeFile makes the folder again.
        QDir(folder.path()).removeRecursively();
        writeFile(bytes);
        makeStore();
        load();
        EXPECT_EQ(store->errorMessage(), PersonalDictionaryStore::loadFailedMessage());
        EXPECT_TRUE(store->entries().isEmpty());
        store->load(); // no retry
        VirtualClock::settle();
        // Neither the failed load nor the second request touches the file. It is moved aside only
        // when there is something to save.
        EXPECT_EQ(fileBytes(), bytes);

        store->upsert(entry(QStringLiteral("Velotrix")));
        VirtualClock::settle();
        // The name contains a UTC time stamp. It can be a constant here because the test never
        // advances the virtual clock.
        const QString aside =
            QFileInfo(path).dir().filePath(QStringLiteral("personal-dictionary.unreadable-20260105T090000Z.json"));
        QFile kept(aside);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), bytes);
        EXPECT_EQ(mode(aside), 0600);
        EXPECT_EQ(spellings(fileEntries()), QStringList{QStringLiteral("Velotrix")});

        // Only the unreadable file is kept aside, once.
        store->upsert(entry(QStringLiteral("Tweede")));
        VirtualClock::settle();
        // The kept file and the new dictionary make two; setting a file aside at the second save
        // would make it three.
        EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files).size(), 2);
    }
}

TEST_F(DictionaryFixture, ChangesBeforeTheFirstLoadWaitForIt)
{
    const auto onFile = entry(QStringLiteral("Bestaand"));
    writeFile(encodePersonalDictionaryEnvelope({onFile}));
    // With the slow repository the load stays open until the clock has moved a full second, which
    // leaves room to act halfway.
    makeStore(true);

    // A change before anybody asked for the load starts it and waits for it.
    EXPECT_TRUE(store->learnCorrection(QStringLiteral("velo trix"), QStringLiteral("Velotrix"),
                                       PersonalDictionaryCategory::brand));
    EXPECT_TRUE(store->hasStartedLoading());
    // The load is already running, so this neither starts a second one nor restarts the wait: two
    // steps of 500 ms are still enough.
    store->load();
    clock->advance(std::chrono::milliseconds(500));
    store->setEnabled(false, onFile.id);
    store->undoLastChange();
    store->setEnabled(false, onFile.id);
    // Waiting changes are invisible until the load is done. The true from learnCorrection says the
    // correction was accepted, not that it is in the list.
    EXPECT_TRUE(store->entries().isEmpty());
    EXPECT_EQ(store->revision(), 0);
    // An import is refused with a message rather than counted against the list before loading.
    EXPECT_EQ(store->importEntries({entry(QStringLiteral("Import"))}), std::nullopt);
    EXPECT_EQ(store->errorMessage(), PersonalDictionaryStore::stillLoadingMessage());
    VirtualClock::settle();
    // Saving now would overwrite the file with a list that lacks "Bestaand".
    EXPECT_EQ(repository->latestSavedRevision(), 0);

    clock->advance(std::chrono::milliseconds(500));
    VirtualClock::settle();
    ASSERT_TRUE(store->isLoaded());
    // The refusal message goes away by itself once loading is done, unlike the message about a
    // failed save.
    EXPECT_TRUE(store->errorMessage().isEmpty());
    EXPECT_EQ(spellings(store->entries()), (QStringList{QStringLiteral("Bestaand"), QStringLiteral("Velotrix")}));
    EXPECT_FALSE(store->entries()[0].isEnabled);
    // The waiting changes are replayed in order, one revision each: learn, disable, undo, disable.
    // The undo reverses the first disable, and the second leaves "Bestaand" switched off.
    EXPECT_EQ(store->revision(), 4);
    EXPECT_EQ(repository->latestSavedRevision(), 4);
    EXPECT_EQ(fileEntries(), store->entries());
}

TEST_F(DictionaryFixture, AChangeBeforeAnyLoadStartsItAndKeepsTheFile)
{
    const auto onFile = entry(QStringLiteral("Bestaand"));
    writeFile(encodePersonalDictionaryEnvelope({onFile}));
    // The upsert comes before any load() call. If it were saved straight away, the file would hold
    // only "Nieuw".
    store->upsert(entry(QStringLiteral("Nieuw")));
    EXPECT_TRUE(store->hasStartedLoading());
    VirtualClock::settle();
    ASSERT_TRUE(store->isLoaded());
    EXPECT_EQ(spellings(fileEntries()), (QStringList{QStringLiteral("Bestaand"), QStringLiteral("Nieuw")}));
    // The replayed change can be undone like any other, whereas the clean-up after a load can't.
    EXPECT_TRUE(store->canUndoLastChange());
}

TEST_F(DictionaryFixture, LearningACorrection)
{
    load();
    const auto brand = PersonalDictionaryCategory::brand;
    EXPECT_TRUE(store->learnCorrection(QStringLiteral(" velo trix "), QStringLiteral("Velotrix"), brand));
    ASSERT_EQ(store->entries().size(), 1);
    // A copy, since the store's list changes further on and the id is needed again then.
    const PersonalDictionaryEntry learned = store->entries().front();
    EXPECT_EQ(learned.preferredSpelling, QStringLiteral("Velotrix"));
    EXPECT_EQ(learned.spokenForms, QStringList{QStringLiteral("velo trix")});
    EXPECT_EQ(learned.origin, PersonalDictionaryOrigin::confirmedSuggestion);
    EXPECT_TRUE(learned.isEnabled);

    const qint64 revision = store->revision();
    EXPECT_TRUE(store->learnCorrection(QStringLiteral("velo trix"), QStringLiteral("Velotrix"), brand));
    // Both texts are compared without regard to case, so this is already known: the call succeeds
    // but makes no new revision.
    EXPECT_TRUE(store->learnCorrection(QStringLiteral("VELO TRIX"), QStringLiteral("velotrix"), brand));
    EXPECT_EQ(store->revision(), revision);

    // Blank or over-long input is refused and changes nothing.
    EXPECT_FALSE(store->learnCorrection(QStringLiteral(" "), QStringLiteral("Velotrix"), brand));
    EXPECT_FALSE(store->learnCorrection(QStringLiteral("velo"), QStringLiteral("\n"), brand));
    // The spelling may have 80 characters and the heard text 120, both inclusive. The calls with
    // 81 and 121 fail, while the one at exactly 120 and 80 adds an entry and the only new
    // revision.
    EXPECT_FALSE(store->learnCorrection(QStringLiteral("velo"), QString(81, u'x'), brand));
    EXPECT_FALSE(store->learnCorrection(QString(121, u'x'), QStringLiteral("Velotrix"), brand));
    EXPECT_TRUE(store->learnCorrection(QString(120, u'x'), QString(80, u'y'), brand));
    EXPECT_EQ(store->revision(), revision + 1);

    // A disabled entry with twelve forms is enabled and re-categorised, but gains no form.
    auto full = entry(QStringLiteral("Velotrix"), {}, false);
    for (int i = 0; i < 12; ++i) full.spokenForms.append(QStringLiteral("vorm %1").arg(i));
    // Taking over the id makes the upsert replace the learned entry instead of adding a second
    // "Velotrix".
    full.id = learned.id;
    store->upsert(full);
    EXPECT_TRUE(
        store->learnCorrection(QStringLiteral("nieuw"), QStringLiteral("VELOTRIX"), PersonalDictionaryCategory::name));
    // Still the first entry, because the long spelling of y's added above sorts after it.
    const auto &updated = store->entries().front();
    EXPECT_EQ(updated.preferredSpelling, QStringLiteral("Velotrix"));
    EXPECT_EQ(updated.spokenForms, full.spokenForms);
    EXPECT_TRUE(updated.isEnabled);
    EXPECT_EQ(updated.category, PersonalDictionaryCategory::name);
    // The replacement came in as manual, so learning sets the origin as well as the category.
    EXPECT_EQ(updated.origin, PersonalDictionaryOrigin::confirmedSuggestion);
}

TEST_F(DictionaryFixture, ImportingOnlyKnownOrInvalidEntriesChangesNothing)
{
    load();
    store->upsert(entry(QStringLiteral("Velotrix"), {QStringLiteral("velo trix")}));
    const qint64 revision = store->revision();
    // The first entry matches the stored one apart from case, in spelling and in form; the second
    // is blank.
    const auto counts = store->importEntries(
        {entry(QStringLiteral("VELOTRIX"), {QStringLiteral("Velo Trix")}), entry(QStringLiteral("  "))});
    // Two entries go in, yet the counts add up to one, so their sum needn't equal the number
    // offered.
    EXPECT_EQ(counts, (PersonalDictionaryImportCounts{0, 0, 1}));
    EXPECT_EQ(store->revision(), revision);

    const auto added = store->importEntries({entry(QStringLiteral("Nieuw"))});
    EXPECT_EQ(added, (PersonalDictionaryImportCounts{1, 0, 0}));
    // A successful import is a single change: one revision and one undo step.
    EXPECT_EQ(store->revision(), revision + 1);
    EXPECT_TRUE(store->canUndoLastChange());
}
