// The wait a user feels: from releasing the dictation key to the text, for a 5-second
// dictation, through the program's own speech session (capture-format conversion, the model
// shared and warmed as the program does, the engine, decoding with the session's options and
// partial texts). The random full-size model never says "end of text" as a spoken sentence would,
// so its decoding is stopped after 20 tokens, about what a 5-second Dutch sentence takes.
//
// Each kernel set the CPU runs is measured at 8, 4 and 2 threads, each in a child process of its
// own (KLARINTO_ASR_KERNELS, KLARINTO_ASR_THREADS), with that process's peak resident memory:
// the whole process's high-water mark (VmHWM) from its start, Qt, the model's load, its warm-up
// and the dictations included, and the pages of the model file it maps counted as the kernel
// counts them; beside it the peak by the end of the load and warm-up, and what stays resident
// after the dictations, mapped from the model file and not.
// Beside them, as same-run references only: OpenBLAS's sgemm at its own choice of kernels and
// forced to its Haswell kernels (OPENBLAS_CORETYPE), and the engine's product with each set, on
// an encoder-sized product. Runs are interleaved over rounds and medians reported, so that a
// shared machine's load falls on every column alike.
//
//   speech_release_bench [--rounds N] [--dictations N] [--sets avx2,avx512,...] [--threads 8,4,2]
//
// The checkpoint is written to KLARINTO_ASR_BENCH_MODEL once and kept (or to a temporary file);
// the vocabulary is the published one from KLARINTO_SHARED_DIR/data/whisper.

#include "asr/gemm.h"
#include "asr/half.h"
#include "asr/kernel_choice.h"
#include "asr/kernels.h"
#include "asr/large_pages.h"
#include "asr/quantised.h"
#include "asr/thread_pool.h"
#include "asr_test_support.h"
#include "platform/logger.h"
#include "random_whisper_model.h"
#include "speech/asr_speech_engine.h"
#include "speech/whisper_session.h"
#include "vocabulary_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <cblas.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

using namespace klarinto;
using namespace klarinto::speech;
namespace fs = std::filesystem;

