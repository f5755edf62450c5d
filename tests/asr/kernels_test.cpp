#include "asr/gemm.h"
#include "asr/half.h"
#include "asr/kernels.h"
#include "asr/quantised.h"
#include "asr/thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <thread>

namespace klarinto::asr {
namespace {

std::vector<float> randomValues(std::size_t n, float scale, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, scale);
    std::vector<float> v(n);
    for (auto &x : v) x = normal(random);
    return v;
}

// The vector sets (AVX2, and the default set where it has wider kernels of its own) must agree
// with the scalar set, including the tails of odd sizes.
TEST(Kernels, VectorKernelsAgreeWithTheScalarOnes)
{
    if (!avx2Kernels() || &kernels() == &scalarKernels()) GTEST_SKIP() << "this CPU runs the scalar kernels only";
    const Kernels &slow = scalarKernels();
    for (const Kernels *fast : {avx2Kernels(), &kernels()}) {
        SCOPED_TRACE(fast->name);
        for (int n : {1, 7, 8, 9, 64, 100, 1283}) {
            const auto x = randomValues(std::size_t(n), 3.0f, unsigned(n));
            const auto g = randomValues(std::size_t(n), 1.0f, 2u), b = randomValues(std::size_t(n), 1.0f, 3u);
            std::vector<float> a(x.size()), e(x.size());
            fast->layerNorm(x.data(), g.data(), b.data(), a.data(), n);
            slow.layerNorm(x.data(), g.data(), b.data(), e.data(), n);
            for (int i = 0; i < n; ++i) ASSERT_NEAR(a[i], e[i], 1e-4f) << "layerNorm " << n;

            a = x, e = x;
            fast->gelu(a.data(), a.size());
            slow.gelu(e.data(), e.size());
            for (int i = 0; i < n; ++i) ASSERT_NEAR(a[i], e[i], 1e-5f * (1 + std::abs(x[i]))) << "gelu " << x[i];

            auto big = x;
            for (auto &v : big) v *= 10; // wide range: exp must neither overflow nor lose the maximum
            a = big, e = big;
            fast->softmax(a.data(), n);
            slow.softmax(e.data(), n);
            for (int i = 0; i < n; ++i) ASSERT_NEAR(a[i], e[i], 1e-6f + 1e-5f * e[i]) << "softmax " << n;

            EXPECT_NEAR(fast->dot(x.data(), g.data(), n), slow.dot(x.data(), g.data(), n), 1e-3f);
        }
    }
}

// Attention over binary16 keys in blocks of 16 and values: the scalar kernel against a plain
// softmax, and the vector kernel against the scalar one, for head sizes with and without the
// register-held fast path and position counts around the block size.
TEST(Kernels, AttentionOverBlockedKeysIsASoftmaxWeightedSumOfTheValues)
{
    const Kernels &slow = scalarKernels();
    const Kernels *fast = avx2Kernels() && &kernels() != &scalarKernels() ? avx2Kernels() : nullptr;
    for (int headDim : {16, 64, 24}) {
        for (int count : {1, 15, 16, 17, 100}) {
            const int blocks = (count + kKeyBlock - 1) / kKeyBlock;
            const auto keyValues = randomValues(std::size_t(count) * headDim, 1.0f, unsigned(count * headDim));
            const auto valueValues = randomValues(keyValues.size(), 1.0f, unsigned(count + headDim));
            const auto q = randomValues(std::size_t(headDim), 1.0f, 5u);
            std::vector<std::uint16_t> keys(std::size_t(blocks) * headDim * kKeyBlock, floatToHalf(99.0f)), values;
            for (int j = 0; j < count; ++j)
                for (int c = 0; c < headDim; ++c)
                    keys[std::size_t(j / kKeyBlock) * headDim * kKeyBlock + c * kKeyBlock + j % kKeyBlock] =
                        floatToHalf(keyValues[std::size_t(j) * headDim + c]);
            for (float v : valueValues) values.push_back(floatToHalf(v));

            const float scale = 0.125f;
            std::vector<double> expected(static_cast<std::size_t>(headDim)), scores(static_cast<std::size_t>(count));
            double maximum = -INFINITY, total = 0;
            for (int j = 0; j < count; ++j) {
                double s = 0;
                for (int c = 0; c < headDim; ++c)
                    s += q[c] *
                         double(halfToFloat(
                             keys[std::size_t(j / kKeyBlock) * headDim * kKeyBlock + c * kKeyBlock + j % kKeyBlock]));
                scores[j] = scale * s;
                maximum = std::max(maximum, scores[j]);
            }
            for (int j = 0; j < count; ++j) {
                const double e = std::exp(scores[j] - maximum);
                total += e;
                for (int c = 0; c < headDim; ++c) expected[c] += e * halfToFloat(values[std::size_t(j) * headDim + c]);
            }
            for (const Kernels *set : {&slow, fast, &kernels()}) {
                if (!set) continue;
                std::vector<float> scratch(std::size_t(blocks) * kKeyBlock), out(std::size_t(headDim), 7.0f);
                float gotMax = 0, gotSum = 0;
                set->attendF16(q.data(), keys.data(), values.data(), count, headDim, scale, scratch.data(), out.data(),
                               &gotMax, &gotSum);
                ASSERT_NEAR(gotMax, maximum, 1e-4) << set->name << " " << headDim << " " << count;
                ASSERT_NEAR(gotSum, total, 1e-4 * total) << set->name;
                for (int c = 0; c < headDim; ++c)
                    ASSERT_NEAR(out[c] / gotSum, expected[c] / total, 1e-4)
                        << set->name << " " << headDim << " " << count;
            }
        }
    }
}

// The encoder's attention kernels (the default set's and the AVX2 one) against attention
// computed in double precision, for every supported head width, row counts around their tiles
// and the blocks of query rows they copy, and key counts around their panels.
TEST(Kernels, EncoderAttentionKernelMatchesPlainAttention)
{
    std::vector<AttendRows> kernelsToCheck;
    for (const Kernels *set : {&kernels(), avx2Kernels()})
        if (set && set->attendRows && std::ranges::find(kernelsToCheck, set->attendRows) == kernelsToCheck.end())
            kernelsToCheck.push_back(set->attendRows);
    if (kernelsToCheck.empty() || &kernels() == &scalarKernels())
        GTEST_SKIP() << "this CPU runs the encoder's attention as general products";
    for (const AttendRows attend : kernelsToCheck)
        for (int headDim : {16, 32, 48, 64}) {
            for (auto [rows, n] : {std::pair{1, 1}, {7, 31}, {13, 33}, {6, 100}, {20, 64}, {131, 40}}) {
                const int ldq = headDim + 3, ldo = headDim + 5;
                const auto q = randomValues(std::size_t(rows) * ldq, 1.0f, unsigned(rows + headDim));
                const auto keys = randomValues(std::size_t(n) * headDim, 1.0f, unsigned(n));
                const auto values = randomValues(std::size_t(n) * headDim, 1.0f, unsigned(n + 1));
                const int padded = (n + kAttentionKeyPanel - 1) / kAttentionKeyPanel * kAttentionKeyPanel;
                std::vector<float> panels(std::size_t(padded) * headDim, 0.0f);
                for (int t = 0; t < n; ++t)
                    for (int c = 0; c < headDim; ++c)
                        panels[std::size_t(t / kAttentionKeyPanel) * headDim * kAttentionKeyPanel +
                               c * kAttentionKeyPanel + t % kAttentionKeyPanel] = keys[std::size_t(t) * headDim + c];
                std::vector<float> scores(std::size_t(rows) * padded), out(std::size_t(rows) * ldo, 9.0f);
                const float scale = 0.125f;
                attend(q.data(), ldq, rows, panels.data(), values.data(), n, headDim, scale, scores.data(), out.data(),
                       ldo);
                for (int i = 0; i < rows; ++i) {
                    std::vector<double> s(static_cast<std::size_t>(n));
                    double maximum = -INFINITY, total = 0;
                    for (int t = 0; t < n; ++t) {
                        double dot = 0;
                        for (int c = 0; c < headDim; ++c)
                            dot += double(q[std::size_t(i) * ldq + c]) * keys[std::size_t(t) * headDim + c];
                        s[t] = scale * dot;
                        maximum = std::max(maximum, s[t]);
                    }
                    for (auto &v : s) total += (v = std::exp(v - maximum));
                    for (int c = 0; c < headDim; ++c) {
                        double expected = 0;
                        for (int t = 0; t < n; ++t) expected += s[t] / total * values[std::size_t(t) * headDim + c];
                        ASSERT_NEAR(out[std::size_t(i) * ldo + c], expected, 1e-5)
                            << headDim << " " << rows << " " << n;
                    }
                    EXPECT_EQ(out[std::size_t(i) * ldo + headDim], 9.0f) << "only the head's columns are written";
                }
            }
        }
}

// Every kernel set the CPU can run, the scalar one first, the bfloat16 one last.
std::vector<const Kernels *> runnableSets()
{
    std::vector<const Kernels *> sets = {&scalarKernels()};
    if (kernels().gemm.tile != scalarKernels().gemm.tile && avx2Kernels()) sets.push_back(avx2Kernels());
    if (kernels().gemm.tile && kernels().gemm.tile != sets.back()->gemm.tile) sets.push_back(&kernels());
    if (const Kernels *bf16 = bfloat16Kernels()) sets.push_back(bf16);
    return sets;
}

// The binary16 weight products of every set against the scalar ones: one input and up to nine
// (two groups of four and one), row ranges with a block of four rows and rows left over, row
// widths with and without a tail of a vector; rows outside the range are not written.
TEST(Kernels, EverySetsBinary16ProductsAgreeWithTheScalarOnes)
{
    const Kernels &slow = scalarKernels();
    for (const Kernels *set : runnableSets()) {
        for (int n : {7, 64, 100, 1283}) {
            constexpr int kRows = 9, kFirst = 1, kEnd = 8;
            std::vector<std::uint16_t> halves(std::size_t(n) * kRows);
            const auto w = randomValues(halves.size(), 0.5f, unsigned(n));
            for (std::size_t i = 0; i < halves.size(); ++i) halves[i] = floatToHalf(w[i]);
            const auto bias = randomValues(kRows, 1.0f, 3u);
            for (int m : {1, 2, 5, 9}) {
                const int ldx = n + 3;
                const auto inputs = randomValues(std::size_t(m) * ldx, 1.0f, unsigned(m));
                for (bool accumulate : {false, true}) {
                    std::vector<float> fast(std::size_t(m) * kRows, 1.5f), expected = fast;
                    set->matmulF16(halves.data(), inputs.data(), m, ldx, bias.data(), fast.data(), kRows, kFirst, kEnd,
                                   n, accumulate);
                    slow.matmulF16(halves.data(), inputs.data(), m, ldx, bias.data(), expected.data(), kRows, kFirst,
                                   kEnd, n, accumulate);
                    for (std::size_t i = 0; i < fast.size(); ++i)
                        ASSERT_NEAR(fast[i], expected[i], 1e-3f)
                            << set->name << " matmulF16 n=" << n << " m=" << m << " at " << i << accumulate;
                    EXPECT_EQ(fast[0], 1.5f) << "rows outside the range are not written";
                    if (m > 1) continue;
                    std::vector<float> vector(kRows, 1.5f);
                    set->matvecF16(halves.data(), inputs.data(), bias.data(), vector.data(), kFirst, kEnd, n,
                                   accumulate);
                    for (int r = 0; r < kRows; ++r)
                        ASSERT_NEAR(vector[r], expected[r], 1e-3f) << set->name << " matvecF16 n=" << n << accumulate;
                }
            }
        }
    }
}

// The error bound of a product term by term: float32 sets only round their sums (relative
// 1e-5 of Σ|a·b| leaves room for any order of summation). The bfloat16 set first rounds both
// operands to 8 significant bits, each off by at most 2⁻⁸ relatively, so a product is off by
// at most about 2⁻⁷; its bound is 2⁻⁷ of Σ|a·b| plus the same summation room.
double productTolerance(const Kernels &set, double magnitude)
{
    const bool bf16 = set.gemm.format == GemmMicrokernel::Format::bfloat16Pairs;
    return (bf16 ? std::ldexp(1.0, -7) * magnitude : 0.0) + 1e-5 * (magnitude + 4) + 1e-6;
}

struct ProductShape {
    int m, n, k, lda, ldc;
};

// C (ldc wide) after gemm against a double-precision product of A [m × k] (lda) and W [n × k], with
// the epilogue on what C held before; columns past n keep what they held.
void expectProduct(const Kernels &set, ProductShape shape, const std::vector<float> &a, const std::vector<float> &w,
                   const GemmEpilogue &e, const std::vector<float> &before, const std::vector<float> &c,
                   const std::string &what)
{
    const auto [m, n, k, lda, ldc] = shape;
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < ldc; ++j) {
            const float got = c[std::size_t(i) * ldc + j];
            if (j >= n) {
                ASSERT_EQ(got, before[std::size_t(i) * ldc + j]) << what << ": column past the product";
                continue;
            }
            double sum = 0, magnitude = 0;
            for (int p = 0; p < k; ++p) {
                sum += double(a[std::size_t(i) * lda + p]) * w[std::size_t(j) * k + p];
                magnitude += std::abs(double(a[std::size_t(i) * lda + p]) * w[std::size_t(j) * k + p]);
            }
            double expected =
                e.alpha * sum + (e.accumulate ? before[std::size_t(i) * ldc + j] : 0.0) + (e.bias ? e.bias[j] : 0.0);
            if (e.gelu) expected = 0.5 * expected * (1 + std::erf(expected / std::sqrt(2.0)));
            ASSERT_NEAR(got, expected, productTolerance(set, magnitude))
                << what << " m=" << m << " n=" << n << " k=" << k << " epilogue=" << e.accumulate << " at " << i << ","
                << j;
        }
}

