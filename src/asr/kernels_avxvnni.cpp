// The 8-bit products on AVX-VNNI, the 256-bit form of the same dot product that client CPUs
// without AVX-512 have (vpdpbusd on eight 32-bit lanes). This file alone is compiled for those
// instructions; kernels() only hands the set out after checking the CPU at run time.

#include "asr/quantised.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace klarinto::asr {

namespace {

// R rows (at most 4: sixteen registers) × one strip of 16 columns, as two 8-lane halves.
template <int R>
void stripRows(const Int8TileArgs &t, const std::uint8_t *aRows, const float *aScales, const std::int8_t *b,
               const float *wScales, const std::int32_t *wOffsets, float *c, int columns)
{
    const int groups = (t.quads + kQuantGroupQuads - 1) / kQuantGroupQuads;
    for (int g = 0; g < groups; ++g) {
        __m256i lo[R], hi[R];
#pragma GCC unroll 4
        // Each group of quads has its own activation scale per row and its own weight scales and
        // offsets per column, so the integer sums have to restart at zero here and be turned into
        // floats before the next group begins.
        for (int i = 0; i < R; ++i) lo[i] = hi[i] = _mm256_setzero_si256();
        const int q0 = g * kQuantGroupQuads, q1 = std::min(t.quads, q0 + kQuantGroupQuads);
        const std::uint8_t *a = aRows + std::size_t(q0) * 4;
        // One quad of a strip takes 64 weight bytes: four consecutive depth steps for each of 16
        // columns. The same quad takes only four bytes from each row of A, hence the two different
        // factors.
        const std::int8_t *w = b + std::size_t(q0) * 64;
        for (int q = q0; q < q1; ++q, a += 4, w += 64) {
            const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(w));
            const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(w + 32));
#pragma GCC unroll 4
            for (int i = 0; i < R; ++i) {
                // The row's four activation bytes are copied to all eight lanes, so each lane
                // multiplies them by the four weights of its own column.
                const __m256i x = _mm256_set1_epi32(fourBytes(a + std::size_t(i) * t.lda));
                // The operand order matters: the instruction reads x as unsigned bytes and w0 as
                // signed ones. Swapped, every weight below zero would count as a large positive
                // number.
                lo[i] = _mm256_dpbusd_avx_epi32(lo[i], x, w0);
                hi[i] = _mm256_dpbusd_avx_epi32(hi[i], x, w1);
            }
        }
        const __m256 wsLo = _mm256_loadu_ps(wScales + g * 16), wsHi = _mm256_loadu_ps(wScales + g * 16 + 8);
        const __m256i offLo = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(wOffsets + g * 16));
        const __m256i offHi = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(wOffsets + g * 16 + 8));
        // The first group overwrites C unless the caller asked to accumulate. Later groups must
        // add, or they would wipe out the part of the depth already written.
        const bool add = g > 0 || t.accumulate;
#pragma GCC unroll 4
        for (int i = 0; i < R; ++i) {
            const __m256 rowScale = _mm256_set1_ps(aScales[std::size_t(i) * t.aScaleStride + g]);
            alignas(32) float values[16];
            // The offset comes off while the sum is still an integer. Activations are stored as v
            // + 128, so v = -3 with weight 5 contributes 125 · 5 = 625; an offset of 128 · 5 = 640
            // brings that back to -15, which the two scales then turn into a float.
            _mm256_store_ps(values, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(lo[i], offLo)),
                                                  _mm256_mul_ps(rowScale, wsLo)));
            _mm256_store_ps(values + 8, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(hi[i], offHi)),
                                                      _mm256_mul_ps(rowScale, wsHi)));
            float *row = c + std::size_t(i) * t.ldc;
            // Only a full strip may be written with whole vectors. A narrower one goes through the
            // loop below, which leaves the memory to the right of the tile untouched.
            if (columns == 16) {
                __m256 v0 = _mm256_load_ps(values), v1 = _mm256_load_ps(values + 8);
                if (add) {
                    v0 = _mm256_add_ps(_mm256_loadu_ps(row), v0);
                    v1 = _mm256_add_ps(_mm256_loadu_ps(row + 8), v1);
                }
                _mm256_storeu_ps(row, v0);
                _mm256_storeu_ps(row + 8, v1);
                continue;
            }
            // Without accumulation row[j] is not read, so C may hold anything beforehand.
            for (int j = 0; j < columns; ++j) row[j] = (add ? row[j] : 0.0f) + values[j];
        }
    }
}

