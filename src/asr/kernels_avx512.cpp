// The encoder's attention for CPUs with AVX-512 (F, DQ). This file alone is compiled for those
// instructions; kernels() only hands it out after checking the CPU at run time.
//
// Attention has a reduction of only one head's width (64) for the scores and an output of only
// that width for the weighted sum, shapes a general matrix product runs far below its peak on;
// here both run from registers with the keys and values of one head kept in the cache.

#include "asr/kernels.h"
#include "asr/tile_avx512.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace klarinto::asr {

namespace {

// e^x on the shared approximation (see exp_approximation).
inline __m512 exp512(__m512 x)
{
    namespace e = exp_approximation;
    x = _mm512_min_ps(_mm512_max_ps(x, _mm512_set1_ps(e::kLowest)), _mm512_set1_ps(e::kHighest));
    const __m512 n = _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(e::kLog2e)),
                                          _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(e::kLn2High), x);
    r = _mm512_fnmadd_ps(n, _mm512_set1_ps(e::kLn2Low), r);
    __m512 p = _mm512_set1_ps(e::kCoefficients[0]);
#pragma GCC unroll 6
    for (int i = 1; i < 6; ++i) p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(e::kCoefficients[i]));
    p = _mm512_fmadd_ps(p, _mm512_mul_ps(r, r), _mm512_add_ps(r, _mm512_set1_ps(1.0f)));
    return _mm512_scalef_ps(p, n);
}

// Horizontal sum and maximum (the compiler's own reductions trip its uninitialised-value warnings).
inline float reduceAdd(__m512 v)
{
    const __m256 a = _mm256_add_ps(_mm512_castps512_ps256(v), _mm512_extractf32x8_ps(v, 1));
    __m128 b = _mm_add_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1));
    b = _mm_add_ps(b, _mm_movehl_ps(b, b));
    return _mm_cvtss_f32(_mm_add_ss(b, _mm_shuffle_ps(b, b, 1)));
}

inline float reduceMax(__m512 v)
{
    const __m256 a = _mm256_max_ps(_mm512_castps512_ps256(v), _mm512_extractf32x8_ps(v, 1));
    __m128 b = _mm_max_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1));
    b = _mm_max_ps(b, _mm_movehl_ps(b, b));
    return _mm_cvtss_f32(_mm_max_ss(b, _mm_shuffle_ps(b, b, 1)));
}

constexpr int kPanel = kAttentionKeyPanel; // keys per panel: two vectors of sixteen

// Scores of R query rows against one panel of keys ([headDim][32]), scaled.
template <int R>
inline void scoreTile(const float *q, int ldq, const float *panel, int headDim, float scale, float *s, int lds)
{
    __m512 a0[R], a1[R];
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) a0[r] = a1[r] = _mm512_setzero_ps();
    for (int c = 0; c < headDim; ++c) {
        const __m512 k0 = _mm512_loadu_ps(panel + c * kPanel), k1 = _mm512_loadu_ps(panel + c * kPanel + 16);
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r) {
            const __m512 qv = _mm512_set1_ps(q[r * ldq + c]);
            a0[r] = _mm512_fmadd_ps(qv, k0, a0[r]);
            a1[r] = _mm512_fmadd_ps(qv, k1, a1[r]);
        }
    }
    const __m512 scaleV = _mm512_set1_ps(scale);
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) {
        _mm512_storeu_ps(s + r * lds, _mm512_mul_ps(a0[r], scaleV));
        _mm512_storeu_ps(s + r * lds + 16, _mm512_mul_ps(a1[r], scaleV));
    }
}

// out[r] = inverse[r] · Σ_j p[r][j]·v[j] for R rows and W vectors of sixteen output columns.
template <int R, int W>
inline void weightedSumTile(const float *p, int ldp, const float *v, int n, const float *inverse, float *out, int ldo)
{
    __m512 acc[R][W];
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 16
        for (int w = 0; w < W; ++w) acc[r][w] = _mm512_setzero_ps();
    for (int j = 0; j < n; ++j) {
        __m512 vv[W];
#pragma GCC unroll 16
        for (int w = 0; w < W; ++w) vv[w] = _mm512_loadu_ps(v + std::size_t(j) * W * 16 + w * 16);
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r) {
            const __m512 pv = _mm512_set1_ps(p[std::size_t(r) * ldp + j]);
#pragma GCC unroll 16
            for (int w = 0; w < W; ++w) acc[r][w] = _mm512_fmadd_ps(pv, vv[w], acc[r][w]);
        }
    }
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) {
        const __m512 scale = _mm512_set1_ps(inverse[r]);
#pragma GCC unroll 16
        for (int w = 0; w < W; ++w)
            _mm512_storeu_ps(out + std::size_t(r) * ldo + w * 16, _mm512_mul_ps(acc[r][w], scale));
    }
}

