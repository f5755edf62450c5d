#include "asr/kernels.h"

#include "asr/half.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace klarinto::asr {

namespace {

void layerNormScalar(const float *x, const float *gain, const float *bias, float *y, int n)
{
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
    for (std::size_t i = 0; i < n; ++i) x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * 0.70710678118654752f));
}

void softmaxScalar(float *x, int n)
{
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
        const std::uint16_t *block = keys + std::size_t(j / kKeyBlock) * headDim * kKeyBlock;
        float s = 0.0f;
        for (int c = 0; c < headDim; ++c) s += q[c] * halfToFloat(block[c * kKeyBlock + j % kKeyBlock]);
        scratch[j] = scale * s;
        maximum = std::max(maximum, scratch[j]);
    }
    double total = 0.0;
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
    constexpr int R = 4, C = 16;
    float t[R][C] = {};
    for (int p = 0; p < kc; ++p, a += R, b += C)
        for (int i = 0; i < R; ++i)
            for (int j = 0; j < C; ++j) t[i][j] += a[i] * b[j];
    for (int i = 0; i < R; ++i)
        for (int j = 0; j < C; ++j) c[i * ldc + j] = (accumulate ? c[i * ldc + j] : 0.0f) + t[i][j];
}

void widenScalar(const std::uint16_t *in, float *out, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) out[i] = halfToFloat(in[i]);
}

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
bool hasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c") &&
           avx2Kernels();
}

bool hasAvx512()
{
    return hasAvx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") && avx512AttendRows();
}

const Kernels &avx512Kernels()
{
    static const Kernels withAvx512 = [] {
        Kernels k = *avx2Kernels();
        k.name = "avx2+avx512";
        k.attendRows = avx512AttendRows();
        k.matvecF16 = avx512MatvecF16();
        k.matmulF16 = avx512MatmulF16();
        k.attendF16 = avx512AttendF16();
        k.gemm = avx512Gemm();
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
    if (forced && std::strcmp(forced, "bf16") == 0)
        if (const Kernels *bf16 = bfloat16Kernels()) return *bf16;
    return chooseFloat32(forced);
}

} // namespace

const Kernels *kernelSetNamed(std::string_view name)
{
    if (name == "scalar") return &kScalar;
#if defined(__x86_64__)
    if (name == "avx2") return hasAvx2() ? avx2Kernels() : nullptr;
    if (name == "avx512") return hasAvx2() && hasAvx512() && avx512Gemm().tile ? &avx512Kernels() : nullptr;
#endif
    if (name == "bf16") return bfloat16Kernels();
    return nullptr;
}

std::vector<std::string> runnableKernelSets()
{
    std::vector<std::string> names;
    for (const char *name : {"scalar", "avx2", "avx512", "bf16"})
        if (kernelSetNamed(name)) names.emplace_back(name);
    return names;
}

const Kernels &scalarKernels()
{
    return kScalar;
}

const Kernels *bfloat16Kernels()
{
#if defined(__x86_64__)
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
    static const Kernels &chosen = choose();
    return chosen;
}

const Kernels &float32Kernels()
{
    static const Kernels &chosen = chooseFloat32(std::getenv("KLARINTO_ASR_KERNELS"));
    return chosen;
}

#if !defined(KLARINTO_ASR_HAVE_AVX2)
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
GemmMicrokernel avx512Bf16Gemm()
{
    return {};
}
#endif

} // namespace klarinto::asr
