#pragma once
// One captured microphone buffer as the capture service hands it on.
//
// Kept minimal here until the capture service publishes its own packet type: interleaved
// 32-bit float PCM in the input device's own rate and channel count.

#include <memory>
#include <vector>

namespace klarinto {

struct AudioFormat {
    double sampleRate = 0;
    int channelCount = 0;

    friend bool operator==(const AudioFormat &, const AudioFormat &) = default;
};

struct AudioPcmBuffer {
    AudioFormat format;
    std::vector<float> samples; // interleaved, frameCount() * channelCount values

    int frameCount() const
    {
        return format.channelCount > 0 ? int(samples.size()) / format.channelCount : 0;
    }
};

struct AudioBufferPacket {
    std::shared_ptr<const AudioPcmBuffer> buffer;
    double speechLevel = 0;
};

} // namespace klarinto