template <int W>
void weightedSumRows(const float *p, int ldp, const float *v, int n, int rows, const float *inverse, float *out,
                     int ldo)
{
    constexpr int kRows = 6;
    int r = 0;
    for (; r + kRows <= rows; r += kRows)
        weightedSumTile<kRows, W>(p + std::size_t(r) * ldp, ldp, v, n, inverse + r, out + std::size_t(r) * ldo, ldo);
    const float *pr = p + std::size_t(r) * ldp;
    float *o = out + std::size_t(r) * ldo;
    switch (rows - r) {
    case 1:
        weightedSumTile<1, W>(pr, ldp, v, n, inverse + r, o, ldo);
        break;
    case 2:
        weightedSumTile<2, W>(pr, ldp, v, n, inverse + r, o, ldo);
        break;
    case 3:
        weightedSumTile<3, W>(pr, ldp, v, n, inverse + r, o, ldo);
        break;
    case 4:
        weightedSumTile<4, W>(pr, ldp, v, n, inverse + r, o, ldo);
        break;
    case 5:
        weightedSumTile<5, W>(pr, ldp, v, n, inverse + r, o, ldo);
        break;
    default:
        break;
    }
}

// Softmax numerators of one row in place (the first n entries): e^(s − max); returns their
// sum and sets the maximum.
float exponentiateRow(float *s, int n, float &maximum)
{
    const __mmask16 tail = __mmask16((1u << (n % 16)) - 1);
    const int full = n / 16 * 16;
    __m512 maxV = _mm512_set1_ps(-INFINITY);
    for (int j = 0; j < full; j += 16) maxV = _mm512_max_ps(maxV, _mm512_loadu_ps(s + j));
    if (tail) maxV = _mm512_mask_max_ps(maxV, tail, maxV, _mm512_maskz_loadu_ps(tail, s + full));
    maximum = reduceMax(maxV);
    const __m512 m = _mm512_set1_ps(maximum);
    __m512 sum = _mm512_setzero_ps();
    for (int j = 0; j < full; j += 16) {
        const __m512 e = exp512(_mm512_sub_ps(_mm512_loadu_ps(s + j), m));
        _mm512_storeu_ps(s + j, e);
        sum = _mm512_add_ps(sum, e);
    }
    if (tail) {
        const __m512 e = exp512(_mm512_sub_ps(_mm512_maskz_loadu_ps(tail, s + full), m));
        _mm512_mask_storeu_ps(s + full, tail, e);
        sum = _mm512_mask_add_ps(sum, tail, sum, e);
    }
    return reduceAdd(sum);
}

// GELU on the AVX2 set's erf (Abramowitz–Stegun 7.1.26, absolute error below 1.5e-7), sixteen
// values at a time: the MLP's hidden layer passes through it once per encoder layer.
inline __m512 gelu512(__m512 v)
{
    const __m512 one = _mm512_set1_ps(1.0f);
    const __m512 z = _mm512_mul_ps(v, _mm512_set1_ps(0.70710678118654752f));
    const __m512 a = _mm512_abs_ps(z);
    const __m512 t = _mm512_div_ps(one, _mm512_fmadd_ps(_mm512_set1_ps(0.3275911f), a, one));
    __m512 p = _mm512_set1_ps(1.061405429f);
    p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(-1.453152027f));
    p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(1.421413741f));
    p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(-0.284496736f));
    p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(0.254829592f));
    p = _mm512_mul_ps(p, t);
    const __m512 e = exp512(_mm512_sub_ps(_mm512_setzero_ps(), _mm512_mul_ps(a, a)));
    const __m512 erfAbs = _mm512_fnmadd_ps(p, e, one);
    // erf takes z's sign
    const __m512 erf = _mm512_or_ps(erfAbs, _mm512_and_ps(_mm512_set1_ps(-0.0f), z));
    return _mm512_mul_ps(_mm512_mul_ps(_mm512_set1_ps(0.5f), v), _mm512_add_ps(one, erf));
}

