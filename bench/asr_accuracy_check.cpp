// Whether a kernel set computes what the float32 path computes, closely enough to be a default:
// on the random full-size model and on its peaked variant (query and key weights scaled by 5,
// 4 encoder layers: attention that is nearly one-hot, where rounded scores go wrong first), each
// set encodes the same window and decodes from its own encoder output.
//
// It holds when, on both models:
// - the 24 greedy tokens each path picks by itself are the same;
// - fed the float32 path's tokens, every logit row (the prompt's 4 and 23 steps) has the same
//   most likely token, a cosine of at least 0.9999 with the float32 row, and a largest error
//   under half the gap between the float32 row's two best logits (no error could reorder them).
//
//   asr_accuracy_check [--sets bf16,avx2,...]    (default: every set this CPU runs but scalar)
//
// Exit status 0 when every set checked holds, 1 when one does not. The full-size checkpoint is
// KLARINTO_ASR_BENCH_MODEL (written once and kept) or a temporary file; the peaked one is
// written beside it and deleted.

#include "asr/kernel_choice.h"
#include "asr/kernels.h"
#include "asr/mel.h"
#include "asr/safetensors.h"
#include "random_whisper_model.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace klarinto::asr;
using namespace klarinto::asr::bench;

namespace {

constexpr int kGreedySteps = 24;
constexpr double kCosineFloor = 0.9999;

struct Verdict {
    bool greedySame = true;
    int top1Differs = 0, rows = 0, cosineBelow = 0, errorOverHalfGap = 0;
    double lowestCosine = 1, largestErrorToGap = 0, encoderCosine = 1;
    bool holds() const { return greedySame && top1Differs == 0 && cosineBelow == 0 && errorOverHalfGap == 0; }
};

double cosine(std::span<const float> a, std::span<const float> b)
{
    double dot = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        dot += double(a[i]) * b[i], aa += double(a[i]) * a[i], bb += double(b[i]) * b[i];
    return dot / std::sqrt(aa * bb);
}

int top1(std::span<const float> row)
{
    return int(std::max_element(row.begin(), row.end()) - row.begin());
}

// The greedy tokens of one path, from its own encoder output.
std::vector<int> greedy(WhisperModel &model, const Kernels &set, const std::vector<float> &features,
                        const std::vector<int> &prompt)
{
    KernelsFor scope(model, set);
    auto decoder = model.decoderFor(features);
    const int vocab = model.config().vocabSize;
    std::vector<float> logits;
    decoder->decode(prompt, logits, CancelToken());
    std::vector<int> tokens;
    for (int step = 0; step < kGreedySteps; ++step) {
        const int token = top1(std::span<const float>(logits).last(std::size_t(vocab)));
        tokens.push_back(token);
        if (step + 1 < kGreedySteps) decoder->decode(std::span<const int>(&token, 1), logits, CancelToken());
    }
    return tokens;
}

Verdict compare(WhisperModel &model, const Kernels &reference, const Kernels &set, const std::vector<float> &mel)
{
    const std::vector<int> prompt = {50258, 50271, 50360, 50364}; // start, Dutch, transcribe, no timestamps
    const int vocab = model.config().vocabSize;
    std::vector<float> referenceFeatures, features;
    {
        KernelsFor scope(model, reference);
        model.encode(mel, referenceFeatures, CancelToken());
    }
    {
        KernelsFor scope(model, set);
        model.encode(mel, features, CancelToken());
    }
    Verdict verdict;
    verdict.encoderCosine = cosine(referenceFeatures, features);
    const auto referenceTokens = greedy(model, reference, referenceFeatures, prompt);
    verdict.greedySame = referenceTokens == greedy(model, set, features, prompt);

    // Both fed the float32 path's tokens: the prompt's rows, then one row per token fed.
    std::unique_ptr<WindowDecoder> referenceDecoder, decoder;
    {
        KernelsFor scope(model, reference);
        referenceDecoder = model.decoderFor(referenceFeatures);
    }
    {
        KernelsFor scope(model, set);
        decoder = model.decoderFor(features);
    }
    std::vector<float> referenceLogits, logits;
    for (int step = 0; step < kGreedySteps; ++step) {
        const std::vector<int> fed = step == 0 ? prompt : std::vector<int>{referenceTokens[std::size_t(step) - 1]};
        {
            KernelsFor scope(model, reference);
            referenceDecoder->decode(fed, referenceLogits, CancelToken());
        }
        {
            KernelsFor scope(model, set);
            decoder->decode(fed, logits, CancelToken());
        }
        for (std::size_t row = 0; row < fed.size(); ++row) {
            const auto a = std::span<const float>(referenceLogits).subspan(row * vocab, std::size_t(vocab));
            const auto b = std::span<const float>(logits).subspan(row * vocab, std::size_t(vocab));
            ++verdict.rows;
            verdict.top1Differs += top1(a) != top1(b);
            const double c = cosine(a, b);
            verdict.lowestCosine = std::min(verdict.lowestCosine, c);
            verdict.cosineBelow += c < kCosineFloor;
            float best = -INFINITY, second = -INFINITY, error = 0;
            for (int i = 0; i < vocab; ++i) {
                if (a[i] > best)
                    second = best, best = a[i];
                else if (a[i] > second)
                    second = a[i];
                error = std::max(error, std::abs(a[i] - b[i]));
            }
            const double toGap = double(error) / double(best - second);
            verdict.largestErrorToGap = std::max(verdict.largestErrorToGap, toGap);
            verdict.errorOverHalfGap += toGap >= 0.5;
        }
    }
    return verdict;
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const Kernels &reference = float32Kernels();
    std::vector<std::string> sets;
    for (const auto &name : runnableKernelSets())
        if (name != "scalar" && kernelSetNamed(name) != &reference) sets.push_back(name);
    if (arguments.size() == 2 && arguments[0] == "--sets") sets = splitList(arguments[1]);
    for (const auto &name : sets)
        if (!kernelSetNamed(name)) {
            std::fprintf(stderr, "this CPU does not run the kernel set %s\n", name.c_str());
            return 2;
        }

    bool kept = false;
    const std::string fullPath = benchCheckpoint(kept);
    auto peakedConfig = turboConfig();
    peakedConfig.encoderLayers = 4;
    const std::string peakedPath = (std::filesystem::path(fullPath).parent_path() /
                                    ("klarinto-peaked-" + std::to_string(::getpid()) + ".safetensors"))
                                       .string();
    writeRandomCheckpoint(peakedConfig, peakedPath, 5.0f);

    std::vector<float> audio(30 * kSampleRate);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.1f * float(std::sin(0.01 * double(i)) + std::sin(0.173 * double(i)));
    const auto mel = firstWindow(MelFrontEnd(turboConfig().melBins), audio);

    std::printf("Kernel sets against the float32 path (%s); %s\n", reference.name, cpuModelName().c_str());
    std::printf("%-8s %-7s %6s %6s %9s %10s %12s %12s %6s\n", "set", "model", "greedy", "top-1", "cosine<",
                "lowest cos", "err/gap max", "encoder cos", "holds");
    bool allHold = true;
    std::vector<bool> holds(sets.size(), true);
    for (const auto &[label, path, config] :
         {std::tuple{"full", fullPath, turboConfig()}, std::tuple{"peaked", peakedPath, peakedConfig}}) {
        WhisperModel model(SafetensorsFile::open(path), config);
        for (std::size_t s = 0; s < sets.size(); ++s) {
            const Verdict v = compare(model, reference, *kernelSetNamed(sets[s]), mel);
            std::printf("%-8s %-7s %6s %3d/%-2d %9d %10.6f %12.3f %12.6f %6s\n", sets[s].c_str(), label,
                        v.greedySame ? "same" : "DIFFER", v.top1Differs, v.rows, v.cosineBelow, v.lowestCosine,
                        v.largestErrorToGap, v.encoderCosine, v.holds() ? "yes" : "NO");
            holds[s] = holds[s] && v.holds();
            allHold = allHold && v.holds();
        }
    }
    ::unlink(peakedPath.c_str());
    if (!kept) ::unlink(fullPath.c_str());
    for (std::size_t s = 0; s < sets.size(); ++s)
        std::printf("%s: %s\n", sets[s].c_str(), holds[s] ? "accurate enough to be a default" : "not accurate enough");
    return allHold ? 0 : 1;
}
