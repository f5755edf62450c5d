#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace klarinto::asr {

struct Kernels;

// A register tile of a kernel set's matrix product: c[mr × nr] (ldc) = (accumulate ? c : 0) +
// Σ_p a(p, i)·b(p, j) over kc depth steps, from an A strip packed [kc][mr] and a B strip packed
// [kc][nr]. In the float32 format the strips hold floats. In the bfloat16 pairs format they hold
// bfloat16 values with two consecutive depth steps side by side, [kc/2][mr][2] and [kc/2][nr][2]
// (an odd kc gets a zero step), so that one 32-bit lane holds a pair for one dot-product
// instruction; the products are exact and accumulate in 32 bits.
struct GemmMicrokernel {
    enum class Format { float32, bfloat16Pairs };
    int mr = 0, nr = 0;
    // float32: the tile over kc steps.
    void (*tile)(int kc, const float *a, const float *b, float *c, int ldc, bool accumulate) = nullptr;
    // float32: out[i] = binary16 in[i] widened, for i < n.
    void (*widen)(const std::uint16_t *in, float *out, std::size_t n) = nullptr;
    Format format = Format::float32;
    // bfloat16Pairs: the tile over kc/2 pairs of steps.
    void (*pairTile)(int pairs, const std::uint16_t *a, const std::uint16_t *b, float *c, int ldc,
                     bool accumulate) = nullptr;
    // bfloat16Pairs: a panel [kc][width] of floats or binary16 values rounded (to nearest even)
    // into [(kc + 1)/2][width][2] bfloat16 pairs.
    void (*pairFloats)(const float *in, int kc, int width, std::uint16_t *out) = nullptr;
    void (*pairHalves)(const std::uint16_t *in, int kc, int width, std::uint16_t *out) = nullptr;
    // float32, optional: the tile reading B's strip in binary16 [kc][nr], each vector widened as
    // it is loaded, so that weights packed for this width need no float panel. A product uses it
    // where it measures no slower than the tile on floats (tileWidensHalves): the widening is
    // free beside the multiply-adds on some CPUs and competes with them on others.
    void (*halfTile)(int kc, const float *a, const std::uint16_t *b, float *c, int ldc, bool accumulate) = nullptr;
};

// The right-hand operand B [k × n] of a product.
struct GemmOperand {
    enum class Layout {
        weights,    // binary16, element (p, j) at halves[j·ld + p] (a row-major W as in x·Wᵀ)
        transposed, // float, element (p, j) at data[j·ld + p]
        plain,      // float, element (p, j) at data[p·ld + j]
        // binary16 weights packed by packWeightPanels: strips of `width` columns, each
        // [ld][width] with ld the whole depth, element (p, j) at
        // halves[(j / width)·ld·width + p·width + j % width]
        panels,
    };
    Layout layout = Layout::plain;
    const float *data = nullptr;
    const std::uint16_t *halves = nullptr;
    int ld = 0;
    int width = 0; // panels only

    static GemmOperand weights(const std::uint16_t *w, int ld) { return {Layout::weights, nullptr, w, ld}; }
    static GemmOperand transposedOf(const float *data, int ld) { return {Layout::transposed, data, nullptr, ld}; }
    static GemmOperand plainOf(const float *data, int ld) { return {Layout::plain, data, nullptr, ld}; }
    static GemmOperand panelsOf(const std::uint16_t *panels, int depth, int width)
    {
        return {Layout::panels, nullptr, panels, depth, width};
    }
};

// Weights W [n × k] (row-major, ldw apart, binary16) packed once, in binary16, in the order a
// product's register tile reads them: strips of `width` columns of B = Wᵀ (a tile's nr), each
// strip its whole depth [k][width], columns past n zero. Any depth block of a strip is then one
// contiguous run, whatever depth blocks the CPU's caches give, so a product only widens (or
// pairs) a contiguous stream into its panel instead of transposing W again in every task.
// `width` is at most 64.
std::size_t weightPanelsSize(int n, int k, int width); // in binary16 values
int weightPanelStrips(int n, int width);
// Packs strips [firstStrip, endStrip) of W into `panels` (the whole packed operand); strip s
// reads only W's rows [s·width, (s + 1)·width), so strips can be packed in parallel and W's
// bytes let go as they are done.
void packWeightPanels(const std::uint16_t *w, int ldw, int n, int k, int width, int firstStrip, int endStrip,
                      std::uint16_t *panels);
