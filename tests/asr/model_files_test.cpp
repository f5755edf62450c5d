// The readers of the engine's own files: a configuration, and a recording for the developer
// tool. Every damaged or hostile file ends in the engine's error, never in another exception.

#include "asr/error.h"
#include "asr/model_config.h"
#include "asr/wav.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include <unistd.h>

namespace klarinto::asr {
namespace {

nlohmann::json tinyConfig()
{
    return {{"d_model", 64},
            {"encoder_layers", 1},
            {"encoder_attention_heads", 2},
            {"encoder_ffn_dim", 128},
            {"decoder_layers", 1},
            {"decoder_attention_heads", 2},
            {"decoder_ffn_dim", 128},
            {"num_mel_bins", 80},
            {"max_source_positions", 1500},
            {"max_target_positions", 448},
            {"vocab_size", 51865},
            {"activation_function", "gelu"},
            {"scale_embedding", false}};
}

TEST(ModelConfigFile, EndsEveryDamagedConfigurationInTheEnginesError)
{
    // The undamaged configuration must pass first; otherwise a row below could throw for a reason
    // unrelated to its damage.
    EXPECT_NO_THROW(ModelConfig::fromJson(tinyConfig().dump(), "c"));
    // A value of the wrong JSON type is a format error, while a well-formed value the engine
    // cannot honour is unsupported.
    const struct {
        const char *name;
        std::function<void(nlohmann::json &)> damage;
        AsrErrorKind kind;
    } rows[] = {
        {"scale_embedding a string", [](auto &j) { j["scale_embedding"] = "no"; }, AsrErrorKind::format},
        {"activation_function a number", [](auto &j) { j["activation_function"] = 3; }, AsrErrorKind::format},
        {"scale_embedding on", [](auto &j) { j["scale_embedding"] = true; }, AsrErrorKind::unsupported},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row damages its own new copy, so one row's change never reaches the next.
        nlohmann::json config = tinyConfig();
        row.damage(config);
        try {
            ModelConfig::fromJson(config.dump(), "c");
            // Reached only when nothing was thrown. An exception of another type passes the
            // handler below and fails the test through GoogleTest.
            ADD_FAILURE() << "accepted";
        } catch (const AsrError &e) {
            EXPECT_EQ(e.kind(), row.kind) << e.what();
        }
    }
}

// A 16 kHz mono recording of 32-bit float samples, written to a file of its own.
class WavFile : public ::testing::Test
{
protected:
    std::string write(const std::vector<float> &samples)
    {
        std::string bytes;
        // Low byte first, as RIFF requires: 16000 is 0x3E80, so u32 writes 80 3E 00 00.
        auto u16 = [&](std::uint32_t v) { bytes += char(v & 0xff), bytes += char(v >> 8 & 0xff); };
        auto u32 = [&](std::uint32_t v) { u16(v & 0xffff), u16(v >> 16); };
        const auto data = std::uint32_t(samples.size() * 4);
        bytes += "RIFF";
        // Counts what follows this field: 4 bytes of "WAVE", 24 of the format chunk, 8 of the data
        // chunk's header, then the samples. Two samples give 36 + 8 = 44.
        u32(36 + data);
        bytes += "WAVEfmt ";
        u32(16);
        u16(3);         // IEEE float
        u16(1);         // mono
        u32(16000);     // rate
        u32(16000 * 4); // bytes per second
        u16(4);         // block
        u16(32);        // bits
        bytes += "data";
        u32(data);
        // Copies the samples in the host's byte order, which matches the file's only on a
        // little-endian machine.
        bytes.append(reinterpret_cast<const char *>(samples.data()), samples.size() * 4);
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned. Opening it truncates whatever an earlier call
        // wrote.
        std::ofstream(m_path, std::ios::binary) << bytes;
        return m_path.string();
    }

    // Runs after a failed assertion too, and removing a file that does not exist is no error.
    void TearDown() override { std::filesystem::remove(m_path); }

private:
    // The process id keeps test processes running at the same time apart. Within one process every
    // write goes to the same path.
    std::filesystem::path m_path =
        std::filesystem::temp_directory_path() / ("klarinto-wav-" + std::to_string(::getpid()) + ".wav");
};

TEST_F(WavFile, ReadsFiniteFloatSamplesAndRefusesOthers)
{
    EXPECT_EQ(readWav16kMono(write({0.5f, -0.25f})), (std::vector<float>{0.5f, -0.25f}));
    EXPECT_TRUE(readWav16kMono(write({})).empty()) << "an empty data chunk is an empty recording";
    const struct {
        const char *name;
        float sample;
    } rows[] = {
        {"not a number", std::nanf("")},
        {"infinite", std::numeric_limits<float>::infinity()},
        {"minus infinite", -std::numeric_limits<float>::infinity()},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        try {
            // The valid sample in front puts the bad one at index 1, so the message checked below
            // must name the position, counted from zero, and not just report a failure.
            readWav16kMono(write({0.5f, row.sample}));
            ADD_FAILURE() << "accepted";
        } catch (const AsrError &e) {
            EXPECT_EQ(e.kind(), AsrErrorKind::format);
            EXPECT_NE(std::string(e.what()).find("sample 1 is not a finite number"), std::string::npos) << e.what();
        }
    }
}

} // namespace
} // namespace klarinto::asr