void geluAvx512(float *x, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) _mm512_storeu_ps(x + i, gelu512(_mm512_loadu_ps(x + i)));
    if (i < n) {
        const __mmask16 tail = __mmask16((1u << (n - i)) - 1);
        _mm512_mask_storeu_ps(x + i, tail, gelu512(_mm512_maskz_loadu_ps(tail, x + i)));
    }
}

// Scores of `rows` query rows (ldq apart) against every key panel, kRows rows per tile.
void scoreRows(const float *q, int ldq, int rows, const float *keyPanels, int panels, int headDim, float scale,
               float *scores, int lds)
{
    constexpr int kRows = 8;
    // Panels outside, query rows inside: one panel of keys stays in the first-level cache
    // while every row meets it.
    for (int p = 0; p < panels; ++p) {
        const float *panel = keyPanels + std::size_t(p) * headDim * kPanel;
        int r = 0;
        for (; r + kRows <= rows; r += kRows)
            scoreTile<kRows>(q + std::size_t(r) * ldq, ldq, panel, headDim, scale,
                             scores + std::size_t(r) * lds + p * kPanel, lds);
        const float *qr = q + std::size_t(r) * ldq;
        float *sr = scores + std::size_t(r) * lds + p * kPanel;
        switch (rows - r) {
        case 1:
            scoreTile<1>(qr, ldq, panel, headDim, scale, sr, lds);
            break;
        case 2:
            scoreTile<2>(qr, ldq, panel, headDim, scale, sr, lds);
            break;
        case 3:
            scoreTile<3>(qr, ldq, panel, headDim, scale, sr, lds);
            break;
        case 4:
            scoreTile<4>(qr, ldq, panel, headDim, scale, sr, lds);
            break;
        case 5:
            scoreTile<5>(qr, ldq, panel, headDim, scale, sr, lds);
            break;
        case 6:
            scoreTile<6>(qr, ldq, panel, headDim, scale, sr, lds);
            break;
        case 7:
            scoreTile<7>(qr, ldq, panel, headDim, scale, sr, lds);
            break;
        default:
            break;
        }
    }
}

void attendRowsAvx512(const float *q, int ldq, int rows, const float *keyPanels, const float *values, int n,
                      int headDim, float scale, float *scores, float *out, int ldo)
{
    constexpr int kRowBlock = 64;
    const int panels = (n + kPanel - 1) / kPanel, lds = panels * kPanel;
    // The query rows lie 3·d apart in the projections' output, a stride that maps them all onto
    // a quarter of the first-level cache's sets, where they evict each other before the next
    // key panel meets them. Copied side by side, a block of them (16 KiB at the widest head)
    // stays there.
    alignas(64) float block[kRowBlock * 64];
    for (int r0 = 0; r0 < rows; r0 += kRowBlock) {
        const int count = std::min(kRowBlock, rows - r0);
        for (int r = 0; r < count; ++r)
            std::copy_n(q + std::size_t(r0 + r) * ldq, headDim, block + std::size_t(r) * headDim);
        scoreRows(block, headDim, count, keyPanels, panels, headDim, scale, scores + std::size_t(r0) * lds, lds);
    }
    float inverse[256];
    for (int r0 = 0; r0 < rows; r0 += 256) {
        const int count = std::min(256, rows - r0);
        for (int r = 0; r < count; ++r) {
            float maximum;
            inverse[r] = 1.0f / exponentiateRow(scores + std::size_t(r0 + r) * lds, n, maximum);
        }
        const float *p = scores + std::size_t(r0) * lds;
        float *o = out + std::size_t(r0) * ldo;
        switch (headDim / 16) {
        case 1:
            weightedSumRows<1>(p, lds, values, n, count, inverse, o, ldo);
            break;
        case 2:
            weightedSumRows<2>(p, lds, values, n, count, inverse, o, ldo);
            break;
        case 3:
            weightedSumRows<3>(p, lds, values, n, count, inverse, o, ldo);
            break;
        default:
            weightedSumRows<4>(p, lds, values, n, count, inverse, o, ldo);
            break;
        }
    }
}

