#include "asr/whisper_network.h"

#include "asr/error.h"
#include "asr/gemm.h"
#include "asr/half.h"
#include "asr/kernels.h"
#include "asr/safetensors.h"
#include "asr/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>

namespace klarinto::asr {

namespace {

// Splits [0, count) into about `perThread` blocks per pool thread (aligned to `align`) and runs
// them across the pool; the caller's block function gets [begin, end).
void parallelBlocks(std::size_t count, std::size_t align, const std::function<void(std::size_t, std::size_t)> &block,
                    std::size_t perThread = 4)
{
    auto &pool = computePool();
    const std::size_t wanted = perThread * std::size_t(pool.size());
    std::size_t size = (count + wanted - 1) / wanted;
    size = std::max<std::size_t>(align, (size + align - 1) / align * align);
    const std::size_t blocks = (count + size - 1) / size;
    pool.parallelFor(blocks, [&](std::size_t b) { block(b * size, std::min(count, (b + 1) * size)); });
}

// The set of the products that stay float32 whatever the kernel set: every product but the
// encoder's MLP (two thirds of its work). An error in a query or key projection is multiplied by
// the scores of a peaked head, from the stem on it reaches every layer, and the decoder's steps
// only stream their weights, so 8 bits would spare them little time for much of the error.
Kernels precise(const Kernels &k)
{
    Kernels p = k;
    p.gemm = k.float32Gemm;
    p.int8 = nullptr;
    return p;
}

// The bias from output `first` on; `accumulate` adds to y (a residual connection), `gelu`
// applies GELU to each finished block while it is in the cache.
GemmEpilogue epilogueOf(const WhisperModel::Linear &l, std::size_t first, bool accumulate, bool gelu)
{
    GemmEpilogue epilogue;
    epilogue.bias = l.bias.empty() ? nullptr : l.bias.data() + first;
    epilogue.accumulate = accumulate;
    epilogue.gelu = gelu;
    return epilogue;
}

// y[rows × height] = x·Wᵢᵀ + bᵢ for one part i of W, y's rows `ldy` apart.
void linearPart(const Kernels &k, const WhisperModel::Linear &l, std::size_t part, const float *x, int rows, float *y,
                int ldy, bool accumulate = false, bool gelu = false)
{
    const int height = l.out / int(l.parts.size());
    const GemmEpilogue epilogue = epilogueOf(l, part * height, accumulate, gelu);
    if (k.int8 && !l.quantised.empty())
        gemmQuantised(k, rows, x, l.in, l.quantised[part], y, ldy, epilogue);
    else if (!l.panels.empty())
        gemm(k, rows, height, l.in, x, l.in, GemmOperand::panelsOf(l.panels[part], l.in, l.panelWidth), y, ldy,
             epilogue);
    else
        gemm(k, rows, height, l.in, x, l.in, GemmOperand::weights(l.parts[part], l.in), y, ldy, epilogue);
}

// y[rows × out] = x·Wᵀ + b, one product per part of W.
void linear(const Kernels &k, const WhisperModel::Linear &l, const float *x, int rows, float *y,
            bool accumulate = false, bool gelu = false)
{
    const int height = l.out / int(l.parts.size());
    // Parts packed back to back in whole strips (the query, key and value projections) are one
    // product: one pass over x and one round of the pool instead of one per part, whose last
    // tasks would each leave threads waiting.
    bool adjacent = l.parts.size() > 1 && l.panels.size() == l.parts.size() && l.panelWidth > 0 &&
                    height % l.panelWidth == 0 && !(k.int8 && !l.quantised.empty());
    for (std::size_t i = 1; adjacent && i < l.panels.size(); ++i)
        adjacent = l.panels[i] == l.panels[0] + i * weightPanelsSize(height, l.in, l.panelWidth);
    if (adjacent) {
        gemm(k, rows, l.out, l.in, x, l.in, GemmOperand::panelsOf(l.panels[0], l.in, l.panelWidth), y, l.out,
             epilogueOf(l, 0, accumulate, gelu));
        return;
    }
    for (std::size_t i = 0; i < l.parts.size(); ++i)
        linearPart(k, l, i, x, rows, y + i * height, l.out, accumulate, gelu);
}

// The cross-attention's key and value weights are read once per window, to project its audio.
// Between windows their mapped pages are let go, so that they are not resident beside the
// encoder's work: the page cache keeps them, and the next window maps them again in about a
// millisecond. (Nothing for weights outside the mapping.)
void releaseOncePerWindow(const SafetensorsFile &file, const WhisperModel::Linear &l)
{
    const std::size_t height = std::size_t(l.out) / l.parts.size();
    for (const std::uint16_t *part : l.parts) file.dropPages(part, height * std::size_t(l.in) * sizeof(std::uint16_t));
}

// ... and mapped again in one call each, before the products read them: a fault per page would
// stop the pool's threads one after another.
void mapOncePerWindow(const SafetensorsFile &file, const WhisperModel::Linear &l)
{
    const std::size_t height = std::size_t(l.out) / l.parts.size();
    for (const std::uint16_t *part : l.parts) file.mapPages(part, height * std::size_t(l.in) * sizeof(std::uint16_t));
}

// The decoder steps' products only stream their weights from memory: many small blocks of
// rows (a multiple of the kernels' four-row groups) keep every thread reading until a product
// ends, where a few large ones leave its last blocks to a few threads.
void stepBlocks(std::size_t rows, const std::function<void(std::size_t, std::size_t)> &block)
{
    parallelBlocks(rows, 4, block, 8);
}

// The same on m (few) input rows as matrix–vector products, split over output rows across the
// pool (a block may span parts).
void linearF16(const Kernels &k, const WhisperModel::Linear &l, const float *x, int rows, float *y, bool accumulate,
               bool gelu = false)
{
    const int height = l.out / int(l.parts.size());
    stepBlocks(std::size_t(l.out), [&](std::size_t begin, std::size_t end) {
        for (int part = int(begin) / height; part * height < int(end); ++part) {
            const int first = part * height, from = std::max(int(begin), first) - first,
                      to = std::min(int(end), first + height) - first;
            const float *bias = l.bias.empty() ? nullptr : l.bias.data() + first;
            if (rows == 1)
                k.matvecF16(l.parts[std::size_t(part)], x, bias, y + first, from, to, l.in, accumulate);
            else
                k.matmulF16(l.parts[std::size_t(part)], x, rows, l.in, bias, y + first, l.out, from, to, l.in,
                            accumulate);
        }
        if (gelu)
            for (int i = 0; i < rows; ++i) k.gelu(y + std::size_t(i) * l.out + begin, end - begin);
    });
}

// Layer norm of each of `rows` rows of width d, across the pool.
void normRows(const Kernels &k, const WhisperModel::Norm &norm, const float *x, float *y, int rows, int d)
{
    parallelBlocks(std::size_t(rows), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t t = begin; t < end; ++t)
            k.layerNorm(x + t * d, norm.gain.data(), norm.bias.data(), y + t * d, d);
    });
}

