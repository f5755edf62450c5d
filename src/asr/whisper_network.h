#pragma once

#include "asr/large_pages.h"
#include "asr/model_config.h"
#include "asr/network.h"
#include "asr/quantised.h"
#include "asr/safetensors.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace klarinto::asr {

struct Kernels;

// A Whisper encoder–decoder in the layout of the published checkpoints (Hugging Face
// transformers names: model.encoder.*, model.decoder.*, output projection tied to the token
// embedding). On the float32 and bfloat16 kernel sets every weight stays binary16: the encoder's
// are packed once onto huge pages in the order the products' register tiles read them
// (packWeightPanels), a layer at a time when the encoder first reaches it, and their mapped pages
// let go as each matrix is done, so that a product only widens a contiguous run into its panel;
// the packing's writes to fresh memory are the larger part of its cost, and a model is ready to
// run without them (see packWeights); the weights every decoder step streams through
// are moved once, at load, onto huge pages likewise, so the file is never resident beside a
// copy. The model keeps the file's mapping: the cross-attention's weights are read there. The
// decoder's steps read them in their matrix–vector products. A reduced-precision set runs only
// the encoder's MLP products in reduced precision, every other product in float32; on an 8-bit
// set those MLP weights are quantised at load (quantised.h), onto huge pages, and their binary16
// bytes let go. Activations and accumulation are fp32 (32-bit integer sums within a group on the
// 8-bit sets).
class WhisperModel final : public AudioModel
{
public:
    struct Linear { // y = x·Wᵀ + b, W [out × in] binary16
        int out = 0, in = 0;
        // W's rows as one or more parts of equal height (the projections of a fused Q/K/V),
        // each row-major and contiguous.
        std::vector<const std::uint16_t *> parts;
        std::vector<float> bias; // empty: no bias
        // The parts in 8 bits, for a kernel set with 8-bit products (the encoder's MLP only; empty
        // until then).
        std::vector<QuantisedWeights> quantised;
        // The parts packed in binary16 for the products' tiles (packWeightPanels, strips of
        // panelWidth columns), filled when the encoder first runs the layer (see packWeights);
        // empty where the products read `parts` as they lie.
        std::vector<const std::uint16_t *> panels;
        int panelWidth = 0;
    };
    struct Norm {
        std::vector<float> gain, bias;
    };
    struct EncoderLayer {
        Norm attnNorm, mlpNorm;
        Linear qkv, out, fc1, fc2;
    };
    struct DecoderLayer {
        Norm selfNorm, crossNorm, mlpNorm;
        Linear qkv, out, crossQ, crossKv, crossOut, fc1, fc2;
    };

    // Takes the file over: binary16 weights are used in place (copied when the file holds another
    // dtype or an odd address, and the decoder steps' weights, see copyStepWeights).
    WhisperModel(SafetensorsFile file, const ModelConfig &config);
    // On a given kernel set. A set with 8-bit products quantises the encoder's MLP weights as they
    // load and lets their binary16 bytes go (their mapped pages dropped), so only their 8-bit
    // form stays resident.
    // `cancel` is checked between the layers and the slices the load copies or quantises: a
    // cancelled load throws AsrError(cancelled).
    WhisperModel(SafetensorsFile file, const ModelConfig &config, const Kernels &kernels,
                 const CancelToken &cancel = CancelToken());
    ~WhisperModel() override;
    static std::unique_ptr<WhisperModel> load(const std::string &folder);
    static std::unique_ptr<WhisperModel> load(const std::string &folder, const Kernels &kernels,
                                              const CancelToken &cancel = CancelToken());
    // How a model file is best mapped for a set: on demand for every set, since each reads what
    // it keeps once (to copy, pack or quantise it) and lets it go, so the file is read as that
    // goes and never resident whole.
    static SafetensorsFile::Residence residenceFor(const Kernels &kernels);

    const ModelConfig &config() const { return m_config; }
    int melBins() const override { return m_config.melBins; }

    // mel: [melBins × frames] → features [frames/2 × dModel]; frames is 2·audioPositions for a
    // whole window, or any smaller even count for a shortened input.
    void encode(std::span<const float> mel, std::vector<float> &features, const CancelToken &cancel) const;
    std::unique_ptr<WindowDecoder> decoderFor(std::vector<float> features) const;
    std::unique_ptr<WindowDecoder> encodeWindow(std::span<const float> mel, const CancelToken &cancel) override;
    // One step of several windows' decoders at once (decoders made by this model).
    void decodeBatch(std::span<WindowDecoder *const> decoders, std::span<const int> tokens, std::vector<float> &logits,
                     const CancelToken &cancel) override;

    std::size_t weightBytes() const;

    // Packs the encoder's weights that no encoder pass has packed yet. A model is loaded without
    // them: each layer's are packed, across the compute pool, just before the encoder first runs
    // it, so the first pass pays what a load would have. A caller that would rather pay it before
    // the first audio (a benchmark timing later passes) calls this. Thread-safe, as encode is.
    void packWeights() const;

    // The kernel set every product of this model runs on: kernels() unless set (a benchmark
    // compares two sets on one model). Set it before the model is used, not during. The first
    // set with 8-bit products quantises the weights, keeping the binary16 ones for the others.
    void setKernels(const Kernels &kernels);
    const Kernels &kernelSet() const { return *m_kernels; }

private:
    friend class WhisperWindowDecoder;
    void copyStepWeights(const CancelToken &cancel);
    void planEncoderPanels();
    void packStage(std::size_t stage) const;
    void quantise(bool releaseBinary16, const CancelToken &cancel = CancelToken());

    ModelConfig m_config;
    const Kernels *m_kernels;
    std::unique_ptr<SafetensorsFile> m_file;             // the encoder's weights point into its mapping
    std::vector<std::vector<std::uint16_t>> m_converted; // or into these converted copies
    LargePageArray<std::uint16_t> m_stepWeights;         // or, the decoder steps' weights, into this block
    LargePageArray<std::uint16_t> m_encoderPanels;       // the encoder's weights packed (Linear::panels)
    Linear m_conv1, m_conv2;                             // as [d × (channels·3)] products over im2col rows
    std::vector<float> m_audioPositions;
    std::vector<EncoderLayer> m_encoder;
    Norm m_encoderNorm;
    const std::uint16_t *m_tokenEmbedding = nullptr; // binary16 [vocab × d], also the output projection
    std::vector<float> m_textPositions;
    std::vector<DecoderLayer> m_decoder;
    Norm m_decoderNorm;
    LargePageArray<std::byte> m_quantisedWeights; // every Linear's `quantised` lies here
    struct PanelPart {
        const Linear *linear;
        const std::uint16_t *values; // one of its parts
        int height;
        std::uint16_t *target; // in m_encoderPanels
    };
    // What is packed together, in the order the encoder runs it: the stem, then each layer; each
    // stage's flag is set once its panels are whole.
    std::vector<std::vector<PanelPart>> m_panelStages;
    std::unique_ptr<std::atomic<bool>[]> m_stagePacked;
    mutable std::mutex m_packing;
    // The encoder pass's work area and a window decoder's buffers, kept for the next pass and window.
    mutable KeptLargePages<float> m_encoderWork, m_decoderBuffers;
};

} // namespace klarinto::asr
