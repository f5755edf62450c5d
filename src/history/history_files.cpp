#include "history/history_files.h"

#include "foundation/protected_files.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace klarinto {

bool HistoryFiles::exists(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

bool HistoryFiles::ensureProtectedDirectory(const QString &filePath)
{
    return klarinto::ensureProtectedDirectory(filePath).ok();
}

bool HistoryFiles::protectFile(const QString &path)
{
    return klarinto::protectFile(path).ok();
}

std::optional<QByteArray> HistoryFiles::read(const QString &path)
{
    auto bytes = readWholeFile(path);
    if (!bytes) return std::nullopt;
    return std::move(bytes.value());
}

bool HistoryFiles::writeAtomically(const QString &path, const QByteArray &bytes)
{
    return writeFileAtomically(path, bytes).ok();
}

bool HistoryFiles::replace(const QString &from, const QString &to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) return false;
    // The new name is durable only once the folder reaches the disk.
    const int folder =
        ::open(QFile::encodeName(QFileInfo(to).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The history has been replaced either way; reporting a failure now would make the store
    // publish the old list while the disk holds the new one.
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

void HistoryFiles::remove(const QString &path) noexcept
{
    ::unlink(QFile::encodeName(path).constData());
}

} // namespace klarinto
