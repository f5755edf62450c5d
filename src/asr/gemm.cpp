#include "asr/gemm.h"

#include "asr/kernels.h"
#include "asr/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace klarinto::asr {

namespace {

constexpr int kMaxTile = 16 * 64;

struct PackBuffers {
    void *a = nullptr, *b = nullptr;
    std::size_t aBytes = 0, bBytes = 0;
    ~PackBuffers()
    {
        std::free(a);
        std::free(b);
    }
    static std::byte *reserve(void *&buffer, std::size_t &size, std::size_t needed)
    {
        if (size < needed) {
            std::free(buffer);
            buffer = std::aligned_alloc(64, (needed + 63) / 64 * 64);
            size = buffer ? needed : 0;
            if (!buffer) throw std::bad_alloc();
        }
        return static_cast<std::byte *>(buffer);
    }
};

// Bytes of one packed strip of `width` (mr or nr) over kc depth steps.
std::size_t stripBytes(const GemmMicrokernel &mk, int kc, int width)
{
    if (mk.format == GemmMicrokernel::Format::bfloat16Pairs)
        return std::size_t((kc + 1) / 2) * 2 * std::size_t(width) * sizeof(std::uint16_t);
    return std::size_t(kc) * std::size_t(width) * sizeof(float);
}

// A float panel [kc][width] that the bfloat16 sets round into pairs afterwards.
float *floatScratch(std::size_t count)
{
    thread_local std::vector<float> scratch;
    scratch.resize(count);
    return scratch.data();
}

// A's rows in strips of mr, each [kc][mr], scaled by alpha; rows past `rows` are zero. The
// whole fours of rows of a whole strip go through 4 × 4 transposes in SSE registers (in every
// x86-64 CPU), so that both the reads and the writes are contiguous; the rest of a strip's rows
// (two of the AVX2 tile's six) four depth steps at a time.
void packFloatsA(const float *a, int lda, int rows, int kc, int mr, float alpha, float *out)
{
    for (int i0 = 0; i0 < rows; i0 += mr, out += std::size_t(kc) * mr) {
        const int height = std::min(mr, rows - i0);
        int p = 0;
#if defined(__SSE2__)
        if (height == mr && mr >= 4) {
            const __m128 scale = _mm_set1_ps(alpha);
            const int fours = mr / 4 * 4;
            for (; p + 4 <= kc; p += 4) {
                for (int i = 0; i < fours; i += 4) {
                    const float *row = a + std::size_t(i0 + i) * lda + p;
                    __m128 r0 = _mm_mul_ps(scale, _mm_loadu_ps(row));
                    __m128 r1 = _mm_mul_ps(scale, _mm_loadu_ps(row + lda));
                    __m128 r2 = _mm_mul_ps(scale, _mm_loadu_ps(row + 2 * std::size_t(lda)));
                    __m128 r3 = _mm_mul_ps(scale, _mm_loadu_ps(row + 3 * std::size_t(lda)));
                    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
                    float *at = out + std::size_t(p) * mr + i;
                    _mm_storeu_ps(at, r0);
                    _mm_storeu_ps(at + mr, r1);
                    _mm_storeu_ps(at + 2 * mr, r2);
                    _mm_storeu_ps(at + 3 * mr, r3);
                }
                for (int i = fours; i < mr; ++i) {
                    alignas(16) float row[4];
                    _mm_store_ps(row, _mm_mul_ps(scale, _mm_loadu_ps(a + std::size_t(i0 + i) * lda + p)));
                    for (int q = 0; q < 4; ++q) out[std::size_t(p + q) * mr + i] = row[q];
                }
            }
        }
#endif
        for (; p < kc; ++p)
            for (int i = 0; i < mr; ++i) out[p * mr + i] = i < height ? alpha * a[std::size_t(i0 + i) * lda + p] : 0.0f;
    }
}

#if defined(__SSE2__)
// out[p·ldo + j] = rows[j][p] for p in [p0, p1) (a multiple of 8 long), j < 8, eight by eight in
// SSE registers: a load reads eight values of a row, a store writes eight columns of an output
// row. A null row is zero.
void transposeHalves8(const std::uint16_t *const *rows, int p0, int p1, std::uint16_t *out, int ldo)
{
    static const std::uint16_t zeros[8] = {};
    for (int p = p0; p + 8 <= p1; p += 8) {
        __m128i r[8];
        for (int i = 0; i < 8; ++i)
            r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[i] ? rows[i] + p : zeros));
        __m128i a[8], b[8];
        for (int i = 0; i < 4; ++i) {
            a[2 * i] = _mm_unpacklo_epi16(r[2 * i], r[2 * i + 1]);
            a[2 * i + 1] = _mm_unpackhi_epi16(r[2 * i], r[2 * i + 1]);
        }
        for (int i = 0; i < 2; ++i) {
            b[4 * i] = _mm_unpacklo_epi32(a[4 * i], a[4 * i + 2]);
            b[4 * i + 1] = _mm_unpackhi_epi32(a[4 * i], a[4 * i + 2]);
            b[4 * i + 2] = _mm_unpacklo_epi32(a[4 * i + 1], a[4 * i + 3]);
            b[4 * i + 3] = _mm_unpackhi_epi32(a[4 * i + 1], a[4 * i + 3]);
        }
        std::uint16_t *at = out + std::size_t(p) * ldo;
        for (int q = 0; q < 4; ++q) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(at + std::size_t(2 * q) * ldo),
                             _mm_unpacklo_epi64(b[q], b[4 + q]));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(at + std::size_t(2 * q + 1) * ldo),
                             _mm_unpackhi_epi64(b[q], b[4 + q]));
        }
    }
}

