#pragma once

// The boundary between the decoding policy and the neural network, so that the policy can be
// driven by scripted logits in tests.

#include "asr/cancel.h"

#include <memory>
#include <span>
#include <vector>

namespace klarinto::asr {

// One decoding window's network state: the audio it attends to (cross-attention keys and
// values) and the self-attention cache of the tokens fed so far.
class WindowDecoder
{
public:
    virtual ~WindowDecoder() = default;
    virtual int vocabSize() const = 0;
    virtual int maxTokens() const = 0; // text context length
    // Forgets every fed token; the audio stays.
    virtual void reset() = 0;
    // Feeds `tokens` after those fed before and returns one row of logits per fed token
    // (tokens.size() × vocabSize, row-major).
    virtual void decode(std::span<const int> tokens, std::vector<float> &logits, const CancelToken &cancel) = 0;
};

class AudioModel
{
public:
    virtual ~AudioModel() = default;
    virtual int melBins() const = 0;
    // Runs the encoder on one window's log-mel spectrogram ([melBins × frames], row-major; frames
    // is 3000 for a whole window, or an even count below it for a shortened input).
    virtual std::unique_ptr<WindowDecoder> encodeWindow(std::span<const float> mel, const CancelToken &cancel) = 0;
    // Feeds tokens[i] to decoders[i] (each a different window's decoder made by this model) and
    // returns their logits rows in that order. A network may do this in one pass; by default
    // each decoder is stepped in turn.
    virtual void decodeBatch(std::span<WindowDecoder *const> decoders, std::span<const int> tokens,
                             std::vector<float> &logits, const CancelToken &cancel)
    {
        logits.clear();
        std::vector<float> row;
        for (std::size_t i = 0; i < decoders.size(); ++i) {
            decoders[i]->decode(tokens.subspan(i, 1), row, cancel);
            logits.insert(logits.end(), row.begin(), row.end());
        }
    }
};

} // namespace klarinto::asr
