#include "writing/personal_dictionary_repository.h"

#include "writing/personal_dictionary_file_format.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace klarinto {

PersonalDictionaryRepository::PersonalDictionaryRepository(QString filePath, std::shared_ptr<Clock> clock)
    : m_filePath(std::move(filePath)), m_clock(std::move(clock)),
      m_executor(QStringLiteral("PersonalDictionaryRepository"))
{}

FileResult<QString> PersonalDictionaryRepository::defaultFilePath()
{
    FileResult<QString> folder = programDirectory();
    if (!folder) return folder.error();
    return QDir(folder.value()).filePath(QString::fromLatin1(kPersonalDictionaryFileName));
}

QCoro::Task<PersonalDictionaryLoadResult> PersonalDictionaryRepository::load()
{
    // g++ 12 mishandles temporaries with destructors inside a co_await expression: start the
    // operation in its own statement, then await the named task.
    QCoro::Task<PersonalDictionaryLoadResult> loading = m_executor.run([this] { return loadNow(); });
    co_return co_await std::move(loading);
}

QCoro::Task<PersonalDictionarySaveResult> PersonalDictionaryRepository::save(PersonalDictionaryEntries entries,
                                                                             qint64 revision)
{
    QCoro::Task<PersonalDictionarySaveResult> saving =
        m_executor.run([this, entries = std::move(entries), revision] { return saveNow(entries, revision); });
    co_return co_await std::move(saving);
}

namespace {

bool somethingAt(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 || errno != ENOENT;
}

PersonalDictionaryRepositoryFailure fileFailure(FileError error)
{
    return {PersonalDictionaryRepositoryError::fileFailure, std::move(error)};
}

} // namespace

PersonalDictionaryLoadResult PersonalDictionaryRepository::loadNow()
{
    if (!somethingAt(m_filePath)) return PersonalDictionaryEntries{};
    // From here on a failure leaves a file the user may want back: never overwrite it.
    m_unreadableFileToKeep = true;
    if (FileStatus folder = ensureProtectedDirectory(m_filePath); !folder) return fileFailure(folder.error());
    if (FileStatus file = protectFile(m_filePath); !file) return fileFailure(file.error());
    FileResult<QByteArray> bytes = readWholeFile(m_filePath);
    if (!bytes) return fileFailure(bytes.error());
    auto envelope = decodePersonalDictionaryEnvelope(bytes.value());
    if (!envelope)
        return PersonalDictionaryRepositoryFailure{PersonalDictionaryRepositoryError::unreadable, std::nullopt};
    if (envelope->version != kPersonalDictionaryFileVersion)
        return PersonalDictionaryRepositoryFailure{PersonalDictionaryRepositoryError::unsupportedVersion, std::nullopt};
    m_unreadableFileToKeep = false;
    return std::move(envelope->entries);
}

std::optional<FileError> PersonalDictionaryRepository::keepUnreadableFileAside()
{
    if (!somethingAt(m_filePath)) return std::nullopt;
    const QFileInfo info(m_filePath);
    const QString stamp = m_clock->wallNow().toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString stem = info.dir().filePath(QStringLiteral("personal-dictionary.unreadable-") + stamp);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString aside =
            stem + (attempt == 0 ? QString() : QStringLiteral("-%1").arg(attempt)) + QStringLiteral(".json");
        // Never replaces a file kept aside earlier.
        if (::renameat2(AT_FDCWD, QFile::encodeName(m_filePath).constData(), AT_FDCWD,
                        QFile::encodeName(aside).constData(), RENAME_NOREPLACE) == 0) {
            // The file keeps its contents either way; a mode that cannot be set (a symbolic link
            // that was kept aside as it was) is no reason to keep the dictionary unsaved.
            (void)protectFile(aside);
            return std::nullopt;
        }
        if (errno != EEXIST) return FileError{FileErrorCode::renameFailed, errno, m_filePath};
    }
    return FileError{FileErrorCode::renameFailed, EEXIST, m_filePath};
}

PersonalDictionarySaveResult PersonalDictionaryRepository::saveNow(const PersonalDictionaryEntries &entries,
                                                                   qint64 revision)
{
    if (revision < m_latestSavedRevision.load()) return std::nullopt;
    if (FileStatus folder = ensureProtectedDirectory(m_filePath); !folder) return fileFailure(folder.error());
    if (m_unreadableFileToKeep) {
        if (auto error = keepUnreadableFileAside()) return fileFailure(*error);
        m_unreadableFileToKeep = false;
    }
    if (FileStatus written = writeFileAtomically(m_filePath, encodePersonalDictionaryEnvelope(entries)); !written)
        return fileFailure(written.error());
    // The file is in place: an older snapshot must never replace it, even if protecting fails.
    m_latestSavedRevision.store(revision);
    if (FileStatus file = protectFile(m_filePath); !file) return fileFailure(file.error());
    return std::nullopt;
}

} // namespace klarinto
