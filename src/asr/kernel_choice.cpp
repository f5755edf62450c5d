#include "asr/kernel_choice.h"

#include "asr/gemm.h"
#include "asr/half.h"
#include "asr/kernels.h"
#include "asr/quantised.h"
#include "asr/thread_pool.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

namespace klarinto::asr {

namespace {

// Raised whenever the kernels change enough to change which set wins: older entries are then
// measured again.
constexpr int kCalibrationVersion = 1;
constexpr double kReducedPrecisionMargin = 0.95; // a reduced set must take at most this share of the time
constexpr int kRounds = 3;
constexpr const char *kCacheFile = "speech-kernels.json";

bool isFloat32(std::string_view name)
{
    return name == "scalar" || name == "avx2" || name == "avx512";
}

// The CPU model, what it runs and this engine's calibration: a new kernel, a microcode that hides
// an instruction set or a new engine all measure again.
std::string cpuKey()
{
    std::string key = cpuModelName() + " |";
    for (const auto &name : runnableKernelSets()) key += " " + name;
    return key + " | v" + std::to_string(kCalibrationVersion);
}

// An encoder-sized product (a third of a window's rows through the MLP's first layer), timed
// once per call on the compute pool (a set's first call warms up first); the caller interleaves the sets' rounds
// so that a busy moment falls on every set alike.
struct ProductOperands {
    static constexpr int m = 512, n = 5120, k = 1280;
    std::vector<std::uint16_t> w = std::vector<std::uint16_t>(std::size_t(n) * k);
    std::vector<float> a = std::vector<float>(std::size_t(m) * k), c = std::vector<float>(std::size_t(m) * n);
    ProductOperands()
    {
        std::uint32_t state = 12345;
        const auto next = [&] { return float((state = state * 1664525u + 1013904223u) >> 8) / 16777216.0f - 0.5f; };
        for (auto &v : w) v = floatToHalf(next());
        for (auto &v : a) v = next();
    }
    // W in 8 bits, made at the first 8-bit set's run; W packed per tile width, as a model's are.
    std::vector<std::byte> quantisedStorage;
    QuantisedWeights quantised;
    std::map<int, std::vector<std::uint16_t>> panels;
};

std::function<double(const std::string &)> encoderProductTimer(const CancelToken &cancel)
{
    auto operands = std::make_shared<ProductOperands>();
    auto warmed = std::make_shared<std::set<std::string>>();
    return [operands, warmed, cancel](const std::string &name) {
        const Kernels &set = *kernelSetNamed(name);
        auto &o = *operands;
        if (set.int8 && !o.quantised.values) {
            o.quantisedStorage.resize(quantisedBytes(o.n, o.k) + 64);
            auto *aligned = reinterpret_cast<std::byte *>(
                (reinterpret_cast<std::uintptr_t>(o.quantisedStorage.data()) + 63) / 64 * 64);
            o.quantised = quantiseWeights(set, o.w.data(), o.n, o.k, o.k, aligned);
        }
        const int width = set.gemm.nr;
        if (!set.int8 && !o.panels.count(width)) o.panels[width] = weightPanels(o.w.data(), o.k, o.n, o.k, width);
        const auto run = [&] {
            if (set.int8)
                gemmQuantised(set, o.m, o.a.data(), o.k, o.quantised, o.c.data(), o.n);
            else
                gemm(set, o.m, o.n, o.k, o.a.data(), o.k, GemmOperand::panelsOf(o.panels[width].data(), o.k, width),
                     o.c.data(), o.n);
        };
        if (warmed->insert(name).second) run(); // the pool's threads, the packing buffers, the caches
        cancel.throwIfCancelled(kLoadCancelled);
        const auto started = std::chrono::steady_clock::now();
        run();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
}

std::filesystem::path cachePath(const std::string &cacheFolder)
{
    return std::filesystem::path(cacheFolder) / kCacheFile;
}

nlohmann::json readCache(const std::string &cacheFolder)
{
    std::ifstream in(cachePath(cacheFolder));
    if (!in) return nlohmann::json::object();
    auto json = nlohmann::json::parse(in, nullptr, false);
    return json.is_object() ? json : nlohmann::json::object(); // unreadable: measured again, rewritten
}

void writeCache(const std::string &cacheFolder, const std::string &cpu, const std::string &name,
                const std::vector<std::pair<std::string, double>> &seconds)
{
    std::error_code failed;
    std::filesystem::create_directories(cacheFolder, failed);
    if (failed) return; // the next load measures again
    nlohmann::json json = readCache(cacheFolder);
    nlohmann::json measured = nlohmann::json::object();
    for (const auto &[set, time] : seconds) measured[set] = time;
    json[cpu] = {{"set", name}, {"seconds", measured}};
    // Written beside and renamed over, so that a reader never sees half a file.
    const auto target = cachePath(cacheFolder);
    const auto partial = target.string() + "." + std::to_string(::getpid());
    {
        std::ofstream out(partial, std::ios::trunc);
        out << json.dump(2);
        if (!out.flush()) {
            std::filesystem::remove(partial, failed);
            return;
        }
    }
    std::filesystem::rename(partial, target, failed);
    if (failed) std::filesystem::remove(partial, failed);
}

std::string describe(const std::vector<std::pair<std::string, double>> &seconds)
{
    std::ostringstream text;
    text.precision(1);
    text << std::fixed;
    for (std::size_t i = 0; i < seconds.size(); ++i)
        text << (i ? ", " : "") << seconds[i].first << " " << seconds[i].second * 1e3 << " ms";
    return text.str();
}

} // namespace

std::string cpuModelName()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);)
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    return "unknown CPU";
}

