// The wait a user feels: from releasing the dictation key to the text, for a 5-second
// dictation, through the program's own speech session (capture-format conversion, the model
// shared and warmed as the program does, the engine, decoding with the session's options and
// partial texts). The random full-size model never says "end of text" as a spoken sentence would,
// so its decoding is stopped after 20 tokens, about what a 5-second Dutch sentence takes.
//
// A user dictates after a pause, not back to back: each round runs one process that dictates
// back to back and one that rests before each dictation (--rest seconds, the whole process idle:
// its threads asleep, the CPUs halted, memory it freed possibly handed back to a virtual machine's
// host), and reports the median and the worst over every round's processes. Beside them, the
// engine's isolated encoder pass, timed back to back in a process of its own on the same model, is
// the reference the release path's encoder share is held against.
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
//   speech_release_bench [--rounds N] [--dictations N] [--rest SECONDS] [--sets avx2,avx512,...]
//                        [--threads 8,4,2]
//
// The checkpoint is written to KLARINTO_ASR_BENCH_MODEL once and kept (or to a temporary file);
// the vocabulary is the published one from KLARINTO_SHARED_DIR/data/whisper.

#include "asr/gemm.h"
#include "asr/half.h"
#include "asr/kernel_choice.h"
#include "asr/kernels.h"
#include "asr/large_pages.h"
#include "asr/mel.h"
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

#include <sys/resource.h>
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
#include <thread>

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

// The system's load average over 1, 5 and 15 minutes: the machine may be shared.
std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// What may hold a wait's threads back beside the engine itself, as counted so far: the CPU time
// the host took from this virtual machine's CPUs (steal in /proc/stat; some hosts never report
// it), with the time of all CPUs, and the time this process's threads were ready to run but
// waited for a CPU (run delay in each thread's schedstat); and the process's own time in the kernel
// and its page faults, which a pass whose threads are all at work yet slow would show.
struct Contention {
    double stolenJiffies = 0, allJiffies = 0, queuedSeconds = 0;
    double cpuSeconds = 0, kernelSeconds = 0, faults = 0;
};

Contention contention()
{
    Contention counted;
    std::ifstream stat("/proc/stat");
    std::string cpu;
    stat >> cpu;
    // user nice system idle iowait irq softirq steal (guest time is counted in user's)
    for (int field = 0; field < 8; ++field) {
        unsigned long long jiffies = 0;
        if (!(stat >> jiffies)) break;
        counted.allJiffies += double(jiffies);
        if (field == 7) counted.stolenJiffies = double(jiffies);
    }
    std::error_code error;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        unsigned long long running = 0, waiting = 0;
        if (schedstat >> running >> waiting) counted.queuedSeconds += double(waiting) * 1e-9;
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    counted.kernelSeconds = double(usage.ru_stime.tv_sec) + 1e-6 * double(usage.ru_stime.tv_usec);
    counted.cpuSeconds = counted.kernelSeconds + double(usage.ru_utime.tv_sec) + 1e-6 * double(usage.ru_utime.tv_usec);
    counted.faults = double(usage.ru_minflt + usage.ru_majflt);
    return counted;
}

// User and system CPU time of every thread of this process so far.
double processCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

