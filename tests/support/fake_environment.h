/*
 * Keeps environment variables in a map that a test fills and changes while the code under test
 * reads them, with one mutex around each access.
 */
#pragma once

#include "platform/environment.h"

#include <QHash>
#include <QString>

#include <mutex>

namespace klarinto {

// An environment of the test's own making; readable from any thread.
class FakeEnvironment final : public Environment
{
public:
    std::optional<QString> value(QAnyStringView name) const override
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_values.constFind(name.toString());
        if (found == m_values.cend()) return std::nullopt;
        // Copied into the result before the lock is released, so a later change cannot affect it.
        return *found;
    }

    void set(const QString &name, const QString &value)
    {
        const std::lock_guard lock(m_mutex);
        m_values.insert(name, value);
    }

    void unset(const QString &name)
    {
        const std::lock_guard lock(m_mutex);
        m_values.remove(name);
    }

private:
    mutable std::mutex m_mutex;
    QHash<QString, QString> m_values;
};

} // namespace klarinto
