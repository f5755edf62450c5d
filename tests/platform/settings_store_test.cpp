#include "platform/settings_store.h"
#include "support/in_memory_settings_store.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace klarinto;

namespace {

// The same contract holds for the real store and the fake the other tests rely on.
class SettingsStoreContractTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        if (GetParam())
            m_store = std::make_unique<QSettingsStore>(m_folder.filePath(QStringLiteral("Klarinto.ini")));
        else
            m_store = std::make_unique<InMemorySettingsStore>();
    }

    QTemporaryDir m_folder;
    std::unique_ptr<SettingsStore> m_store;
};

} // namespace

TEST_P(SettingsStoreContractTest, DefaultsStayApartFromStoredValues)
{
    SettingsStore &store = *m_store;
    store.registerDefaults({{SettingsKey::writingStyleLevel, QStringLiteral("polished")},
                            {SettingsKey::dictationShortcutScheme, QStringLiteral("function")}});
    EXPECT_EQ(store.stringValue(SettingsKey::writingStyleLevel), QStringLiteral("polished"));
    EXPECT_FALSE(store.hasStoredValue(SettingsKey::writingStyleLevel));

    store.setValue(SettingsKey::writingStyleLevel, QStringLiteral("exact"));
    EXPECT_EQ(store.stringValue(SettingsKey::writingStyleLevel), QStringLiteral("exact"));
    EXPECT_TRUE(store.hasStoredValue(SettingsKey::writingStyleLevel));

    store.remove(SettingsKey::writingStyleLevel);
    EXPECT_EQ(store.stringValue(SettingsKey::writingStyleLevel), QStringLiteral("polished"));
    EXPECT_FALSE(store.hasStoredValue(SettingsKey::writingStyleLevel));

    // Keys without a default read as nothing: false, 0 and "".
    EXPECT_FALSE(store.value(SettingsKey::hasCompletedOnboarding).isValid());
    EXPECT_FALSE(store.boolValue(SettingsKey::hasCompletedOnboarding));
    EXPECT_EQ(store.integerValue(SettingsKey::initialPermissionRequestVersion), 0);
    // A stored false is still a stored value: the launch must not overwrite it.
    store.setValue(SettingsKey::dashboardShowsExtended, false);
    EXPECT_TRUE(store.hasStoredValue(SettingsKey::dashboardShowsExtended));
}

TEST_P(SettingsStoreContractTest, ChangeSignalFollowsTheEffectiveValue)
{
    SettingsStore &store = *m_store;
    QStringList changed;
    QObject::connect(&store, &SettingsStore::changed, [&changed](const QString &key) { changed.append(key); });
    store.registerDefaults({{SettingsKey::writingStyleLevel, QStringLiteral("polished")}});
    store.setValue(SettingsKey::writingStyleLevel, QStringLiteral("light"));
    store.setValue(SettingsKey::writingStyleLevel, QStringLiteral("light"));    // same value: silent
    store.remove(SettingsKey::writingStyleLevel);                               // back to the default
    store.remove(SettingsKey::writingStyleLevel);                               // nothing stored: silent
    store.setValue(SettingsKey::writingStyleLevel, QStringLiteral("polished")); // stored now, same reading: silent
    store.remove(SettingsKey::writingStyleLevel);                               // same reading: silent
    store.registerDefaults({{SettingsKey::writingStyleLevel, QStringLiteral("polished")}}); // unchanged
    EXPECT_EQ(changed, QStringList(3, SettingsKey::writingStyleLevel));
}

INSTANTIATE_TEST_SUITE_P(Backends, SettingsStoreContractTest, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "QSettings" : "InMemory"; });

