/*
 * Turns interim texts of a transcription run into numbered releases and hands them to a text
 * callback. The accumulator stores window texts and confirmed segments in ordered maps under one
 * mutex, recomposes the whole text on a change and returns a release when it is worth showing.
 * Storing a confirmed segment shuts out later window texts. The publisher then compares run ID and
 * sequence number, so stale releases are dropped on its own thread; beginRun supplies the run ID
 * that the later calls must carry.
 */
#include "speech/partial_transcripts.h"

#include "speech/text_rules.h"

#include <cstdlib>

namespace klarinto::speech {

namespace {

// Joins in key order, not arrival order: window 1 "b" stored before window 0 "a" still gives "a
// b".
template <typename Map>
QString compose(const Map &entries)
{
    QString joined;
    for (const auto &entry : entries) {
        // The explicit reference return type avoids copying each stored string.
        const QString &text = [&]() -> const QString & {
            if constexpr (std::is_same_v<typename Map::mapped_type, QString>)
                return entry.second;
            else
                return entry.second.text;
        }();
        if (!joined.isEmpty()) joined += u' ';
        joined += text;
    }
    return trimWhiteSpace(joined);
}

} // namespace

// A window's text is replaced by a higher fallback count, or at the same count by a different text
// that is not shorter. With 20 characters stored at count 0, 15 characters at count 0 are dropped,
// but 15 at count 1 are stored.
std::optional<PartialRelease> WhisperPartialTranscriptAccumulator::updateChunk(int window, int fallbackCount,
                                                                               const QString &text)
{
    const QString trimmed = trimWhiteSpace(text);
    if (trimmed.isEmpty()) return std::nullopt;
    std::lock_guard lock(m_lock);
    if (m_hasConfirmedSegments) return std::nullopt;

    bool windowSeen = false;
    bool fallbackRose = false;
    if (auto found = m_chunks.find(window); found != m_chunks.end()) {
        const ChunkState &known = found->second;
        if (known.fallbackCount > fallbackCount) return std::nullopt;
        if (known.fallbackCount == fallbackCount && graphemeCount(known.text) > graphemeCount(trimmed))
            return std::nullopt;
        if (known.text == trimmed) return std::nullopt;
        windowSeen = true;
        fallbackRose = known.fallbackCount < fallbackCount;
    }
    m_chunks[window] = ChunkState{fallbackCount, trimmed};

    const QString composed = compose(m_chunks);
    if (composed.isEmpty()) return std::nullopt;
    // The first text, a new window and a raised fallback count skip this threshold. Otherwise,
    // with 40 characters published, 51 are held back and 52 released. The comparison is with the
    // last published text, so small steps add up.
    if (!m_lastPublishedText.isEmpty() && windowSeen && !fallbackRose &&
        std::llabs(graphemeCount(composed) - graphemeCount(m_lastPublishedText)) < minimumLengthChange)
        return std::nullopt; // kept in m_chunks, so a later release includes it

    m_lastPublishedText = composed;
    return PartialRelease{++m_sequence, composed};
}

std::optional<PartialRelease> WhisperPartialTranscriptAccumulator::confirmSegments(
    const std::vector<WhisperConfirmedTranscriptSegment> &segments)
{
    std::vector<std::pair<ConfirmedSegmentKey, QString>> kept;
    for (const auto &segment : segments) {
        QString trimmed = trimWhiteSpace(segment.text);
        if (!trimmed.isEmpty() && containsAlphanumeric(trimmed))
            kept.emplace_back(ConfirmedSegmentKey{segment.seek, segment.start, segment.id}, std::move(trimmed));
    }
    if (kept.empty()) return std::nullopt;

    // Filtering above touches only local data, so the lock is taken from here on.
    std::lock_guard lock(m_lock);
    bool changed = false;
    for (auto &[key, text] : kept) {
        auto found = m_confirmedSegments.find(key);
        // A segment sent again under the same key replaces its text; an identical repeat changes
        // nothing and releases nothing.
        if (found == m_confirmedSegments.end() || found->second != text) {
            m_confirmedSegments[key] = text;
            changed = true;
        }
    }
    if (!changed) return std::nullopt;
    // Set even when the release is withheld below, because the confirmed text now takes precedence
    // over the windows.
    m_hasConfirmedSegments = true;
    const QString composed = compose(m_confirmedSegments);
    if (composed.isEmpty() || composed == m_lastPublishedText) return std::nullopt;
    m_lastPublishedText = composed;
    return PartialRelease{++m_sequence, composed};
}

// The constructor is private and post needs weak_from_this, so a shared pointer must own each
// publisher.
std::shared_ptr<WhisperPartialTranscriptPublisher> WhisperPartialTranscriptPublisher::create(TextCallback onText)
{
    return std::shared_ptr<WhisperPartialTranscriptPublisher>(new WhisperPartialTranscriptPublisher(std::move(onText)));
}

WhisperPartialTranscriptPublisher::WhisperPartialTranscriptPublisher(TextCallback onText)
    : m_onText(std::move(onText)), m_home(threadContext())
{}

// Sequence numbers start again at 1 with a new accumulator, so the last shown number is reset.
int WhisperPartialTranscriptPublisher::beginRun()
{
    m_latestSequence = 0;
    return ++m_activeRunID;
}

// Moving the active ID on makes late texts of this run fail the check in publish. Run 1 leaves 2
// active, and the next beginRun returns 3. Finishing an older run does not end a newer one.
void WhisperPartialTranscriptPublisher::finishRun(int runID)
{
    if (runID != m_activeRunID) return;
    m_activeRunID = runID + 1;
    m_latestSequence = 0;
}

QCoro::Task<void> WhisperPartialTranscriptPublisher::publish(QString text, int sequence, int runID)
{
    if (runID != m_activeRunID || sequence <= m_latestSequence) co_return;
    // Raised before the callback is awaited: a newer text arriving meanwhile is still shown,
    // an older one is dropped.
    m_latestSequence = sequence;
    if (m_onText) co_await m_onText(std::move(text));
}

void WhisperPartialTranscriptPublisher::post(QString text, int sequence, int runID)
{
    // A queued text does not keep the publisher alive; it is dropped if the publisher is gone by
    // then.
    std::weak_ptr<WhisperPartialTranscriptPublisher> weak = weak_from_this();
    postTo(m_home, [weak, text = std::move(text), sequence, runID]() mutable {
        // The coroutine takes its values as parameters because these are kept in its frame,
        // whereas captures would die with the lambda object.
        if (auto self = weak.lock())
            [](std::shared_ptr<WhisperPartialTranscriptPublisher> self, QString text, int sequence,
               int runID) -> QCoro::Task<void> {
                co_await self->publish(std::move(text), sequence, runID);
            }(self, std::move(text), sequence, runID);
    });
}

} // namespace klarinto::speech
