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

protected:
    std::optional<QVariant> readStored(const QString &key) const override;
    void writeStored(const QString &key, const QVariant &value) override;
    void removeStored(const QString &key) override;

private:
    QVariantMap m_values;
};

} // namespace klarinto
