#pragma once

#include <memory>
#include <vector>

namespace klarinto {

struct AudioFormat {
    double sampleRate = 0;
    int channelCount = 0;

    friend bool operator==(const AudioFormat &, const AudioFormat &) = default;
};

// Interleaved 32-bit float PCM in the input device's own rate and channel count.
struct AudioPcmBuffer {
    AudioFormat format;
    std::vector<float> samples; // frameCount() * channelCount values

    int frameCount() const { return format.channelCount > 0 ? int(samples.size()) / format.channelCount : 0; }
};

// One captured microphone buffer, a private copy, with its speech level before smoothing.
struct AudioBufferPacket {
    std::shared_ptr<const AudioPcmBuffer> buffer;
    double speechLevel = 0;
};

} // namespace klarinto
