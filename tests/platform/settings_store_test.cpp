/*
 * Runs one contract against both QSettingsStore and InMemorySettingsStore, then tests each store
 * for what it alone can show. The in-memory store fails on request, so a table of writes there
 * settles which failure is told and where. The QSettingsStore tests work in temporary folders and
 * cause failures through what lies at the file's path: damaged bytes, missing rights, a folder or
 * a file in the way. They compare the store's answers with the bytes and names on disk, because a
 * store that only remembered a value would give the same answers.
 */
#include "platform/settings_store.h"
#include "support/in_memory_settings_store.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace klarinto;

namespace {

// The same contract holds for the real store and the fake the other tests rely on.
class SettingsStoreContractTest : public ::testing::TestWithParam<bool>
{
protected:
    // The parameter picks the backend: true gives the store on a file, false the fake. googletest
    // builds a new fixture for each test, so no stored value passes from one test to the next.
    void SetUp() override
    {
        if (GetParam())
            m_store = std::make_unique<QSettingsStore>(m_folder.filePath(QStringLiteral("Klarinto.ini")));
        else
            m_store = std::make_unique<InMemorySettingsStore>();
    }

    // Declared before the store and so destroyed after it: the store is gone before its folder is
    // deleted.
    QTemporaryDir m_folder;
    // Held through the base class, so the contract can use only what both stores offer.
    std::unique_ptr<SettingsStore> m_store;
};

} // namespace

TEST_P(SettingsStoreContractTest, DefaultsStayApartFromStoredValues)
{
    SettingsStore &store = *m_store;
    // The default comes before any stored value, so the first reading below can only be the
    // default.
    store.registerDefaults({{SettingsKey::writingStyleLevel, QStringLiteral("polished")},
                            {SettingsKey::dictationShortcutScheme, QStringLiteral("function")}});
    EXPECT_EQ(store.stringValue(SettingsKey::writingStyleLevel), QStringLiteral("polished"));
    // A default answers reads but does not count as stored. Code that asks whether the user ever
    // chose something relies on this difference.
    EXPECT_FALSE(store.hasStoredValue(SettingsKey::writingStyleLevel));

    store.setValue(SettingsKey::writingStyleLevel, QStringLiteral("exact"));
    EXPECT_EQ(store.stringValue(SettingsKey::writingStyleLevel), QStringLiteral("exact"));
    EXPECT_TRUE(store.hasStoredValue(SettingsKey::writingStyleLevel));

    // Removing takes away the stored value and leaves the default registered, so the reading goes
    // from "exact" back to "polished" and not to an empty string.
    store.remove(SettingsKey::writingStyleLevel);
    EXPECT_EQ(store.stringValue(SettingsKey::writingStyleLevel), QStringLiteral("polished"));
    EXPECT_FALSE(store.hasStoredValue(SettingsKey::writingStyleLevel));

    // Keys without a default read as nothing: false, 0 and "".
    EXPECT_FALSE(store.value(SettingsKey::hasCompletedOnboarding).isValid());
    EXPECT_FALSE(store.boolValue(SettingsKey::hasCompletedOnboarding));
    EXPECT_EQ(store.integerValue(SettingsKey::initialPermissionRequestVersion), 0);
    // A stored false is still a stored value: the launch must not overwrite it.
    store.setValue(SettingsKey::dashboardShowsExtended, false);
    // Presence is what counts here, not truth: boolValue would give false both for this key and
    // for one never stored.
    EXPECT_TRUE(store.hasStoredValue(SettingsKey::dashboardShowsExtended));
}

