/*
 * Checks the safetensors reader and the half-float conversion it relies on. One small valid image
 * is built in memory and serves both ways: written to disk and read back for the accepted case,
 * and damaged in one respect at a time for the refused ones. The refusals are judged by their
 * message text, so rewording an error in the reader can fail these tests. File system failures are
 * checked separately, through the error kind.
 */
#include "asr/error.h"
#include "asr/half.h"
#include "asr/safetensors.h"

#include "asr_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <functional>

namespace klarinto::asr {
namespace {

template <typename T>
std::vector<std::byte> bytesOf(const std::vector<T> &values)
{
    std::vector<std::byte> out(values.size() * sizeof(T));
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

// The payloads take 6 × 4 = 24, 4 × 2 = 8 and 1 × 8 = 8 bytes, 40 in all. The corruption cases use
// these sizes in their offsets and expected messages, so changing a tensor here means revisiting
// them. 65504 is the largest finite half, and all four half values are exact, which allows
// comparison with ==.
std::vector<std::byte> validImage()
{
    std::vector<std::uint16_t> halves = {floatToHalf(1.5f), floatToHalf(-2.0f), floatToHalf(0.25f),
                                         floatToHalf(65504.0f)};
    return buildSafetensors({
        {"a.weight", DType::f32, {2, 3}, bytesOf(std::vector<float>{1, 2, 3, 4, 5, 6})},
        {"b.bias", DType::f16, {4}, bytesOf(halves)},
        {"c.ids", DType::i64, {1}, bytesOf(std::vector<std::int64_t>{7})},
    });
}

TEST(Safetensors, MapsAValidFileAndConvertsEveryFloatType)
{
    test::TempDir dir;
    const auto image = validImage();
    test::writeBinary(dir.path() / "m.safetensors", image.data(), image.size());
    auto file = SafetensorsFile::open((dir.path() / "m.safetensors").string());
    ASSERT_EQ(file.tensors().size(), 3u);
    const std::int64_t shapeA[] = {2, 3}, shapeB[] = {4};
    EXPECT_EQ(file.floats("a.weight", shapeA), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(file.floats("b.bias", shapeB), (std::vector<float>{1.5f, -2.0f, 0.25f, 65504.0f}));
    // A model file whose tensor has another shape than the configuration says is refused by name.
    const std::int64_t wrong[] = {3, 2};
    try {
        file.get("a.weight", wrong);
        FAIL() << "shape mismatch accepted";
    } catch (const AsrError &e) {
        EXPECT_NE(std::string(e.what()).find("a.weight"), std::string::npos) << e.what();
    }
    EXPECT_THROW(file.get("missing"), AsrError);
    const std::int64_t one[] = {1};
    // The shape matches the stored one, so the refusal has to come from the integer dtype.
    EXPECT_THROW(file.get("c.ids", one), AsrError) << "integer tensor used as weights";
}

TEST(Safetensors, HalfConversionIsExactAndRoundsToNearestEven)
{
    // Goes through all 65536 bit patterns, including both zeros, subnormals and infinities. NaNs
    // are left out because the round trip isn't required to keep their payload bits.
    for (std::uint32_t h = 0; h < 0x10000; ++h) {
        const float f = halfToFloat(std::uint16_t(h));
        if (std::isnan(f)) continue;
        ASSERT_EQ(floatToHalf(f), h) << std::hex << h;
    }
    // 1 + 1/2048 lies exactly halfway between the halves 0x3c00 (1.0) and 0x3c01 (1 + 1/1024); the
    // even pattern 0x3c00 wins.
    EXPECT_EQ(floatToHalf(1.0f + 1.0f / 2048), floatToHalf(1.0f)) << "tie rounds to even";
    EXPECT_EQ(floatToHalf(1e6f), 0x7c00) << "overflow is infinity";
}

// Every way a download can be cut, spliced or forged, derived from the valid image.
TEST(Safetensors, RefusesCorruptedFilesWithAPreciseError)
{
    const auto valid = validImage();
    // The image is an 8-byte header length, the JSON header, then the tensor data. Splitting it
    // here lets the cases alter one part and keep the others.
    std::uint64_t headerLength = 0;
    std::memcpy(&headerLength, valid.data(), 8);
    const auto header = nlohmann::json::parse(reinterpret_cast<const char *>(valid.data()) + 8,
                                              reinterpret_cast<const char *>(valid.data()) + 8 + headerLength);
    const std::vector<std::byte> data(valid.begin() + 8 + std::ptrdiff_t(headerLength), valid.end());
    // Edits a copy of the parsed header and writes a new length to match the new text, so the
    // length check passes and the edited field is what gets refused. The data bytes stay the same.
    auto withHeader = [&](const std::function<void(nlohmann::json &)> &edit) {
        auto h = header;
        edit(h);
        const auto text = h.dump();
        std::vector<std::byte> out(8);
        const std::uint64_t length = text.size();
        std::memcpy(out.data(), &length, 8);
        for (char c : text) out.push_back(std::byte(c));
        out.insert(out.end(), data.begin(), data.end());
        return out;
    };
    // Edits the bytes of a copy directly and adjusts nothing else, so a case that needs a
    // consistent length must write it itself.
    auto raw = [&](std::function<void(std::vector<std::byte> &)> edit) {
        auto out = valid;
        edit(out);
        return out;
    };
    struct Case {
        const char *name;
        std::vector<std::byte> image;
        const char *expected;
    };
    const std::vector<Case> cases = {
        {"shorter than the length field", raw([](auto &b) { b.resize(5); }), "shorter than the 8-byte"},
        {"header length beyond the file", raw([](auto &b) { b[6] = std::byte(1); }), "does not fit"},
        {"header is not an object", raw([](auto &b) { b[8] = std::byte('['); }), "JSON object"},
        {"header cut inside", raw([&](auto &b) {
             // The halved length is also written into the length field. The header then fits the
             // file exactly, and the failure comes from parsing the incomplete JSON.
             const std::uint64_t cut = headerLength / 2;
             b.resize(8 + cut);
             std::memcpy(b.data(), &cut, 8);
         }),
         "not valid JSON"},
        {"data truncated", raw([](auto &b) { b.pop_back(); }), "beyond the data area"},
        {"trailing bytes", raw([](auto &b) { b.push_back(std::byte(0)); }), "tensors cover"},
        {"unknown dtype", withHeader([](auto &h) { h["a.weight"]["dtype"] = "F8_E4M3"; }), "unsupported dtype F8_E4M3"},
        {"shape disagrees with size", withHeader([](auto &h) {
             // 3 × 3 floats need 36 bytes, while the offsets still span 24.
             h["a.weight"]["shape"] = {3, 3};
         }),
         "needs 36"},
        {"negative dimension", withHeader([](auto &h) {
             h["a.weight"]["shape"] = {-2, 3};
         }),
         "non-negative"},
        {"shape overflows", withHeader([](auto &h) {
             // The product would be 2^124, beyond 64 bits, so it must be caught while multiplying
             // and not by comparing a wrapped size.
             h["a.weight"]["shape"] = {1ull << 62, 1ull << 62};
         }),
         "overflows"},
        {"offsets reversed", withHeader([](auto &h) {
             h["a.weight"]["data_offsets"] = {24, 0};
         }),
         "after end"},
        {"offsets missing", withHeader([](auto &h) { h["b.bias"].erase("data_offsets"); }), "data_offsets"},
        {"ranges overlap", withHeader([](auto &h) {
             // Both tensors keep their 8-byte length, so the size check still passes; b.bias now
             // covers the last 8 of the 24 bytes of a.weight.
             h["b.bias"]["data_offsets"] = {16, 24};
             h["c.ids"]["data_offsets"] = {24, 32};
         }),
         "overlap"},
        {"hole between tensors", withHeader([](auto &h) { h.erase("b.bias"); }), "unused bytes"},
        {"unknown field", withHeader([](auto &h) { h["a.weight"]["scale"] = 2; }), "unknown field"},
        {"metadata not strings", withHeader([](auto &h) {
             h["__metadata__"] = {{"format", 1}};
         }),
         "__metadata__"},
    };
    for (const auto &c : cases) {
        try {
            SafetensorsFile::fromBytes(c.image, "fixture");
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const AsrError &e) {
            // The message must hold both the reason and the source name passed to fromBytes. An
            // exception of another type isn't caught here and fails the whole test.
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << c.name << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find("fixture"), std::string::npos) << c.name;
        }
    }
}

TEST(Safetensors, OpenReportsMissingFiles)
{
    test::TempDir dir;
    try {
        SafetensorsFile::open((dir.path() / "absent.safetensors").string());
        FAIL();
    } catch (const AsrError &e) {
        EXPECT_EQ(e.kind(), AsrErrorKind::io);
    }
    EXPECT_THROW(SafetensorsFile::open(dir.path().string()), AsrError) << "a directory";
}

} // namespace
} // namespace klarinto::asr