// The same for eight rows over depth [0, kc), the tail of kc past a multiple of 8 included.
void transposeHalves8(const std::uint16_t *const *rows, int kc, std::uint16_t *out, int ldo)
{
    const int whole = kc / 8 * 8;
    transposeHalves8(rows, 0, whole, out, ldo);
    for (int p = whole; p < kc; ++p)
        for (int j = 0; j < 8; ++j) out[std::size_t(p) * ldo + j] = rows[j] ? rows[j][p] : 0;
}
#endif

// out[p][j] = rows[j][p] for p < kc, j < nr (nr ≤ 64); a null row is zero. Depth steps outside,
// so that the strip's rows are read together, 16 bytes of each at a time.
void transposeHalves(const std::uint16_t *const *rows, int nr, int kc, std::uint16_t *out)
{
    int p = 0;
#if defined(__SSE2__)
    if (nr % 8 == 0) {
        for (; p + 8 <= kc; p += 8)
            for (int j = 0; j < nr; j += 8) transposeHalves8(rows + j, p, p + 8, out + j, nr);
    }
#endif
    for (; p < kc; ++p)
        for (int j = 0; j < nr; ++j) out[std::size_t(p) * nr + j] = rows[j] ? rows[j][p] : 0;
}

// One strip of a float B: columns [first, first + width) over depth [p0, p0 + kc) as [kc][nr];
// columns past `width` are zero.
void packFloatStrip(const GemmOperand &b, int first, int width, int nr, int p0, int kc, float *out)
{
    if (b.layout == GemmOperand::Layout::plain) {
        for (int p = 0; p < kc; ++p) {
            const float *row = b.data + std::size_t(p0 + p) * b.ld + first;
            std::copy_n(row, width, out + std::size_t(p) * nr);
            std::fill(out + std::size_t(p) * nr + width, out + std::size_t(p + 1) * nr, 0.0f);
        }
        return;
    }
    for (int j = 0; j < nr; ++j) {
        if (j >= width) {
            for (int p = 0; p < kc; ++p) out[p * nr + j] = 0.0f;
            continue;
        }
        const float *column = b.data + std::size_t(first + j) * b.ld + p0;
        for (int p = 0; p < kc; ++p) out[p * nr + j] = column[p];
    }
}

// One strip of packed weights, columns [first, first + width) over depth [p0, p0 + kc), as
// binary16 [kc][nr]: where the panels are the tile's width, the run that lies in them (columns
// past `width` are beyond the product's and zero or unused there); else gathered into scratch.
const std::uint16_t *panelRun(const GemmOperand &b, int first, int width, int nr, int p0, int kc)
{
    const int w = b.width;
    const std::size_t strip = std::size_t(b.ld) * w;
    if (w == nr && first % w == 0) return b.halves + std::size_t(first / w) * strip + std::size_t(p0) * w;
    thread_local std::vector<std::uint16_t> scratch;
    scratch.assign(std::size_t(kc) * nr, 0);
    for (int j = 0; j < width;) {
        const int column = first + j, run = std::min(width - j, w - column % w);
        const std::uint16_t *from = b.halves + std::size_t(column / w) * strip + std::size_t(p0) * w + column % w;
        for (int p = 0; p < kc; ++p)
            std::copy_n(from + std::size_t(p) * w, run, scratch.data() + std::size_t(p) * nr + j);
        j += run;
    }
    return scratch.data();
}