std::vector<float> sinusoids(int length, int channels)
{
    std::vector<float> out(std::size_t(length) * channels);
    const int half = channels / 2;
    const double increment = std::log(10000.0) / (half - 1);
    for (int t = 0; t < length; ++t)
        for (int i = 0; i < half; ++i) {
            const double angle = t * std::exp(-increment * i);
            out[std::size_t(t) * channels + i] = float(std::sin(angle));
            out[std::size_t(t) * channels + half + i] = float(std::cos(angle));
        }
    return out;
}

class Loader
{
public:
    Loader(const SafetensorsFile &file, std::vector<std::vector<std::uint16_t>> &converted)
        : m_file(file), m_converted(converted)
    {}

    std::vector<float> floats(const std::string &name, std::initializer_list<std::int64_t> shape)
    {
        auto values = m_file.floats(name, std::span<const std::int64_t>(shape.begin(), shape.size()));
        m_file.dropPages(m_file.get(name)); // copied: the mapped bytes are not needed again
        return values;
    }
    WhisperModel::Norm norm(const std::string &prefix, int d)
    {
        return {floats(prefix + ".weight", {d}), floats(prefix + ".bias", {d})};
    }
    // A tensor's values in binary16: in place when the file holds them aligned, else converted
    // into `scratch`.
    static const std::uint16_t *halves(const TensorView &view, std::vector<std::uint16_t> &scratch)
    {
        if (view.dtype == DType::f16 && reinterpret_cast<std::uintptr_t>(view.data) % alignof(std::uint16_t) == 0)
            return reinterpret_cast<const std::uint16_t *>(view.data);
        scratch.resize(std::size_t(view.elementCount()));
        if (view.dtype == DType::f16) {
            std::memcpy(scratch.data(), view.data, view.byteSize);
        } else {
            std::vector<float> f(scratch.size());
            SafetensorsFile::toFloat(view, f.data());
            for (std::size_t i = 0; i < f.size(); ++i) scratch[i] = floatToHalf(f[i]);
        }
        return scratch.data();
    }
    // Several projections of one input as the parts of one matrix (fused Q/K/V) of weights
    // shaped `shape` each ([out, in…]); a missing bias (the key projection has none) is zero.
    WhisperModel::Linear stacked(const std::vector<std::string> &prefixes, std::vector<std::int64_t> shape)
    {
        const int out = int(shape[0]);
        std::int64_t in = 1;
        for (std::size_t i = 1; i < shape.size(); ++i) in *= shape[i];
        WhisperModel::Linear l;
        l.out = out * int(prefixes.size());
        l.in = int(in);
        for (const auto &prefix : prefixes) {
            std::vector<std::uint16_t> scratch;
            const std::uint16_t *values = halves(m_file.get(prefix + ".weight", shape), scratch);
            if (!scratch.empty()) {
                m_converted.push_back(std::move(scratch));
                values = m_converted.back().data();
            }
            l.parts.push_back(values);
        }
        bool anyBias = false;
        for (const auto &p : prefixes) anyBias |= m_file.contains(p + ".bias");
        if (anyBias) l.bias.assign(std::size_t(l.out), 0.0f);
        for (std::size_t i = 0; i < prefixes.size(); ++i)
            if (m_file.contains(prefixes[i] + ".bias")) {
                auto b = floats(prefixes[i] + ".bias", {out});
                std::copy(b.begin(), b.end(), l.bias.begin() + std::ptrdiff_t(i) * out);
            }
        return l;
    }

private:
    const SafetensorsFile &m_file;
    std::vector<std::vector<std::uint16_t>> &m_converted;
};

} // namespace

WhisperModel::~WhisperModel() = default;

WhisperModel::WhisperModel(SafetensorsFile safetensors, const ModelConfig &config)
    : WhisperModel(std::move(safetensors), config, asr::kernels())
{}

