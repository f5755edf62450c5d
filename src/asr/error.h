#pragma once

#include <stdexcept>
#include <string>

namespace klarinto::asr {

// What went wrong, so callers can tell a broken download from a cancelled run.
enum class AsrErrorKind {
    io,          // a file could not be opened, read or mapped
    format,      // a model, tokenizer or audio file is malformed
    unsupported, // well-formed, but outside what this engine runs
    cancelled,   // the caller's cancel token fired
    invalidArgument,
};

class AsrError : public std::runtime_error
{
public:
    AsrError(AsrErrorKind kind, const std::string &message) : std::runtime_error(message), m_kind(kind) {}
    AsrErrorKind kind() const noexcept { return m_kind; }

private:
    AsrErrorKind m_kind;
};

} // namespace klarinto::asr
