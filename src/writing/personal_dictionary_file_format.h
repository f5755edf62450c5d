#pragma once

// The JSON layout shared by the dictionary file and the export/import file: an object with
// "entries" and "version", pretty-printed with sorted keys. Reading is strict about types and
// ignores members it does not know.

#include "writing/personal_dictionary.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

namespace klarinto {

inline constexpr std::int64_t kPersonalDictionaryFileVersion = 1;
// The name an export is offered under (the views add the extension).
inline constexpr char kPersonalDictionaryExportName[] = "Klarinto-woordenboek";
// An import file larger than this is refused before it is parsed.
inline constexpr qint64 kMaximumImportFileBytes = 8 * 1024 * 1024;

struct PersonalDictionaryEnvelope {
    std::int64_t version = kPersonalDictionaryFileVersion;
    PersonalDictionaryEntries entries;
};

// The envelope with version 1 and entries in their order. UTF-8, two-space indent, " : "
// between key and value, "/" escaped, no line break at the end.
QByteArray encodePersonalDictionaryEnvelope(const PersonalDictionaryEntries &entries);
// Nothing unless bytes hold an envelope of this layout, every entry included (any version).
std::optional<PersonalDictionaryEnvelope> decodePersonalDictionaryEnvelope(const QByteArray &bytes);

enum class PersonalDictionaryTransferError { unsupportedVersion, invalidFile, tooManyEntries };
QString description(PersonalDictionaryTransferError error);

using PersonalDictionaryImportResult = std::variant<PersonalDictionaryEntries, PersonalDictionaryTransferError>;

// Reader and writer of the export and import file.
namespace PersonalDictionaryTransferCodec {
// The entries as read, not sanitised, or the one error of the file.
PersonalDictionaryImportResult decode(const QByteArray &bytes);
QByteArray encode(const PersonalDictionaryEntries &entries);
// Reads the file at path for an import: a file that cannot be read or is larger than
// kMaximumImportFileBytes is invalidFile and is not read into memory.
PersonalDictionaryImportResult readFile(const QString &path);
} // namespace PersonalDictionaryTransferCodec

struct PersonalDictionaryMergeResult {
    PersonalDictionaryEntries entries; // in dictionary order
    int newEntries = 0;
    int addedSpokenForms = 0;
    int invalidEntries = 0;
};

// Adds imported entries to current: a spelling already present (folded) gains the new spoken
// forms, any other valid entry is appended under a new identifier.
PersonalDictionaryMergeResult mergeImportedEntries(const PersonalDictionaryEntries &current,
                                                   const PersonalDictionaryEntries &imported);

} // namespace klarinto