WhisperModel::WhisperModel(SafetensorsFile safetensors, const ModelConfig &config, const Kernels &kernels,
                           const CancelToken &cancel)
    : m_config(config), m_kernels(&kernels), m_file(std::make_unique<SafetensorsFile>(std::move(safetensors)))
{
    const SafetensorsFile &file = *m_file;
    Loader load(file, m_converted);
    const int d = config.dModel;
    m_conv1 = load.stacked({"model.encoder.conv1"}, {d, config.melBins, 3});
    m_conv2 = load.stacked({"model.encoder.conv2"}, {d, d, 3});
    m_audioPositions = file.contains("model.encoder.embed_positions.weight")
                           ? load.floats("model.encoder.embed_positions.weight", {config.audioPositions, d})
                           : sinusoids(config.audioPositions, d);
    for (int i = 0; i < config.encoderLayers; ++i) {
        cancel.throwIfCancelled(kLoadCancelled);
        const std::string p = "model.encoder.layers." + std::to_string(i);
        EncoderLayer layer;
        layer.attnNorm = load.norm(p + ".self_attn_layer_norm", d);
        layer.mlpNorm = load.norm(p + ".final_layer_norm", d);
        layer.qkv = load.stacked({p + ".self_attn.q_proj", p + ".self_attn.k_proj", p + ".self_attn.v_proj"}, {d, d});
        layer.out = load.stacked({p + ".self_attn.out_proj"}, {d, d});
        layer.fc1 = load.stacked({p + ".fc1"}, {config.encoderFfn, d});
        layer.fc2 = load.stacked({p + ".fc2"}, {d, config.encoderFfn});
        m_encoder.push_back(std::move(layer));
    }
    m_encoderNorm = load.norm("model.encoder.layer_norm", d);

    m_tokenEmbedding = load.stacked({"model.decoder.embed_tokens"}, {config.vocabSize, d}).parts[0];
    if (file.contains("proj_out.weight")) {
        // Published checkpoints tie the output projection to the embedding; a separate one
        // that differs would need its own copy, which this engine does not keep.
        const std::int64_t shape[] = {config.vocabSize, d};
        const auto &view = file.get("proj_out.weight", shape);
        std::vector<std::uint16_t> scratch;
        const std::uint16_t *projection = Loader::halves(view, scratch);
        const bool same = std::equal(projection, projection + std::size_t(config.vocabSize) * d, m_tokenEmbedding);
        file.dropPages(view);
        if (!same) throw AsrError(AsrErrorKind::unsupported, "proj_out.weight differs from the token embedding");
    }
    m_textPositions = load.floats("model.decoder.embed_positions.weight", {config.textPositions, d});
    for (int i = 0; i < config.decoderLayers; ++i) {
        cancel.throwIfCancelled(kLoadCancelled);
        const std::string p = "model.decoder.layers." + std::to_string(i);
        DecoderLayer layer;
        layer.selfNorm = load.norm(p + ".self_attn_layer_norm", d);
        layer.crossNorm = load.norm(p + ".encoder_attn_layer_norm", d);
        layer.mlpNorm = load.norm(p + ".final_layer_norm", d);
        layer.qkv = load.stacked({p + ".self_attn.q_proj", p + ".self_attn.k_proj", p + ".self_attn.v_proj"}, {d, d});
        layer.out = load.stacked({p + ".self_attn.out_proj"}, {d, d});
        layer.crossQ = load.stacked({p + ".encoder_attn.q_proj"}, {d, d});
        // Keys and values of the audio are computed once per window, a product over every position.
        layer.crossKv = load.stacked({p + ".encoder_attn.k_proj", p + ".encoder_attn.v_proj"}, {d, d});
        layer.crossOut = load.stacked({p + ".encoder_attn.out_proj"}, {d, d});
        layer.fc1 = load.stacked({p + ".fc1"}, {config.decoderFfn, d});
        layer.fc2 = load.stacked({p + ".fc2"}, {d, config.decoderFfn});
        m_decoder.push_back(std::move(layer));
    }
    m_decoderNorm = load.norm("model.decoder.layer_norm", d);
    if (kernels.int8) quantise(true, cancel);
    copyStepWeights(cancel);
    planEncoderPanels();
    for (const auto &layer : m_decoder) releaseOncePerWindow(*m_file, layer.crossKv);
}

void WhisperModel::setKernels(const Kernels &kernels)
{
    const bool unquantised = kernels.int8 && !m_quantisedWeights.get();
    m_kernels = &kernels;
    if (unquantised) quantise(false);
}

void WhisperModel::quantise(bool releaseBinary16, const CancelToken &cancel)
{
    // The encoder's MLP only: every other product stays on binary16 weights (see precise()).
    std::vector<Linear *> linears;
    for (auto &layer : m_encoder)
        for (Linear *l : {&layer.fc1, &layer.fc2}) linears.push_back(l);
    std::size_t total = 0;
    for (const Linear *l : linears) total += l->parts.size() * quantisedBytes(l->out / int(l->parts.size()), l->in);
    m_quantisedWeights = allocateLargePages<std::byte>(total);
    std::byte *at = m_quantisedWeights.get();
    // One matrix at a time, its binary16 bytes let go right after: the mapping's pages and
    // the 8-bit copy are never resident together beyond one matrix.
    const auto release = [&](const std::uint16_t *values, std::size_t count) {
        if (!releaseBinary16) return;
        m_file->dropPages(values, count * sizeof(std::uint16_t));
        std::erase_if(m_converted, [&](const auto &copy) { return copy.data() == values; });
    };
    for (Linear *l : linears) {
        cancel.throwIfCancelled(kLoadCancelled);
        const int height = l->out / int(l->parts.size());
        l->quantised.clear();
        for (const std::uint16_t *part : l->parts) {
            l->quantised.push_back(quantiseWeights(*m_kernels, part, height, l->in, l->in, at));
            at += quantisedBytes(height, l->in);
            release(part, std::size_t(height) * l->in);
        }
    }
}

void WhisperModel::copyStepWeights(const CancelToken &cancel)
{
    // Every decoder step reads all of these once from memory. In the file's mapping they lie on
    // 4 KiB pages at whatever alignment the file gives them; copied onto huge pages, each matrix
    // on a cache line's boundary, a step walks far fewer pages and splits fewer loads. Copied
    // and released a slice at a time, so the mapping is never resident beside the copy.
    constexpr std::size_t kLine = 64 / sizeof(std::uint16_t);
    std::vector<std::pair<const std::uint16_t **, std::size_t>> tensors; // where it is read from, values
    const std::size_t d = std::size_t(m_config.dModel);
    for (auto &layer : m_decoder)
        for (Linear *l : {&layer.qkv, &layer.out, &layer.crossQ, &layer.crossOut, &layer.fc1, &layer.fc2}) {
            const std::size_t height = std::size_t(l->out) / l->parts.size();
            for (auto &part : l->parts) tensors.emplace_back(&part, height * std::size_t(l->in));
        }
    tensors.emplace_back(&m_tokenEmbedding, std::size_t(m_config.vocabSize) * d);
    std::size_t total = 0;
    for (const auto &[at, count] : tensors) total += (count + kLine - 1) / kLine * kLine;
    m_stepWeights = allocateLargePages<std::uint16_t>(total);
    firstTouch(m_stepWeights.get(), total);

    constexpr std::size_t kSlice = (std::size_t(16) << 20) / sizeof(std::uint16_t); // 16 MiB at a time
    std::uint16_t *target = m_stepWeights.get();
    for (const auto &[at, count] : tensors) {
        const std::uint16_t *source = *at;
        for (std::size_t begin = 0; begin < count; begin += kSlice) {
            cancel.throwIfCancelled(kLoadCancelled);
            const std::size_t length = std::min(kSlice, count - begin);
            m_file->mapPages(source + begin, length * sizeof(std::uint16_t)); // not a fault per page on each thread
            parallelBlocks(length, kLine, [&](std::size_t from, std::size_t to) {
                std::memcpy(target + begin + from, source + begin + from, (to - from) * sizeof(std::uint16_t));
            });
            m_file->dropPages(source + begin, length * sizeof(std::uint16_t));
        }
        std::erase_if(m_converted, [&](const auto &copy) { return copy.data() == source; });
        *at = target;
        target += (count + kLine - 1) / kLine * kLine;
    }
}

