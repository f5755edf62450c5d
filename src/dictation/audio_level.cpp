#include "dictation/audio_level.h"

#include <algorithm>
#include <cmath>

namespace klarinto {

double speechLevel(const AudioPcmBuffer &buffer)
{
    const int frames = buffer.frameCount();
    if (frames == 0) return 0;
    const int stride = buffer.format.channelCount;
    double sumOfSquares = 0;
    for (int frame = 0; frame < frames; ++frame) {
        const double sample = buffer.samples[std::size_t(frame) * stride];
        // NaN or infinity counts as silence, as it does for the recognition; one would
        // otherwise stick in the smoothed meter for good.
        if (std::isfinite(sample)) sumOfSquares += sample * sample;
    }
    const double rms = std::sqrt(sumOfSquares / frames);
    const double level = std::clamp((20 * std::log10(std::max(rms, 0.00001)) + 48) / 42, 0.0, 1.0);
    return level < 0.08 ? 0 : level;
}

std::optional<double> AudioLevelReporter::report(double level, TimePoint now)
{
    std::lock_guard guard(m_lock);
    const double factor = m_smoothedLevel < level ? 0.34 : 0.16;
    m_smoothedLevel += (level - m_smoothedLevel) * factor;
    // At least 1/24 s since the last emission, compared without rounding the interval.
    if (m_lastEmission && (now - *m_lastEmission) * emissionsPerSecond < emissionInterval) return std::nullopt;
    m_lastEmission = now;
    return m_smoothedLevel;
}

} // namespace klarinto
