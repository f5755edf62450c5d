#pragma once
// The speech engine benchmarks' model: large-v3-turbo's shape with random binary16 weights,
// written as the published checkpoint is laid out; its input window, kernel sets and the
// process's resident memory.

#include "asr/half.h"
#include "asr/mel.h"
#include "asr/model_config.h"
#include "asr/whisper_network.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace klarinto::asr::bench {

inline ModelConfig turboConfig()
{
    ModelConfig c;
    c.dModel = 1280;
    c.encoderLayers = 32;
    c.encoderHeads = 20;
    c.encoderFfn = 5120;
    c.decoderLayers = 4;
    c.decoderHeads = 20;
    c.decoderFfn = 5120;
    c.melBins = 128;
    c.audioPositions = 1500;
    c.textPositions = 448;
    c.vocabSize = 51866;
    return c;
}

// VmRSS (now) or VmHWM (the peak since the last resetPeakResident) in MB of 10⁶ bytes.
inline double statusMegabytes(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) * 1024.0 / 1e6;
    return 0;
}

inline double residentMegabytes()
{
    return statusMegabytes("VmRSS");
}

inline void resetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A safetensors file of the whole model in binary16 with small random values (norm gains near
// 1), as the published checkpoint is laid out; written tensor by tensor, never whole in memory.
// queryKeyScale multiplies the query and key projections' weights: above 1 it peaks the
// attention, the case where reduced-precision scores go wrong first.
inline void writeRandomCheckpoint(const ModelConfig &c, const std::string &path, float queryKeyScale = 1.0f)
{
    std::vector<std::pair<std::string, std::vector<std::int64_t>>> tensors;
    const std::int64_t d = c.dModel;
    auto add = [&](const std::string &name, std::vector<std::int64_t> shape) { tensors.emplace_back(name, shape); };
    auto attention = [&](const std::string &p) {
        for (const char *proj : {"q_proj", "k_proj", "v_proj", "out_proj"}) {
            add(p + "." + proj + ".weight", {d, d});
            if (std::string(proj) != "k_proj") add(p + "." + proj + ".bias", {d});
        }
    };
    auto norm = [&](const std::string &p) {
        add(p + ".weight", {d});
        add(p + ".bias", {d});
    };
    auto mlp = [&](const std::string &p, std::int64_t ffn) {
        add(p + ".fc1.weight", {ffn, d});
        add(p + ".fc1.bias", {ffn});
        add(p + ".fc2.weight", {d, ffn});
        add(p + ".fc2.bias", {d});
    };
    add("model.encoder.conv1.weight", {d, c.melBins, 3});
    add("model.encoder.conv1.bias", {d});
    add("model.encoder.conv2.weight", {d, d, 3});
    add("model.encoder.conv2.bias", {d});
    for (int i = 0; i < c.encoderLayers; ++i) {
        const std::string p = "model.encoder.layers." + std::to_string(i);
        attention(p + ".self_attn");
        norm(p + ".self_attn_layer_norm");
        mlp(p, c.encoderFfn);
        norm(p + ".final_layer_norm");
    }
    norm("model.encoder.layer_norm");
    add("model.decoder.embed_tokens.weight", {c.vocabSize, d});
    add("model.decoder.embed_positions.weight", {c.textPositions, d});
    for (int i = 0; i < c.decoderLayers; ++i) {
        const std::string p = "model.decoder.layers." + std::to_string(i);
        attention(p + ".self_attn");
        norm(p + ".self_attn_layer_norm");
        attention(p + ".encoder_attn");
        norm(p + ".encoder_attn_layer_norm");
        mlp(p, c.decoderFfn);
        norm(p + ".final_layer_norm");
    }
    norm("model.decoder.layer_norm");

    nlohmann::json header = nlohmann::json::object();
    std::uint64_t offset = 0;
    for (const auto &[name, shape] : tensors) {
        std::uint64_t count = 1;
        for (auto s : shape) count *= std::uint64_t(s);
        header[name] = {{"dtype", "F16"}, {"shape", shape}, {"data_offsets", {offset, offset + 2 * count}}};
        offset += 2 * count;
    }
    std::string text = header.dump();
    while ((8 + text.size()) % 8) text += ' ';
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::uint64_t length = text.size();
    out.write(reinterpret_cast<const char *>(&length), 8);
    out.write(text.data(), std::streamsize(text.size()));
    std::vector<std::uint16_t> values;
    for (const auto &[name, shape] : tensors) {
        const auto &range = header[name]["data_offsets"];
        const std::uint64_t begin = range[0].get<std::uint64_t>() / 2, end = range[1].get<std::uint64_t>() / 2;
        const bool gain = name.find("layer_norm.weight") != std::string::npos;
        const bool queryOrKey =
            name.find("q_proj.weight") != std::string::npos || name.find("k_proj.weight") != std::string::npos;
        const float scale = (name.find("bias") != std::string::npos ? 0.01f : (shape.size() == 1 ? 0.1f : 0.03f)) *
                            (queryOrKey ? queryKeyScale : 1.0f);
        std::uint64_t state = 0x9e3779b97f4a7c15ull ^ begin;
        values.resize(end - begin);
        for (auto &v : values) {
            state ^= state << 13, state ^= state >> 7, state ^= state << 17;
            const float u = float(state >> 40) / float(1 << 24) - 0.5f;
            v = floatToHalf((gain ? 1.0f : 0.0f) + 2.0f * scale * u);
        }
        out.write(reinterpret_cast<const char *>(values.data()), std::streamsize(values.size() * 2));
    }
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

// The checkpoint every benchmark loads: KLARINTO_ASR_BENCH_MODEL names a file written once and
// kept (it is big: reuse it between runs); otherwise a temporary file that `kept` says to delete
// once it is mapped. Written here when it does not exist yet.
inline std::string benchCheckpoint(bool &kept)
{
    const char *named = std::getenv("KLARINTO_ASR_BENCH_MODEL");
    kept = named && *named;
    const char *tmp = std::getenv("TMPDIR");
    const std::string path = kept ? std::string(named)
                                  : std::string(tmp && *tmp ? tmp : "/tmp") + "/klarinto-asr-bench-" +
                                        std::to_string(::getpid()) + ".safetensors";
    if (!kept || !std::ifstream(path).good()) writeRandomCheckpoint(turboConfig(), path);
    return path;
}

// "a,b,c" → {"a", "b", "c"} (a command line's list).
inline std::vector<std::string> splitList(const std::string &text)
{
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, ',');)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

// config.json of a model of this shape, with the published vocabulary's special tokens.
inline std::string configJson(const ModelConfig &c)
{
    const nlohmann::json config = {{"model_type", "whisper"},
                                   {"d_model", c.dModel},
                                   {"encoder_layers", c.encoderLayers},
                                   {"encoder_attention_heads", c.encoderHeads},
                                   {"encoder_ffn_dim", c.encoderFfn},
                                   {"decoder_layers", c.decoderLayers},
                                   {"decoder_attention_heads", c.decoderHeads},
                                   {"decoder_ffn_dim", c.decoderFfn},
                                   {"num_mel_bins", c.melBins},
                                   {"max_source_positions", c.audioPositions},
                                   {"max_target_positions", c.textPositions},
                                   {"vocab_size", c.vocabSize},
                                   {"activation_function", "gelu"},
                                   {"scale_embedding", false},
                                   {"decoder_start_token_id", 50258},
                                   {"eos_token_id", 50257}};
    return config.dump(2);
}

// The front end's log-mel of `audio` padded by a window, cut to its first window ([bins × frames]).
inline std::vector<float> firstWindow(const MelFrontEnd &frontEnd, const std::vector<float> &audio)
{
    const auto full = frontEnd.compute(audio, kWindowSamples);
    const int bins = frontEnd.melBins(), frames = int(full.size() / std::size_t(bins));
    std::vector<float> mel(std::size_t(bins) * kWindowFrames);
    for (int m = 0; m < bins; ++m)
        std::copy_n(full.begin() + std::ptrdiff_t(m) * frames, kWindowFrames,
                    mel.begin() + std::ptrdiff_t(m) * kWindowFrames);
    return mel;
}

// The model on one kernel set until destroyed, then on the one it had.
struct KernelsFor {
    KernelsFor(WhisperModel &model, const Kernels &kernels) : m_model(model), m_before(model.kernelSet())
    {
        model.setKernels(kernels);
    }
    ~KernelsFor() { m_model.setKernels(m_before); }
    WhisperModel &m_model;
    const Kernels &m_before;
};

} // namespace klarinto::asr::bench