bool accurateAsDefault(std::string_view name)
{
    // The reduced-precision sets round only the encoder's MLP products (every other product is
    // float32), and still fail on the peaked model, whose cross-attention turns the smallest
    // change in the encoder's output into a different token: an encoder output at cosine
    // 0.99999 already moves the logits to cosine 0.9986. bf16 holds on the full-size model
    // (largest logit error 0.17 of the gap between the two best) but on the peaked one its
    // greedy tokens differ and 2 of 27 forced rows change their most likely token (every
    // cosine below 0.9999, to 0.9986); with only fc1 or only fc2 in bfloat16 it fails there as
    // well (1 and 0 of 27 rows change, 26 of 27 cosines below 0.9999). The 8-bit sets (int8, int8-avxvnni, on
    // AMX too: the same integers) hold on the full-size model (0.45 of the gap, cosine 0.99998)
    // and fail on the peaked one (5 to 6 of 27 rows, cosine 0.980). So they are only ever asked
    // for. (avx2 against avx512, both float32, holds on both: at most 0.12 of the gap.)
    return isFloat32(name);
}

std::string cachedKernelChoice(const std::string &cacheFolder, const std::string &cpu)
{
    if (cacheFolder.empty()) return {};
    const auto json = readCache(cacheFolder);
    const auto entry = json.find(cpu);
    if (entry == json.end() || !entry->is_object() || !entry->contains("set") || !(*entry)["set"].is_string())
        return {};
    return (*entry)["set"].get<std::string>();
}

KernelChoice chooseKernels(const std::string &cacheFolder, const std::string &cpu,
                           const std::vector<std::string> &candidates,
                           const std::function<double(const std::string &)> &timeOnce, const char *forced,
                           const CancelToken &cancel)
{
    if (forced && *forced) {
        if (const Kernels *set = kernelSetNamed(forced))
            return {set, forced, std::string("forced by KLARINTO_ASR_KERNELS=") + forced};
    }
    const std::string ignored =
        forced && *forced ? std::string("; KLARINTO_ASR_KERNELS=") + forced + " is not a set this CPU runs" : "";
    if (candidates.size() == 1)
        return {kernelSetNamed(candidates[0]), candidates[0], "the only accurate set this CPU runs" + ignored};
    const std::string cached = cachedKernelChoice(cacheFolder, cpu);
    if (std::find(candidates.begin(), candidates.end(), cached) != candidates.end())
        return {kernelSetNamed(cached), cached, "measured fastest on this CPU model before (" + cpu + ")" + ignored};

    std::vector<std::vector<double>> rounds(candidates.size());
    // A measurement takes a few milliseconds on an optimised build and far longer on a slow or
    // busy one; a quit or a model change must not wait for all of them.
    for (int round = 0; round < kRounds; ++round)
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            cancel.throwIfCancelled(kLoadCancelled);
            rounds[i].push_back(timeOnce(candidates[i]));
        }
    cancel.throwIfCancelled(kLoadCancelled); // the last one may have been cut short
    std::vector<std::pair<std::string, double>> seconds;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        std::sort(rounds[i].begin(), rounds[i].end());
        seconds.emplace_back(candidates[i], rounds[i][rounds[i].size() / 2]);
    }
    // The fastest float32 set, then a reduced-precision one only where clearly faster still.
    std::optional<std::pair<std::string, double>> best;
    for (const auto &entry : seconds)
        if (isFloat32(entry.first) && (!best || entry.second < best->second)) best = entry;
    for (const auto &entry : seconds)
        if (!isFloat32(entry.first) &&
            (!best || entry.second < (isFloat32(best->first) ? kReducedPrecisionMargin : 1.0) * best->second))
            best = entry;
    if (!cacheFolder.empty()) writeCache(cacheFolder, cpu, best->first, seconds);
    return {kernelSetNamed(best->first), best->first, "measured fastest just now: " + describe(seconds) + ignored};
}

KernelChoice chooseKernels(const std::string &cacheFolder, const CancelToken &cancel)
{
    // One measurement per process whatever the folder; the file spares the next processes theirs.
    static std::mutex mutex;
    static std::optional<KernelChoice> chosen;
    std::lock_guard lock(mutex);
    const char *forced = std::getenv("KLARINTO_ASR_KERNELS");
    if (chosen && !(forced && *forced)) return *chosen;
    std::vector<std::string> candidates;
    for (const auto &name : runnableKernelSets())
        if (accurateAsDefault(name)) candidates.push_back(name);
    // The scalar set only where nothing else runs: every vector set beats it.
    if (candidates.size() > 1)
        candidates.erase(std::remove(candidates.begin(), candidates.end(), "scalar"), candidates.end());
    const KernelChoice choice =
        chooseKernels(cacheFolder, cpuKey(), candidates, encoderProductTimer(cancel), forced, cancel);
    if (!(forced && *forced)) chosen = choice;
    return choice;
}

} // namespace klarinto::asr
