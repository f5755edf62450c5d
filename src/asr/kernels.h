#pragma once

#include <cstddef>
#include <cstdint>

namespace klarinto::asr {

// The small vector kernels of the network. A scalar set always exists; a set built for
// AVX2/FMA/F16C lives in its own translation unit and is chosen at run time when the CPU has
// those instructions, so the binary still runs on CPUs without them.
struct Kernels {
    const char* name;
    // y = (x − mean) / sqrt(var + 1e-5) · gain + bias over n values.
    void (*layerNorm)(const float* x, const float* gain, const float* bias, float* y, int n);
    // Exact (erf-based) GELU in place.
    void (*gelu)(float* x, std::size_t n);
    // Numerically stable softmax in place.
    void (*softmax)(float* x, int n);
    float (*dot)(const float* a, const float* b, int n);
    // y += a·x
    void (*axpy)(float a, const float* x, float* y, int n);
    // y[r] = Σ w[r][c]·x[c] (+ bias[r]) for rows [rowBegin, rowEnd); w is binary16, row-major.
    void (*matvecF16)(const std::uint16_t* w, const float* x, const float* bias, float* y, int rowBegin, int rowEnd,
                      int cols);
    // The same for m input rows at once, reading each weight row once:
    // y[i·ldy + r] = Σ w[r][c]·x[i·ldx + c] (+ bias[r]) for i < m, r in [rowBegin, rowEnd).
    void (*matmulF16)(const std::uint16_t* w, const float* x, int m, int ldx, const float* bias, float* y, int ldy,
                      int rowBegin, int rowEnd, int cols);
    // y += a·x with x in binary16.
    void (*axpyF16)(float a, const std::uint16_t* x, float* y, int n);
    // Σ a[i]·b[i] with b in binary16.
    float (*dotF16)(const float* a, const std::uint16_t* b, int n);
};

const Kernels& scalarKernels();
const Kernels* avx2Kernels();  // null when not built for this target
// The best set this CPU runs; KLARINTO_ASR_KERNELS=scalar forces the scalar set.
const Kernels& kernels();

}  // namespace klarinto::asr
