#pragma once

// The program's private files: one folder only its owner can enter (0700), files only
// its owner can read (0600), both marked as not wanted in backups. Every routine refuses
// to follow a symbolic link at the protected path and refuses a folder or file that
// belongs to another user, so a local attacker cannot redirect or pre-own our data.
// Failures are returned as values; nothing here throws.

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace klarinto {

enum class FileErrorCode {
    noProgramDirectory, // neither the data folder nor the runtime folder can be used
    createFailed,       // a folder could not be created
    openFailed,         // the path could not be opened (other than a symlink)
    symbolicLink,       // the protected path is a symbolic link
    wrongType,          // a file where a folder belongs, or a folder/device where a file belongs
    foreignOwner,       // the folder or file belongs to another user
    permissionsFailed,  // setting the mode failed
    backupMarkFailed,   // the backup-exclusion mark failed for another reason than lack of support
    writeFailed,
    syncFailed,
    renameFailed,
    readFailed,
};

struct FileError {
    FileErrorCode code;
    int systemError = 0; // errno of the failing call, 0 when the failure is ours
    QString path;

    // English, for diagnostics only; the code is what callers act upon.
    QString description() const;
    bool operator==(const FileError &) const = default;
};

// A value or a FileError.
template <typename T>
class [[nodiscard]] FileResult
{
public:
    FileResult(T value) : m_state(std::move(value)) {}
    FileResult(FileError error) : m_state(std::move(error)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T &value() const { return std::get<0>(m_state); }
    T &value() { return std::get<0>(m_state); }
    const FileError &error() const { return std::get<1>(m_state); }

private:
    std::variant<T, FileError> m_state;
};

template <>
class [[nodiscard]] FileResult<void>
{
public:
    FileResult() = default;
    FileResult(FileError error) : m_error(std::move(error)) {}

    bool ok() const { return !m_error; }
    explicit operator bool() const { return ok(); }
    const FileError &error() const { return *m_error; }

private:
    std::optional<FileError> m_error;
};

using FileStatus = FileResult<void>;

// Where the program's folder may live, taken from the environment. Relative values are
// ignored, as the XDG base-directory rules require.
struct ProgramLocations {
    QString dataHome;   // $XDG_DATA_HOME, else $HOME/.local/share
    QString runtimeDir; // $XDG_RUNTIME_DIR (may be empty)

    static ProgramLocations fromProcessEnvironment();
};

// The program's folder: <dataHome>/Klarinto, made and protected; when that cannot be
// made, <runtimeDir>/Klarinto. Never a folder under the shared /tmp.
FileResult<QString> programDirectory(const ProgramLocations &locations = ProgramLocations::fromProcessEnvironment());

// Creates the folder that holds filePath (with any missing parents, mode 0700), sets 0700
// on it again, and marks it excluded from backups. Refuses a symlink or a foreign owner.
FileStatus ensureProtectedDirectory(const QString &filePath);

// When a file exists at filePath: sets 0600 on it and marks it excluded from backups.
// Nothing there is success. Refuses a symlink, a foreign owner or a non-regular file.
FileStatus protectFile(const QString &filePath);

// Replaces filePath with bytes: a new 0600 file in the same folder is written, flushed to
// disk and renamed over filePath, then the folder is flushed. On failure the old file is
// untouched and no temporary file stays behind.
FileStatus writeFileAtomically(const QString &filePath, const QByteArray &bytes);

// Reads a whole regular file without following a symlink at filePath.
FileResult<QByteArray> readWholeFile(const QString &filePath);

// The extended attribute that tells backup tools to skip a file ("false" = not backed up).
inline constexpr char kBackupAttributeName[] = "user.xdg.robots.backup";

} // namespace klarinto
