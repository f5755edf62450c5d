/*
 * Reads a whole WAV file into memory and walks its RIFF chunks until the samples are found,
 * returned as floats. The format chunk must come before the data chunk, because it decides how the
 * samples are read. Other chunks are skipped, and whatever follows the first data chunk is
 * ignored. Input that does not fit is reported as an AsrError that starts with the path.
 */
#include "asr/wav.h"

#include "asr/error.h"
#include "asr/model_config.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace klarinto::asr {

std::vector<float> readWav16kMono(const std::string &path)
{
    const std::string bytes = readTextFile(path);
    auto fail = [&](const std::string &what) { return AsrError(AsrErrorKind::format, path + ": " + what); };
    // Assembles little-endian values byte by byte, whatever the host's order. There is no bounds
    // check, so callers make sure of the length first.
    auto u16 = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(bytes[at]) | (std::uint8_t(bytes[at + 1]) << 8));
    };
    auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        throw fail("not a RIFF/WAVE file");
    std::uint32_t format = 0, channels = 0, rate = 0, bits = 0;
    bool haveFormat = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const std::size_t size = u32(at + 4);
        const std::size_t body = at + 8;
        // The loop condition keeps body within the file, so the subtraction cannot wrap, and
        // comparing this way avoids overflow from a huge size.
        if (size > bytes.size() - body) throw fail("chunk \"" + id + "\" runs past the end of the file");
        if (id == "fmt ") {
            if (size < 16) throw fail("format chunk too short");
            format = u16(body);
            channels = u16(body + 2);
            rate = u32(body + 4);
            bits = u16(body + 14);
            if (format == 0xfffe && size >= 26) format = u16(body + 24); // extensible: sub-format
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat) throw fail("data before the format chunk");
            if (channels != 1 || rate != 16000)
                throw fail("needs 16000 Hz mono, found " + std::to_string(rate) + " Hz with " +
                           std::to_string(channels) + " channels");
            std::vector<float> samples;
            if (format == 1 && bits == 16) {
                samples.resize(size / 2);
                // The cast to 16 bits restores the sign: 0x4000 gives 0.5 and 0xc000 gives -0.5.
                // An odd last byte is dropped.
                for (std::size_t i = 0; i < samples.size(); ++i)
                    samples[i] = float(std::int16_t(u16(body + 2 * i))) / 32768.0f;
            } else if (format == 3 && bits == 32) {
                samples.resize(size / 4);
                if (!samples.empty()) std::memcpy(samples.data(), bytes.data() + body, samples.size() * 4);
                // A NaN or infinity would spread through any later arithmetic, so one such sample
                // rejects the file.
                for (std::size_t i = 0; i < samples.size(); ++i)
                    if (!std::isfinite(samples[i]))
                        throw fail("sample " + std::to_string(i) + " is not a finite number");
            } else {
                throw fail("needs 16-bit PCM or 32-bit float samples");
            }
            return samples;
        }
        // RIFF chunks are padded to an even length, and the padding byte is not part of size.
        at = body + size + (size & 1);
    }
    throw fail("no data chunk");
}

} // namespace klarinto::asr
