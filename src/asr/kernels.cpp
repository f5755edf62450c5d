/*
 * Holds the portable kernels and decides which kernel set this process runs. A set is a table of
 * function pointers; the vector sets start as a copy of a simpler one and replace some entries,
 * and each is built once, after checks that both the build and the CPU have it. kernelSetNamed
 * turns a short name into a set or null, and the process-wide choice and the list of runnable sets
 * both go through it. The CPU's cache sizes are read from CPUID here too, once per process. Stubs
 * at the end stand in for kernels the build leaves out and make those checks fail.
 */
#include "asr/kernels.h"

#include "asr/half.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace klarinto::asr {

namespace {

void layerNormScalar(const float *x, const float *gain, const float *bias, float *y, int n)
{
    // The sums run in double so that rounding errors do not build up over a long row. y may be x
    // itself, since the mean and scale are complete before the first write.
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += x[i];
    const float mean = float(sum / n);
    double squares = 0.0;
    for (int i = 0; i < n; ++i) {
        const double d = x[i] - mean;
        squares += d * d;
    }
    const float scale = float(1.0 / std::sqrt(squares / n + 1e-5));
    for (int i = 0; i < n; ++i) y[i] = (x[i] - mean) * scale * gain[i] + bias[i];
}

void geluScalar(float *x, std::size_t n)
{
    // The exact GELU, x·Φ(x) by erf, not the tanh approximation; the constant is 1/√2.
    for (std::size_t i = 0; i < n; ++i) x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * 0.70710678118654752f));
}

void softmaxScalar(float *x, int n)
{
    // Subtracting the maximum makes the largest exponential 1, so finite inputs cannot overflow
    // and the sum is at least 1: {1000, 1000} gives {0.5, 0.5} where exp(1000) alone would be
    // infinite.
    float maximum = -INFINITY;
    for (int i = 0; i < n; ++i) maximum = x[i] > maximum ? x[i] : maximum;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        x[i] = std::exp(x[i] - maximum);
        sum += x[i];
    }
    const float inv = float(1.0 / sum);
    for (int i = 0; i < n; ++i) x[i] *= inv;
}

