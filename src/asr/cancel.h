#pragma once

#include "asr/error.h"

#include <atomic>
#include <memory>

namespace klarinto::asr {

// What a cancelled model load throws (AsrError(cancelled)).
inline constexpr const char *kLoadCancelled = "model load cancelled";

// A cheap, copyable handle to one shared flag. The engine polls it between encoder layers,
// decoder steps and windows, and a model load between its measurements and tensors; callers
// adapt their own cancellation to it.
class CancelToken
{
public:
    CancelToken() : m_flag(std::make_shared<std::atomic<bool>>(false)) {}
    // Shares a flag the caller already owns, so its own cancellation needs no bridge.
    explicit CancelToken(std::shared_ptr<std::atomic<bool>> flag)
        : m_flag(flag ? std::move(flag) : std::make_shared<std::atomic<bool>>(false))
    {}

    void cancel() const { m_flag->store(true, std::memory_order_relaxed); }
    bool isCancelled() const { return m_flag->load(std::memory_order_relaxed); }
    void throwIfCancelled(const char *what = "transcription cancelled") const
    {
        if (isCancelled()) throw AsrError(AsrErrorKind::cancelled, what);
    }

private:
    std::shared_ptr<std::atomic<bool>> m_flag;
};

} // namespace klarinto::asr
