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
    // Every later change fails to reach storage, for this cause.
    bool failsWrites = false;
    Cause failureCause = Cause::noSpace;
    static inline const QString shownLocation = QStringLiteral("~/.config/Klarinto/Klarinto.conf");

    // What a start that found the file so would have said.
    void startWith(Problem problem, Cause cause) { setStartProblem(problem, cause); }

protected:
    std::optional<QVariant> readStored(const QString &key) const override;
    void writeStored(const QString &key, const QVariant &value) override;
    void removeStored(const QString &key) override;
    bool persist() override { return !failsWrites; }
    Cause writeFailureCause() const override { return failureCause; }
    QString location() const override { return shownLocation; }

private:
    QVariantMap m_values;
};

} // namespace klarinto
