#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace klarinto {

// The file operations of the history store, in one place so that tests can make any one of them fail.
// Called off the main thread only.
class HistoryFiles
{
public:
    virtual ~HistoryFiles() = default;

    virtual bool exists(const QString &path);
    // The folder of filePath, made private to the user.
    virtual bool ensureProtectedDirectory(const QString &filePath);
    virtual bool protectFile(const QString &path);
    virtual std::optional<QByteArray> read(const QString &path);
    // Writes through a temporary file that then takes the name, flushed to disk.
    virtual bool writeAtomically(const QString &path, const QByteArray &bytes);
    // Renames within one folder, replacing any file at `to`, and flushes the folder.
    virtual bool replace(const QString &from, const QString &to);
    virtual void remove(const QString &path) noexcept;
    // Deletes, unread, the staging copies that a save cut short (a crash, a kill) left beside the
    // history at `path`: they hold dictations the history itself may no longer hold. Leaves them while
    // a save of another process runs in that folder.
    virtual void removeInterruptedSaves(const QString &path) noexcept;
};

// Held by a save for as long as its staging copy may exist, so that another process's clean-up
// (removeInterruptedSaves) leaves that copy alone.
class HistorySaveLock
{
public:
    explicit HistorySaveLock(const QString &historyPath);
    ~HistorySaveLock();
    HistorySaveLock(const HistorySaveLock &) = delete;
    HistorySaveLock &operator=(const HistorySaveLock &) = delete;

private:
    int m_folder = -1;
};

} // namespace klarinto
