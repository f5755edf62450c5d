/*
 * Collects log lines and signposts in two separate lists, in the order they arrive, so that a test
 * can compare them afterwards. Writers and readers share one mutex, and readers get copies, which
 * stay valid while other threads go on logging.
 */
#pragma once

#include "platform/logger.h"

#include <mutex>
#include <string>
#include <vector>

namespace klarinto {

// Records every entry; safe to write from any thread.
class FakeLogger final : public Logger
{
public:
    struct Entry {
        LogCategory category;
        std::string line;
        bool operator==(const Entry &) const = default;
    };
    struct Signpost {
        std::string name;
        std::string message;
        bool operator==(const Signpost &) const = default;
    };

    // Read without the mutex, so set `enabled` before other threads start logging.
    bool isEnabled(LogCategory) const override { return enabled; }

    // Records even while `enabled` is false: an entry found then shows that the caller did not ask
    // isEnabled() first.
    void write(LogCategory category, std::string_view line) override
    {
        const std::lock_guard lock(m_mutex);
        m_entries.push_back({category, std::string(line)});
    }

    void signpostEvent(std::string_view name, std::string_view message) override
    {
        const std::lock_guard lock(m_mutex);
        // The views are copied into strings because the caller's text may not outlive the call.
        m_signposts.push_back({std::string(name), std::string(message)});
    }

    std::vector<Entry> entries() const
    {
        const std::lock_guard lock(m_mutex);
        return m_entries;
    }

    // The lines of one category, in order.
    std::vector<std::string> lines(LogCategory category) const
    {
        const std::lock_guard lock(m_mutex);
        std::vector<std::string> result;
        for (const Entry &entry : m_entries) {
            if (entry.category == category) result.push_back(entry.line);
        }
        return result;
    }

    std::vector<Signpost> signposts() const
    {
        const std::lock_guard lock(m_mutex);
        return m_signposts;
    }

    void clear()
    {
        const std::lock_guard lock(m_mutex);
        m_entries.clear();
        m_signposts.clear();
    }

    // Set false to check that callers format nothing for a disabled log.
    bool enabled = true;

private:
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
    std::vector<Signpost> m_signposts;
};

} // namespace klarinto
