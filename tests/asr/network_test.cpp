#include "asr/kernels.h"
#include "asr/large_pages.h"
#include "asr/mel.h"
#include "asr/model_config.h"
#include "asr/safetensors.h"
#include "asr/tokenizer.h"
#include "asr/wav.h"
#include "asr/whisper_network.h"

#include "asr_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>

namespace klarinto::asr {
namespace {

// Goldens come from tools/asr-reference/make_tiny_model.py (torch, no cache, written from the
// published architecture); the engine must reproduce them within float rounding.
class TinyModel : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        const auto dir = (test::fixtureDir() / "tiny-model").string();
        s_model = WhisperModel::load(dir).release();
        s_goldens = new SafetensorsFile(SafetensorsFile::open(dir + "/goldens.safetensors"));
    }
    static void TearDownTestSuite()
    {
        delete s_model;
        delete s_goldens;
    }
    static std::vector<float> golden(const std::string &name)
    {
        const auto &view = s_goldens->get(name);
        std::vector<float> out(std::size_t(view.elementCount()));
        SafetensorsFile::toFloat(view, out.data());
        return out;
    }
    static std::vector<int> goldenInts(const std::string &name)
    {
        const auto f = golden(name);
        return {f.begin(), f.end()};
    }
    static float maxAbsDifference(const std::vector<float> &a, const std::vector<float> &b)
    {
        EXPECT_EQ(a.size(), b.size());
        float worst = 0;
        for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
        return worst;
    }
    // Float rounding on the float32 kernel sets. The bfloat16 set (KLARINTO_ASR_KERNELS=bf16)
    // rounds the operands of the encoder's MLP products to 8 significant bits: there a golden
    // holds within 1% of its largest magnitude (with every large product rounded, the tiny model
    // was off by 0.4% in its encoder output and 0.16% in its logits). The 8-bit sets (=int8)
    // round those operands to 1/127 of their group's largest magnitude: within 3% (with every
    // product but the stem's in 8 bits, off by 1.8% in the encoder output, 2.0% in the logits).
    static float tolerance(float float32, const std::vector<float> &golden)
    {
        const Kernels &set = s_model->kernelSet();
        const float share = set.int8 ? 0.03f : set.gemm.format == GemmMicrokernel::Format::bfloat16Pairs ? 0.01f : 0.0f;
        if (share == 0.0f) return float32;
        float largest = 0;
        for (float v : golden) largest = std::max(largest, std::abs(v));
        return share * largest;
    }
    // The tiny model's weights as a float32 checkpoint; the tensors `zeroed` picks hold zeros.
    static SafetensorsFile float32Checkpoint(const std::function<bool(const std::string &)> &zeroed = {})
    {
        const auto halves = SafetensorsFile::open((test::fixtureDir() / "tiny-model" / "model.safetensors").string());
        nlohmann::json header = nlohmann::json::object();
        std::vector<float> data;
        for (const auto &[name, view] : halves.tensors()) {
            const std::size_t at = data.size();
            data.resize(at + std::size_t(view.elementCount()));
            SafetensorsFile::toFloat(view, data.data() + at);
            if (zeroed && zeroed(name)) std::fill(data.begin() + std::ptrdiff_t(at), data.end(), 0.0f);
            header[name] = {{"dtype", "F32"}, {"shape", view.shape}, {"data_offsets", {at * 4, data.size() * 4}}};
        }
        const std::string text = header.dump();
        std::vector<std::byte> bytes(8 + text.size() + data.size() * 4);
        const std::uint64_t length = text.size();
        std::memcpy(bytes.data(), &length, 8);
        std::memcpy(bytes.data() + 8, text.data(), text.size());
        std::memcpy(bytes.data() + 8 + text.size(), data.data(), data.size() * 4);
        return SafetensorsFile::fromBytes(std::move(bytes), "float32 checkpoint");
    }
    static ModelConfig config()
    {
        return ModelConfig::load((test::fixtureDir() / "tiny-model" / "config.json").string());
    }
    static inline WhisperModel *s_model = nullptr;
    static inline SafetensorsFile *s_goldens = nullptr;
};

TEST_F(TinyModel, LogMelOfTheRecordingMatchesTheReference)
{
    const auto samples = readWav16kMono((test::fixtureDir() / "tiny-model" / "audio.wav").string());
    ASSERT_EQ(samples.size(), 40000u);
    MelFrontEnd frontEnd(s_model->melBins());
    const auto full = frontEnd.compute(samples, kWindowSamples);
    const int frames = int(full.size() / 80);
    std::vector<float> window(std::size_t(80) * kWindowFrames);
    for (int m = 0; m < 80; ++m)
        std::copy_n(full.begin() + std::ptrdiff_t(m) * frames, kWindowFrames,
                    window.begin() + std::ptrdiff_t(m) * kWindowFrames);
    EXPECT_LT(maxAbsDifference(window, golden("mel")), 2e-4f);
}