void WhisperModel::planEncoderPanels()
{
    // Packed for this set's tile width; another set the model is switched to reads the same
    // panels, gathered for its own width. (A copy converted from another dtype stays: `parts`
    // remain readable for an 8-bit set.) Only the addresses are given out here: the huge pages
    // are mapped untouched, and each stage fills its own when the encoder first needs it.
    const int width = m_kernels->gemm.nr;
    std::vector<std::vector<Linear *>> stages{{&m_conv1, &m_conv2}};
    for (auto &layer : m_encoder) {
        stages.emplace_back();
        for (Linear *l : {&layer.qkv, &layer.out, &layer.fc1, &layer.fc2})
            if (l->quantised.empty()) stages.back().push_back(l); // an 8-bit set's MLP reads its 8 bits
    }
    constexpr std::size_t kLine = 64 / sizeof(std::uint16_t);
    const auto size = [&](const Linear &l) {
        const int height = l.out / int(l.parts.size());
        return (weightPanelsSize(height, l.in, width) + kLine - 1) / kLine * kLine;
    };
    std::size_t total = 0;
    for (const auto &stage : stages)
        for (const Linear *l : stage) total += l->parts.size() * size(*l);
    m_encoderPanels = allocateLargePages<std::uint16_t>(total);
    std::uint16_t *target = m_encoderPanels.get();
    m_panelStages.clear();
    for (const auto &stage : stages) {
        auto &parts = m_panelStages.emplace_back();
        for (Linear *l : stage) {
            l->panels.clear();
            l->panelWidth = width;
            for (const std::uint16_t *values : l->parts) {
                parts.push_back({l, values, l->out / int(l->parts.size()), target});
                l->panels.push_back(target);
                target += size(*l);
            }
        }
    }
    m_stagePacked = std::make_unique<std::atomic<bool>[]>(m_panelStages.size());
}

void WhisperModel::packStage(std::size_t stage) const
{
    if (stage >= m_panelStages.size() || m_stagePacked[stage].load(std::memory_order_acquire)) return;
    std::lock_guard lock(m_packing);
    if (m_stagePacked[stage].load(std::memory_order_relaxed)) return;
    // The stage's huge pages first touched across the pool, all at once (a matrix alone reaches a
    // few of them, too few to keep the pool busy). Then matrix by matrix: its mapped pages mapped
    // in one call, its strips packed across the pool, its mapped pages let go, so that the file and
    // the packed copy are never resident together beyond one matrix (the first pass holds its
    // work area beside them, and the stage's last matrix meets all of its panels written anyway).
    const auto &parts = m_panelStages[stage];
    const auto panelsEnd = [](const PanelPart &part) {
        return part.target + weightPanelsSize(part.height, part.linear->in, part.linear->panelWidth);
    };
    if (!parts.empty()) firstTouch(parts.front().target, std::size_t(panelsEnd(parts.back()) - parts.front().target));
    for (const PanelPart &part : parts) {
        const int in = part.linear->in, width = part.linear->panelWidth;
        std::uint16_t *const target = part.target;
        m_file->mapPages(part.values, std::size_t(part.height) * in * sizeof(std::uint16_t));
        parallelBlocks(std::size_t(weightPanelStrips(part.height, width)), 1, [&](std::size_t from, std::size_t to) {
            packWeightPanels(part.values, in, part.height, in, width, int(from), int(to), target);
        });
        m_file->dropPages(part.values, std::size_t(part.height) * in * sizeof(std::uint16_t));
    }
    m_stagePacked[stage].store(true, std::memory_order_release);
}

void WhisperModel::packWeights() const
{
    for (std::size_t stage = 0; stage < m_panelStages.size(); ++stage) packStage(stage);
}

std::unique_ptr<WhisperModel> WhisperModel::load(const std::string &folder)
{
    return load(folder, kernels());
}

std::unique_ptr<WhisperModel> WhisperModel::load(const std::string &folder, const Kernels &kernels,
                                                 const CancelToken &cancel)
{
    const auto config = ModelConfig::load(folder + "/config.json");
    return std::make_unique<WhisperModel>(SafetensorsFile::open(folder + "/model.safetensors", residenceFor(kernels)),
                                          config, kernels, cancel);
}

SafetensorsFile::Residence WhisperModel::residenceFor(const Kernels &kernels)
{
    // Every set copies or packs what it reads and lets the mapped pages go (an 8-bit one quantises
    // its MLP weights): populated at once, the whole file would first be mapped, page by page on
    // the loading thread, only for most of it to be let go again.
    (void)kernels;
    return SafetensorsFile::Residence::onDemand;
}

std::size_t WhisperModel::weightBytes() const
{
    std::size_t bytes = 0;
    auto add = [&](const Linear &l) { bytes += std::size_t(l.out) * l.in * 2 + l.bias.size() * 4; };
    add(m_conv1);
    add(m_conv2);
    for (const auto &l : m_encoder) {
        add(l.qkv);
        add(l.out);
        add(l.fc1);
        add(l.fc2);
    }
    for (const auto &l : m_decoder) {
        add(l.qkv);
        add(l.out);
        add(l.crossQ);
        add(l.crossKv);
        add(l.crossOut);
        add(l.fc1);
        add(l.fc2);
    }
    return bytes + std::size_t(m_config.vocabSize) * m_config.dModel * 2 +
           (m_audioPositions.size() + m_textPositions.size()) * 4;
}

