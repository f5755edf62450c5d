#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace klarinto::asr {

enum class DType { f32, f16, bf16, i32, i64 };

std::size_t dtypeSize(DType type);
const char *dtypeName(DType type);

struct TensorView {
    std::string name;
    DType dtype = DType::f32;
    std::vector<std::int64_t> shape;
    const std::byte *data = nullptr; // inside the mapping; not necessarily aligned
    std::size_t byteSize = 0;

    std::int64_t elementCount() const;
};

// A read-only memory mapping of one safetensors file. The header is checked in full when the
// file is opened: every tensor's dtype, shape and byte range must agree with each other and
// with the file, ranges must tile the data area exactly, and anything else is refused with
// an AsrError naming the tensor and the fault.
class SafetensorsFile
{
public:
    // Whether the mapping is read in at once (the weights used in place: a model is only ready
    // when its pages are) or page by page as it is read.
    enum class Residence { populated, onDemand };
    static SafetensorsFile open(const std::string &path, Residence residence = Residence::populated);
    // Parses an in-memory image (used for data that is not on disk; the bytes are copied).
    static SafetensorsFile fromBytes(std::vector<std::byte> bytes, const std::string &label);

    SafetensorsFile(SafetensorsFile &&other) noexcept;
    SafetensorsFile &operator=(SafetensorsFile &&other) noexcept;
    SafetensorsFile(const SafetensorsFile &) = delete;
    SafetensorsFile &operator=(const SafetensorsFile &) = delete;
    ~SafetensorsFile();

    const std::map<std::string, TensorView> &tensors() const { return m_tensors; }
    const std::map<std::string, std::string> &metadata() const { return m_metadata; }
    bool contains(const std::string &name) const { return m_tensors.count(name) != 0; }
    // Throws AsrError(format) when absent or when its shape differs from `shape`.
    const TensorView &get(const std::string &name, std::span<const std::int64_t> shape) const;
    const TensorView &get(const std::string &name) const;

    // Drops the tensor's pages of the mapping from this process's resident memory once it has
    // been copied (the page cache keeps them; a later read maps them again). Nothing for an
    // in-memory image.
    void dropPages(const TensorView &tensor) const;
    // The same for any range of bytes; only what lies inside the mapping is dropped.
    void dropPages(const void *data, std::size_t bytes) const;
    // Maps a range of the mapping's pages (from the page cache, or read) in one call before it is
    // read: a fault per page costs far more, most of all in a virtual machine. Nothing for an
    // in-memory image, or where the system cannot.
    void mapPages(const void *data, std::size_t bytes) const;

    // Element conversion to float, whatever the stored float dtype.
    static void toFloat(const TensorView &tensor, float *out);
    std::vector<float> floats(const std::string &name, std::span<const std::int64_t> shape) const;

private:
    SafetensorsFile() = default;
    void parse(const std::string &label);
    void release();

    const std::byte *m_base = nullptr;
    std::size_t m_size = 0;
    bool m_mapped = false;
    std::vector<std::byte> m_owned;
    std::map<std::string, TensorView> m_tensors;
    std::map<std::string, std::string> m_metadata;
};

// Writes a safetensors image; used by tests and the benchmark to build models in memory.
struct TensorToWrite {
    std::string name;
    DType dtype;
    std::vector<std::int64_t> shape;
    std::vector<std::byte> bytes;
};
std::vector<std::byte> buildSafetensors(const std::vector<TensorToWrite> &tensors);

} // namespace klarinto::asr