inline __m512 loadHalf16(const std::uint16_t *p)
{
    return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)));
}

// The decoder's matrix–vector product: sixteen binary16 weights per conversion, four rows
// sharing each load of x. When the weights come from the cache rather than from memory, the
// conversions are what limit the eight-wide version.
void matvecF16Avx512(const std::uint16_t *w, const float *x, const float *bias, float *y, int rowBegin, int rowEnd,
                     int cols, bool accumulate)
{
    auto finish = [&](int r, float sum) { y[r] = (accumulate ? y[r] : 0.0f) + sum + (bias ? bias[r] : 0.0f); };
    const int full = cols / 16 * 16;
    const __mmask16 tail = __mmask16((1u << (cols % 16)) - 1);
    auto loadTail = [&](const std::uint16_t *p) { return _mm512_cvtph_ps(_mm256_maskz_loadu_epi16(tail, p)); };
    int r = rowBegin;
    for (; r + 4 <= rowEnd; r += 4) {
        const std::uint16_t *w0 = w + std::size_t(r) * cols;
        const std::uint16_t *w1 = w0 + cols;
        const std::uint16_t *w2 = w1 + cols;
        const std::uint16_t *w3 = w2 + cols;
        __m512 s0 = _mm512_setzero_ps(), s1 = _mm512_setzero_ps(), s2 = _mm512_setzero_ps(), s3 = _mm512_setzero_ps();
        for (int c = 0; c < full; c += 16) {
            const __m512 xv = _mm512_loadu_ps(x + c);
            s0 = _mm512_fmadd_ps(loadHalf16(w0 + c), xv, s0);
            s1 = _mm512_fmadd_ps(loadHalf16(w1 + c), xv, s1);
            s2 = _mm512_fmadd_ps(loadHalf16(w2 + c), xv, s2);
            s3 = _mm512_fmadd_ps(loadHalf16(w3 + c), xv, s3);
        }
        if (tail) {
            const __m512 xv = _mm512_maskz_loadu_ps(tail, x + full);
            s0 = _mm512_fmadd_ps(loadTail(w0 + full), xv, s0);
            s1 = _mm512_fmadd_ps(loadTail(w1 + full), xv, s1);
            s2 = _mm512_fmadd_ps(loadTail(w2 + full), xv, s2);
            s3 = _mm512_fmadd_ps(loadTail(w3 + full), xv, s3);
        }
        finish(r, reduceAdd(s0));
        finish(r + 1, reduceAdd(s1));
        finish(r + 2, reduceAdd(s2));
        finish(r + 3, reduceAdd(s3));
    }
    for (; r < rowEnd; ++r) {
        const std::uint16_t *row = w + std::size_t(r) * cols;
        __m512 s = _mm512_setzero_ps();
        for (int c = 0; c < full; c += 16) s = _mm512_fmadd_ps(loadHalf16(row + c), _mm512_loadu_ps(x + c), s);
        if (tail) s = _mm512_fmadd_ps(loadTail(row + full), _mm512_maskz_loadu_ps(tail, x + full), s);
        finish(r, reduceAdd(s));
    }
}

// Rows × Inputs dot products of binary16 weight rows with float inputs: each weight vector is
// converted once and used for every input, all sums kept in registers.
template <int Rows, int Inputs>
void matmulTileAvx512(const std::uint16_t *w, int cols, const float *x, int ldx, float (&out)[4][4])
{
    __m512 acc[Rows][Inputs];
#pragma GCC unroll 16
    for (int r = 0; r < Rows; ++r)
#pragma GCC unroll 16
        for (int i = 0; i < Inputs; ++i) acc[r][i] = _mm512_setzero_ps();
    const auto step = [&](int c, __mmask16 mask) {
        __m512 wv[Rows];
#pragma GCC unroll 16
        for (int r = 0; r < Rows; ++r)
            wv[r] = _mm512_cvtph_ps(_mm256_maskz_loadu_epi16(mask, w + std::size_t(r) * cols + c));
#pragma GCC unroll 16
        for (int i = 0; i < Inputs; ++i) {
            const __m512 xv = _mm512_maskz_loadu_ps(mask, x + std::size_t(i) * ldx + c);
#pragma GCC unroll 16
            for (int r = 0; r < Rows; ++r) acc[r][i] = _mm512_fmadd_ps(wv[r], xv, acc[r][i]);
        }
    };
    const int full = cols / 16 * 16;
    for (int c = 0; c < full; c += 16) step(c, __mmask16(0xffff));
    if (full < cols) step(full, __mmask16((1u << (cols - full)) - 1));
#pragma GCC unroll 16
    for (int r = 0; r < Rows; ++r)
#pragma GCC unroll 16
        for (int i = 0; i < Inputs; ++i) out[r][i] = reduceAdd(acc[r][i]);
}

