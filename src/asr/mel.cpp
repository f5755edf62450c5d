/*
 * Turns audio samples into a normalised log-mel spectrogram, stored as one row per mel band and
 * one column per frame. The constructor prepares two matrices, the mel filters and a windowed DFT,
 * and compute() only reads them. There the samples are cut into overlapping frames, multiplied by
 * the DFT matrix and squared into a power spectrum, which the filters then reduce to mel bands.
 * The filter step needs the power of all its frames, so it follows the transform. The final
 * scaling depends on the loudest value of the whole input, so separately computed pieces need not
 * match one computed whole.
 */
#include "asr/mel.h"

#include "asr/gemm.h"
#include "asr/kernels.h"
#include "asr/thread_pool.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace klarinto::asr {

namespace {

// The spectrum of real samples is symmetric, so the bins from zero to half the transform size
// carry all of its power.
constexpr int kBins = kFftSize / 2 + 1;

// Linear below 1000 Hz and logarithmic above. Both branches give 15 at 1000 Hz, so the scale has
// no jump there; 6400 Hz gives 15 + 27 = 42.
double hzToMel(double hz)
{
    constexpr double minLogHz = 1000.0, minLogMel = 15.0, logStep = 0.06875177742094912; // ln(6.4) / 27
    return hz >= minLogHz ? minLogMel + std::log(hz / minLogHz) / logStep : 3.0 * hz / 200.0;
}

// The inverse of hzToMel: 42 gives 6400 Hz again. The constants must stay equal to those above, or
// the filter edges would shift.
double melToHz(double mel)
{
    constexpr double minLogHz = 1000.0, minLogMel = 15.0, logStep = 0.06875177742094912;
    return mel >= minLogMel ? minLogHz * std::exp(logStep * (mel - minLogMel)) : 200.0 * mel / 3.0;
}

} // namespace

std::vector<float> slaneyMelFilters(int sampleRate, int nFft, int nMels)
{
    const int bins = nFft / 2 + 1;
    std::vector<double> fftFreqs(bins);
    // Bin centres run evenly from 0 to half the sample rate, both included.
    for (int k = 0; k < bins; ++k) fftFreqs[k] = double(sampleRate) / 2.0 * k / (bins - 1);
    const double melMin = hzToMel(0.0), melMax = hzToMel(sampleRate / 2.0);
    std::vector<double> melF(nMels + 2);
    // Edges are evenly spaced in mel, not in Hz. Filter i rises from edge i to i + 1 and falls to
    // i + 2, so neighbours overlap and nMels filters need nMels + 2 edges.
    for (int i = 0; i < nMels + 2; ++i) melF[i] = melToHz(melMin + (melMax - melMin) * i / (nMels + 1));
    std::vector<float> weights(std::size_t(nMels) * bins);
    for (int i = 0; i < nMels; ++i) {
        const double lowerWidth = melF[i + 1] - melF[i], upperWidth = melF[i + 2] - melF[i + 1];
        // A triangle of this height over its base has an area of 1 in Hz, so wide high bands do
        // not outweigh narrow low ones.
        const double norm = 2.0 / (melF[i + 2] - melF[i]);
        for (int k = 0; k < bins; ++k) {
            const double lower = (fftFreqs[k] - melF[i]) / lowerWidth;
            const double upper = (melF[i + 2] - fftFreqs[k]) / upperWidth;
            // The smaller of the two slopes forms the triangle, and the zero cuts off everything
            // outside it. With edges 100, 200 and 400 Hz, a bin at 300 Hz has slopes 2 and 0.5, so
            // it gets 0.5 · 2/300.
            weights[std::size_t(i) * bins + k] = float(std::max(0.0, std::min(lower, upper)) * norm);
        }
    }
    return weights;
}

MelFrontEnd::MelFrontEnd(int nMels)
    : m_nMels(nMels), m_filters(slaneyMelFilters(kSampleRate, kFftSize, nMels)),
      m_dft(std::size_t(kFftSize) * 2 * kBins)
{
    // The DFT of a windowed frame as one matrix product: column k holds w[n]·cos(2πnk/N),
    // column kBins + k holds w[n]·sin(2πnk/N).
    for (int n = 0; n < kFftSize; ++n) {
        // A periodic Hann window: it divides by the frame size, not by one less.
        const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / kFftSize);
        for (int k = 0; k < kBins; ++k) {
            // Whole turns are removed in integers first, which keeps the angle below 2π and the
            // cosine accurate for large n · k.
            const double angle = 2.0 * std::numbers::pi * double((std::int64_t(n) * k) % kFftSize) / kFftSize;
            m_dft[std::size_t(n) * 2 * kBins + k] = float(window * std::cos(angle));
            // The usual minus sign of the sine part is left out, as only its square is used.
            m_dft[std::size_t(n) * 2 * kBins + kBins + k] = float(window * std::sin(angle));
        }
    }
}