TEST(QSettingsStoreTest, ValuesSurviveARestartAndDefaultsAreNeverWritten)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("Klarinto/Klarinto.conf"));
    {
        QSettingsStore store(file);
        store.registerDefaults({{SettingsKey::dictationShortcutScheme, QStringLiteral("function")}});
        store.setValue(SettingsKey::hasCompletedOnboarding, true);
        store.setValue(SettingsKey::dashboardShowsExtended, false);
        store.setValue(SettingsKey::initialPermissionRequestVersion, 3);
        store.setValue(SettingsKey::writingStyleLevel, QStringLiteral("readyToWrite"));
    }
    QSettingsStore reopened(file);
    EXPECT_TRUE(reopened.boolValue(SettingsKey::hasCompletedOnboarding));
    EXPECT_FALSE(reopened.boolValue(SettingsKey::dashboardShowsExtended));
    EXPECT_TRUE(reopened.hasStoredValue(SettingsKey::dashboardShowsExtended));
    EXPECT_EQ(reopened.integerValue(SettingsKey::initialPermissionRequestVersion), 3);
    EXPECT_EQ(reopened.stringValue(SettingsKey::writingStyleLevel), QStringLiteral("readyToWrite"));
    EXPECT_FALSE(reopened.hasStoredValue(SettingsKey::dictationShortcutScheme));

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

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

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
    QByteArray random(2000, Qt::Uninitialized);
    QRandomGenerator generator(39);
    for (char &byte : random) byte = char(generator.bounded(256));
    const struct {
        const char *name;
        QByteArray bytes;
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
        QSettingsStore store(file);
        const QStringList aside =
            QDir(folder.filePath(QStringLiteral("Klarinto"))).entryList({QStringLiteral("Klarinto.conf.damaged-*")});
        if (!row.damaged) {
            EXPECT_TRUE(aside.isEmpty());
            EXPECT_EQ(store.problem(), SettingsStore::Problem::none);
            EXPECT_TRUE(store.setAsidePath().isEmpty());
            continue;
        }
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(store.setAsidePath(), folder.filePath(QStringLiteral("Klarinto/")) + aside.first());
        EXPECT_EQ(contentsOf(store.setAsidePath()), row.bytes);
        EXPECT_EQ(store.problem(), SettingsStore::Problem::damagedFileSetAside);
        EXPECT_FALSE(store.problemMessage().isEmpty());
        EXPECT_FALSE(store.hasStoredValue(SettingsKey::hasCompletedOnboarding));
        EXPECT_TRUE(store.setValue(SettingsKey::writingStyleLevel, QStringLiteral("exact")));
        EXPECT_EQ(contentsOf(file), QByteArray("[General]\nwritingStyleLevel=exact\n"));
        EXPECT_EQ(contentsOf(store.setAsidePath()), row.bytes);
    }
}

// Every change is written at once and checked: one that did not reach the disk is undone, so what a
// view shows is what the next start reads, and the store says so.
TEST(QSettingsStoreTest, AChangeThatDoesNotReachTheDiskIsUndoneAndReported)
{
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("Klarinto"));
    const QString file = folder + QStringLiteral("/Klarinto.conf");
    QSettingsStore store(file);
    ASSERT_TRUE(store.setValue(SettingsKey::dashboardShowsExtended, true));
    ASSERT_TRUE(store.setValue(SettingsKey::writingStyleLevel, QStringLiteral("light")));

    // A file where the folder was: no write can land (a full disk fails the same calls).
    ASSERT_TRUE(QDir().rename(folder, root.filePath(QStringLiteral("moved"))));
    write(root.filePath(QStringLiteral("blocker")), "x");
    ASSERT_TRUE(QFile::rename(root.filePath(QStringLiteral("blocker")), folder));

    QStringList changed;
    QObject::connect(&store, &SettingsStore::changed, [&changed](const QString &key) { changed.append(key); });
    int problems = 0;
    QObject::connect(&store, &SettingsStore::problemChanged, [&problems] { ++problems; });
    EXPECT_FALSE(store.setValue(SettingsKey::dashboardShowsExtended, false));
    EXPECT_TRUE(store.boolValue(SettingsKey::dashboardShowsExtended));
    EXPECT_FALSE(store.setValue(SettingsKey::hasCompletedOnboarding, true));
    EXPECT_FALSE(store.hasStoredValue(SettingsKey::hasCompletedOnboarding));
    EXPECT_FALSE(store.remove(SettingsKey::writingStyleLevel));
    EXPECT_EQ(store.stringValue(SettingsKey::writingStyleLevel), QStringLiteral("light"));
    EXPECT_EQ(changed, (QStringList{SettingsKey::dashboardShowsExtended, SettingsKey::hasCompletedOnboarding,
                                    SettingsKey::writingStyleLevel}));
    EXPECT_EQ(store.problem(), SettingsStore::Problem::writeFailed);
    EXPECT_EQ(problems, 1);

    // Room again: the next change is stored, and no earlier failure answers for it.
    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().rename(root.filePath(QStringLiteral("moved")), folder));
    EXPECT_TRUE(store.setValue(SettingsKey::dashboardShowsExtended, false));
    EXPECT_TRUE(store.setValue(SettingsKey::initialPermissionRequestVersion, 3));
    // As on disk, not as this process's QSettings remembers it.
    const QByteArray stored = contentsOf(file);
    EXPECT_TRUE(stored.contains("dashboardShowsExtended=false\n")) << stored.constData();
    EXPECT_TRUE(stored.contains("initialPermissionRequestVersion=3\n")) << stored.constData();
    EXPECT_TRUE(stored.contains("writingStyleLevel=light\n")) << stored.constData();
    EXPECT_FALSE(stored.contains("hasCompletedOnboarding")) << stored.constData();
    store.dismissProblem();
    EXPECT_EQ(store.problem(), SettingsStore::Problem::none);
}