// The blocked product against a double-precision one for every kernel set, every layout of
// B and every epilogue, on shapes that end inside a register tile and cross the row, column
// and depth blocks, with odd depths (a bfloat16 pair half empty). C is wider
// than the product: columns past n stay as they were.
void expectEveryLayoutsProduct(const Kernels *set)
{
    struct Shape {
        int m, n, k;
    };
    {
        const int mr = set->gemm.mr, nr = set->gemm.nr;
        // This CPU's own blocks, then blocks that split every shape unevenly (a depth of 40 that
        // 300 and 513 are no multiple of, single tiles).
        for (const GemmBlocks &blocks :
             {gemmBlocks(cpuCaches(), set->gemm), GemmBlocks{40, 3 * mr, 2 * nr}, GemmBlocks{8, mr, nr}})
            for (auto [m, n, k] : {Shape{1, 1, 1}, Shape{13, 33, 7}, Shape{121, 257, 300}, Shape{5, 40, 513}}) {
                const int lda = k + 3, ldc = n + 2;
                const auto a = randomValues(std::size_t(m) * lda, 1.0f, unsigned(m + k));
                const auto bias = randomValues(std::size_t(n), 1.0f, 17u);
                std::vector<std::uint16_t> halves(std::size_t(n) * k); // W [n × k]
                const auto wValues = randomValues(halves.size(), 0.5f, unsigned(n));
                std::vector<float> w(halves.size()), wt(halves.size()); // W as floats, and Wᵀ [k × n]
                for (std::size_t i = 0; i < halves.size(); ++i) {
                    halves[i] = floatToHalf(wValues[i]);
                    w[i] = halfToFloat(halves[i]);
                    wt[(i % k) * n + i / k] = w[i];
                }
                std::vector<GemmOperand> operands = {GemmOperand::weights(halves.data(), k),
                                                     GemmOperand::transposedOf(w.data(), k),
                                                     GemmOperand::plainOf(wt.data(), n)};
                // Packed at the tile's width as a model is, and at widths another set packed
                // for (its panels gathered, and split across strips).
                std::vector<std::vector<std::uint16_t>> packed;
                for (int width : {nr, 2 * nr, 24}) {
                    auto &panels = packed.emplace_back(weightPanelsSize(n, k, width), std::uint16_t(0x7e00));
                    packWeightPanels(halves.data(), k, n, k, width, 0, weightPanelStrips(n, width), panels.data());
                    operands.push_back(GemmOperand::panelsOf(panels.data(), k, width));
                }
                GemmEpilogue plainProduct, everything;
                everything.alpha = 0.5f;
                everything.bias = bias.data();
                everything.accumulate = true;
                everything.gelu = true;
                for (const auto &b : operands)
                    for (const GemmEpilogue &e : {plainProduct, everything}) {
                        const auto before = randomValues(std::size_t(m) * ldc, 1.0f, 23u);
                        auto c = before;
                        gemm(*set, blocks, m, n, k, a.data(), lda, b, c.data(), ldc, e);
                        const std::string what =
                            std::string(set->name) + " kc=" + std::to_string(blocks.kc) +
                            " mc=" + std::to_string(blocks.mc) + " nc=" + std::to_string(blocks.nc) +
                            " layout=" + std::to_string(int(b.layout)) + "/" + std::to_string(b.width);
                        expectProduct(*set, {m, n, k, lda, ldc}, a, w, e, before, c, what);
                        if (::testing::Test::HasFatalFailure()) return;
                    }
            }
    }
}

