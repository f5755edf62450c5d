#pragma once

#include "writing/personal_dictionary.h"

#include "foundation/clock.h"
#include "foundation/protected_files.h"
#include "foundation/serial_executor.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <variant>

namespace klarinto {

enum class PersonalDictionaryRepositoryError {
    unsupportedVersion, // the file's version is not 1
    unreadable,         // not a dictionary file
    fileFailure,        // the folder or file could not be protected, read, kept aside or written
};

struct PersonalDictionaryRepositoryFailure {
    PersonalDictionaryRepositoryError error;
    std::optional<FileError> file; // for diagnostics; the store shows its own sentence
};

using PersonalDictionaryLoadResult = std::variant<PersonalDictionaryEntries, PersonalDictionaryRepositoryFailure>;
using PersonalDictionarySaveResult = std::optional<PersonalDictionaryRepositoryFailure>; // nothing: saved

inline constexpr char kPersonalDictionaryFileName[] = "personal-dictionary.json";

// Owns "personal-dictionary.json": one load or save at a time, on its own thread, in the order
// the requests arrive. A snapshot older than one already written is never written.
//
// When the first load found a file it could not use, the first save moves that file aside as
// "personal-dictionary.unreadable-<UTC time>.json" in the same folder before writing, so data of
// a newer program version or a damaged file the user may want back is never overwritten.
class PersonalDictionaryRepository
{
public:
    PersonalDictionaryRepository(QString filePath, std::shared_ptr<Clock> clock);
    virtual ~PersonalDictionaryRepository() = default;

    // "personal-dictionary.json" in the program's folder.
    static FileResult<QString> defaultFilePath();

    const QString &filePath() const { return m_filePath; }
    qint64 latestSavedRevision() const { return m_latestSavedRevision.load(); }

    // The entries in file order, not sanitised; an empty list when there is no file.
    virtual QCoro::Task<PersonalDictionaryLoadResult> load();
    // Writes entries unless revision is lower than the latest saved one.
    virtual QCoro::Task<PersonalDictionarySaveResult> save(PersonalDictionaryEntries entries, qint64 revision);

private:
    PersonalDictionaryLoadResult loadNow();
    PersonalDictionarySaveResult saveNow(const PersonalDictionaryEntries &entries, qint64 revision);
    std::optional<FileError> keepUnreadableFileAside();

    const QString m_filePath;
    const std::shared_ptr<Clock> m_clock;
    std::atomic<qint64> m_latestSavedRevision{0};
    bool m_unreadableFileToKeep = false; // worker thread only
    SerialExecutor m_executor;           // last: stops before the state it uses goes away
};

} // namespace klarinto
