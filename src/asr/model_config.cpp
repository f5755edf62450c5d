/*
 * Turns JSON configuration text into a struct of checked dimensions, or throws an AsrError whose
 * message starts with the source's label. Loading from a path reads the whole file into a string
 * and passes the path on as that label. A file that cannot be opened is reported as io, a missing
 * or malformed value as format, and a well-formed but unusable setting as unsupported.
 */
#include "asr/model_config.h"

#include "asr/error.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace klarinto::asr {

std::string readTextFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw AsrError(AsrErrorKind::io, path + ": cannot open");
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw AsrError(AsrErrorKind::io, path + ": read error");
    return text.str();
}

ModelConfig ModelConfig::fromJson(const std::string &text, const std::string &label)
{
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception &e) {
        throw AsrError(AsrErrorKind::format, label + ": not valid JSON: " + e.what());
    }
    if (!json.is_object()) throw AsrError(AsrErrorKind::format, label + ": not a JSON object");
    // The key is tested with contains first, because operator[] on a non-const object would insert
    // a null for a missing key. Reading as long long lets the range check reject an oversized
    // number before it is narrowed to int. 16777216 is the largest value accepted, and 512.0 is
    // refused as a float.
    auto positive = [&](const char *key) {
        if (!json.contains(key) || !json[key].is_number_integer())
            throw AsrError(AsrErrorKind::format, label + ": \"" + key + "\" missing or not an integer");
        const auto value = json[key].get<long long>();
        if (value <= 0 || value > (1 << 24))
            throw AsrError(AsrErrorKind::format, label + ": \"" + key + "\" out of range: " + std::to_string(value));
        return int(value);
    };
    ModelConfig c;
    try {
        c.dModel = positive("d_model");
        c.encoderLayers = positive("encoder_layers");
        c.encoderHeads = positive("encoder_attention_heads");
        c.encoderFfn = positive("encoder_ffn_dim");
        c.decoderLayers = positive("decoder_layers");
        c.decoderHeads = positive("decoder_attention_heads");
        c.decoderFfn = positive("decoder_ffn_dim");
        c.melBins = positive("num_mel_bins");
        c.audioPositions = positive("max_source_positions");
        c.textPositions = positive("max_target_positions");
        c.vocabSize = positive("vocab_size");
        // Both head counts are at least 1 by now, so the remainder cannot divide by zero. A width
        // of 512 passes with 8 heads (64 each) and fails with 6, which leaves 2.
        if (c.dModel % c.encoderHeads != 0 || c.dModel % c.decoderHeads != 0)
            throw AsrError(AsrErrorKind::format, label + ": d_model is not a multiple of the head count");
        // Separates a wrong type from a wrong value: 3 gives format here, "relu" gives unsupported
        // below, and an absent key passes both.
        if (json.contains("activation_function") && !json["activation_function"].is_string())
            throw AsrError(AsrErrorKind::format, label + ": \"activation_function\" is not a string");
        if (json.contains("activation_function") && json["activation_function"] != "gelu")
            throw AsrError(AsrErrorKind::unsupported, label + ": activation_function must be \"gelu\"");
        if (json.contains("scale_embedding") && !json["scale_embedding"].is_boolean())
            throw AsrError(AsrErrorKind::format, label + ": \"scale_embedding\" is not a boolean");
        if (json.value("scale_embedding", false))
            throw AsrError(AsrErrorKind::unsupported, label + ": scale_embedding is not supported");
    } catch (const nlohmann::json::exception &e) {
        // A value of a type the checks above did not expect: still a malformed configuration.
        throw AsrError(AsrErrorKind::format, label + ": malformed: " + e.what());
    }
    return c;
}

ModelConfig ModelConfig::load(const std::string &path)
{
    return fromJson(readTextFile(path), path);
}

} // namespace klarinto::asr
