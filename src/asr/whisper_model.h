#pragma once

#include "asr/gemm.h"
#include "asr/large_pages.h"
#include "asr/model_config.h"
#include "asr/network.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace klarinto::asr {

class SafetensorsFile;
class ThreadPool;

// A Whisper encoder–decoder in the layout of the published checkpoints (Hugging Face
// transformers names: model.encoder.*, model.decoder.*, output projection tied to the token
// embedding). Every weight stays binary16 in memory, in one block on huge pages: the products
// over many rows (the encoder, the audio's keys and values) read them in panels that the
// matrix product widens while it packs them; the decoder's steps read them row-major in their
// matrix–vector products. Activations and accumulation are fp32.
class WhisperModel final : public AudioModel
{
public:
    struct Linear { // y = x·Wᵀ + b, W [out × in]
        int out = 0, in = 0;
        PanelWeights panels;                 // W in panels (products over many rows), or no data
        const std::uint16_t *half = nullptr; // W row-major (decoder steps), or null
        std::vector<float> bias;             // empty: no bias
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

    // Reads the weights (the file can be dropped afterwards: everything is copied once, and
    // each tensor's mapped pages are let go as soon as it has been copied).
    WhisperModel(const SafetensorsFile &file, const ModelConfig &config);
    ~WhisperModel() override;
    static std::unique_ptr<WhisperModel> load(const std::string &folder);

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

private:
    friend class WhisperWindowDecoder;

    ModelConfig m_config;
    LargePageArray<std::uint16_t> m_weights; // every binary16 weight below points in here
    Linear m_conv1, m_conv2;                 // as [d × (channels·3)] products over im2col rows
    std::vector<float> m_audioPositions;
    std::vector<EncoderLayer> m_encoder;
    Norm m_encoderNorm;
    const std::uint16_t *m_tokenEmbedding = nullptr; // binary16 [vocab × d], also the output projection
    std::vector<float> m_textPositions;
    std::vector<DecoderLayer> m_decoder;
    Norm m_decoderNorm;
};

} // namespace klarinto::asr
