#pragma once

#include <cstddef>
#include <cstdint>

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

// The right-hand operand B [k × n] of a product.
struct GemmOperand {
    enum class Layout {
        weights,    // binary16, element (p, j) at halves[j·ld + p] (a row-major W as in x·Wᵀ)
        transposed, // float, element (p, j) at data[j·ld + p]
        plain,      // float, element (p, j) at data[p·ld + j]
    };
    Layout layout = Layout::plain;
    const float *data = nullptr;
    const std::uint16_t *halves = nullptr;
    int ld = 0;

    static GemmOperand weights(const std::uint16_t *w, int ld) { return {Layout::weights, nullptr, w, ld}; }
    static GemmOperand transposedOf(const float *data, int ld) { return {Layout::transposed, data, nullptr, ld}; }
    static GemmOperand plainOf(const float *data, int ld) { return {Layout::plain, data, nullptr, ld}; }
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
// over them. Binary16 weights are read where they lie (the model file's mapping) and widened
// only into the packed panel, which serves every row of the task.
void gemm(const Kernels &kernels, int m, int n, int k, const float *a, int lda, const GemmOperand &b, float *c, int ldc,
          const GemmEpilogue &epilogue = {});

} // namespace klarinto::asr
