#include "foundation/protected_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace klarinto {

namespace {

constexpr mode_t kDirectoryMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr char kProgramFolderName[] = "Klarinto";

// Closes a descriptor on every way out.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    ~FileDescriptor()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes now and reports the close's own failure (a delayed write error surfaces here).
    int closeNow()
    {
        const int rc = ::close(m_fd);
        m_fd = -1;
        return rc;
    }

private:
    int m_fd;
};

FileError failure(FileErrorCode code, const QString &path, int systemError = errno)
{
    return FileError{code, systemError, path};
}

QString absoluteOrEmpty(const QString &value)
{
    return QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : QString();
}

QString environmentPath(const char *name)
{
    return absoluteOrEmpty(qEnvironmentVariable(name));
}

// A descriptor of the entry itself, never of a symlink's target. O_PATH needs no read
// access, so a folder or file of ours with a broken mode (0000) can still be repaired.
FileResult<int> openEntry(const QByteArray &nativePath, const QString &path, bool missingIsOk)
{
    const int fd = ::open(nativePath.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno == ENOENT && missingIsOk) return -1;
    return failure(FileErrorCode::openFailed, path);
}

// Checks what the descriptor refers to. Through O_PATH|O_NOFOLLOW a symlink is opened as
// the link itself, which fstat reports as S_IFLNK.
FileStatus checkEntry(int fd, const QString &path, bool wantDirectory)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) return failure(FileErrorCode::openFailed, path);
    if (S_ISLNK(st.st_mode)) return failure(FileErrorCode::symbolicLink, path, ELOOP);
    if (wantDirectory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        return failure(FileErrorCode::wrongType, path, wantDirectory ? ENOTDIR : EINVAL);
    if (st.st_uid != ::geteuid()) return failure(FileErrorCode::foreignOwner, path, EPERM);
    return {};
}

// chmod and setxattr do not accept an O_PATH descriptor; the descriptor's /proc entry
// reaches the very inode we checked, without a second path lookup that could be raced.
QByteArray procPath(int fd)
{
    return QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(fd);
}

bool backupMarkUnsupported(int error)
{
    // File systems without user attributes (older tmpfs, some FUSE and network mounts)
    // simply cannot carry the mark; that is not a failure of ours.
    return error == ENOTSUP || error == EOPNOTSUPP || error == EPERM;
}

FileStatus protectEntry(int fd, const QString &path, mode_t mode)
{
    const QByteArray handle = procPath(fd);
    if (::chmod(handle.constData(), mode) != 0) return failure(FileErrorCode::permissionsFailed, path);
    static constexpr char kNotBackedUp[] = "false";
    if (::setxattr(handle.constData(), kBackupAttributeName, kNotBackedUp, sizeof kNotBackedUp - 1, 0) != 0 &&
        !backupMarkUnsupported(errno))
        return failure(FileErrorCode::backupMarkFailed, path);
    return {};
}

// mkdir -p with 0700 for every folder it creates. Existing parents are left as they are
// (they may legitimately be symlinks, such as a relocated ~/.local).
FileStatus createFolders(const QString &folder)
{
    const QString clean = QDir::cleanPath(folder);
    qsizetype from = 1;
    while (true) {
        const qsizetype slash = clean.indexOf(QLatin1Char('/'), from);
        const QString prefix = slash < 0 ? clean : clean.left(slash);
        if (!prefix.isEmpty()) {
            const QByteArray native = QFile::encodeName(prefix);
            if (::mkdir(native.constData(), kDirectoryMode) != 0 && errno != EEXIST)
                return failure(FileErrorCode::createFailed, prefix);
        }
        if (slash < 0) return {};
        from = slash + 1;
    }
}

FileStatus protectFolder(const QString &folder)
{
    if (const FileStatus created = createFolders(folder); !created) return created;
    const FileResult<int> opened = openEntry(QFile::encodeName(folder), folder, false);
    if (!opened) return opened.error();
    FileDescriptor fd(opened.value());
    if (const FileStatus checked = checkEntry(fd.get(), folder, true); !checked) return checked;
    return protectEntry(fd.get(), folder, kDirectoryMode);
}

QString parentFolder(const QString &filePath)
{
    return QFileInfo(QDir::cleanPath(filePath)).absolutePath();
}

FileStatus writeAll(int fd, const QByteArray &bytes, const QString &path)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR) continue;
            return failure(FileErrorCode::writeFailed, path);
        }
        data += written;
        left -= written;
    }
    return {};
}

QString temporaryName(const QString &fileName)
{
    return QStringLiteral(".%1.%2.tmp").arg(fileName, QString::number(QRandomGenerator::system()->generate64(), 36));
}

} // namespace

QString FileError::description() const
{
    static constexpr const char *kNames[] = {
        "no usable program folder",
        "cannot create folder",
        "cannot open",
        "is a symbolic link",
        "wrong file type",
        "owned by another user",
        "cannot set permissions",
        "cannot mark as excluded from backups",
        "cannot write",
        "cannot flush to disk",
        "cannot rename",
        "cannot read",
    };
    QString text = QString::fromLatin1(kNames[static_cast<int>(code)]);
    if (!path.isEmpty()) text += QStringLiteral(": ") + path;
    if (systemError != 0)
        text += QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(systemError)) + QLatin1Char(')');
    return text;
}