void WhisperModel::encode(std::span<const float> mel, std::vector<float> &features, const CancelToken &cancel) const
{
    const auto &k = *m_kernels;
    const int d = m_config.dModel, channels = m_config.melBins;
    // A whole window is 2·audioPositions frames; a shortened input is any even count below that.
    const int frames = int(mel.size() / std::size_t(channels)), n = frames / 2;
    if (mel.size() != std::size_t(channels) * frames || frames % 2 != 0 || n < 1 || n > m_config.audioPositions)
        throw AsrError(AsrErrorKind::invalidArgument, "encoder input has the wrong size");
    cancel.throwIfCancelled();
    const int heads = m_config.encoderHeads, headDim = d / heads;
    const float scale = 1.0f / std::sqrt(float(headDim));
    // Attention runs as independent tasks of one head and a block of query rows, each with
    // its own score buffer, so the n × n scores of a head never need to exist at once.
    constexpr int kQueryBlock = 128;
    const int queryBlocks = (n + kQueryBlock - 1) / kQueryBlock;
    const int threads = computePool().size();
    // With an attention kernel, each head's keys are laid out in panels and its values side by
    // side once per layer; otherwise the scores and the weighted sum are general products.
    const bool kernel = k.attendRows && headDim % 16 == 0 && headDim <= 64;
    // The general products' attention, the projections and the stem: in float32 whatever the set.
    const Kernels float32Set = precise(k);
    const int paddedKeys = (n + kAttentionKeyPanel - 1) / kAttentionKeyPanel * kAttentionKeyPanel;

    // One work area on huge pages, kept from pass to pass and never cleared (every value is
    // written before it is read), for buffers that are never live at once: the stem's im2col
    // rows and its first convolution's output; then the Q/K/V rows followed by the keys' panels
    // and values laid out for the attention kernel; then the MLP's hidden layer over every row
    // (one product per weight matrix: split in row blocks, each weight would be packed once per
    // block). Behind it the normalised rows (input of the Q/K/V and MLP products, sharing theirs
    // with the attention's output) and each thread's attention scores. Huge pages spare the
    // first touch of each 4 KiB page and the page walks of the rows 3·d apart.
    const std::size_t nd = std::size_t(n) * d;
    const std::size_t columnValues = std::max(3 * nd, std::size_t(frames) * channels * 3);
    const std::size_t panelValues = kernel ? std::size_t(heads) * headDim * paddedKeys : 0;
    const std::size_t workValues =
        std::max({columnValues + std::size_t(frames) * d, 3 * nd + panelValues + (kernel ? nd : 0),
                  std::size_t(n) * m_config.encoderFfn});
    const std::size_t scoreValues = std::size_t(threads) * kQueryBlock * paddedKeys;
    const auto work = m_encoderWork.take(workValues + nd + scoreValues);
    float *const columns = work.get(), *const stem = work.get() + columnValues;
    float *const qkv = work.get(), *const keyPanels = qkv + 3 * nd, *const values = keyPanels + panelValues;
    float *const hidden = work.get();
    float *const attn = work.get() + workValues, *const scoreBuffers = attn + nd;

    // Convolution stem as two products over im2col rows (kernel 3, padding 1; the second with stride 2).
    parallelBlocks(std::size_t(frames), 16, [&](std::size_t begin, std::size_t end) {
        for (std::size_t t = begin; t < end; ++t) {
            float *row = columns + t * channels * 3;
            for (int c = 0; c < channels; ++c)
                for (int j = 0; j < 3; ++j) {
                    const std::ptrdiff_t source = std::ptrdiff_t(t) + j - 1;
                    row[c * 3 + j] =
                        source >= 0 && source < frames ? mel[std::size_t(c) * frames + std::size_t(source)] : 0.0f;
                }
        }
    });
    packStage(0);
    linear(float32Set, m_conv1, columns, frames, stem, false, true);
    parallelBlocks(std::size_t(n), 16, [&](std::size_t begin, std::size_t end) {
        for (std::size_t t = begin; t < end; ++t) {
            float *row = columns + t * d * 3;
            for (int j = 0; j < 3; ++j) {
                const std::ptrdiff_t source = 2 * std::ptrdiff_t(t) + j - 1;
                if (source < 0 || source >= frames) {
                    for (int c = 0; c < d; ++c) row[c * 3 + j] = 0.0f;
                    continue;
                }
                const float *in = stem + std::size_t(source) * d;
                for (int c = 0; c < d; ++c) row[c * 3 + j] = in[c];
            }
        }
    });
    features.resize(nd);
    float *x = features.data();
    linear(float32Set, m_conv2, columns, n, x, false, true);
    parallelBlocks(nd, 16, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) x[i] += m_audioPositions[i]; // the first n positions
    });

    std::mutex bufferMutex;
    std::vector<float *> freeBuffers;
    // Layout tasks of each head not yet finished.
    std::vector<std::atomic<int>> layoutPending(static_cast<std::size_t>(heads));
    for (int i = 0; i < threads; ++i) freeBuffers.push_back(scoreBuffers + std::size_t(i) * kQueryBlock * paddedKeys);
    for (std::size_t layerIndex = 0; layerIndex < m_encoder.size(); ++layerIndex) {
        const auto &layer = m_encoder[layerIndex];
        cancel.throwIfCancelled();
        packStage(1 + layerIndex);
        normRows(k, layer.attnNorm, x, attn, n, d);
        linear(float32Set, layer.qkv, attn, n, qkv);
        // One parallel loop for the attention: first the tasks that lay out each head's keys in
        // panels and its values side by side (per head and group of panels, so that every
        // thread has a share of the copying), then one task per head and block of query rows.
        // Tasks start in order, so a head's layout tasks have all started when its first
        // attention task does, which waits only for those to finish: no barrier between the
        // two, and the layout's last tasks overlap the first heads' attention. (A layout task
        // is skipped only after another task failed, and then the waiting ones give up.)
        const int panels = paddedKeys / kAttentionKeyPanel, groups = kernel ? std::min(panels, 4) : 0;
        const std::size_t layoutTasks = std::size_t(heads) * groups;
        for (auto &pending : layoutPending) pending.store(groups, std::memory_order_relaxed);
        std::atomic<bool> failed{false};
        computePool().parallelFor(layoutTasks + std::size_t(heads) * queryBlocks, [&](std::size_t task) {
            if (task < layoutTasks) {
                const int head = int(task) / groups, group = int(task) % groups;
                const float *source = qkv + std::size_t(head) * headDim;
                float *headPanels = keyPanels + std::size_t(head) * headDim * paddedKeys;
                float *headValues = values + std::size_t(head) * n * headDim;
                for (int panel = panels * group / groups; panel < panels * (group + 1) / groups; ++panel) {
                    float *at = headPanels + std::size_t(panel) * headDim * kAttentionKeyPanel;
                    for (int i = 0; i < kAttentionKeyPanel; ++i) {
                        const int t = panel * kAttentionKeyPanel + i;
                        if (t >= n) {
                            for (int c = 0; c < headDim; ++c) at[c * kAttentionKeyPanel + i] = 0.0f;
                            continue;
                        }
                        const float *row = source + std::size_t(t) * 3 * d;
                        for (int c = 0; c < headDim; ++c) at[c * kAttentionKeyPanel + i] = row[d + c];
                        std::copy_n(row + 2 * d, headDim, headValues + std::size_t(t) * headDim);
                    }
                }
                layoutPending[std::size_t(head)].fetch_sub(1, std::memory_order_release);
                return;
            }
            task -= layoutTasks;
            const int head = int(task) / queryBlocks, block = int(task) % queryBlocks;
            const int row0 = block * kQueryBlock, rows = std::min(kQueryBlock, n - row0);
            while (layoutPending[std::size_t(head)].load(std::memory_order_acquire) != 0) {
                if (failed.load(std::memory_order_relaxed)) return;
                cpuRelax();
            }
            float *scores;
            {
                std::lock_guard lock(bufferMutex);
                scores = freeBuffers.back();
                freeBuffers.pop_back();
            }
            const auto giveBack = [&] {
                std::lock_guard lock(bufferMutex);
                freeBuffers.push_back(scores);
            };
            const float *q = qkv + std::size_t(row0) * 3 * d + head * headDim;
            float *out = attn + std::size_t(row0) * d + head * headDim;
            try {
                if (kernel) {
                    k.attendRows(q, 3 * d, rows, keyPanels + std::size_t(head) * headDim * paddedKeys,
                                 values + std::size_t(head) * n * headDim, n, headDim, scale, scores, out, d);
                } else {
                    const float *key = qkv + d + head * headDim;
                    const float *value = qkv + 2 * d + head * headDim;
                    gemm(float32Set, rows, n, headDim, q, 3 * d, GemmOperand::transposedOf(key, 3 * d), scores, n,
                         GemmEpilogue{.alpha = scale});
                    for (int t = 0; t < rows; ++t) k.softmax(scores + std::size_t(t) * n, n);
                    gemm(float32Set, rows, headDim, n, scores, n, GemmOperand::plainOf(value, 3 * d), out, d);
                }
            } catch (...) {
                failed.store(true);
                giveBack();
                throw;
            }
            giveBack();
        });
        linear(float32Set, layer.out, attn, n, x, true);
        normRows(k, layer.mlpNorm, x, attn, n, d);
        linear(k, layer.fc1, attn, n, hidden, false, true);
        linear(k, layer.fc2, hidden, n, x, true);
    }
    normRows(k, m_encoderNorm, x, x, n, d);
}

