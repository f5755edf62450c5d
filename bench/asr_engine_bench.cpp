// Speed and memory of the speech-recognition engine at the size of large-v3-turbo, with random
// weights written to a temporary model file first (as the published checkpoint is laid out):
// the model's load from a warm page cache (again after a rest and straight after a free, the two
// states of free memory in a virtual machine) and its first encoder pass (which packs the
// encoder's weights), one 30-second encoder pass at 8, 4 and 2 threads,
// one pass for 5 seconds of audio, a window's audio keys and values for its decoder, one decoder
// step attending to 1500 audio positions, and the peak resident memory of a 5-second clip from
// load to decoded tokens. OpenBLAS's own multi-threaded sgemm on the encoder's product shapes
// is printed beside them as a reference only (the engine does not use it), alone and
// interleaved with the engine's product in one run, with the ratio of the two. Each
// reduced-precision kernel set this CPU runs (bfloat16, 8-bit, on AMX tiles) has its encoder
// pass and 16 decoder steps timed against the float32 set's in the same run; the bfloat16 set's
// encoder output and logits are compared with theirs (asr_accuracy_check judges every set).
// Threads: KLARINTO_ASR_THREADS (default: one per CPU).

#include "asr/gemm.h"
#include "asr/half.h"
#include "asr/kernels.h"
#include "asr/large_pages.h"
#include "asr/mel.h"
#include "asr/model_config.h"
#include "asr/safetensors.h"
#include "asr/thread_pool.h"
#include "asr/whisper_network.h"
#include "random_whisper_model.h"

#include <benchmark/benchmark.h>
#include <cblas.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace klarinto::asr;
using namespace klarinto::asr::bench;

