// Kernels for CPUs with AVX2, FMA and F16C. This file alone is compiled for those
// instructions; kernels() only hands these out after checking the CPU at run time.

#include "asr/kernels.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

namespace klarinto::asr {

namespace {

inline float horizontalSum(__m256 v)
{
    __m128 low = _mm256_castps256_ps128(v), high = _mm256_extractf128_ps(v, 1);
    low = _mm_add_ps(low, high);
    low = _mm_add_ps(low, _mm_movehl_ps(low, low));
    low = _mm_add_ss(low, _mm_shuffle_ps(low, low, 1));
    return _mm_cvtss_f32(low);
}

inline float horizontalMax(__m256 v)
{
    __m128 low = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    low = _mm_max_ps(low, _mm_movehl_ps(low, low));
    low = _mm_max_ss(low, _mm_shuffle_ps(low, low, 1));
    return _mm_cvtss_f32(low);
}

// e^x on the shared approximation (see exp_approximation).
inline __m256 exp256(__m256 x)
{
    namespace e = exp_approximation;
    x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(e::kLowest)), _mm256_set1_ps(e::kHighest));
    const __m256 n =
        _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(e::kLog2e)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(e::kLn2High), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(e::kLn2Low), r);
    __m256 p = _mm256_set1_ps(e::kCoefficients[0]);
#pragma GCC unroll 6
    for (int i = 1; i < 6; ++i) p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(e::kCoefficients[i]));
    p = _mm256_fmadd_ps(p, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
    const __m256i exponent = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(p, _mm256_castsi256_ps(exponent));
}

void layerNormAvx2(const float *x, const float *gain, const float *bias, float *y, int n)
{
    __m256 sum = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= n; i += 8) sum = _mm256_add_ps(sum, _mm256_loadu_ps(x + i));
    float total = horizontalSum(sum);
    for (; i < n; ++i) total += x[i];
    const float mean = total / float(n);
    const __m256 meanV = _mm256_set1_ps(mean);
    __m256 squares = _mm256_setzero_ps();
    for (i = 0; i + 8 <= n; i += 8) {
        const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(x + i), meanV);
        squares = _mm256_fmadd_ps(d, d, squares);
    }
    float variance = horizontalSum(squares);
    for (; i < n; ++i) variance += (x[i] - mean) * (x[i] - mean);
    const float scale = 1.0f / std::sqrt(variance / float(n) + 1e-5f);
    const __m256 scaleV = _mm256_set1_ps(scale);
    for (i = 0; i + 8 <= n; i += 8) {
        const __m256 d = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(x + i), meanV), scaleV);
        _mm256_storeu_ps(y + i, _mm256_fmadd_ps(d, _mm256_loadu_ps(gain + i), _mm256_loadu_ps(bias + i)));
    }
    for (; i < n; ++i) y[i] = (x[i] - mean) * scale * gain[i] + bias[i];
}

// GELU with erf from Abramowitz–Stegun 7.1.26 (absolute error below 1.5e-7).
void geluAvx2(float *x, std::size_t n)
{
    const __m256 half = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1.0f),
                 invSqrt2 = _mm256_set1_ps(0.70710678118654752f);
    const __m256 signMask = _mm256_set1_ps(-0.0f);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_loadu_ps(x + i);
        const __m256 z = _mm256_mul_ps(v, invSqrt2);
        const __m256 a = _mm256_andnot_ps(signMask, z);
        const __m256 t = _mm256_div_ps(one, _mm256_fmadd_ps(_mm256_set1_ps(0.3275911f), a, one));
        __m256 p = _mm256_set1_ps(1.061405429f);
        p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-1.453152027f));
        p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(1.421413741f));
        p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-0.284496736f));
        p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(0.254829592f));
        p = _mm256_mul_ps(p, t);
        const __m256 e = exp256(_mm256_sub_ps(_mm256_setzero_ps(), _mm256_mul_ps(a, a)));
        __m256 erfAbs = _mm256_fnmadd_ps(p, e, one);
        const __m256 erf = _mm256_or_ps(erfAbs, _mm256_and_ps(signMask, z));
        _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_mul_ps(half, v), _mm256_add_ps(one, erf)));
    }
    for (; i < n; ++i) x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * 0.70710678118654752f));
}

