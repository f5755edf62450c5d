/*
 * Checks the transcription engine in two ways. With a scripted audio model, the tests compare how
 * many windows were encoded, and how long they were, with what the audio length, the pauses and a
 * cancellation call for. With a small model on disk, the decoded tokens are compared with stored
 * golden tokens, and a run with four workers with a run with one. The voice activity chunker is
 * also tested by itself, on synthetic recordings whose pauses lie at known times.
 */
#include "asr/kernels.h"
#include "asr/mel.h"
#include "asr/safetensors.h"
#include "asr/voice_activity.h"
#include "asr/wav.h"
#include "asr/whisper_engine.h"
#include "asr/whisper_network.h"

#include "scripted_network.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace klarinto::asr {
namespace {

using test::ScriptedAudioModel;
using test::tinyTokenizer;

DecodingOptions sessionOptions()
{
    DecodingOptions o;
    o.temperatureFallbackCount = 1;
    o.windowClipTime = 0.1;
    return o;
}

// The engine takes ownership of the model; `model` is only a view into it for reading the
// counters, and is valid no longer than the returned engine.
std::unique_ptr<WhisperEngine> scriptedEngine(ScriptedAudioModel *&model, const std::string &text = " woord")
{
    // The text is captured by value because the model keeps the callback after this call, when the
    // argument may be gone.
    auto owned = std::make_unique<ScriptedAudioModel>([text](std::span<const float>) { return test::speak(text); });
    // Taken before the move below, which leaves `owned` empty.
    model = owned.get();
    return std::make_unique<WhisperEngine>(std::move(owned), tinyTokenizer());
}

// Speech-like noise bursts (deterministic) and true silence, by seconds.
std::vector<float> recording(const std::vector<std::pair<double, bool>> &parts)
{
    std::vector<float> samples;
    std::uint32_t state = 12345;
    for (const auto &[seconds, speech] : parts)
        for (int i = 0; i < int(seconds * kSampleRate); ++i) {
            // Unsigned arithmetic wraps at 32 bits, so the same parts give the same samples on
            // every run.
            state = state * 1664525u + 1013904223u;
            // The upper 24 bits become a fraction from 0 up to 1, which is then shifted and scaled
            // to noise between -0.1 and 0.1.
            samples.push_back(speech ? 0.2f * (float(state >> 8) / float(1 << 24) - 0.5f) : 0.0f);
        }
    return samples;
}

TEST(Engine, EveryNonEmptyInputGetsAWindowAndTheClipTimeDropsOnlyATinyTail)
{
    struct Case {
        std::size_t samples;
        double clip;
        int windows;
    };
    // A window is 480000 samples, 30 s at 16 kHz. A tail no longer than the clip time is dropped:
    // 1600 samples are exactly 0.1 s and add no window, while 1760 are 0.11 s and do. The first
    // window is kept however short the audio is, even a single sample.
    const Case cases[] = {
        {1, 0.1, 1},
        {8000, 1.0, 1}, // half a second with a clip time longer than the audio (the warm-up)
        {480000, 0.1, 1},
        {480000 + 1600, 0.1, 1},
        {480000 + 1760, 0.1, 2},
        {960000 + 16000, 1.0, 2},
        {960000 + 17600, 1.0, 3},
    };
    for (const auto &c : cases) {
        ScriptedAudioModel *model;
        auto engine = scriptedEngine(model);
        auto options = sessionOptions();
        options.windowClipTime = c.clip;
        const auto results = engine->transcribe(std::vector<float>(c.samples, 0.01f), options);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(int(results[0].segments.size()), c.windows) << c.samples;
        EXPECT_EQ(model->encodedWindows, c.windows) << c.samples;
        EXPECT_EQ(engine->lastMetrics().windows, c.windows);
    }
    ScriptedAudioModel *model;
    auto engine = scriptedEngine(model);
    // Empty audio gives no result at all, rather than one with empty text, and never reaches the
    // encoder.
    EXPECT_TRUE(engine->transcribe({}, sessionOptions()).empty());
    EXPECT_EQ(model->encodedWindows, 0);
}

TEST(Engine, AShortenedEncoderInputCoversTheAudioPlusOneSecondInWholeSeconds)
{
    ScriptedAudioModel *model;
    auto engine = scriptedEngine(model);
    auto options = sessionOptions();
    engine->transcribe(std::vector<float>(24000, 0.01f), options); // 1.5 s
    options.shortenEncoderInput = true;
    engine->transcribe(std::vector<float>(24000, 0.01f), options);
    engine->transcribe(std::vector<float>(480000 + 24000, 0.01f), options); // a whole window, then 1.5 s
    // There are 100 mel frames to a second. Shortened, 1.5 s plus 1 s is 2.5 s, rounded up to 3 s
    // or 300 frames; a full window stays at 3000 instead of growing by the extra second.
    EXPECT_EQ(model->melFrames, (std::vector<int>{3000, 300, 3000, 300}));
}

TEST(Engine, WindowsJoinIntoOneResultWithSegmentsInTimeOrder)
{
    ScriptedAudioModel *model;
    auto engine = scriptedEngine(model, " hallo ");
    std::vector<std::vector<TranscriptionSegment>> confirmed;
    std::mutex mutex;
    // 700000 samples are 43.75 s, so there is one full window and a second that starts at 30 s,
    // which is frame 3000.
    const auto results = engine->transcribe(std::vector<float>(700000, 0.01f), sessionOptions(), {},
                                            [&](const std::vector<TranscriptionSegment> &s) {
                                                std::lock_guard lock(mutex);
                                                confirmed.push_back(s);
                                            });
    ASSERT_EQ(results.size(), 1u);
    // The joined text is trimmed and has one space between the windows, while the confirmed
    // segments below keep the spaces as the model gave them.
    EXPECT_EQ(results[0].text, "hallo hallo");
    EXPECT_EQ(results[0].language, "nl");
    ASSERT_EQ(results[0].segments.size(), 2u);
    EXPECT_EQ(results[0].segments[1].seek, 3000);
    EXPECT_FLOAT_EQ(results[0].segments[1].start, 30.0f);
    ASSERT_EQ(confirmed.size(), 2u);
    EXPECT_EQ(confirmed[0].at(0).text, " hallo ");
    const auto metrics = engine->lastMetrics();
    EXPECT_EQ(metrics.tokens, 2 * 8);
    EXPECT_EQ(metrics.fallbacks, 0);
}

TEST(VoiceActivity, CutsLongRecordingsAtPausesAndDropsSilence)
{
    auto seconds = [](std::size_t samples) { return double(samples) / kSampleRate; };
    {
        // Speech lies at 2 to 22, 23 to 47 and 49 to 72 s. Two neighbouring stretches together
        // span more than 30 s, so each needs a chunk of its own, with the cuts at 22.5 and 48 s,
        // halfway through the pauses between them.
        const auto audio =
            recording({{2, false}, {20, true}, {1, false}, {24, true}, {2, false}, {23, true}, {3, false}});
        const auto chunks = chunkByVoiceActivity(audio);
        ASSERT_EQ(chunks.size(), 3u);
        EXPECT_NEAR(seconds(chunks[0].begin), 1.9, 0.01) << "leading silence left out, 100 ms margin kept";
        EXPECT_NEAR(seconds(chunks[0].end), 22.5, 0.02) << "cut in the middle of the first pause";
        EXPECT_NEAR(seconds(chunks[1].end), 48.0, 0.02);
        EXPECT_NEAR(seconds(chunks[2].end), 72.1, 0.01) << "trailing silence left out";
        for (const auto &c : chunks) EXPECT_LE(c.end - c.begin, 480000u);
    }
    { // No pause at all: hard cuts at 30 s, nothing lost.
        // 65 s of unbroken speech is cut at 30 and 60 s. Each chunk has to begin where the one
        // before it ends, or samples would be lost or sent twice.
        const auto chunks = chunkByVoiceActivity(recording({{65, true}}));
        ASSERT_EQ(chunks.size(), 3u);
        EXPECT_EQ(chunks[0].begin, 0u);
        EXPECT_EQ(chunks[0].end, 480000u);
        EXPECT_EQ(chunks[1].begin, 480000u);
        EXPECT_EQ(chunks[2].end, 65u * kSampleRate);
    }
    EXPECT_TRUE(chunkByVoiceActivity(recording({{40, false}})).empty());
    EXPECT_TRUE(chunkByVoiceActivity(std::vector<float>(640000, 0.001f)).empty()) << "a quiet hiss is not speech";
}

TEST(Engine, ChunkedTranscriptionWithWorkersKeepsTimeOrderAndNeverSendsSilence)
{
    ScriptedAudioModel *model;
    auto engine = scriptedEngine(model, " deel");
    auto options = sessionOptions();
    options.chunkingStrategy = ChunkingStrategy::voiceActivity;
    options.concurrentWorkerCount = 4;
    std::mutex mutex;
    std::set<int> windowIds;
    // Speech lies at 0 to 10, 35 to 55, 56 to 76 and 77 to 97 s, which gives four chunks, one for
    // each worker.
    const auto audio = recording({{10, true}, {25, false}, {20, true}, {1, false}, {20, true}, {1, false}, {20, true}});
    const auto results = engine->transcribe(audio, options, [&](const TranscriptionProgress &p) {
        // Progress can be reported from several workers at once, so the set needs the lock.
        std::lock_guard lock(mutex);
        windowIds.insert(p.windowId);
        return true;
    });
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(model->encodedWindows, 4) << "the 25 s pause is never encoded";
    // Workers can finish in any order; the results must still come back by start time.
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].text, "deel");
        if (i > 0) {
            EXPECT_GT(results[i].start, results[i - 1].start);
        }
    }
    EXPECT_EQ(windowIds, (std::set<int>{0, 1, 2, 3}));

    EXPECT_TRUE(engine->transcribe(recording({{45, false}}), options).empty());
}