template <int Rows>
void matmulRowsAvx512(const std::uint16_t *w, int cols, const float *x, int ldx, int inputs, float (&out)[4][4])
{
    switch (inputs) {
    case 1:
        return matmulTileAvx512<Rows, 1>(w, cols, x, ldx, out);
    case 2:
        return matmulTileAvx512<Rows, 2>(w, cols, x, ldx, out);
    case 3:
        return matmulTileAvx512<Rows, 3>(w, cols, x, ldx, out);
    default:
        return matmulTileAvx512<Rows, 4>(w, cols, x, ldx, out);
    }
}

// Several inputs (the decoder steps of a few windows at once): four weight rows against four
// inputs per pass, so that each weight is loaded and converted once for four inputs.
void matmulF16Avx512(const std::uint16_t *w, const float *x, int m, int ldx, const float *bias, float *y, int ldy,
                     int rowBegin, int rowEnd, int cols, bool accumulate)
{
    if (m == 1) return matvecF16Avx512(w, x, bias, y, rowBegin, rowEnd, cols, accumulate);
    for (int r = rowBegin; r < rowEnd;) {
        const int rows = rowEnd - r >= 4 ? 4 : 1;
        const std::uint16_t *block = w + std::size_t(r) * cols;
        for (int i0 = 0; i0 < m; i0 += 4) {
            const int inputs = std::min(4, m - i0);
            float out[4][4];
            if (rows == 4)
                matmulRowsAvx512<4>(block, cols, x + std::size_t(i0) * ldx, ldx, inputs, out);
            else
                matmulRowsAvx512<1>(block, cols, x + std::size_t(i0) * ldx, ldx, inputs, out);
            for (int i = 0; i < inputs; ++i)
                for (int p = 0; p < rows; ++p) {
                    float &target = y[std::size_t(i0 + i) * ldy + r + p];
                    target = (accumulate ? target : 0.0f) + out[p][i] + (bias ? bias[r + p] : 0.0f);
                }
        }
        r += rows;
    }
}

