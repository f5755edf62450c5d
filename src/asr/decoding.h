#pragma once

#include "asr/cancel.h"
#include "asr/network.h"
#include "asr/options.h"
#include "asr/tokenizer.h"

#include <functional>
#include <string>
#include <vector>

namespace klarinto::asr {

// What one window's decoding produced, after its temperature fallbacks.
struct DecodedWindow {
    std::vector<int> tokens; // text tokens, without end-of-text
    std::string text;        // as the options ask (special tokens shown or not)
    int languageToken = -1;
    float temperature = 0;
    float averageLogProb = 0;
    float firstTokenLogProb = 0;
    float compressionRatio = 0;
    float noSpeechProbability = 0;
    int fallbacks = 0;
    int sampledTokens = 0;         // over every attempt
    bool skippedAsSilence = false; // no-speech rule: text and tokens are empty
};

// zlib compression ratio of the text's bytes (repetitive text compresses well).
float compressionRatio(const std::string &text);

// Decodes one window on `decoder` under the policy of `options`. `onProgress` (may be empty)
// is called after every token with the attempt's text so far; returning false ends the
// window there. Throws AsrError(cancelled) when `cancel` fires.
class WindowDecodingPolicy
{
public:
    WindowDecodingPolicy(const Tokenizer &tokenizer, const DecodingOptions &options);

    DecodedWindow decode(
        WindowDecoder &decoder, int windowId,
        const std::function<bool(const std::string &text, int fallbacks, float temperature)> &onProgress,
        const CancelToken &cancel) const;

    const SpecialTokens &specialTokens() const { return m_special; }

private:
    std::vector<int> forcedTokens(int language) const;
    std::string windowText(const std::vector<int> &forced, const std::vector<int> &tokens, bool ended) const;

    const Tokenizer &m_tokenizer;
    DecodingOptions m_options;
    SpecialTokens m_special;
    std::vector<int> m_blankTokens;
    int m_fixedLanguage = -1; // -1: detect per window
};

} // namespace klarinto::asr
