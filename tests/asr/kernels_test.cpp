#include "asr/half.h"
#include "asr/kernels.h"
#include "asr/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>

namespace klarinto::asr {
namespace {

std::vector<float> randomValues(std::size_t n, float scale, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, scale);
    std::vector<float> v(n);
    for (auto& x : v) x = normal(random);
    return v;
}

// The vector set must agree with the scalar set, including the scalar tails of odd sizes.
TEST(Kernels, VectorKernelsAgreeWithTheScalarOnes) {
    const Kernels* fast = avx2Kernels();
    if (!fast || &kernels() != fast) GTEST_SKIP() << "this CPU runs the scalar kernels only";
    const Kernels& slow = scalarKernels();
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
        for (auto& v : big) v *= 10;  // wide range: exp must neither overflow nor lose the maximum
        a = big, e = big;
        fast->softmax(a.data(), n);
        slow.softmax(e.data(), n);
        for (int i = 0; i < n; ++i) ASSERT_NEAR(a[i], e[i], 1e-6f + 1e-5f * e[i]) << "softmax " << n;

        EXPECT_NEAR(fast->dot(x.data(), g.data(), n), slow.dot(x.data(), g.data(), n), 1e-3f);

        std::vector<std::uint16_t> halves(std::size_t(n) * 5);
        const auto w = randomValues(halves.size(), 0.5f, 9u);
        for (std::size_t i = 0; i < halves.size(); ++i) halves[i] = floatToHalf(w[i]);
        std::vector<float> y1(5), y2(5), y3(25), y4(25);
        const std::vector<float> rowBias = {0.5f, -1.0f, 2.0f, 0.0f, 3.0f};
        fast->matvecF16(halves.data(), x.data(), rowBias.data(), y1.data(), 0, 5, n);
        slow.matvecF16(halves.data(), x.data(), rowBias.data(), y2.data(), 0, 5, n);
        const auto inputs = randomValues(std::size_t(n) * 5, 1.0f, 11u);  // five inputs: a group of four and one
        fast->matmulF16(halves.data(), inputs.data(), 5, n, rowBias.data(), y3.data(), 5, 1, 4, n);
        slow.matmulF16(halves.data(), inputs.data(), 5, n, rowBias.data(), y4.data(), 5, 1, 4, n);
        for (int r = 0; r < 5; ++r) ASSERT_NEAR(y1[r], y2[r], 1e-3f) << "matvecF16 " << n;
        for (int r = 0; r < 25; ++r) ASSERT_NEAR(y3[r], y4[r], 1e-3f) << "matmulF16 " << n;
        EXPECT_EQ(y3[0], 0.0f) << "rows outside the range are not written";

        a = g, e = g;
        fast->axpyF16(0.5f, halves.data(), a.data(), n);
        slow.axpyF16(0.5f, halves.data(), e.data(), n);
        for (int i = 0; i < n; ++i) ASSERT_NEAR(a[i], e[i], 1e-6f) << "axpyF16";
        EXPECT_NEAR(fast->dotF16(x.data(), halves.data(), n), slow.dotF16(x.data(), halves.data(), n), 1e-3f);
    }
}

TEST(ThreadPool, RunsEveryTaskOnceAndPassesOnTheFirstFailure) {
    ThreadPool pool(4);
    std::vector<std::atomic<int>> runs(1000);
    pool.parallelFor(runs.size(), [&](std::size_t i) {
        // A nested loop runs inline instead of waiting for the busy pool.
        pool.parallelFor(2, [&](std::size_t) { runs[i].fetch_add(1); });
    });
    for (auto& r : runs) ASSERT_EQ(r.load(), 2);
    EXPECT_THROW(pool.parallelFor(100, [](std::size_t i) { if (i == 50) throw std::runtime_error("task"); }),
                 std::runtime_error);
    std::atomic<int> after{0};
    pool.parallelFor(10, [&](std::size_t) { after.fetch_add(1); });
    EXPECT_EQ(after.load(), 10) << "the pool still works after a failure";
}

}  // namespace
}  // namespace klarinto::asr
