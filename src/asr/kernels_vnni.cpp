// The 8-bit products on AVX512-VNNI: one vpdpbusd multiplies four unsigned activation bytes by
// four signed weight bytes in each of sixteen 32-bit lanes and adds them to the lane's sum. This
// file alone is compiled for those instructions; kernels() only hands the set out after checking
// the CPU at run time.

#include "asr/quantised.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace klarinto::asr {

namespace {

// R rows × one or two strips (16 or 32 columns); the sums of a group stay in registers, then
// (sum − offset) · aScale · wScale goes to C.
template <int R, bool kTwo>
void tileRows(const Int8TileArgs &t)
{
    // One bit per column to write: a width of 5 gives 0x1f. Full strips are handled apart because
    // a width of 32 would shift a 32-bit value by its whole size, which is undefined.
    const __mmask16 mask0 = t.width >= 16 ? __mmask16(0xffff) : __mmask16((1u << t.width) - 1);
    // The second strip's share of the width: 20 columns leave 4 here, so the mask is 0x000f. With
    // one strip the mask is empty.
    const __mmask16 mask1 =
        !kTwo ? 0 : (t.width >= 32 ? __mmask16(0xffff) : __mmask16((1u << std::max(0, t.width - 16)) - 1));
    const int groups = (t.quads + kQuantGroupQuads - 1) / kQuantGroupQuads;
    for (int g = 0; g < groups; ++g) {
        __m512i s0[R], s1[R];
#pragma GCC unroll 12
        // Twelve rows by two strips take 24 accumulators; two weight vectors and the broadcast
        // make 27 of the 32 registers.
        for (int i = 0; i < R; ++i) s0[i] = s1[i] = _mm512_setzero_si512();
        const int q0 = g * kQuantGroupQuads, q1 = std::min(t.quads, q0 + kQuantGroupQuads);
        const std::uint8_t *a = t.a + std::size_t(q0) * 4;
        const std::int8_t *b0 = t.b + std::size_t(q0) * 64, *b1 = b0 + t.bStride;
        for (int q = 0; q < q1 - q0; ++q, a += 4, b0 += 64, b1 += 64) {
            const __m512i w0 = _mm512_loadu_si512(b0);
            // With a single strip w1 merely repeats w0, so nothing is read at b1, which may point
            // past the packed weights.
            const __m512i w1 = kTwo ? _mm512_loadu_si512(b1) : w0;
#pragma GCC unroll 12
            for (int i = 0; i < R; ++i) {
                // lda counts bytes, and each row supplies four of them per quad, the same four for
                // every column.
                const __m512i x = _mm512_set1_epi32(fourBytes(a + std::size_t(i) * t.lda));
                s0[i] = _mm512_dpbusd_epi32(s0[i], x, w0);
                if (kTwo) s1[i] = _mm512_dpbusd_epi32(s1[i], x, w1);
            }
        }
        // Scales and offsets are loaded without a mask, as are the weights, so the packed arrays
        // must hold 16 entries per group even if the tile is narrower.
        const __m512 ws0 = _mm512_loadu_ps(t.wScales + g * 16);
        const __m512i off0 = _mm512_loadu_si512(t.wOffsets + g * 16);
        // wStride is the distance from one strip to the next in elements, and it serves scales and
        // offsets alike.
        const __m512 ws1 = kTwo ? _mm512_loadu_ps(t.wScales + t.wStride + g * 16) : ws0;
        const __m512i off1 = kTwo ? _mm512_loadu_si512(t.wOffsets + t.wStride + g * 16) : off0;
        // Only the first group may replace what C holds; the later ones add their part of the
        // depth to it.
        const bool add = g > 0 || t.accumulate;
#pragma GCC unroll 12
        for (int i = 0; i < R; ++i) {
            const __m512 rowScale = _mm512_set1_ps(t.aScales[std::size_t(i) * t.aScaleStride + g]);
            float *row = t.c + std::size_t(i) * t.ldc;
            __m512 v0 = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_sub_epi32(s0[i], off0)), _mm512_mul_ps(rowScale, ws0));
            // The masked load keeps columns outside the tile from being read, just as the masked
            // store keeps them from being written, so C may end right at the tile's edge.
            if (add) v0 = _mm512_add_ps(_mm512_maskz_loadu_ps(mask0, row), v0);
            _mm512_mask_storeu_ps(row, mask0, v0);
            if (!kTwo) continue;
            __m512 v1 = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_sub_epi32(s1[i], off1)), _mm512_mul_ps(rowScale, ws1));
            if (add) v1 = _mm512_add_ps(_mm512_maskz_loadu_ps(mask1, row + 16), v1);
            _mm512_mask_storeu_ps(row + 16, mask1, v1);
        }
    }
}