// A's rows in the kernel set's format: strips of mr, each stripBytes(mk, kc, mr).
void packA(const GemmMicrokernel &mk, const float *a, int lda, int rows, int kc, float alpha, std::byte *out)
{
    const int mr = mk.mr;
    if (mk.format == GemmMicrokernel::Format::float32)
        return packFloatsA(a, lda, rows, kc, mr, alpha, reinterpret_cast<float *>(out));
    float *strip = floatScratch(std::size_t(kc) * mr);
    for (int i0 = 0; i0 < rows; i0 += mr, out += stripBytes(mk, kc, mr)) {
        packFloatsA(a + std::size_t(i0) * lda, lda, std::min(mr, rows - i0), kc, mr, alpha, strip);
        mk.pairFloats(strip, kc, mr, reinterpret_cast<std::uint16_t *>(out));
    }
}

// B's columns [j0, j0 + cols) over depth [p0, p0 + kc) in the kernel set's format: strips of
// nr, each stripBytes(mk, kc, nr); columns past `cols` are zero.
void packB(const GemmOperand &b, const GemmMicrokernel &mk, int j0, int cols, int p0, int kc, std::byte *out)
{
    const int nr = mk.nr;
    const bool pairs = mk.format == GemmMicrokernel::Format::bfloat16Pairs;
    for (int s = 0; s * nr < cols; ++s, out += stripBytes(mk, kc, nr)) {
        const int first = j0 + s * nr, width = std::min(nr, cols - s * nr);
        if (b.layout == GemmOperand::Layout::panels) {
            const std::uint16_t *halves = panelRun(b, first, width, nr, p0, kc);
            if (pairs)
                mk.pairHalves(halves, kc, nr, reinterpret_cast<std::uint16_t *>(out));
            else
                mk.widen(halves, reinterpret_cast<float *>(out), std::size_t(kc) * nr);
            continue;
        }
        if (b.layout == GemmOperand::Layout::weights) {
            // Transposed in binary16 first (half the bytes to move), then converted in one run.
            thread_local std::vector<std::uint16_t> halves;
            halves.resize(std::size_t(kc) * nr);
            const std::uint16_t *rows[64];
            for (int j = 0; j < nr; ++j) rows[j] = j < width ? b.halves + std::size_t(first + j) * b.ld + p0 : nullptr;
            transposeHalves(rows, nr, kc, halves.data());
            if (pairs)
                mk.pairHalves(halves.data(), kc, nr, reinterpret_cast<std::uint16_t *>(out));
            else
                mk.widen(halves.data(), reinterpret_cast<float *>(out), std::size_t(kc) * nr);
            continue;
        }
        float *strip = pairs ? floatScratch(std::size_t(kc) * nr) : reinterpret_cast<float *>(out);
        packFloatStrip(b, first, width, nr, p0, kc, strip);
        if (pairs) mk.pairFloats(strip, kc, nr, reinterpret_cast<std::uint16_t *>(out));
    }
}

} // namespace

namespace {

// Whether a product's tiles read B's binary16 panels themselves: panels of the tile's width,
// on a CPU where that tile measured fast.
bool tileReadsHalves(const GemmMicrokernel &mk, const GemmOperand &b)
{
    return b.layout == GemmOperand::Layout::panels && b.width == mk.nr && tileWidensHalves(mk);
}

} // namespace

int weightPanelStrips(int n, int width)
{
    return (n + width - 1) / width;
}

std::size_t weightPanelsSize(int n, int k, int width)
{
    return std::size_t(weightPanelStrips(n, width)) * std::size_t(width) * std::size_t(k);
}