TEST(Gemm, EveryKernelSetComputesTheProductOfEveryLayout)
{
    for (const Kernels *set : runnableSets()) expectEveryLayoutsProduct(set);
}

// On weights packed at its tile's width a product takes one of two roads, measured once per tile
// (tileWidensHalves): the tiles read the binary16 weights in place, or they are widened into a
// float panel first. Which one a CPU takes depends on that timing, so each road is taken here on
// purpose, through copies of a set whose float tile or whose widening tile does its work four times
// over: the slower one always loses.
const GemmMicrokernel *g_timed = nullptr; // the tile the copies run

template <int Repeats>
void timedTile(int kc, const float *a, const float *b, float *c, int ldc, bool accumulate)
{
    alignas(64) float scratch[16 * 64];
    for (int i = 1; i < Repeats; ++i) g_timed->tile(kc, a, b, scratch, g_timed->nr, false);
    g_timed->tile(kc, a, b, c, ldc, accumulate);
}

template <int Repeats>
void timedHalfTile(int kc, const float *a, const std::uint16_t *b, float *c, int ldc, bool accumulate)
{
    alignas(64) float scratch[16 * 64];
    for (int i = 1; i < Repeats; ++i) g_timed->halfTile(kc, a, b, scratch, g_timed->nr, false);
    g_timed->halfTile(kc, a, b, c, ldc, accumulate);
}