void tileAvxVnni(const Int8TileArgs &t)
{
    // A tile is at most two strips wide; the second runs only when the width goes beyond the
    // first.
    for (int s = 0; s < 2 && s * kQuantStrip < t.width; ++s) {
        const int columns = std::min(kQuantStrip, t.width - s * kQuantStrip);
        // Four rows need eight accumulators, and with two weight vectors and the broadcast that
        // makes eleven registers. Seven rows run as a block of four and then one of three. The
        // weight pointers do not depend on i, as all blocks of a strip read the same weights.
        for (int i = 0; i < t.rows; i += 4) {
            const std::uint8_t *a = t.a + std::size_t(i) * t.lda;
            const float *aScales = t.aScales + std::size_t(i) * t.aScaleStride;
            const std::int8_t *b = t.b + s * t.bStride;
            const float *wScales = t.wScales + s * t.wStride;
            const std::int32_t *wOffsets = t.wOffsets + s * t.wStride;
            float *c = t.c + std::size_t(i) * t.ldc + s * kQuantStrip;
            // The row count becomes a template argument so that the inner loops have a fixed
            // length and can be unrolled fully.
            switch (std::min(4, t.rows - i)) {
            case 1:
                stripRows<1>(t, a, aScales, b, wScales, wOffsets, c, columns);
                break;
            case 2:
                stripRows<2>(t, a, aScales, b, wScales, wOffsets, c, columns);
                break;
            case 3:
                stripRows<3>(t, a, aScales, b, wScales, wOffsets, c, columns);
                break;
            default:
                stripRows<4>(t, a, aScales, b, wScales, wOffsets, c, columns);
                break;
            }
        }
    }
}

// Rows of A to 8 bits, eight values at a time; the same rounding (to nearest even) as the
// reference.
void quantiseRowsAvx2(const float *a, int lda, int rows, int k, float alpha, std::uint8_t *out, std::size_t ldo,
                      float *scales)
{
    const int groups = (k + kQuantGroup - 1) / kQuantGroup;
    // Negative zero has only its sign bit set, so andnot with it clears the sign and gives the
    // absolute value.
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    for (int i = 0; i < rows; ++i) {
        const float *row = a + std::size_t(i) * lda;
        std::uint8_t *q = out + std::size_t(i) * ldo;
        // 128 is the stored form of zero. Filling the whole output row first means that the bytes
        // from k up to ldo act as zeros when a tile reads the last quad in full. The fill writes
        // ldo bytes per row, so ldo must be at least k and the buffer must hold them all.
        std::memset(q, 128, ldo);
        for (int g = 0; g < groups; ++g) {
            const int begin = g * kQuantGroup, end = std::min(k, begin + kQuantGroup);
            __m256 largest = _mm256_setzero_ps();
            int p = begin;
            for (; p + 8 <= end; p += 8)
                largest = _mm256_max_ps(largest, _mm256_andnot_ps(signBit, _mm256_loadu_ps(row + p)));
            alignas(32) float lanes[8];
            _mm256_store_ps(lanes, largest);
            float top = 0.0f;
            for (float lane : lanes) top = std::max(top, lane);
            for (int r = p; r < end; ++r) top = std::max(top, std::abs(row[r]));
            // A group of zeros gets inverse 0 and scale 0, which avoids dividing by zero and
            // stores 128 throughout. With a largest magnitude of 254 the inverse is 0.5: the value
            // 5 becomes 2.5, rounds to the even 2 and is stored as 130. The scale is then 2 ·
            // alpha, so it reads back as 4 · alpha.
            const float inverse = top > 0.0f ? 127.0f / top : 0.0f;
            // Alpha is folded into the row's scales, so the tile has no separate factor to apply.
            // Each row takes `groups` consecutive entries.
            scales[std::size_t(i) * groups + g] = alpha * (top / 127.0f);
            const __m256 scale = _mm256_set1_ps(inverse), low = _mm256_set1_ps(-127.0f), high = _mm256_set1_ps(127.0f);
            p = begin;
            for (; p + 8 <= end; p += 8) {
                const __m256 rounded = _mm256_round_ps(_mm256_mul_ps(_mm256_loadu_ps(row + p), scale),
                                                       _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
                alignas(32) std::int32_t values[8];
                // The limits are symmetric, so the stored byte lies between 1 and 255.
                _mm256_store_si256(reinterpret_cast<__m256i *>(values),
                                   _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(rounded, low), high)));
                for (int j = 0; j < 8; ++j) q[p + j] = std::uint8_t(values[j] + 128);
            }
            // The leftover values must round as the vector loop does. nearbyint follows the
            // current rounding mode, so the two agree only while that is the default, to nearest
            // even.
            for (; p < end; ++p)
                q[p] = std::uint8_t(int(std::clamp(std::nearbyint(row[p] * inverse), -127.0f, 127.0f)) + 128);
        }
    }
}

} // namespace

const Int8Microkernel *avxVnniInt8()
{
    // The static object lives until the program ends, so callers may keep the pointer and must not
    // free it.
    static const Int8Microkernel kernel = {"avx-vnni", 12, tileAvxVnni, quantiseRowsAvx2};
    return &kernel;
}

} // namespace klarinto::asr
