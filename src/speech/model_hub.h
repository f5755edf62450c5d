#pragma once

#include "speech/async_support.h"
#include "speech/whisper_model.h"

#include <QString>

#include <functional>
#include <stdexcept>

namespace klarinto::speech {

// A failed download, classified by what the user can do about it.
class HubError : public std::runtime_error
{
public:
    enum class Kind {
        noSpace, // the disk ran full while writing
        network, // no connection, host not found, connection lost, timed out
        other,   // anything else: refused names, mismatching files, HTTP errors
    };
    HubError(Kind kind, const std::string &what) : std::runtime_error(what), m_kind(kind) {}
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// Fetches a repository's files at a revision into base + "models" + identifier, each file
// verified before it takes its final name. Progress is the fraction 0...1 of the
// repository's bytes.
class ModelHub
{
public:
    using Progress = std::function<void(double fraction)>;

    virtual ~ModelHub() = default;
    // The repository's local folder; throws HubError.
    virtual QCoro::Task<QString> download(QString base, HubRepository repository, std::vector<PinnedFile> pins,
                                          Progress progress, CancelToken token) = 0;
};

} // namespace klarinto::speech
