/*
 * Turns dictionary entries into pretty-printed JSON and back, reads import files and merges
 * imported entries into a list. Encoding builds a JSON tree and prints it with its own writer;
 * decoding parses without exceptions, checks the type of each member it uses and gives up on the
 * whole envelope at the first entry that does not fit. The transfer codec adds the import limits:
 * readFile bounds what is read and hands the bytes to decode, which judges size, layout, version
 * and entry count. Decoded entries are not sanitised here; mergeImportedEntries does that for each
 * candidate before it touches the list.
 */
#include "writing/personal_dictionary_file_format.h"

#include <QFile>
#include <QHash>

#include <nlohmann/json.hpp>

#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace klarinto {

namespace {

using Json = nlohmann::json;

std::string utf8(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    // The explicit length keeps embedded NUL characters, at which a conversion from a bare char
    // pointer would stop.
    return std::string(bytes.constData(), size_t(bytes.size()));
}

QString fromUtf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The canonical form: five groups of upper-case hexadecimal digits.
QString canonicalIdentifier(const QUuid &id)
{
    QString result = id.toString(QUuid::WithoutBraces);
    // toString gives lower-case digits. Only a to f move down by 0x20, so 'a' (0x61) becomes 'A'
    // (0x41); decimal digits and hyphens stay as they are.
    for (QChar &c : result)
        if (c >= u'a' && c <= u'f') c = QChar(char16_t(c.unicode() - 0x20));
    return result;
}

// Only the 36-character form with hyphens, hexadecimal digits in either case.
std::optional<QUuid> parseIdentifier(const std::string &text)
{
    if (text.size() != 36) return std::nullopt;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23.
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (hyphenPlace ? c != '-' : !hex) return std::nullopt;
    }
    const QUuid id = QUuid::fromString(QLatin1StringView(text.data(), qsizetype(text.size())));
    // fromString answers a null id both for text it cannot parse and for the identifier that
    // really is null, so only the text tells the two apart.
    if (id.isNull() && text != "00000000-0000-0000-0000-000000000000") return std::nullopt;
    return id;
}

Json entryToJson(const PersonalDictionaryEntry &entry)
{
    // Must start as an array: a default Json is null, so an entry without spoken forms would be
    // written as null and refused by entryFromJson.
    Json forms = Json::array();
    for (const QString &form : entry.spokenForms) forms.push_back(utf8(form));
    return Json{
        {"category", utf8(rawValue(entry.category))},
        {"id", utf8(canonicalIdentifier(entry.id))},
        {"isEnabled", entry.isEnabled},
        {"origin", utf8(rawValue(entry.origin))},
        {"preferredSpelling", utf8(entry.preferredSpelling)},
        {"spokenForms", std::move(forms)},
    };
}

