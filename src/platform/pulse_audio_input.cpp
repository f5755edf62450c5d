/*
 * Records from PulseAudio's default source and hands the samples to a tap in chunks of a fixed
 * frame count. The library runs a loop thread of its own, so calls from outside hold the loop
 * lock, while callbacks run on that thread with the lock already held. inputFormat() connects and
 * picks the source, the handlers are then installed, and start() opens the stream; onStreamRead()
 * collects samples in pending_ and deliverFullBuffers() passes them on. Loss of the server, stream
 * or source goes to reportConfigurationChange(), which tells the owner at most once per successful
 * start.
 */
#include "platform/pulse_audio_input.h"

#include <pulse/pulseaudio.h>

#include <cstring>

namespace klarinto {

namespace {

// Holds the loop lock for one scope. Not for use in callbacks: PulseAudio forbids taking this lock
// on the loop thread.
class LoopLock
{
public:
    explicit LoopLock(pa_threaded_mainloop *loop)
        : loop_(loop)
    {
        pa_threaded_mainloop_lock(loop_);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock &) = delete;
    LoopLock &operator=(const LoopLock &) = delete;

private:
    pa_threaded_mainloop *loop_;
};

// Lives on the stack of inputFormat() and is filled in by its callbacks; the waits there keep it
// alive until each query has ended.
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

// Leaves a ready connection alone and otherwise builds a new one from nothing. disconnect() clears
// the handlers, so a reconnection loses them unless the caller saves them first, as reset() does.
bool PulseAudioInput::ensureConnected()
{
    if (loop_) {
        LoopLock lock(loop_);
        if (pa_context_get_state(context_) == PA_CONTEXT_READY)
            return true;
    }
    disconnect();
    loop_ = pa_threaded_mainloop_new();
    if (!loop_ || pa_threaded_mainloop_start(loop_) < 0) {
        disconnect();
        return false;
    }
    LoopLock lock(loop_);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Klarinto");
    // Registered before connecting, because its signal wakes the wait loop below.
    pa_context_set_state_callback(context_, &PulseAudioInput::onContextState, this);
    // No autospawn: without a running server there is no microphone to speak of.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return false;
    // The state is read under the lock before each wait, so no change can slip in between; the
    // wait itself releases the lock while it sleeps.
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY)
            break;
        // The failed context stays in place until the next call, which finds it not ready and
        // tears it down.
        if (!PA_CONTEXT_IS_GOOD(state))
            return false;
        pa_threaded_mainloop_wait(loop_);
    }
    pa_context_set_subscribe_callback(
        context_,
        [](pa_context *c, pa_subscription_event_type_t type, std::uint32_t index, void *self) {
            onSubscription(c, int(type), index, self);
        },
        this);
    // Nobody waits for the result. The unref only gives up our reference; the request itself goes
    // on.
    if (pa_operation *op = pa_context_subscribe(
            context_, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE), nullptr, nullptr))
        pa_operation_unref(op);
    return true;
}

