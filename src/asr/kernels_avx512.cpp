// The encoder's attention for CPUs with AVX-512 (F, DQ). This file alone is compiled for those
// instructions; kernels() only hands it out after checking the CPU at run time.
//
// Attention has a reduction of only one head's width (64) for the scores and an output of only
// that width for the weighted sum, shapes a general matrix product runs far below its peak on;
// here both run from registers with the keys and values of one head kept in the cache.

#include "asr/kernels.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace klarinto::asr {

namespace {

// e^x for x in [−87, 88]: 2^n · p(r) with r = x − n·ln 2, |r| ≤ ln2/2; relative error ≈ 2e-7.
inline __m512 exp512(__m512 x) {
    x = _mm512_min_ps(_mm512_max_ps(x, _mm512_set1_ps(-87.0f)), _mm512_set1_ps(88.0f));
    const __m512 n = _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(1.44269504088896341f)),
                                          _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693359375f), x);
    r = _mm512_fnmadd_ps(n, _mm512_set1_ps(-2.12194440e-4f), r);
    __m512 p = _mm512_set1_ps(1.9875691500e-4f);
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.3981999507e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(8.3334519073e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(4.1665795894e-2f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.6666665459e-1f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(5.0000001201e-1f));
    p = _mm512_fmadd_ps(p, _mm512_mul_ps(r, r), _mm512_add_ps(r, _mm512_set1_ps(1.0f)));
    return _mm512_scalef_ps(p, n);
}

constexpr int kPanel = kAttentionKeyPanel;  // keys per panel: two vectors of sixteen

// Scores of R query rows against one panel of keys ([headDim][32]), scaled.
template <int R>
inline void scoreTile(const float* q, int ldq, const float* panel, int headDim, float scale, float* s, int lds) {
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
inline void weightedSumTile(const float* p, int ldp, const float* v, int n, const float* inverse, float* out,
                            int ldo) {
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
        for (int w = 0; w < W; ++w) _mm512_storeu_ps(out + std::size_t(r) * ldo + w * 16, _mm512_mul_ps(acc[r][w], scale));
    }
}

template <int W>
void weightedSumRows(const float* p, int ldp, const float* v, int n, int rows, const float* inverse, float* out,
                     int ldo) {
    constexpr int kRows = 6;
    int r = 0;
    for (; r + kRows <= rows; r += kRows)
        weightedSumTile<kRows, W>(p + std::size_t(r) * ldp, ldp, v, n, inverse + r, out + std::size_t(r) * ldo, ldo);
    const float* pr = p + std::size_t(r) * ldp;
    float* o = out + std::size_t(r) * ldo;
    switch (rows - r) {
    case 1: weightedSumTile<1, W>(pr, ldp, v, n, inverse + r, o, ldo); break;
    case 2: weightedSumTile<2, W>(pr, ldp, v, n, inverse + r, o, ldo); break;
    case 3: weightedSumTile<3, W>(pr, ldp, v, n, inverse + r, o, ldo); break;
    case 4: weightedSumTile<4, W>(pr, ldp, v, n, inverse + r, o, ldo); break;
    case 5: weightedSumTile<5, W>(pr, ldp, v, n, inverse + r, o, ldo); break;
    default: break;
    }
}

// Softmax numerators of one row in place (the first n entries); returns 1 / their sum.
float exponentiateRow(float* s, int n) {
    const __mmask16 tail = __mmask16((1u << (n % 16)) - 1);
    const int full = n / 16 * 16;
    __m512 maxV = _mm512_set1_ps(-INFINITY);
    for (int j = 0; j < full; j += 16) maxV = _mm512_max_ps(maxV, _mm512_loadu_ps(s + j));
    if (tail) maxV = _mm512_mask_max_ps(maxV, tail, maxV, _mm512_maskz_loadu_ps(tail, s + full));
    const __m512 m = _mm512_set1_ps(_mm512_reduce_max_ps(maxV));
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
    return 1.0f / _mm512_reduce_add_ps(sum);
}

void attendRowsAvx512(const float* q, int ldq, int rows, const float* keyPanels, const float* values, int n,
                      int headDim, float scale, float* scores, float* out, int ldo) {
    constexpr int kRows = 8;
    const int panels = (n + kPanel - 1) / kPanel, lds = panels * kPanel;
    // Panels outside, query rows inside: one panel of keys stays in the first-level cache
    // while every row meets it.
    for (int p = 0; p < panels; ++p) {
        const float* panel = keyPanels + std::size_t(p) * headDim * kPanel;
        int r = 0;
        for (; r + kRows <= rows; r += kRows)
            scoreTile<kRows>(q + std::size_t(r) * ldq, ldq, panel, headDim, scale, scores + std::size_t(r) * lds + p * kPanel, lds);
        const float* qr = q + std::size_t(r) * ldq;
        float* sr = scores + std::size_t(r) * lds + p * kPanel;
        switch (rows - r) {
        case 1: scoreTile<1>(qr, ldq, panel, headDim, scale, sr, lds); break;
        case 2: scoreTile<2>(qr, ldq, panel, headDim, scale, sr, lds); break;
        case 3: scoreTile<3>(qr, ldq, panel, headDim, scale, sr, lds); break;
        case 4: scoreTile<4>(qr, ldq, panel, headDim, scale, sr, lds); break;
        case 5: scoreTile<5>(qr, ldq, panel, headDim, scale, sr, lds); break;
        case 6: scoreTile<6>(qr, ldq, panel, headDim, scale, sr, lds); break;
        case 7: scoreTile<7>(qr, ldq, panel, headDim, scale, sr, lds); break;
        default: break;
        }
    }
    float inverse[256];
    for (int r0 = 0; r0 < rows; r0 += 256) {
        const int count = std::min(256, rows - r0);
        for (int r = 0; r < count; ++r) inverse[r] = exponentiateRow(scores + std::size_t(r0 + r) * lds, n);
        const float* p = scores + std::size_t(r0) * lds;
        float* o = out + std::size_t(r0) * ldo;
        switch (headDim / 16) {
        case 1: weightedSumRows<1>(p, lds, values, n, count, inverse, o, ldo); break;
        case 2: weightedSumRows<2>(p, lds, values, n, count, inverse, o, ldo); break;
        case 3: weightedSumRows<3>(p, lds, values, n, count, inverse, o, ldo); break;
        default: weightedSumRows<4>(p, lds, values, n, count, inverse, o, ldo); break;
        }
    }
}

}  // namespace

AttendRows avx512AttendRows() { return attendRowsAvx512; }

}  // namespace klarinto::asr
