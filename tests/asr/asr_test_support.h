/*
 * Locates the speech tests' data through environment variables, reads and writes whole files as
 * raw bytes, and provides a scratch folder that lives as long as its object. Absent shared data
 * makes a test skip, not fail.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace klarinto::asr::test {

// ../shared holds data we may read but not commit (the published vocabulary and filters).
inline std::optional<std::filesystem::path> sharedDataDir()
{
    // Unset, empty and not a folder all end as nullopt, so callers have one absent case to handle.
    const char *dir = std::getenv("KLARINTO_SHARED_DIR");
    if (!dir || !*dir) return std::nullopt;
    std::filesystem::path path = std::filesystem::path(dir) / "data" / "whisper";
    if (!std::filesystem::is_directory(path)) return std::nullopt;
    return path;
}

inline std::filesystem::path sourceDir()
{
    const char *dir = std::getenv("KLARINTO_SOURCE_DIR");
    return dir ? std::filesystem::path(dir) : std::filesystem::current_path();
}

inline std::filesystem::path fixtureDir()
{
    return sourceDir() / "tests" / "asr" / "fixtures";
}

inline std::string readBinary(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeBinary(const std::filesystem::path &path, const void *data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char *>(data), std::streamsize(size));
}

class TempDir
{
public:
    TempDir()
    {
        // mkdtemp fills in the trailing X's in place, so the pattern has to be a writable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "klarinto-asr-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path &path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace klarinto::asr::test

// Declares two variables and may return from the test, so use it directly in a test body, never
// under an unbraced if. The including file must bring in gtest.
#define ASR_REQUIRE_SHARED_DATA(var)                                                                                   \
    const auto var##Opt = ::klarinto::asr::test::sharedDataDir();                                                      \
    if (!var##Opt) GTEST_SKIP() << "shared Whisper data (KLARINTO_SHARED_DIR/data/whisper) is absent";                 \
    const std::filesystem::path var = *var##Opt