class WhisperWindowDecoder final : public WindowDecoder
{
public:
    WhisperWindowDecoder(const WhisperModel &model, std::vector<float> features)
        : m_model(model), m_buffers(model.m_decoderBuffers.take(bufferValues(model.config(), features.size())))
    {
        const auto &c = model.config();
        const int d = c.dModel, n = int(features.size() / std::size_t(d));
        const int heads = c.decoderHeads, headDim = d / heads, blocks = (n + kKeyBlock - 1) / kKeyBlock;
        const std::size_t keyValues = std::size_t(heads) * blocks * headDim * kKeyBlock;
        m_audio = n;
        // In one block the model keeps for the next window (see bufferValues): the projection's
        // rows, then each layer's audio keys and values, then each layer's self-attention cache.
        // The audio's keys and values are kept in binary16, every decoder step reads all of
        // them: keys per head in blocks of 16 positions ([dimension][position], so the scores
        // of a block come out of one pass), values per head as [position][dimension].
        // One projection at a time, the keys' and then the values', through one buffer of n rows.
        float *const rows = m_buffers.get();
        auto *at = reinterpret_cast<std::uint16_t *>(rows + std::size_t(n) * d);
        const Kernels projection = precise(*model.m_kernels);
        for (std::size_t i = 0; i < model.m_decoder.size(); ++i) {
            const auto &crossKv = model.m_decoder[i].crossKv;
            std::uint16_t *const keys = m_crossKeys.emplace_back(at);
            std::uint16_t *const values = m_crossValues.emplace_back(at + keyValues);
            at += keyValues + std::size_t(heads) * n * headDim;
            mapOncePerWindow(*model.m_file, crossKv);
            linearPart(projection, crossKv, 0, features.data(), n, rows, d);
            computePool().parallelFor(std::size_t(heads), [&](std::size_t head) {
                std::uint16_t *headKeys = keys + head * blocks * headDim * kKeyBlock;
                for (int t = 0; t < blocks * kKeyBlock; ++t) {
                    std::uint16_t *block = headKeys + std::size_t(t / kKeyBlock) * headDim * kKeyBlock + t % kKeyBlock;
                    if (t >= n) { // the last block's positions past the audio (the last window's values linger)
                        for (int j = 0; j < headDim; ++j) block[j * kKeyBlock] = 0;
                        continue;
                    }
                    const float *row = rows + std::size_t(t) * d + head * headDim;
                    for (int j = 0; j < headDim; ++j) block[j * kKeyBlock] = floatToHalf(row[j]);
                }
            });
            linearPart(projection, crossKv, 1, features.data(), n, rows, d);
            computePool().parallelFor(std::size_t(heads), [&](std::size_t head) {
                std::uint16_t *headValues = values + head * n * headDim;
                for (int t = 0; t < n; ++t) {
                    const float *row = rows + std::size_t(t) * d + head * headDim;
                    for (int j = 0; j < headDim; ++j) headValues[std::size_t(t) * headDim + j] = floatToHalf(row[j]);
                }
            });
            releaseOncePerWindow(*model.m_file, crossKv);
        }
        // Never cleared: a step reads only the positions written before it in this window.
        float *const caches = rows + std::size_t(n) * d + halvesFloats(c, n);
        for (std::size_t i = 0; i < model.m_decoder.size(); ++i)
            m_selfKv.push_back(caches + i * std::size_t(c.textPositions) * 2 * d);
    }