TEST(Gemm, ProductsOnPackedWeightsAgreeOnBothRoads)
{
    int checked = 0;
    for (const Kernels *set : runnableSets()) {
        if (!set->gemm.halfTile || set->gemm.format != GemmMicrokernel::Format::float32) continue;
        ASSERT_LE(set->gemm.mr * set->gemm.nr, 16 * 64);
        g_timed = &set->gemm;
        Kernels inPlace = *set, widened = *set;
        inPlace.gemm.tile = timedTile<4>;
        inPlace.gemm.halfTile = timedHalfTile<1>;
        widened.gemm.tile = timedTile<1>;
        widened.gemm.halfTile = timedHalfTile<4>;
        ASSERT_TRUE(tileWidensHalves(inPlace.gemm));
        ASSERT_FALSE(tileWidensHalves(widened.gemm));
        expectEveryLayoutsProduct(&inPlace);
        expectEveryLayoutsProduct(&widened);
        ++checked;
    }
    if (checked == 0) GTEST_SKIP() << "no set with a binary16 tile runs here";
}

// Where the tiles read the weights in place and rows alone are split, the last columns of every
// row block run as tasks of their own, after the row blocks': those columns get their product and
// epilogue once, beside the rest. Three row strips per thread and twenty column strips, each
// product ending inside a register tile.
TEST(Gemm, TheLastColumnsOfEveryRowBlockAreComputedByTasksOfTheirOwn)
{
    constexpr int kThreads = 4;
    const int previousThreads = computePool().size();
    setComputeThreads(kThreads);
    struct Restore {
        int threads;
        ~Restore() { setComputeThreads(threads); }
    } restore{previousThreads};
    int checked = 0;
    for (const Kernels *set : runnableSets()) {
        if (!set->gemm.halfTile || set->gemm.format != GemmMicrokernel::Format::float32) continue;
        // The road that reads the weights in place, whatever this CPU would pick.
        g_timed = &set->gemm;
        Kernels inPlace = *set;
        inPlace.gemm.tile = timedTile<4>;
        inPlace.gemm.halfTile = timedHalfTile<1>;
        ASSERT_TRUE(tileWidensHalves(inPlace.gemm));
        const int mr = set->gemm.mr, nr = set->gemm.nr;
        const int m = 3 * kThreads * mr - 5, n = 20 * nr - 3, k = 300, lda = k + 1, ldc = n + 2;
        const GemmBlocks blocks = gemmBlocks(cpuCaches(), inPlace.gemm, true);
        const GemmSplit split = gemmSplit(inPlace.gemm, blocks, m, n, kThreads, true);
        ASSERT_TRUE(split.columnGroups == 1 && split.tailStrips > 0 && split.tailChunks > 0) << set->name;
        const auto a = randomValues(std::size_t(m) * lda, 1.0f, 41u);
        const auto bias = randomValues(std::size_t(n), 1.0f, 43u);
        const auto wValues = randomValues(std::size_t(n) * k, 0.5f, 47u);
        std::vector<std::uint16_t> halves(wValues.size());
        std::vector<float> w(wValues.size());
        for (std::size_t i = 0; i < halves.size(); ++i) {
            halves[i] = floatToHalf(wValues[i]);
            w[i] = halfToFloat(halves[i]);
        }
        std::vector<std::uint16_t> panels(weightPanelsSize(n, k, nr));
        packWeightPanels(halves.data(), k, n, k, nr, 0, weightPanelStrips(n, nr), panels.data());
        GemmEpilogue everything;
        everything.alpha = 0.5f;
        everything.bias = bias.data();
        everything.accumulate = true;
        everything.gelu = true;
        const auto before = randomValues(std::size_t(m) * ldc, 1.0f, 53u);
        auto c = before;
        gemm(inPlace, blocks, m, n, k, a.data(), lda, GemmOperand::panelsOf(panels.data(), k, nr), c.data(), ldc,
             everything);
        expectProduct(inPlace, {m, n, k, lda, ldc}, a, w, everything, before, c, set->name);
        ++checked;
    }
    if (checked == 0) GTEST_SKIP() << "no set with a binary16 tile runs here";
}

// A tile that widens binary16 weights as it loads them computes exactly what the tile computes
// from the same weights widened first (the same multiply-adds in the same order), whether or not
// a product picks it on this CPU; depths short, odd and past a block, C's rows apart.
TEST(Gemm, TilesOnBinary16WeightsMatchTheTilesOnFloats)
{
    int checked = 0;
    for (const Kernels *set : runnableSets()) {
        const GemmMicrokernel &mk = set->gemm;
        if (!mk.halfTile) continue;
        ++checked;
        for (int kc : {1, 7, 64, 300, 512}) {
            const int mr = mk.mr, nr = mk.nr, ldc = nr + 5;
            const auto a = randomValues(std::size_t(kc) * mr, 1.0f, unsigned(kc));
            const auto values = randomValues(std::size_t(kc) * nr, 1.0f, unsigned(kc + 1));
            // The float strip aligned as a packed panel is (the float tile loads it aligned).
            std::vector<std::uint16_t> halves(values.size());
            std::vector<float> storage(values.size() + 16);
            float *widened =
                reinterpret_cast<float *>((reinterpret_cast<std::uintptr_t>(storage.data()) + 63) / 64 * 64);
            for (std::size_t i = 0; i < values.size(); ++i) {
                halves[i] = floatToHalf(values[i]);
                widened[i] = halfToFloat(halves[i]);
            }
            for (bool accumulate : {false, true}) {
                const auto before = randomValues(std::size_t(mr) * ldc, 1.0f, 5u);
                auto expected = before, c = before;
                mk.tile(kc, a.data(), widened, expected.data(), ldc, accumulate);
                mk.halfTile(kc, a.data(), halves.data(), c.data(), ldc, accumulate);
                EXPECT_EQ(c, expected) << set->name << " kc=" << kc << (accumulate ? " accumulating" : "");
            }
        }
    }
    if (checked == 0) GTEST_SKIP() << "no set with a binary16 tile runs here";
}

