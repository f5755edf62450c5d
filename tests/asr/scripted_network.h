#pragma once

// A network whose logits are scripted from the tokens fed so far, for testing the decoding
// policy and the engine's window handling without a model.

#include "asr/network.h"
#include "asr/tokenizer.h"

#include "asr_test_support.h"

#include <functional>
#include <mutex>

namespace klarinto::asr::test {

inline const Tokenizer &tinyTokenizer()
{
    static const Tokenizer tokenizer = Tokenizer::load((fixtureDir() / "tiny-model" / "tokenizer.json").string());
    return tokenizer;
}

// Returns the next logits row for the tokens fed in this attempt (attempt = resets − 1).
using Script = std::function<void(const std::vector<int> &fed, int attempt, std::vector<float> &row)>;

class ScriptedDecoder : public WindowDecoder
{
public:
    ScriptedDecoder(int vocab, int maxTokens, Script script)
        : m_vocab(vocab), m_maxTokens(maxTokens), m_script(std::move(script))
    {}
    int vocabSize() const override { return m_vocab; }
    int maxTokens() const override { return m_maxTokens; }
    void reset() override
    {
        ++m_attempt;
        fedPerAttempt.emplace_back();
    }
    void decode(std::span<const int> tokens, std::vector<float> &logits, const CancelToken &cancel) override
    {
        cancel.throwIfCancelled();
        if (fedPerAttempt.empty()) reset();
        logits.clear();
        for (int token : tokens) {
            fedPerAttempt.back().push_back(token);
            std::vector<float> row(std::size_t(m_vocab), -5.0f);
            m_script(fedPerAttempt.back(), m_attempt, row);
            logits.insert(logits.end(), row.begin(), row.end());
        }
    }
    std::vector<std::vector<int>> fedPerAttempt;

private:
    int m_vocab, m_maxTokens;
    Script m_script;
    int m_attempt = -1;
};

// Emits `text` token by token (one byte token each), then end-of-text, with high confidence.
inline Script speak(const std::string &text, int promptLength = 4)
{
    return [text, promptLength](const std::vector<int> &fed, int, std::vector<float> &row) {
        const std::size_t produced = fed.size() >= std::size_t(promptLength) ? fed.size() - promptLength : 0;
        const int eot = *tinyTokenizer().tokenId("<|endoftext|>");
        row[produced < text.size() ? std::uint8_t(text[produced]) : eot] = 20.0f;
    };
}

// Every window decodes with a fresh decoder from `makeScript(window mel)`.
class ScriptedAudioModel : public AudioModel
{
public:
    explicit ScriptedAudioModel(std::function<Script(std::span<const float> mel)> makeScript, int melBins = 80)
        : m_makeScript(std::move(makeScript)), m_melBins(melBins)
    {}
    int melBins() const override { return m_melBins; }
    std::unique_ptr<WindowDecoder> encodeWindow(std::span<const float> mel, const CancelToken &cancel) override
    {
        cancel.throwIfCancelled();
        std::lock_guard lock(mutex);
        ++encodedWindows;
        melFrames.push_back(int(mel.size()) / m_melBins);
        return std::make_unique<ScriptedDecoder>(tinyTokenizer().size(), 448, m_makeScript(mel));
    }
    std::mutex mutex;
    int encodedWindows = 0;
    std::vector<int> melFrames; // of every encoded window

private:
    std::function<Script(std::span<const float>)> m_makeScript;
    int m_melBins;
};

} // namespace klarinto::asr::test
