#pragma once

// Shared by the translation units built for AVX-512 only (kernels_avx512.cpp, kernels_bf16.cpp).

#include <immintrin.h>

#include <cstddef>

namespace klarinto::asr::avx512 {

// Asks for the R rows of 32 floats that a tile ends on (three lines where a row straddles
// them) while its depth steps run: C is far larger than the caches, and a tile that waits
// for its rows only at its end stalls on every one of them.
template <int R>
static inline void prefetchTile(const float *c, int ldc)
{
#pragma GCC unroll 16
    for (int i = 0; i < R; ++i) {
        const char *row = reinterpret_cast<const char *>(c + std::size_t(i) * ldc);
        _mm_prefetch(row, _MM_HINT_T0);
        _mm_prefetch(row + 64, _MM_HINT_T0);
        _mm_prefetch(row + 127, _MM_HINT_T0);
    }
}

// The end of an R × 32 register tile of the large products, in float32 or in bfloat16 alike:
// row i is t0[i] (columns 0–15) and t1[i] (16–31), stored to c (ldc apart), added to what is
// there with accumulate. Internal linkage: each unit keeps its own copy for its own target.
template <int R>
static inline void storeTile(__m512 (&t0)[R], __m512 (&t1)[R], float *c, int ldc, bool accumulate)
{
#pragma GCC unroll 16
    for (int i = 0; i < R; ++i) {
        float *row = c + std::size_t(i) * ldc;
        if (accumulate) {
            t0[i] = _mm512_add_ps(t0[i], _mm512_loadu_ps(row));
            t1[i] = _mm512_add_ps(t1[i], _mm512_loadu_ps(row + 16));
        }
        _mm512_storeu_ps(row, t0[i]);
        _mm512_storeu_ps(row + 16, t1[i]);
    }
}

} // namespace klarinto::asr::avx512
