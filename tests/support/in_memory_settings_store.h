#pragma once

#include "platform/settings_store.h"

#include <QVariantMap>

namespace klarinto {

// Settings that live and die with the test.
class InMemorySettingsStore final : public SettingsStore
{
    Q_OBJECT
public:
    explicit InMemorySettingsStore(QObject *parent = nullptr) : SettingsStore(parent) {}

    // What is stored, without the registered defaults.
    const QVariantMap &storedValues() const { return m_values; }
    // Every later change fails to reach storage, as on a full disk.
    bool failsWrites = false;

protected:
    std::optional<QVariant> readStored(const QString &key) const override;
    void writeStored(const QString &key, const QVariant &value) override;
    void removeStored(const QString &key) override;
    bool persist() override { return !failsWrites; }

private:
    QVariantMap m_values;
};

} // namespace klarinto