float dotScalar(const float *a, const float *b, int n)
{
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

void axpyScalar(float a, const float *x, float *y, int n)
{
    for (int i = 0; i < n; ++i) y[i] += a * x[i];
}

void matvecF16Scalar(const std::uint16_t *w, const float *x, const float *bias, float *y, int rowBegin, int rowEnd,
                     int cols, bool accumulate)
{
    // y is indexed by the absolute row, not from rowBegin, so disjoint row ranges can share one y
    // without overlapping writes.
    for (int r = rowBegin; r < rowEnd; ++r) {
        const std::uint16_t *row = w + std::size_t(r) * cols;
        float sum = 0.0f;
        for (int c = 0; c < cols; ++c) sum += halfToFloat(row[c]) * x[c];
        y[r] = (accumulate ? y[r] : 0.0f) + sum + (bias ? bias[r] : 0.0f);
    }
}

void matmulF16Scalar(const std::uint16_t *w, const float *x, int m, int ldx, const float *bias, float *y, int ldy,
                     int rowBegin, int rowEnd, int cols, bool accumulate)
{
    // Each weight row is widened once and then serves all m inputs. Input i's result for weight
    // row r lands at y[i·ldy + r], so a row range here is a range of columns in y.
    std::vector<float> row(static_cast<std::size_t>(cols));
    for (int r = rowBegin; r < rowEnd; ++r) {
        for (int c = 0; c < cols; ++c) row[c] = halfToFloat(w[std::size_t(r) * cols + c]);
        for (int i = 0; i < m; ++i) {
            float &out = y[std::size_t(i) * ldy + r];
            out = (accumulate ? out : 0.0f) + dotScalar(row.data(), x + std::size_t(i) * ldx, cols) +
                  (bias ? bias[r] : 0.0f);
        }
    }
}

void attendF16Scalar(const float *q, const std::uint16_t *keys, const std::uint16_t *values, int count, int headDim,
                     float scale, float *scratch, float *out, float *maxScore, float *sum)
{
    float maximum = -INFINITY;
    for (int j = 0; j < count; ++j) {
        // Keys lie in blocks of kKeyBlock, interleaved by component: component c of key j is at
        // c·kKeyBlock + j % kKeyBlock within its block. The values are plain rows of headDim.
        const std::uint16_t *block = keys + std::size_t(j / kKeyBlock) * headDim * kKeyBlock;
        float s = 0.0f;
        for (int c = 0; c < headDim; ++c) s += q[c] * halfToFloat(block[c * kKeyBlock + j % kKeyBlock]);
        scratch[j] = scale * s;
        maximum = std::max(maximum, scratch[j]);
    }
    double total = 0.0;
    // out stays unnormalised: it is the sum of exp(score - maximum)·value, to be divided by *sum.
    // With *maxScore also returned, results over separate ranges of keys can be rescaled to a
    // common maximum and added. A count of 0 gives zeros, a maximum of -infinity and a sum of 0.
    std::fill(out, out + headDim, 0.0f);
    for (int j = 0; j < count; ++j) {
        const float e = std::exp(scratch[j] - maximum);
        total += e;
        for (int c = 0; c < headDim; ++c) out[c] += e * halfToFloat(values[std::size_t(j) * headDim + c]);
    }
    *maxScore = maximum;
    *sum = float(total);
}

// The compiler vectorises this tile for the baseline instruction set; the reduction order is
// the same as in every other set's tile.
void gemmTileScalar(int kc, const float *a, const float *b, float *c, int ldc, bool accumulate)
{
    // R and C must match the mr and nr that kScalar gives for this tile, since the packed strips
    // are laid out by them.
    constexpr int R = 4, C = 16;
    float t[R][C] = {};
    for (int p = 0; p < kc; ++p, a += R, b += C)
        for (int i = 0; i < R; ++i)
            for (int j = 0; j < C; ++j) t[i][j] += a[i] * b[j];
    // C is touched only after the depth loop, and is not read when accumulate is false, so it may
    // then be uninitialised.
    for (int i = 0; i < R; ++i)
        for (int j = 0; j < C; ++j) c[i * ldc + j] = (accumulate ? c[i * ldc + j] : 0.0f) + t[i][j];
}

void widenScalar(const std::uint16_t *in, float *out, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) out[i] = halfToFloat(in[i]);
}

// Initialised by position, so the entries must follow the order of the fields in Kernels. Fields
// left out of the two tile entries keep their defaults: float32 format and no halfTile.
const Kernels kScalar = {"scalar",
                         layerNormScalar,
                         geluScalar,
                         softmaxScalar,
                         dotScalar,
                         axpyScalar,
                         matvecF16Scalar,
                         matmulF16Scalar,
                         attendF16Scalar,
                         nullptr,
                         {4, 16, gemmTileScalar, widenScalar},
                         {4, 16, gemmTileScalar, widenScalar}};

#if defined(__x86_64__)
// F16C is read from CPUID leaf 1 (ECX bit 29): clang 14's __builtin_cpu_supports has no name for it.
static bool cpuHasF16c()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_F16C);
}

// Needs the CPU features and a build with the AVX2 kernels, as avx2Kernels() is null otherwise. A
// true result therefore also allows dereferencing that pointer.
bool hasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && cpuHasF16c() && avx2Kernels();
}

bool hasAvx512()
{
    // hasAvx2 comes first because it also runs __builtin_cpu_init and guarantees the AVX2 set that
    // avx512Kernels copies.
    return hasAvx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") && avx512AttendRows();
}

// Copies the AVX2 set and replaces the entries that have AVX-512 versions; the others stay AVX2.
// Call it only after hasAvx512() has returned true, because it dereferences avx2Kernels().
const Kernels &avx512Kernels()
{
    static const Kernels withAvx512 = [] {
        Kernels k = *avx2Kernels();
        k.name = "avx2+avx512";
        k.attendRows = avx512AttendRows();
        k.gelu = avx512Gelu();
        k.matvecF16 = avx512MatvecF16();
        k.matmulF16 = avx512MatmulF16();
        k.attendF16 = avx512AttendF16();
        k.gemm = avx512Gemm();
        // Kept apart from gemm so that the bfloat16 sets, which replace only gemm, still carry a
        // float32 tile.
        k.float32Gemm = k.gemm;
        return k;
    }();
    return withAvx512;
}
#endif

