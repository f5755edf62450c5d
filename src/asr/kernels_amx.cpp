// The large products on AMX tiles (Intel's Advanced Matrix Extensions): one TDPBUSD multiplies a
// 16 × 64 tile of unsigned bytes by a 16 × 64 tile of signed bytes (sixteen groups of four depth
// steps by sixteen columns) into sixteen by sixteen 32-bit sums, and one TDPBF16PS does the same
// for bfloat16 pairs into float32 sums. This file alone is compiled for those instructions; the
// sets are handed out only when the CPU reports AMX-TILE, AMX-INT8 and AMX-BF16 and Linux has
// granted this process the tile data state (amxPermitted).
//
// The tile configuration is per thread: every tile call loads its own before its first tile
// instruction, so a pool thread may run any product in any order.

#include "asr/gemm.h"
#include "asr/quantised.h"

#include <immintrin.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cpuid.h>
#include <cstring>

namespace klarinto::asr {

void quantiseRowsAvx512(const float *a, int lda, int rows, int k, float alpha, std::uint8_t *out, std::size_t ldo,
                        float *scales);

namespace {

// LDTILECFG's 64-byte operand: palette 1, then bytes per row and rows of tiles 0–7.
struct alignas(64) TileConfig {
    std::uint8_t palette = 1;
    std::uint8_t startRow = 0;
    std::uint8_t reserved0[14] = {};
    std::uint16_t bytesPerRow[16] = {};
    std::uint8_t rows[16] = {};
};
static_assert(sizeof(TileConfig) == 64);

// Every tile 16 rows of 64 bytes: the largest palette 1 allows.
const TileConfig &fullTiles()
{
    static const TileConfig config = [] {
        TileConfig c;
        for (int t = 0; t < 8; ++t) {
            c.bytesPerRow[t] = 64;
            c.rows[t] = 16;
        }
        return c;
    }();
    return config;
}

// 32 rows × 32 columns: tiles 0–3 hold the sums (rows 0–15 and 16–31 of columns 0–15, then of
// 16–31), 4 and 5 the two row halves of A's 64 depth steps, 6 and 7 the two strips of W. A group's
// sums go through memory once to be scaled into C.
void tileAmxInt8(const Int8TileArgs &t)
{
    _tile_loadconfig(&fullTiles());
    const bool two = t.width > 16;
    const int groups = (t.quads + kQuantGroupQuads - 1) / kQuantGroupQuads;
    alignas(64) std::int32_t sums[32][32];
    for (int g = 0; g < groups; ++g) {
        _tile_zero(0);
        _tile_zero(1);
        _tile_zero(2);
        _tile_zero(3);
        const int q0 = g * kQuantGroupQuads, q1 = std::min(t.quads, q0 + kQuantGroupQuads); // whole steps of 16 quads
        for (int q = q0; q < q1; q += 16) {
            const std::uint8_t *a = t.a + std::size_t(q) * 4;
            const std::int8_t *b = t.b + std::size_t(q) * 64;
            _tile_loadd(4, a, long(t.lda));
            _tile_loadd(5, a + 16 * t.lda, long(t.lda));
            _tile_loadd(6, b, 64);
            _tile_dpbusd(0, 4, 6);
            _tile_dpbusd(1, 5, 6);
            if (two) {
                _tile_loadd(7, b + t.bStride, 64);
                _tile_dpbusd(2, 4, 7);
                _tile_dpbusd(3, 5, 7);
            }
        }
        _tile_stored(0, &sums[0][0], 128);
        _tile_stored(1, &sums[16][0], 128);
        if (two) {
            _tile_stored(2, &sums[0][16], 128);
            _tile_stored(3, &sums[16][16], 128);
        }
        const bool add = g > 0 || t.accumulate;
        for (int s = 0; s < (two ? 2 : 1); ++s) {
            const int columns = std::min(16, t.width - 16 * s);
            const __mmask16 mask = columns >= 16 ? __mmask16(0xffff) : __mmask16((1u << columns) - 1);
            const __m512 ws = _mm512_loadu_ps(t.wScales + s * t.wStride + g * 16);
            const __m512i off = _mm512_loadu_si512(t.wOffsets + s * t.wStride + g * 16);
            for (int i = 0; i < t.rows; ++i) {
                const __m512 rowScale = _mm512_set1_ps(t.aScales[std::size_t(i) * t.aScaleStride + g]);
                float *row = t.c + std::size_t(i) * t.ldc + 16 * s;
                __m512 v = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_sub_epi32(_mm512_load_si512(&sums[i][16 * s]), off)),
                                         _mm512_mul_ps(rowScale, ws));
                if (add) v = _mm512_add_ps(_mm512_maskz_loadu_ps(mask, row), v);
                _mm512_mask_storeu_ps(row, mask, v);
            }
        }
    }
}