// Softmax numerators in place: x ← e^(x − max); returns their sum and sets the maximum.
float exponentiate(float *x, int n, float &maximum)
{
    __m256 maxV = _mm256_set1_ps(-INFINITY);
    int i = 0;
    for (; i + 8 <= n; i += 8) maxV = _mm256_max_ps(maxV, _mm256_loadu_ps(x + i));
    maximum = horizontalMax(maxV);
    for (; i < n; ++i) maximum = x[i] > maximum ? x[i] : maximum;
    const __m256 m = _mm256_set1_ps(maximum);
    __m256 sumV = _mm256_setzero_ps();
    for (i = 0; i + 8 <= n; i += 8) {
        const __m256 e = exp256(_mm256_sub_ps(_mm256_loadu_ps(x + i), m));
        _mm256_storeu_ps(x + i, e);
        sumV = _mm256_add_ps(sumV, e);
    }
    float sum = horizontalSum(sumV);
    for (; i < n; ++i) {
        x[i] = std::exp(x[i] - maximum);
        sum += x[i];
    }
    return sum;
}

void softmaxAvx2(float *x, int n)
{
    float maximum;
    const float sum = exponentiate(x, n, maximum);
    const __m256 inv = _mm256_set1_ps(1.0f / sum);
    int i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_loadu_ps(x + i), inv));
    for (; i < n; ++i) x[i] *= 1.0f / sum;
}

// The encoder's self-attention (AttendRows) in sixteen registers: scores of up to six query
// rows against half a panel of keys (sixteen positions) at a time, the softmax numerators in
// place, then their weighted sum of the values sixteen output columns at a time; no general
// product's packing of a head's keys and values for every block of query rows.
constexpr int kPanel = kAttentionKeyPanel;
// Query rows whose scores are taken together (a block of them is 16 KiB at the widest head).
constexpr int kQueryRowBlock = 64;

template <int R>
inline void scoreTileAvx2(const float *q, int ldq, const float *keys, int headDim, float *s, int lds)
{
    __m256 a0[R], a1[R];
#pragma GCC unroll 6
    for (int r = 0; r < R; ++r) a0[r] = a1[r] = _mm256_setzero_ps();
    for (int c = 0; c < headDim; ++c) {
        const __m256 k0 = _mm256_loadu_ps(keys + c * kPanel), k1 = _mm256_loadu_ps(keys + c * kPanel + 8);
#pragma GCC unroll 6
        for (int r = 0; r < R; ++r) {
            const __m256 qv = _mm256_broadcast_ss(q + r * ldq + c);
            a0[r] = _mm256_fmadd_ps(qv, k0, a0[r]);
            a1[r] = _mm256_fmadd_ps(qv, k1, a1[r]);
        }
    }
#pragma GCC unroll 6
    for (int r = 0; r < R; ++r) {
        _mm256_storeu_ps(s + r * lds, a0[r]);
        _mm256_storeu_ps(s + r * lds + 8, a1[r]);
    }
}

// out[r][0..16) = inverse[r] · Σ_j p[r][j]·v[j][0..16) for R rows; v rows are ldv apart.
template <int R>
inline void weightedSumTileAvx2(const float *p, int ldp, const float *v, int ldv, int n, const float *inverse,
                                float *out, int ldo)
{
    __m256 a0[R], a1[R];
#pragma GCC unroll 6
    for (int r = 0; r < R; ++r) a0[r] = a1[r] = _mm256_setzero_ps();
    for (int j = 0; j < n; ++j) {
        const __m256 v0 = _mm256_loadu_ps(v + std::size_t(j) * ldv), v1 = _mm256_loadu_ps(v + std::size_t(j) * ldv + 8);
#pragma GCC unroll 6
        for (int r = 0; r < R; ++r) {
            const __m256 pv = _mm256_broadcast_ss(p + std::size_t(r) * ldp + j);
            a0[r] = _mm256_fmadd_ps(pv, v0, a0[r]);
            a1[r] = _mm256_fmadd_ps(pv, v1, a1[r]);
        }
    }
#pragma GCC unroll 6
    for (int r = 0; r < R; ++r) {
        const __m256 scale = _mm256_set1_ps(inverse[r]);
        _mm256_storeu_ps(out + std::size_t(r) * ldo, _mm256_mul_ps(a0[r], scale));
        _mm256_storeu_ps(out + std::size_t(r) * ldo + 8, _mm256_mul_ps(a1[r], scale));
    }
}

