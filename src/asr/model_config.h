#pragma once

#include <string>

namespace klarinto::asr {

// The dimensions of a Whisper model, read from its config.json.
struct ModelConfig {
    int dModel = 0;
    int encoderLayers = 0;
    int encoderHeads = 0;
    int encoderFfn = 0;
    int decoderLayers = 0;
    int decoderHeads = 0;
    int decoderFfn = 0;
    int melBins = 0;
    int audioPositions = 0; // encoder output positions per window (1500)
    int textPositions = 0;  // decoder context (448)
    int vocabSize = 0;

    static ModelConfig fromJson(const std::string &text, const std::string &label);
    static ModelConfig load(const std::string &path);
};

std::string readTextFile(const std::string &path);

} // namespace klarinto::asr
