/*
 * Multiplies float matrices through 8-bit integers. Weights are rounded into strips of 16 columns
 * inside a caller's buffer, with a scale and an offset per column and depth group; the returned
 * struct points into that buffer, which therefore has to outlive it. A product then rounds its
 * left matrix row by row, splits C into rectangles that run as pool tasks, and has the kernel's
 * tile function sum the depth groups in float. Bias and gelu come last, on finished sums.
 */
#include "asr/quantised.h"

#include "asr/half.h"
#include "asr/kernels.h"
#include "asr/thread_pool.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <vector>

namespace klarinto::asr {

namespace {

std::size_t roundUp64(std::size_t bytes)
{
    return (bytes + 63) / 64 * 64;
}

// The 8-bit value of x at a group's 127 / largest magnitude (0 when the group is all zero).
inline int quantiseValue(float x, float inverse)
{
    // With a largest magnitude of 2, inverse is 63.5, so -1 becomes -63.5 and rounds to the even
    // -64 in the default rounding mode. The clamp keeps -128 out, so adding 128 later gives 1 to
    // 255.
    return int(std::clamp(std::nearbyint(x * inverse), -127.0f, 127.0f));
}

void quantiseRowsReference(const float *a, int lda, int rows, int k, float alpha, std::uint8_t *out, std::size_t ldo,
                           float *scales)
{
    const int groups = (k + kQuantGroup - 1) / kQuantGroup;
    for (int i = 0; i < rows; ++i) {
        const float *row = a + std::size_t(i) * lda;
        std::uint8_t *q = out + std::size_t(i) * ldo;
        // 128 stands for zero, so the bytes from k up to ldo read as zero activations.
        std::fill(q, q + ldo, std::uint8_t(128));
        for (int g = 0; g < groups; ++g) {
            const int begin = g * kQuantGroup, end = std::min(k, begin + kQuantGroup);
            float largest = 0.0f;
            for (int p = begin; p < end; ++p) largest = std::max(largest, std::abs(row[p]));
            // An all-zero group gets inverse 0 and scale 0, which avoids a division by zero and
            // still restores to zeros.
            const float inverse = largest > 0.0f ? 127.0f / largest : 0.0f;
            // alpha enters through the scale alone; the stored bytes do not depend on it.
            scales[std::size_t(i) * groups + g] = alpha * (largest / 127.0f);
            for (int p = begin; p < end; ++p) q[p] = std::uint8_t(quantiseValue(row[p], inverse) + 128);
        }
    }
}

void tileReference(const Int8TileArgs &t)
{
    const int groups = (t.quads + kQuantGroupQuads - 1) / kQuantGroupQuads;
    for (int s = 0; s < 2 && s * kQuantStrip < t.width; ++s) {
        const std::int8_t *b = t.b + s * t.bStride;
        const float *wScales = t.wScales + s * t.wStride;
        const std::int32_t *wOffsets = t.wOffsets + s * t.wStride;
        const int columns = std::min(kQuantStrip, t.width - s * kQuantStrip);
        for (int i = 0; i < t.rows; ++i)
            for (int j = 0; j < columns; ++j) {
                float &out = t.c[std::size_t(i) * t.ldc + s * kQuantStrip + j];
                for (int g = 0; g < groups; ++g) {
                    // A full group cannot overflow: 128 products of at most 255 × 127 add up to
                    // 4145280.
                    std::int32_t sum = 0;
                    for (int q = g * kQuantGroupQuads; q < std::min(t.quads, (g + 1) * kQuantGroupQuads); ++q)
                        for (int u = 0; u < 4; ++u)
                            sum += std::int32_t(t.a[std::size_t(i) * t.lda + std::size_t(q) * 4 + u]) *
                                   b[(std::size_t(q) * kQuantStrip + j) * 4 + u];
                    // Subtracting the offset undoes the 128 added to each activation. An
                    // activation of 3 is stored as 131; times a weight of 5 that is 655, and 655 -
                    // 128 × 5 = 15 = 3 × 5.
                    const float scale = t.aScales[std::size_t(i) * t.aScaleStride + g] * wScales[g * kQuantStrip + j];
                    const float value = float(sum - wOffsets[g * kQuantStrip + j]) * scale;
                    // Only the first group may overwrite C, and later groups add to it; otherwise
                    // just the last group's share would remain.
                    out = (g > 0 || t.accumulate ? out : 0.0f) + value;
                }
            }
    }
}

const Int8Microkernel kReference = {"reference", 4, tileReference, quantiseRowsReference};

} // namespace

const Int8Microkernel &referenceInt8()
{
    return kReference;
}

std::size_t quantisedBytes(int n, int k)
{
    // Values, scales and offsets follow one another, each rounded up to 64 bytes, and
    // quantiseWeights must place its pointers by the same sums. For n = 20 and k = 130 there are 2
    // strips of 3072 value bytes, then 256 bytes each of scales and offsets: 6656 in all.
    const QuantisedWeights shape{n, k};
    return roundUp64(std::size_t(shape.strips()) * shape.stripBytes()) +
           2 * roundUp64(std::size_t(shape.strips()) * shape.stripScales() * 4);
}

QuantisedWeights quantiseWeights(const Kernels &kernels, const std::uint16_t *w, int n, int k, int ld,
                                 std::byte *storage)
{
    QuantisedWeights q{n, k};
    const int strips = q.strips(), groups = q.groups();
    auto *values = reinterpret_cast<std::int8_t *>(storage);
    auto *scales = reinterpret_cast<float *>(storage + roundUp64(std::size_t(strips) * q.stripBytes()));
    auto *offsets = reinterpret_cast<std::int32_t *>(reinterpret_cast<std::byte *>(scales) +
                                                     roundUp64(std::size_t(strips) * q.stripScales() * 4));
    const Int8Microkernel &mk = kernels.int8 ? *kernels.int8 : kReference;
    const auto widen = kernels.float32Gemm.widen;
    // Each task writes one strip's own slices of the three arrays, so the tasks need no locking.
    computePool().parallelFor(std::size_t(strips), [&](std::size_t s) {
        std::int8_t *stripValues = values + s * q.stripBytes();
        float *stripScales = scales + s * q.stripScales();
        std::int32_t *stripOffsets = offsets + s * q.stripScales();
        // Clears the depth padding past k and the unused columns of the last strip, since the
        // loops below write real weights only.
        std::memset(stripValues, 0, q.stripBytes());
        thread_local std::vector<float> row, rowScales;
        thread_local std::vector<std::uint8_t> rounded;
        row.resize(std::size_t(k));
        rowScales.resize(std::size_t(groups));
        rounded.resize(std::size_t(k));
        for (int j = 0; j < kQuantStrip; ++j) {
            const int column = int(s) * kQuantStrip + j;
            // With n = 20 the second strip holds columns 16 to 19; its other 12 get zero scales
            // and offsets, so a kernel that computes them gets zeros.
            if (column >= n) {
                for (int g = 0; g < groups; ++g) stripScales[g * kQuantStrip + j] = 0.0f;
                for (int g = 0; g < groups; ++g) stripOffsets[g * kQuantStrip + j] = 0;
                continue;
            }
            const std::uint16_t *halves = w + std::size_t(column) * ld;
            if (widen)
                widen(halves, row.data(), std::size_t(k));
            else
                for (int p = 0; p < k; ++p) row[std::size_t(p)] = halfToFloat(halves[p]);
            // Rounded as an activation row is (unsigned, 128 added), then taken back to signed.
            mk.quantiseRows(row.data(), k, 1, k, 1.0f, rounded.data(), std::size_t(k), rowScales.data());
            for (int g = 0; g < groups; ++g) {
                std::int32_t sum = 0;
                for (int p = g * kQuantGroup; p < std::min(k, (g + 1) * kQuantGroup); ++p) {
                    const int value = int(rounded[std::size_t(p)]) - 128;
                    // Depth step p = 5 of column j = 2 lies in quad 1 and goes to byte (16 + 2) ×
                    // 4 + 1 = 73 of the strip.
                    stripValues[(std::size_t(p / 4) * kQuantStrip + j) * 4 + p % 4] = std::int8_t(value);
                    sum += value;
                }
                stripScales[g * kQuantStrip + j] = rowScales[std::size_t(g)];
                stripOffsets[g * kQuantStrip + j] = 128 * sum;
            }
        }
    });
    q.values = values;
    q.scales = scales;
    q.offsets = offsets;
    return q;
}

void dequantiseColumn(const QuantisedWeights &w, int j, float *out)
{
    // The values are stored signed, so the scale alone restores them and the offsets are not
    // needed. j must be below n.
    const int strip = j / kQuantStrip, column = j % kQuantStrip;
    const std::int8_t *values = w.values + std::size_t(strip) * w.stripBytes();
    const float *scales = w.scales + std::size_t(strip) * w.stripScales();
    for (int p = 0; p < w.k; ++p)
        out[p] = float(values[(std::size_t(p / 4) * kQuantStrip + column) * 4 + p % 4]) *
                 scales[(p / kQuantGroup) * kQuantStrip + column];
}

void gemmQuantised(const Kernels &kernels, int m, const float *a, int lda, const QuantisedWeights &w, float *c, int ldc,
                   const GemmEpilogue &epilogue)
{
    assert(kernels.int8);
    const Int8Microkernel &mk = *kernels.int8;
    const int n = w.n, mr = mk.mr, quads = w.quads(), groups = w.groups();
    if (m <= 0 || n <= 0) return;
    // A in 8 bits, padded to whole tiles with zero rows (128, scale 0).
    const std::size_t ldq = std::size_t(quads) * 4;
    const int paddedRows = (m + mr - 1) / mr * mr;
    thread_local std::vector<std::uint8_t> quantised;
    thread_local std::vector<float> rowScales;
    quantised.resize(std::size_t(paddedRows) * ldq);
    rowScales.resize(std::size_t(paddedRows) * groups);
    // The tasks capture these raw pointers because a thread_local vector named inside the lambda
    // would be the worker thread's own, not the one filled for this call.
    std::uint8_t *aq = quantised.data();
    float *as = rowScales.data();
    constexpr int kQuantiseRows = 16;
    computePool().parallelFor(std::size_t((m + kQuantiseRows - 1) / kQuantiseRows), [&](std::size_t block) {
        const int i0 = int(block) * kQuantiseRows, rows = std::min(kQuantiseRows, m - i0);
        mk.quantiseRows(a + std::size_t(i0) * lda, lda, rows, w.k, epilogue.alpha, aq + std::size_t(i0) * ldq, ldq,
                        as + std::size_t(i0) * groups);
    });
    std::fill(aq + std::size_t(m) * ldq, aq + std::size_t(paddedRows) * ldq, std::uint8_t(128));
    std::fill(as + std::size_t(m) * groups, as + std::size_t(paddedRows) * groups, 0.0f);

    // Tasks of about 120 rows by a share of the columns (pairs of strips), about four per pool
    // thread. Within a task, depth blocks of four groups: a pair of strips' block (32 × 512
    // bytes) stays in L1 while the rows' strips pass by.
    constexpr int kDepthGroups = 4, kPair = 2 * kQuantStrip;
    // With m = 1500, n = 1024, mr = 4 and a pool of 8 there are 375 row strips in 13 blocks of up
    // to 30. The target of 32 tasks then asks for 3 column blocks of up to 11 pairs, 39 tasks in
    // all.
    const int rowStrips = paddedRows / mr, stripsPerBlock = std::max(1, 120 / mr);
    const int rowBlocks = (rowStrips + stripsPerBlock - 1) / stripsPerBlock;
    const int pairs = (n + kPair - 1) / kPair, target = 4 * computePool().size();
    const int columnBlocks = std::min(pairs, std::max(1, (target + rowBlocks - 1) / rowBlocks));
    const int pairsPerBlock = (pairs + columnBlocks - 1) / columnBlocks;
    computePool().parallelFor(std::size_t(rowBlocks) * columnBlocks, [&](std::size_t task) {
        const int firstStrip = int(task % std::size_t(rowBlocks)) * stripsPerBlock;
        const int firstPair = int(task / std::size_t(rowBlocks)) * pairsPerBlock;
        const int i0 = firstStrip * mr, rows = std::min(stripsPerBlock * mr, m - i0);
        const int j0 = firstPair * kPair, cols = std::min(pairsPerBlock * kPair, n - j0);
        // Rounding up can leave a column block with nothing to do: 5 pairs in 4 blocks gives 2
        // pairs each, so the fourth would start at pair 6, past the end.
        if (rows <= 0 || cols <= 0) return;
        Int8TileArgs t;
        t.lda = ldq;
        t.aScaleStride = groups;
        t.bStride = w.stripBytes();
        t.wStride = w.stripScales();
        t.ldc = ldc;
        for (int g0 = 0; g0 < groups; g0 += kDepthGroups) {
            const int q0 = g0 * kQuantGroupQuads;
            t.quads = std::min(kDepthGroups * kQuantGroupQuads, quads - q0);
            // The caller's choice to overwrite C holds for the first depth block only; later
            // blocks must add to what it left.
            t.accumulate = g0 > 0 || epilogue.accumulate;
            for (int j = j0; j < j0 + cols; j += kPair) {
                const int strip = j / kQuantStrip;
                t.width = std::min(kPair, j0 + cols - j);
                // A quad takes 4 × 16 bytes in a strip, while scales and offsets advance by 16
                // elements per group, hence the different steps from q0 and g0.
                t.b = w.values + std::size_t(strip) * w.stripBytes() + std::size_t(q0) * 4 * kQuantStrip;
                t.wScales = w.scales + std::size_t(strip) * w.stripScales() + std::size_t(g0) * kQuantStrip;
                t.wOffsets = w.offsets + std::size_t(strip) * w.stripScales() + std::size_t(g0) * kQuantStrip;
                for (int i = i0; i < i0 + rows; i += mr) {
                    // Counts real rows only, so the padding rows of A never lead to writes past
                    // row m of C.
                    t.rows = std::min(mr, i0 + rows - i);
                    t.a = aq + std::size_t(i) * ldq + std::size_t(q0) * 4;
                    t.aScales = as + std::size_t(i) * groups + g0;
                    t.c = c + std::size_t(i) * ldc + j;
                    mk.tile(t);
                }
            }
        }
        // Gelu is not linear, so it has to wait until every depth block and the bias are in. The
        // task can apply both itself because no other task writes its rectangle of C.
        if (!epilogue.bias && !epilogue.gelu) return;
        for (int i = i0; i < i0 + rows; ++i) {
            float *row = c + std::size_t(i) * ldc + j0;
            if (epilogue.bias) kernels.axpy(1.0f, epilogue.bias + j0, row, cols);
            if (epilogue.gelu) kernels.gelu(row, std::size_t(cols));
        }
    });
}

} // namespace klarinto::asr
