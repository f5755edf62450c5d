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
};

} // namespace klarinto