TEST_F(TinyModel, EncoderAndCachedDecoderMatchTheReference)
{
    std::vector<float> features;
    s_model->encode(golden("mel"), features, CancelToken());
    EXPECT_LT(maxAbsDifference(features, golden("encoder_output")), tolerance(2e-3f, golden("encoder_output")));

    // Prefill the prompt, then feed the reference's greedy tokens one at a time through the
    // cache: every step's logits must match a full recomputation.
    auto decoder = s_model->decoderFor(golden("encoder_output"));
    const auto prompt = goldenInts("prompt");
    const auto tokens = goldenInts("greedy_tokens");
    const auto stepLogits = golden("step_logits");
    const int vocab = decoder->vocabSize();
    const std::size_t steps = stepLogits.size() / std::size_t(vocab);
    std::vector<float> logits;
    decoder->decode(prompt, logits, CancelToken());
    ASSERT_EQ(logits.size(), prompt.size() * std::size_t(vocab));
    const float noSpeechLogit = logits[std::size_t(
        *Tokenizer::load((test::fixtureDir() / "tiny-model" / "tokenizer.json").string()).tokenId("<|nospeech|>"))];
    std::vector<float> first(logits.begin(), logits.begin() + vocab);
    float maximum = *std::max_element(first.begin(), first.end()), sum = 0;
    for (float v : first) sum += std::exp(v - maximum);
    EXPECT_NEAR(std::exp(noSpeechLogit - maximum) / sum, golden("no_speech_probability")[0], 1e-5f);
    std::vector<float> last(logits.end() - vocab, logits.end());
    for (std::size_t step = 0; step < steps; ++step) {
        const std::vector<float> expected(stepLogits.begin() + std::ptrdiff_t(step * vocab),
                                          stepLogits.begin() + std::ptrdiff_t((step + 1) * vocab));
        EXPECT_LT(maxAbsDifference(last, expected), tolerance(2e-3f, stepLogits)) << "step " << step;
        decoder->decode(std::span<const int>(&tokens[step], 1), last, CancelToken());
    }
    decoder->reset();
    std::vector<float> again;
    decoder->decode(prompt, again, CancelToken());
    EXPECT_EQ(again, logits) << "reset forgets the fed tokens";
}

// Stepping several windows at once must give each the logits it gets alone.
TEST_F(TinyModel, ABatchedStepMatchesSeparateSteps)
{
    auto features = golden("encoder_output");
    // The other window has a shortened input: its audio ends long before the first one's.
    auto other = features;
    std::reverse(other.begin(), other.end());
    other.resize(other.size() / 1500 * 300);
    const auto prompt = goldenInts("prompt");
    auto a = s_model->decoderFor(features), b = s_model->decoderFor(other);
    auto aloneA = s_model->decoderFor(features), aloneB = s_model->decoderFor(other);
    std::vector<float> logits, expectedA, expectedB;
    for (auto *decoder : {a.get(), b.get(), aloneA.get(), aloneB.get()}) decoder->decode(prompt, logits, CancelToken());
    b->decode(std::vector<int>{5}, logits, CancelToken()); // the windows need not be at one length
    aloneB->decode(std::vector<int>{5}, logits, CancelToken());
    for (int step = 0; step < 3; ++step) {
        // The shorter window first: how the audio is split into parts must not follow it.
        const int tokens[] = {20 + step, 10 + step};
        WindowDecoder *const decoders[] = {b.get(), a.get()};
        s_model->decodeBatch(decoders, tokens, logits, CancelToken());
        aloneB->decode(std::span<const int>(&tokens[0], 1), expectedB, CancelToken());
        aloneA->decode(std::span<const int>(&tokens[1], 1), expectedA, CancelToken());
        const int vocab = a->vocabSize();
        EXPECT_LT(maxAbsDifference(std::vector<float>(logits.begin(), logits.begin() + vocab), expectedB), 1e-4f);
        EXPECT_LT(maxAbsDifference(std::vector<float>(logits.begin() + vocab, logits.end()), expectedA), 1e-4f);
    }
    WindowDecoder *const twice[] = {a.get(), a.get()};
    const int tokens[] = {1, 2};
    EXPECT_THROW(s_model->decodeBatch(twice, tokens, logits, CancelToken()), AsrError);
}

// A checkpoint stored in float32 is converted to binary16 at load, the decoder's weights
// moved from the converted copies like the others from the file: holding the same values, it
// computes exactly what the binary16 checkpoint computes.
TEST_F(TinyModel, AFloat32CheckpointComputesWhatItsBinary16OneDoes)
{
    WhisperModel floats(float32Checkpoint(), config());
    floats.setKernels(s_model->kernelSet());

    std::vector<float> expected, features;
    s_model->encode(golden("mel"), expected, CancelToken());
    floats.encode(golden("mel"), features, CancelToken());
    EXPECT_EQ(features, expected);
    const auto prompt = goldenInts("prompt");
    std::vector<float> expectedLogits, logits;
    s_model->decoderFor(expected)->decode(prompt, expectedLogits, CancelToken());
    floats.decoderFor(features)->decode(prompt, logits, CancelToken());
    EXPECT_EQ(logits, expectedLogits);
}