// The pointer refers into object and is valid only as long as that object lives unchanged. A
// missing key gives null.
const Json *member(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<QString> stringMember(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    // The type check must come first, because get_ref throws on a value of another type. A missing
    // member and one of the wrong type look the same to the caller.
    if (!value || !value->is_string()) return std::nullopt;
    return fromUtf8(value->get_ref<const std::string &>());
}

// All or nothing: a missing member, a wrong type, a malformed identifier or an unknown category or
// origin refuses the entry, and with it the file being decoded. Blank or over-long text passes,
// since that is left to sanitized().
std::optional<PersonalDictionaryEntry> entryFromJson(const Json &object)
{
    if (!object.is_object()) return std::nullopt;
    const Json *id = member(object, "id");
    const Json *isEnabled = member(object, "isEnabled");
    const Json *forms = member(object, "spokenForms");
    const auto category = stringMember(object, "category");
    const auto origin = stringMember(object, "origin");
    const auto spelling = stringMember(object, "preferredSpelling");
    if (!id || !id->is_string() || !isEnabled || !isEnabled->is_boolean() || !forms || !forms->is_array() ||
        !category || !origin || !spelling)
        return std::nullopt;

    PersonalDictionaryEntry entry;
    const auto parsedId = parseIdentifier(id->get_ref<const std::string &>());
    const auto parsedCategory = personalDictionaryCategoryFromRawValue(*category);
    const auto parsedOrigin = personalDictionaryOriginFromRawValue(*origin);
    if (!parsedId || !parsedCategory || !parsedOrigin) return std::nullopt;
    entry.id = *parsedId;
    entry.category = *parsedCategory;
    entry.origin = *parsedOrigin;
    entry.isEnabled = isEnabled->get<bool>();
    entry.preferredSpelling = *spelling;
    for (const Json &form : *forms) {
        // One form that is not a string refuses the entry instead of being skipped, so no data is
        // dropped unnoticed.
        if (!form.is_string()) return std::nullopt;
        entry.spokenForms.append(fromUtf8(form.get_ref<const std::string &>()));
    }
    return entry;
}

void appendIndent(std::string &out, int depth)
{
    out.append(size_t(depth) * 2, ' ');
}

std::string scalarText(const Json &value)
{
    // An indent of -1 prints compactly. With the replace handler, invalid UTF-8 becomes the
    // replacement character; the default handler would throw.
    std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (!value.is_string()) return text;
    // "/" never occurs inside an escape sequence, so escaping it afterwards is safe.
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        // The text a/b is written as a\/b, which a JSON parser reads back as a/b.
        if (c == '/') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// Pretty printing as the dictionary files have always been written: members in key order (the
// object keeps them sorted), one per line, "key" : value.
void writePretty(std::string &out, const Json &value, int depth)
{
    // Empty objects and arrays fall through to the last branch and are printed as {} and [] on the
    // line of their key.
    if (value.is_object() && !value.empty()) {
        out += "{\n";
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out += ",\n";
            first = false;
            appendIndent(out, depth + 1);
            out += scalarText(Json(it.key()));
            out += " : ";
            // The value starts on the key's line, so the depth passed on only sets where its
            // members and closing bracket go. In an envelope, "entries" stands at 2 spaces, each
            // entry's brace at 4 and its members at 6.
            writePretty(out, it.value(), depth + 1);
        }
        out += '\n';
        appendIndent(out, depth);
        out += '}';
    } else if (value.is_array() && !value.empty()) {
        out += "[\n";
        bool first = true;
        for (const Json &element : value) {
            if (!first) out += ",\n";
            first = false;
            appendIndent(out, depth + 1);
            writePretty(out, element, depth + 1);
        }
        out += '\n';
        appendIndent(out, depth);
        out += ']';
    } else {
        out += scalarText(value);
    }
}

} // namespace

QByteArray encodePersonalDictionaryEnvelope(const PersonalDictionaryEntries &entries)
{
    Json list = Json::array();
    for (const PersonalDictionaryEntry &entry : entries) list.push_back(entryToJson(entry));
    const Json envelope{{"entries", std::move(list)}, {"version", kPersonalDictionaryFileVersion}};
    std::string out;
    writePretty(out, envelope, 0);
    return QByteArray(out.data(), qsizetype(out.size()));
}

std::optional<PersonalDictionaryEnvelope> decodePersonalDictionaryEnvelope(const QByteArray &bytes)
{
    // With exceptions turned off, a syntax error or empty input gives a discarded value, tested on
    // the next line.
    const Json document = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    const Json *version = member(document, "version");
    const Json *entries = member(document, "entries");
    // is_number_integer accepts signed and unsigned integers but not 1.0. The version's value is
    // only handed on, so that callers can tell another version from a damaged file.
    if (!version || !version->is_number_integer() || !entries || !entries->is_array()) return std::nullopt;

    PersonalDictionaryEnvelope envelope;
    if (version->is_number_unsigned()) {
        const auto unsignedVersion = version->get<std::uint64_t>();
        // A number above INT64_MAX is clamped, as a plain conversion would turn it negative.
        // 9223372036854775808 becomes 9223372036854775807, which is still an unsupported version.
        envelope.version = unsignedVersion > std::uint64_t(INT64_MAX) ? INT64_MAX : std::int64_t(unsignedVersion);
    } else {
        envelope.version = version->get<std::int64_t>();
    }
    envelope.entries.reserve(qsizetype(entries->size()));
    for (const Json &object : *entries) {
        auto entry = entryFromJson(object);
        if (!entry) return std::nullopt;
        envelope.entries.append(std::move(*entry));
    }
    return envelope;
}

QString description(PersonalDictionaryTransferError error)
{
    switch (error) {
    case PersonalDictionaryTransferError::unsupportedVersion:
        return QStringLiteral("Dit woordenboekbestand heeft een onbekende versie.");
    case PersonalDictionaryTransferError::invalidFile:
        return QStringLiteral("Dit is geen geldig Klarinto-woordenboekbestand.");
    case PersonalDictionaryTransferError::tooManyEntries:
        return QStringLiteral("Dit woordenboekbestand bevat te veel termen.");
    }
    return {};
}