template <bool kTwo>
void tileOf(const Int8TileArgs &t)
{
    // Turns the run-time row count into a template argument. Whatever is not 1 to 11 runs as
    // twelve rows, so a caller must pass 1 to 12 rows, or rows outside its buffers would be read
    // and written.
    switch (t.rows) {
    case 1:
        return tileRows<1, kTwo>(t);
    case 2:
        return tileRows<2, kTwo>(t);
    case 3:
        return tileRows<3, kTwo>(t);
    case 4:
        return tileRows<4, kTwo>(t);
    case 5:
        return tileRows<5, kTwo>(t);
    case 6:
        return tileRows<6, kTwo>(t);
    case 7:
        return tileRows<7, kTwo>(t);
    case 8:
        return tileRows<8, kTwo>(t);
    case 9:
        return tileRows<9, kTwo>(t);
    case 10:
        return tileRows<10, kTwo>(t);
    case 11:
        return tileRows<11, kTwo>(t);
    default:
        return tileRows<12, kTwo>(t);
    }
}

// Sixteen columns or fewer use the one-strip form, which skips the second set of sums. More than
// 32 columns would not be covered.
void tileVnni512(const Int8TileArgs &t)
{
    if (t.width > 16)
        tileOf<true>(t);
    else
        tileOf<false>(t);
}

} // namespace

// Shared with the AMX set, which converts its tiles' sums the same way.
void quantiseRowsAvx512(const float *a, int lda, int rows, int k, float alpha, std::uint8_t *out, std::size_t ldo,
                        float *scales)
{
    const int groups = (k + kQuantGroup - 1) / kQuantGroup;
    for (int i = 0; i < rows; ++i) {
        const float *row = a + std::size_t(i) * lda;
        std::uint8_t *q = out + std::size_t(i) * ldo;
        for (int g = 0; g < groups; ++g) {
            const int begin = g * kQuantGroup, count = std::min(k, begin + kQuantGroup) - begin;
            __m512 largest = _mm512_setzero_ps();
            for (int p = 0; p < count; p += 16) {
                // The last step of a group may be partial: a count of 20 takes a full mask and
                // then 0x000f. Lanes outside the mask load as zero, so they cannot raise the
                // maximum.
                const __mmask16 mask = count - p >= 16 ? __mmask16(0xffff) : __mmask16((1u << (count - p)) - 1);
                largest = _mm512_max_ps(largest, _mm512_abs_ps(_mm512_maskz_loadu_ps(mask, row + begin + p)));
            }
            const float top = _mm512_reduce_max_ps(largest);
            // An all-zero group takes inverse 0, so its values are all stored as 128 and its scale
            // is 0. For a largest magnitude of 254 the inverse is 0.5, and -254 becomes -127,
            // stored as byte 1.
            const float inverse = top > 0.0f ? 127.0f / top : 0.0f;
            scales[std::size_t(i) * groups + g] = alpha * (top / 127.0f);
            const __m512 scale = _mm512_set1_ps(inverse);
            const __m512 low = _mm512_set1_ps(-127.0f), high = _mm512_set1_ps(127.0f);
            for (int p = 0; p < count; p += 16) {
                const __mmask16 mask = count - p >= 16 ? __mmask16(0xffff) : __mmask16((1u << (count - p)) - 1);
                const __m512 x = _mm512_mul_ps(_mm512_maskz_loadu_ps(mask, row + begin + p), scale);
                const __m512 rounded =
                    _mm512_roundscale_ps(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); // ties to even
                // After the clamp and the shift by 128 the values lie in 1 to 255, so the
                // narrowing below, which keeps the low byte, loses nothing.
                const __m512i value = _mm512_add_epi32(
                    _mm512_cvttps_epi32(_mm512_min_ps(_mm512_max_ps(rounded, low), high)), _mm512_set1_epi32(128));
                _mm_mask_storeu_epi8(q + begin + p, mask, _mm512_cvtepi32_epi8(value));
            }
        }
        const std::size_t used = std::size_t(k);
        // The groups wrote exactly k bytes; the rest of the row is set to 128, the stored zero, so
        // that padding adds nothing to a product once the offset is removed. The comparison also
        // keeps the unsigned subtraction from wrapping.
        if (used < ldo) std::memset(q + used, 128, ldo - used);
    }
}

const Int8Microkernel *avx512VnniInt8()
{
    // Built once and kept for the life of the program; the caller gets a pointer it does not own.
    static const Int8Microkernel kernel = {"avx512-vnni", 12, tileVnni512, quantiseRowsAvx512};
    return &kernel;
}

} // namespace klarinto::asr