    // The floats of a window decoder's buffers for `featureValues` of audio features: the
    // projection's rows, the binary16 keys (whole blocks of positions) and values of every layer,
    // and every layer's self-attention cache [text position][key d | value d].
    static std::size_t bufferValues(const ModelConfig &c, std::size_t featureValues)
    {
        const std::size_t d = std::size_t(c.dModel), n = featureValues / d;
        return n * d + halvesFloats(c, int(n)) + std::size_t(c.decoderLayers) * c.textPositions * 2 * d;
    }
    // The floats the binary16 keys and values of every layer take, in whole cache lines.
    static std::size_t halvesFloats(const ModelConfig &c, int n)
    {
        const std::size_t heads = std::size_t(c.decoderHeads), headDim = std::size_t(c.dModel) / heads;
        const std::size_t blocks = (std::size_t(n) + kKeyBlock - 1) / kKeyBlock;
        const std::size_t halves =
            std::size_t(c.decoderLayers) * heads * headDim * (blocks * kKeyBlock + std::size_t(n));
        return (halves / 2 + 16) / 16 * 16;
    }

    int vocabSize() const override { return m_model.config().vocabSize; }
    int maxTokens() const override { return m_model.config().textPositions; }
    void reset() override { m_length = 0; }
    int length() const { return m_length; }

    void decode(std::span<const int> tokens, std::vector<float> &logits, const CancelToken &cancel) override
    {
        std::vector<Row> rows;
        for (std::size_t i = 0; i < tokens.size(); ++i) rows.push_back({this, tokens[i], m_length + int(i)});
        run(m_model, rows, logits, cancel);
    }

    // One fed token: whose caches it uses, and its position in that decoder's text.
    struct Row {
        WhisperWindowDecoder *decoder;
        int token;
        int position;
    };

