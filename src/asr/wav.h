#pragma once

#include <string>
#include <vector>

namespace klarinto::asr {

// Reads a RIFF/WAVE file of 16 kHz mono audio (16-bit PCM or 32-bit float) as samples in
// [-1, 1). Anything else is refused: the engine does no resampling or mixing.
std::vector<float> readWav16kMono(const std::string &path);

} // namespace klarinto::asr