// The bfloat16 tile, 16 rows × 32 columns over the gemm's pair layout. TDPBF16PS wants A row by
// row (a row's 16 pairs side by side) and the gemm packs A pair by pair ([pairs][16][2]), so each
// block of 16 pairs is transposed first, 32-bit element by element, into a tile-shaped buffer;
// B's packed strip ([pairs][32][2]) is already the layout of the instruction's right operand.
// Depths that are no multiple of 16 pairs end with a block copied and padded with zeros.
void pairTileAmx(int pairs, const std::uint16_t *a, const std::uint16_t *b, float *c, int ldc, bool accumulate)
{
    _tile_loadconfig(&fullTiles());
    const long cStride = long(ldc) * long(sizeof(float));
    if (accumulate) {
        _tile_loadd(0, c, cStride);
        _tile_loadd(1, c + 16, cStride);
    } else {
        _tile_zero(0);
        _tile_zero(1);
    }
    alignas(64) std::uint32_t rows[16][16];
    alignas(64) std::uint32_t tail[16][32];
    const auto *pairsA = reinterpret_cast<const std::uint32_t *>(a);
    const auto *pairsB = reinterpret_cast<const std::uint32_t *>(b);
    const __m512i across = _mm512_mullo_epi32(_mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0),
                                              _mm512_set1_epi32(16));
    for (int p0 = 0; p0 < pairs; p0 += 16) {
        const int count = std::min(16, pairs - p0);
        const std::uint32_t *block = pairsA + std::size_t(p0) * 16;
        const __mmask16 valid = count == 16 ? __mmask16(0xffff) : __mmask16((1u << count) - 1);
        for (int i = 0; i < 16; ++i)
            _mm512_store_si512(rows[i],
                               _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), valid, across, block + i, 4));
        _tile_loadd(2, rows, 64);
        const std::uint32_t *right = pairsB + std::size_t(p0) * 32;
        if (count < 16) {
            std::memset(tail, 0, sizeof tail);
            std::memcpy(tail, right, std::size_t(count) * 32 * sizeof(std::uint32_t));
            right = &tail[0][0];
        }
        _tile_loadd(3, right, 128);
        _tile_loadd(4, right + 16, 128);
        _tile_dpbf16ps(0, 2, 3);
        _tile_dpbf16ps(1, 2, 4);
    }
    _tile_stored(0, c, cStride);
    _tile_stored(1, c + 16, cStride);
}

// CPUID leaf 7: AMX-BF16 (EDX bit 22), AMX-TILE (24), AMX-INT8 (25).
bool cpuReportsAmx()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, a, b, c, d);
    return (d >> 22 & 1) && (d >> 24 & 1) && (d >> 25 & 1);
}

} // namespace

// Linux hands out the tiles' 8 KiB of register state only to a process that asks for it
// (arch_prctl ARCH_REQ_XCOMP_PERM for XFEATURE_XTILEDATA); without the grant the first tile
// instruction kills the process. Asked once.
bool amxPermitted()
{
    static const bool permitted = [] {
        if (!cpuReportsAmx()) return false;
        constexpr int kArchGetXcompPerm = 0x1022, kArchReqXcompPerm = 0x1023, kXfeatureXtiledata = 18;
        if (::syscall(SYS_arch_prctl, kArchReqXcompPerm, kXfeatureXtiledata) != 0) return false;
        unsigned long features = 0;
        return ::syscall(SYS_arch_prctl, kArchGetXcompPerm, &features) == 0 && (features >> kXfeatureXtiledata & 1);
    }();
    return permitted;
}

const Int8Microkernel *amxInt8()
{
    static const Int8Microkernel kernel = {"amx-int8", 32, tileAmxInt8, quantiseRowsAvx512};
    return &kernel;
}

GemmMicrokernel amxBf16Gemm(GemmMicrokernel pairs)
{
    pairs.mr = 16;
    pairs.nr = 32;
    pairs.pairTile = pairTileAmx;
    return pairs;
}

} // namespace klarinto::asr