// A reduced-precision set rounds only the encoder's MLP products: with those weights zero, every
// other product (the stem, the attention's projections, the decoder) computes in float32 exactly
// what the float32 set computes. (Only meaningful where KLARINTO_ASR_KERNELS picks such a set.)
TEST_F(TinyModel, OnlyTheEncodersMlpTakesReducedPrecision)
{
    const auto encoderMlp = [](const std::string &name) {
        return name.starts_with("model.encoder.layers.") &&
               (name.find(".fc1.") != std::string::npos || name.find(".fc2.") != std::string::npos);
    };
    const Kernels &set = s_model->kernelSet();
    Kernels float32 = set; // the float32 set it is built on
    float32.gemm = set.float32Gemm;
    float32.int8 = nullptr;
    WhisperModel reduced(float32Checkpoint(encoderMlp), config(), set);
    WhisperModel exact(float32Checkpoint(encoderMlp), config(), float32);
    std::vector<float> expected, features;
    exact.encode(golden("mel"), expected, CancelToken());
    reduced.encode(golden("mel"), features, CancelToken());
    EXPECT_EQ(features, expected) << set.name;
    const auto prompt = goldenInts("prompt");
    std::vector<float> expectedLogits, logits;
    exact.decoderFor(expected)->decode(prompt, expectedLogits, CancelToken());
    reduced.decoderFor(features)->decode(prompt, logits, CancelToken());
    EXPECT_EQ(logits, expectedLogits) << set.name;
}

// A model packs each encoder layer's weights when a pass first reaches it: passes that race to a
// fresh model's layers each find them whole, and compute what a model packed before does.
TEST_F(TinyModel, FirstEncoderPassesAtOnceComputeWhatAPackedModelDoes)
{
    const auto dir = (test::fixtureDir() / "tiny-model").string();
    const auto packed = WhisperModel::load(dir, s_model->kernelSet());
    packed->packWeights();
    const auto mel = golden("mel");
    std::vector<float> expected;
    packed->encode(mel, expected, CancelToken());

    const auto fresh = WhisperModel::load(dir, s_model->kernelSet());
    std::vector<float> first, second, later;
    std::thread other([&] { fresh->encode(mel, second, CancelToken()); });
    fresh->encode(mel, first, CancelToken());
    other.join();
    fresh->encode(mel, later, CancelToken());
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, expected);
    EXPECT_EQ(later, expected);
}

TEST_F(TinyModel, EncoderRefusesBadInputSizesAndStopsWhenCancelled)
{
    std::vector<float> features;
    const auto mel = golden("mel");
    s_model->encode(std::span<const float>(mel).first(80 * 300), features, CancelToken());
    EXPECT_EQ(features.size(), 150u * 64) << "a shortened input gives half as many positions";
    for (std::size_t frames : {0, 1, 301, 3002})
        EXPECT_THROW(s_model->encode(std::vector<float>(80 * frames), features, CancelToken()), AsrError) << frames;
    CancelToken cancel;
    cancel.cancel();
    EXPECT_THROW(s_model->encode(mel, features, cancel), AsrError);
}

// Whether any page of [p, p + bytes) is still mapped in this process.
bool mapped(const void *p, std::size_t bytes)
{
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(p) / page * page;
    std::vector<unsigned char> residence((bytes + page - 1) / page + 1);
    for (std::uintptr_t at = begin; at < reinterpret_cast<std::uintptr_t>(p) + bytes; at += page)
        if (::mincore(reinterpret_cast<void *>(at), page, residence.data()) == 0 || errno != ENOMEM) return true;
    return false;
}

// The buffers of one transcription must not stay resident beside the next one's: a block of
// huge pages goes back to the system when it is freed, whichever thread frees it (a heap keeps
// what it held), and it starts on a huge page's boundary so that huge pages can back it.
TEST(LargePages, BlocksStartOnAHugePageAndGoBackToTheSystemWhenFreed)
{
    // Once a heap has freed a block larger than these, glibc's keeps blocks of that size.
    auto larger = std::make_unique<std::vector<float>>(8 * kHugePage / sizeof(float));
    larger.reset();
    const std::size_t count = (kHugePage + kHugePage / 2) / sizeof(float);
    auto array = allocateLargePages<float>(count);
    const float *arrayAt = array.get();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(arrayAt) % kHugePage, 0u);
    EXPECT_EQ(array[count - 1], 0.0f) << "never written: reads as zero";
    std::fill_n(array.get(), count, 1.0f);
    array.reset();
    EXPECT_FALSE(mapped(arrayAt, count * sizeof(float)));

    const float *vectorAt = nullptr;
    {
        LargePageVector<float> vector(count, 2.0f);
        vectorAt = vector.data();
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(vectorAt) % kHugePage, 0u);
    }
    EXPECT_FALSE(mapped(vectorAt, count * sizeof(float)));
}

} // namespace
} // namespace klarinto::asr
