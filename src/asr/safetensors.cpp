/*
 * Turns a safetensors image, either a file mapped read-only or a byte vector, into a table of
 * named tensor views, and builds such images in memory. Both ways in set the base pointer and size
 * first and then run the same header parser, which fills the tensor and metadata maps or throws.
 * The views point straight into the mapping or the owned vector, so they are usable only while the
 * object holding those bytes lives. Reading goes through a lookup by name, optionally with a shape
 * and float type check, and then an element by element conversion to float.
 */
#include "asr/safetensors.h"

#include "asr/error.h"
#include "asr/half.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace klarinto::asr {

namespace {

// Real headers are tens of kilobytes; anything near this is not a model file.
constexpr std::uint64_t kMaxHeaderBytes = 100u * 1024u * 1024u;

// Being noreturn, it lets the parser state each check as one line and rely on the condition
// afterwards, with no else branch.
[[noreturn]] void fail(const std::string &label, const std::string &what)
{
    throw AsrError(AsrErrorKind::format, label + ": " + what);
}

// Matches the exact, case-sensitive spelling. When it returns false, `out` is left untouched.
bool parseDType(const std::string &name, DType &out)
{
    static const std::pair<const char *, DType> table[] = {
        {"F32", DType::f32}, {"F16", DType::f16}, {"BF16", DType::bf16}, {"I32", DType::i32}, {"I64", DType::i64},
    };
    for (const auto &[text, type] : table)
        if (name == text) {
            out = type;
            return true;
        }
    return false;
}

std::string shapeText(const std::vector<std::int64_t> &shape)
{
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

} // namespace

std::size_t dtypeSize(DType type)
{
    switch (type) {
    case DType::f32:
    case DType::i32:
        return 4;
    case DType::f16:
    case DType::bf16:
        return 2;
    case DType::i64:
        return 8;
    }
    // Reached only by a value outside the enumerators. parse() divides by this size, which is
    // never zero there because parseDType yields only types handled above.
    return 0;
}

const char *dtypeName(DType type)
{
    switch (type) {
    case DType::f32:
        return "F32";
    case DType::f16:
        return "F16";
    case DType::bf16:
        return "BF16";
    case DType::i32:
        return "I32";
    case DType::i64:
        return "I64";
    }
    return "?";
}

// An empty shape is a scalar and gives 1, and a zero dimension gives 0. The signed product is not
// checked here: for views made by parse() the size has already been checked against the file.
std::int64_t TensorView::elementCount() const
{
    std::int64_t count = 1;
    for (auto d : shape) count *= d;
    return count;
}

SafetensorsFile SafetensorsFile::open(const std::string &path, Residence residence)
{
    SafetensorsFile file;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw AsrError(AsrErrorKind::io, path + ": cannot open: " + std::strerror(errno));
    struct stat st {};
    // Directories, pipes and devices are refused here, since st_size is only a usable mapping
    // length for a regular file.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw AsrError(AsrErrorKind::io, path + ": not a regular file");
    }
    file.m_size = std::size_t(st.st_size);
    // mmap refuses a length of zero, so an empty file skips the mapping and gets its error from
    // the length check in parse().
    if (file.m_size > 0) {
        // Populated at once unless asked otherwise: the weights are used in place, and a model is
        // only ready when its pages are (from the page cache this is a fraction of a second).
        const int populate = residence == Residence::populated ? MAP_POPULATE : 0;
        void *base = ::mmap(nullptr, file.m_size, PROT_READ, MAP_PRIVATE | populate, fd, 0);
        if (base == MAP_FAILED) {
            // Saved before close(), which may overwrite errno.
            const int error = errno;
            ::close(fd);
            throw AsrError(AsrErrorKind::io, path + ": cannot map: " + std::strerror(error));
        }
        // The mapping outlives the descriptor, which can therefore be closed right away. Both
        // members are set before parse() runs, so if that throws, the destructor of `file` unmaps.
        file.m_base = static_cast<const std::byte *>(base);
        file.m_mapped = true;
    }
    ::close(fd);
    file.parse(path);
    return file;
}

SafetensorsFile SafetensorsFile::fromBytes(std::vector<std::byte> bytes, const std::string &label)
{
    SafetensorsFile file;
    file.m_owned = std::move(bytes);
    // Taken after the move, so that it points into the vector this object owns. The views parse()
    // makes are built from it.
    file.m_base = file.m_owned.data();
    file.m_size = file.m_owned.size();
    file.parse(label);
    return file;
}

// The default member initialisers have already run, so the release() inside the assignment finds
// no mapping and does nothing.
SafetensorsFile::SafetensorsFile(SafetensorsFile &&other) noexcept
{
    *this = std::move(other);
}