// W packed whole on the calling thread (a benchmark's or a calibration's operand).
std::vector<std::uint16_t> weightPanels(const std::uint16_t *w, int ldw, int n, int k, int width);

struct GemmEpilogue {
    float alpha = 1.0f;
    const float *bias = nullptr; // per output column
    bool accumulate = false;     // add to C instead of overwriting it (a residual connection)
    bool gelu = false;           // GELU on each finished output
};

struct CpuCaches;

// The block sizes of a product: depth steps per packed panel (kc), rows per packed A block (mc)
// and columns per packed B panel (nc, a multiple of the tile's nr; mc one of its mr).
struct GemmBlocks {
    int kc = 0, mc = 0, nc = 0;
};

// The blocks for a kernel set's register tile on a CPU with these caches: one packed B strip
// (kc × nr) stays in L1 while A's strips stream past it, and a task's packed A block (mc × kc) and
// B panel (kc × nc) stay in its core's L2.
// With halfB, B's strip is the binary16 weights the tile widens itself (its halfTile): half the
// bytes in L1, so a longer depth fits.
GemmBlocks gemmBlocks(const CpuCaches &caches, const GemmMicrokernel &microkernel, bool halfB = false);

// Whether this CPU runs the microkernel's halfTile at least about as fast as its tile on floats
// (measured once per process and microkernel, on strips in L1); false without a halfTile.
bool tileWidensHalves(const GemmMicrokernel &microkernel);

// How a product is shared out as tasks across the pool: its rows in row blocks (each at most the
// blocks' mc), its columns in groups, one task per block and group, whole register tiles each,
// so that every thread gets about the same work with the least packing. Where rows alone are
// split, the last tailStrips column strips of every row block can be left out of its task and
// shared out after the row blocks' tasks, tailChunks tasks per row block, to whichever thread is
// free first.
struct GemmSplit {
    int rowBlocks = 1, columnGroups = 1;
    int tailStrips = 0, tailChunks = 0;
};
// halfB: the tiles read B's binary16 weights as they lie (no B panel to widen per task).
// threadSpread: how many times longer than the typical thread the slowest one has lately taken
// for the same work (1: all alike); the more, the larger the tails.
GemmSplit gemmSplit(const GemmMicrokernel &microkernel, const GemmBlocks &blocks, int m, int n, int threads,
                    bool halfB = false, double threadSpread = 1.0);

// C[m × n] (ldc) = gelu?(alpha·A·B (+ C) (+ bias)), A row-major [m × k]. Blocks of C run as
// tasks across the compute pool (inline when called from inside one of its tasks); each task
// packs its slices of A and B into cache-sized panels and runs the kernel set's register tile
// over them. Binary16 weights are read where they lie (the model file's mapping, or their
// packed panels) and widened (or narrowed to bfloat16) only into the packed panel, which serves
// every row of the task.
void gemm(const Kernels &kernels, int m, int n, int k, const float *a, int lda, const GemmOperand &b, float *c, int ldc,
          const GemmEpilogue &epilogue = {});
// The same with the blocks given (gemm takes gemmBlocks(cpuCaches(), kernels.gemm, halfB), halfB
// where the tile reads B's packed weights itself); kc may be shortened so that the depth splits
// into equal blocks.
void gemm(const Kernels &kernels, const GemmBlocks &blocks, int m, int n, int k, const float *a, int lda,
          const GemmOperand &b, float *c, int ldc, const GemmEpilogue &epilogue = {});

} // namespace klarinto::asr