void packWeightPanels(const std::uint16_t *w, int ldw, int n, int k, int width, int firstStrip, int endStrip,
                      std::uint16_t *panels)
{
    assert(width > 0 && width <= 64);
    // A strip's rows are first copied in one sequential run: read in place, eight short rows
    // at a time, every line of them waited for from memory in turn (the prefetchers stop at
    // each of the mapping's scattered pages).
    thread_local std::vector<std::uint16_t> source;
    source.resize(std::size_t(width) * k);
    const std::uint16_t *rows[64];
    for (int s = firstStrip; s < endStrip; ++s) {
        const int height = std::clamp(n - s * width, 0, width);
        if (ldw == k)
            std::memcpy(source.data(), w + std::size_t(s) * width * ldw,
                        std::size_t(height) * k * sizeof(std::uint16_t));
        else
            for (int j = 0; j < height; ++j)
                std::memcpy(source.data() + std::size_t(j) * k, w + (std::size_t(s) * width + j) * ldw,
                            std::size_t(k) * sizeof(std::uint16_t));
        for (int j = 0; j < width; ++j) rows[j] = j < height ? source.data() + std::size_t(j) * k : nullptr;
        std::uint16_t *strip = panels + std::size_t(s) * width * std::size_t(k);
        int j = 0;
#if defined(__SSE2__)
        // Eight rows at a time over the whole depth: eight streams the prefetchers follow, where
        // all of a strip's rows at once would be too many for them.
        for (; j + 8 <= width; j += 8) transposeHalves8(rows + j, k, strip + j, width);
#endif
        for (; j < width; ++j)
            for (int p = 0; p < k; ++p) strip[std::size_t(p) * width + j] = rows[j] ? rows[j][p] : 0;
    }
}

std::vector<std::uint16_t> weightPanels(const std::uint16_t *w, int ldw, int n, int k, int width)
{
    std::vector<std::uint16_t> panels(weightPanelsSize(n, k, width));
    packWeightPanels(w, ldw, n, k, width, 0, weightPanelStrips(n, width), panels.data());
    return panels;
}

bool tileWidensHalves(const GemmMicrokernel &mk)
{
    if (!mk.halfTile || !mk.tile || mk.format != GemmMicrokernel::Format::float32) return false;
    // Never destroyed: a pool thread may still be in a product while the process exits (the
    // exit gives up waiting for a transcription after a while), and a verdict destroyed under it
    // would be read after it is freed.
    static std::mutex &mutex = *new std::mutex;
    static auto &known = *new std::vector<std::pair<const void *, bool>>; // per halfTile
    std::lock_guard lock(mutex);
    const auto *key = reinterpret_cast<const void *>(mk.halfTile);
    for (const auto &[tile, faster] : known)
        if (tile == key) return faster;
    // Both tiles over the same strips, in L1, the best of many short runs each (a run another
    // process interrupts can only be slower), alternating so that a change of clock meets both.
    // A few milliseconds, once. The halfTile saves widening a float panel for every row block
    // (a few percent of a product), so it may be that much slower and still win.
    constexpr int kc = 256, tiles = 8, rounds = 64;
    const int mr = mk.mr, nr = mk.nr;
    struct alignas(64) Line {
        float values[16];
    };
    std::vector<Line> a(std::size_t(kc) * mr * tiles / 16 + 1), b(std::size_t(kc) * nr / 16 + 1),
        c(std::size_t(mr) * nr * tiles / 16 + 1), halves(std::size_t(kc) * nr / 32 + 1);
    for (auto &line : a) std::fill(std::begin(line.values), std::end(line.values), 0.5f);
    for (auto &line : b) std::fill(std::begin(line.values), std::end(line.values), 0.25f);
    const float *aData = a.data()->values, *bData = b.data()->values;
    auto *hData = reinterpret_cast<std::uint16_t *>(halves.data());
    std::fill_n(hData, std::size_t(kc) * nr, std::uint16_t(0x3400)); // 0.25
    float *cData = c.data()->values;
    using Clock = std::chrono::steady_clock;
    Clock::duration floats = Clock::duration::max(), widened = Clock::duration::max();
    for (int round = 0; round < rounds; ++round) {
        const auto t0 = Clock::now();
        for (int t = 0; t < tiles; ++t)
            mk.tile(kc, aData + std::size_t(t) * kc * mr, bData, cData + std::size_t(t) * mr * nr, nr, false);
        const auto t1 = Clock::now();
        for (int t = 0; t < tiles; ++t)
            mk.halfTile(kc, aData + std::size_t(t) * kc * mr, hData, cData + std::size_t(t) * mr * nr, nr, false);
        const auto t2 = Clock::now();
        floats = std::min(floats, t1 - t0);
        widened = std::min(widened, t2 - t1);
    }
    const bool faster = double(widened.count()) <= 1.02 * double(floats.count());
    known.emplace_back(key, faster);
    return faster;
}