namespace {

double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// GB/s of a first write to 256 MiB of fresh memory on huge pages, a page per task across the pool
// (as a load writes its copies): what the machine charges for memory it has not handed out lately.
double freshMemoryRate()
{
    constexpr std::size_t bytes = std::size_t(256) << 20;
    const auto memory = allocateLargePages<std::byte>(bytes);
    const auto started = std::chrono::steady_clock::now();
    firstTouch(memory.get(), bytes);
    return double(bytes) / 1e9 / std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

struct Fixture {
    // repeatLoad: the load is also timed again, in both states of the machine's free memory (see
    // BM_ModelLoad).
    explicit Fixture(bool repeatLoad)
    {
        const auto config = turboConfig();
        bool kept = false;
        const std::string path = benchCheckpoint(kept);
        const auto load = [&] {
            return std::make_unique<WhisperModel>(SafetensorsFile::open(path, WhisperModel::residenceFor(kernels())),
                                                  config);
        };
        // Load from the warm page cache (the file was just written), as the program loads
        // after the first time; the peak resident memory counts from here.
        resetPeakResident();
        const auto started = std::chrono::steady_clock::now();
        model = load();
        loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        residentAfterLoad = residentMegabytes();
        peakAfterLoad = statusMegabytes("VmHWM");
        if (repeatLoad) {
            // One more model at a time beside this one, before its first pass: far below that
            // pass's peak, so the peak resident memory reported later is the same.
            constexpr auto rest = std::chrono::seconds(3);
            const auto timedLoad = [&](std::vector<double> &seconds) {
                const auto begun = std::chrono::steady_clock::now();
                const auto again = load();
                seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
            };
            for (int round = 0; round < 3; ++round) {
                std::this_thread::sleep_for(rest);
                timedLoad(loadsAfterRest);
                timedLoad(loadsReusingMemory);
            }
            std::this_thread::sleep_for(rest);
            freshAfterRest = freshMemoryRate();
            freshReused = freshMemoryRate();
            // The first pass below meets memory as after a quiet while, not what these loads freed.
            std::this_thread::sleep_for(rest);
        }
        if (!kept) ::unlink(path.c_str()); // the model's mapping keeps it readable
        std::vector<float> audio(30 * kSampleRate);
        for (std::size_t i = 0; i < audio.size(); ++i)
            audio[i] = 0.1f * float(std::sin(0.01 * double(i)) + std::sin(0.173 * double(i)));
        MelFrontEnd frontEnd(config.melBins);
        mel = firstWindow(frontEnd, audio);
        // The first pass packs the encoder's weights as it reaches each layer (what a load
        // leaves to it); the benchmarks below time passes after it.
        std::vector<float> features;
        const auto encoding = std::chrono::steady_clock::now();
        model->encode(mel, features, CancelToken());
        firstEncodeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - encoding).count();
    }
    std::unique_ptr<WhisperModel> model;
    std::vector<float> mel;
    double loadSeconds = 0, residentAfterLoad = 0, peakAfterLoad = 0, firstEncodeSeconds = 0;
    std::vector<double> loadsAfterRest, loadsReusingMemory; // seconds
    double freshAfterRest = 0, freshReused = 0;             // GB/s
};

// The benchmarks' model, made by the first that asks for it.
Fixture &fixture(bool repeatLoad = false)
{
    static Fixture f(repeatLoad);
    return f;
}

double encoderFlops(const ModelConfig &c)
{
    const double d = c.dModel, n = c.audioPositions, ffn = c.encoderFfn;
    const double stem = 2.0 * 2 * n * d * c.melBins * 3 + 2.0 * n * d * d * 3;
    const double layer = 2.0 * n * 3 * d * d + 4.0 * n * n * d + 2.0 * n * d * d + 4.0 * n * d * ffn;
    return stem + c.encoderLayers * layer;
}

// The thread count of a benchmark's argument, then the pool's count before it again (the
// KLARINTO_ASR_THREADS setting holds for the benchmarks that do not set their own).
struct ThreadsFor {
    explicit ThreadsFor(benchmark::State &state) : ThreadsFor(int(state.range(0))) {}
    explicit ThreadsFor(int threads) : before(computePool().size()) { setComputeThreads(threads); }
    ~ThreadsFor() { setComputeThreads(before); }
    ThreadsFor(const ThreadsFor &) = delete;
    ThreadsFor &operator=(const ThreadsFor &) = delete;
    int before;
};

// What a benchmark without its own thread count ran on.
void reportThreads(benchmark::State &state)
{
    state.counters["threads"] = computePool().size();
}

// Arguments: threads, then the product's n and k over 1500 positions (the encoder's shapes:
// attention's projections 1280 → 1280, the MLP's 1280 → 5120 and 5120 → 1280).
void encoderShapes(benchmark::internal::Benchmark *b)
{
    for (int threads : {8, 4, 2, 1})
        for (auto [n, k] : {std::pair{1280, 1280}, std::pair{5120, 1280}, std::pair{1280, 5120}})
            b->Args({threads, n, k});
    b->ArgNames({"threads", "n", "k"});
}

void BM_OpenBlasSgemmReference(benchmark::State &state)
{
    // Reference only: OpenBLAS with its own threads on an encoder-sized product (its kernels as
    // OPENBLAS_CORETYPE forces them). The engine does not use it.
    const int m = 1500, n = int(state.range(1)), k = int(state.range(2));
    std::vector<float> a(std::size_t(m) * k, 0.01f), b(std::size_t(n) * k, 0.02f), c(std::size_t(m) * n);
    openblas_set_num_threads(int(state.range(0)));
    for (auto _ : state)
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, n, k, 1.0f, a.data(), k, b.data(), k, 0.0f, c.data(),
                    n);
    state.counters["GFLOP/s"] =
        benchmark::Counter(2.0 * m * n * k * double(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
    state.SetLabel(openblas_get_corename());
}

void BM_EngineGemm(benchmark::State &state)
{
    // The engine's own product on the same shape (its kernels as KLARINTO_ASR_KERNELS forces
    // them), weights binary16 packed for its tile as a model's are at load.
    const int m = 1500, n = int(state.range(1)), k = int(state.range(2));
    ThreadsFor threads(state);
    const auto &kernelSet = kernels();
    const std::vector<std::uint16_t> w(std::size_t(n) * k, floatToHalf(0.02f));
    const auto panels = weightPanels(w.data(), k, n, k, kernelSet.gemm.nr);
    std::vector<float> a(std::size_t(m) * k, 0.01f), c(std::size_t(m) * n);
    for (auto _ : state)
        gemm(kernelSet, m, n, k, a.data(), k, GemmOperand::panelsOf(panels.data(), k, kernelSet.gemm.nr), c.data(), n);
    state.counters["GFLOP/s"] =
        benchmark::Counter(2.0 * m * n * k * double(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
    // The set, the blocks it ran with and the caches they came from.
    const CpuCaches &caches = cpuCaches();
    const bool halves = tileWidensHalves(kernelSet.gemm);
    const GemmBlocks blocks = gemmBlocks(caches, kernelSet.gemm, halves);
    const GemmSplit split = gemmSplit(kernelSet.gemm, blocks, m, n, computePool().size(), halves);
    char tails[64] = "";
    if (split.tailStrips > 0)
        std::snprintf(tails, sizeof tails, " + %dx%d tail tasks of %d column strips", split.rowBlocks, split.tailChunks,
                      split.tailStrips);
    char label[280];
    std::snprintf(label, sizeof label, "%s%s kc=%d mc=%d nc=%d, %dx%d tasks%s (L1d %zuK, L2 %zuK, L3 %zuK per CPU)",
                  kernelSet.name, halves ? " (tile widens binary16)" : "", blocks.kc, blocks.mc, blocks.nc,
                  split.rowBlocks, split.columnGroups, tails, caches.l1d / 1024, caches.l2 / 1024,
                  caches.l3Share / 1024);
    state.SetLabel(label);
}

// Arguments: threads, then n and k over 1500 positions, the fused query/key/value product
// (1280 → 3840) beside the encoder's other shapes.
void productShapes(benchmark::internal::Benchmark *b)
{
    for (int threads : {8, 4})
        for (auto [n, k] : {std::pair{1280, 1280}, std::pair{3840, 1280}, std::pair{5120, 1280}, std::pair{1280, 5120}})
            b->Args({threads, n, k});
    b->ArgNames({"threads", "n", "k"});
}

void BM_EngineGemmAgainstOpenBlas(benchmark::State &state)
{
    // The engine's product and OpenBLAS's sgemm (reference only; the engine does not use it) on
    // the same shape and thread count, interleaved in rounds within one run, so that a change of
    // load or clock meets both: each round times a burst of each (after one untimed call that
    // wakes its threads), the order alternating. Between bursts the process rests long enough
    // for OpenBLAS's idle threads, which keep polling for a while after a call, to have gone to
    // sleep, so that neither side runs beside the other's spinning threads. Best and median
    // GFLOP/s of each side's bursts, and their ratios (ours ÷ OpenBLAS's). (OpenBLAS's threads
    // poll for 2^28 time-stamp ticks by default, 0.13 s at 2 GHz: the rest is longer.)
    const int m = 1500, n = int(state.range(1)), k = int(state.range(2));
    constexpr int rounds = 15, burst = 4;
    ThreadsFor threads(state);
    openblas_set_num_threads(int(state.range(0)));
    const auto &kernelSet = kernels();
    const std::vector<std::uint16_t> w(std::size_t(n) * k, floatToHalf(0.02f));
    const auto panels = weightPanels(w.data(), k, n, k, kernelSet.gemm.nr);
    const GemmOperand weights = GemmOperand::panelsOf(panels.data(), k, kernelSet.gemm.nr);
    std::vector<float> a(std::size_t(m) * k, 0.01f), b(std::size_t(n) * k, 0.02f), c(std::size_t(m) * n);
    const auto ours = [&] { gemm(kernelSet, m, n, k, a.data(), k, weights, c.data(), n); };
    const auto reference = [&] {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, n, k, 1.0f, a.data(), k, b.data(), k, 0.0f, c.data(),
                    n);
    };
    const double flops = 2.0 * m * n * k;
    std::vector<double> oursRates, referenceRates;
    double loopSeconds = 0, busySeconds = 0; // the pool's, in our timed bursts
    const auto timeBurst = [&](const auto &product, std::vector<double> &rates) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        product();
        const auto usage = computePool().usage();
        const auto started = std::chrono::steady_clock::now();
        for (int i = 0; i < burst; ++i) product();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        rates.push_back(flops * burst / seconds / 1e9);
        loopSeconds += computePool().usage().loopSeconds - usage.loopSeconds;
        busySeconds += computePool().usage().busySeconds - usage.busySeconds;
        return seconds;
    };
    for (auto _ : state) {
        double seconds = 0;
        for (int round = 0; round < rounds; ++round) {
            if (round % 2 == 0) {
                seconds += timeBurst(ours, oursRates);
                timeBurst(reference, referenceRates);
            } else {
                timeBurst(reference, referenceRates);
                seconds += timeBurst(ours, oursRates);
            }
        }
        state.SetIterationTime(seconds);
    }
    const double oursBest = *std::max_element(oursRates.begin(), oursRates.end());
    const double referenceBest = *std::max_element(referenceRates.begin(), referenceRates.end());
    state.counters["ours_best"] = oursBest;
    state.counters["ours_median"] = medianOf(oursRates);
    state.counters["blas_best"] = referenceBest;
    state.counters["blas_median"] = medianOf(referenceRates);
    state.counters["ratio_best"] = oursBest / referenceBest;
    state.counters["ratio_median"] = medianOf(oursRates) / medianOf(referenceRates);
    // How much of our threads' time in the product's loops did work (the rest waited for its
    // last tasks).
    state.counters["ours_busy"] = busySeconds / (computePool().size() * std::max(loopSeconds, 1e-9));
    double load[3] = {};
    if (getloadavg(load, 3) > 0) state.counters["load1"] = load[0];
    char label[120];
    std::snprintf(label, sizeof label, "GFLOP/s; %s vs OpenBLAS %s", kernelSet.name, openblas_get_corename());
    state.SetLabel(label);
}

void BM_ModelLoad(benchmark::State &state)
{
    // Measured when the fixture loads the model and runs its first 30-second encoder pass (which
    // packs the encoder's weights; BM_Encoder30Seconds times the later ones); reported here.
    //
    // load_s meets the machine's free memory as it finds it. A virtual machine that hands free
    // memory back to its host (free page reporting, a few seconds after it is freed) pays for
    // the host to find that memory again on its first write: there a load's copies take several
    // times longer after a quiet while than straight after memory was freed, and load_s swings
    // from run to run. So the load is also timed three times after a rest of 3 s
    // (load_rested_*) and three times straight after the previous model was freed
    // (load_reused_*), with the first write to fresh memory in both states beside them
    // (fresh_GBps_*, same run). On a machine that keeps its memory the two states agree. The first
    // pass (first_encode_s), which writes the packed weights to fresh memory, follows a rest.
    // (Only when this benchmark makes the fixture; an earlier one leaves the repeats out.)
    auto &f = fixture(true);
    for (auto _ : state) benchmark::DoNotOptimize(f.model.get());
    state.counters["load_s"] = f.loadSeconds;
    if (!f.loadsAfterRest.empty()) {
        state.counters["load_rested_median_s"] = medianOf(f.loadsAfterRest);
        state.counters["load_rested_min_s"] = *std::min_element(f.loadsAfterRest.begin(), f.loadsAfterRest.end());
        state.counters["load_reused_median_s"] = medianOf(f.loadsReusingMemory);
        state.counters["load_reused_min_s"] =
            *std::min_element(f.loadsReusingMemory.begin(), f.loadsReusingMemory.end());
        state.counters["fresh_GBps_rested"] = f.freshAfterRest;
        state.counters["fresh_GBps_reused"] = f.freshReused;
    } else {
        state.SetLabel("no repeated loads: an earlier benchmark made the model");
    }
    state.counters["first_encode_s"] = f.firstEncodeSeconds;
    state.counters["resident_MB"] = f.residentAfterLoad;
    state.counters["peak_resident_MB"] = f.peakAfterLoad;
    state.counters["weights_MB"] = double(f.model->weightBytes()) / 1e6;
    double load[3] = {};
    if (getloadavg(load, 3) > 0) state.counters["load1"] = load[0];
}

void BM_Encoder30Seconds(benchmark::State &state)
{
    auto &f = fixture();
    ThreadsFor threads(state);
    std::vector<float> features;
    for (auto _ : state) f.model->encode(f.mel, features, CancelToken());
    state.counters["GFLOP/s"] = benchmark::Counter(encoderFlops(f.model->config()) * double(state.iterations()) / 1e9,
                                                   benchmark::Counter::kIsRate);
    state.counters["resident_MB"] = residentMegabytes();
}

void BM_Clip5SecondsPeakMemory(benchmark::State &state)
{
    // What a 5-second dictation costs in memory, from the model's load on: front end, the
    // encoder's default full window, the audio's keys and values, and 32 decoder steps.
    auto &f = fixture();
    const auto &c = f.model->config();
    std::vector<float> audio(5 * kSampleRate);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.1f * float(std::sin(0.05 * double(i)));
    MelFrontEnd frontEnd(c.melBins);
    for (auto _ : state) {
        auto decoder = f.model->encodeWindow(firstWindow(frontEnd, audio), CancelToken());
        std::vector<int> tokens = {50258, 50271, 50360, 50364};
        std::vector<float> logits;
        decoder->decode(tokens, logits, CancelToken());
        for (int step = 0, token = 1000; step < 32; ++step, token = (token * 7 + 13) % 50000)
            decoder->decode(std::span<const int>(&token, 1), logits, CancelToken());
    }
    state.counters["peak_resident_MB"] = statusMegabytes("VmHWM");
    reportThreads(state);
}

void BM_Encoder5SecondsOfAudio(benchmark::State &state)
{
    // Five seconds of audio padded to a whole window, front end included: by default the
    // encoder runs on 30 s (the shortened input is an option, off unless asked for).
    auto &f = fixture();
    const auto &c = f.model->config();
    std::vector<float> audio(5 * kSampleRate);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.1f * float(std::sin(0.05 * double(i)));
    MelFrontEnd frontEnd(c.melBins);
    std::vector<float> features;
    for (auto _ : state) f.model->encode(firstWindow(frontEnd, audio), features, CancelToken());
    reportThreads(state);
}

void BM_Encoder5SecondsShortened(benchmark::State &state)
{
    // The optional shortened input (off by default): 5 s of audio + 1 s → 600 frames, 300 positions.
    auto &f = fixture();
    const auto &c = f.model->config();
    const int frames = 600;
    std::vector<float> mel(std::size_t(c.melBins) * frames), features;
    for (int m = 0; m < c.melBins; ++m)
        std::copy_n(f.mel.begin() + std::ptrdiff_t(m) * kWindowFrames, frames,
                    mel.begin() + std::ptrdiff_t(m) * frames);
    for (auto _ : state) f.model->encode(mel, features, CancelToken());
    reportThreads(state);
}

void BM_AudioKeysAndValues(benchmark::State &state)
{
    // A window's decoder from its encoder output: the audio's keys and values of every decoder
    // layer, a product over the 1500 positions each (part of every window's encoder time).
    auto &f = fixture();
    const auto &c = f.model->config();
    std::vector<float> features(std::size_t(c.audioPositions) * c.dModel);
    for (std::size_t i = 0; i < features.size(); ++i) features[i] = float(std::sin(0.001 * double(i)));
    for (auto _ : state) benchmark::DoNotOptimize(f.model->decoderFor(features));
    reportThreads(state);
}

void BM_DecoderStepAt1500Positions(benchmark::State &state)
{
    auto &f = fixture();
    const auto &c = f.model->config();
    std::vector<float> features(std::size_t(c.audioPositions) * c.dModel);
    for (std::size_t i = 0; i < features.size(); ++i) features[i] = float(std::sin(0.001 * double(i)));
    auto decoder = f.model->decoderFor(std::move(features));
    const std::vector<int> prompt = {50258, 50271, 50360, 50364};
    std::vector<float> logits;
    decoder->decode(prompt, logits, CancelToken());
    int token = 1000, fed = int(prompt.size());
    for (auto _ : state) {
        if (fed + 1 >= c.textPositions) {
            state.PauseTiming();
            decoder->reset();
            decoder->decode(prompt, logits, CancelToken());
            fed = int(prompt.size());
            state.ResumeTiming();
        }
        decoder->decode(std::span<const int>(&token, 1), logits, CancelToken());
        ++fed;
        token = (token * 7 + 13) % 50000;
    }
    reportThreads(state);
}

void BM_HalfMatvecVocabulary(benchmark::State &state)
{
    // The decoder's largest product (logits over the vocabulary), at 1, 2, 4 and 8 threads:
    // shows how far the memory bandwidth lets the decoder scale.
    const int rows = 51866, cols = 1280;
    std::vector<std::uint16_t> w(std::size_t(rows) * cols, floatToHalf(0.01f));
    std::vector<float> x(cols, 1.0f), y(rows);
    ThreadsFor threads(state);
    const auto &k = kernels();
    for (auto _ : state) {
        const int blocks = 4 * computePool().size();
        const int size = (rows + blocks - 1) / blocks;
        computePool().parallelFor(std::size_t(blocks), [&](std::size_t b) {
            k.matvecF16(w.data(), x.data(), nullptr, y.data(), int(b) * size, std::min(rows, int(b + 1) * size), cols,
                        false);
        });
    }
    state.counters["GB/s"] =
        benchmark::Counter(double(w.size()) * 2 * double(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
}

void BM_DecoderStepFourWindowsTogether(benchmark::State &state)
{
    // Four workers' windows stepped as one batch (how long recordings decode with 4 workers).
    auto &f = fixture();
    const auto &c = f.model->config();
    std::vector<std::unique_ptr<WindowDecoder>> decoders;
    std::vector<WindowDecoder *> pointers;
    for (int w = 0; w < 4; ++w) {
        std::vector<float> features(std::size_t(c.audioPositions) * c.dModel);
        for (std::size_t i = 0; i < features.size(); ++i) features[i] = float(std::sin(0.001 * double(i) + w));
        decoders.push_back(f.model->decoderFor(std::move(features)));
        pointers.push_back(decoders.back().get());
    }
    const std::vector<int> prompt = {50258, 50271, 50360, 50364};
    std::vector<float> logits;
    for (auto *d : pointers) d->decode(prompt, logits, CancelToken());
    std::vector<int> tokens = {1000, 2000, 3000, 4000};
    int fed = int(prompt.size());
    for (auto _ : state) {
        if (fed + 1 >= c.textPositions) {
            state.PauseTiming();
            for (auto *d : pointers) {
                d->reset();
                d->decode(prompt, logits, CancelToken());
            }
            fed = int(prompt.size());
            state.ResumeTiming();
        }
        f.model->decodeBatch(pointers, tokens, logits, CancelToken());
        ++fed;
        for (auto &t : tokens) t = (t * 7 + 13) % 50000;
    }
    reportThreads(state);
}

// The reduced-precision sets compared with the float32 set in the same run (the second
// argument of the two benchmarks below picks one); a set this CPU does not run is skipped.
constexpr const char *kReducedSets[] = {"bf16", "int8", "int8-avxvnni", "bf16-amx", "int8-amx"};

void reducedSetArguments(benchmark::internal::Benchmark *b)
{
    for (int set = 0; set < int(std::size(kReducedSets)); ++set)
        for (int threads : {8, 4, 2}) b->Args({threads, set});
}

// Runs `pass` once on the float32 set and once on the reduced set per iteration, so that both
// meet the same load on a shared machine: the time is the reduced set's pass, vs_fp32 the ratio
// of the two sums.
template <typename Pass>
void againstFloat32(benchmark::State &state, Pass pass)
{
    const char *name = kReducedSets[state.range(1)];
    const Kernels *set = kernelSetNamed(name);
    if (!set) return state.SkipWithError((std::string("this CPU does not run ") + name).c_str());
    auto &f = fixture();
    ThreadsFor threads(state);
    double float32Seconds = 0, reducedSeconds = 0;
    const auto timed = [&](const Kernels &kernels) {
        KernelsFor scope(*f.model, kernels);
        const auto started = std::chrono::steady_clock::now();
        pass();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    // The first pass of a set quantises the weights (8-bit sets) and warms its buffers.
    timed(float32Kernels());
    timed(*set);
    for (auto _ : state) {
        float32Seconds += timed(float32Kernels());
        const double seconds = timed(*set);
        reducedSeconds += seconds;
        state.SetIterationTime(seconds);
    }
    const double n = double(state.iterations());
    state.SetLabel(name);
    state.counters["fp32_s"] = float32Seconds / n;
    state.counters["set_s"] = reducedSeconds / n;
    state.counters["vs_fp32"] = reducedSeconds / float32Seconds;
}

void BM_Encoder30SecondsAgainstFloat32(benchmark::State &state)
{
    auto &f = fixture();
    std::vector<float> features;
    againstFloat32(state, [&] { f.model->encode(f.mel, features, CancelToken()); });
}

void BM_DecoderStepsAgainstFloat32(benchmark::State &state)
{
    // The prompt and 16 decoder steps attending to 1500 audio positions (each set its own
    // decoder, made in the untimed first pass): the steps stream every decoder weight from memory.
    auto &f = fixture();
    const auto &c = f.model->config();
    std::vector<float> features(std::size_t(c.audioPositions) * c.dModel);
    for (std::size_t i = 0; i < features.size(); ++i) features[i] = float(std::sin(0.001 * double(i)));
    const std::vector<int> prompt = {50258, 50271, 50360, 50364};
    std::vector<float> logits;
    std::map<const Kernels *, std::unique_ptr<WindowDecoder>> decoders;
    againstFloat32(state, [&] {
        auto &decoder = decoders[&f.model->kernelSet()];
        if (!decoder) decoder = f.model->decoderFor(features);
        decoder->reset();
        decoder->decode(prompt, logits, CancelToken());
        for (int step = 0, token = 1000; step < 16; ++step, token = (token * 7 + 13) % 50000)
            decoder->decode(std::span<const int>(&token, 1), logits, CancelToken());
    });
}

// How far one tensor is from a reference: largest absolute difference, that relative to the
// reference's largest magnitude, the relative root-mean-square difference and the cosine.
struct Deviation {
    double maxAbs = 0, largest = 0, errorSquares = 0, referenceSquares = 0, otherSquares = 0, dot = 0;
    void add(std::span<const float> reference, std::span<const float> other)
    {
        for (std::size_t i = 0; i < reference.size(); ++i) {
            const double r = reference[i], o = other[i], e = o - r;
            maxAbs = std::max(maxAbs, std::abs(e));
            largest = std::max(largest, std::abs(r));
            errorSquares += e * e;
            referenceSquares += r * r;
            otherSquares += o * o;
            dot += r * o;
        }
    }
    void report(benchmark::State &state, const std::string &prefix) const
    {
        state.counters[prefix + "_max_abs"] = maxAbs;
        state.counters[prefix + "_max_rel"] = maxAbs / largest;
        state.counters[prefix + "_rms_rel"] = std::sqrt(errorSquares / referenceSquares);
        state.counters[prefix + "_cosine"] = dot / std::sqrt(referenceSquares * otherSquares);
    }
};

void BM_Bfloat16Accuracy(benchmark::State &state)
{
    // The bfloat16 set against the float32 set on the 30-second window: the encoder output,
    // then the logits of 64 decoder steps, each set decoding from its own encoder output and
    // both fed the float32 path's greedy tokens. top1_agree: the share of steps (prompt
    // included) whose most likely token is the same.
    const Kernels *bf16 = bfloat16Kernels();
    if (!bf16) return state.SkipWithError("this CPU has no AVX512-BF16");
    auto &f = fixture();
    const int vocab = f.model->config().vocabSize, steps = 64;
    Deviation encoder, logits;
    int agreeing = 0, compared = 0;
    for (auto _ : state) {
        std::vector<float> reference, other;
        std::unique_ptr<WindowDecoder> referenceDecoder, otherDecoder;
        {
            KernelsFor scope(*f.model, float32Kernels());
            f.model->encode(f.mel, reference, CancelToken());
            referenceDecoder = f.model->decoderFor(reference);
        }
        {
            KernelsFor scope(*f.model, *bf16);
            f.model->encode(f.mel, other, CancelToken());
            otherDecoder = f.model->decoderFor(other);
        }
        encoder.add(reference, other);
        std::vector<int> tokens = {50258, 50271, 50360, 50364};
        std::vector<float> referenceLogits, otherLogits;
        for (int step = 0; step <= steps; ++step) {
            {
                KernelsFor scope(*f.model, float32Kernels());
                referenceDecoder->decode(tokens, referenceLogits, CancelToken());
            }
            {
                KernelsFor scope(*f.model, *bf16);
                otherDecoder->decode(tokens, otherLogits, CancelToken());
            }
            logits.add(referenceLogits, otherLogits);
            int next = 0;
            for (std::size_t row = 0; row < tokens.size(); ++row) {
                const auto a = referenceLogits.begin() + std::ptrdiff_t(row * vocab);
                const auto b = otherLogits.begin() + std::ptrdiff_t(row * vocab);
                next = int(std::max_element(a, a + vocab) - a);
                agreeing += next == int(std::max_element(b, b + vocab) - b);
                ++compared;
            }
            tokens = {next};
        }
    }
    encoder.report(state, "encoder");
    logits.report(state, "logits");
    state.counters["top1_agree"] = double(agreeing) / compared;
    reportThreads(state);
}

} // namespace

BENCHMARK(BM_HalfMatvecVocabulary)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK(BM_ModelLoad)->Iterations(1);
BENCHMARK(BM_Clip5SecondsPeakMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_OpenBlasSgemmReference)->Apply(encoderShapes)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_EngineGemm)->Apply(encoderShapes)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_EngineGemmAgainstOpenBlas)
    ->Apply(productShapes)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_Encoder30Seconds)->Arg(8)->Arg(4)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Encoder30SecondsAgainstFloat32)
    ->Apply(reducedSetArguments)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK(BM_DecoderStepsAgainstFloat32)
    ->Apply(reducedSetArguments)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK(BM_Bfloat16Accuracy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Encoder5SecondsOfAudio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Encoder5SecondsShortened)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_AudioKeysAndValues)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DecoderStepAt1500Positions)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_DecoderStepFourWindowsTogether)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

BENCHMARK_MAIN();
