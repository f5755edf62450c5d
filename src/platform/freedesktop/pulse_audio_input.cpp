/*
 * Records from the PulseAudio server's default source and hands the sound on in chunks of
 * tapFrameCount frames. inputFormat() has to come first: it connects and picks the source that
 * start() opens, and handlers set while there is no loop are dropped. Samples arrive on the main
 * loop's own thread, gather in m_pending and go to the tap from there. PulseAudio runs its
 * callbacks with the loop's lock held, so neither handler may call a method that takes it. A lost
 * server or stream, or a change of source, is reported at most once per started stream.
 */
#include "platform/freedesktop/pulse_audio_input.h"

#include <pulse/pulseaudio.h>

#include <cstring>

namespace klarinto {

namespace {

// Holds the loop's lock for a scope, so that early returns give it back too. Not for the loop's
// own callbacks: PulseAudio forbids taking the lock on that thread.
class LoopLock
{
public:
    explicit LoopLock(pa_threaded_mainloop *loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop); }
    ~LoopLock() { pa_threaded_mainloop_unlock(m_loop); }
    LoopLock(const LoopLock &) = delete;
    LoopLock &operator=(const LoopLock &) = delete;

private:
    pa_threaded_mainloop *m_loop;
};

// Collects the answers to inputFormat()'s two queries. It can live on that method's stack because
// waitFor() returns only when the operation is over.
struct SourceQuery {
    pa_threaded_mainloop *loop = nullptr;
    std::string name;
    std::uint32_t index = PA_INVALID_INDEX;
    pa_sample_spec spec{};
    bool found = false;
};

} // namespace

PulseAudioInput::PulseAudioInput() = default;

PulseAudioInput::~PulseAudioInput()
{
    disconnect();
}

// A connection that is no longer ready is torn down and built anew. The handlers go with it in
// disconnect(), unless reset() carries them over.
bool PulseAudioInput::ensureConnected()
{
    if (m_loop) {
        LoopLock lock(m_loop);
        if (pa_context_get_state(m_context) == PA_CONTEXT_READY) return true;
    }
    disconnect();
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop || pa_threaded_mainloop_start(m_loop) < 0) {
        disconnect();
        return false;
    }
    LoopLock lock(m_loop);
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Klarinto");
    pa_context_set_state_callback(m_context, &PulseAudioInput::onContextState, this);
    // No autospawn: without a running server there is no microphone to speak of.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    // The wait gives up the lock while it sleeps, which lets the loop's thread run
    // onContextState() and signal. A wake-up does not say what changed, so the state is read again
    // each time.
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) return false;
        pa_threaded_mainloop_wait(m_loop);
    }
    pa_context_set_subscribe_callback(
        m_context,
        [](pa_context *c, pa_subscription_event_type_t type, std::uint32_t index, void *self) {
            onSubscription(c, int(type), index, self);
        },
        this);
    if (pa_operation *op = pa_context_subscribe(
            m_context, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE), nullptr,
            nullptr))
        pa_operation_unref(op);
    return true;
}

void PulseAudioInput::disconnect()
{
    if (!m_loop) return;
    {
        // The lock must be free again before the loop is stopped: stopping waits for the loop's
        // thread, which needs the lock to finish.
        LoopLock lock(m_loop);
        stopLocked();
        m_tap = nullptr;
        m_onConfigurationChange = nullptr;
        if (m_context) {
            // Cleared first, as the disconnect itself changes the state and would come back
            // through onContextState().
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
            m_context = nullptr;
        }
    }
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
    m_loop = nullptr;
}

// Call with the lock held; the reference to the operation is given up here. A connection that
// breaks meanwhile ends the wait too: the operation is cancelled, and onContextState() signals.
void PulseAudioInput::waitFor(pa_operation *operation)
{
    if (!operation) return;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(m_loop);
    pa_operation_unref(operation);
}