// Runs tile<R>(row offset) over `rows` rows in groups of six and one group of the rest.
template <template <int> class Tile, typename... Args>
void overRows(int rows, Args... args)
{
    int r = 0;
    for (; r + 6 <= rows; r += 6) Tile<6>::run(r, args...);
    switch (rows - r) {
    case 1:
        Tile<1>::run(r, args...);
        break;
    case 2:
        Tile<2>::run(r, args...);
        break;
    case 3:
        Tile<3>::run(r, args...);
        break;
    case 4:
        Tile<4>::run(r, args...);
        break;
    case 5:
        Tile<5>::run(r, args...);
        break;
    default:
        break;
    }
}

template <int R>
struct ScoreRows {
    static void run(int r, const float *q, int ldq, const float *keys, int headDim, float *s, int lds)
    {
        scoreTileAvx2<R>(q + std::size_t(r) * ldq, ldq, keys, headDim, s + std::size_t(r) * lds, lds);
    }
};

template <int R>
struct WeightedSumRows {
    static void run(int r, const float *p, int ldp, const float *v, int ldv, int n, const float *inverse, float *out,
                    int ldo)
    {
        weightedSumTileAvx2<R>(p + std::size_t(r) * ldp, ldp, v, ldv, n, inverse + r, out + std::size_t(r) * ldo, ldo);
    }
};

void attendRowsAvx2(const float *q, int ldq, int rows, const float *keyPanels, const float *values, int n, int headDim,
                    float scale, float *scores, float *out, int ldo)
{
    const int panels = (n + kPanel - 1) / kPanel, lds = panels * kPanel;
    // The query rows lie 3·d apart in the projections' output, a stride that maps them all onto
    // a quarter of the first-level cache's sets, where they evict each other before the next
    // key panel meets them. Copied side by side, a block of them stays there. They are scaled
    // as they are copied (exact for the usual heads, whose scale is a power of two), so that the
    // tile needs no register for the scale: with one there, the compiler keeps a key vector on
    // the stack and every multiply-add waits for it.
    alignas(32) float block[kQueryRowBlock * 64];
    const __m256 scaleV = _mm256_set1_ps(scale);
    for (int r0 = 0; r0 < rows; r0 += kQueryRowBlock) {
        const int count = std::min(kQueryRowBlock, rows - r0);
        for (int r = 0; r < count; ++r)
            for (int c = 0; c < headDim; c += 8)
                _mm256_store_ps(block + std::size_t(r) * headDim + c,
                                _mm256_mul_ps(_mm256_loadu_ps(q + std::size_t(r0 + r) * ldq + c), scaleV));
        // Half panels outside, query rows inside: sixteen positions' keys stay in the
        // first-level cache while every row meets them.
        for (int p = 0; p < panels; ++p)
            for (int half = 0; half < 2; ++half)
                overRows<ScoreRows>(count, block, headDim, keyPanels + std::size_t(p) * headDim * kPanel + half * 16,
                                    headDim, scores + std::size_t(r0) * lds + std::size_t(p) * kPanel + half * 16, lds);
    }
    float inverse[256];
    for (int r0 = 0; r0 < rows; r0 += 256) {
        const int count = std::min(256, rows - r0);
        for (int r = 0; r < count; ++r) {
            float maximum;
            inverse[r] = 1.0f / exponentiate(scores + std::size_t(r0 + r) * lds, n, maximum);
        }
        for (int c = 0; c < headDim; c += 16)
            overRows<WeightedSumRows>(count, scores + std::size_t(r0) * lds, lds, values + c, headDim, n, inverse,
                                      out + std::size_t(r0) * ldo + c, ldo);
    }
}