TEST_P(SettingsStoreContractTest, ChangeSignalFollowsTheEffectiveValue)
{
    SettingsStore &store = *m_store;
    QStringList changed;
    // A connection to a plain lambda is direct, so the key is in the list by the time the call
    // that changed it returns.
    QObject::connect(&store, &SettingsStore::changed, [&changed](const QString &key) { changed.append(key); });
    // Registering a default changes the reading from nothing to "polished", so this call is the
    // first of the three that signal.
    store.registerDefaults({{SettingsKey::writingStyleLevel, QStringLiteral("polished")}});
    store.setValue(SettingsKey::writingStyleLevel, QStringLiteral("light"));
    store.setValue(SettingsKey::writingStyleLevel, QStringLiteral("light"));    // same value: silent
    store.remove(SettingsKey::writingStyleLevel);                               // back to the default
    store.remove(SettingsKey::writingStyleLevel);                               // nothing stored: silent
    store.setValue(SettingsKey::writingStyleLevel, QStringLiteral("polished")); // stored now, same reading: silent
    store.remove(SettingsKey::writingStyleLevel);                               // same reading: silent
    store.registerDefaults({{SettingsKey::writingStyleLevel, QStringLiteral("polished")}}); // unchanged
    // Three signals: nothing to "polished" when the default is registered, "polished" to "light"
    // with the first write, and "light" to "polished" with the first removal. The later write
    // stores "polished" over an equal default, so hasStoredValue would change but the reading does
    // not, and the signal follows the reading.
    EXPECT_EQ(changed, QStringList(3, SettingsKey::writingStyleLevel));
}

// The lambda names the instances, so a failure reads as
// Backends/SettingsStoreContractTest.<test>/QSettings or /InMemory instead of ending in a bare
// index.
INSTANTIATE_TEST_SUITE_P(Backends, SettingsStoreContractTest, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "QSettings" : "InMemory"; });