// Asks for the default source's name, then for that source's sample spec. Name, index and format
// are kept for start() and for the later checks whether the source is still the same.
AudioFormat PulseAudioInput::inputFormat()
{
    m_format = {};
    if (!ensureConnected()) return m_format;
    LoopLock lock(m_loop);
    SourceQuery query;
    query.loop = m_loop;
    waitFor(pa_context_get_server_info(
        m_context,
        [](pa_context *, const pa_server_info *info, void *data) {
            auto *q = static_cast<SourceQuery *>(data);
            if (info && info->default_source_name) q->name = info->default_source_name;
            pa_threaded_mainloop_signal(q->loop, 0);
        },
        &query));
    if (query.name.empty()) return m_format;
    waitFor(pa_context_get_source_info_by_name(
        m_context, query.name.c_str(),
        [](pa_context *, const pa_source_info *info, int eol, void *data) {
            auto *q = static_cast<SourceQuery *>(data);
            // A found source gives one call with its info and a last one with eol set and no info.
            if (info && !eol) {
                q->spec = info->sample_spec;
                q->index = info->index;
                q->found = true;
            }
            pa_threaded_mainloop_signal(q->loop, 0);
        },
        &query));
    if (!query.found || query.spec.channels == 0) return m_format;
    m_sourceName = query.name;
    m_sourceIndex = query.index;
    m_format = {double(query.spec.rate), int(query.spec.channels)};
    return m_format;
}

void PulseAudioInput::installTap(TapHandler handler)
{
    if (!m_loop) return;
    LoopLock lock(m_loop);
    m_tap = std::move(handler);
    // Samples from before this tap would otherwise open its first chunk.
    m_pending.clear();
}

void PulseAudioInput::removeTap()
{
    if (!m_loop) return;
    LoopLock lock(m_loop);
    m_tap = nullptr;
    m_pending.clear();
}

void PulseAudioInput::setConfigurationChangeHandler(std::function<void()> handler)
{
    if (!m_loop) return;
    LoopLock lock(m_loop);
    m_onConfigurationChange = std::move(handler);
}

std::optional<QString> PulseAudioInput::start()
{
    if (!m_loop || m_format.channelCount == 0) return QStringLiteral("no audio input");
    LoopLock lock(m_loop);
    stopLocked();
    // The server converts to float but is asked for the source's own rate and channel count, so
    // m_format describes the samples as they arrive.
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, std::uint32_t(m_format.sampleRate),
                              std::uint8_t(m_format.channelCount)};
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    m_stream = pa_stream_new(m_context, "Dicteren", &spec, &map);
    if (!m_stream) return QString::fromUtf8(pa_strerror(pa_context_errno(m_context)));
    pa_stream_set_state_callback(m_stream, &PulseAudioInput::onStreamState, this);
    pa_stream_set_read_callback(m_stream, &PulseAudioInput::onStreamRead, this);
    pa_stream_set_moved_callback(m_stream, &PulseAudioInput::onStreamChanged, this);
    pa_stream_set_suspended_callback(m_stream, &PulseAudioInput::onStreamChanged, this);

    // One chunk in bytes, asked for as the fragment size: 1000 frames of 2 channels would be 1000
    // * 2 * 4 = 8000. The -1 values leave the other sizes to the server.
    const std::uint32_t tapBytes = std::uint32_t(tapFrameCount * m_format.channelCount * sizeof(float));
    const pa_buffer_attr attributes{std::uint32_t(-1), std::uint32_t(-1), std::uint32_t(-1), std::uint32_t(-1),
                                    tapBytes};
    if (pa_stream_connect_record(m_stream, m_sourceName.c_str(), &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
        // Read before stopLocked(), whose own calls could replace the context's error.
        const QString error = QString::fromUtf8(pa_strerror(pa_context_errno(m_context)));
        stopLocked();
        return error;
    }
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(m_stream);
        if (state == PA_STREAM_READY) break;
        if (!PA_STREAM_IS_GOOD(state)) {
            const QString error = QString::fromUtf8(pa_strerror(pa_context_errno(m_context)));
            stopLocked();
            return error;
        }
        pa_threaded_mainloop_wait(m_loop);
    }
    m_configurationChangeReported = false;
    return std::nullopt;
}

void PulseAudioInput::stop()
{
    if (!m_loop) return;
    LoopLock lock(m_loop);
    stopLocked();
}

// Call with the lock held. The callbacks are cleared before the disconnect, so that an intended
// stop does not look like a lost input.
void PulseAudioInput::stopLocked()
{
    if (!m_stream) return;
    pa_stream *stream = m_stream;
    m_stream = nullptr;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_moved_callback(stream, nullptr, nullptr);
    pa_stream_set_suspended_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    m_pending.clear();
}

