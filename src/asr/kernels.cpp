#include "asr/kernels.h"

#include "asr/half.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace klarinto::asr {

namespace {

void layerNormScalar(const float* x, const float* gain, const float* bias, float* y, int n) {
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

void geluScalar(float* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * 0.70710678118654752f));
}

void softmaxScalar(float* x, int n) {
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

float dotScalar(const float* a, const float* b, int n) {
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

void axpyScalar(float a, const float* x, float* y, int n) {
    for (int i = 0; i < n; ++i) y[i] += a * x[i];
}

void matvecF16Scalar(const std::uint16_t* w, const float* x, const float* bias, float* y, int rowBegin, int rowEnd,
                     int cols) {
    for (int r = rowBegin; r < rowEnd; ++r) {
        const std::uint16_t* row = w + std::size_t(r) * cols;
        float sum = 0.0f;
        for (int c = 0; c < cols; ++c) sum += halfToFloat(row[c]) * x[c];
        y[r] = sum + (bias ? bias[r] : 0.0f);
    }
}

void matmulF16Scalar(const std::uint16_t* w, const float* x, int m, int ldx, const float* bias, float* y, int ldy,
                     int rowBegin, int rowEnd, int cols) {
    std::vector<float> row(static_cast<std::size_t>(cols));
    for (int r = rowBegin; r < rowEnd; ++r) {
        for (int c = 0; c < cols; ++c) row[c] = halfToFloat(w[std::size_t(r) * cols + c]);
        for (int i = 0; i < m; ++i)
            y[std::size_t(i) * ldy + r] = dotScalar(row.data(), x + std::size_t(i) * ldx, cols) + (bias ? bias[r] : 0.0f);
    }
}

void axpyF16Scalar(float a, const std::uint16_t* x, float* y, int n) {
    for (int i = 0; i < n; ++i) y[i] += a * halfToFloat(x[i]);
}

float dotF16Scalar(const float* a, const std::uint16_t* b, int n) {
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) sum += a[i] * halfToFloat(b[i]);
    return sum;
}

const Kernels kScalar = {"scalar", layerNormScalar, geluScalar, softmaxScalar, dotScalar,
                         axpyScalar, matvecF16Scalar, matmulF16Scalar, axpyF16Scalar, dotF16Scalar};

const Kernels& choose() {
    const char* forced = std::getenv("KLARINTO_ASR_KERNELS");
    if (forced && std::strcmp(forced, "scalar") == 0) return kScalar;
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c")
        && avx2Kernels())
        return *avx2Kernels();
#endif
    return kScalar;
}

}  // namespace

const Kernels& scalarKernels() { return kScalar; }

const Kernels& kernels() {
    static const Kernels& chosen = choose();
    return chosen;
}

#if !defined(KLARINTO_ASR_HAVE_AVX2)
const Kernels* avx2Kernels() { return nullptr; }
#endif

}  // namespace klarinto::asr