// The best float32 set (what KLARINTO_ASR_KERNELS allows of it).
const Kernels &chooseFloat32(const char *forced)
{
    if (forced && std::strcmp(forced, "scalar") == 0) return kScalar;
    // Only "scalar" and "avx2" limit the choice; a name such as "bf16" still gives the best
    // float32 set.
    const bool avx2Only = forced && std::strcmp(forced, "avx2") == 0;
#if defined(__x86_64__)
    if (hasAvx2()) return !avx2Only && hasAvx512() ? avx512Kernels() : *avx2Kernels();
#endif
    return kScalar;
}

const Kernels &choose()
{
    const char *forced = std::getenv("KLARINTO_ASR_KERNELS");
    if (forced && *forced && !kernelSetNamed(forced))
        std::fprintf(stderr,
                     "klarinto-asr: KLARINTO_ASR_KERNELS=%s is not a kernel set this CPU runs; using the "
                     "default kernels\n",
                     forced);
    if (forced && *forced)
        if (const Kernels *set = kernelSetNamed(forced)) return *set;
    // Also reached with a forced name that cannot run: "avx2" on a CPU without it prints the
    // message and ends at the scalar set.
    return chooseFloat32(forced);
}

#if defined(__x86_64__)
// The deterministic cache leaf (Intel's 4, AMD's 0x8000001D): one subleaf per cache, the same
// layout on both. False when the leaf lists no cache (a hypervisor may hide it).
bool readCacheLeaf(unsigned leaf, CpuCaches &caches)
{
    bool any = false;
    for (unsigned sub = 0; sub < 16; ++sub) {
        unsigned a = 0, b = 0, c = 0, d = 0;
        __cpuid_count(leaf, sub, a, b, c, d);
        const unsigned type = a & 31, level = (a >> 5) & 7;
        if (type == 0) break;
        // An L1 instruction cache also has level 1 and would overwrite the data cache's size.
        if (type == 2) continue; // instructions only
        any = true;
        // CPUID stores each field minus one. Fields of 7 ways, 0 partitions, 63 line bytes and 63
        // sets mean 8 · 1 · 64 · 64 = 32768 bytes.
        const unsigned ways = (b >> 22) + 1, partitions = ((b >> 12) & 0x3ff) + 1, line = (b & 0xfff) + 1;
        const std::size_t size = std::size_t(ways) * partitions * line * (std::size_t(c) + 1);
        const unsigned sharing = ((a >> 14) & 0xfff) + 1;
        if (level == 1) {
            caches.l1d = size;
            caches.l1dWays = int(ways);
        } else if (level == 2) {
            caches.l2 = size;
        } else if (level == 3) {
            // One logical CPU's part of the cache: 32 MiB with a sharing count of 16 gives 2 MiB.
            caches.l3Share = size / sharing;
        }
    }
    return any;
}