ProgramLocations ProgramLocations::fromProcessEnvironment()
{
    ProgramLocations locations;
    locations.dataHome = environmentPath("XDG_DATA_HOME");
    if (locations.dataHome.isEmpty()) {
        QString home = environmentPath("HOME");
        if (home.isEmpty()) {
            if (const passwd *entry = ::getpwuid(::geteuid()); entry && entry->pw_dir)
                home = absoluteOrEmpty(QFile::decodeName(entry->pw_dir));
        }
        if (!home.isEmpty()) locations.dataHome = home + QStringLiteral("/.local/share");
    }
    locations.runtimeDir = environmentPath("XDG_RUNTIME_DIR");
    return locations;
}

FileResult<QString> programDirectory(const ProgramLocations &locations)
{
    FileError lastError{FileErrorCode::noProgramDirectory, 0, QString()};
    for (const QString &base : {locations.dataHome, locations.runtimeDir}) {
        const QString root = absoluteOrEmpty(base);
        if (root.isEmpty()) continue;
        const QString folder = root + QLatin1Char('/') + QLatin1String(kProgramFolderName);
        const FileStatus status = protectFolder(folder);
        if (status) return folder;
        lastError = status.error();
    }
    return FileError{FileErrorCode::noProgramDirectory, lastError.systemError, lastError.path};
}

FileStatus ensureProtectedDirectory(const QString &filePath)
{
    return protectFolder(parentFolder(filePath));
}

FileStatus protectFile(const QString &filePath)
{
    const FileResult<int> opened = openEntry(QFile::encodeName(filePath), filePath, true);
    if (!opened) return opened.error();
    if (opened.value() < 0) return {};
    FileDescriptor fd(opened.value());
    if (const FileStatus checked = checkEntry(fd.get(), filePath, false); !checked) return checked;
    return protectEntry(fd.get(), filePath, kFileMode);
}

FileStatus writeFileAtomically(const QString &filePath, const QByteArray &bytes)
{
    const QFileInfo info(QDir::cleanPath(filePath));
    const QString folder = info.absolutePath();
    const QByteArray fileName = QFile::encodeName(info.fileName());
    // The folder itself must not be a symlink either: our files never land where a link points.
    FileDescriptor dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) {
        // With O_DIRECTORY a symlink fails as ENOTDIR, not ELOOP; tell the two cases apart.
        const int error = errno;
        struct stat st {};
        const bool isLink = ::lstat(QFile::encodeName(folder).constData(), &st) == 0 && S_ISLNK(st.st_mode);
        return failure(isLink ? FileErrorCode::symbolicLink : FileErrorCode::openFailed, folder, error);
    }

    QByteArray tempName;
    int tempFd = -1;
    for (int attempt = 0; attempt < 8 && tempFd < 0; ++attempt) {
        tempName = QFile::encodeName(temporaryName(info.fileName()));
        tempFd =
            ::openat(dir.get(), tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
        if (tempFd < 0 && errno != EEXIST) return failure(FileErrorCode::openFailed, folder);
    }
    if (tempFd < 0) return failure(FileErrorCode::openFailed, folder);
    FileDescriptor temp(tempFd);
    const QString tempPath = folder + QLatin1Char('/') + QFile::decodeName(tempName);

    const auto fail = [&](FileError error) -> FileStatus {
        ::unlinkat(dir.get(), tempName.constData(), 0);
        return error;
    };

    // The umask may have narrowed the creation mode; the file must be exactly 0600.
    if (::fchmod(temp.get(), kFileMode) != 0) return fail(failure(FileErrorCode::permissionsFailed, tempPath));
    static constexpr char kNotBackedUp[] = "false";
    if (::fsetxattr(temp.get(), kBackupAttributeName, kNotBackedUp, sizeof kNotBackedUp - 1, 0) != 0 &&
        !backupMarkUnsupported(errno))
        return fail(failure(FileErrorCode::backupMarkFailed, tempPath));
    if (const FileStatus written = writeAll(temp.get(), bytes, tempPath); !written) return fail(written.error());
    if (::fsync(temp.get()) != 0) return fail(failure(FileErrorCode::syncFailed, tempPath));
    if (temp.closeNow() != 0) return fail(failure(FileErrorCode::writeFailed, tempPath));
    if (::renameat(dir.get(), tempName.constData(), dir.get(), fileName.constData()) != 0)
        return fail(failure(FileErrorCode::renameFailed, filePath));
    // The rename is durable only once the folder itself reaches the disk.
    if (::fsync(dir.get()) != 0) return failure(FileErrorCode::syncFailed, folder);
    return {};
}

FileResult<QByteArray> readWholeFile(const QString &filePath)
{
    FileDescriptor fd(::open(QFile::encodeName(filePath).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return failure(errno == ELOOP ? FileErrorCode::symbolicLink : FileErrorCode::openFailed, filePath);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failure(FileErrorCode::readFailed, filePath);
    if (!S_ISREG(st.st_mode)) return failure(FileErrorCode::wrongType, filePath, EINVAL);
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(st.st_size));
    char buffer[64 * 1024];
    while (true) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return failure(FileErrorCode::readFailed, filePath);
        }
        if (got == 0) return bytes;
        bytes.append(buffer, got);
    }
}

} // namespace klarinto
