#pragma once

#include "platform/audio_input.h"

#include <cstdint>
#include <string>

struct pa_context;
struct pa_operation;
struct pa_stream;
struct pa_threaded_mainloop;

namespace klarinto {

// The default source of the PulseAudio server (PipeWire's pulse server included), recorded as
// 32-bit float in the source's own rate and channel count. Everything it holds is guarded by the
// threaded main loop's lock; the tap runs on that loop's thread with the lock held.
class PulseAudioInput : public AudioInput
{
public:
    PulseAudioInput();
    ~PulseAudioInput() override;

    AudioFormat inputFormat() override;
    void installTap(TapHandler handler) override;
    void removeTap() override;
    void setConfigurationChangeHandler(std::function<void()> handler) override;
    std::optional<QString> start() override;
    void stop() override;
    void reset() override;

private:
    bool ensureConnected();
    void disconnect();
    void stopLocked();
    void waitFor(pa_operation *operation);
    void reportConfigurationChange();
    void deliverFullBuffers();

    static void onContextState(pa_context *context, void *self);
    static void onSubscription(pa_context *context, int type, std::uint32_t index, void *self);
    static void onStreamState(pa_stream *stream, void *self);
    static void onStreamRead(pa_stream *stream, std::size_t bytes, void *self);
    static void onStreamChanged(pa_stream *stream, void *self);

    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
    std::string m_sourceName;
    std::uint32_t m_sourceIndex = 0;
    AudioFormat m_format;
    TapHandler m_tap;
    std::function<void()> m_onConfigurationChange;
    bool m_configurationChangeReported = false;
    std::vector<float> m_pending;
    AudioPcmBuffer m_chunk;
};

} // namespace klarinto