namespace {

constexpr int kStopAfterTokens = 20;
constexpr double kDictationSeconds = 5.0;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- the child that dictates ----

// The engine port around our engine, stopping each transcription's decoding after 20 tokens
// (the session's own progress handling still sees every token).
class StoppingPipeline final : public SpeechEnginePipeline
{
public:
    explicit StoppingPipeline(std::shared_ptr<SpeechEnginePipeline> inner) : m_inner(std::move(inner)) {}
    std::optional<std::string> modelFolder() const override { return m_inner->modelFolder(); }
    std::vector<asr::TranscriptionResult> transcribe(const std::vector<float> &samples,
                                                     const asr::DecodingOptions &options,
                                                     asr::ProgressCallback progress, asr::SegmentCallback segments,
                                                     CancelToken cancel) override
    {
        auto tokens = std::make_shared<int>(0);
        auto stopping = [progress, tokens](const asr::TranscriptionProgress &report) {
            const bool more = progress ? progress(report) : true;
            return ++*tokens < kStopAfterTokens && more;
        };
        return m_inner->transcribe(samples, options, stopping, std::move(segments), std::move(cancel));
    }
    asr::SegmentCallback segmentDiscoveryCallback() const override { return m_inner->segmentDiscoveryCallback(); }
    void setSegmentDiscoveryCallback(asr::SegmentCallback callback) override
    {
        m_inner->setSegmentDiscoveryCallback(std::move(callback));
    }
    std::optional<asr::TranscriptionMetrics> lastMetrics() const override { return m_inner->lastMetrics(); }

private:
    std::shared_ptr<SpeechEnginePipeline> m_inner;
};

class StoppingEngine final : public SpeechEngine
{
public:
    std::shared_ptr<SpeechEnginePipeline> createPipeline(const PipelineConfiguration &configuration) override
    {
        auto pipeline = std::make_shared<StoppingPipeline>(AsrSpeechEngine().createPipeline(configuration));
        last = pipeline;
        return pipeline;
    }
    std::weak_ptr<SpeechEnginePipeline> last;
};

class MemorySettings final : public ModelSettings
{
public:
    std::optional<QString> stringValue(const QString &key) const override
    {
        const auto found = m_values.find(key);
        return found == m_values.end() ? std::nullopt : std::optional<QString>(found->second);
    }
    void setStringValue(const QString &key, const QString &value) override { m_values[key] = value; }
    void remove(const QString &key) override { m_values.erase(key); }

private:
    std::map<QString, QString> m_values;
};

class QuietLogger final : public Logger
{
public:
    bool isEnabled(LogCategory) const override { return false; }
    void write(LogCategory, std::string_view) override {}
    void signpostEvent(std::string_view, std::string_view) override {}
};

template <typename T>
QCoro::Task<void> settle(QCoro::Task<T> task, std::optional<T> *value, std::exception_ptr *error, bool *done,
                         QEventLoop *loop)
{
    try {
        *value = co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
    loop->quit();
}

// Runs a session operation to its end on this thread's event loop.
template <typename T>
T run(QCoro::Task<T> task)
{
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    auto settling = settle(std::move(task), &value, &error, &done, &loop);
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
    return std::move(*value);
}

void run(QCoro::Task<void> task)
{
    run([](QCoro::Task<void> inner) -> QCoro::Task<bool> {
        co_await std::move(inner);
        co_return true;
    }(std::move(task)));
}

// Five seconds of a voice-like signal as a desktop microphone delivers it: 48 kHz stereo in
// buffers of 1024 frames.
std::vector<std::shared_ptr<AudioPcmBuffer>> capturedDictation()
{
    const int rate = 48000, frames = int(kDictationSeconds * rate);
    std::vector<std::shared_ptr<AudioPcmBuffer>> buffers;
    for (int first = 0; first < frames; first += 1024) {
        auto buffer = std::make_shared<AudioPcmBuffer>();
        buffer->format = {rate, 2};
        for (int i = first; i < std::min(frames, first + 1024); ++i) {
            const double t = double(i) / rate;
            const float value = float(0.1 * std::sin(2 * M_PI * 180 * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)) +
                                      0.02 * std::sin(2 * M_PI * 2300 * t));
            buffer->samples.push_back(value);
            buffer->samples.push_back(value);
        }
        buffers.push_back(std::move(buffer));
    }
    return buffers;
}

int dictate(const QString &programFolder, int dictations)
{
    auto layout = std::make_shared<WhisperModelLayout>(programFolder, WhisperModelManifest::pinned());
    auto settings = std::make_shared<MemorySettings>();
    settings->setStringValue(whisperModelFolderKey, layout->modelFolder(layout->modelsDirectory()));
    settings->setStringValue(whisperModelRevisionKey, layout->manifest().model.revision);
    settings->setStringValue(whisperTokenizerRevisionKey, layout->manifest().tokenizer.revision);
    WhisperSessionServices services;
    auto engine = std::make_shared<StoppingEngine>();
    services.engine = engine;
    services.settings = settings;
    services.layout = layout;
    services.clock = std::make_shared<SystemClock>();
    services.logger = std::make_shared<QuietLogger>();
    auto session = WhisperTranscriptionSession::create([](QString) -> QCoro::Task<void> { co_return; }, {},
                                                       WhisperInferenceCoordinator::create(), services);
    const auto buffers = capturedDictation();

    // The first start loads and warms the model, as the program's launch does.
    auto started = Clock::now();
    run(session->start());
    const double prepareSeconds = secondsSince(started);
    const double preparePeak = asr::bench::statusMegabytes("VmHWM");
    std::vector<double> waits, conversions;
    std::string breakdown;
    for (int i = 0; i < dictations; ++i) {
        run(session->start());
        started = Clock::now();
        for (const auto &buffer : buffers) run(session->append(buffer, 0.5));
        conversions.push_back(secondsSince(started));
        started = Clock::now(); // the key is released: the rest of the recording is in
        const auto before = asr::computePool().usage();
        run(session->finish());
        waits.push_back(secondsSince(started));
        // How the compute threads spent the wait: in parallel loops at all, and at work in them.
        const auto after = asr::computePool().usage();
        char shares[96];
        std::snprintf(shares, sizeof shares, " loops_share=%.3f busy_share=%.3f",
                      (after.loopSeconds - before.loopSeconds) / waits.back(),
                      (after.busySeconds - before.busySeconds) / (asr::computePool().size() * waits.back()));
        breakdown += shares;
        if (const auto pipeline = engine->last.lock())
            if (const auto metrics = pipeline->lastMetrics()) {
                char text[160];
                std::snprintf(text, sizeof text, " encode_s=%.3f decode_s=%.3f tokens=%d",
                              metrics->encodeMilliseconds / 1e3, metrics->decodeMilliseconds / 1e3, metrics->tokens);
                breakdown += text;
            }
        run(session->discardRecoverableAudio()); // a text the random model made empty keeps its audio
    }
    std::printf("RESULT prepare_s=%.3f convert_s=%.4f peak_MB=%.0f prepare_peak_MB=%.0f file_MB=%.0f anon_MB=%.0f",
                prepareSeconds, *std::min_element(conversions.begin(), conversions.end()),
                asr::bench::statusMegabytes("VmHWM"), preparePeak, asr::bench::statusMegabytes("RssFile"),
                asr::bench::statusMegabytes("RssAnon"));
    for (double wait : waits) std::printf(" wait_s=%.3f", wait);
    std::printf("%s\n", breakdown.c_str());
    return 0;
}

// ---- the child that measures the matrix products ----

double gflops(const std::function<void()> &product, double flops)
{
    product(); // warm: OpenBLAS's threads, the engine's pool, the caches
    int runs = 0;
    const auto started = Clock::now();
    do {
        product();
        ++runs;
    } while (secondsSince(started) < 1.0);
    return flops * runs / secondsSince(started) / 1e9;
}

int products(int threads, bool engine)
{
    // The encoder's first MLP layer: 1500 positions, 1280 → 5120.
    const int m = 1500, n = 5120, k = 1280;
    const double flops = 2.0 * m * n * k;
    std::vector<float> a(std::size_t(m) * k, 0.01f), b(std::size_t(n) * k, 0.02f), c(std::size_t(m) * n);
    openblas_set_num_threads(threads);
    std::printf("RESULT openblas_core=%s openblas_GFLOPs=%.0f", openblas_get_corename(),
                gflops(
                    [&] {
                        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, n, k, 1.0f, a.data(), k, b.data(), k,
                                    0.0f, c.data(), n);
                    },
                    flops));
    if (engine) {
        asr::setComputeThreads(threads);
        std::vector<std::uint16_t> w(std::size_t(n) * k, asr::floatToHalf(0.02f));
        // The 8-bit sets multiply the weights quantised as a model's are at load.
        const auto storage = asr::allocateLargePages<std::byte>(asr::quantisedBytes(n, k));
        const asr::QuantisedWeights quantised =
            asr::quantiseWeights(asr::float32Kernels(), w.data(), n, k, k, storage.get());
        for (const auto &name : asr::runnableKernelSets()) {
            if (name == "scalar") continue;
            const asr::Kernels &set = *asr::kernelSetNamed(name);
            std::printf(" %s_GFLOPs=%.0f", name.c_str(),
                        gflops(
                            [&] {
                                if (set.int8)
                                    asr::gemmQuantised(set, m, a.data(), k, quantised, c.data(), n);
                                else
                                    asr::gemm(set, m, n, k, a.data(), k, asr::GemmOperand::weights(w.data(), k),
                                              c.data(), n);
                            },
                            flops));
        }
    }
    std::printf("\n");
    return 0;
}