// One query's attention over blocks of binary16 keys and binary16 values, left unnormalised
// (see Kernels::attendF16); head widths that are not a multiple of sixteen take the eight-wide
// version.
void attendF16Avx512(const float *q, const std::uint16_t *keys, const std::uint16_t *values, int count, int headDim,
                     float scale, float *scratch, float *out, float *maxScore, float *sum)
{
    static_assert(kKeyBlock == 16, "a key block is one vector of sixteen");
    if (headDim % 16 != 0)
        return avx2Kernels()->attendF16(q, keys, values, count, headDim, scale, scratch, out, maxScore, sum);
    const int blocks = (count + kKeyBlock - 1) / kKeyBlock;
    const __m512 scaleV = _mm512_set1_ps(scale);
    for (int b = 0; b < blocks; ++b) {
        const std::uint16_t *block = keys + std::size_t(b) * headDim * kKeyBlock;
        // Four chains over the dimensions hide the latency of the multiply-adds.
        __m512 a0 = _mm512_setzero_ps(), a1 = _mm512_setzero_ps(), a2 = _mm512_setzero_ps(), a3 = _mm512_setzero_ps();
        for (int c = 0; c < headDim; c += 4) {
            const std::uint16_t *k0 = block + c * kKeyBlock;
            a0 = _mm512_fmadd_ps(_mm512_set1_ps(q[c]), loadHalf16(k0), a0);
            a1 = _mm512_fmadd_ps(_mm512_set1_ps(q[c + 1]), loadHalf16(k0 + kKeyBlock), a1);
            a2 = _mm512_fmadd_ps(_mm512_set1_ps(q[c + 2]), loadHalf16(k0 + 2 * kKeyBlock), a2);
            a3 = _mm512_fmadd_ps(_mm512_set1_ps(q[c + 3]), loadHalf16(k0 + 3 * kKeyBlock), a3);
        }
        const __m512 total = _mm512_add_ps(_mm512_add_ps(a0, a1), _mm512_add_ps(a2, a3));
        _mm512_storeu_ps(scratch + b * kKeyBlock, _mm512_mul_ps(total, scaleV));
    }
    *sum = exponentiateRow(scratch, count, *maxScore);
    const int width = headDim / 16;
    __m512 acc[4] = {_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps()};
    if (width == 4) {
        // The common head size: the whole output stays in registers across positions.
        for (int j = 0; j < count; ++j) {
            const __m512 e = _mm512_set1_ps(scratch[j]);
            const std::uint16_t *v = values + std::size_t(j) * 64;
            acc[0] = _mm512_fmadd_ps(e, loadHalf16(v), acc[0]);
            acc[1] = _mm512_fmadd_ps(e, loadHalf16(v + 16), acc[1]);
            acc[2] = _mm512_fmadd_ps(e, loadHalf16(v + 32), acc[2]);
            acc[3] = _mm512_fmadd_ps(e, loadHalf16(v + 48), acc[3]);
        }
        for (int t = 0; t < 4; ++t) _mm512_storeu_ps(out + 16 * t, acc[t]);
    } else {
        std::fill(out, out + headDim, 0.0f);
        for (int j = 0; j < count; ++j) {
            const __m512 e = _mm512_set1_ps(scratch[j]);
            const std::uint16_t *v = values + std::size_t(j) * headDim;
            for (int c = 0; c < headDim; c += 16)
                _mm512_storeu_ps(out + c, _mm512_fmadd_ps(e, loadHalf16(v + c), _mm512_loadu_ps(out + c)));
        }
    }
}

// The register tile of the large products: 12 rows × 32 columns, twenty-four accumulators;
// each row's value is broadcast straight from the packed A. B's strip in floats or, widened as
// each vector is loaded, in binary16.
template <typename B>
void gemmTileAvx512(int kc, const float *a, const B *b, float *c, int ldc, bool accumulate)
{
    constexpr int R = 12;
    avx512::prefetchTile<R>(c, ldc);
    const auto load = [](const B *at) {
        if constexpr (std::is_same_v<B, float>)
            return _mm512_load_ps(at);
        else
            return loadHalf16(at);
    };
    __m512 t0[R], t1[R];
#pragma GCC unroll 12
    for (int i = 0; i < R; ++i) t0[i] = t1[i] = _mm512_setzero_ps();
    for (int p = 0; p < kc; ++p, a += R, b += 32) {
        const __m512 b0 = load(b), b1 = load(b + 16);
#pragma GCC unroll 12
        for (int i = 0; i < R; ++i) {
            const __m512 x = _mm512_set1_ps(a[i]);
            t0[i] = _mm512_fmadd_ps(x, b0, t0[i]);
            t1[i] = _mm512_fmadd_ps(x, b1, t1[i]);
        }
    }
    avx512::storeTile(t0, t1, c, ldc, accumulate);
}

void widenAvx512(const std::uint16_t *in, float *out, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) _mm512_storeu_ps(out + i, loadHalf16(in + i));
    for (; i < n; ++i) out[i] = _cvtsh_ss(in[i]);
}

} // namespace

GemmMicrokernel avx512Gemm()
{
    GemmMicrokernel mk{12, 32, gemmTileAvx512<float>, widenAvx512};
    mk.halfTile = gemmTileAvx512<std::uint16_t>;
    return mk;
}

GeluInPlace avx512Gelu()
{
    return geluAvx512;
}

AttendRows avx512AttendRows()
{
    return attendRowsAvx512;
}
AttendF16 avx512AttendF16()
{
    return attendF16Avx512;
}
MatvecF16 avx512MatvecF16()
{
    return matvecF16Avx512;
}
MatmulF16 avx512MatmulF16()
{
    return matmulF16Avx512;
}

} // namespace klarinto::asr