// Where a failed write is told: the program's own as the file's state, a change of the user's as that
// change, beside its control when the view there tells it; the file's unreadability over both. Any
// later write that succeeds ends a write failure.
TEST(SettingsStoreTest, AFailedWriteIsToldWhereItsChangeWasMadeUntilAWriteSucceeds)
{
    using Origin = SettingsStore::Origin;
    using Problem = SettingsStore::Problem;
    using Cause = SettingsStore::Cause;
    // One step of a row: who makes the write, and whether the fake is told to refuse it.
    struct Write {
        Origin origin;
        bool fails;
    };
    const QString location = InMemorySettingsStore::shownLocation;
    // Failed writes of the fake are expected to carry noSpace, while a row's starting problem is
    // given noPermission. With two different causes, a message built from the wrong failure shows
    // up as a mismatch.
    const QString notWritable = SettingsStore::notWritableMessage(Cause::noSpace, location);
    const QString notSaved = SettingsStore::changeNotSavedMessage(Cause::noSpace, location);
    const struct {
        const char *name;
        // A value of none means that startWith is not called and the store begins without a
        // problem.
        Problem atStart;
        QList<Write> writes;
        // What the main window has to tell after the last write of the row.
        Problem problem;
        QString message;
        // Kept apart from the problem because the two can differ: after a failed change at a
        // control there is no problem for the main window, yet the write did fail.
        bool writeFailed;
    } rows[] = {
        {"the program's own", Problem::none, {{Origin::program, true}}, Problem::notWritable, notWritable, true},
        {"a change in the main window", Problem::none, {{Origin::user, true}}, Problem::changeNotSaved, notSaved, true},
        {"a change at a control", Problem::none, {{Origin::userAtControl, true}}, Problem::none, {}, true},
        {"the program's own after a change at a control",
         Problem::none,
         {{Origin::userAtControl, true}, {Origin::program, true}},
         Problem::none,
         {},
         true},
        {"a change after the program's own",
         Problem::none,
         {{Origin::program, true}, {Origin::user, true}},
         Problem::changeNotSaved,
         notSaved,
         true},
        {"a change, then the program's own that is stored",
         Problem::none,
         {{Origin::user, true}, {Origin::program, false}},
         Problem::none,
         {},
         false},
        {"a change while the file cannot be read",
         Problem::unreadable,
         {{Origin::user, true}},
         Problem::unreadable,
         SettingsStore::unreadableMessage(Cause::noPermission, location),
         true},
        {"the program's own after a damaged file",
         Problem::damagedFileSetAside,
         {{Origin::program, true}},
         Problem::notWritable,
         notWritable,
         true},
        {"a damaged file, then a write that is stored",
         Problem::damagedFileSetAside,
         {{Origin::program, false}},
         Problem::damagedFileSetAside,
         SettingsStore::damagedFileMessage(),
         false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // A new store for each row, so no failure from the row before is still being told.
        InMemorySettingsStore store;
        if (row.atStart != Problem::none) store.startWith(row.atStart, Cause::noPermission);
        int step = 0;
        for (const Write &write : row.writes) {
            store.failsWrites = write.fails;
            // The counter gives each write of a row its own value, "1" and then "2", so no write
            // repeats the one before it. The return value reports this write alone, whatever
            // problem the store still tells.
            EXPECT_EQ(store.setValue(SettingsKey::writingStyleLevel, QString::number(++step), write.origin),
                      !write.fails);
        }
        EXPECT_EQ(store.problem(), row.problem);
        // Compared as std::string, because googletest prints that as readable text when the two
        // differ.
        EXPECT_EQ(store.problemMessage().toStdString(), row.message.toStdString());
        EXPECT_EQ(store.writeFailed(), row.writeFailed);
        // This message is there after a failed write of any origin, including those where the
        // problem is none or unreadable, so a control can show it by itself. Once a write has
        // succeeded it is empty.
        EXPECT_EQ(store.changeFailureMessage().toStdString(), (row.writeFailed ? notSaved : QString()).toStdString());
    }

    // Closing the main window's notice ends what it told, never what a control tells.
    InMemorySettingsStore store;
    store.failsWrites = true;
    store.setValue(SettingsKey::writingStyleLevel, QStringLiteral("exact"), Origin::userAtControl);
    // The failure belongs to a control, so the main window has nothing to dismiss and writeFailed
    // has to stay true.
    store.dismissProblem();
    EXPECT_TRUE(store.writeFailed());
    // The same write fails again, now as a change made in the main window. That moves the failure
    // to where dismissProblem can end it, and the second dismissal clears both the problem and
    // writeFailed.
    store.setValue(SettingsKey::writingStyleLevel, QStringLiteral("exact"), Origin::user);
    store.dismissProblem();
    EXPECT_EQ(store.problem(), Problem::none);
    EXPECT_FALSE(store.writeFailed());
}

TEST(QSettingsStoreTest, ValuesSurviveARestartAndDefaultsAreNeverWritten)
{
    QTemporaryDir folder;
    // The Klarinto folder does not exist yet, so the first write also has to create it.
    const QString file = folder.filePath(QStringLiteral("Klarinto/Klarinto.conf"));
    {
        // The inner scope destroys this store before the next one opens the file, as between two
        // runs of the program.
        QSettingsStore store(file);
        store.registerDefaults({{SettingsKey::dictationShortcutScheme, QStringLiteral("function")}});
        store.setValue(SettingsKey::hasCompletedOnboarding, true);
        store.setValue(SettingsKey::dashboardShowsExtended, false);
        store.setValue(SettingsKey::initialPermissionRequestVersion, 3);
        store.setValue(SettingsKey::writingStyleLevel, QStringLiteral("readyToWrite"));
    }
    // No defaults are registered on this store, so each value it returns must have been stored by
    // the first one.
    QSettingsStore reopened(file);
    EXPECT_TRUE(reopened.boolValue(SettingsKey::hasCompletedOnboarding));
    EXPECT_FALSE(reopened.boolValue(SettingsKey::dashboardShowsExtended));
    // The false reading above would look the same for a missing key; only this check shows that
    // the false itself was stored.
    EXPECT_TRUE(reopened.hasStoredValue(SettingsKey::dashboardShowsExtended));
    EXPECT_EQ(reopened.integerValue(SettingsKey::initialPermissionRequestVersion), 3);
    EXPECT_EQ(reopened.stringValue(SettingsKey::writingStyleLevel), QStringLiteral("readyToWrite"));
    EXPECT_FALSE(reopened.hasStoredValue(SettingsKey::dictationShortcutScheme));

    // The file is read directly as well, since a default that had been written out would otherwise
    // be seen only through the store's own account of it.
    QFile raw(file);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    EXPECT_FALSE(raw.readAll().contains("dictationShortcutScheme"));
}

TEST(QSettingsStoreTest, DefaultFileLivesInTheConfigHome)
{
    const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/somewhere/config");
    EXPECT_EQ(QSettingsStore::defaultFilePath(), QStringLiteral("/somewhere/config/Klarinto/Klarinto.conf"));
    qputenv("XDG_CONFIG_HOME", "relative/config"); // not absolute: ignored
    EXPECT_EQ(QSettingsStore::defaultFilePath(), QDir::homePath() + QStringLiteral("/.config/Klarinto/Klarinto.conf"));
    qputenv("XDG_CONFIG_HOME", previous);
}

namespace {

// Gives an empty array both for an empty file and for one that cannot be opened, so compare the
// result with content that is not empty; otherwise a missing file would pass.
QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first, so a test can name a path in a folder that is not there yet.
// The bytes are on file when it returns, because the local QFile closes as it goes out of scope. A
// failed assertion leaves only this helper, not the test that called it.
void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

// QSettings reads nearly anything as some keys and drops the rest; the next write would then replace
// the user's file with a file of defaults.
TEST(QSettingsStoreTest, AFileThatIsNotSettingsIsSetAsideUntouchedAndTheStoreStartsEmpty)
{
    // Left uninitialized because the loop below fills each byte.
    QByteArray random(2000, Qt::Uninitialized);
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    QRandomGenerator generator(39);
    for (char &byte : random) byte = char(generator.bounded(256));
    const struct {
        const char *name;
        // The row with zero bytes passes its length, because QByteArray would otherwise stop at
        // the first zero: 10 bytes for the section line, 28 for the key line and 3 zeros make 41.
        QByteArray bytes;
        // False for files the store has to accept as they are. Those rows guard against a check
        // that is too strict: quoted values with a comma, an empty file, comments, Windows line
        // ends and spaces around the equals sign.
        bool damaged;
    } rows[] = {
        {"2,000 random bytes", random, true},
        {"a zero byte", QByteArray("[General]\nhasCompletedOnboarding=true\n\0\0\0", 41), true},
        {"not UTF-8", "[General]\nwritingStyleLevel=\xff\xfe\n", true},
        {"a line that is no key", "[General]\nhasCompletedOnboarding=true\ngarbage\n", true},
        {"a section never closed", "[General\nhasCompletedOnboarding=true\n", true},
        {"what QSettings writes", "[General]\nhasCompletedOnboarding=true\nwritingStyleLevel=\"a, b\"\n", false},
        {"an empty file", "", false},
        {"comments and blank lines", "; mine\r\n\r\n[General]\r\nhasCompletedOnboarding = true\r\n", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("Klarinto/Klarinto.conf"));
        write(file, row.bytes);
        // The file is examined while the store is constructed, so the folder can be listed right
        // after this line without any read or write.
        QSettingsStore store(file);
        // The end of the name varies, so the file is looked for by pattern, and the pattern also
        // shows whether more than one copy was made.
        const QStringList aside =
            QDir(folder.filePath(QStringLiteral("Klarinto"))).entryList({QStringLiteral("Klarinto.conf.damaged-*")});
        if (!row.damaged) {
            EXPECT_TRUE(aside.isEmpty());
            EXPECT_EQ(store.problem(), SettingsStore::Problem::none);
            EXPECT_TRUE(store.setAsidePath().isEmpty());
            continue;
        }
        // Stops the test here if nothing was set aside, because first() may not be called on an
        // empty list.
        ASSERT_EQ(aside.size(), 1);
        // entryList returns bare names, so the folder has to be put in front before the paths can
        // be compared.
        EXPECT_EQ(store.setAsidePath(), folder.filePath(QStringLiteral("Klarinto/")) + aside.first());
        EXPECT_EQ(contentsOf(store.setAsidePath()), row.bytes);
        EXPECT_EQ(store.problem(), SettingsStore::Problem::damagedFileSetAside);
        EXPECT_FALSE(store.problemMessage().isEmpty());
        // Several damaged rows hold a readable hasCompletedOnboarding line. It must not be
        // salvaged: the store starts with nothing from a damaged file.
        EXPECT_FALSE(store.hasStoredValue(SettingsKey::hasCompletedOnboarding));
        EXPECT_TRUE(store.setValue(SettingsKey::writingStyleLevel, QStringLiteral("exact")));
        // The whole new file is compared, which shows that a single key was written and nothing of
        // the old content came along.
        EXPECT_EQ(contentsOf(file), QByteArray("[General]\nwritingStyleLevel=exact\n"));
        // Checked again after the write, since the new settings file must not replace the copy set
        // aside.
        EXPECT_EQ(contentsOf(store.setAsidePath()), row.bytes);
    }
}

// Every change is written at once and checked: one that did not reach the disk is undone, so what a
// view shows is what the next start reads, and the store says so until a later write succeeds.
TEST(QSettingsStoreTest, AChangeThatDoesNotReachTheDiskIsUndoneAndReportedUntilALaterWriteSucceeds)
{
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("Klarinto"));
    const QString file = folder + QStringLiteral("/Klarinto.conf");
    QSettingsStore store(file);
    // Two values reach the disk first. They create the folder and give the failed changes below
    // something to fall back to.
    ASSERT_TRUE(store.setValue(SettingsKey::dashboardShowsExtended, true));
    ASSERT_TRUE(store.setValue(SettingsKey::writingStyleLevel, QStringLiteral("light")));

    // A file where the folder was: no write can land.
    ASSERT_TRUE(QDir().rename(folder, root.filePath(QStringLiteral("moved"))));
    write(root.filePath(QStringLiteral("blocker")), "x");
    // The folder's name now belongs to a plain file, so no path below it can be opened. Unlike
    // permission bits, this stops root as well.
    ASSERT_TRUE(QFile::rename(root.filePath(QStringLiteral("blocker")), folder));

    QStringList changed;
    // Connected only after the two stored writes, so the list and the counter hold just what
    // follows from the failures.
    QObject::connect(&store, &SettingsStore::changed, [&changed](const QString &key) { changed.append(key); });
    int problems = 0;
    QObject::connect(&store, &SettingsStore::problemChanged, [&problems] { ++problems; });
    EXPECT_FALSE(store.setValue(SettingsKey::dashboardShowsExtended, false));
    EXPECT_TRUE(store.boolValue(SettingsKey::dashboardShowsExtended));
    // This key had no stored value, so undoing has to take it away again. Storing its earlier
    // reading, false, would make hasStoredValue true.
    EXPECT_FALSE(store.setValue(SettingsKey::hasCompletedOnboarding, true));
    EXPECT_FALSE(store.hasStoredValue(SettingsKey::hasCompletedOnboarding));
    // A removal can fail too, and then the old value has to come back.
    EXPECT_FALSE(store.remove(SettingsKey::writingStyleLevel));
    EXPECT_EQ(store.stringValue(SettingsKey::writingStyleLevel), QStringLiteral("light"));
    // Each refused change signals its key once although the reading ends where it began. A view
    // that already shows the attempted value learns from this that it must read again.
    EXPECT_EQ(changed, (QStringList{SettingsKey::dashboardShowsExtended, SettingsKey::hasCompletedOnboarding,
                                    SettingsKey::writingStyleLevel}));
    EXPECT_EQ(store.problem(), SettingsStore::Problem::changeNotSaved);
    // A file in the folder's place has no cause of its own, so the message is the one for an
    // unknown cause.
    EXPECT_EQ(store.problemMessage(),
              SettingsStore::changeNotSavedMessage(SettingsStore::Cause::unknown, QSettingsStore::shownPath(file)));
    // Three writes failed, but the problem and its message were the same after each, so only the
    // first failure signals.
    EXPECT_EQ(problems, 1);

    // Room again: the next change is stored, and no earlier failure answers for it or is told any longer.
    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().rename(root.filePath(QStringLiteral("moved")), folder));
    EXPECT_TRUE(store.setValue(SettingsKey::dashboardShowsExtended, false));
    EXPECT_EQ(store.problem(), SettingsStore::Problem::none);
    EXPECT_FALSE(store.writeFailed());
    EXPECT_TRUE(store.setValue(SettingsKey::initialPermissionRequestVersion, 3));
    // As on disk, not as this process's QSettings remembers it.
    const QByteArray stored = contentsOf(file);
    EXPECT_TRUE(stored.contains("dashboardShowsExtended=false\n")) << stored.constData();
    EXPECT_TRUE(stored.contains("initialPermissionRequestVersion=3\n")) << stored.constData();
    // QSettings keeps unsaved changes in memory and writes them with the next sync. The failed
    // removal must not be carried out late in that way, and neither must the failed write of
    // hasCompletedOnboarding checked next.
    EXPECT_TRUE(stored.contains("writingStyleLevel=light\n")) << stored.constData();
    EXPECT_FALSE(stored.contains("hasCompletedOnboarding")) << stored.constData();
    // One signal for the first failure and one for the write that ended it; the second successful
    // write adds none.
    EXPECT_EQ(problems, 2);
}

