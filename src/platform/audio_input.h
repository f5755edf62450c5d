#pragma once

#include "platform/audio_buffer_packet.h"

#include <QString>

#include <functional>
#include <optional>

namespace klarinto {

// The default audio input of the session, tapped in buffers of tapFrameCount frames. Called from
// one thread at a time (the capture service's executor); the tap and the configuration handler
// run on the audio thread, which must never wait.
class AudioInput
{
public:
    static constexpr int tapFrameCount = 1024;
    using TapHandler = std::function<void(const AudioPcmBuffer &buffer)>;

    virtual ~AudioInput() = default;

    // The default input's own format; no channels when there is no audio server or no input.
    virtual AudioFormat inputFormat() = 0;
    virtual void installTap(TapHandler handler) = 0;
    virtual void removeTap() = 0;
    // Told, at most once per start, that the input changed under a running capture (another
    // default input, a moved, suspended or vanished stream, a lost server). Empty to remove.
    virtual void setConfigurationChangeHandler(std::function<void()> handler) = 0;
    // Starts delivering; a failure's description on failure.
    virtual std::optional<QString> start() = 0;
    virtual void stop() = 0;
    // Forgets the server connection, so the next start sees the input as it is now.
    virtual void reset() = 0;
};

} // namespace klarinto