CpuCaches detectCpuCaches()
{
    CpuCaches caches;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(0, &a, &b, &c, &d)) return caches;
    const unsigned maxLeaf = a;
    char vendor[12];
    // The vendor string is spread over EBX, EDX, ECX in that order, not alphabetically.
    std::memcpy(vendor, &b, 4);
    std::memcpy(vendor + 4, &d, 4);
    std::memcpy(vendor + 8, &c, 4);
    const std::string_view maker(vendor, 12);
    if (maker == "GenuineIntel") {
        if (maxLeaf >= 4) readCacheLeaf(4, caches);
        return caches;
    }
    // For other makers the defaults of CpuCaches stay as they are.
    if (maker != "AuthenticAMD" && maker != "HygonGenuine") return caches;
    const unsigned maxExtended = __get_cpuid_max(0x80000000, nullptr);
    if (maxExtended >= 0x8000001D && readCacheLeaf(0x8000001D, caches)) return caches;
    // Older leaves, for when the cache leaf is absent or lists nothing. They give L1 and L2 in KiB
    // and L3 in units of 512 KiB.
    if (maxExtended >= 0x80000006) {
        __cpuid(0x80000005, a, b, c, d);
        caches.l1d = std::size_t(c >> 24) * 1024;
        caches.l1dWays = int((c >> 16) & 0xff);
        __cpuid(0x80000006, a, b, c, d);
        caches.l2 = std::size_t(c >> 16) * 1024;
        // The L3 of the whole package here: shared by every logical CPU leaf 1 counts.
        const std::size_t l3 = std::size_t(d >> 18) * 512 * 1024;
        __cpuid(1, a, b, c, d);
        // The maximum with 1 avoids a division by zero when leaf 1 reports no count.
        caches.l3Share = l3 / std::max(1u, (b >> 16) & 0xff);
    }
    return caches;
}
#endif

} // namespace

const CpuCaches &cpuCaches()
{
#if defined(__x86_64__)
    static const CpuCaches caches = detectCpuCaches();
#else
    static const CpuCaches caches;
#endif
    return caches;
}

namespace {

#if defined(__x86_64__)
// CPUID leaf 7's feature bits: subleaf 0's ECX bit 11 (AVX512-VNNI), subleaf 1's EAX bit 4
// (AVX-VNNI).
bool cpuHasAvx512Vnni()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Intel CPUs answer a leaf beyond the maximum with another leaf's data, whose bits would be
    // misread as features.
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, a, b, c, d);
    return (c >> 11) & 1;
}
bool cpuHasAvxVnni()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 1, a, b, c, d);
    return (a >> 4) & 1;
}

// A float32 set with its weight products in 8 bits.
Kernels withInt8(const Kernels &base, const char *name, const Int8Microkernel *int8)
{
    Kernels k = base;
    k.name = name;
    k.int8 = int8;
    return k;
}

const Kernels *avx512VnniKernels()
{
    if (!avx512VnniInt8() || !hasAvx512() || !cpuHasAvx512Vnni()) return nullptr;
    // The static is initialised only once the checks above have passed; before that its
    // initialiser could dereference a null AVX2 set. The same order holds in the functions below.
    static const Kernels set = withInt8(avx512Kernels(), "avx2+avx512+int8(avx512-vnni)", avx512VnniInt8());
    return &set;
}

const Kernels *avxVnniKernels()
{
    if (!avxVnniInt8() || !hasAvx2() || !cpuHasAvxVnni()) return nullptr;
    static const Kernels set = withInt8(*avx2Kernels(), "avx2+int8(avx-vnni)", avxVnniInt8());
    return &set;
}

const Kernels *amxInt8Kernels()
{
    if (!amxInt8() || !hasAvx512() || !amxPermitted()) return nullptr;
    static const Kernels set = withInt8(avx512Kernels(), "avx2+avx512+int8(amx)", amxInt8());
    return &set;
}

const Kernels *amxBf16Kernels()
{
    // Builds on the bfloat16 set, so this one needs AVX512-BF16 as well as AMX, and amxBf16Gemm
    // receives that set's pair microkernel.
    const Kernels *bf16 = bfloat16Kernels();
    if (!bf16 || !amxPermitted()) return nullptr;
    static const Kernels set = [&] {
        Kernels k = *bf16;
        k.name = "avx2+avx512+bf16(amx)";
        k.gemm = amxBf16Gemm(bf16->gemm);
        return k;
    }();
    return &set;
}
#endif

} // namespace