// W [n × k] in 8 bits, with the storage it lies in.
struct Quantised {
    std::vector<std::byte> storage;
    QuantisedWeights weights;
    Quantised(const std::vector<std::uint16_t> &w, int n, int k) : storage(quantisedBytes(n, k) + 64)
    {
        auto *aligned =
            reinterpret_cast<std::byte *>((reinterpret_cast<std::uintptr_t>(storage.data()) + 63) / 64 * 64);
        weights = quantiseWeights(scalarKernels(), w.data(), n, k, k, aligned);
    }
};

// The largest magnitude of k values over each group of depth steps, / 127: the scales of the
// 8-bit products, one per group.
std::vector<double> groupScales(const float *values, int k)
{
    std::vector<double> scales(std::size_t((k + kQuantGroup - 1) / kQuantGroup));
    for (int p = 0; p < k; ++p)
        scales[std::size_t(p / kQuantGroup)] =
            std::max(scales[std::size_t(p / kQuantGroup)], std::abs(double(values[p])) / 127);
    return scales;
}

// An 8-bit set's product against the portable 8-bit one (the same integers: only the float
// sums' order may differ) and against the float product in double precision, where each term
// may be off by the rounding of both operands: |a|·wScale/2 + |w|·aScale/2 + aScale·wScale/4.
// Shapes end inside a tile and a strip, cross the depth blocks (four groups) and the row
// blocks, and have depths that are no multiple of four, of a group or of a tile's 64 steps;
// every epilogue; C is wider than the product and its columns past n stay as they were.
void expectInt8Product(const Kernels &set)
{
    ASSERT_NE(set.int8, nullptr);
    Kernels reference = scalarKernels();
    reference.int8 = &referenceInt8();
    struct Shape {
        int m, n, k;
    };
    for (auto [m, n, k] : {Shape{1, 1, 1}, Shape{13, 33, 7}, Shape{121, 257, 300}, Shape{5, 40, 513},
                           Shape{33, 16, 130}, Shape{250, 48, 1100}}) {
        const int lda = k + 3, ldc = n + 2;
        const auto a = randomValues(std::size_t(m) * lda, 1.0f, unsigned(m + k));
        const auto bias = randomValues(std::size_t(n), 1.0f, 17u);
        std::vector<std::uint16_t> halves(std::size_t(n) * k);
        const auto wValues = randomValues(halves.size(), 0.5f, unsigned(n));
        std::vector<float> w(halves.size());
        for (std::size_t i = 0; i < halves.size(); ++i) {
            halves[i] = floatToHalf(wValues[i]);
            w[i] = halfToFloat(halves[i]);
        }
        const Quantised q(halves, n, k);
        std::vector<std::vector<double>> rowScales, columnScales;
        for (int i = 0; i < m; ++i) rowScales.push_back(groupScales(a.data() + std::size_t(i) * lda, k));
        for (int j = 0; j < n; ++j) columnScales.push_back(groupScales(w.data() + std::size_t(j) * k, k));
        GemmEpilogue plainProduct, everything;
        everything.alpha = 0.5f;
        everything.bias = bias.data();
        everything.accumulate = true;
        everything.gelu = true;
        for (const GemmEpilogue &e : {plainProduct, everything}) {
            const auto before = randomValues(std::size_t(m) * ldc, 1.0f, 23u);
            auto c = before, expected = before;
            gemmQuantised(set, m, a.data(), lda, q.weights, c.data(), ldc, e);
            gemmQuantised(reference, m, a.data(), lda, q.weights, expected.data(), ldc, e);
            for (int i = 0; i < m; ++i)
                for (int j = 0; j < ldc; ++j) {
                    const std::size_t at = std::size_t(i) * ldc + j;
                    if (j >= n) {
                        ASSERT_EQ(c[at], before[at]) << set.name << " wrote a column past the product";
                        continue;
                    }
                    const float *row = a.data() + std::size_t(i) * lda, *column = w.data() + std::size_t(j) * k;
                    const auto &aScales = rowScales[std::size_t(i)], &wScales = columnScales[std::size_t(j)];
                    double sum = 0, magnitude = 0, rounding = 0;
                    for (int p = 0; p < k; ++p) {
                        const double aScale = aScales[std::size_t(p / kQuantGroup)],
                                     wScale = wScales[std::size_t(p / kQuantGroup)];
                        sum += double(row[p]) * column[p];
                        magnitude += std::abs(double(row[p]) * column[p]);
                        rounding +=
                            std::abs(row[p]) * wScale / 2 + std::abs(column[p]) * aScale / 2 + aScale * wScale / 4;
                    }
                    const double linear =
                        e.alpha * sum + (e.accumulate ? before[at] : 0.0) + (e.bias ? e.bias[j] : 0.0);
                    const double exact = e.gelu ? 0.5 * linear * (1 + std::erf(linear / std::sqrt(2.0))) : linear;
                    const std::string where = std::string(set.name) + " m=" + std::to_string(m) +
                                              " n=" + std::to_string(n) + " k=" + std::to_string(k) + " at " +
                                              std::to_string(i) + "," + std::to_string(j) +
                                              (e.accumulate ? " with the epilogue" : "");
                    // GELU's slope is below 1.13, so the bound carries through it.
                    ASSERT_NEAR(c[at], exact, 1.13 * e.alpha * rounding + 1e-5 * (magnitude + 4)) << where;
                    ASSERT_NEAR(c[at], expected[at], 1e-5 * (magnitude + 4) + 1e-6)
                        << where << " (against the reference)";
                }
        }
    }
}

