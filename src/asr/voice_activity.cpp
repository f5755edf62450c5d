/*
 * Measures the RMS level of fixed-size frames, marks those above a threshold as speech, and cuts
 * the recording into chunks of sample ranges. The threshold adapts to the loud frames of the
 * recording, so all frames are measured before any is classified. From there on the work is done
 * in frame indices, converted back to samples only when a chunk is stored.
 */
#include "asr/voice_activity.h"

#include <algorithm>
#include <cmath>

namespace klarinto::asr {

std::vector<AudioChunk> chunkByVoiceActivity(std::span<const float> samples, const VoiceActivityOptions &options)
{
    const std::size_t frameSize = options.frameSamples;
    const std::size_t frames = (samples.size() + frameSize - 1) / frameSize;
    std::vector<float> rms(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        const std::size_t begin = f * frameSize, end = std::min(samples.size(), begin + frameSize);
        double sum = 0.0;
        for (std::size_t i = begin; i < end; ++i) sum += double(samples[i]) * samples[i];
        // The last frame may be shorter, so the mean is taken over the samples it really has.
        rms[f] = float(std::sqrt(sum / double(end - begin)));
    }
    std::vector<float> sorted = rms;
    // The 95th percentile stands for the loud level, so a few clicks do not raise the threshold:
    // with 200 frames it is the sorted value at index 190.
    const std::size_t loudIndex = frames ? std::min(frames - 1, frames * 95 / 100) : 0;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(loudIndex), sorted.end());
    const float threshold = std::max(options.absoluteFloor, frames ? options.relativeFloor * sorted[loudIndex] : 0.0f);
    std::vector<bool> speech(frames);
    for (std::size_t f = 0; f < frames; ++f) speech[f] = rms[f] > threshold;

    const std::size_t maxFrames = std::max<std::size_t>(1, options.maxChunkSamples / frameSize);
    const std::size_t margin = options.marginSamples / frameSize;
    auto nextSpeech = [&](std::size_t from) {
        while (from < frames && !speech[from]) ++from;
        return from;
    };
    std::size_t lastSpeech = frames;
    while (lastSpeech > 0 && !speech[lastSpeech - 1]) --lastSpeech; // one past the last speech frame

    // Midpoint of the longest silent run whose midpoint lies in (from, to]; 0 when none.
    auto longestPause = [&](std::size_t from, std::size_t to) -> std::size_t {
        std::size_t bestLength = 0, bestCut = 0;
        for (std::size_t f = from; f < std::min(to + 1, frames);) {
            if (speech[f]) {
                ++f;
                continue;
            }
            std::size_t end = f;
            while (end < frames && !speech[end]) ++end;
            const std::size_t cut = std::min((f + end) / 2, to);
            // A pause reaching past the range is cut at its end. On equal length the later pause
            // wins, and since a cut lies above from, 0 is free to mean none.
            if (cut > from && end - f >= bestLength) {
                bestLength = end - f;
                bestCut = cut;
            }
            f = end;
        }
        return bestCut;
    };

    std::vector<AudioChunk> chunks;
    std::size_t first = nextSpeech(0);
    std::size_t start = first >= margin ? first - margin : 0;
    while (first < lastSpeech) {
        const std::size_t limit = start + maxFrames;
        std::size_t end;
        if (std::min(frames, lastSpeech + margin) <= limit) {
            end = std::min(frames, lastSpeech + margin);
        } else {
            end = longestPause(start + maxFrames / 2, limit);
            if (end == 0) end = longestPause(start, limit);
            if (end == 0) end = limit;
        }
        bool hasSpeech = false;
        // A cut can fall in the margin before the first speech frame; such a chunk is dropped.
        for (std::size_t f = start; f < end && !hasSpeech; ++f) hasSpeech = speech[f];
        if (hasSpeech) chunks.push_back({start * frameSize, std::min(samples.size(), end * frameSize)});
        first = nextSpeech(end);
        // The margin never reaches back over the previous cut, so chunks do not overlap, and start
        // keeps growing, which ends the loop.
        start = std::max(end, first >= margin ? first - margin : 0);
    }
    return chunks;
}

} // namespace klarinto::asr