std::vector<float> MelFrontEnd::compute(std::span<const float> samples, int paddingSamples) const
{
    const std::int64_t length = std::int64_t(samples.size()) + paddingSamples;
    // Samples after the last whole hop open no frame of their own.
    const std::int64_t frames = length / kHopLength;
    std::vector<float> out(std::size_t(m_nMels) * std::size_t(frames));
    if (frames == 0) return out;
    constexpr int half = kFftSize / 2;
    auto sampleAt = [&](std::int64_t j) -> float { // index into the padded signal, reflected at both ends
        if (j < 0) j = -j;
        // Mirrors without repeating the last sample: at length 10, index 11 becomes 7. Input much
        // shorter than a frame can still land outside after this, at length 3 index 6 becomes -2,
        // and the check below then yields zero.
        if (j >= length) j = 2 * (length - 1) - j;
        return j < std::int64_t(samples.size()) && j >= 0 ? samples[std::size_t(j)] : 0.0f;
    };
    // Frames that lie wholly in the zero padding have zero power: only the others are transformed.
    const std::int64_t live = std::min<std::int64_t>(frames, (std::int64_t(samples.size()) + half) / kHopLength + 1);
    // Frames are transformed in blocks across the compute pool; each block is one product with
    // the DFT matrix and writes its own columns of the power spectrum ([bins × frames]).
    std::vector<float> power(std::size_t(kBins) * std::size_t(frames), 0.0f);
    const Kernels &kernels = float32Kernels();
    constexpr std::int64_t kBlock = 256;
    const std::int64_t blocks = (live + kBlock - 1) / kBlock;
    // Each block owns its frame and spectrum buffers and writes separate columns of the power
    // array, so the tasks need no lock.
    computePool().parallelFor(std::size_t(blocks), [&](std::size_t block) {
        const std::int64_t first = std::int64_t(block) * kBlock, count = std::min(kBlock, live - first);
        std::vector<float> frameData(std::size_t(count) * kFftSize), spectrum(std::size_t(count) * 2 * kBins);
        for (std::int64_t t = 0; t < count; ++t)
            for (int n = 0; n < kFftSize; ++n)
                frameData[std::size_t(t) * kFftSize + n] = sampleAt((first + t) * kHopLength + n - half);
        gemm(kernels, int(count), 2 * kBins, kFftSize, frameData.data(), kFftSize,
             GemmOperand::plainOf(m_dft.data(), 2 * kBins), spectrum.data(), 2 * kBins);
        for (std::int64_t t = 0; t < count; ++t) {
            const float *row = spectrum.data() + std::size_t(t) * 2 * kBins;
            for (int k = 0; k < kBins; ++k)
                power[std::size_t(k) * frames + first + t] = row[k] * row[k] + row[kBins + k] * row[kBins + k];
        }
    });
    // This pass covers all frames, including the silent ones, whose power is still the initial
    // zero. Its blocks are four times as long, 1024 frames, and also fill separate columns.
    const std::int64_t melBlocks = (frames + kBlock * 4 - 1) / (kBlock * 4);
    computePool().parallelFor(std::size_t(melBlocks), [&](std::size_t block) {
        const std::int64_t first = std::int64_t(block) * kBlock * 4, count = std::min(kBlock * 4, frames - first);
        gemm(kernels, m_nMels, int(count), kBins, m_filters.data(), kBins,
             GemmOperand::plainOf(power.data() + first, int(frames)), out.data() + first, int(frames));
    });
    float maximum = -INFINITY;
    for (float &v : out) {
        // The lower bound keeps log10 away from zero; a silent cell becomes -10.
        v = std::log10(std::max(v, 1e-10f));
        maximum = std::max(maximum, v);
    }
    // The maximum is known only after the first loop, hence a second one. Values are cut at 8
    // decades below it: with a maximum of 0 the output runs from (-8 + 4) / 4 = -1 to 1.
    const float floor = maximum - 8.0f;
    for (float &v : out) v = (std::max(v, floor) + 4.0f) / 4.0f;
    return out;
}

} // namespace klarinto::asr