TEST(Int8, EverySetComputesTheProductWithinItsRounding)
{
    bool any = false;
    for (const char *name : {"int8-avx512vnni", "int8-avxvnni"})
        if (const Kernels *set = kernelSetNamed(name)) {
            any = true;
            expectInt8Product(*set);
        }
    Kernels reference = scalarKernels();
    reference.int8 = &referenceInt8();
    expectInt8Product(reference);
    if (!any) GTEST_SKIP() << "this CPU has no VNNI (AVX512-VNNI or AVX-VNNI): only the portable 8-bit product ran";
}

// The weights' 8-bit form read back: each value within half its group's scale.
TEST(Int8, AWeightColumnReadsBackWithinHalfItsScale)
{
    const int n = 19, k = 300;
    std::vector<std::uint16_t> halves(std::size_t(n) * k);
    const auto values = randomValues(halves.size(), 0.5f, 5u);
    for (std::size_t i = 0; i < halves.size(); ++i) halves[i] = floatToHalf(values[i]);
    const Quantised q(halves, n, k);
    std::vector<float> column(static_cast<std::size_t>(k)), original(static_cast<std::size_t>(k));
    for (int j = 0; j < n; ++j) {
        dequantiseColumn(q.weights, j, column.data());
        for (int p = 0; p < k; ++p) original[std::size_t(p)] = halfToFloat(halves[std::size_t(j) * k + p]);
        const auto scales = groupScales(original.data(), k);
        for (int p = 0; p < k; ++p)
            ASSERT_NEAR(column[std::size_t(p)], original[std::size_t(p)],
                        scales[std::size_t(p / kQuantGroup)] / 2 + 1e-7)
                << "column " << j << " step " << p;
    }
}

// The AMX tiles, where the CPU has them, against the same references as every other set.
TEST(AmxTiles, ComputeTheBfloat16And8BitProductsOfTheOtherSets)
{
    if (!amxPermitted())
        GTEST_SKIP() << "this CPU has no AMX tiles (CPUID reports no AMX-TILE, AMX-INT8 and AMX-BF16, or Linux did not "
                        "grant the tile state)";
    const Kernels *int8 = kernelSetNamed("int8-amx"), *bf16 = kernelSetNamed("bf16-amx");
    ASSERT_NE(int8, nullptr);
    ASSERT_NE(bf16, nullptr);
    expectInt8Product(*int8);
    expectEveryLayoutsProduct(bf16);
}

// The blocks from the caches of CPUs people own, for every register tile: a B strip and an A
// strip fit L1 and use most of it, a task's A block and B panel fit its L2 with room to spare and
// use most of it, each a whole number of tiles; a larger L1 never gives a shorter depth, nor
// narrower values.
TEST(Gemm, BlocksFitTheCachesTheCpuReports)
{
    struct Cpu {
        const char *name;
        std::size_t l1d;
        int ways;
        std::size_t l2;
    };
    constexpr std::size_t K = 1024;
    // In increasing size of L1. A CPU that reports nothing is taken as the smallest.
    const Cpu cpus[] = {{"reports nothing", 0, 0, 0},
                        {"32K/256K, no L3", 32 * K, 8, 256 * K},
                        {"Skylake-X Xeon", 32 * K, 8, 1024 * K},
                        {"this AMD EPYC", 48 * K, 12, 1024 * K},
                        {"client Intel", 48 * K, 12, 1280 * K},
                        {"fully associative", 64 * K, 255, 2048 * K}};
    GemmMicrokernel tiles[] = {scalarKernels().gemm, scalarKernels().gemm, scalarKernels().gemm, scalarKernels().gemm};
    tiles[1].mr = 6;                    // the AVX2 tile
    tiles[2].mr = 12, tiles[2].nr = 32; // the AVX-512 tile
    tiles[3] = tiles[2];                // and its bfloat16 pairs
    tiles[3].format = GemmMicrokernel::Format::bfloat16Pairs;
    for (const GemmMicrokernel &tile : tiles) {
        const bool pairs = tile.format == GemmMicrokernel::Format::bfloat16Pairs;
        const std::size_t element = pairs ? 2 : 4;
        GemmBlocks previous;
        for (const Cpu &cpu : cpus) {
            CpuCaches caches;
            caches.l1d = cpu.l1d;
            caches.l1dWays = cpu.ways;
            caches.l2 = cpu.l2;
            const GemmBlocks b = gemmBlocks(caches, tile);
            const std::size_t l1 = cpu.l1d ? cpu.l1d : 32 * K, l2 = cpu.l2 ? cpu.l2 : 256 * K;
            const std::string what = std::string(cpu.name) + " " + std::to_string(tile.mr) + "x" +
                                     std::to_string(tile.nr) + (pairs ? " bf16" : "");
            const int steps = pairs ? b.kc / 2 : b.kc; // of the tile's multiply-adds
            EXPECT_TRUE(b.kc % 16 == 0 && steps >= 64 && steps <= 256) << what << " kc=" << b.kc;
            EXPECT_TRUE(b.mc % tile.mr == 0 && b.mc >= 4 * tile.mr) << what << " mc=" << b.mc;
            EXPECT_TRUE(b.nc % tile.nr == 0 && b.nc >= 2 * tile.nr) << what << " nc=" << b.nc;
            const std::size_t strips = std::size_t(b.kc) * (tile.mr + tile.nr) * element;
            EXPECT_LT(strips, l1) << what;
            if (steps < 256) {
                EXPECT_GE(strips, l1 / 2) << what << ": L1 mostly unused";
            }
            EXPECT_LE(std::size_t(b.kc) * (b.mc + b.nc) * element, l2 * 3 / 4) << what;
            EXPECT_GE(std::size_t(b.kc) * (b.mc + b.nc) * element, l2 / 2) << what << ": L2 mostly unused";
            EXPECT_GE(b.kc, previous.kc) << what << " has a shorter depth than a CPU with a smaller L1";
            if (cpu.l1d) previous = b;
            if (!pairs) {
                // B's strip in binary16, widened by the tile: at least as long a depth, in L1 beside A's.
                const GemmBlocks h = gemmBlocks(caches, tile, true);
                EXPECT_TRUE(h.kc % 16 == 0 && h.kc >= b.kc && h.kc <= 512) << what << " halves kc=" << h.kc;
                EXPECT_LT(std::size_t(h.kc) * (tile.mr * 4 + tile.nr * 2), l1) << what << " halves";
            }
            if (pairs) {
                GemmMicrokernel floats = tile;
                floats.format = GemmMicrokernel::Format::float32;
                EXPECT_GE(b.kc, gemmBlocks(caches, floats).kc) << what;
            }
        }
    }
}

