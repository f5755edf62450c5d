#pragma once

#include "platform/audio_buffer_packet.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

typedef struct soxr *soxr_t;

namespace klarinto::speech {

// Streams captured buffers into the model's format: 16 kHz, one channel, 32-bit float.
// Channels are mixed down to their mean, then resampled by libsoxr at its very-high quality.
// The resampler's filter state carries over from buffer to buffer and is rebuilt only when
// the input format changes, so consecutive buffers of a recording join without seams.
class ModelFormatConverter
{
public:
    static constexpr double modelSampleRate = 16000;
    static constexpr int outputMarginFrames = 16;

    ModelFormatConverter() = default;
    ModelFormatConverter(const ModelFormatConverter &) = delete;
    ModelFormatConverter &operator=(const ModelFormatConverter &) = delete;
    ~ModelFormatConverter();

    // The converted samples, or none when the buffer cannot be converted (unusable format,
    // resampler failure, or no output yet); a failed buffer changes nothing.
    std::optional<std::vector<float>> convert(const AudioPcmBuffer &buffer);

    // Ends the stream: the samples still held in the resampler's filter delay (tens of
    // milliseconds at this quality), then drops the resampler.
    std::vector<float> flush();

    // Drops the resampler and its source format.
    void reset();

    std::optional<AudioFormat> sourceFormat() const { return m_sourceFormat; }

    // ceil(16000 / input rate * frames) + margin, at least 1.
    static int outputCapacity(double inputSampleRate, int frameCount);

    // Samples that were NaN or infinite and went in as silence since the last call; reset()
    // does not clear it, so a recording's count survives a change of format.
    std::int64_t takeNonFiniteSampleCount() { return std::exchange(m_nonFiniteSamples, 0); }

private:
    std::vector<float> mixDown(const AudioPcmBuffer &buffer);

    soxr_t m_resampler = nullptr;
    std::optional<AudioFormat> m_sourceFormat;
    std::int64_t m_nonFiniteSamples = 0;
};

} // namespace klarinto::speech