namespace PersonalDictionaryTransferCodec {

// The first check that fails decides the error: 501 entries under version 2 report
// unsupportedVersion, under version 1 tooManyEntries. Exactly 500 entries pass.
PersonalDictionaryImportResult decode(const QByteArray &bytes)
{
    if (bytes.size() > kMaximumImportFileBytes) return PersonalDictionaryTransferError::invalidFile;
    auto envelope = decodePersonalDictionaryEnvelope(bytes);
    if (!envelope) return PersonalDictionaryTransferError::invalidFile;
    if (envelope->version != kPersonalDictionaryFileVersion) return PersonalDictionaryTransferError::unsupportedVersion;
    if (envelope->entries.size() > kMaximumImportedEntries) return PersonalDictionaryTransferError::tooManyEntries;
    return std::move(envelope->entries);
}

QByteArray encode(const PersonalDictionaryEntries &entries)
{
    return encodePersonalDictionaryEnvelope(entries);
}

PersonalDictionaryImportResult readFile(const QString &path)
{
    // The checks go on the descriptor that is read, never on the path: a file swapped for a pipe or a
    // device between a check and the open could block the reader or never end. O_NONBLOCK keeps the
    // open itself from waiting on a pipe without a writer.
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return PersonalDictionaryTransferError::invalidFile;
    struct stat status {};
    // Opening a directory for reading succeeds too, so the file type has to be checked here,
    // before anything is read.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > kMaximumImportFileBytes) {
        ::close(fd);
        return PersonalDictionaryTransferError::invalidFile;
    }
    QFile file;
    // After a successful open, QFile owns the descriptor and closes it when it goes out of scope.
    // Up to that point each early return has to close it itself.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return PersonalDictionaryTransferError::invalidFile;
    }
    // The file may grow after the size check; never read more than one byte past the limit.
    const QByteArray bytes = file.read(kMaximumImportFileBytes + 1);
    if (bytes.isEmpty() && file.error() != QFileDevice::NoError) return PersonalDictionaryTransferError::invalidFile;
    // A file that grew past the limit arrives one byte too long, so decode refuses it by size
    // instead of parsing a truncated text.
    return decode(bytes);
}

} // namespace PersonalDictionaryTransferCodec

PersonalDictionaryMergeResult mergeImportedEntries(const PersonalDictionaryEntries &current,
                                                   const PersonalDictionaryEntries &imported)
{
    PersonalDictionaryMergeResult result;
    result.entries = current;
    // The first entry of each folded spelling, folded once rather than once per imported entry.
    QHash<QString, qsizetype> firstWithSpelling;
    // Runs backwards because insert replaces an earlier value: with equal spellings at 2 and 5,
    // index 2 is stored last and wins.
    for (qsizetype i = result.entries.size() - 1; i >= 0; --i)
        firstWithSpelling.insert(text::folded(result.entries[i].preferredSpelling), i);
    for (const PersonalDictionaryEntry &candidate : imported) {
        const auto entry = candidate.sanitized();
        if (!entry) {
            ++result.invalidEntries;
            continue;
        }
        const QString foldedSpelling = text::folded(entry->preferredSpelling);
        const auto found = firstWithSpelling.constFind(foldedSpelling);
        if (found == firstWithSpelling.cend()) {
            PersonalDictionaryEntry added = *entry;
            // A fresh identifier keeps an imported entry from sharing one with an entry already in
            // the list, where lookups go by identifier.
            added.id = QUuid::createUuid();
            // The size before the append is the index the entry is about to get. Recording it lets
            // a later import with the same spelling merge into this entry instead of adding a
            // second one.
            firstWithSpelling.insert(foldedSpelling, result.entries.size());
            result.entries.append(std::move(added));
            ++result.newEntries;
            continue;
        }
        // Only spoken forms are added to an existing entry; its spelling, category, origin and
        // enabled state stay. The pointer holds because nothing is appended to result.entries
        // while it is in use.
        PersonalDictionaryEntry *existing = &result.entries[*found];
        QStringList collected;
        for (const QString &form : existing->spokenForms) collected.append(text::folded(form));
        for (const QString &form : entry->spokenForms) {
            const QString foldedForm = text::folded(form);
            if (collected.contains(foldedForm)) continue;
            collected.append(foldedForm);
            // An entry with 11 forms that is offered 3 new ones takes the first and counts 1; the
            // others are left out without being counted.
            if (existing->spokenForms.size() < kMaximumSpokenFormsPerEntry) {
                existing->spokenForms.append(form);
                ++result.addedSpokenForms;
            }
        }
    }
    // Sorting has to wait until here, as it would invalidate the indexes in firstWithSpelling.
    sortIntoDictionaryOrder(result.entries);
    return result;
}

} // namespace klarinto