namespace {

// Lists the paths below a folder, so that two listings show whether anything was added, removed or
// renamed. It does not look at contents. Hidden and system entries are included, so a leftover
// temporary or lock file is found too.
QStringList everythingIn(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) found << it.next();
    // Directory iteration has no fixed order, and the lists are compared element by element.
    found.sort();
    return found;
}

// Root reads and writes whatever the permission bits say. For as long as it lives, this thread
// (the store's: it runs on the caller's) keeps to them as any user does.
class KeepingToPermissions
{
public:
    KeepingToPermissions()
    {
        // If the current state cannot be read, nothing is changed, and m_lowered stays false so
        // that the destructor does not write back empty sets.
        if (::syscall(SYS_capget, &m_header, m_saved) != 0) return;
        __user_cap_data_struct kept[2] = {m_saved[0], m_saved[1]};
        // These two let a process pass over permission bits. Their numbers are 1 and 2, so both
        // lie in the first 32-bit word and the loop clears the bits 2 and 4 there. Only the
        // effective set loses them; they stay in the permitted set, which is what allows the
        // destructor to raise them again.
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            kept[capability / 32].effective &= ~(1u << (capability % 32));
        m_lowered = ::syscall(SYS_capset, &m_header, kept) == 0;
    }
    ~KeepingToPermissions()
    {
        if (m_lowered) ::syscall(SYS_capset, &m_header, m_saved);
    }
    // A copy would put the capabilities back when it is destroyed, while the original is still
    // meant to hold them down.
    KeepingToPermissions(const KeepingToPermissions &) = delete;
    KeepingToPermissions &operator=(const KeepingToPermissions &) = delete;

private:
    // Version 3 of this interface describes 64 capabilities in two structs, hence the arrays of
    // two. Process id 0 means the calling thread.
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_lowered = false;
};

} // namespace