// Builds a new connection but no stream: start() has to open one again. If no server answers, the
// handlers are gone as well.
void PulseAudioInput::reset()
{
    // Keep the handlers across the reconnection; they belong to the capture, not the server.
    TapHandler tap;
    std::function<void()> onChange;
    if (m_loop) {
        LoopLock lock(m_loop);
        tap = std::move(m_tap);
        onChange = std::move(m_onConfigurationChange);
    }
    disconnect();
    if (!tap && !onChange) return;
    if (ensureConnected()) {
        LoopLock lock(m_loop);
        m_tap = std::move(tap);
        m_onConfigurationChange = std::move(onChange);
    }
}

void PulseAudioInput::reportConfigurationChange()
{
    // One event can arrive by several routes, a removed source as a subscription event and as a
    // moved or failed stream, and the flag lets only the first through.
    if (!m_stream || m_configurationChangeReported || !m_onConfigurationChange) return;
    m_configurationChangeReported = true;
    m_onConfigurationChange();
}

void PulseAudioInput::onContextState(pa_context *context, void *data)
{
    auto *self = static_cast<PulseAudioInput *>(data);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) self->reportConfigurationChange();
    pa_threaded_mainloop_signal(self->m_loop, 0);
}

// A server event does not say what changed, so the default source is asked for and compared with
// the one in use. The answer comes in a callback: waiting here would block the very thread that
// has to deliver it.
void PulseAudioInput::onSubscription(pa_context *context, int type, std::uint32_t index, void *data)
{
    auto *self = static_cast<PulseAudioInput *>(data);
    if (!self->m_stream) return;
    const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const int kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_REMOVE &&
        index == self->m_sourceIndex) {
        self->reportConfigurationChange();
    } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        // Another default input: the capture must follow it.
        if (pa_operation *op = pa_context_get_server_info(
                context,
                [](pa_context *, const pa_server_info *info, void *data) {
                    auto *self = static_cast<PulseAudioInput *>(data);
                    if (info && info->default_source_name && self->m_sourceName != info->default_source_name)
                        self->reportConfigurationChange();
                },
                self))
            pa_operation_unref(op);
    }
}

void PulseAudioInput::onStreamState(pa_stream *stream, void *data)
{
    auto *self = static_cast<PulseAudioInput *>(data);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) self->reportConfigurationChange();
    pa_threaded_mainloop_signal(self->m_loop, 0);
}

void PulseAudioInput::onStreamChanged(pa_stream *stream, void *data)
{
    auto *self = static_cast<PulseAudioInput *>(data);
    // The moved callback, or a suspension (not the resumption that may follow).
    if (pa_stream_is_suspended(stream) != 0 || pa_stream_get_device_index(stream) != self->m_sourceIndex)
        self->reportConfigurationChange();
}

void PulseAudioInput::onStreamRead(pa_stream *stream, std::size_t, void *data)
{
    auto *self = static_cast<PulseAudioInput *>(data);
    while (pa_stream_readable_size(stream) > 0) {
        const void *bytes = nullptr;
        std::size_t size = 0;
        // Size 0 means an empty buffer, with nothing to drop. Null bytes with a size are a hole:
        // it becomes silence of the same length, which keeps the timing, and is dropped like data.
        if (pa_stream_peek(stream, &bytes, &size) < 0 || size == 0) break;
        const std::size_t count = size / sizeof(float);
        const std::size_t at = self->m_pending.size();
        self->m_pending.resize(at + count);
        if (bytes)
            std::memcpy(self->m_pending.data() + at, bytes, count * sizeof(float));
        else
            std::fill(self->m_pending.begin() + at, self->m_pending.end(), 0.0f); // a hole in the stream
        pa_stream_drop(stream);
    }
    self->deliverFullBuffers();
}

// Hands out whole chunks and keeps the rest for the next read. If a chunk is 2000 samples, 5000
// pending ones give two chunks, offset ends at 4000, and 1000 samples stay.
void PulseAudioInput::deliverFullBuffers()
{
    const std::size_t chunkSamples = std::size_t(tapFrameCount) * m_format.channelCount;
    std::size_t offset = 0;
    while (m_pending.size() - offset >= chunkSamples) {
        m_chunk.format = m_format;
        m_chunk.samples.assign(m_pending.begin() + offset, m_pending.begin() + offset + chunkSamples);
        offset += chunkSamples;
        if (m_tap) m_tap(m_chunk);
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + offset);
}

} // namespace klarinto