int dictate(const QString &programFolder, int dictations, double restSeconds)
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
        // The pause before a dictation: nothing of this process should run, the engine's threads
        // included (the CPU time the whole process took meanwhile, as a share of one core).
        if (restSeconds > 0) {
            const double cpuBefore = processCpuSeconds();
            const auto resting = Clock::now();
            std::this_thread::sleep_for(std::chrono::duration<double>(restSeconds));
            char idle[64];
            std::snprintf(idle, sizeof idle, " idle_cpu=%.5f",
                          (processCpuSeconds() - cpuBefore) / secondsSince(resting));
            breakdown += idle;
        }
        run(session->start());
        // Read before the recording rather than at the release: the pool's threads would fall
        // asleep while it is read, which a user's release never gives them time for. What the
        // recording's conversion adds is small beside the wait.
        const Contention contentionBefore = contention();
        started = Clock::now();
        for (const auto &buffer : buffers) run(session->append(buffer, 0.5));
        conversions.push_back(secondsSince(started));
        started = Clock::now(); // the key is released: the rest of the recording is in
        const auto before = asr::computePool().usage();
        run(session->finish());
        waits.push_back(secondsSince(started));
        // How the compute threads spent the wait: in parallel loops at all, and at work in them.
        const auto after = asr::computePool().usage();
        const Contention contentionAfter = contention();
        char shares[128];
        std::snprintf(shares, sizeof shares, " loops_share=%.3f busy_share=%.3f sleeps=%llu",
                      (after.loopSeconds - before.loopSeconds) / waits.back(),
                      (after.busySeconds - before.busySeconds) / (asr::computePool().size() * waits.back()),
                      static_cast<unsigned long long>(after.sleeps - before.sleeps));
        breakdown += shares;
        const double allJiffies = contentionAfter.allJiffies - contentionBefore.allJiffies;
        std::snprintf(shares, sizeof shares, " stolen=%.4f queued=%.4f",
                      allJiffies > 0 ? (contentionAfter.stolenJiffies - contentionBefore.stolenJiffies) / allJiffies
                                     : 0.0,
                      (contentionAfter.queuedSeconds - contentionBefore.queuedSeconds) /
                          (asr::computePool().size() * waits.back()));
        breakdown += shares;
        const double cpuSeconds = contentionAfter.cpuSeconds - contentionBefore.cpuSeconds;
        std::snprintf(shares, sizeof shares, " kernel=%.4f faults=%.0f",
                      cpuSeconds > 0 ? (contentionAfter.kernelSeconds - contentionBefore.kernelSeconds) / cpuSeconds
                                     : 0.0,
                      contentionAfter.faults - contentionBefore.faults);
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
    std::printf("%s load1=%s\n", breakdown.c_str(), loadAverage().substr(0, loadAverage().find(' ')).c_str());
    return 0;
}

// ---- the child that times the engine's isolated encoder pass ----

