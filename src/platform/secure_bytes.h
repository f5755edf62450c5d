#pragma once

#include <cstddef>
#include <vector>

namespace klarinto {

// A byte buffer for key material: never copied implicitly, wiped when it goes away, and a moved-from
// buffer is left empty so no second copy of the key lingers in memory.
class SecureBytes
{
public:
    SecureBytes() = default;
    explicit SecureBytes(std::size_t size);
    SecureBytes(const void *data, std::size_t size);
    SecureBytes(const SecureBytes &) = delete;
    SecureBytes &operator=(const SecureBytes &) = delete;
    SecureBytes(SecureBytes &&other) noexcept;
    SecureBytes &operator=(SecureBytes &&other) noexcept;
    ~SecureBytes();

    unsigned char *data() { return m_bytes.data(); }
    const unsigned char *data() const { return m_bytes.data(); }
    std::size_t size() const { return m_bytes.size(); }
    bool empty() const { return m_bytes.empty(); }
    void wipe();

    friend bool operator==(const SecureBytes &a, const SecureBytes &b) { return a.m_bytes == b.m_bytes; }

private:
    std::vector<unsigned char> m_bytes;
};

} // namespace klarinto
