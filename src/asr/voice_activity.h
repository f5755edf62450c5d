#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace klarinto::asr {

struct AudioChunk {
    std::size_t begin = 0; // sample indices, end exclusive
    std::size_t end = 0;
};

struct VoiceActivityOptions {
    std::size_t frameSamples = 160;       // 10 ms energy frames
    std::size_t maxChunkSamples = 480000; // 30 s
    std::size_t marginSamples = 1600;     // kept around speech, 100 ms
    float absoluteFloor = 0.003f;         // RMS below this is never speech (about −50 dBFS)
    float relativeFloor = 0.1f;           // nor below this fraction of the loud frames' level
};

// Splits a recording into chunks of at most maxChunkSamples that start and end at pauses,
// from frame energies alone (deterministic). Where a chunk must end, it is cut in the middle
// of the longest pause in its second half (else anywhere in it; else at the limit). Leading
// and trailing silence is left out, and audio without any speech frame gives no chunks.
std::vector<AudioChunk> chunkByVoiceActivity(std::span<const float> samples, const VoiceActivityOptions &options = {});

} // namespace klarinto::asr
