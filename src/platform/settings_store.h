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
    // What the main window tells about the settings file, until the user closes it or it no longer holds.
    enum class Problem {
        none,
        // The file is there but cannot be read: the program goes on with the defaults, and no change can
        // be stored until the file is readable again.
        unreadable,
        // The file could not be read as settings; it was put aside under another name and the program goes
        // on with the defaults.
        damagedFileSetAside,
        // A value of the program's own could not be stored.
        notWritable,
        // A change the user made could not be stored, and no view beside the control that made it says so.
        changeNotSaved,
    };
    Q_ENUM(Problem)
    // Why the file cannot be read or written.
    enum class Cause { noSpace, noPermission, folderInTheWay, unknown };
    Q_ENUM(Cause)
    // Who asked for a change, which decides where a failure to store it is told.
    enum class Origin {
        // The user, in the main window: its notice tells a failure.
        user,
        // The user, at a control whose view tells a failure beside it (changeFailureMessage).
        userAtControl,
        // The program's own bookkeeping: a failure is told as the file's state, never as the user's change.
        program,
    };

    // The sentences, by cause, for the settings file at `location` (as shown to the user).
    static QString unreadableMessage(Cause cause, const QString &location);
    static QString damagedFileMessage();
    static QString notWritableMessage(Cause cause, const QString &location);
    static QString changeNotSavedMessage(Cause cause, const QString &location);

    ~SettingsStore() override;

    // The stored value, else the registered default, else an invalid QVariant.
    QVariant value(const QString &key) const;
    // Typed readings of value(); absent and unreadable read as false, 0 and "".
    bool boolValue(const QString &key) const;
    qint64 integerValue(const QString &key) const;
    QString stringValue(const QString &key) const;

    // False when the change could not be stored: the value stays what it was, writeFailed() holds until a
    // later write succeeds, and `changed` is emitted so that a view showing the attempted value reads it
    // again.
    bool setValue(const QString &key, const QVariant &value, Origin origin = Origin::user);
    bool remove(const QString &key, Origin origin = Origin::user);
    bool hasStoredValue(const QString &key) const;

    // Adds to (or replaces entries of) the registered defaults; they are kept in memory only.
    void registerDefaults(const QVariantMap &defaults);

    Problem problem() const;
    QString problemMessage() const;
    // Closes what the main window tells; a failure told beside a control stays until a write succeeds.
    Q_INVOKABLE void dismissProblem();
    // From a failed write until a later one succeeds.
    bool writeFailed() const { return m_writeFailure.has_value(); }
    // What a view beside the control of a change that was not stored says; empty while writes succeed.
    QString changeFailureMessage() const;

Q_SIGNALS:
    // The value that value(key) reports has changed (or a view may show another than it reports).
    void changed(const QString &key);
    // problem(), problemMessage(), writeFailed() or changeFailureMessage() may have changed.
    void problemChanged();

protected:
    explicit SettingsStore(QObject *parent = nullptr);

    virtual std::optional<QVariant> readStored(const QString &key) const = 0;
    virtual void writeStored(const QString &key, const QVariant &value) = 0;
    virtual void removeStored(const QString &key) = 0;
    // Makes the changes written so far durable; false when they did not reach storage.
    virtual bool persist() { return true; }
    // Why the last persist() failed, looked for once it has.
    virtual Cause writeFailureCause() const { return Cause::unknown; }
    // The file as the user is shown it.
    virtual QString location() const { return {}; }
    // What a start found wrong with the file: unreadable or damagedFileSetAside, with its cause.
    void setStartProblem(Problem problem, Cause cause);

private:
    struct WriteFailure {
        Origin origin;
        Cause cause;
        bool operator==(const WriteFailure &) const = default;
    };
    bool change(const QString &key, Origin origin, const std::function<void()> &apply);
    void setWriteFailure(std::optional<WriteFailure> failure);

    QVariantMap m_defaults;
    Problem m_startProblem = Problem::none;
    Cause m_startCause = Cause::unknown;
    std::optional<WriteFailure> m_writeFailure;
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
    // before anything reads it, and the store starts empty with `problem` damagedFileSetAside. A file
    // that is there but cannot be read at all (a folder, no permission) stays as it is: the store starts
    // empty with `problem` unreadable, and no change is written over it.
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
    // The path with the home folder as "~".
    static QString shownPath(const QString &path);

protected:
    std::optional<QVariant> readStored(const QString &key) const override;
    void writeStored(const QString &key, const QVariant &value) override;
    void removeStored(const QString &key) override;
    bool persist() override;
    Cause writeFailureCause() const override;
    QString location() const override { return shownPath(filePath()); }

private:
    QString m_setAsidePath;
    std::unique_ptr<QSettings> m_settings;
};

} // namespace klarinto