void PulseAudioInput::disconnect()
{
    if (!loop_)
        return;
    {
        LoopLock lock(loop_);
        stopLocked();
        tap_ = nullptr;
        onConfigurationChange_ = nullptr;
        if (context_) {
            // The callbacks go first, so a disconnection on purpose is not reported as a lost
            // server.
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
    }
    // Outside the locked scope, because stopping waits for the loop thread, which may itself need
    // the lock to finish.
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
}

// Needs the lock held. Any signal can wake the wait, so the operation's own state decides when it
// is over. A null operation returns at once and leaves the caller's result as it was.
void PulseAudioInput::waitFor(pa_operation *operation)
{
    if (!operation)
        return;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(loop_);
    pa_operation_unref(operation);
}

AudioFormat PulseAudioInput::inputFormat()
{
    // Cleared first, so a failed query does not leave the previous device's format behind for
    // start().
    format_ = {};
    if (!ensureConnected())
        return format_;
    LoopLock lock(loop_);
    SourceQuery query;
    query.loop = loop_;
    waitFor(pa_context_get_server_info(
        context_,
        [](pa_context *, const pa_server_info *info, void *data) {
            auto *q = static_cast<SourceQuery *>(data);
            // Copied into a string, because the info structure is only valid during the callback.
            if (info && info->default_source_name)
                q->name = info->default_source_name;
            pa_threaded_mainloop_signal(q->loop, 0);
        },
        &query));
    if (query.name.empty())
        return format_;
    waitFor(pa_context_get_source_info_by_name(
        context_, query.name.c_str(),
        [](pa_context *, const pa_source_info *info, int eol, void *data) {
            auto *q = static_cast<SourceQuery *>(data);
            // PulseAudio calls this once with the source and once more with eol set and no info;
            // only the first call carries data.
            if (info && !eol) {
                q->spec = info->sample_spec;
                q->index = info->index;
                q->found = true;
            }
            pa_threaded_mainloop_signal(q->loop, 0);
        },
        &query));
    if (!query.found || query.spec.channels == 0)
        return format_;
    sourceName_ = query.name;
    sourceIndex_ = query.index;
    format_ = {double(query.spec.rate), int(query.spec.channels)};
    return format_;
}

// Without a connection the handler is not kept, so inputFormat() has to come first. Samples left
// over from an earlier tap are discarded.
void PulseAudioInput::installTap(TapHandler handler)
{
    if (!loop_)
        return;
    LoopLock lock(loop_);
    tap_ = std::move(handler);
    pending_.clear();
}

void PulseAudioInput::removeTap()
{
    if (!loop_)
        return;
    LoopLock lock(loop_);
    tap_ = nullptr;
    pending_.clear();
}

void PulseAudioInput::setConfigurationChangeHandler(std::function<void()> handler)
{
    if (!loop_)
        return;
    LoopLock lock(loop_);
    onConfigurationChange_ = std::move(handler);
}

std::optional<QString> PulseAudioInput::start()
{
    if (!loop_ || format_.channelCount == 0)
        return QStringLiteral("no audio input");
    LoopLock lock(loop_);
    stopLocked();
    // Asks for the source's own rate and channel count, but in native-endian floats; the server
    // converts where the device delivers something else.
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, std::uint32_t(format_.sampleRate), std::uint8_t(format_.channelCount)};
    pa_channel_map map;
    // The extending variant also gives a map for channel counts without a standard layout, by
    // adding auxiliary channels.
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    stream_ = pa_stream_new(context_, "Dicteren", &spec, &map);
    if (!stream_)
        return QString::fromUtf8(pa_strerror(pa_context_errno(context_)));
    pa_stream_set_state_callback(stream_, &PulseAudioInput::onStreamState, this);
    pa_stream_set_read_callback(stream_, &PulseAudioInput::onStreamRead, this);
    pa_stream_set_moved_callback(stream_, &PulseAudioInput::onStreamChanged, this);
    pa_stream_set_suspended_callback(stream_, &PulseAudioInput::onStreamChanged, this);

    // The size of one tap chunk in bytes; a stereo frame takes 2 * 4 = 8. It is passed as the
    // fragment size, and -1 leaves the other fields to the server.
    const std::uint32_t tapBytes = std::uint32_t(tapFrameCount * format_.channelCount * sizeof(float));
    const pa_buffer_attr attributes{std::uint32_t(-1), std::uint32_t(-1), std::uint32_t(-1), std::uint32_t(-1), tapBytes};
    if (pa_stream_connect_record(stream_, sourceName_.c_str(), &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
        // The error text is read before stopLocked(), whose own calls on the context could replace
        // the code.
        const QString error = QString::fromUtf8(pa_strerror(pa_context_errno(context_)));
        stopLocked();
        return error;
    }
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY)
            break;
        if (!PA_STREAM_IS_GOOD(state)) {
            const QString error = QString::fromUtf8(pa_strerror(pa_context_errno(context_)));
            stopLocked();
            return error;
        }
        pa_threaded_mainloop_wait(loop_);
    }
    // Allows one new report for this stream.
    configurationChangeReported_ = false;
    return std::nullopt;
}

void PulseAudioInput::stop()
{
    if (!loop_)
        return;
    LoopLock lock(loop_);
    stopLocked();
}

// The caller holds the lock. stream_ is emptied and the callbacks are removed before the
// disconnection, so it cannot look like a lost device. Clearing pending_ keeps a partial chunk
// from running into the next recording.
void PulseAudioInput::stopLocked()
{
    if (!stream_)
        return;
    pa_stream *stream = stream_;
    stream_ = nullptr;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_moved_callback(stream, nullptr, nullptr);
    pa_stream_set_suspended_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    pending_.clear();
}

void PulseAudioInput::reset()
{
    // Keep the handlers across the reconnection; they belong to the capture, not the server.
    TapHandler tap;
    std::function<void()> onChange;
    if (loop_) {
        LoopLock lock(loop_);
        // Moved out because disconnect() empties both members.
        tap = std::move(tap_);
        onChange = std::move(onConfigurationChange_);
    }
    disconnect();
    if (!tap && !onChange)
        return;
    if (ensureConnected()) {
        LoopLock lock(loop_);
        tap_ = std::move(tap);
        onConfigurationChange_ = std::move(onChange);
    }
}

