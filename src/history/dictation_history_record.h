#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <limits>
#include <optional>

namespace klarinto {

// The application a text was dictated into.
struct DictationTargetApp {
    std::optional<QString> bundleIdentifier;
    QString name;

    friend bool operator==(const DictationTargetApp &, const DictationTargetApp &) = default;
};

size_t qHash(const DictationTargetApp &app, size_t seed = 0);

struct DictationHistoryRecord {
    QUuid id;
    // The moment the dictation session started (UTC).
    QDateTime createdAt;
    QString transcript;
    qint64 wordCount = 0;
    double captureDuration = 0;
    std::optional<DictationTargetApp> targetApp;

    // A record whose word count is that of its (trimmed) transcript.
    static DictationHistoryRecord make(QUuid id, QDateTime createdAt, const QString &transcript, double captureDuration,
                                       std::optional<DictationTargetApp> targetApp);

    friend bool operator==(const DictationHistoryRecord &, const DictationHistoryRecord &) = default;
};

// Why a record cannot go into the history file: the file could not be read back with it, and one
// unreadable record makes the whole history unreadable.
enum class HistoryRecordFault {
    invalidDate,         // no date, or one outside the years 1 to 9999
    nonFiniteDuration,   // a capture duration that is NaN or infinite has no JSON form
    wordCountOutOfRange, // below 0 or above maxHistoryWordCount
};

// No transcript holds more words; with this bound the statistics' sums over any history fit.
inline constexpr qint64 maxHistoryWordCount = std::numeric_limits<qint32>::max();
std::optional<HistoryRecordFault> storageFault(const DictationHistoryRecord &record);

// The words of a text: the pieces between runs of white space and line breaks.
QStringList splitIntoWords(const QString &text);

// The text without white space and line breaks at either end.
QString trimHistoryText(const QString &text);

// The history plaintext: a compact JSON array of records, keys in declaration order, dates in
// ISO 8601 UTC with whole seconds, identifiers as upper-case UUIDs.
QByteArray encodeHistoryRecords(const QList<DictationHistoryRecord> &records);

// Empty when the bytes are not such an array: invalid JSON, a missing required key or a value of
// the wrong type makes the whole history unreadable. Unknown keys are ignored.
std::optional<QList<DictationHistoryRecord>> decodeHistoryRecords(const QByteArray &json);

} // namespace klarinto

Q_DECLARE_METATYPE(klarinto::DictationHistoryRecord)
