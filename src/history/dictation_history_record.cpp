/*
 * Turns a dictated text into a history record, and lists of records into JSON bytes and back. A
 * new record gets its transcript trimmed first and its words counted from the trimmed text, both
 * steps sharing one test for separators. Encoding does no checks of its own, so storageFault has
 * to approve a record before it is encoded. Decoding is all or nothing: the helpers throw on the
 * first bad field, and decodeHistoryRecords turns that into an empty optional.
 */
#include "history/dictation_history_record.h"

#include <QHash>
#include <QTimeZone>

#include <nlohmann/json.hpp>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

namespace klarinto {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

bool isSeparator(UChar32 c)
{
    // Every line break the history counts (LF, VT, FF, CR, NEL, LS, PS) has the White_Space property.
    return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

QString utf16(const icu::UnicodeString &s)
{
    // The length is in UTF-16 units, and QString copies them, so the result may outlive a
    // temporary substring.
    return QString(reinterpret_cast<const QChar *>(s.getBuffer()), s.length());
}

std::string utf8(const QString &s)
{
    const QByteArray bytes = s.toUtf8();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

QString qstring(const std::string &s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

QString formatDate(const QDateTime &date)
{
    // The conversion to UTC must come first, because the Z is appended as plain text. Milliseconds
    // are dropped: 10:20:30.900 is written as 10:20:30Z, so a record read back can differ from the
    // one in memory.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

// Internet date and time with whole seconds and a zone designator, as the history writes it.
std::optional<QDateTime> parseDate(const std::string &text)
{
    const QString s = qstring(text);
    static const auto hasZone = [](const QString &value) {
        if (value.endsWith(QLatin1Char('Z'))) return value.size() == 20;
        return value.size() == 25 && (value[19] == QLatin1Char('+') || value[19] == QLatin1Char('-'));
    };
    // The length test runs first and makes index 10 valid. 2024-05-01T10:20:30Z has 20 characters
    // and the same time with +02:00 has 25; fractions of a second or a missing zone are refused.
    if (!hasZone(s) || s[10] != QLatin1Char('T')) return std::nullopt;
    const QDateTime date = QDateTime::fromString(s, Qt::ISODate);
    if (!date.isValid()) return std::nullopt;
    return date.toUTC();
}

const Json &required(const Json &object, const char *key)
{
    // The reference returned points into the parsed document and is valid only while that lives.
    // The exception carries the key as its text.
    auto it = object.find(key);
    if (it == object.end()) throw std::invalid_argument(key);
    return *it;
}

QString requiredString(const Json &object, const char *key)
{
    const Json &value = required(object, key);
    if (!value.is_string()) throw std::invalid_argument(key);
    return qstring(value.get_ref<const std::string &>());
}

DictationHistoryRecord decodeRecord(const Json &object)
{
    if (!object.is_object()) throw std::invalid_argument("record");
    DictationHistoryRecord record;
    const QString id = requiredString(object, "id");
    record.id = QUuid::fromString(id);
    // Text that does not parse gives a null id. The length test also refuses the form with braces,
    // which fromString accepts but which has 38 characters.
    if (record.id.isNull() || id.size() != 36) throw std::invalid_argument("id");
    const Json &createdAt = required(object, "createdAt");
    if (!createdAt.is_string()) throw std::invalid_argument("createdAt");
    auto date = parseDate(createdAt.get_ref<const std::string &>());
    if (!date) throw std::invalid_argument("createdAt");
    record.createdAt = *date;
    record.transcript = requiredString(object, "transcript");
    const Json &wordCount = required(object, "wordCount");
    // The parser keeps non-negative whole numbers as unsigned, so 5 passes while -5 and 5.0 reach
    // the throw. The bound is tested before the cast: 2147483647 is accepted, 2147483648 is not.
    if (wordCount.is_number_unsigned() && wordCount.get<std::uint64_t>() <= std::uint64_t(maxHistoryWordCount))
        record.wordCount = qint64(wordCount.get<std::uint64_t>());
    else
        throw std::invalid_argument("wordCount"); // negative, too large, or no whole number
    const Json &duration = required(object, "captureDuration");
    if (!duration.is_number()) throw std::invalid_argument("captureDuration");
    record.captureDuration = duration.get<double>();
    // A missing key and an explicit null both mean that there is no target application;
    // bundleIdentifier below is treated the same way.
    if (auto app = object.find("targetApp"); app != object.end() && !app->is_null()) {
        if (!app->is_object()) throw std::invalid_argument("targetApp");
        DictationTargetApp target;
        target.name = requiredString(*app, "name");
        if (auto bundle = app->find("bundleIdentifier"); bundle != app->end() && !bundle->is_null()) {
            if (!bundle->is_string()) throw std::invalid_argument("bundleIdentifier");
            target.bundleIdentifier = qstring(bundle->get_ref<const std::string &>());
        }
        record.targetApp = std::move(target);
    }
    return record;
}

} // namespace

size_t qHash(const DictationTargetApp &app, size_t seed)
{
    // value_or maps a missing identifier to an empty string, so has_value is hashed too, to tell
    // apart two values that operator== also holds to be different.
    return qHashMulti(seed, app.bundleIdentifier.has_value(), app.bundleIdentifier.value_or(QString()), app.name);
}

DictationHistoryRecord DictationHistoryRecord::make(QUuid id, QDateTime createdAt, const QString &transcript,
                                                    double captureDuration, std::optional<DictationTargetApp> targetApp)
{
    DictationHistoryRecord record;
    record.id = id;
    record.createdAt = std::move(createdAt);
    record.transcript = trimHistoryText(transcript);
    record.wordCount = splitIntoWords(record.transcript).size();
    record.captureDuration = captureDuration;
    record.targetApp = std::move(targetApp);
    return record;
}

std::optional<HistoryRecordFault> storageFault(const DictationHistoryRecord &record)
{
    if (!record.createdAt.isValid()) return HistoryRecordFault::invalidDate;
    // The year is taken in UTC because that is what gets written: 9999-12-31 23:30 at -01:00 falls
    // in year 10000 and is refused, since parseDate needs a four-digit year.
    const int year = record.createdAt.toUTC().date().year();
    if (year < 1 || year > 9999) return HistoryRecordFault::invalidDate;
    if (!std::isfinite(record.captureDuration)) return HistoryRecordFault::nonFiniteDuration;
    if (record.wordCount < 0 || record.wordCount > maxHistoryWordCount) return HistoryRecordFault::wordCountOutOfRange;
    return std::nullopt;
}

QStringList splitIntoWords(const QString &text)
{
    // A character is a grapheme cluster: a space followed by a combining mark still separates words.
    const icu::UnicodeString s(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    QStringList words;
    if (U_FAILURE(status)) return words;
    characters->setText(s);
    // Start of the current word, or -1 between words. For "ab  c" the word opens at 0 and is
    // appended at 2, the second space adds nothing, and "c" opens at 4 and is appended after the
    // loop.
    int32_t wordStart = -1;
    for (int32_t start = characters->first(), end = characters->next(); end != icu::BreakIterator::DONE;
         start = end, end = characters->next()) {
        // Only the first code point of the cluster decides, and a separating cluster is skipped
        // whole, with any marks attached to it.
        if (isSeparator(s.char32At(start))) {
            if (wordStart >= 0) words.append(utf16(s.tempSubStringBetween(wordStart, start)));
            wordStart = -1;
        } else if (wordStart < 0) {
            wordStart = start;
        }
    }
    if (wordStart >= 0) words.append(utf16(s.tempSubStringBetween(wordStart, s.length())));
    return words;
}

QString trimHistoryText(const QString &text)
{
    const icu::UnicodeString s(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
    int32_t start = 0;
    int32_t end = s.length();
    while (start < end && isSeparator(s.char32At(start))) start = s.moveIndex32(start, 1);
    while (end > start) {
        // Steps back by a whole code point, so a surrogate pair is never cut in half.
        const int32_t previous = s.moveIndex32(end, -1);
        if (!isSeparator(s.char32At(previous))) break;
        end = previous;
    }
    // ICU and QString both index by UTF-16 unit, so the offsets fit the original text. "  hi "
    // gives start 2 and end 4; text of white space alone gives start equal to end and an empty
    // result.
    return text.mid(start, end - start);
}

QByteArray encodeHistoryRecords(const QList<DictationHistoryRecord> &records)
{
    // The ordered type writes keys in the order of the assignments below, so moving one changes
    // the file's layout.
    OrderedJson array = OrderedJson::array();
    for (const auto &record : records) {
        OrderedJson object;
        object["id"] = utf8(record.id.toString(QUuid::WithoutBraces).toUpper());
        object["createdAt"] = utf8(formatDate(record.createdAt));
        object["transcript"] = utf8(record.transcript);
        object["wordCount"] = record.wordCount;
        object["captureDuration"] = record.captureDuration; // finite: the store refuses other records
        if (record.targetApp) {
            OrderedJson app;
            if (record.targetApp->bundleIdentifier) app["bundleIdentifier"] = utf8(*record.targetApp->bundleIdentifier);
            app["name"] = utf8(record.targetApp->name);
            object["targetApp"] = std::move(app);
        }
        array.push_back(std::move(object));
    }
    // An indent of -1 gives compact output and false leaves non-ASCII text as UTF-8. The replace
    // handler substitutes invalid UTF-8, where the default handler would throw.
    const std::string text = array.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

std::optional<QList<DictationHistoryRecord>> decodeHistoryRecords(const QByteArray &json)
{
    // Parse errors and the helpers' exceptions all derive from std::exception, so one handler
    // covers them and discards the partial list. Empty input is a parse error and gives no value,
    // whereas [] gives an empty list.
    try {
        const Json array = Json::parse(json.constBegin(), json.constEnd());
        if (!array.is_array()) return std::nullopt;
        QList<DictationHistoryRecord> records;
        records.reserve(qsizetype(array.size()));
        for (const auto &object : array) records.append(decodeRecord(object));
        return records;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace klarinto