// The model loaded on its own, as the engine loads it, and the encoder's pass over the window of
// the same five seconds timed back to back after a first pass (which packs the weights), with
// the audio's keys and values for the decoder that the engine's encoder share includes.
int encodeAlone(const std::string &modelFolder, int passes)
{
    const asr::KernelChoice choice = asr::chooseKernels(std::string());
    auto model = asr::WhisperModel::load(modelFolder, *choice.set);
    std::vector<float> audio(std::size_t(kDictationSeconds * asr::kSampleRate));
    for (std::size_t i = 0; i < audio.size(); ++i) {
        const double t = double(i) / asr::kSampleRate;
        audio[i] = float(0.1 * std::sin(2 * M_PI * 180 * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)) +
                         0.02 * std::sin(2 * M_PI * 2300 * t));
    }
    const asr::MelFrontEnd frontEnd(model->melBins());
    const auto mel = asr::bench::firstWindow(frontEnd, audio);
    model->encodeWindow(mel, asr::CancelToken());
    std::string line;
    for (int i = 0; i < passes; ++i) {
        const auto before = asr::computePool().usage();
        const auto started = Clock::now();
        model->encodeWindow(mel, asr::CancelToken());
        const double seconds = secondsSince(started);
        const auto after = asr::computePool().usage();
        char text[128];
        std::snprintf(text, sizeof text, " alone_s=%.3f alone_busy=%.3f", seconds,
                      (after.busySeconds - before.busySeconds) / (asr::computePool().size() * seconds));
        line += text;
    }
    std::printf("RESULT%s load1=%s\n", line.c_str(), loadAverage().substr(0, loadAverage().find(' ')).c_str());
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
            // The other sets read the weights packed for their tile, as a model's are at load.
            const auto panels =
                set.int8 ? std::vector<std::uint16_t>() : asr::weightPanels(w.data(), k, n, k, set.gemm.nr);
            std::printf(" %s_GFLOPs=%.0f", name.c_str(),
                        gflops(
                            [&] {
                                if (set.int8)
                                    asr::gemmQuantised(set, m, a.data(), k, quantised, c.data(), n);
                                else
                                    asr::gemm(set, m, n, k, a.data(), k,
                                              asr::GemmOperand::panelsOf(panels.data(), k, set.gemm.nr), c.data(), n);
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
fs::path modelFolder(const fs::path &folder)
{
    return folder / "Models" / "Whisper" / "models" / "openai" / "whisper-large-v3-turbo";
}

void installModel(const fs::path &folder, const std::string &checkpoint)
{
    const fs::path model = modelFolder(folder), tokenizer = model.parent_path() / "whisper-large-v3";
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

double median(std::vector<double> values)
{
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const std::size_t half = values.size() / 2;
    return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

int parent(int rounds, int dictations, double restSeconds, const std::vector<std::string> &sets,
           const std::vector<int> &threadCounts)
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
    using Figures = std::map<std::pair<std::string, int>, std::vector<double>>;
    // Per way of dictating (back to back, rested): every dictation's wait, encoder and decoding
    // shares, the shares of the wait spent in the pool's parallel loops and the threads' time at
    // work in them, the times a thread fell asleep, and each process's load average at its end.
    struct Way {
        const char *name;
        double rest;
        Figures waits, encodes, decodes, tokens, loopShares, busyShares, sleeps, loads, idle, stolen, queued, kernel,
            faults;
    };
    std::vector<Way> ways = {{"back to back", 0.0, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}},
                             {"rested", restSeconds, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}}};
    Figures alone, aloneBusy, aloneLoads; // the isolated encoder pass
    Figures prepares;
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
                const std::pair<std::string, int> at = {set, threads};
                const std::vector<std::pair<std::string, std::string>> environment = {{"KLARINTO_ASR_KERNELS", set},
                                                                                      {"KLARINTO_ASR_THREADS", t}};
                for (auto &way : ways) {
                    char rest[32];
                    std::snprintf(rest, sizeof rest, "%.3f", way.rest);
                    const auto values =
                        child({"--dictate", program.string(), std::to_string(dictations), rest}, environment);
                    for (const auto &[key, value] : values) {
                        const double number = key == "load1" ? std::stod(value) : std::atof(value.c_str());
                        if (key == "wait_s") way.waits[at].push_back(number);
                        if (key == "encode_s") way.encodes[at].push_back(number);
                        if (key == "decode_s") way.decodes[at].push_back(number);
                        if (key == "tokens") way.tokens[at].push_back(number);
                        if (key == "loops_share") way.loopShares[at].push_back(number);
                        if (key == "busy_share") way.busyShares[at].push_back(number);
                        if (key == "sleeps") way.sleeps[at].push_back(number);
                        if (key == "load1") way.loads[at].push_back(number);
                        if (key == "idle_cpu") way.idle[at].push_back(number);
                        if (key == "stolen") way.stolen[at].push_back(number);
                        if (key == "queued") way.queued[at].push_back(number);
                        if (key == "kernel") way.kernel[at].push_back(number);
                        if (key == "faults") way.faults[at].push_back(number);
                        if (way.rest > 0) continue; // the memory figures of the processes dictating back to back
                        if (key == "peak_MB") peaks[at].push_back(number);
                        if (key == "prepare_peak_MB") preparePeaks[at].push_back(number);
                        if (key == "file_MB") fileResident[at].push_back(number);
                        if (key == "anon_MB") anonResident[at].push_back(number);
                        if (key == "prepare_s") prepares[at].push_back(number);
                    }
                }
                const auto values = child({"--encode", modelFolder(program).string(), "3"}, environment);
                for (const auto &[key, value] : values) {
                    if (key == "alone_s") alone[at].push_back(std::stod(value));
                    if (key == "alone_busy") aloneBusy[at].push_back(std::stod(value));
                    if (key == "load1") aloneLoads[at].push_back(std::stod(value));
                }
                std::fprintf(stderr, "round %d, %d threads, %s: done\n", round + 1, threads, set.c_str());
            }
        }
    }

    std::printf("Release to text, %.0f s dictation, decoding stopped after %d tokens; %s\n", kDictationSeconds,
                kStopAfterTokens, asr::cpuModelName().c_str());
    std::printf("%d rounds, each one process dictating %d times back to back and one resting %.1f s before each of\n"
                "%d dictations, and one timing the engine's isolated encoder pass; median and worst over every\n"
                "dictation of the rounds' processes; load and warm-up (prepare) once per process\n",
                rounds, dictations, restSeconds, dictations);
    std::printf("load average (1, 5, 15 min): %s at the start, %s at the end\n", loadBefore.c_str(),
                loadAverage().c_str());
    const auto worst = [](const std::vector<double> &values) {
        return values.empty() ? NAN : *std::max_element(values.begin(), values.end());
    };
    const auto least = [](const std::vector<double> &values) {
        return values.empty() ? NAN : *std::min_element(values.begin(), values.end());
    };
    std::printf("\nisolated encoder pass (median / worst) and its threads busy; load average (1 min, median of its "
                "processes)\n");
    for (int threads : threadCounts)
        for (const auto &set : sets) {
            const std::pair<std::string, int> at = {set, threads};
            std::printf("%-8s %2d threads: %.2f / %.2f s, busy %.0f%% (lowest %.0f%%); load %.1f\n", set.c_str(),
                        threads, median(alone[at]), worst(alone[at]), 100 * median(aloneBusy[at]),
                        100 * least(aloneBusy[at]), median(aloneLoads[at]));
        }
    for (auto &way : ways) {
        std::printf("\n%s%s\n", way.name,
                    way.rest > 0 ? (" (" + std::to_string(int(way.rest * 1000)) + " ms of rest before each)").c_str()
                                 : "");
        std::printf("%-8s %7s %16s %16s %8s %16s %8s %8s %12s %7s %6s\n", "set", "threads", "release→text", "encoder",
                    "vs alone", "busy", "in loops", "sleeps", "decoding", "vs ref", "load");
        std::printf("%-8s %7s %16s %16s %8s %16s %8s %8s %12s %7s %6s\n", "", "", "median / worst", "median / worst",
                    "median", "median / lowest", "median", "median", "median", "median", "1 min");
        for (int threads : threadCounts)
            for (const auto &set : sets) {
                const std::pair<std::string, int> at = {set, threads};
                const double wait = median(way.waits[at]), encode = median(way.encodes[at]);
                const double decode = median(way.decodes[at]), reference = median(alone[at]) + decode;
                std::printf("%-8s %7d %7.2f / %5.2f s %7.2f / %5.2f s %8.2f %7.0f%% / %4.0f%% %7.0f%% %8.0f %10.2f s "
                            "%7.2f %6.1f\n",
                            set.c_str(), threads, wait, worst(way.waits[at]), encode, worst(way.encodes[at]),
                            encode / median(alone[at]), 100 * median(way.busyShares[at]),
                            100 * least(way.busyShares[at]), 100 * median(way.loopShares[at]), median(way.sleeps[at]),
                            decode, wait / reference, median(way.loads[at]));
                // The slowest dictation beside what may have held its threads back.
                const auto &waits = way.waits[at];
                if (!waits.empty() && way.busyShares[at].size() == waits.size() &&
                    way.stolen[at].size() == waits.size() && way.queued[at].size() == waits.size()) {
                    const std::size_t slowest =
                        std::size_t(std::max_element(waits.begin(), waits.end()) - waits.begin());
                    std::printf(
                        "%-8s %7s slowest %.2f s: busy %.0f%%, the host took %.1f%% of the CPUs' time, the "
                        "process's threads waited %.1f%% of the pool's time for a CPU (medians %.1f%%, %.1f%%)\n",
                        "", "", waits[slowest], 100 * way.busyShares[at][slowest], 100 * way.stolen[at][slowest],
                        100 * way.queued[at][slowest], 100 * median(way.stolen[at]), 100 * median(way.queued[at]));
                    if (way.kernel[at].size() == waits.size() && way.faults[at].size() == waits.size())
                        std::printf("%-8s %7s and its threads spent %.1f%% of their CPU time in the kernel, with %.0f "
                                    "page faults (medians %.1f%%, %.0f)\n",
                                    "", "", 100 * way.kernel[at][slowest], way.faults[at][slowest],
                                    100 * median(way.kernel[at]), median(way.faults[at]));
                }
                if (!way.idle[at].empty())
                    std::printf(
                        "%-8s %7s the process's CPU time while it rested: %.2f%% of one core (highest %.2f%%)\n", "",
                        "", 100 * median(way.idle[at]), 100 * worst(way.idle[at]));
            }
    }
    std::printf(
        "\nencoder: the engine's encoder share of the wait (with the audio's keys and values for the decoder);\n"
        "vs alone: against the isolated pass; busy: share of the pool's threads' time in the wait at work in\n"
        "its parallel loops (the rest waited for a loop's last tasks, for a wake-up, or for work outside the\n"
        "loops); in loops: share of the wait the pool spent in parallel loops; sleeps: times a pool thread\n"
        "fell asleep in the wait; vs ref: release→text against the isolated encoder pass plus the decoding;\n"
        "load: the load average (1 min) at the end of the processes, median; slowest: the slowest dictation\n"
        "beside the CPU time the host took from the machine in its wait (steal, where the host reports it)\n"
        "and the time the process's threads waited for a CPU (run delay), then the share of its threads' CPU\n"
        "time spent in the kernel and its page faults, from the recording's start to the text\n");
    std::printf("\nprepare (load and warm-up, back to back processes): %s\n",
                [&] {
                    std::string text;
                    for (int threads : threadCounts)
                        for (const auto &set : sets) {
                            char part[64];
                            std::snprintf(part, sizeof part, "%s%s at %d threads %.2f s", text.empty() ? "" : ", ",
                                          set.c_str(), threads, median(prepares[{set, threads}]));
                            text += part;
                        }
                    return text;
                }()
                    .c_str());
    std::printf("\nResident memory of each process dictating back to back, MB of 10⁶ bytes: its whole peak (VmHWM from "
                "its start:\n"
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
    if (arguments.size() == 4 && arguments[0] == "--dictate") {
        QCoreApplication app(argc, argv);
        return dictate(QString::fromStdString(arguments[1]), std::stoi(arguments[2]), std::stod(arguments[3]));
    }
    if (arguments.size() == 3 && arguments[0] == "--encode") return encodeAlone(arguments[1], std::stoi(arguments[2]));
    if (arguments.size() == 3 && arguments[0] == "--products")
        return products(std::stoi(arguments[1]), arguments[2] == "engine");
    if (arguments.size() == 2 && arguments[0] == "--install") {
        // The model laid out for running "--dictate FOLDER N REST" by hand (under a profiler).
        ::setenv("KLARINTO_SHARED_DIR", KLARINTO_DEFAULT_SHARED_DIR, 0);
        bool kept = false;
        installModel(arguments[1], asr::bench::benchCheckpoint(kept));
        return 0;
    }

    ::setenv("KLARINTO_SHARED_DIR", KLARINTO_DEFAULT_SHARED_DIR, 0);
    int rounds = 5, dictations = 3;
    double restSeconds = 6;
    std::vector<int> threadCounts = {8, 4, 2};
    std::vector<std::string> sets;
    for (const auto &name : asr::runnableKernelSets())
        if (name != "scalar") sets.push_back(name); // minutes per dictation: ask for it with --sets
    for (std::size_t i = 0; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == "--rounds")
            rounds = std::max(1, std::stoi(arguments[i + 1]));
        else if (arguments[i] == "--dictations")
            dictations = std::max(1, std::stoi(arguments[i + 1]));
        else if (arguments[i] == "--rest")
            restSeconds = std::max(0.0, std::stod(arguments[i + 1]));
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
        return parent(rounds, dictations, restSeconds, sets, threadCounts);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "speech_release_bench: %s\n", error.what());
        return 1;
    }
}