SafetensorsFile &SafetensorsFile::operator=(SafetensorsFile &&other) noexcept
{
    if (this != &other) {
        // Must come before m_base and m_size are overwritten, because munmap needs the old address
        // and length.
        release();
        // Worked out before the vector is moved, since afterwards other.m_owned.data() no longer
        // tells where the base pointed.
        const bool ownedData = other.m_base == other.m_owned.data() && !other.m_mapped;
        m_owned = std::move(other.m_owned);
        m_base = ownedData ? m_owned.data() : other.m_base;
        m_size = other.m_size;
        m_mapped = other.m_mapped;
        m_tensors = std::move(other.m_tensors);
        m_metadata = std::move(other.m_metadata);
        // Owned vectors keep their buffer when moved, so views into it stay valid.
        other.m_base = nullptr;
        other.m_size = 0;
        other.m_mapped = false;
    }
    return *this;
}

SafetensorsFile::~SafetensorsFile()
{
    release();
}

void SafetensorsFile::dropPages(const TensorView &tensor) const
{
    dropPages(tensor.data, tensor.byteSize);
}

void SafetensorsFile::dropPages(const void *data, std::size_t bytes) const
{
    // The owned vector must not reach madvise: MADV_DONTNEED on private anonymous memory discards
    // the contents, and later reads would give zeros. A file mapping reads its pages from the file
    // again.
    if (!m_mapped || bytes == 0) return;
    const auto mappedBegin = reinterpret_cast<std::uintptr_t>(m_base), mappedEnd = mappedBegin + m_size;
    const auto first = std::max(reinterpret_cast<std::uintptr_t>(data), mappedBegin);
    const auto last = std::min(reinterpret_cast<std::uintptr_t>(data) + bytes, mappedEnd);
    // Only whole pages inside the range: its neighbours may still be read.
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    // The start is rounded up and the end down. With 4096-byte pages, a range 5000..13000 becomes
    // 8192..12288, so one page is dropped and the two partly covered ones stay. A range within a
    // single page leaves nothing to drop.
    const auto begin = (first + page - 1) / page * page, end = last / page * page;
    if (end > begin) ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_DONTNEED);
}

void SafetensorsFile::mapPages(const void *data, std::size_t bytes) const
{
    if (!m_mapped || bytes == 0) return;
    const auto mappedBegin = reinterpret_cast<std::uintptr_t>(m_base), mappedEnd = mappedBegin + m_size;
    const auto first = std::max(reinterpret_cast<std::uintptr_t>(data), mappedBegin);
    const auto last = std::min(reinterpret_cast<std::uintptr_t>(data) + bytes, mappedEnd);
    // Every page the range touches (the last one only as far as the mapping goes).
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    // Rounded down, unlike in dropPages, because madvise needs a page-aligned start and reading in
    // a neighbour's bytes does no harm. With 4096-byte pages, 5000..13000 becomes 4096..13000.
    const auto begin = first / page * page;
    if (last > begin) ::madvise(reinterpret_cast<void *>(begin), last - begin, MADV_POPULATE_READ); // else: faults
}

// Clearing the pointer and the flag makes a second call do nothing. m_owned is left alone and
// frees itself.
void SafetensorsFile::release()
{
    if (m_mapped && m_base) ::munmap(const_cast<std::byte *>(m_base), m_size);
    m_base = nullptr;
    m_mapped = false;
}