// What a start finds and a change then meets, by what is in the settings file's place. Whatever it is,
// the store names it and writes nothing over it.
TEST(QSettingsStoreTest, WhyTheFileCannotBeReadOrWrittenIsNamedAndTheFileIsLeftAlone)
{
    using Cause = SettingsStore::Cause;
    using Problem = SettingsStore::Problem;
    const QByteArray settings("[General]\nhasCompletedOnboarding=true\n");
    const struct {
        const char *name;
        // Puts the obstacle in place. It runs before the capabilities are lowered.
        std::function<void(const QString &folder, const QString &file)> prepare;
        Problem atStart;
        // Empty where the start itself finds nothing wrong and only a write meets the obstacle.
        std::optional<Cause> readCause;
        Cause writeCause;
    } rows[] = {
        {"a folder in the file's place",
         [](const QString &, const QString &file) { ASSERT_TRUE(QDir().mkpath(file + QStringLiteral("/inside"))); },
         Problem::unreadable, Cause::folderInTheWay, Cause::folderInTheWay},
        {"a file nobody may read",
         [&](const QString &, const QString &file) {
             write(file, settings);
             // An empty set of permissions clears all the bits, so even the owner cannot read the
             // file.
             ASSERT_TRUE(QFile::setPermissions(file, {}));
         },
         Problem::unreadable, Cause::noPermission, Cause::noPermission},
        {"a file that may only be read",
         [&](const QString &, const QString &file) {
             write(file, settings);
             // The folder stays writable, so a new file could still be renamed over this one. The
             // row expects the write to be refused all the same.
             ASSERT_TRUE(QFile::setPermissions(file, QFile::ReadOwner));
         },
         Problem::none, std::nullopt, Cause::noPermission},
        {"a folder that may only be read",
         [&](const QString &folder, const QString &file) {
             write(file, settings);
             // The file has to be written before the folder loses its write permission. The
             // execute bit stays, because without it the file inside could not be reached for
             // reading either.
             ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
         },
         Problem::none, std::nullopt, Cause::noPermission},
        {"a file in the folder's place",
         [&](const QString &folder, const QString &) {
             // The loop has already made the folder, so it has to go before a file can take its
             // name. No settings file exists at the path then, which is why the start reports no
             // problem.
             ASSERT_TRUE(QDir(folder).removeRecursively());
             write(folder, settings);
         },
         Problem::none, std::nullopt, Cause::unknown},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("Klarinto"));
        const QString file = folder + QStringLiteral("/Klarinto.conf");
        QDir().mkpath(folder);
        row.prepare(folder, file);
        const QString location = QSettingsStore::shownPath(file);
        // Taken after prepare and before the store exists, so any difference later is the store's
        // doing.
        const QStringList before = everythingIn(root.path());
        {
            // Declared before the store, so it is destroyed after it and the store's whole life
            // falls under the lowered rights. The scope ends before the clean-up below, which
            // needs the full rights back.
            const KeepingToPermissions asAUser;
            QSettingsStore store(file);
            EXPECT_EQ(store.problem(), row.atStart);
            if (row.readCause) {
                EXPECT_EQ(store.problemMessage().toStdString(),
                          SettingsStore::unreadableMessage(*row.readCause, location).toStdString());
            }

            EXPECT_FALSE(store.setValue(SettingsKey::writingStyleLevel, QStringLiteral("exact")));
            EXPECT_TRUE(store.writeFailed());
            EXPECT_EQ(store.changeFailureMessage().toStdString(),
                      SettingsStore::changeNotSavedMessage(row.writeCause, location).toStdString());
            // An unreadable file is what the user can act on; otherwise the failed change is told.
            EXPECT_EQ(store.problem(), row.readCause ? Problem::unreadable : Problem::changeNotSaved);
        }
        // Without these rights an ordinary user could neither list the folder nor let
        // QTemporaryDir delete it.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The same names as before: the refused write left no temporary file behind, and the
        // unreadable file was not set aside as a damaged one would be.
        EXPECT_EQ(everythingIn(root.path()), before);
        // Two rows have no regular file at this path: in one a folder stands there, in the other
        // the parent is itself a file.
        if (QFileInfo(file).isFile()) {
            QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
            EXPECT_EQ(contentsOf(file), settings);
        }
    }
}
