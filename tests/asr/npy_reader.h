/*
 * Turns the bytes of a zip archive into a map of named float arrays held in memory. readNpz walks
 * the members in order, unpacks each one and hands the result to parseNpy, which checks the array
 * header, reads the shape and copies the values. Both take the complete input as a string and
 * throw std::runtime_error on a format they don't support.
 */
#pragma once

// Just enough of the .npz (zip of .npy) format to read float arrays in tests.

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace klarinto::asr::test {

struct NpyArray {
    std::vector<std::int64_t> shape;
    std::vector<float> values;
};

inline NpyArray parseNpy(const std::string &bytes)
{
    if (bytes.size() < 10 || bytes.compare(0, 6, "\x93NUMPY") != 0) throw std::runtime_error("not an npy file");
    const int major = std::uint8_t(bytes[6]);
    std::size_t headerLength, offset;
    // Version 1 stores the header length in two little-endian bytes, so 0x76 0x00 gives 118 and
    // the data starts at 10 + 118 = 128. Other versions use four bytes, which moves the header to
    // offset 12.
    if (major == 1) {
        headerLength = std::uint8_t(bytes[8]) | (std::uint8_t(bytes[9]) << 8);
        offset = 10;
    } else {
        headerLength = 0;
        for (int i = 3; i >= 0; --i) headerLength = (headerLength << 8) | std::uint8_t(bytes[8 + i]);
        offset = 12;
    }
    const std::string header = bytes.substr(offset, headerLength);
    // The header is matched as text, not parsed, so the quotes and single spaces must be exactly
    // as written here. The later memcpy relies on this check, because it converts neither byte
    // order nor element type.
    if (header.find("'descr': '<f4'") == std::string::npos ||
        header.find("'fortran_order': False") == std::string::npos)
        throw std::runtime_error("only little-endian C-order float32 arrays: " + header);
    NpyArray array;
    const auto open = header.find('(', header.find("'shape'"));
    const auto close = header.find(')', open);
    std::string dims = header.substr(open + 1, close - open - 1);
    // For "(3,)" the text is "3," and the loop ends after the comma with shape {3}. For "()" it
    // never runs, the shape stays empty and count remains 1, a scalar of four bytes.
    for (std::size_t pos = 0; pos < dims.size();) {
        const auto comma = dims.find(',', pos);
        const auto item = dims.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        if (item.find_first_not_of(' ') != std::string::npos) array.shape.push_back(std::stoll(item));
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    std::int64_t count = 1;
    for (auto d : array.shape) count *= d;
    const std::size_t dataAt = offset + headerLength;
    if (bytes.size() - dataAt != std::size_t(count) * 4) throw std::runtime_error("npy size mismatch");
    array.values.resize(std::size_t(count));
    std::memcpy(array.values.data(), bytes.data() + dataAt, std::size_t(count) * 4);
    return array;
}

// Reads the members of a zip archive via its local headers (stored or deflated members).
inline std::map<std::string, NpyArray> readNpz(const std::string &zip)
{
    auto u16 = [&](std::size_t at) { return std::uint32_t(std::uint8_t(zip[at]) | (std::uint8_t(zip[at + 1]) << 8)); };
    auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
    std::map<std::string, NpyArray> out;
    std::size_t at = 0;
    // A local header has 30 fixed bytes before the name. The walk stops at the first other
    // signature, normally the central directory, and input without a leading local header gives an
    // empty map.
    while (at + 30 <= zip.size() && u32(at) == 0x04034b50) {
        const auto method = u16(at + 8);
        const auto flags = u16(at + 6);
        std::size_t compressed = u32(at + 18), size = u32(at + 22);
        const auto nameLength = u16(at + 26), extraLength = u16(at + 28);
        std::string name = zip.substr(at + 30, nameLength);
        const std::size_t dataAt = at + 30 + nameLength + extraLength;
        // With this flag the sizes follow the data, so the header can't tell where the next member
        // begins.
        if (flags & 0x08) throw std::runtime_error("zip data descriptors are not supported");
        if (compressed == 0xffffffff || size == 0xffffffff) { // zip64 extra field
            const std::size_t extra = at + 30 + nameLength;
            // The first four bytes of the extra field are its id and length; the uncompressed size
            // comes before the compressed one.
            size = std::size_t(u32(extra + 4)) | (std::size_t(u32(extra + 8)) << 32);
            compressed = std::size_t(u32(extra + 12)) | (std::size_t(u32(extra + 16)) << 32);
        }
        std::string data;
        if (method == 0) {
            data = zip.substr(dataAt, compressed);
        } else if (method == 8) {
            data.resize(size);
            z_stream stream{};
            // Negative window bits select raw deflate, since zip members carry no zlib header or
            // checksum.
            inflateInit2(&stream, -MAX_WBITS);
            stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zip.data() + dataAt));
            stream.avail_in = uInt(compressed);
            stream.next_out = reinterpret_cast<Bytef *>(data.data());
            stream.avail_out = uInt(size);
            const int status = inflate(&stream, Z_FINISH);
            inflateEnd(&stream);
            if (status != Z_STREAM_END) throw std::runtime_error("inflate failed for " + name);
        } else {
            throw std::runtime_error("unsupported zip method");
        }
        if (name.size() > 4 && name.ends_with(".npy")) name.resize(name.size() - 4);
        out[name] = parseNpy(data);
        at = dataAt + compressed;
    }
    return out;
}

} // namespace klarinto::asr::test
