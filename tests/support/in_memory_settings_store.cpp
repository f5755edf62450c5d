/*
 * Keeps settings in one map for the life of the object: a missing key reads as no value, and a
 * second write replaces the first.
 */
#include "support/in_memory_settings_store.h"

namespace klarinto {

std::optional<QVariant> InMemorySettingsStore::readStored(const QString &key) const
{
    const auto found = m_values.constFind(key);
    if (found == m_values.cend()) return std::nullopt;
    return *found;
}

void InMemorySettingsStore::writeStored(const QString &key, const QVariant &value)
{
    m_values.insert(key, value);
}

void InMemorySettingsStore::removeStored(const QString &key)
{
    m_values.remove(key);
}

} // namespace klarinto
