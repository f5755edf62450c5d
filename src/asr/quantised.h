#pragma once

// The 8-bit products: weights rounded to 8-bit integers once, at load, activations per row while
// a product runs, multiplied by the CPU's integer dot-product instructions (VNNI's u8 × s8 with a
// 32-bit sum, or AMX tiles) and scaled back to float32 per block of depth.
//
// Each weight column (a row of W in x·Wᵀ) has its own scale per group of kQuantGroup depth
// steps, and so has each activation row: a single large value then coarsens only its own group.
// Activations are stored unsigned with 128 added (the instructions take u8 × s8); the offset's
// share, 128·Σ w over the group, is kept with the weights and taken off before scaling.

#include "asr/gemm.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace klarinto::asr {

struct Kernels;

// Depth steps per scale, and the groups of four (one 32-bit lane of a dot product) in it.
inline constexpr int kQuantGroup = 128;
inline constexpr int kQuantGroupQuads = kQuantGroup / 4;
// Columns per weight strip: one 512-bit vector of 32-bit sums.
inline constexpr int kQuantStrip = 16;
// The depth is padded to a multiple of this (with zero weights): one AMX tile's depth.
inline constexpr int kQuantDepthAlign = 64;

// A weight matrix W [n × k] (y = x·Wᵀ) in 8 bits. Strips of 16 columns; in a strip, for each
// group of four depth steps, the 16 columns' four values side by side ([quad][16][4], the layout
// of VNNI's and AMX's right-hand operand); zeros past k and past n.
struct QuantisedWeights {
    int n = 0, k = 0;
    const std::int8_t *values = nullptr;   // [strip][quads()][16][4]
    const float *scales = nullptr;         // [strip][groups()][16]
    const std::int32_t *offsets = nullptr; // [strip][groups()][16]: 128·Σ values over the group

    int strips() const { return (n + kQuantStrip - 1) / kQuantStrip; }
    int quads() const { return (k + kQuantDepthAlign - 1) / kQuantDepthAlign * kQuantDepthAlign / 4; }
    int groups() const { return (k + kQuantGroup - 1) / kQuantGroup; }
    // Bytes between strips of values, and elements between strips of scales and offsets.
    std::size_t stripBytes() const { return std::size_t(quads()) * 4 * kQuantStrip; }
    std::size_t stripScales() const { return std::size_t(groups()) * kQuantStrip; }
};

// The bytes quantiseWeights writes for W [n × k] (a multiple of 64).
std::size_t quantisedBytes(int n, int k);
// W's binary16 rows (ld apart) into `storage` (quantisedBytes(n, k), 64-byte aligned), across
// the compute pool, widened and rounded by the kernel set's own pieces (the portable ones where
// it has no 8-bit products). Each scale is the group's largest magnitude / 127, values rounded to
// nearest even: the same numbers whichever set rounds them.
QuantisedWeights quantiseWeights(const Kernels &kernels, const std::uint16_t *w, int n, int k, int ld,
                                 std::byte *storage);
// Column j of W (row j of the original matrix) back in float: k values.
void dequantiseColumn(const QuantisedWeights &w, int j, float *out);

// One register (or tile) block of an 8-bit product, see Int8Microkernel::tile.
struct Int8TileArgs {
    int rows = 0, width = 0;         // rows of A (≤ mr) and columns of C (≤ 32) to compute
    int quads = 0;                   // depth steps / 4 from a group's start, the last group possibly short
    const std::uint8_t *a = nullptr; // A's first row at the first quad, lda bytes between rows
    std::size_t lda = 0;
    const float *aScales = nullptr; // row i's scale of group g at aScales[i·aScaleStride + g]
    int aScaleStride = 0;
    const std::int8_t *b = nullptr; // the first strip at the first quad; the second bStride bytes on
    std::size_t bStride = 0;
    const float *wScales = nullptr; // the first strip's [group][16]; the next strip wStride on
    const std::int32_t *wOffsets = nullptr;
    std::size_t wStride = 0;
    float *c = nullptr;
    int ldc = 0;
    bool accumulate = false; // add to C instead of overwriting it
};

// An 8-bit kernel set's pieces.
struct Int8Microkernel {
    const char *name = nullptr;
    // Rows of A per tile call; A is padded to a multiple of it (with rows of zeros).
    int mr = 0;
    // C[rows × width] (+)= Σ over the groups of (Σ_q a·b − offset) · aScale · wScale, one group
    // (32 quads) at a time; columns past width are left alone.
    void (*tile)(const Int8TileArgs &args) = nullptr;
    // Rows of A into unsigned 8 bits per group with 128 added: out row i at out + i·ldo (quads·4
    // bytes, zero = 128 past k), scales[i·groups + g] = alpha · group's largest magnitude / 127.
    void (*quantiseRows)(const float *a, int lda, int rows, int k, float alpha, std::uint8_t *out, std::size_t ldo,
                         float *scales) = nullptr;
};

// Four bytes of a row of A as one 32-bit lane, for a broadcast. Internal linkage: each unit
// keeps its own copy for its own target.
static inline std::int32_t fourBytes(const std::uint8_t *at)
{
    std::int32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// The portable implementation, the reference the vector ones are checked against.
const Int8Microkernel &referenceInt8();

// C[m × n] (ldc) = gelu?(alpha·A·Wᵀ (+ C) (+ bias)) on the kernel set's 8-bit products (its
// `int8` must be set); A row-major [m × k], quantised per row first. Blocks of C run as tasks
// across the compute pool.
void gemmQuantised(const Kernels &kernels, int m, const float *a, int lda, const QuantisedWeights &w, float *c, int ldc,
                   const GemmEpilogue &epilogue = {});

} // namespace klarinto::asr
