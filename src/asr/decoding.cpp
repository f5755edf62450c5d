/*
 * Turns one window of audio, already held by the decoder, into text and quality figures. The
 * constructor checks the options and resolves the special tokens; decode then builds a prompt,
 * finds the language if none is fixed, and samples token by token. An attempt whose figures miss
 * the thresholds is repeated from a reset decoder at a higher temperature. A window judged silent
 * comes back without text.
 */
#include "asr/decoding.h"

#include "asr/error.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace klarinto::asr {

namespace {

// Spreads a change in any input bit over the whole result, so neighbouring window and attempt
// numbers give unrelated seeds. The unsigned arithmetic wraps by definition.
std::uint64_t mix(std::uint64_t x)
{ // splitmix64 finaliser
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// log-softmax over the entries not masked (masked entries are −inf).
void logSoftmax(const float *logits, const std::vector<bool> &masked, std::vector<float> &out)
{
    const std::size_t n = masked.size();
    out.resize(n);
    // The maximum is subtracted before exp so that large logits cannot overflow. Logits 1000 and
    // 999 become exp(0) + exp(-1) = 1.368, logSum is 1000.313, and the results are -0.313 and
    // -1.313.
    float maximum = -INFINITY;
    for (std::size_t i = 0; i < n; ++i)
        if (!masked[i]) maximum = std::max(maximum, logits[i]);
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        if (!masked[i]) sum += std::exp(double(logits[i] - maximum));
    const float logSum = maximum + float(std::log(sum));
    for (std::size_t i = 0; i < n; ++i) out[i] = masked[i] ? -INFINITY : logits[i] - logSum;
}

} // namespace

// Repetitive text compresses well and so scores high: 300 bytes packed into 100 give 3.0. Empty
// text and a zlib failure give 0, which stays below any positive limit.
float compressionRatio(const std::string &text)
{
    if (text.empty()) return 0.0f;
    // Holds the buffer's capacity going into compress2 and the compressed length coming out.
    uLongf size = compressBound(uLong(text.size()));
    std::vector<Bytef> buffer(size);
    if (compress2(buffer.data(), &size, reinterpret_cast<const Bytef *>(text.data()), uLong(text.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
        return 0.0f;
    return float(text.size()) / float(size);
}

WindowDecodingPolicy::WindowDecodingPolicy(const Tokenizer &tokenizer, const DecodingOptions &options)
    : m_tokenizer(tokenizer), m_options(options), m_special(SpecialTokens::from(tokenizer))
{
    if (options.sampleLength < 1) throw AsrError(AsrErrorKind::invalidArgument, "sample length must be at least 1");
    if (options.temperature < 0 || options.temperatureFallbackCount < 0 || options.topK < 1)
        throw AsrError(AsrErrorKind::invalidArgument, "temperature, fallback count or top-k out of range");
    if (!options.withoutTimestamps)
        throw AsrError(AsrErrorKind::unsupported, "decoding with timestamps is not supported");
    // Masked at the first step when suppressBlank is set, so that a window neither opens with a
    // lone space nor ends at once.
    m_blankTokens = tokenizer.encode(" ");
    m_blankTokens.push_back(m_special.endOfText);
    if (options.usePrefillPrompt && !options.detectLanguage) {
        auto language = m_special.language(tokenizer, options.language);
        if (!language) throw AsrError(AsrErrorKind::invalidArgument, "unknown language \"" + options.language + "\"");
        m_fixedLanguage = *language;
    }
}

// Exactly four tokens come before the prefix; windowText skips that many to reach the prefix, so
// the two must change together.
std::vector<int> WindowDecodingPolicy::forcedTokens(int language) const
{
    std::vector<int> forced{m_special.startOfTranscript, language,
                            m_options.task == Task::translate ? m_special.translate : m_special.transcribe,
                            m_special.noTimestamps};
    forced.insert(forced.end(), m_options.prefixTokens.begin(), m_options.prefixTokens.end());
    return forced;
}

std::string WindowDecodingPolicy::windowText(const std::vector<int> &forced, const std::vector<int> &tokens,
                                             bool ended) const
{
    if (m_options.skipSpecialTokens) {
        std::vector<int> all(forced.begin() + 4, forced.end()); // the prefix is part of the text
        all.insert(all.end(), tokens.begin(), tokens.end());
        return m_tokenizer.decode(all, true);
    }
    std::vector<int> all = forced;
    all.insert(all.end(), tokens.begin(), tokens.end());
    // decode leaves end-of-text out of the token list, so it is put back here for text that shows
    // special tokens.
    if (ended) all.push_back(m_special.endOfText);
    return m_tokenizer.decode(all, false);
}

DecodedWindow WindowDecodingPolicy::decode(WindowDecoder &decoder, int windowId,
                                           const std::function<bool(const std::string &, int, float)> &onProgress,
                                           const CancelToken &cancel) const
{
    const int vocab = decoder.vocabSize();
    // Without timestamps a window's text holds ordinary tokens and end-of-text only: every
    // other added token (special or a timestamp) and any logit row beyond the vocabulary is masked.
    std::vector<bool> masked(std::size_t(vocab), false);
    for (int id = 0; id < vocab; ++id)
        if (id >= m_tokenizer.size() || (id != m_special.endOfText && m_tokenizer.isAdded(id))) masked[id] = true;
    // Ids outside the vocabulary are ignored.
    for (int id : m_options.suppressTokens)
        if (id >= 0 && id < vocab) masked[id] = true;

    // Previous text goes before start-of-transcript, cut to its last half-context tokens.
    std::vector<int> context;
    if (!m_options.promptTokens.empty() && m_special.startOfPrevious >= 0) {
        // With a 448-token context this keeps 223 tokens, 224 with the start-of-previous marker.
        // The max stops a tiny context from turning into a huge unsigned count.
        const std::size_t keep = std::size_t(std::max(0, decoder.maxTokens() / 2 - 1));
        context.push_back(m_special.startOfPrevious);
        const auto &p = m_options.promptTokens;
        context.insert(context.end(), p.size() > keep ? p.end() - std::ptrdiff_t(keep) : p.begin(), p.end());
    }
    // Row of start-of-transcript in the prompt's logits, 0 without previous text. Both language
    // detection and the no-speech probability are read there.
    const std::size_t sotIndex = context.size();

    std::vector<float> logits, logProbs;
    int language = m_fixedLanguage;
    // Detection runs once, before the attempts, so that retries share one language.
    if (language < 0) {
        decoder.reset();
        std::vector<int> probe = context;
        probe.push_back(m_special.startOfTranscript);
        decoder.decode(probe, logits, cancel);
        const float *row = logits.data() + sotIndex * std::size_t(vocab);
        float best = -INFINITY;
        for (int id : m_special.languages)
            if (id < vocab && row[id] > best) {
                best = row[id];
                language = id;
            }
        if (language < 0) throw AsrError(AsrErrorKind::format, "the vocabulary has no language tokens");
    }
    const auto forced = forcedTokens(language);
    std::vector<int> prompt = context;
    prompt.insert(prompt.end(), forced.begin(), forced.end());
    // The prompt and the sampled tokens share the context: a prompt of 228 in a context of 448
    // leaves 220, even if sampleLength is 224.
    const int budget = std::min(m_options.sampleLength, decoder.maxTokens() - int(prompt.size()));
    if (budget < 1) throw AsrError(AsrErrorKind::invalidArgument, "prompt and prefix fill the decoder context");

    DecodedWindow result;
    for (int attempt = 0; attempt <= m_options.temperatureFallbackCount; ++attempt) {
        cancel.throwIfCancelled();
        // Starting at 0 with an increment of 0.2, the third attempt runs at 0.4.
        const float temperature = m_options.temperature + m_options.temperatureIncrementOnFallback * float(attempt);
        // The seed depends only on the options' seed, the window and the attempt, so a window's
        // random sequence does not depend on which windows were decoded before it.
        std::mt19937_64 random(mix(m_options.seed ^ mix(std::uint64_t(windowId) * 1000003u + std::uint64_t(attempt))));
        decoder.reset();
        decoder.decode(prompt, logits, cancel);
        float noSpeech = 0.0f;
        if (m_special.noSpeech >= 0 && m_special.noSpeech < vocab) {
            const float *row = logits.data() + sotIndex * std::size_t(vocab);
            // Nothing is masked here: the probability is taken over the whole vocabulary, and the
            // temperature plays no part.
            std::vector<bool> none(std::size_t(vocab), false);
            logSoftmax(row, none, logProbs);
            noSpeech = std::exp(logProbs[m_special.noSpeech]);
        }
        // Only the last row predicts the token after the prompt. Later steps feed one token and
        // overwrite this row.
        std::vector<float> current(logits.end() - vocab, logits.end());
        std::vector<int> tokens;
        double sumLogProb = 0.0;
        float firstLogProb = 0.0f;
        int sampled = 0;
        bool ended = false;
        for (int step = 0; step < budget; ++step) {
            // A fresh copy for each step, so the blank mask does not outlast the first one.
            std::vector<bool> mask = masked;
            if (step == 0 && m_options.suppressBlank)
                for (int id : m_blankTokens)
                    if (id < vocab) mask[id] = true;
            logSoftmax(current.data(), mask, logProbs);
            int token = -1;
            if (temperature <= 0.0f) {
                token = int(std::max_element(logProbs.begin(), logProbs.end()) - logProbs.begin());
            } else {
                // Top-k: the k most likely tokens, re-weighted at the temperature.
                std::vector<int> order;
                for (int id = 0; id < vocab; ++id)
                    if (!mask[id]) order.push_back(id);
                const std::size_t k = std::min<std::size_t>(std::size_t(m_options.topK), order.size());
                // Equal probabilities are ordered by id, so the candidates do not depend on how
                // the sort treats ties.
                std::partial_sort(order.begin(), order.begin() + std::ptrdiff_t(k), order.end(), [&](int a, int b) {
                    return logProbs[a] > logProbs[b] || (logProbs[a] == logProbs[b] && a < b);
                });
                std::vector<double> weights(k);
                // Weights are relative to the best candidate, which gets 1. At temperature 0.5, a
                // log probability lower by 1 weighs exp(-2) = 0.135.
                for (std::size_t i = 0; i < k; ++i)
                    weights[i] = std::exp(double(logProbs[order[i]] - logProbs[order[0]]) / temperature);
                std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
                token = order[pick(random)];
            }
            ++sampled;
            // The sum takes the probabilities before the temperature is applied, so attempts can
            // be held to the same threshold. End-of-text counts too.
            sumLogProb += logProbs[token];
            if (step == 0) firstLogProb = logProbs[token];
            if (token == m_special.endOfText) {
                ended = true;
                break;
            }
            tokens.push_back(token);
            // A false return ends this attempt only: the checks below still judge the tokens so
            // far and may start another.
            if (onProgress && !onProgress(windowText(forced, tokens, false), result.fallbacks, temperature)) break;
            // The last token is not fed back, as no step is left to use its logits.
            if (step + 1 == budget) break;
            decoder.decode(std::span<const int>(&token, 1), current, cancel);
        }
        // Adds up over the attempts, while the fields below are overwritten: the last attempt is
        // the one returned, even if an earlier one scored better.
        result.sampledTokens += sampled;
        result.tokens = tokens;
        result.languageToken = language;
        result.temperature = temperature;
        result.noSpeechProbability = noSpeech;
        result.firstTokenLogProb = firstLogProb;
        result.averageLogProb = sampled ? float(sumLogProb / sampled) : 0.0f;
        result.compressionRatio = compressionRatio(m_tokenizer.decode(tokens, true));
        result.text = windowText(forced, tokens, ended);

        const auto &o = m_options;
        const bool lowLogProb = o.logProbThreshold && result.averageLogProb < *o.logProbThreshold;
        // One missed limit is enough, and a threshold that is not set never triggers a retry.
        bool needsFallback =
            (o.compressionRatioThreshold && result.compressionRatio > *o.compressionRatioThreshold) || lowLogProb ||
            (o.firstTokenLogProbThreshold && sampled > 0 && firstLogProb < *o.firstTokenLogProbThreshold);
        // Probably silence: a retry at a higher temperature would only invent words.
        if (o.noSpeechThreshold && noSpeech > *o.noSpeechThreshold && lowLogProb) needsFallback = false;
        // With a fallback count of 2 there are at most three attempts, and fallbacks ends at 2 at
        // most.
        if (!needsFallback || attempt == o.temperatureFallbackCount) break;
        ++result.fallbacks;
    }
    const auto &o = m_options;
    // Without a log probability threshold, the no-speech probability alone decides. Only tokens
    // and text are cleared; the figures stay for the caller.
    if (o.noSpeechThreshold && result.noSpeechProbability > *o.noSpeechThreshold &&
        (!o.logProbThreshold || result.averageLogProb < *o.logProbThreshold)) {
        result.skippedAsSilence = true;
        result.tokens.clear();
        result.text.clear();
    }
    return result;
}

} // namespace klarinto::asr