// Needs m_base and m_size set. It fills the maps as it goes, so a throw leaves them half filled;
// open() and fromBytes() call it on a local object that is then destroyed, so no caller sees that
// state.
void SafetensorsFile::parse(const std::string &label)
{
    if (m_size < 8) fail(label, "file is " + std::to_string(m_size) + " bytes, shorter than the 8-byte header length");
    std::uint64_t headerLength = 0;
    // The length is little-endian, so the loop starts at the highest byte. Bytes 10 01 followed by
    // six zeros (hex) give 1 after i = 1, then (1 << 8) | 0x10 = 272.
    for (int i = 7; i >= 0; --i) headerLength = (headerLength << 8) | std::uint8_t(m_base[i]);
    // The size check above keeps m_size - 8 from wrapping. Refusing zero guarantees that
    // headerText[0] below is a header byte.
    if (headerLength == 0 || headerLength > kMaxHeaderBytes || headerLength > m_size - 8)
        fail(label, "header length " + std::to_string(headerLength) + " does not fit the file of " +
                        std::to_string(m_size) + " bytes");
    const char *headerText = reinterpret_cast<const char *>(m_base + 8);
    // The JSON parser would skip leading whitespace, so this is what makes the brace the very
    // first byte.
    if (headerText[0] != '{') fail(label, "header does not start with a JSON object");
    nlohmann::json header;
    try {
        // Parsed as a range because the text has no terminating null: tensor data follows
        // directly.
        header = nlohmann::json::parse(headerText, headerText + headerLength);
    } catch (const nlohmann::json::exception &e) {
        fail(label, std::string("header is not valid JSON: ") + e.what());
    }
    if (!header.is_object()) fail(label, "header is not a JSON object");

    const std::size_t dataStart = 8 + std::size_t(headerLength);
    const std::uint64_t dataSize = m_size - dataStart;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (const auto &[name, entry] : header.items()) {
        if (name == "__metadata__") {
            if (!entry.is_object()) fail(label, "__metadata__ is not an object");
            for (const auto &[key, value] : entry.items()) {
                if (!value.is_string()) fail(label, "__metadata__ value of \"" + key + "\" is not a string");
                m_metadata[key] = value.get<std::string>();
            }
            continue;
        }
        const std::string where = "tensor \"" + name + "\": ";
        if (!entry.is_object()) fail(label, where + "entry is not an object");
        for (const auto &[key, value] : entry.items())
            if (key != "dtype" && key != "shape" && key != "data_offsets")
                fail(label, where + "unknown field \"" + key + "\"");
        TensorView view;
        view.name = name;
        if (!entry.contains("dtype") || !entry["dtype"].is_string())
            fail(label, where + "dtype missing or not a string");
        const auto dtypeText = entry["dtype"].get<std::string>();
        // A well-formed entry with a type not in the table is reported as unsupported rather than
        // as a format error, so callers can tell the two apart.
        if (!parseDType(dtypeText, view.dtype))
            throw AsrError(AsrErrorKind::unsupported, label + ": " + where + "unsupported dtype " + dtypeText);
        if (!entry.contains("shape") || !entry["shape"].is_array())
            fail(label, where + "shape missing or not an array");
        std::uint64_t elements = 1;
        bool overflow = false;
        for (const auto &dim : entry["shape"]) {
            // The parser stores non-negative integers as unsigned, so -1 and 2.0 both fail here.
            if (!dim.is_number_unsigned())
                fail(label, where + "shape holds a value that is not a non-negative integer");
            const std::uint64_t d = dim.get<std::uint64_t>();
            if (d > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
                fail(label, where + "shape dimension too large");
            // Tested by division before multiplying, since the wrapped product would look valid.
            // The d != 0 test avoids dividing by zero; once a zero dimension has made `elements`
            // 0, later dimensions cannot overflow.
            if (d != 0 && elements > std::numeric_limits<std::uint64_t>::max() / d) overflow = true;
            elements *= d;
            view.shape.push_back(std::int64_t(d));
        }
        const std::uint64_t elementSize = dtypeSize(view.dtype);
        if (overflow || elements > std::numeric_limits<std::uint64_t>::max() / elementSize)
            fail(label, where + "shape " + shapeText(view.shape) + " overflows");
        // A missing field becomes a JSON null, which the array test below rejects along with every
        // other wrong type.
        const auto &offsets = entry.contains("data_offsets") ? entry["data_offsets"] : nlohmann::json();
        if (!offsets.is_array() || offsets.size() != 2 || !offsets[0].is_number_unsigned() ||
            !offsets[1].is_number_unsigned())
            fail(label, where + "data_offsets must be two non-negative integers");
        const auto begin = offsets[0].get<std::uint64_t>();
        const auto end = offsets[1].get<std::uint64_t>();
        if (begin > end)
            fail(label, where + "data_offsets begin " + std::to_string(begin) + " after end " + std::to_string(end));
        if (end > dataSize)
            fail(label, where + "data_offsets end " + std::to_string(end) + " beyond the data area of " +
                            std::to_string(dataSize) + " bytes");
        // For example, F16 with shape [2, 3] needs 6 * 2 = 12 bytes, so offsets 8 and 20 pass. An
        // empty tensor needs begin equal to end.
        if (end - begin != elements * elementSize)
            fail(label, where + "holds " + std::to_string(end - begin) + " bytes but " + dtypeText + " " +
                            shapeText(view.shape) + " needs " + std::to_string(elements * elementSize));
        view.data = m_base + dataStart + begin;
        view.byteSize = std::size_t(end - begin);
        ranges.emplace_back(begin, end);
        m_tensors.emplace(name, std::move(view));
    }
    // The data area must be tiled exactly: no overlaps (one tensor's bytes read as another's)
    // and no holes or trailing bytes (a truncated or spliced file).
    std::sort(ranges.begin(), ranges.end());
    std::uint64_t cursor = 0;
    // Ranges 0..8 and 8..24 move the cursor to 8 and then 24. Sorting by begin and then end puts
    // an empty range ahead of a non-empty one at the same offset, so it is not taken for an
    // overlap.
    for (const auto &[begin, end] : ranges) {
        if (begin < cursor) fail(label, "tensor data ranges overlap at byte " + std::to_string(begin));
        if (begin > cursor)
            fail(label, "unused bytes " + std::to_string(cursor) + ".." + std::to_string(begin) + " in the data area");
        cursor = end;
    }
    if (cursor != dataSize)
        fail(label, "data area is " + std::to_string(dataSize) + " bytes but tensors cover " + std::to_string(cursor));
}

const TensorView &SafetensorsFile::get(const std::string &name) const
{
    auto it = m_tensors.find(name);
    if (it == m_tensors.end()) throw AsrError(AsrErrorKind::format, "missing tensor \"" + name + "\"");
    return it->second;
}

const TensorView &SafetensorsFile::get(const std::string &name, std::span<const std::int64_t> shape) const
{
    const auto &view = get(name);
    // The four-iterator form compares lengths too, so a different number of dimensions is a
    // mismatch even when the leading ones agree.
    if (!std::equal(view.shape.begin(), view.shape.end(), shape.begin(), shape.end()))
        throw AsrError(AsrErrorKind::format, "tensor \"" + name + "\" has shape " + shapeText(view.shape) +
                                                 ", expected " + shapeText({shape.begin(), shape.end()}));
    if (view.dtype != DType::f32 && view.dtype != DType::f16 && view.dtype != DType::bf16)
        throw AsrError(AsrErrorKind::unsupported,
                       "tensor \"" + name + "\" has dtype " + dtypeName(view.dtype) + ", expected a float type");
    return view;
}

// `out` must have room for elementCount() floats. Integer tensors are converted here too, although
// the shape-checked get() refuses them.
void SafetensorsFile::toFloat(const TensorView &tensor, float *out)
{
    const std::int64_t n = tensor.elementCount();
    // Elements are copied out one by one: the mapping gives no alignment guarantee.
    auto convert = [&]<typename Stored>(auto toFloatValue) {
        for (std::int64_t i = 0; i < n; ++i) {
            Stored v;
            std::memcpy(&v, tensor.data + sizeof(Stored) * std::size_t(i), sizeof(Stored));
            out[i] = toFloatValue(v);
        }
    };
    switch (tensor.dtype) {
    case DType::f32:
        std::memcpy(out, tensor.data, std::size_t(n) * 4);
        return;
    case DType::f16:
        convert.operator()<std::uint16_t>(halfToFloat);
        return;
    case DType::bf16:
        convert.operator()<std::uint16_t>(bf16ToFloat);
        return;
    case DType::i32:
        // Float has 24 bits of precision, so larger integers may be rounded: 16777217 becomes
        // 16777216.
        convert.operator()<std::int32_t>([](std::int32_t v) { return float(v); });
        return;
    case DType::i64:
        convert.operator()<std::int64_t>([](std::int64_t v) { return float(v); });
        return;
    }
}

// The result is a copy independent of the mapping, so the tensor's pages can be dropped
// afterwards.
std::vector<float> SafetensorsFile::floats(const std::string &name, std::span<const std::int64_t> shape) const
{
    const auto &view = get(name, shape);
    std::vector<float> out(std::size_t(view.elementCount()));
    toFloat(view, out.data());
    return out;
}

// Names must be distinct: a repeated one replaces the earlier header entry while both byte blocks
// are still appended. Nothing here compares bytes.size() with the dtype and shape; parse() does so
// when the image is read.
std::vector<std::byte> buildSafetensors(const std::vector<TensorToWrite> &tensors)
{
    nlohmann::json header = nlohmann::json::object();
    std::uint64_t offset = 0;
    for (const auto &t : tensors) {
        header[t.name] = {
            {"dtype", dtypeName(t.dtype)}, {"shape", t.shape}, {"data_offsets", {offset, offset + t.bytes.size()}}};
        offset += t.bytes.size();
    }
    // Trailing spaces are valid JSON and make the data start at a multiple of 8. A 61-byte header
    // is padded to 64, so the data begins at byte 72. The stored length includes the padding.
    std::string text = header.dump();
    while ((8 + text.size()) % 8 != 0) text += ' ';
    std::vector<std::byte> out(8 + text.size());
    std::uint64_t length = text.size();
    // Lowest byte first, the order in which parse() reassembles it.
    for (int i = 0; i < 8; ++i) out[i] = std::byte((length >> (8 * i)) & 0xff);
    std::memcpy(out.data() + 8, text.data(), text.size());
    // nlohmann orders keys alphabetically; the data follows the order of `tensors`.
    for (const auto &t : tensors) out.insert(out.end(), t.bytes.begin(), t.bytes.end());
    return out;
}

} // namespace klarinto::asr