float dotAvx2(const float *a, const float *b, int n)
{
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
        s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), s1);
    }
    for (; i + 8 <= n; i += 8) s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
    float sum = horizontalSum(_mm256_add_ps(s0, s1));
    for (; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

void axpyAvx2(float a, const float *x, float *y, int n)
{
    const __m256 av = _mm256_set1_ps(a);
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(y + i, _mm256_fmadd_ps(av, _mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i)));
    for (; i < n; ++i) y[i] += a * x[i];
}

inline __m256 loadHalf8(const std::uint16_t *p)
{
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

inline float halfScalar(std::uint16_t h)
{
    return _cvtsh_ss(h);
}

void matvecF16Avx2(const std::uint16_t *w, const float *x, const float *bias, float *y, int rowBegin, int rowEnd,
                   int cols, bool accumulate)
{
    auto finish = [&](int r, float sum) { y[r] = (accumulate ? y[r] : 0.0f) + sum + (bias ? bias[r] : 0.0f); };
    int r = rowBegin;
    // Four rows at a time share each load of x.
    for (; r + 4 <= rowEnd; r += 4) {
        const std::uint16_t *w0 = w + std::size_t(r) * cols;
        const std::uint16_t *w1 = w0 + cols;
        const std::uint16_t *w2 = w1 + cols;
        const std::uint16_t *w3 = w2 + cols;
        __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(), s3 = _mm256_setzero_ps();
        int c = 0;
        for (; c + 8 <= cols; c += 8) {
            const __m256 xv = _mm256_loadu_ps(x + c);
            s0 = _mm256_fmadd_ps(loadHalf8(w0 + c), xv, s0);
            s1 = _mm256_fmadd_ps(loadHalf8(w1 + c), xv, s1);
            s2 = _mm256_fmadd_ps(loadHalf8(w2 + c), xv, s2);
            s3 = _mm256_fmadd_ps(loadHalf8(w3 + c), xv, s3);
        }
        float t[4] = {horizontalSum(s0), horizontalSum(s1), horizontalSum(s2), horizontalSum(s3)};
        for (; c < cols; ++c) {
            t[0] += halfScalar(w0[c]) * x[c];
            t[1] += halfScalar(w1[c]) * x[c];
            t[2] += halfScalar(w2[c]) * x[c];
            t[3] += halfScalar(w3[c]) * x[c];
        }
        for (int k = 0; k < 4; ++k) finish(r + k, t[k]);
    }
    for (; r < rowEnd; ++r) {
        const std::uint16_t *row = w + std::size_t(r) * cols;
        __m256 s = _mm256_setzero_ps();
        int c = 0;
        for (; c + 8 <= cols; c += 8) s = _mm256_fmadd_ps(loadHalf8(row + c), _mm256_loadu_ps(x + c), s);
        float sum = horizontalSum(s);
        for (; c < cols; ++c) sum += halfScalar(row[c]) * x[c];
        finish(r, sum);
    }
}

// Two weight rows against up to four inputs per pass: each weight vector is converted once and
// used for every input, with the eight sums kept in registers.
template <int Inputs>
void matmulTile(const std::uint16_t *w0, const std::uint16_t *w1, const float *const *x, int cols, float (&out)[2][4])
{
    __m256 acc0[Inputs], acc1[Inputs];
    for (int i = 0; i < Inputs; ++i) acc0[i] = acc1[i] = _mm256_setzero_ps();
    int c = 0;
    for (; c + 8 <= cols; c += 8) {
        const __m256 a = loadHalf8(w0 + c), b = w1 ? loadHalf8(w1 + c) : _mm256_setzero_ps();
        for (int i = 0; i < Inputs; ++i) {
            const __m256 xv = _mm256_loadu_ps(x[i] + c);
            acc0[i] = _mm256_fmadd_ps(a, xv, acc0[i]);
            acc1[i] = _mm256_fmadd_ps(b, xv, acc1[i]);
        }
    }
    for (int i = 0; i < Inputs; ++i) {
        out[0][i] = horizontalSum(acc0[i]);
        out[1][i] = horizontalSum(acc1[i]);
        for (int t = c; t < cols; ++t) {
            out[0][i] += halfScalar(w0[t]) * x[i][t];
            if (w1) out[1][i] += halfScalar(w1[t]) * x[i][t];
        }
    }
}

void matmulF16Avx2(const std::uint16_t *w, const float *x, int m, int ldx, const float *bias, float *y, int ldy,
                   int rowBegin, int rowEnd, int cols, bool accumulate)
{
    if (m == 1) return matvecF16Avx2(w, x, bias, y, rowBegin, rowEnd, cols, accumulate);
    for (int r = rowBegin; r < rowEnd; r += 2) {
        const bool pair = r + 1 < rowEnd;
        const std::uint16_t *w0 = w + std::size_t(r) * cols;
        const std::uint16_t *w1 = pair ? w0 + cols : nullptr;
        for (int i0 = 0; i0 < m; i0 += 4) {
            const int group = std::min(4, m - i0);
            const float *inputs[4];
            for (int i = 0; i < group; ++i) inputs[i] = x + std::size_t(i0 + i) * ldx;
            float out[2][4];
            switch (group) {
            case 1:
                matmulTile<1>(w0, w1, inputs, cols, out);
                break;
            case 2:
                matmulTile<2>(w0, w1, inputs, cols, out);
                break;
            case 3:
                matmulTile<3>(w0, w1, inputs, cols, out);
                break;
            default:
                matmulTile<4>(w0, w1, inputs, cols, out);
                break;
            }
            for (int i = 0; i < group; ++i)
                for (int p = 0; p < (pair ? 2 : 1); ++p) {
                    float &target = y[std::size_t(i0 + i) * ldy + r + p];
                    target = (accumulate ? target : 0.0f) + out[p][i] + (bias ? bias[r + p] : 0.0f);
                }
        }
    }
}

void attendF16Avx2(const float *q, const std::uint16_t *keys, const std::uint16_t *values, int count, int headDim,
                   float scale, float *scratch, float *out, float *maxScore, float *sum)
{
    static_assert(kKeyBlock == 16, "a key block is two vectors of eight");
    const int blocks = (count + kKeyBlock - 1) / kKeyBlock;
    const __m256 scaleV = _mm256_set1_ps(scale);
    for (int b = 0; b < blocks; ++b) {
        const std::uint16_t *block = keys + std::size_t(b) * headDim * kKeyBlock;
        // Two chains (even and odd dimensions) hide the latency of the multiply-adds.
        __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), c0 = _mm256_setzero_ps(), c1 = _mm256_setzero_ps();
        int c = 0;
        for (; c + 2 <= headDim; c += 2) {
            const __m256 q0 = _mm256_broadcast_ss(q + c), q1 = _mm256_broadcast_ss(q + c + 1);
            const std::uint16_t *k0 = block + c * kKeyBlock;
            a0 = _mm256_fmadd_ps(q0, loadHalf8(k0), a0);
            a1 = _mm256_fmadd_ps(q0, loadHalf8(k0 + 8), a1);
            c0 = _mm256_fmadd_ps(q1, loadHalf8(k0 + kKeyBlock), c0);
            c1 = _mm256_fmadd_ps(q1, loadHalf8(k0 + kKeyBlock + 8), c1);
        }
        if (c < headDim) {
            const __m256 q0 = _mm256_broadcast_ss(q + c);
            a0 = _mm256_fmadd_ps(q0, loadHalf8(block + c * kKeyBlock), a0);
            a1 = _mm256_fmadd_ps(q0, loadHalf8(block + c * kKeyBlock + 8), a1);
        }
        _mm256_storeu_ps(scratch + b * kKeyBlock, _mm256_mul_ps(_mm256_add_ps(a0, c0), scaleV));
        _mm256_storeu_ps(scratch + b * kKeyBlock + 8, _mm256_mul_ps(_mm256_add_ps(a1, c1), scaleV));
    }
    float maximum;
    const float total = exponentiate(scratch, count, maximum);
    int j = 0;
    if (headDim == 64) {
        // The common head size: the whole output stays in registers across positions.
        __m256 acc[8];
        for (auto &a : acc) a = _mm256_setzero_ps();
        for (j = 0; j < count; ++j) {
            const __m256 e = _mm256_broadcast_ss(scratch + j);
            const std::uint16_t *v = values + std::size_t(j) * 64;
            for (int t = 0; t < 8; ++t) acc[t] = _mm256_fmadd_ps(e, loadHalf8(v + 8 * t), acc[t]);
        }
        for (int t = 0; t < 8; ++t) _mm256_storeu_ps(out + 8 * t, acc[t]);
    } else {
        std::fill(out, out + headDim, 0.0f);
        for (j = 0; j < count; ++j) {
            const __m256 e = _mm256_broadcast_ss(scratch + j);
            const std::uint16_t *v = values + std::size_t(j) * headDim;
            int c = 0;
            for (; c + 8 <= headDim; c += 8)
                _mm256_storeu_ps(out + c, _mm256_fmadd_ps(e, loadHalf8(v + c), _mm256_loadu_ps(out + c)));
            for (; c < headDim; ++c) out[c] += scratch[j] * halfScalar(v[c]);
        }
    }
    *maxScore = maximum;
    *sum = total;
}

