#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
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
    Q_PROPERTY(klarinto::SettingsStore::Problem problem READ problem NOTIFY problemChanged)
    Q_PROPERTY(QString problemMessage READ problemMessage NOTIFY problemChanged) // empty: none

public:
    // What the user must be told about the settings file; shown until dismissed or the next start.
    enum class Problem {
        none,
        // The file could not be read; it was put aside under another name and the program goes on
        // with the defaults.
        damagedFileSetAside,
        // A change could not be written; the store holds (and shows) the value on disk again.
        writeFailed,
    };
    Q_ENUM(Problem)
    static QString messageFor(Problem problem);

    ~SettingsStore() override;

    // The stored value, else the registered default, else an invalid QVariant.
    QVariant value(const QString &key) const;
    // Typed readings of value(); absent and unreadable read as false, 0 and "".
    bool boolValue(const QString &key) const;
    qint64 integerValue(const QString &key) const;
    QString stringValue(const QString &key) const;

    // False when the change could not be stored: the value stays what it was, `problem` becomes
    // writeFailed, and `changed` is emitted so that a view showing the attempted value reads it again.
    bool setValue(const QString &key, const QVariant &value);
    bool remove(const QString &key);
    bool hasStoredValue(const QString &key) const;

    // Adds to (or replaces entries of) the registered defaults; they are kept in memory only.
    void registerDefaults(const QVariantMap &defaults);

    Problem problem() const { return m_problem; }
    QString problemMessage() const { return messageFor(m_problem); }
    Q_INVOKABLE void dismissProblem();

Q_SIGNALS:
    // The value that value(key) reports has changed (or a view may show another than it reports).
    void changed(const QString &key);
    void problemChanged();

protected:
    explicit SettingsStore(QObject *parent = nullptr);

    virtual std::optional<QVariant> readStored(const QString &key) const = 0;
    virtual void writeStored(const QString &key, const QVariant &value) = 0;
    virtual void removeStored(const QString &key) = 0;
    // Makes the changes written so far durable; false when they did not reach storage.
    virtual bool persist() { return true; }
    void setProblem(Problem problem);

private:
    bool change(const QString &key, const std::function<void()> &apply);

    QVariantMap m_defaults;
    Problem m_problem = Problem::none;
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
    // A file that cannot be read as settings is renamed to "<name>.damaged-<UTC time>" beside it
    // before anything reads it, and the store starts empty with `problem` damagedFileSetAside.
    explicit QSettingsStore(const QString &filePath, QObject *parent = nullptr);
    ~QSettingsStore() override;

    static QString defaultFilePath();
    // A file of the program's own beside the default settings file.
    static QString defaultSiblingPath(const QString &name);
    QString filePath() const;
    // Where a damaged file was put; empty when there was none.
    const QString &setAsidePath() const { return m_setAsidePath; }
    // Writes pending changes now (every change is written at once, so normally there are none).
    bool sync();

protected:
    std::optional<QVariant> readStored(const QString &key) const override;
    void writeStored(const QString &key, const QVariant &value) override;
    void removeStored(const QString &key) override;
    bool persist() override;

private:
    QString m_setAsidePath;
    std::unique_ptr<QSettings> m_settings;
};

} // namespace klarinto
