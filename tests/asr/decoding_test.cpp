/*
 * Runs the window decoding policy against a scripted decoder, so that token choice, quality
 * checks, fallback, silence, prompt building, sampling and stopping can be checked without a
 * speech model. Each script gets the tokens fed so far and the attempt number, and raises scores
 * in the row for the next token. With the usual four-token prompt, a fed size of 1 is the position
 * after start-of-transcript and a fed size of 4 is the first sampled token. The tests then compare
 * the returned window with what the decoder recorded as fed in each attempt.
 */
#include "asr/decoding.h"
#include "asr/error.h"

#include "scripted_network.h"

#include <gtest/gtest.h>

#include <set>

namespace klarinto::asr {
namespace {

using test::Script;
using test::ScriptedDecoder;
using test::speak;
using test::tinyTokenizer;

// The result is dereferenced unchecked, so the content must be in the tiny vocabulary. Scripts
// index rows by plain characters too, which relies on a character's token id being its character
// code.
int id(const char *content)
{
    return *tinyTokenizer().tokenId(content);
}

// One fallback is allowed, so a window gets at most two attempts unless a test changes the count.
DecodingOptions sessionOptions()
{ // what the dictation session asks for
    DecodingOptions o;
    o.temperatureFallbackCount = 1;
    o.windowClipTime = 0.1;
    return o;
}

// Builds a new policy for each call and passes a token nobody cancels; the cancellation test
// therefore calls decode itself.
DecodedWindow run(const DecodingOptions &options, ScriptedDecoder &decoder,
                  const std::function<bool(const std::string &, int, float)> &progress = {})
{
    const WindowDecodingPolicy policy(tinyTokenizer(), options);
    return policy.decode(decoder, 0, progress, CancelToken());
}

TEST(DecodingPolicy, ForcesDutchTranscriptionWithoutTimestampsAndReturnsTheText)
{
    ScriptedDecoder decoder(tinyTokenizer().size(), 448, speak(" goed zo"));
    const auto window = run(sessionOptions(), decoder);
    EXPECT_EQ(window.text, " goed zo");
    EXPECT_EQ(window.fallbacks, 0);
    EXPECT_EQ(window.temperature, 0.0f);
    ASSERT_EQ(decoder.fedPerAttempt.size(), 1u);
    // The first four fed tokens are the prompt; what follows them is sampled text fed back in.
    const std::vector<int> prompt(decoder.fedPerAttempt[0].begin(), decoder.fedPerAttempt[0].begin() + 4);
    EXPECT_EQ(prompt, (std::vector<int>{id("<|startoftranscript|>"), id("<|nl|>"), id("<|transcribe|>"),
                                        id("<|notimestamps|>")}));
    EXPECT_EQ(window.sampledTokens, 9) << "eight characters and end-of-text";

    // With special tokens kept, the text shows the whole sequence, prompt and end-of-text
    // included.
    auto options = sessionOptions();
    options.skipSpecialTokens = false;
    ScriptedDecoder again(tinyTokenizer().size(), 448, speak(" ja"));
    EXPECT_EQ(run(options, again).text, "<|startoftranscript|><|nl|><|transcribe|><|notimestamps|> ja<|endoftext|>");
}

TEST(DecodingPolicy, MasksSpecialAndSuppressedTokens)
{
    // The script prefers, in order: a timestamp, a language token, 'x', then 'y'.
    auto script = [](const std::vector<int> &fed, int, std::vector<float> &row) {
        // Sampling happens at fed sizes 4, 5 and 6, then 7 ends the text: three letters. The
        // timestamp and language scores stay above 'x', so \"xxx\" comes out only if both are
        // masked at each step.
        if (fed.size() > 6) {
            row[id("<|endoftext|>")] = 30;
            return;
        }
        row[id("<|0.00|>")] = 25;
        row[id("<|en|>")] = 24;
        row['x'] = 20;
        row['y'] = 19;
    };
    ScriptedDecoder plain(tinyTokenizer().size(), 448, script);
    EXPECT_EQ(run(sessionOptions(), plain).text, "xxx");

    auto options = sessionOptions();
    // With 'x' masked as well, the next best score is 'y' at 19.
    options.suppressTokens = {'x'};
    ScriptedDecoder suppressed(tinyTokenizer().size(), 448, script);
    EXPECT_EQ(run(options, suppressed).text, "yyy");

    // Suppress blank: neither a space nor end-of-text may open a window.
    auto blankFirst = [](const std::vector<int> &fed, int, std::vector<float> &row) {
        // At the first position the space scores 20, end-of-text 19 and 'k' 18; later end-of-text
        // leads with 20. The max on the next line keeps that 20 from being lowered to 19.
        row[fed.size() == 4 ? ' ' : id("<|endoftext|>")] = 20;
        row[id("<|endoftext|>")] = std::max(row[id("<|endoftext|>")], 19.0f);
        row['k'] = 18;
    };
    options = sessionOptions();
    ScriptedDecoder blankAllowed(tinyTokenizer().size(), 448, blankFirst);
    EXPECT_EQ(run(options, blankAllowed).text, " ");
    // Both the space and end-of-text must be masked for 'k' to win. If only the space were,
    // end-of-text would come first and the text would be empty.
    options.suppressBlank = true;
    ScriptedDecoder blankSuppressed(tinyTokenizer().size(), 448, blankFirst);
    EXPECT_EQ(run(options, blankSuppressed).text, "k");
}

// The fallback ladder: each failed check re-decodes at temperature + increment, up to the
// fallback count; the last attempt is kept even when it fails too.
TEST(DecodingPolicy, FallsBackToAHigherTemperatureWhenAQualityCheckFails)
{
    // Sixty equal letters compress very well, which pushes the compression ratio over its limit
    // while the token scores themselves stay confident.
    const std::string repetitive(60, 'a');
    auto flat = [](const std::vector<int> &fed, int, std::vector<float> &row) {
        if (fed.size() > 8) row[id("<|endoftext|>")] = 30; // otherwise uniform: low log-probability
    };
    auto lowFirstToken = [](const std::vector<int> &fed, int attempt, std::vector<float> &row) {
        if (fed.size() == 4) { // first token: eight candidates nearly tied, then confident text
            // 'p' leads by only 0.1, so its probability is about 1.105 / 8.105 = 0.14, a
            // log-probability near -2. The confident letters after it lift the average, leaving
            // the first-token check to catch this.
            for (int c : {'p', 'q', 'r', 's', 't', 'u', 'v', 'w'}) row[c] = 10;
            row['p'] = 10.1f;
        } else {
            // The 'x' only fills the position of the first token, which was already chosen above;
            // at fed size 5 the script goes on with 'r'.
            speak("xrest", 4)(fed, attempt, row);
        }
    };
    struct Case {
        const char *name;
        Script first;
        float noSpeech; // probability mass put on <|nospeech|> at the start-of-transcript position
    };
    const Case cases[] = {
        {"compression ratio", speak(repetitive), 0},
        {"average log-probability", flat, 0},
        {"first-token log-probability", lowFirstToken, 0},
    };
    for (const auto &c : cases) {
        // Only attempt 0 gets the failing script, so the text \" beter\" proves that the result
        // came from a second attempt.
        auto script = [&](const std::vector<int> &fed, int attempt, std::vector<float> &row) {
            if (attempt == 0)
                c.first(fed, attempt, row);
            else
                speak(" beter")(fed, attempt, row);
        };
        auto options = sessionOptions();
        ScriptedDecoder decoder(tinyTokenizer().size(), 448, script);
        const auto window = run(options, decoder);
        EXPECT_EQ(window.text, " beter") << c.name;
        EXPECT_EQ(window.fallbacks, 1) << c.name;
        // Starting at 0, one fallback adds one increment of 0.2.
        EXPECT_FLOAT_EQ(window.temperature, 0.2f) << c.name;

        // With no fallback allowed, the same failing attempt is the last one, so its text is
        // returned and the decoder sees a single attempt.
        options.temperatureFallbackCount = 0;
        ScriptedDecoder noFallback(tinyTokenizer().size(), 448, script);
        const auto kept = run(options, noFallback);
        EXPECT_EQ(kept.fallbacks, 0) << c.name;
        EXPECT_EQ(noFallback.fedPerAttempt.size(), 1u) << c.name;
        EXPECT_NE(kept.text, " beter") << c.name;
    }
    // Passing checks never fall back, however many fallbacks are allowed.
    auto options = sessionOptions();
    options.temperatureFallbackCount = 5;
    ScriptedDecoder good(tinyTokenizer().size(), 448, speak(" prima"));
    EXPECT_EQ(run(options, good).fallbacks, 0);
}

TEST(DecodingPolicy, NoSpeechSkipsTheWindowInsteadOfFallingBack)
{
    // Silence needs both signs: a high no-speech probability at fed size 1 and a low average
    // log-probability, here from five tokens drawn from level scores.
    auto silence = [](const std::vector<int> &fed, int, std::vector<float> &row) {
        if (fed.size() == 1) row[id("<|nospeech|>")] = 20; // prediction after start-of-transcript
        if (fed.size() > 8) row[id("<|endoftext|>")] = 30; // low log-probability babble before it
    };
    // The probability is above 0.99, so it passes either threshold.
    for (float threshold : {0.6f, 0.1f}) {
        auto options = sessionOptions();
        options.noSpeechThreshold = threshold;
        ScriptedDecoder decoder(tinyTokenizer().size(), 448, silence);
        const auto window = run(options, decoder);
        EXPECT_TRUE(window.skippedAsSilence);
        EXPECT_EQ(window.text, "");
        EXPECT_EQ(window.fallbacks, 0) << "silence is not retried";
        EXPECT_GT(window.noSpeechProbability, 0.99f);
    }
    // Confident text is kept even when the no-speech probability is high.
    auto confident = [](const std::vector<int> &fed, int attempt, std::vector<float> &row) {
        speak(" toch")(fed, attempt, row);
        // Set after speak has filled the row, so that no-speech dominates this position whatever
        // speak put there.
        if (fed.size() == 1) row[id("<|nospeech|>")] = 40;
    };
    ScriptedDecoder decoder(tinyTokenizer().size(), 448, confident);
    const auto window = run(sessionOptions(), decoder);
    EXPECT_FALSE(window.skippedAsSilence);
    EXPECT_EQ(window.text, " toch");
}

TEST(DecodingPolicy, PromptIsCutToHalfTheContextAndSampleLengthBoundsTheWindow)
{
    auto options = sessionOptions();
    // Half of the 20-token context is 10. The start-of-previous marker takes one place, so of
    // these twelve tokens the last nine, '3' to 'b', remain.
    options.promptTokens = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b'};
    options.prefixTokens = {' ', 'z'};
    options.sampleLength = 3;
    // The script's text starts after the full prompt: 1 marker and 9 previous tokens, then 4
    // control tokens and 2 prefix tokens, 16 in all. Four positions are left, so the sample length
    // of 3 is what stops \"abcdef\" at \"abc\".
    ScriptedDecoder decoder(tinyTokenizer().size(), 20, speak("abcdef", 1 + 9 + 6));
    const auto window = run(options, decoder);
    const auto &fed = decoder.fedPerAttempt.at(0);
    const std::vector<int> expected = {id("<|startofprev|>"),
                                       '3',
                                       '4',
                                       '5',
                                       '6',
                                       '7',
                                       '8',
                                       '9',
                                       'a',
                                       'b',
                                       id("<|startoftranscript|>"),
                                       id("<|nl|>"),
                                       id("<|transcribe|>"),
                                       id("<|notimestamps|>"),
                                       ' ',
                                       'z'};
    EXPECT_EQ(std::vector<int>(fed.begin(), fed.begin() + 16), expected);
    EXPECT_EQ(window.text, " zabc") << "prefix, then three sampled tokens";

    // Now 10 + 4 + 10 = 24 tokens would have to fit in a context of 20.
    options.prefixTokens.assign(10, 'z');
    ScriptedDecoder full(tinyTokenizer().size(), 20, speak("a"));
    EXPECT_THROW(run(options, full), AsrError) << "no room left to decode";
}

TEST(DecodingPolicy, TopKSamplingIsSeededAndStaysWithinTheTopK)
{
    auto script = [](const std::vector<int> &fed, int, std::vector<float> &row) {
        // Four prompt tokens plus 200 sampled ones, after which end-of-text wins by far.
        if (fed.size() >= 4 + 200) {
            row[id("<|endoftext|>")] = 50;
            return;
        }
        // The scores fall by 0.1 per letter, so all ten are nearly as likely and only the top-k
        // cut can keep 'd' to 'j' out.
        for (int c = 'a'; c <= 'j'; ++c) row[c] = 10.0f - 0.1f * float(c - 'a');
    };
    auto options = sessionOptions();
    options.temperature = 1.0f;
    options.topK = 3;
    // Near ties and random repetition could fail these checks and start a second attempt, so they
    // are switched off to compare single sampling runs.
    options.compressionRatioThreshold.reset();
    options.logProbThreshold.reset();
    options.firstTokenLogProbThreshold.reset();
    auto sample = [&](std::uint64_t seed) {
        options.seed = seed;
        ScriptedDecoder decoder(tinyTokenizer().size(), 448, script);
        return run(options, decoder).text;
    };
    const auto text = sample(7);
    EXPECT_EQ(text.size(), 200u);
    // Each of the three letters has roughly a one in three chance per draw, so 200 draws
    // practically always show them all.
    EXPECT_EQ(std::set<char>(text.begin(), text.end()), (std::set<char>{'a', 'b', 'c'}));
    EXPECT_EQ(sample(7), text);
    EXPECT_NE(sample(8), text);
}

TEST(DecodingPolicy, LanguageDetectionProgressAndCancellation)
{
    auto options = sessionOptions();
    options.detectLanguage = true;
    auto german = [](const std::vector<int> &fed, int attempt, std::vector<float> &row) {
        // The language is read from the prediction after start-of-transcript, where German scores
        // 15.
        if (fed.size() == 1) row[id("<|de|>")] = 15;
        speak(" ja")(fed, attempt, row);
    };
    ScriptedDecoder detected(tinyTokenizer().size(), 448, german);
    EXPECT_EQ(run(options, detected).languageToken, id("<|de|>"));
    options.detectLanguage = false;
    options.language = "xx";
    // An unknown language is refused by the constructor, before any decoding.
    EXPECT_THROW(WindowDecodingPolicy(tinyTokenizer(), options), AsrError);

    std::vector<std::string> reports;
    ScriptedDecoder stopped(tinyTokenizer().size(), 448, speak(" lange zin"));
    const auto window = run(sessionOptions(), stopped, [&](const std::string &text, int, float) {
        reports.push_back(text);
        // Returning false on the third report ends the window, and the text so far is kept as a
        // normal result.
        return reports.size() < 3;
    });
    EXPECT_EQ(reports, (std::vector<std::string>{" ", " l", " la"}));
    EXPECT_EQ(window.text, " la");

    CancelToken cancel;
    ScriptedDecoder cancelled(tinyTokenizer().size(), 448, speak(" nooit klaar"));
    const WindowDecodingPolicy policy(tinyTokenizer(), sessionOptions());
    try {
        policy.decode(
            cancelled, 0,
            [&](const std::string &, int, float) {
                cancel.cancel();
                // Returns true so that the cancel token alone, not the progress answer, ends the
                // decoding.
                return true;
            },
            cancel);
        // Reached only if decode returns normally; a cancelled window must throw and not hand back
        // partial text.
        FAIL() << "not cancelled";
    } catch (const AsrError &e) {
        EXPECT_EQ(e.kind(), AsrErrorKind::cancelled);
    }
    // The first token was sampled and reported but never fed, so only the four prompt tokens are
    // recorded.
    EXPECT_EQ(cancelled.fedPerAttempt.at(0).size(), 4u) << "stopped at the next decoder step";
}

} // namespace
} // namespace klarinto::asr