GemmBlocks gemmBlocks(const CpuCaches &caches, const GemmMicrokernel &mk, bool halfB)
{
    // What a CPU that reports nothing surely has.
    const std::size_t l1 = caches.l1d ? caches.l1d : 32 * 1024, l2 = caches.l2 ? caches.l2 : 256 * 1024;
    // Packed bfloat16 values take half the bytes: twice the depth or rows fit the same cache.
    const std::size_t element = mk.format == GemmMicrokernel::Format::bfloat16Pairs ? 2 : 4;
    const auto fit = [](std::size_t bytes, std::size_t perUnit, int multiple, int lowest, int highest) {
        const int units = int(std::min<std::size_t>(bytes / perUnit, std::size_t(highest)));
        return std::max(lowest, units / multiple * multiple);
    };
    // L1 holds the B strip and the A strip being multiplied with it, but for one of its ways,
    // where C's tile and the stack go (a set-associative cache keeps each strip in the ways it
    // has to itself only when the two strips leave it room): a long depth makes the tile's stores
    // of C rare. At least 64 multiply-add steps of the tile, at most 256 (a bfloat16 pair counts
    // once): longer ones save no more stores worth having but shorten the A block. A fully
    // associative L1 counts as 16 ways. A B strip the tile widens itself (binary16) takes half
    // the bytes, and there a depth up to 512 steps measured faster: fewer passes over C, which
    // is far larger than the caches, and no float panel to pack.
    const std::size_t ways = caches.l1dWays > 0 ? std::size_t(std::clamp(caches.l1dWays, 2, 16)) : 8;
    const int stepsPerUpdate = int(4 / element);
    const std::size_t bElement = halfB ? 2 : element;
    GemmBlocks blocks;
    blocks.kc = fit(l1 - l1 / ways, std::size_t(mk.mr) * element + std::size_t(mk.nr) * bElement, 16,
                    64 * stepsPerUpdate, (halfB ? 512 : 256) * stepsPerUpdate);
    // The packed A block in 3/8 of L2 and the B panel, read strip by strip right after it is
    // packed, in a quarter: both stay there together while the C rows of a panel (mc × nc floats,
    // as much again as the A block) pass through the rest. Taller A blocks, which would pack each
    // weight less often, measured slower for that reason. (The panels are each task's own: the
    // shared last-level cache only sees the binary16 weights.) Where the tiles read the weights
    // as they lie there is no B panel: the A block has its quarter too.
    const std::size_t depthBytes = std::size_t(blocks.kc) * element;
    blocks.mc = fit(halfB ? l2 * 5 / 8 : l2 * 3 / 8, depthBytes, mk.mr, 4 * mk.mr, 4096);
    blocks.nc = fit(l2 / 4, depthBytes, mk.nr, 2 * mk.nr, 2048);
    return blocks;
}

namespace {

// How many times longer per register tile than the typical thread the slowest took in the row
// blocks' tasks of the last products with tails, smoothed; what the next product's tails are
// sized for. Only a measure of speed: which task computes a value never changes the value.
std::atomic<float> g_threadSpread{1.0f};

} // namespace

