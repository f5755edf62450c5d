#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>

class QSettings;

namespace klarinto {

// The program's settings: stored values plus defaults registered at start-up. Defaults are
// never written to storage, so "does the user (or a run) have a value" stays answerable
// with hasStoredValue. Main thread only.
class SettingsStore : public QObject
{
    Q_OBJECT
public:
    ~SettingsStore() override;

    // The stored value, else the registered default, else an invalid QVariant.
    QVariant value(const QString &key) const;
    // Typed readings of value(); absent and unreadable read as false, 0 and "".
    bool boolValue(const QString &key) const;
    qint64 integerValue(const QString &key) const;
    QString stringValue(const QString &key) const;

    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);
    bool hasStoredValue(const QString &key) const;

    // Adds to (or replaces entries of) the registered defaults; they are kept in memory only.
    void registerDefaults(const QVariantMap &defaults);

Q_SIGNALS:
    // The value that value(key) reports has changed.
    void changed(const QString &key);

protected:
    explicit SettingsStore(QObject *parent = nullptr);

    virtual std::optional<QVariant> readStored(const QString &key) const = 0;
    virtual void writeStored(const QString &key, const QVariant &value) = 0;
    virtual void removeStored(const QString &key) = 0;

private:
    QVariantMap m_defaults;
};

// Keys of the settings store.
namespace SettingsKey {
inline constexpr QLatin1String writingStyleLevel{"writingStyleLevel"};
inline constexpr QLatin1String dictationShortcutScheme{"dictationShortcutScheme"};
inline constexpr QLatin1String hasCompletedOnboarding{"hasCompletedOnboarding"};
inline constexpr QLatin1String onboardingResumeStep{"onboardingResumeStep"};
inline constexpr QLatin1String hasSelectedWritingStyle{"hasSelectedWritingStyle"};
inline constexpr QLatin1String dashboardShowsExtended{"dashboardShowsExtended"};
inline constexpr QLatin1String initialPermissionRequestVersion{"initialPermissionRequestVersion"};
inline constexpr QLatin1String hasRequestedInitialPermissions{"hasRequestedInitialPermissions"};
inline constexpr QLatin1String whisperModelFolder{"whisperModelFolder"};
inline constexpr QLatin1String whisperModelRevision{"whisperModelRevision"};
inline constexpr QLatin1String whisperTokenizerRevision{"whisperTokenizerRevision"};
} // namespace SettingsKey

// Settings in an INI file: $XDG_CONFIG_HOME/Klarinto/Klarinto.conf (~/.config when unset), the
// file a default QSettings of organisation and application "Klarinto" uses on Linux.
class QSettingsStore final : public SettingsStore
{
    Q_OBJECT
public:
    explicit QSettingsStore(QObject *parent = nullptr);
    // Tests and tools point the store at a file of their own.
    explicit QSettingsStore(const QString &filePath, QObject *parent = nullptr);
    ~QSettingsStore() override;

    static QString defaultFilePath();
    QString filePath() const;
    // Writes pending changes now (they are otherwise written soon after from the event loop).
    void sync();

protected:
    std::optional<QVariant> readStored(const QString &key) const override;
    void writeStored(const QString &key, const QVariant &value) override;
    void removeStored(const QString &key) override;

private:
    std::unique_ptr<QSettings> m_settings;
};

} // namespace klarinto
