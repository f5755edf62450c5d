#pragma once

#include "speech/async_support.h"

#include <QString>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

namespace klarinto::speech {

// Called on the session's executor. Its task must end on the thread that called it: a callback
// that needs the main thread hops there and back (a QCoro task finished on another thread would
// race with its awaiter being registered).
using TextCallback = std::function<QCoro::Task<void>(QString)>;

struct WhisperConfirmedTranscriptSegment {
    int id = 0;
    int seek = 0;
    float start = 0;
    QString text;

    friend bool operator==(const WhisperConfirmedTranscriptSegment &,
                           const WhisperConfirmedTranscriptSegment &) = default;
};

struct ConfirmedSegmentKey {
    int seek = 0;
    float start = 0; // compared as a float, so -0.0 equals +0.0
    int id = 0;

    friend bool operator==(const ConfirmedSegmentKey &a, const ConfirmedSegmentKey &b)
    {
        return a.seek == b.seek && a.start == b.start && a.id == b.id;
    }
    friend bool operator<(const ConfirmedSegmentKey &a, const ConfirmedSegmentKey &b)
    {
        if (a.seek != b.seek) return a.seek < b.seek;
        if (a.start != b.start) return a.start < b.start;
        return a.id < b.id;
    }
};

struct PartialRelease {
    int sequence = 0;
    QString text;

    friend bool operator==(const PartialRelease &, const PartialRelease &) = default;
};

// Collects one transcription run's interim window texts and confirmed segments and decides
// which composed texts are worth showing. Callable from any thread.
class WhisperPartialTranscriptAccumulator
{
public:
    static constexpr qsizetype minimumLengthChange = 12;

    std::optional<PartialRelease> updateChunk(int window, int fallbackCount, const QString &text);
    std::optional<PartialRelease> confirmSegments(const std::vector<WhisperConfirmedTranscriptSegment> &segments);

private:
    struct ChunkState {
        int fallbackCount = 0;
        QString text;
    };

    std::mutex m_lock;
    std::map<int, ChunkState> m_chunks;
    std::map<ConfirmedSegmentKey, QString> m_confirmedSegments;
    bool m_hasConfirmedSegments = false;
    QString m_lastPublishedText;
    int m_sequence = 0;
};

// Passes released partial texts of the active run to the text callback, in order, and never
// after the run has finished. Lives on the thread that made it; publish may be called from
// any thread.
class WhisperPartialTranscriptPublisher : public std::enable_shared_from_this<WhisperPartialTranscriptPublisher>
{
public:
    static std::shared_ptr<WhisperPartialTranscriptPublisher> create(TextCallback onText);

    int beginRun();
    void finishRun(int runID);
    // On the publisher's thread: shows the text when it belongs to the active run and is newer
    // than anything shown.
    QCoro::Task<void> publish(QString text, int sequence, int runID);
    // From any thread (the engine's): hops to the publisher's thread and publishes there.
    void post(QString text, int sequence, int runID);

    int activeRunID() const { return m_activeRunID; }

private:
    explicit WhisperPartialTranscriptPublisher(TextCallback onText);

    TextCallback m_onText;
    QObject *m_home;
    int m_activeRunID = 0;
    int m_latestSequence = 0;
};

} // namespace klarinto::speech