GemmSplit gemmSplit(const GemmMicrokernel &mk, const GemmBlocks &blocks, int m, int n, int threads, bool halfB,
                    double threadSpread)
{
    const int rowStrips = std::max(1, (m + mk.mr - 1) / mk.mr), columnStrips = std::max(1, (n + mk.nr - 1) / mk.nr);
    threads = std::max(1, threads);
    // Each task's A block fits its L2 (at most mc rows).
    const int fewestRowBlocks = (rowStrips + blocks.mc / mk.mr - 1) / (blocks.mc / mk.mr);
    // Where the tiles read the weights as they lie, every task shares them in the last-level
    // cache, but each column group reads A again from memory (the activations are larger than
    // the caches) and packs it again: there, rows alone are split, in as many blocks as the
    // threads (or whole rounds of them, where A's L2 share needs more), wherever that leaves
    // the largest block at most a twentieth above the average. Of the splits into column groups
    // too, the ones the cost below chooses measured 4–8% slower on 1,500 rows at 8 threads.
    //
    // One task per thread and row block leaves the product as slow as its slowest thread, and
    // the threads are not equally fast: where the host shares a virtual CPU with other work, one
    // of them took 5–10% longer than the rest through most products of a pass, and for minutes at
    // a time two of them took 1.65 times as long. So the last columns of each row block are left
    // out of its task and shared out afterwards, to whichever thread is free first: a slow thread
    // then finds none of them left. Its task should end when the others have done the rest, so
    // the tails take the share of a row block that the slowest thread lately left undone in the
    // others' time (from an eighth to a half, in tasks of about an eighth or less). Each tail task
    // packs its rows of A again. On 1,500 rows at 8 threads the encoder's pass measured
    // about 2% faster with an eighth in two tasks where the threads ran alike (their time at work
    // 96% instead of 92–93%); with two threads at 1.65 times, three eighths in three tasks made it
    // 18% faster than an eighth and 28% faster than no tails, and cost 3% where they ran alike.
    if (halfB) {
        const int rowBlocks = (fewestRowBlocks + threads - 1) / threads * threads;
        const int largest = (rowStrips + rowBlocks - 1) / rowBlocks;
        if (rowBlocks <= rowStrips && 20.0 * largest * rowBlocks <= 21.0 * rowStrips) {
            GemmSplit split{rowBlocks, 1};
            if (threads > 1 && columnStrips >= 16) {
                const double share = std::clamp(1.0 - 1.0 / std::max(threadSpread, 1.0), 1.0 / 8, 1.0 / 2);
                split.tailChunks = std::max(2, int(std::lround(share * 8)));
                split.tailStrips = std::max(split.tailChunks, int(std::lround(share * columnStrips)));
            }
            return split;
        }
    }
    // A task costs its multiply-adds plus the packing of its A block and B panels, each packed
    // value worth about as much as this many multiply-adds (a transpose and a widening, where a
    // register tile does mr·nr multiply-adds per step). The tasks go to the threads in rounds.
    // Of splits that cost about the same, the one with more tasks wins: a thread that another
    // process slows then holds up less of the product. Where the tiles read the weights as they
    // lie (halfB), no B panel is widened and a task costs little more than its multiply-adds:
    // more, smaller tasks measured faster there on a busy machine.
    const double packing = halfB ? 8 : 32;
    const int mostRowBlocks = std::min(rowStrips, fewestRowBlocks + 2 * threads);
    const auto eachSplit = [&](const auto &visit) {
        for (int rowBlocks = fewestRowBlocks; rowBlocks <= mostRowBlocks; ++rowBlocks)
            for (int groups = 1; groups <= columnStrips && rowBlocks * groups <= 16 * threads; ++groups) {
                const auto work = [&](double rows, double cols) { return rows * cols + packing * (rows + cols); };
                const double average =
                    work(double(rowStrips * mk.mr) / rowBlocks, double(columnStrips * mk.nr) / groups);
                const double largest = work(double((rowStrips + rowBlocks - 1) / rowBlocks * mk.mr),
                                            double((columnStrips + groups - 1) / groups * mk.nr));
                // Rounds of average tasks, the last one held up by the largest (one thread runs
                // them all, in the time of their sum).
                const double rounds = double((rowBlocks * groups + threads - 1) / threads);
                visit(GemmSplit{rowBlocks, groups}, rounds * average + (threads > 1 ? largest - average : 0.0));
            }
    };
    double cheapest = -1;
    eachSplit([&](GemmSplit, double cost) { cheapest = cheapest < 0 ? cost : std::min(cheapest, cost); });
    GemmSplit best{fewestRowBlocks, 1};
    eachSplit([&](GemmSplit split, double cost) {
        if (cost <= cheapest * (threads > 1 ? 1.005 : 1.0) &&
            split.rowBlocks * split.columnGroups > best.rowBlocks * best.columnGroups)
            best = split;
    });
    return best;
}

void gemm(const Kernels &kernels, int m, int n, int k, const float *a, int lda, const GemmOperand &b, float *c, int ldc,
          const GemmEpilogue &epilogue)
{
    gemm(kernels, gemmBlocks(cpuCaches(), kernels.gemm, tileReadsHalves(kernels.gemm, b)), m, n, k, a, lda, b, c, ldc,
         epilogue);
}

