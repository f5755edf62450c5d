#pragma once

#include "asr/gemm.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace klarinto::asr {

struct Int8Microkernel;

// e^x = 2^n · p(r) with r = x − n·ln 2, |r| ≤ ln2/2 (relative error ≈ 2e-7), for the vector
// kernels of every width: the input range, ln 2 split in two for an exact reduction, and p's
// coefficients from the highest power down to r²'s (p(r) = 1 + r + r²·q(r)).
namespace exp_approximation {
inline constexpr float kLowest = -87.0f, kHighest = 88.0f, kLog2e = 1.44269504088896341f;
inline constexpr float kLn2High = 0.693359375f, kLn2Low = -2.12194440e-4f;
inline constexpr float kCoefficients[6] = {1.9875691500e-4f, 1.3981999507e-3f, 8.3334519073e-3f,
                                           4.1665795894e-2f, 1.6666665459e-1f, 5.0000001201e-1f};
} // namespace exp_approximation

// Positions per key panel of an AttendRows kernel.
inline constexpr int kAttentionKeyPanel = 32;

// The encoder's self-attention for `rows` query rows of one head over n keys:
// out[i] = softmax(scale·q_i·Kᵀ)·V. Query rows hold headDim values, ldq apart; keys come in
// panels of 32 positions, each [headDim][32] (positions past n are zero padding); values are
// [n][headDim]; scores is scratch for rows × (n rounded up to 32) values; output rows are ldo
// apart. Only for head widths that are a multiple of 16 up to 64.
using AttendRows = void (*)(const float *q, int ldq, int rows, const float *keyPanels, const float *values, int n,
                            int headDim, float scale, float *scores, float *out, int ldo);

using GeluInPlace = void (*)(float *x, std::size_t n);
using AttendF16 = void (*)(const float *q, const std::uint16_t *keys, const std::uint16_t *values, int count,
                           int headDim, float scale, float *scratch, float *out, float *maxScore, float *sum);
using MatvecF16 = void (*)(const std::uint16_t *w, const float *x, const float *bias, float *y, int rowBegin,
                           int rowEnd, int cols, bool accumulate);
using MatmulF16 = void (*)(const std::uint16_t *w, const float *x, int m, int ldx, const float *bias, float *y, int ldy,
                           int rowBegin, int rowEnd, int cols, bool accumulate);

// The small vector kernels of the network. A scalar set always exists; a set built for
// AVX2/FMA/F16C lives in its own translation unit and is chosen at run time when the CPU has
// those instructions, so the binary still runs on CPUs without them.
struct Kernels {
    const char *name;
    // y = (x − mean) / sqrt(var + 1e-5) · gain + bias over n values.
    void (*layerNorm)(const float *x, const float *gain, const float *bias, float *y, int n);
    // Exact (erf-based) GELU in place.
    void (*gelu)(float *x, std::size_t n);
    // Numerically stable softmax in place.
    void (*softmax)(float *x, int n);
    float (*dot)(const float *a, const float *b, int n);
    // y += a·x
    void (*axpy)(float a, const float *x, float *y, int n);
    // y[r] = Σ w[r][c]·x[c] (+ bias[r]) for rows [rowBegin, rowEnd); w is binary16, row-major.
    // With accumulate, the result is added to y[r] instead (a residual connection).
    MatvecF16 matvecF16;
    // The same for m input rows at once, reading each weight row once:
    // y[i·ldy + r] (+)= Σ w[r][c]·x[i·ldx + c] (+ bias[r]) for i < m, r in [rowBegin, rowEnd).
    MatmulF16 matmulF16;
    // One query's attention over `count` positions of one head, left unnormalised so that parts
    // over different positions can be merged: s_j = scale·q·k_j, *maxScore = max s_j,
    // *sum = Σ e^(s_j − max), out = Σ e^(s_j − max)·v_j. Keys come in blocks of 16 positions,
    // each block [headDim][16] (positions past count are padding); values are [count][headDim];
    // both binary16. scratch holds count rounded up to 16 floats.
    AttendF16 attendF16;
    // Null where the encoder's attention runs as general matrix products instead.
    AttendRows attendRows;
    // The register tile of every large matrix product (see gemm.h).
    GemmMicrokernel gemm;
    // The float32 tile of the same vector width. Attention scores and their weighted sums run on
    // it in every set: a score rounded to 8 bits moves a peaked softmax's weights, so only the
    // products with weights may lose precision.
    GemmMicrokernel float32Gemm;
    // The 8-bit products with the weights (quantised.h); null in every set but the 8-bit ones.
    // A model runs only its encoder's MLP on them (and on `gemm` in the bfloat16 sets); every
    // other product, the attention's projections, scores and softmax included, stays float32.
    const Int8Microkernel *int8 = nullptr;
};

