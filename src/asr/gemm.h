#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace klarinto::asr {

struct Kernels;

// A register tile of a kernel set's matrix product: c[mr × nr] (ldc) = (accumulate ? c : 0) +
// Σ_p a[p·mr + i]·b[p·nr + j] over kc steps, from an A strip packed [kc][mr] and a B strip
// packed [kc][nr].
struct GemmMicrokernel {
    int mr = 0, nr = 0;
    void (*tile)(int kc, const float *a, const float *b, float *c, int ldc, bool accumulate) = nullptr;
    // out[i] = binary16 in[i] widened, for i < n.
    void (*widen)(const std::uint16_t *in, float *out, std::size_t n) = nullptr;
};

// A weight matrix W [n × k] (y = x·Wᵀ) kept in binary16 in panels of `nr` output columns:
// panel s holds k rows of nr values, [p][j] = W[s·nr + j][p], zero past n. A kernel set
// reads a panel's slice for one block of the reduction as one contiguous run and widens it
// into its packed B while packing, so nothing wider than binary16 is ever kept.
struct PanelWeights {
    int n = 0, k = 0, nr = 0;
    const std::uint16_t *data = nullptr; // panelCount(n, nr) · k · nr values

    static std::size_t size(int n, int k, int nr) { return std::size_t((n + nr - 1) / nr) * nr * std::size_t(k); }
};

// Fills `out` (PanelWeights::size(n, k, nr) values) with the panels of W, whose row j (k
// binary16 values) is row(j). Runs across the compute pool.
void packPanels(const std::function<const std::uint16_t *(int)> &row, int n, int k, int nr, std::uint16_t *out);

// The right-hand operand B [k × n] of a product.
struct GemmOperand {
    enum class Layout {
        panels,     // binary16 weights in panels (element (p, j) = W[j][p])
        transposed, // float, element (p, j) at data[j·ld + p] (a row-major W as in x·Wᵀ)
        plain,      // float, element (p, j) at data[p·ld + j]
    };
    Layout layout = Layout::plain;
    const float *data = nullptr;
    int ld = 0;
    const PanelWeights *panels = nullptr;

    static GemmOperand weights(const PanelWeights &w) { return {Layout::panels, nullptr, 0, &w}; }
    static GemmOperand transposedOf(const float *data, int ld) { return {Layout::transposed, data, ld, nullptr}; }
    static GemmOperand plainOf(const float *data, int ld) { return {Layout::plain, data, ld, nullptr}; }
};

struct GemmEpilogue {
    float alpha = 1.0f;
    const float *bias = nullptr; // per output column
    bool accumulate = false;     // add to C instead of overwriting it (a residual connection)
    bool gelu = false;           // GELU on each finished output
};

// C[m × n] (ldc) = gelu?(alpha·A·B (+ C) (+ bias)), A row-major [m × k]. Blocks of C run as
// tasks across the compute pool (inline when called from inside one of its tasks); each task
// packs its slices of A and B into cache-sized panels and runs the kernel set's register tile
// over them.
void gemm(const Kernels &kernels, int m, int n, int k, const float *a, int lda, const GemmOperand &b, float *c, int ldc,
          const GemmEpilogue &epilogue = {});

} // namespace klarinto::asr