// ---- the parent ----

// Lays out an installed model below `folder` as the program expects it; the checkpoint is
// hard-linked (a symbolic link does not count as installed), so it must be on the same file
// system.
void installModel(const fs::path &folder, const std::string &checkpoint)
{
    const fs::path models = folder / "Models" / "Whisper" / "models" / "openai";
    const fs::path model = models / "whisper-large-v3-turbo", tokenizer = models / "whisper-large-v3";
    fs::create_directories(model);
    fs::create_directories(tokenizer);
    const std::string config = asr::bench::configJson(asr::bench::turboConfig());
    std::ofstream(model / "config.json") << config;
    std::ofstream(model / "generation_config.json") << R"({"no_timestamps_token_id": 50364})";
    fs::create_hard_link(checkpoint, model / "model.safetensors");
    std::ofstream(tokenizer / "config.json") << config;
    std::ofstream(tokenizer / "tokenizer_config.json") << "{}";
    const auto shared = asr::test::sharedDataDir();
    if (!shared) throw std::runtime_error("the published vocabulary (KLARINTO_SHARED_DIR/data/whisper) is absent");
    std::ofstream(tokenizer / "tokenizer.json") << asr::test::whisperTokenizerJson(*shared / "multilingual.tiktoken");
}

// Runs this program again with `arguments` and `environment` added (an empty value unsets); its
// RESULT line's values.
std::multimap<std::string, std::string> child(const std::vector<std::string> &arguments,
                                              const std::vector<std::pair<std::string, std::string>> &environment)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        for (const auto &[key, value] : environment)
            value.empty() ? ::unsetenv(key.c_str()) : ::setenv(key.c_str(), value.c_str(), 1);
        std::vector<char *> argv = {const_cast<char *>("speech_release_bench")};
        for (const auto &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv("/proc/self/exe", argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string output;
    char chunk[4096];
    for (ssize_t got; (got = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;) output.append(chunk, std::size_t(got));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::multimap<std::string, std::string> values;
    const auto line = output.find("RESULT ");
    if (line == std::string::npos || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "a child run failed:\n%s\n", output.c_str());
        return values;
    }
    std::istringstream words(output.substr(line + 7, output.find('\n', line) - line - 7));
    for (std::string word; words >> word;)
        if (const auto eq = word.find('='); eq != std::string::npos)
            values.emplace(word.substr(0, eq), word.substr(eq + 1));
    return values;
}

// The system's load average over 1, 5 and 15 minutes: the machine may be shared.
std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double median(std::vector<double> values)
{
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const std::size_t half = values.size() / 2;
    return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

int parent(int rounds, int dictations, const std::vector<std::string> &sets, const std::vector<int> &threadCounts)
{
    bool kept = false;
    const std::string checkpoint = asr::bench::benchCheckpoint(kept);
    const fs::path program =
        fs::path(checkpoint).parent_path() / ("klarinto-release-bench-" + std::to_string(::getpid()));
    struct Cleanup {
        fs::path program;
        std::string checkpoint;
        bool kept;
        ~Cleanup()
        {
            std::error_code ignored;
            fs::remove_all(program, ignored);
            if (!kept) fs::remove(checkpoint, ignored);
        }
    } cleanup{program, checkpoint, kept};
    installModel(program, checkpoint);

    const std::string loadBefore = loadAverage();
    std::map<std::pair<std::string, int>, std::vector<double>> waits, prepares, encodes, decodes, tokens;
    // Shares of the wait: spent in the pool's parallel loops, and the threads' time at work in them.
    std::map<std::pair<std::string, int>, std::vector<double>> loopShares, busyShares;
    // Memory in MB: the whole process's peak, the peak by the end of the warm-up, and what stays
    // resident after the dictations, mapped from the model file and anonymous.
    std::map<std::pair<std::string, int>, std::vector<double>> peaks, preparePeaks, fileResident, anonResident;
    std::map<std::pair<std::string, int>, std::vector<double>> gemmRates; // (set or OpenBLAS, threads)
    std::map<std::string, std::string> openblasCores;
    // Per round, the best of OpenBLAS's candidates and its core's name.
    std::map<std::pair<std::string, int>, std::vector<std::pair<double, std::string>>> openblas;
    for (int round = 0; round < rounds; ++round) {
        for (int threads : threadCounts) {
            const std::string t = std::to_string(threads);
            // OpenBLAS's own choice (the environment may force one: it is unset here), its AVX-512
            // kernels where the CPU has them (its choice can fall back to Haswell's on CPUs newer
            // than the library), and its Haswell kernels.
            std::vector<std::string> coretypes = {"", "Haswell"};
            if (__builtin_cpu_supports("avx512f")) coretypes.push_back("SkylakeX");
            for (const auto &coretype : coretypes) {
                const std::vector<std::pair<std::string, std::string>> environment = {{"OPENBLAS_NUM_THREADS", t},
                                                                                      {"OPENBLAS_CORETYPE", coretype}};
                const auto values = child({"--products", t, coretype.empty() ? "engine" : "reference"}, environment);
                const auto core = values.find("openblas_core");
                for (const auto &[key, value] : values) {
                    if (key == "openblas_core") continue;
                    if (key == "openblas_GFLOPs")
                        openblas[{coretype == "Haswell" ? "openblas_haswell" : "openblas_best", threads}].push_back(
                            {std::stod(value), core == values.end() ? "?" : core->second});
                    else
                        gemmRates[{key.substr(0, key.find('_')), threads}].push_back(std::stod(value));
                }
            }
            for (const auto &set : sets) {
                const auto values = child({"--dictate", program.string(), std::to_string(dictations)},
                                          {{"KLARINTO_ASR_KERNELS", set}, {"KLARINTO_ASR_THREADS", t}});
                for (const auto &[key, value] : values) {
                    if (key == "wait_s") waits[{set, threads}].push_back(std::stod(value));
                    if (key == "peak_MB") peaks[{set, threads}].push_back(std::stod(value));
                    if (key == "prepare_peak_MB") preparePeaks[{set, threads}].push_back(std::stod(value));
                    if (key == "file_MB") fileResident[{set, threads}].push_back(std::stod(value));
                    if (key == "anon_MB") anonResident[{set, threads}].push_back(std::stod(value));
                    if (key == "prepare_s") prepares[{set, threads}].push_back(std::stod(value));
                    if (key == "encode_s") encodes[{set, threads}].push_back(std::stod(value));
                    if (key == "decode_s") decodes[{set, threads}].push_back(std::stod(value));
                    if (key == "tokens") tokens[{set, threads}].push_back(std::stod(value));
                    if (key == "loops_share") loopShares[{set, threads}].push_back(std::stod(value));
                    if (key == "busy_share") busyShares[{set, threads}].push_back(std::stod(value));
                }
                std::fprintf(stderr, "round %d, %d threads, %s: done\n", round + 1, threads, set.c_str());
            }
        }
    }

    std::printf("Release to text, %.0f s dictation, decoding stopped after %d tokens; %s\n", kDictationSeconds,
                kStopAfterTokens, asr::cpuModelName().c_str());
    std::printf("medians of %d rounds × %d dictations; load and warm-up (prepare) once per process\n", rounds,
                dictations);
    std::printf("load average (1, 5, 15 min): %s at the start, %s at the end\n\n", loadBefore.c_str(),
                loadAverage().c_str());
    std::printf("%-8s %8s %14s %12s %10s %10s %7s %10s %10s %9s %9s\n", "set", "threads", "release→text",
                "vs first set", "encoder", "decoding", "tokens", "prepare", "peak", "in loops", "busy");
    for (int threads : threadCounts) {
        const double first = median(waits[{sets.front(), threads}]);
        for (const auto &set : sets) {
            const double wait = median(waits[{set, threads}]);
            std::printf("%-8s %8d %12.2f s %12.2f %8.2f s %8.2f s %7.0f %8.2f s %7.0f MB %8.0f%% %8.0f%%\n",
                        set.c_str(), threads, wait, wait / first, median(encodes[{set, threads}]),
                        median(decodes[{set, threads}]), median(tokens[{set, threads}]),
                        median(prepares[{set, threads}]), median(peaks[{set, threads}]),
                        100 * median(loopShares[{set, threads}]), 100 * median(busyShares[{set, threads}]));
        }
    }
    std::printf("\nin loops: share of the wait the compute pool spent in parallel loops; busy: share of its threads'\n"
                "time in the wait at work in those loops (the rest waited for a loop's last tasks, for a wake-up, or\n"
                "for work outside the loops)\n");
    std::printf("\nResident memory of each dictating process, MB of 10⁶ bytes: its whole peak (VmHWM from its start:\n"
                "Qt, the model's load and warm-up, the dictations; the model file's mapped pages included), highest\n"
                "and median over the rounds; the peak by the end of the load and warm-up; resident after the\n"
                "dictations, mapped from the model file and anonymous (medians)\n");
    std::printf("%-8s %8s %13s %13s %13s %13s %13s\n", "set", "threads", "peak (worst)", "peak (median)", "by warm-up",
                "file-mapped", "anonymous");
    for (int threads : threadCounts)
        for (const auto &set : sets) {
            const auto &all = peaks[{set, threads}];
            std::printf("%-8s %8d %13.0f %13.0f %13.0f %13.0f %13.0f\n", set.c_str(), threads,
                        all.empty() ? NAN : *std::max_element(all.begin(), all.end()), median(all),
                        median(preparePeaks[{set, threads}]), median(fileResident[{set, threads}]),
                        median(anonResident[{set, threads}]));
        }
    // OpenBLAS's best is the best of its candidates in each round (for its medians).
    for (const auto &[key, runs] : openblas) {
        std::map<std::size_t, std::pair<double, std::string>> perRound;
        const std::size_t candidates = key.first == "openblas_best" ? runs.size() / std::size_t(rounds) : 1;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            auto &best = perRound[i / std::max<std::size_t>(1, candidates)];
            if (runs[i].first > best.first) best = runs[i];
        }
        for (const auto &[round, best] : perRound) {
            gemmRates[key].push_back(best.first);
            openblasCores[key.first] = best.second;
        }
    }
    std::printf("\nMatrix product 1500×5120×1280, GFLOP/s, medians; OpenBLAS (%s / %s kernels) as a reference only\n",
                openblasCores["openblas_best"].c_str(), openblasCores["openblas_haswell"].c_str());
    std::vector<std::string> columns = {"openblas_best", "openblas_haswell"};
    for (const auto &set : asr::runnableKernelSets())
        if (set != "scalar") columns.push_back(set);
    std::printf("%8s", "threads");
    for (const auto &column : columns) std::printf(" %17s", column.c_str());
    std::printf("\n");
    for (int threads : threadCounts) {
        std::printf("%8d", threads);
        for (const auto &column : columns) std::printf(" %17.0f", median(gemmRates[{column, threads}]));
        std::printf("\n");
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 3 && arguments[0] == "--dictate") {
        QCoreApplication app(argc, argv);
        return dictate(QString::fromStdString(arguments[1]), std::stoi(arguments[2]));
    }
    if (arguments.size() == 3 && arguments[0] == "--products")
        return products(std::stoi(arguments[1]), arguments[2] == "engine");
    if (arguments.size() == 2 && arguments[0] == "--install") {
        // The model laid out for running "--dictate FOLDER N" by hand (under a profiler).
        ::setenv("KLARINTO_SHARED_DIR", KLARINTO_DEFAULT_SHARED_DIR, 0);
        bool kept = false;
        installModel(arguments[1], asr::bench::benchCheckpoint(kept));
        return 0;
    }

    ::setenv("KLARINTO_SHARED_DIR", KLARINTO_DEFAULT_SHARED_DIR, 0);
    int rounds = 2, dictations = 2;
    std::vector<int> threadCounts = {8, 4, 2};
    std::vector<std::string> sets;
    for (const auto &name : asr::runnableKernelSets())
        if (name != "scalar") sets.push_back(name); // minutes per dictation: ask for it with --sets
    for (std::size_t i = 0; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == "--rounds")
            rounds = std::max(1, std::stoi(arguments[i + 1]));
        else if (arguments[i] == "--dictations")
            dictations = std::max(1, std::stoi(arguments[i + 1]));
        else if (arguments[i] == "--sets")
            sets = asr::bench::splitList(arguments[i + 1]);
        else if (arguments[i] == "--threads") {
            threadCounts.clear();
            for (const auto &count : asr::bench::splitList(arguments[i + 1]))
                threadCounts.push_back(std::max(1, std::stoi(count)));
        }
    }
    for (const auto &set : sets)
        if (!asr::kernelSetNamed(set)) {
            std::fprintf(stderr, "this CPU does not run the kernel set %s\n", set.c_str());
            return 2;
        }
    try {
        return parent(rounds, dictations, sets, threadCounts);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "speech_release_bench: %s\n", error.what());
        return 1;
    }
}
