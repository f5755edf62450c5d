#include "asr/gemm.h"

#include "asr/kernels.h"
#include "asr/thread_pool.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

namespace klarinto::asr {

namespace {

// Block sizes: a task's packed A (about 120 rows × 256) and packed B (256 × 256) stay in a
// core's L2 together, one B strip (256 × nr) in its L1 while the A strips stream past it.
constexpr int kDepthBlock = 256, kColumnBlock = 256, kRowBlock = 120;
constexpr int kMaxTile = 16 * 64;

struct PackBuffers {
    float *a = nullptr, *b = nullptr;
    std::size_t aSize = 0, bSize = 0;
    ~PackBuffers()
    {
        std::free(a);
        std::free(b);
    }
    static float *reserve(float *&buffer, std::size_t &size, std::size_t needed)
    {
        if (size < needed) {
            std::free(buffer);
            buffer = static_cast<float *>(std::aligned_alloc(64, (needed * sizeof(float) + 63) / 64 * 64));
            size = buffer ? needed : 0;
            if (!buffer) throw std::bad_alloc();
        }
        return buffer;
    }
};

// A's rows in strips of mr, each [kc][mr], scaled by alpha; rows past `rows` are zero.
void packA(const float *a, int lda, int rows, int kc, int mr, float alpha, float *out)
{
    for (int i0 = 0; i0 < rows; i0 += mr, out += std::size_t(kc) * mr)
        for (int i = 0; i < mr; ++i) {
            if (i0 + i >= rows) {
                for (int p = 0; p < kc; ++p) out[p * mr + i] = 0.0f;
                continue;
            }
            const float *row = a + std::size_t(i0 + i) * lda;
            for (int p = 0; p < kc; ++p) out[p * mr + i] = alpha * row[p];
        }
}

// B's columns [j0, j0 + cols) over depth [p0, p0 + kc) in strips of nr, each [kc][nr];
// columns past `cols` are zero.
void packB(const GemmOperand &b, const GemmMicrokernel &mk, int j0, int cols, int p0, int kc, float *out)
{
    const int nr = mk.nr;
    for (int s = 0; s * nr < cols; ++s, out += std::size_t(kc) * nr) {
        const int first = j0 + s * nr, width = std::min(nr, cols - s * nr);
        switch (b.layout) {
        case GemmOperand::Layout::panels: {
            const PanelWeights &w = *b.panels;
            mk.widen(w.data + (std::size_t(first / nr) * w.k + p0) * nr, out, std::size_t(kc) * nr);
            break;
        }
        case GemmOperand::Layout::plain:
            for (int p = 0; p < kc; ++p) {
                const float *row = b.data + std::size_t(p0 + p) * b.ld + first;
                std::copy_n(row, width, out + std::size_t(p) * nr);
                std::fill(out + std::size_t(p) * nr + width, out + std::size_t(p + 1) * nr, 0.0f);
            }
            break;
        case GemmOperand::Layout::transposed:
            for (int j = 0; j < nr; ++j) {
                if (j >= width) {
                    for (int p = 0; p < kc; ++p) out[p * nr + j] = 0.0f;
                    continue;
                }
                const float *column = b.data + std::size_t(first + j) * b.ld + p0;
                for (int p = 0; p < kc; ++p) out[p * nr + j] = column[p];
            }
            break;
        }
    }
}

} // namespace

void packPanels(const std::function<const std::uint16_t *(int)> &row, int n, int k, int nr, std::uint16_t *out)
{
    assert(nr <= 64);
    const int panels = (n + nr - 1) / nr;
    computePool().parallelFor(std::size_t(panels), [&](std::size_t s) {
        std::uint16_t *panel = out + s * std::size_t(k) * nr;
        const std::uint16_t *rows[64];
        for (int j = 0; j < nr; ++j) rows[j] = int(s) * nr + j < n ? row(int(s) * nr + j) : nullptr;
        // Through the cache in steps of 64 values of each row, so reads and writes both stay local.
        constexpr int kStep = 64;
        for (int p0 = 0; p0 < k; p0 += kStep) {
            const int end = std::min(k, p0 + kStep);
            for (int j = 0; j < nr; ++j)
                for (int p = p0; p < end; ++p) panel[std::size_t(p) * nr + j] = rows[j] ? rows[j][p] : 0;
        }
    });
}

void gemm(const Kernels &kernels, int m, int n, int k, const float *a, int lda, const GemmOperand &b, float *c, int ldc,
          const GemmEpilogue &epilogue)
{
    const GemmMicrokernel &mk = kernels.gemm;
    const int mr = mk.mr, nr = mk.nr;
    assert(kColumnBlock % nr == 0 && mr * nr <= kMaxTile);
    assert(b.layout != GemmOperand::Layout::panels || b.panels->nr == nr);
    if (m <= 0 || n <= 0) return;
    const int mc = std::max(mr, kRowBlock / mr * mr), nc = kColumnBlock;
    const int rowBlocks = (m + mc - 1) / mc, columnBlocks = (n + nc - 1) / nc;
    // Consecutive tasks share a column block, so the threads running them meet the same
    // weights in the shared cache.
    computePool().parallelFor(std::size_t(rowBlocks) * columnBlocks, [&](std::size_t task) {
        const int i0 = int(task % std::size_t(rowBlocks)) * mc, j0 = int(task / std::size_t(rowBlocks)) * nc;
        const int rows = std::min(mc, m - i0), cols = std::min(nc, n - j0);
        float *cBlock = c + std::size_t(i0) * ldc + j0;
        if (k <= 0 && !epilogue.accumulate)
            for (int i = 0; i < rows; ++i) std::fill_n(cBlock + std::size_t(i) * ldc, cols, 0.0f);
        thread_local PackBuffers buffers;
        const int depth = std::min(k, kDepthBlock);
        float *aPack = PackBuffers::reserve(buffers.a, buffers.aSize, std::size_t((rows + mr - 1) / mr) * mr * depth);
        float *bPack = PackBuffers::reserve(buffers.b, buffers.bSize, std::size_t((cols + nr - 1) / nr) * nr * depth);
        for (int p0 = 0; p0 < k; p0 += kDepthBlock) {
            const int kc = std::min(kDepthBlock, k - p0);
            packA(a + std::size_t(i0) * lda + p0, lda, rows, kc, mr, epilogue.alpha, aPack);
            packB(b, mk, j0, cols, p0, kc, bPack);
            const bool accumulate = p0 > 0 || epilogue.accumulate;
            for (int s = 0; s * nr < cols; ++s) {
                const int width = std::min(nr, cols - s * nr);
                const float *bStrip = bPack + std::size_t(s) * kc * nr;
                for (int r = 0; r * mr < rows; ++r) {
                    const int height = std::min(mr, rows - r * mr);
                    const float *aStrip = aPack + std::size_t(r) * kc * mr;
                    float *tile = cBlock + std::size_t(r) * mr * ldc + s * nr;
                    if (height == mr && width == nr) {
                        mk.tile(kc, aStrip, bStrip, tile, ldc, accumulate);
                        continue;
                    }
                    alignas(64) float partial[kMaxTile];
                    mk.tile(kc, aStrip, bStrip, partial, nr, false);
                    for (int i = 0; i < height; ++i)
                        for (int j = 0; j < width; ++j)
                            tile[std::size_t(i) * ldc + j] =
                                (accumulate ? tile[std::size_t(i) * ldc + j] : 0.0f) + partial[i * nr + j];
                }
            }
        }
        // Bias and GELU while the block is still in the cache.
        if (epilogue.bias || epilogue.gelu)
            for (int i = 0; i < rows; ++i) {
                float *row = cBlock + std::size_t(i) * ldc;
                if (epilogue.bias)
                    for (int j = 0; j < cols; ++j) row[j] += epilogue.bias[j0 + j];
                if (epilogue.gelu) kernels.gelu(row, std::size_t(cols));
            }
    });
}

} // namespace klarinto::asr