// Positions per key block of attendF16.
inline constexpr int kKeyBlock = 16;

// A core's data caches as the CPU reports them (CPUID's cache leaves: 4 on Intel, 0x8000001D on
// AMD, else AMD's older 0x80000005/6), in bytes; 0 where the CPU reports nothing. The matrix
// product sizes its blocks from them (gemmBlocks).
struct CpuCaches {
    std::size_t l1d = 0, l2 = 0;
    int l1dWays = 0;
    std::size_t l3Share = 0; // the last-level cache divided among the logical CPUs sharing it
};
// Read once per process.
const CpuCaches &cpuCaches();

const Kernels &scalarKernels();
const Kernels *avx2Kernels();     // null when not built for this target
AttendRows avx512AttendRows();    // null when not built for this target
GeluInPlace avx512Gelu();         // null when not built for this target
MatvecF16 avx512MatvecF16();      // null when not built for this target
MatmulF16 avx512MatmulF16();      // null when not built for this target
AttendF16 avx512AttendF16();      // null when not built for this target
GemmMicrokernel avx512Gemm();     // without a tile when not built for this target
GemmMicrokernel avx512Bf16Gemm(); // without a tile when not built for this target
// The best set with AVX-512 whose large products run in bfloat16 (see kernels_bf16.cpp); null
// when this CPU lacks AVX512-BF16 or the build lacks the set.
const Kernels *bfloat16Kernels();
const Int8Microkernel *avx512VnniInt8(); // null when not built for this target
const Int8Microkernel *avxVnniInt8();    // null when not built for this target
const Int8Microkernel *amxInt8();        // null when not built for this target
// The bfloat16 pair format's microkernel with its tile on AMX (its packing kept).
GemmMicrokernel amxBf16Gemm(GemmMicrokernel pairs);
// Whether the CPU reports AMX-TILE, AMX-INT8 and AMX-BF16 and Linux granted this process the tile
// state (asked for at the first call); false where the build has no AMX code.
bool amxPermitted();
// The set a name stands for: null when the name is unknown or this CPU (or this build) cannot
// run that set. "scalar", "avx2", "avx512" (float32); "bf16" (bfloat16 products, AVX512-BF16);
// "int8" (8-bit products on the widest VNNI this CPU has), "int8-avx512vnni", "int8-avxvnni"
// (the 256-bit form); "bf16-amx", "int8-amx" (the same products on AMX tiles).
const Kernels *kernelSetNamed(std::string_view name);
// The names of every set this CPU runs, narrowest first.
std::vector<std::string> runnableKernelSets();
// The best float32 set this CPU runs; KLARINTO_ASR_KERNELS names another set this CPU runs
// (kernelSetNamed): =scalar forces the scalar set, =avx2 leaves out the AVX-512 attention, =bf16
// or =int8 take the reduced-precision products (never taken by default here: chooseKernels
// decides on those).
const Kernels &kernels();
// kernels() with its products in float32 whatever was asked for: for the front end, whose
// spectra go through a logarithm that 8-bit operands would not survive.
const Kernels &float32Kernels();

} // namespace klarinto::asr