void gemm(const Kernels &kernels, const GemmBlocks &blocks, int m, int n, int k, const float *a, int lda,
          const GemmOperand &b, float *c, int ldc, const GemmEpilogue &epilogue)
{
    const GemmMicrokernel &mk = kernels.gemm;
    const int mr = mk.mr, nr = mk.nr;
    const bool pairs = mk.format == GemmMicrokernel::Format::bfloat16Pairs;
    const bool halves = tileReadsHalves(mk, b);
    assert(blocks.nc % nr == 0 && blocks.mc % mr == 0 && blocks.kc > 0 && nr <= 64 && mr * nr <= kMaxTile);
    if (m <= 0 || n <= 0) return;
    // Equal depth blocks (a multiple of 8 steps where the depth allows): a short last one would
    // pay for a whole block's packing and stores of C.
    const int depthBlocks = std::max(1, (k + blocks.kc - 1) / blocks.kc);
    const int kcBlock = std::min(blocks.kc, ((k + depthBlocks - 1) / depthBlocks + 7) / 8 * 8);
    const GemmSplit split =
        gemmSplit(mk, blocks, m, n, computePool().size(), halves, g_threadSpread.load(std::memory_order_relaxed));
    const int rowStrips = (m + mr - 1) / mr, columnStrips = (n + nr - 1) / nr, nc = blocks.nc;
    const int rowBlocks = split.rowBlocks, groups = split.columnGroups;
    const int tailChunks = split.tailChunks, groupedStrips = columnStrips - split.tailStrips;
    // The largest row block, which each task's packed A is sized for.
    const int mc = (rowStrips + rowBlocks - 1) / rowBlocks * mr;
    // Consecutive tasks share a column group, so the threads running them meet the same
    // weights in the shared cache; the tails come last, a chunk of every row block at a time.
    const std::size_t groupTasks = std::size_t(rowBlocks) * groups;
    // Where there are tails, the row blocks' tasks time themselves per register tile.
    std::vector<double> secondsPerTile(tailChunks ? std::size_t(rowBlocks) : 0);
    computePool().parallelFor(groupTasks + std::size_t(rowBlocks) * tailChunks, [&](std::size_t task) {
        const bool tail = task >= groupTasks;
        const std::size_t index = tail ? task - groupTasks : task;
        const auto started = std::chrono::steady_clock::now();
        const int rowBlock = int(index % std::size_t(rowBlocks)), part = int(index / std::size_t(rowBlocks));
        // Whole strips shared out as evenly as they go.
        const int i0 = rowBlock * rowStrips / rowBlocks * mr;
        const int rows = std::min((rowBlock + 1) * rowStrips / rowBlocks * mr, m) - i0;
        const int firstStrip =
            tail ? groupedStrips + part * split.tailStrips / tailChunks : part * groupedStrips / groups;
        const int endStrip =
            tail ? groupedStrips + (part + 1) * split.tailStrips / tailChunks : (part + 1) * groupedStrips / groups;
        const int j0 = firstStrip * nr;
        const int cols = std::min(endStrip * nr, n) - j0;
        if (rows <= 0 || cols <= 0) return;
        float *cBlock = c + std::size_t(i0) * ldc + j0;
        if (k <= 0 && !epilogue.accumulate)
            for (int i = 0; i < rows; ++i) std::fill_n(cBlock + std::size_t(i) * ldc, cols, 0.0f);
        // Bias and GELU on a finished column block while it is still in the cache.
        const auto finish = [&](int first, int count) {
            if (!epilogue.bias && !epilogue.gelu) return;
            for (int i = 0; i < rows; ++i) {
                float *row = cBlock + std::size_t(i) * ldc + first;
                if (epilogue.bias) kernels.axpy(1.0f, epilogue.bias + j0 + first, row, count);
                if (epilogue.gelu) kernels.gelu(row, std::size_t(count));
            }
        };
        thread_local PackBuffers buffers;
        const int depth = std::max(0, std::min(k, kcBlock));
        std::byte *aPack =
            PackBuffers::reserve(buffers.a, buffers.aBytes, std::size_t(mc / mr) * stripBytes(mk, depth, mr));
        std::byte *bPack =
            halves ? nullptr
                   : PackBuffers::reserve(buffers.b, buffers.bBytes, std::size_t(nc / nr) * stripBytes(mk, depth, nr));
        for (int p0 = 0; p0 < k; p0 += kcBlock) {
            const int kc = std::min(kcBlock, k - p0);
            const std::size_t aStride = stripBytes(mk, kc, mr), bStride = stripBytes(mk, kc, nr);
            const auto tile = [&](const std::byte *aStrip, const std::byte *bStrip, float *out, int ldo, bool add) {
                if (halves)
                    mk.halfTile(kc, reinterpret_cast<const float *>(aStrip),
                                reinterpret_cast<const std::uint16_t *>(bStrip), out, ldo, add);
                else if (pairs)
                    mk.pairTile((kc + 1) / 2, reinterpret_cast<const std::uint16_t *>(aStrip),
                                reinterpret_cast<const std::uint16_t *>(bStrip), out, ldo, add);
                else
                    mk.tile(kc, reinterpret_cast<const float *>(aStrip), reinterpret_cast<const float *>(bStrip), out,
                            ldo, add);
            };
            packA(mk, a + std::size_t(i0) * lda + p0, lda, rows, kc, epilogue.alpha, aPack);
            const bool accumulate = p0 > 0 || epilogue.accumulate;
            for (int jb = 0; jb < cols; jb += nc) {
                const int blockCols = std::min(nc, cols - jb);
                if (!halves) packB(b, mk, j0 + jb, blockCols, p0, kc, bPack);
                for (int s = 0; s * nr < blockCols; ++s) {
                    const int width = std::min(nr, blockCols - s * nr);
                    // Where the tiles read the weights in place there is no packed panel (and
                    // no pointer into one).
                    const std::byte *bStrip = halves ? nullptr : bPack + std::size_t(s) * bStride;
                    // Where the tiles read the weights where they lie, the next strip's are asked
                    // for into L1 a share at a time while this strip's tiles run: its first tile
                    // would otherwise wait for each of its lines from the shared cache.
                    const char *next = nullptr;
                    int nextLines = 0, linesPerTile = 0;
                    if (halves) {
                        const std::uint16_t *run = b.halves + std::size_t((j0 + jb) / nr + s) * b.ld * nr;
                        bStrip = reinterpret_cast<const std::byte *>(run + std::size_t(p0) * nr);
                        if (jb + (s + 1) * nr < cols) {
                            next = reinterpret_cast<const char *>(run + std::size_t(b.ld + p0) * nr);
                            nextLines = int((std::size_t(kc) * nr * sizeof(std::uint16_t) + 63) / 64);
                            const int tiles = (rows + mr - 1) / mr;
                            linesPerTile = (nextLines + tiles - 1) / tiles;
                        }
                    }
                    for (int r = 0; r * mr < rows; ++r) {
                        if (next)
                            for (int line = r * linesPerTile; line < std::min(nextLines, (r + 1) * linesPerTile);
                                 ++line)
                                __builtin_prefetch(next + std::size_t(line) * 64, 0, 3);
                        const int height = std::min(mr, rows - r * mr);
                        const std::byte *aStrip = aPack + std::size_t(r) * aStride;
                        float *cTile = cBlock + std::size_t(r) * mr * ldc + jb + s * nr;
                        if (height == mr && width == nr) {
                            tile(aStrip, bStrip, cTile, ldc, accumulate);
                            continue;
                        }
                        alignas(64) float partial[kMaxTile];
                        tile(aStrip, bStrip, partial, nr, false);
                        for (int i = 0; i < height; ++i)
                            for (int j = 0; j < width; ++j)
                                cTile[std::size_t(i) * ldc + j] =
                                    (accumulate ? cTile[std::size_t(i) * ldc + j] : 0.0f) + partial[i * nr + j];
                    }
                }
                if (p0 + kc >= k) finish(jb, blockCols);
            }
        }
        if (k <= 0) finish(0, cols);
        if (tailChunks && !tail)
            secondsPerTile[index] = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() /
                                    double((rows + mr - 1) / mr * ((cols + nr - 1) / nr));
    });
    if (secondsPerTile.size() >= 2) {
        // The slowest against the median, smoothed over products: one product's row blocks are few.
        std::sort(secondsPerTile.begin(), secondsPerTile.end());
        const double typical = secondsPerTile[secondsPerTile.size() / 2];
        if (typical > 0) {
            const double spread = std::min(secondsPerTile.back() / typical, 4.0);
            g_threadSpread.store(float(0.75 * g_threadSpread.load(std::memory_order_relaxed) + 0.25 * spread),
                                 std::memory_order_relaxed);
        }
    }
}

} // namespace klarinto::asr
