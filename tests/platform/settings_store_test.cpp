#include "platform/settings_store.h"
#include "support/in_memory_settings_store.h"

#include <QFile>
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