TEST(Engine, CancellationBetweenWindowsStopsTheRun)
{
    ScriptedAudioModel *model;
    auto engine = scriptedEngine(model);
    auto flag = std::make_shared<std::atomic<bool>>(false); // the caller's own flag, shared
    const CancelToken cancel(flag);
    try {
        engine->transcribe(
            std::vector<float>(5 * 480000, 0.01f), sessionOptions(),
            [&](const TranscriptionProgress &) {
                // The callback returns true, which by itself lets a run go on, so it is the shared
                // flag that has to stop this one.
                flag->store(true);
                return true;
            },
            {}, cancel);
        FAIL() << "not cancelled";
    } catch (const AsrError &e) {
        EXPECT_EQ(e.kind(), AsrErrorKind::cancelled);
    }
    // The first window was already encoded when its progress came in; the other four must not be.
    EXPECT_EQ(model->encodedWindows, 1);
}

// How many of the golden tokens an 8-bit kernel set must reproduce: this random model's greedy
// path passes near-ties (a gap of 0.41 between the two best logits at the fourth step, where
// 8-bit products are off by up to 0.3) that the set may decide the other way. Fed the golden
// tokens from its own encoder output, the set's network picks the same token up to some step;
// the engine's greedy decoding on that set must follow the golden path that far. Every token on a
// set without 8-bit products.
std::size_t tokensTheSetAgreesOn(const std::string &dir, const std::vector<int> &golden)
{
    // Without 8-bit products there is no such rounding to allow for, so the whole golden path is
    // required.
    if (!kernels().int8) return golden.size();
    auto model = WhisperModel::load(dir);
    const auto goldens = SafetensorsFile::open(dir + "/goldens.safetensors");
    const auto floats = [&](const std::string &name) {
        const auto &view = goldens.get(name);
        std::vector<float> out(std::size_t(view.elementCount()));
        SafetensorsFile::toFloat(view, out.data());
        return out;
    };
    const auto prompt = floats("prompt");
    std::vector<float> features, logits;
    model->encode(floats("mel"), features, CancelToken());
    auto decoder = model->decoderFor(std::move(features));
    const int vocab = decoder->vocabSize();
    for (std::size_t step = 0; step < golden.size(); ++step) {
        // The first step feeds the whole prompt and each later one a single token, as the decoder
        // keeps its context between calls. That token is the golden one, not the model's own pick,
        // so every step is judged on the same history.
        const std::vector<int> fed =
            step == 0 ? std::vector<int>(prompt.begin(), prompt.end()) : std::vector<int>{golden[step - 1]};
        decoder->decode(fed, logits, CancelToken());
        // The logits can hold a row for each token fed; the last row predicts the next token.
        const auto last = logits.end() - vocab;
        // The index of the first differing step is also the number of tokens that agreed before
        // it.
        if (std::max_element(last, logits.end()) - last != golden[step]) return step;
    }
    return golden.size();
}