// The encoder's products and narrow ones, shared out over the pool: the threads, taking the tasks
// in order as they come free, end within a few percent of each other (the product is as slow
// as its busiest thread), every task's A block fits the blocks' mc, and one thread packs its A
// only once.
TEST(Gemm, SplitsProductsEvenlyOverTheThreads)
{
    struct Shape {
        int m, n;
    };
    GemmMicrokernel tiles[] = {scalarKernels().gemm, scalarKernels().gemm, scalarKernels().gemm};
    tiles[1].mr = 6;                    // the AVX2 tile
    tiles[2].mr = 12, tiles[2].nr = 32; // the AVX-512 tile
    CpuCaches caches;
    caches.l1d = 48 * 1024, caches.l1dWays = 12, caches.l2 = 1024 * 1024;
    for (const GemmMicrokernel &tile : tiles)
        for (bool halfB : {false, true}) {
            const GemmBlocks blocks = gemmBlocks(caches, tile, halfB);
            for (int threads : {8, 6, 4, 2, 1})
                for (auto [m, n] : {Shape{1500, 1280}, Shape{1500, 5120}, Shape{1500, 3840}, Shape{750, 1280},
                                    Shape{300, 5120}, Shape{2, 1280}}) {
                    const GemmSplit split = gemmSplit(tile, blocks, m, n, threads, halfB);
                    const std::string what =
                        std::to_string(tile.mr) + "x" + std::to_string(tile.nr) + (halfB ? " binary16 B " : " ") +
                        std::to_string(m) + "x" + std::to_string(n) + " on " + std::to_string(threads) +
                        " threads: " + std::to_string(split.rowBlocks) + "x" + std::to_string(split.columnGroups);
                    const int rowStrips = (m + tile.mr - 1) / tile.mr, columnStrips = (n + tile.nr - 1) / tile.nr;
                    ASSERT_TRUE(split.rowBlocks >= 1 && split.rowBlocks <= rowStrips && split.columnGroups >= 1 &&
                                split.columnGroups <= columnStrips)
                        << what;
                    EXPECT_LE((rowStrips + split.rowBlocks - 1) / split.rowBlocks * tile.mr, blocks.mc) << what;
                    if (threads == 1) {
                        EXPECT_EQ(split.columnGroups, 1) << what;
                    }
                    ASSERT_TRUE(split.tailStrips == 0 ||
                                (split.columnGroups == 1 && split.tailChunks >= 1 &&
                                 split.tailStrips >= split.tailChunks && split.tailStrips < columnStrips))
                        << what;
                    if (threads == 1) {
                        EXPECT_EQ(split.tailStrips, 0) << what;
                    }
                    // When the product ends where its first `slowThreads` threads take `slower` times as
                    // long as the rest, each task going to the first free thread, in register tiles as
                    // gemm shares the strips out: the row blocks' column groups, then the tails a chunk
                    // of every row block at a time.
                    const auto end = [&](const GemmSplit &s, double slower, int slowThreads) {
                        const int grouped = columnStrips - s.tailStrips;
                        const auto rowsOf = [&](int r) {
                            return long((r + 1) * rowStrips / s.rowBlocks - r * rowStrips / s.rowBlocks);
                        };
                        std::vector<long> tasks;
                        for (int g = 0; g < s.columnGroups; ++g)
                            for (int r = 0; r < s.rowBlocks; ++r)
                                tasks.push_back(rowsOf(r) *
                                                ((g + 1) * grouped / s.columnGroups - g * grouped / s.columnGroups));
                        for (int t = 0; s.tailStrips && t < s.tailChunks; ++t)
                            for (int r = 0; r < s.rowBlocks; ++r)
                                tasks.push_back(rowsOf(r) * ((t + 1) * s.tailStrips / s.tailChunks -
                                                             t * s.tailStrips / s.tailChunks));
                        EXPECT_EQ(std::accumulate(tasks.begin(), tasks.end(), 0L), long(rowStrips) * columnStrips)
                            << what;
                        std::vector<double> freeAt(std::size_t(threads), 0.0);
                        for (long work : tasks) {
                            const auto first = std::min_element(freeAt.begin(), freeAt.end());
                            *first += double(work) * (first - freeAt.begin() < slowThreads ? slower : 1.0);
                        }
                        return *std::max_element(freeAt.begin(), freeAt.end());
                    };
                    const long tiles = long(rowStrips) * columnStrips;
                    const double even = std::max(double(tiles) / threads, 1.0);
                    // Fewer tiles than threads (the two-row products) cannot keep every thread busy.
                    if (tiles >= 4L * threads) {
                        EXPECT_LE(end(split, 1.0, 0), 1.05 * even) << what;
                    }
                    // Where the host shares virtual CPUs with other work: one thread a fifth slower than
                    // the rest, or two at 1.65 times, as measured lately. The encoder's products, split
                    // for that spread, end within an eighth of what the threads could do together.
                    if (halfB && m == 1500 && threads > 2) {
                        for (auto [slower, slowThreads] : {std::pair{1.2, 1}, std::pair{1.65, 2}}) {
                            const GemmSplit spreadSplit = gemmSplit(tile, blocks, m, n, threads, halfB, slower);
                            const double possible = double(tiles) / (threads - slowThreads + slowThreads / slower);
                            EXPECT_LE(end(spreadSplit, slower, slowThreads), 1.125 * possible)
                                << what << ", " << slowThreads << " thread(s) at " << slower;
                        }
                    }
                }
        }
}