// Takes the short names used by KLARINTO_ASR_KERNELS, not the longer Kernels::name. Null means the
// name is unknown or this build or CPU cannot run the set. The returned sets are statics, so their
// addresses are stable and can be compared.
const Kernels *kernelSetNamed(std::string_view name)
{
    if (name == "scalar") return &kScalar;
#if defined(__x86_64__)
    if (name == "avx2") return hasAvx2() ? avx2Kernels() : nullptr;
    if (name == "avx512") return hasAvx2() && hasAvx512() && avx512Gemm().tile ? &avx512Kernels() : nullptr;
    if (name == "int8-avx512vnni") return avx512VnniKernels();
    if (name == "int8-avxvnni") return avxVnniKernels();
    // Prefers the AVX-512 form and falls back to AVX-VNNI.
    if (name == "int8") return avx512VnniKernels() ? avx512VnniKernels() : avxVnniKernels();
    if (name == "int8-amx") return amxInt8Kernels();
    if (name == "bf16-amx") return amxBf16Kernels();
#endif
    if (name == "bf16") return bfloat16Kernels();
    return nullptr;
}

std::vector<std::string> runnableKernelSets()
{
    std::vector<std::string> names;
    std::vector<const Kernels *> listed;
    for (const char *name : {"scalar", "avx2", "avx512", "bf16", "int8", "int8-avxvnni", "bf16-amx", "int8-amx"}) {
        const Kernels *set = kernelSetNamed(name);
        // Two names can lead to one set: where only AVX-VNNI runs, "int8" and "int8-avxvnni"
        // return the same pointer, and just the first is listed.
        if (!set || std::find(listed.begin(), listed.end(), set) != listed.end()) continue;
        listed.push_back(set);
        names.emplace_back(name);
    }
    return names;
}

const Kernels &scalarKernels()
{
    return kScalar;
}

const Kernels *bfloat16Kernels()
{
#if defined(__x86_64__)
    // hasAvx512() must come before the bf16 query, as it runs __builtin_cpu_init on the way.
    if (!avx512Bf16Gemm().pairTile || !hasAvx512() || !__builtin_cpu_supports("avx512bf16")) return nullptr;
    static const Kernels withBf16 = [] {
        Kernels k = avx512Kernels();
        k.name = "avx2+avx512+bf16";
        k.gemm = avx512Bf16Gemm();
        return k;
    }();
    return &withBf16;
#else
    return nullptr;
#endif
}

const Kernels &kernels()
{
    // Fixed at the first call; later changes to the environment variable have no effect.
    static const Kernels &chosen = choose();
    return chosen;
}

// Differs from kernels() when a reduced-precision set is forced: with "bf16" that one returns the
// bfloat16 set and this one the best float32 set.
const Kernels &float32Kernels()
{
    static const Kernels &chosen = chooseFloat32(std::getenv("KLARINTO_ASR_KERNELS"));
    return chosen;
}

#if !defined(KLARINTO_ASR_HAVE_AVX2)
// Null here makes hasAvx2() false, and with it the checks for the AVX-512, 8-bit and bfloat16
// sets.
const Kernels *avx2Kernels()
{
    return nullptr;
}
#endif
#if !defined(KLARINTO_ASR_HAVE_AVX512)
AttendRows avx512AttendRows()
{
    return nullptr;
}
GeluInPlace avx512Gelu()
{
    return nullptr;
}
MatvecF16 avx512MatvecF16()
{
    return nullptr;
}
MatmulF16 avx512MatmulF16()
{
    return nullptr;
}
AttendF16 avx512AttendF16()
{
    return nullptr;
}
GemmMicrokernel avx512Gemm()
{
    return {};
}
#endif
#if !defined(KLARINTO_ASR_HAVE_AVX512_BF16)
// The empty microkernel has no pairTile, which is what bfloat16Kernels tests.
GemmMicrokernel avx512Bf16Gemm()
{
    return {};
}
#endif
#if !defined(KLARINTO_ASR_HAVE_VNNI)
const Int8Microkernel *avx512VnniInt8()
{
    return nullptr;
}
const Int8Microkernel *avxVnniInt8()
{
    return nullptr;
}
#endif
#if !defined(KLARINTO_ASR_HAVE_AMX)
const Int8Microkernel *amxInt8()
{
    return nullptr;
}
GemmMicrokernel amxBf16Gemm(GemmMicrokernel pairs)
{
    return pairs;
}
// False keeps both AMX sets from being built, so the pass-through above is not reached through
// amxBf16Kernels.
bool amxPermitted()
{
    return false;
}
#endif

} // namespace klarinto::asr