// The register tile of the large products: 6 rows × 16 columns, twelve accumulators, over B's
// strip in floats or, widened as each vector is loaded, in binary16.
template <typename B>
void gemmTileAvx2(int kc, const float *a, const B *b, float *c, int ldc, bool accumulate)
{
    constexpr int R = 6;
    // C is far larger than the caches: its rows are asked for while the depth steps run, so
    // that the end of the tile does not stall on each of them (two lines where a row straddles).
#pragma GCC unroll 6
    for (int i = 0; i < R; ++i) {
        const char *row = reinterpret_cast<const char *>(c + std::size_t(i) * ldc);
        _mm_prefetch(row, _MM_HINT_T0);
        _mm_prefetch(row + 63, _MM_HINT_T0);
    }
    const auto load = [](const B *at) {
        if constexpr (std::is_same_v<B, float>)
            return _mm256_load_ps(at);
        else
            return loadHalf8(at);
    };
    __m256 t0[R], t1[R];
#pragma GCC unroll 6
    for (int i = 0; i < R; ++i) t0[i] = t1[i] = _mm256_setzero_ps();
    for (int p = 0; p < kc; ++p, a += R, b += 16) {
        const __m256 b0 = load(b), b1 = load(b + 8);
#pragma GCC unroll 6
        for (int i = 0; i < R; ++i) {
            const __m256 x = _mm256_broadcast_ss(a + i);
            t0[i] = _mm256_fmadd_ps(x, b0, t0[i]);
            t1[i] = _mm256_fmadd_ps(x, b1, t1[i]);
        }
    }
#pragma GCC unroll 6
    for (int i = 0; i < R; ++i) {
        float *row = c + std::size_t(i) * ldc;
        if (accumulate) {
            t0[i] = _mm256_add_ps(t0[i], _mm256_loadu_ps(row));
            t1[i] = _mm256_add_ps(t1[i], _mm256_loadu_ps(row + 8));
        }
        _mm256_storeu_ps(row, t0[i]);
        _mm256_storeu_ps(row + 8, t1[i]);
    }
}

void widenAvx2(const std::uint16_t *in, float *out, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(out + i, loadHalf8(in + i));
    for (; i < n; ++i) out[i] = halfScalar(in[i]);
}

const Kernels kAvx2 = {"avx2",
                       layerNormAvx2,
                       geluAvx2,
                       softmaxAvx2,
                       dotAvx2,
                       axpyAvx2,
                       matvecF16Avx2,
                       matmulF16Avx2,
                       attendF16Avx2,
                       attendRowsAvx2,
                       {6, 16, gemmTileAvx2<float>, widenAvx2, GemmMicrokernel::Format::float32, nullptr, nullptr,
                        nullptr, gemmTileAvx2<std::uint16_t>},
                       {6, 16, gemmTileAvx2<float>, widenAvx2, GemmMicrokernel::Format::float32, nullptr, nullptr,
                        nullptr, gemmTileAvx2<std::uint16_t>}};

} // namespace

const Kernels *avx2Kernels()
{
    return &kAvx2;
}

} // namespace klarinto::asr