    // Runs the decoder on rows that may belong to different windows: every weight matrix is
    // read once for all rows, which is what the decoder's speed is bound by. Rows of one
    // decoder must be consecutive positions starting at its current length.
    static void run(const WhisperModel &model, std::span<const Row> rows, std::vector<float> &logits,
                    const CancelToken &cancel)
    {
        const auto &c = model.config();
        const auto &k = *model.m_kernels;
        const int d = c.dModel, m = int(rows.size()), heads = c.decoderHeads, headDim = d / heads;
        const int vocab = c.vocabSize;
        for (const auto &row : rows) {
            if (row.position >= c.textPositions)
                throw AsrError(AsrErrorKind::invalidArgument, "decoder context is full");
            if (row.token < 0 || row.token >= vocab)
                throw AsrError(AsrErrorKind::invalidArgument, "token outside the vocabulary");
        }
        cancel.throwIfCancelled();
        const float scale = 1.0f / std::sqrt(float(headDim));
        std::vector<float> x(std::size_t(m) * d), h(std::size_t(m) * d), qkv(std::size_t(m) * 3 * d),
            attn(std::size_t(m) * d), cross(std::size_t(m) * d), hidden(std::size_t(m) * c.decoderFfn);
        for (int i = 0; i < m; ++i) {
            float *row = x.data() + std::size_t(i) * d;
            const float *position = model.m_textPositions.data() + std::size_t(rows[i].position) * d;
            for (int j = 0; j < d; ++j)
                row[j] = halfToFloat(model.m_tokenEmbedding[std::size_t(rows[i].token) * d + j]) + position[j];
        }
        // Self-attention of every row and head over its own decoder's [position][key d | value d]
        // cache, causal: positions up to the row's own.
        auto attendSelf = [&](std::size_t layer) {
            computePool().parallelFor(std::size_t(m) * heads, [&](std::size_t task) {
                const int i = int(task) / heads, head = int(task) % heads;
                const int visible = rows[i].position + 1;
                thread_local std::vector<float> scores;
                scores.resize(std::size_t(visible));
                const float *q = qkv.data() + std::size_t(i) * 3 * d + head * headDim;
                float *o = attn.data() + std::size_t(i) * d + head * headDim;
                std::fill(o, o + headDim, 0.0f);
                const std::size_t keyAt = std::size_t(head) * headDim, valueAt = std::size_t(d) + keyAt;
                const float *cache = rows[i].decoder->m_selfKv[layer];
                for (int j = 0; j < visible; ++j)
                    scores[j] = scale * k.dot(q, cache + std::size_t(j) * 2 * d + keyAt, headDim);
                k.softmax(scores.data(), visible);
                for (int j = 0; j < visible; ++j)
                    k.axpy(scores[j], cache + std::size_t(j) * 2 * d + valueAt, o, headDim);
            });
        };
        // Cross-attention over the audio: each (row, head) is split into parts of positions so
        // that the pool has enough tasks; the parts' unnormalised results are merged after.
        const int threads = computePool().size();
        auto attendAudio = [&](std::size_t layer) {
            int audio = 0;
            for (const auto &row : rows) audio = std::max(audio, row.decoder->m_audio);
            int parts = std::max(1, (4 * threads + m * heads - 1) / (m * heads));
            const int blocks = (audio + kKeyBlock - 1) / kKeyBlock;
            parts = std::min(parts, std::max(1, blocks / 8)); // at least 128 positions a part
            int blocksPer = (blocks + parts - 1) / parts;
            std::vector<float> partMax(std::size_t(m) * heads * parts), partSum(partMax.size()),
                partOut(partMax.size() * headDim);
            computePool().parallelFor(partMax.size(), [&](std::size_t task) {
                const int i = int(task) / (heads * parts), head = int(task) / parts % heads, part = int(task) % parts;
                const auto *decoder = rows[i].decoder;
                const int n = decoder->m_audio, decoderBlocks = (n + kKeyBlock - 1) / kKeyBlock;
                const int firstBlock = std::min(decoderBlocks, part * blocksPer);
                const int begin = firstBlock * kKeyBlock, end = std::min(n, (part + 1) * blocksPer * kKeyBlock);
                float *out = partOut.data() + task * headDim;
                if (end <= begin) {
                    partMax[task] = -INFINITY;
                    partSum[task] = 0.0f;
                    std::fill(out, out + headDim, 0.0f);
                    return;
                }
                thread_local std::vector<float> scratch;
                scratch.resize(std::size_t(end - begin + kKeyBlock));
                const std::uint16_t *keys = decoder->m_crossKeys[layer] +
                                            (std::size_t(head) * decoderBlocks + firstBlock) * headDim * kKeyBlock;
                const std::uint16_t *values = decoder->m_crossValues[layer] + (std::size_t(head) * n + begin) * headDim;
                k.attendF16(cross.data() + std::size_t(i) * d + head * headDim, keys, values, end - begin, headDim,
                            scale, scratch.data(), out, &partMax[task], &partSum[task]);
            });
            for (int i = 0; i < m; ++i)
                for (int head = 0; head < heads; ++head) {
                    const std::size_t first = (std::size_t(i) * heads + head) * parts;
                    float maximum = -INFINITY;
                    for (int p = 0; p < parts; ++p) maximum = std::max(maximum, partMax[first + p]);
                    float *o = attn.data() + std::size_t(i) * d + head * headDim;
                    std::fill(o, o + headDim, 0.0f);
                    double total = 0.0;
                    for (int p = 0; p < parts; ++p) {
                        if (partSum[first + p] == 0.0f) continue;
                        const float weight = std::exp(partMax[first + p] - maximum);
                        total += double(weight) * partSum[first + p];
                        k.axpy(weight, partOut.data() + (first + p) * headDim, o, headDim);
                    }
                    const float inverse = float(1.0 / total);
                    for (int j = 0; j < headDim; ++j) o[j] *= inverse;
                }
        };
        for (std::size_t layerIndex = 0; layerIndex < model.m_decoder.size(); ++layerIndex) {
            const auto &layer = model.m_decoder[layerIndex];
            normRows(k, layer.selfNorm, x.data(), h.data(), m, d);
            linearF16(k, layer.qkv, h.data(), m, qkv.data(), false);
            for (int i = 0; i < m; ++i)
                std::memcpy(rows[i].decoder->m_selfKv[layerIndex] + std::size_t(rows[i].position) * 2 * d,
                            qkv.data() + std::size_t(i) * 3 * d + d, sizeof(float) * 2 * d);
            attendSelf(layerIndex);
            linearF16(k, layer.out, attn.data(), m, x.data(), true);

            normRows(k, layer.crossNorm, x.data(), h.data(), m, d);
            linearF16(k, layer.crossQ, h.data(), m, cross.data(), false);
            attendAudio(layerIndex);
            linearF16(k, layer.crossOut, attn.data(), m, x.data(), true);

            normRows(k, layer.mlpNorm, x.data(), h.data(), m, d);
            linearF16(k, layer.fc1, h.data(), m, hidden.data(), false, true);
            linearF16(k, layer.fc2, hidden.data(), m, x.data(), true);
            cancel.throwIfCancelled();
        }
        normRows(k, model.m_decoderNorm, x.data(), h.data(), m, d);
        logits.resize(std::size_t(m) * vocab);
        stepBlocks(std::size_t(vocab), [&](std::size_t begin, std::size_t end) {
            if (m == 1)
                k.matvecF16(model.m_tokenEmbedding, h.data(), nullptr, logits.data(), int(begin), int(end), d, false);
            else
                k.matmulF16(model.m_tokenEmbedding, h.data(), m, d, nullptr, logits.data(), vocab, int(begin), int(end),
                            d, false);
        });
        for (const auto &row : rows) row.decoder->m_length = std::max(row.decoder->m_length, row.position + 1);
    }

private:
    const WhisperModel &m_model;
    KeptLargePages<float>::Lease m_buffers;                  // what the pointers below point into
    std::vector<std::uint16_t *> m_crossKeys, m_crossValues; // per layer, binary16 (see the constructor)
    std::vector<float *> m_selfKv;                           // per layer [text position][key d | value d]
    int m_audio = 0;                                         // audio positions attended to
    int m_length = 0;
};

void WhisperModel::decodeBatch(std::span<WindowDecoder *const> decoders, std::span<const int> tokens,
                               std::vector<float> &logits, const CancelToken &cancel)
{
    std::vector<WhisperWindowDecoder::Row> rows;
    for (std::size_t i = 0; i < decoders.size(); ++i) {
        auto *decoder = dynamic_cast<WhisperWindowDecoder *>(decoders[i]);
        if (!decoder) return AudioModel::decodeBatch(decoders, tokens, logits, cancel);
        for (const auto &row : rows)
            if (row.decoder == decoder)
                throw AsrError(AsrErrorKind::invalidArgument, "a decoder appears twice in one batch");
        rows.push_back({decoder, tokens[i], decoder->length()});
    }
    WhisperWindowDecoder::run(*this, rows, logits, cancel);
}

std::unique_ptr<WindowDecoder> WhisperModel::decoderFor(std::vector<float> features) const
{
    return std::make_unique<WhisperWindowDecoder>(*this, std::move(features));
}

std::unique_ptr<WindowDecoder> WhisperModel::encodeWindow(std::span<const float> mel, const CancelToken &cancel)
{
    std::vector<float> features;
    encode(mel, features, cancel);
    return decoderFor(std::move(features));
}

} // namespace klarinto::asr