TEST(Engine, TheTinyModelTranscribesToItsGoldenTokens)
{
    const auto dir = (test::fixtureDir() / "tiny-model").string();
    auto engine = WhisperEngine::load(dir, dir);
    const auto goldens = SafetensorsFile::open(dir + "/goldens.safetensors");
    const auto &view = goldens.get("greedy_tokens");
    std::vector<float> expected(std::size_t(view.elementCount()));
    SafetensorsFile::toFloat(view, expected.data());
    // The golden list ends with the end token, which the segment's tokens leave out. It is checked
    // and then removed, and the token count in the metrics further down adds it back as one.
    ASSERT_EQ(expected.back(), float(*engine->tokenizer().tokenId("<|endoftext|>")));
    expected.pop_back();

    auto options = sessionOptions();
    options.temperatureFallbackCount = 0; // the reference decodes greedily only
    const auto results = engine->transcribe(readWav16kMono(dir + "/audio.wav"), options);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_EQ(results[0].segments.size(), 1u);
    const auto &tokens = results[0].segments[0].tokens;
    const std::size_t certain = tokensTheSetAgreesOn(dir, std::vector<int>(expected.begin(), expected.end()));
    if (certain < expected.size()) {
        // An 8-bit set that leaves the path within its first few steps is off by more than its
        // rounding; this one leaves it after 20 of 136.
        ASSERT_GE(certain, 8u) << "the 8-bit products leave the golden path at once";
        // Checked before the slices below, which would otherwise run past the end of a shorter
        // result.
        ASSERT_GE(tokens.size(), certain);
        EXPECT_EQ(std::vector<float>(tokens.begin(), tokens.begin() + std::ptrdiff_t(certain)),
                  std::vector<float>(expected.begin(), expected.begin() + std::ptrdiff_t(certain)));
        // Past the agreed tokens the path may go its own way, so neither its length nor the token
        // count can be compared.
        return;
    }
    EXPECT_EQ(std::vector<float>(tokens.begin(), tokens.end()), expected);
    const auto metrics = engine->lastMetrics();
    EXPECT_EQ(metrics.windows, 1);
    EXPECT_EQ(metrics.tokens, int(expected.size()) + 1);
    EXPECT_GT(metrics.encodeMilliseconds, 0.0);
}

