#include "history/history_files.h"

#include "foundation/protected_files.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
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

namespace {

int openFolderOf(const QString &path)
{
    return ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// ".<history>.<id>.staging" and the temporary file its own atomic write makes,
// "..<history>.<id>.staging.<random>.tmp"; any temporary of the history itself too.
bool isInterruptedSave(const QByteArray &name, const QByteArray &history)
{
    const QByteArray prefix = '.' + history + '.';
    if (!name.startsWith(prefix) && !name.startsWith('.' + prefix)) return false;
    return name.endsWith(".staging") || name.endsWith(".tmp");
}

} // namespace

void HistoryFiles::removeInterruptedSaves(const QString &path) noexcept
{
    const int folder = openFolderOf(path);
    if (folder < 0) return;
    // A save under way elsewhere holds its shared lock; its copy is not a leftover.
    if (::flock(folder, LOCK_EX | LOCK_NB) != 0) {
        ::close(folder);
        return;
    }
    const QByteArray history = QFile::encodeName(QFileInfo(path).fileName());
    // The listing gets a descriptor of its own: closedir closes it, and the lock stays with `folder`.
    if (DIR *entries = ::fdopendir(::dup(folder))) {
        QList<QByteArray> leftovers;
        while (const dirent *entry = ::readdir(entries))
            if (isInterruptedSave(QByteArray(entry->d_name), history)) leftovers.append(QByteArray(entry->d_name));
        ::closedir(entries);
        for (const QByteArray &name : leftovers) {
            struct stat info;
            // Only our own regular files; a link is removed as the link, never followed.
            if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if ((S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) && info.st_uid == ::geteuid())
                ::unlinkat(folder, name.constData(), 0);
        }
    }
    ::close(folder); // also ends the lock
}

HistorySaveLock::HistorySaveLock(const QString &historyPath) : m_folder(openFolderOf(historyPath))
{
    // Without the folder there is nothing to protect, and the save fails on its own.
    if (m_folder >= 0) {
        while (::flock(m_folder, LOCK_SH) != 0 && errno == EINTR) {
        }
    }
}

HistorySaveLock::~HistorySaveLock()
{
    if (m_folder >= 0) ::close(m_folder);
}

} // namespace klarinto