// Called from PulseAudio callbacks, so the handler runs on the loop thread with the lock held. It
// must pass the work to another thread: calling stop() or reset() from it would take the lock
// where that is forbidden.
void PulseAudioInput::reportConfigurationChange()
{
    if (!stream_ || configurationChangeReported_ || !onConfigurationChange_)
        return;
    configurationChangeReported_ = true;
    onConfigurationChange_();
}

void PulseAudioInput::onContextState(pa_context *context, void *data)
{
    auto *self = static_cast<PulseAudioInput *>(data);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
        self->reportConfigurationChange();
    pa_threaded_mainloop_signal(self->loop_, 0);
}

void PulseAudioInput::onSubscription(pa_context *context, int type, std::uint32_t index, void *data)
{
    auto *self = static_cast<PulseAudioInput *>(data);
    // With no recording there is nothing to follow, and the next inputFormat() asks for the
    // default source again.
    if (!self->stream_)
        return;
    const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const int kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_REMOVE && index == self->sourceIndex_) {
        self->reportConfigurationChange();
    } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        // Another default input: the capture must follow it.
        if (pa_operation *op = pa_context_get_server_info(
                context,
                [](pa_context *, const pa_server_info *info, void *data) {
                    auto *self = static_cast<PulseAudioInput *>(data);
                    // Server events also come for other changes, such as a new default output, so
                    // the name decides. Recording may have stopped while the answer was under way;
                    // reportConfigurationChange() tests stream_ again.
                    if (info && info->default_source_name && self->sourceName_ != info->default_source_name)
                        self->reportConfigurationChange();
                },
                self))
            pa_operation_unref(op);
    }
}

void PulseAudioInput::onStreamState(pa_stream *stream, void *data)
{
    auto *self = static_cast<PulseAudioInput *>(data);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        self->reportConfigurationChange();
    pa_threaded_mainloop_signal(self->loop_, 0);
}

// Serves both the moved and the suspended callback. A negative error from pa_stream_is_suspended()
// also counts as a change.
void PulseAudioInput::onStreamChanged(pa_stream *stream, void *data)
{
    auto *self = static_cast<PulseAudioInput *>(data);
    // The moved callback, or a suspension (not the resumption that may follow).
    if (pa_stream_is_suspended(stream) != 0 || pa_stream_get_device_index(stream) != self->sourceIndex_)
        self->reportConfigurationChange();
}

void PulseAudioInput::onStreamRead(pa_stream *stream, std::size_t, void *data)
{
    auto *self = static_cast<PulseAudioInput *>(data);
    while (pa_stream_readable_size(stream) > 0) {
        const void *bytes = nullptr;
        std::size_t size = 0;
        // Size 0 means that nothing is buffered, and then pa_stream_drop() must not be called. A
        // null pointer with a size is a hole: it is filled with silence to keep the timing, and
        // still dropped.
        if (pa_stream_peek(stream, &bytes, &size) < 0 || size == 0)
            break;
        const std::size_t count = size / sizeof(float);
        const std::size_t at = self->pending_.size();
        self->pending_.resize(at + count);
        if (bytes)
            std::memcpy(self->pending_.data() + at, bytes, count * sizeof(float));
        else
            std::fill(self->pending_.begin() + at, self->pending_.end(), 0.0f); // a hole in the stream
        pa_stream_drop(stream);
    }
    self->deliverFullBuffers();
}

// Passes on whole chunks and keeps the rest for the next read. If a chunk were 2048 samples, 4800
// pending ones would give two chunks and leave 704. chunk_ is reused on each pass, and samples are
// used up even without a tap, so pending_ does not grow.
void PulseAudioInput::deliverFullBuffers()
{
    const std::size_t chunkSamples = std::size_t(tapFrameCount) * format_.channelCount;
    std::size_t offset = 0;
    while (pending_.size() - offset >= chunkSamples) {
        chunk_.format = format_;
        chunk_.samples.assign(pending_.begin() + offset, pending_.begin() + offset + chunkSamples);
        offset += chunkSamples;
        if (tap_)
            tap_(chunk_);
    }
    // Erased once after the loop, so the remainder is shifted a single time.
    pending_.erase(pending_.begin(), pending_.begin() + offset);
}

} // namespace klarinto
