#pragma once

#include "asr/cancel.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace klarinto::asr {

struct Kernels;

// The kernel set a loaded model runs on, and why (one line, for the log).
struct KernelChoice {
    const Kernels *set = nullptr;
    std::string name; // as kernelSetNamed takes it
    std::string reason;
};

// Whether a set may be chosen without being asked for: every float32 set, and a set with
// reduced-precision products only where the accuracy check (bench/asr_accuracy_check) found it
// to agree with the float32 path on the full-size and the peaked model.
bool accurateAsDefault(std::string_view name);

// The fastest accurate set on this CPU. KLARINTO_ASR_KERNELS forces a set. Otherwise, when this CPU
// runs more than one accurate set, each runs an encoder-sized product on the compute pool a few
// times, interleaved, and the one with the shortest median wins (a reduced-precision set only
// when it is at least 5% faster: the float32 path is the more exact one). The outcome is kept
// for the process and, when `cacheFolder` is not empty, in a file there per CPU model, so that
// only the first load on a CPU model pays for it (about 0.2 s on 8 cores). Blocks; call it where the model loads.
// `cancel` is checked between the measurements: a cancelled one throws AsrError(cancelled) and
// keeps no verdict, in the process or the file, so the next load measures again.
KernelChoice chooseKernels(const std::string &cacheFolder, const CancelToken &cancel = CancelToken());

// The same with the CPU, the candidates, the timing and the forced name given (for tests):
// `cpu` keys the cache, `candidates` are the runnable accurate sets' names in order of
// preference when they tie (float32 first), `timeOnce` times one run of a set.
KernelChoice chooseKernels(const std::string &cacheFolder, const std::string &cpu,
                           const std::vector<std::string> &candidates,
                           const std::function<double(const std::string &)> &timeOnce, const char *forced,
                           const CancelToken &cancel = CancelToken());

// The CPU's model name as the kernel reports it ("AMD EPYC 9454P 48-Core Processor").
std::string cpuModelName();

// Reads the cache file below `cacheFolder` (for tests): the set stored for `cpu`, or empty.
std::string cachedKernelChoice(const std::string &cacheFolder, const std::string &cpu);

} // namespace klarinto::asr
