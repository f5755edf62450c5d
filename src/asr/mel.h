#pragma once

#include <span>
#include <vector>

namespace klarinto::asr {

inline constexpr int kSampleRate = 16000;
inline constexpr int kFftSize = 400;
inline constexpr int kHopLength = 160;
inline constexpr int kWindowSamples = 30 * kSampleRate;           // one decoding window
inline constexpr int kWindowFrames = kWindowSamples / kHopLength; // 3000 mel frames

// Slaney-style mel filter bank (area-normalised triangles on the Slaney mel scale), as a
// row-major [nMels × (nFft/2 + 1)] matrix, computed in double precision.
std::vector<float> slaneyMelFilters(int sampleRate, int nFft, int nMels);

// Whisper's log-mel front end: a periodic Hann window of 400 samples, hop 160, centred frames
// with reflected edges, power spectrum, mel projection, log10 clamped at 1e-10, dynamic range
// limited to 8 (in log10 units) below the maximum, then scaled as (x + 4) / 4.
class MelFrontEnd
{
public:
    explicit MelFrontEnd(int nMels);

    int melBins() const { return m_nMels; }
    const std::vector<float> &filters() const { return m_filters; }

    // Log-mel spectrogram of `samples` followed by `paddingSamples` zeros, as row-major
    // [nMels × frames] with frames = (samples + padding) / 160.
    std::vector<float> compute(std::span<const float> samples, int paddingSamples) const;

private:
    int m_nMels;
    std::vector<float> m_filters; // nMels × 201
    std::vector<float> m_dft;     // 400 × 402: windowed cos and sin columns per bin
};

} // namespace klarinto::asr
