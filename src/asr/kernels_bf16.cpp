// The large matrix products in bfloat16 for CPUs with AVX512-BF16: both operands are rounded to
// bfloat16 while their panels are packed, one instruction multiplies a pair of depth steps
// exactly and adds both products to a 32-bit sum. Twice the products per instruction of the
// float tile and half the bytes per packed panel, for an operand precision of 8 bits. This file
// alone is compiled for those instructions; kernels() only hands the set out after checking the
// CPU at run time, and only when asked for.

#include "asr/kernels.h"
#include "asr/tile_avx512.h"

#include <immintrin.h>

#include <cstring>

namespace klarinto::asr {

namespace {

// Lane order that interleaves the two halves of a 32-value vector: 0, 16, 1, 17, …
inline __m512i interleaveHalves()
{
    alignas(64) static const std::uint16_t order[32] = {0, 16, 1, 17, 2,  18, 3,  19, 4,  20, 5,  21, 6,  22, 7,  23,
                                                        8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31};
    return _mm512_load_si512(order);
}

// Two panel rows (depth steps p and p + 1) of `width` values as bfloat16 pairs: out[2j] = even[j],
// out[2j + 1] = odd[j], rounded to nearest even. `load` reads up to sixteen values as floats.
template <typename Load>
inline void pairRows(Load load, int width, std::uint16_t *out)
{
    const __m512i order = interleaveHalves();
    for (int j = 0; j < width; j += 16) {
        const int count = width - j < 16 ? width - j : 16;
        const __mmask16 mask = __mmask16((1u << count) - 1);
        __m512 even, odd;
        load(j, mask, even, odd);
        const __m512i pairs = _mm512_permutexvar_epi16(order, __m512i(_mm512_cvtne2ps_pbh(odd, even)));
        _mm512_mask_storeu_epi16(out + 2 * j, __mmask32((std::uint64_t(1) << (2 * count)) - 1), pairs);
    }
}

void pairFloatsBf16(const float *in, int kc, int width, std::uint16_t *out)
{
    for (int p = 0; p < kc; p += 2, out += 2 * width) {
        const float *even = in + std::size_t(p) * width;
        const float *odd = p + 1 < kc ? even + width : nullptr;
        pairRows(
            [&](int j, __mmask16 mask, __m512 &e, __m512 &o) {
                e = _mm512_maskz_loadu_ps(mask, even + j);
                o = odd ? _mm512_maskz_loadu_ps(mask, odd + j) : _mm512_setzero_ps();
            },
            width, out);
    }
}

void pairHalvesBf16(const std::uint16_t *in, int kc, int width, std::uint16_t *out)
{
    for (int p = 0; p < kc; p += 2, out += 2 * width) {
        const std::uint16_t *even = in + std::size_t(p) * width;
        const std::uint16_t *odd = p + 1 < kc ? even + width : nullptr;
        pairRows(
            [&](int j, __mmask16 mask, __m512 &e, __m512 &o) {
                e = _mm512_cvtph_ps(_mm256_maskz_loadu_epi16(mask, even + j));
                o = odd ? _mm512_cvtph_ps(_mm256_maskz_loadu_epi16(mask, odd + j)) : _mm512_setzero_ps();
            },
            width, out);
    }
}

// 12 rows × 32 columns, twenty-four accumulators as in the float tile; per pair of depth steps
// each row's pair is broadcast straight from the packed A as one 32-bit value.
void gemmTileBf16(int pairs, const std::uint16_t *a, const std::uint16_t *b, float *c, int ldc, bool accumulate)
{
    constexpr int R = 12;
    __m512 t0[R], t1[R];
#pragma GCC unroll 12
    for (int i = 0; i < R; ++i) t0[i] = t1[i] = _mm512_setzero_ps();
    for (int p = 0; p < pairs; ++p, a += 2 * R, b += 64) {
        const __m512bh b0 = __m512bh(_mm512_loadu_si512(b)), b1 = __m512bh(_mm512_loadu_si512(b + 32));
#pragma GCC unroll 12
        for (int i = 0; i < R; ++i) {
            std::int32_t pair;
            std::memcpy(&pair, a + 2 * i, sizeof pair);
            const __m512bh x = __m512bh(_mm512_set1_epi32(pair));
            t0[i] = _mm512_dpbf16_ps(t0[i], x, b0);
            t1[i] = _mm512_dpbf16_ps(t1[i], x, b1);
        }
    }
    avx512::storeTile(t0, t1, c, ldc, accumulate);
}

} // namespace

GemmMicrokernel avx512Bf16Gemm()
{
    return {
        12, 32, nullptr, nullptr, GemmMicrokernel::Format::bfloat16Pairs, gemmTileBf16, pairFloatsBf16, pairHalvesBf16};
}

} // namespace klarinto::asr
