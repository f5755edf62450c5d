#pragma once

#include "platform/audio_buffer_packet.h"

#include <chrono>
#include <mutex>
#include <optional>

namespace klarinto {

// The speech level of one buffer in 0...1, measured on its first channel: -48 dBFS and below
// read 0, -6 dBFS and above 1, and anything under 0.08 counts as silence.
double speechLevel(const AudioPcmBuffer &buffer);

// Smooths levels per buffer (rising quickly, falling slowly) and lets at most 24 a second
// through. Shared between the capture service and the audio thread.
class AudioLevelReporter
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::nanoseconds emissionInterval{std::chrono::seconds(1)};
    static constexpr int emissionsPerSecond = 24;

    std::optional<double> report(double level, TimePoint now);

private:
    std::mutex m_lock;
    double m_smoothedLevel = 0;
    std::optional<TimePoint> m_lastEmission; // none: the first level always goes out
};

} // namespace klarinto