// Threads that start only after the pool has published loops, or after it began to stop,
// must neither miss the stop nor hang the destructor.
TEST(ThreadPool, StopsWhenDestroyedBeforeItsThreadsRan)
{
    for (int i = 0; i < 200; ++i) {
        ThreadPool pool(4);
        if (i % 2) pool.parallelFor(8, [](std::size_t) {});
    }
}

TEST(ThreadPool, RunsEveryTaskOnceAndPassesOnTheFirstFailure)
{
    ThreadPool pool(4);
    std::vector<std::atomic<int>> runs(1000);
    pool.parallelFor(runs.size(), [&](std::size_t i) {
        // A nested loop runs inline instead of waiting for the busy pool.
        pool.parallelFor(2, [&](std::size_t) { runs[i].fetch_add(1); });
    });
    for (auto &r : runs) ASSERT_EQ(r.load(), 2);
    EXPECT_THROW(pool.parallelFor(100,
                                  [](std::size_t i) {
                                      if (i == 50) throw std::runtime_error("task");
                                  }),
                 std::runtime_error);
    std::atomic<int> after{0};
    pool.parallelFor(10, [&](std::size_t) { after.fetch_add(1); });
    EXPECT_EQ(after.load(), 10) << "the pool still works after a failure";
}

// The encoder's attention loop lets a task wait for one of a lower index (a head's key layout):
// that holds only if tasks start in index order, whatever thread claims them.
TEST(ThreadPool, StartsTasksInOrderSoATaskMayWaitForAnEarlierOne)
{
    ThreadPool pool(4);
    constexpr std::size_t kTasks = 2000, kBehind = 3;
    std::vector<std::atomic<bool>> done(kTasks);
    std::atomic<bool> stuck{false};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    pool.parallelFor(kTasks, [&](std::size_t i) {
        // Out of order, the pool's threads could all wait here on tasks nobody has started.
        if (i >= kBehind)
            while (!done[i - kBehind].load() && !stuck.load())
                if (std::chrono::steady_clock::now() > deadline) stuck.store(true);
        done[i].store(true);
    });
    EXPECT_FALSE(stuck.load());
}

// The release benchmark reads the pool's idle time from these sums: every thread's work counts
// once (a nested loop's inside its task's), and no loop or thread longer than it took.
TEST(ThreadPool, CountsItsLoopsAndItsThreadsWorkInThem)
{
    const auto work = [](std::chrono::microseconds length) {
        const auto end = std::chrono::steady_clock::now() + length;
        while (std::chrono::steady_clock::now() < end) {
        }
    };
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        ThreadPool pool(threads);
        EXPECT_EQ(pool.usage().loopSeconds, 0.0);
        const auto started = std::chrono::steady_clock::now();
        pool.parallelFor(8, [&](std::size_t) {
            work(std::chrono::milliseconds(2));
            pool.parallelFor(1, [&](std::size_t) { work(std::chrono::milliseconds(1)); });
            pool.parallelFor(2, [&](std::size_t) { work(std::chrono::microseconds(500)); });
        });
        pool.parallelFor(1, [&](std::size_t) { work(std::chrono::milliseconds(2)); }); // one thread's
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const auto usage = pool.usage();
        EXPECT_GE(usage.busySeconds, 0.034) << "8 tasks of 4 ms and one of 2 ms";
        EXPECT_GE(usage.loopSeconds, 0.034 / threads);
        EXPECT_LE(usage.loopSeconds, elapsed);
        EXPECT_LE(usage.busySeconds, threads * usage.loopSeconds + 0.002);
        if (threads == 1) {
            EXPECT_NEAR(usage.busySeconds, usage.loopSeconds, 1e-4);
        }
    }
}

// Within a transcription the pool's threads must not fall asleep between its loops (each wake-up
// costs milliseconds where idle CPUs halt), and outside one an idle pool must sleep, costing
// nothing. Gaps of 2 ms on the calling thread are ten times what an idle thread polls.
TEST(ThreadPool, StaysAwakeInAnAwakeScopeAndSleepsWhenIdle)
{
    const auto work = [](std::chrono::microseconds length) {
        const auto end = std::chrono::steady_clock::now() + length;
        while (std::chrono::steady_clock::now() < end) {
        }
    };
    const auto sleepsReach = [](ThreadPool &pool, std::uint64_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (pool.usage().sleeps < count && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        return pool.usage().sleeps >= count;
    };
    ThreadPool pool(4);
    const auto loopsWithGaps = [&] {
        const auto before = pool.usage().sleeps;
        for (int i = 0; i < 10; ++i) {
            pool.parallelFor(8, [](std::size_t) {});
            work(std::chrono::milliseconds(2));
        }
        pool.parallelFor(8, [](std::size_t) {});
        return pool.usage().sleeps - before;
    };
    pool.parallelFor(8, [](std::size_t) {});
    ASSERT_TRUE(sleepsReach(pool, 3)) << "an idle pool's workers sleep";
    EXPECT_GE(loopsWithGaps(), 1u);
    std::uint64_t afterScope = 0;
    {
        ThreadPool::Awake awake(pool);
        // A worker that was falling asleep as the scope began may still count one.
        EXPECT_LE(loopsWithGaps(), 3u);
        afterScope = pool.usage().sleeps;
    }
    EXPECT_TRUE(sleepsReach(pool, afterScope + 3)) << "the workers sleep again after the scope";
}

} // namespace
} // namespace klarinto::asr