// Four workers step their windows' decoders in shared batches; every chunk must still decode
// exactly as it does alone.
TEST(Engine, TheTinyModelDecodesChunksWithWorkersAsItDoesAlone)
{
    const auto dir = (test::fixtureDir() / "tiny-model").string();
    auto engine = WhisperEngine::load(dir, dir);
    const auto speech = readWav16kMono(dir + "/audio.wav");
    std::vector<float> audio;
    for (int i = 0; i < 3; ++i) {
        audio.insert(audio.end(), speech.begin(), speech.end());
        // The 13 s of zeros after each copy give the chunker pauses to cut at.
        audio.resize(audio.size() + 13 * kSampleRate, 0.0f);
    }
    auto options = sessionOptions();
    options.temperatureFallbackCount = 0;
    options.chunkingStrategy = ChunkingStrategy::voiceActivity;
    options.concurrentWorkerCount = 1;
    const auto alone = engine->transcribe(audio, options);
    options.concurrentWorkerCount = 4;
    const auto together = engine->transcribe(audio, options);
    // With a single chunk the workers would have nothing to share, and the comparison would prove
    // nothing.
    ASSERT_GE(alone.size(), 2u);
    ASSERT_EQ(together.size(), alone.size());
    for (std::size_t i = 0; i < alone.size(); ++i) {
        EXPECT_EQ(together[i].text, alone[i].text) << i;
        ASSERT_EQ(together[i].segments.size(), alone[i].segments.size());
        for (std::size_t j = 0; j < alone[i].segments.size(); ++j)
            EXPECT_EQ(together[i].segments[j].tokens, alone[i].segments[j].tokens) << i;
    }
}

} // namespace
} // namespace klarinto::asr
