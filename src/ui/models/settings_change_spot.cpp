#include "ui/models/settings_change_spot.h"

namespace klarinto {

SettingsChangeSpot::SettingsChangeSpot(SettingsStore &settings, QObject *context, std::function<void()> published)
    : m_settings(settings), m_published(std::move(published))
{
    QObject::connect(&m_settings, &SettingsStore::problemChanged, context, [this] {
        // A write that succeeded since, wherever it was made, means the disk takes changes again.
        if (!m_settings.writeFailed()) m_failed = false;
        publish();
    });
}

void SettingsChangeSpot::record(bool stored)
{
    m_failed = !stored;
    publish();
}

QString SettingsChangeSpot::message() const
{
    return m_failed ? m_settings.changeFailureMessage() : QString();
}

void SettingsChangeSpot::publish()
{
    QString now = message();
    if (now == m_shown) return;
    m_shown = std::move(now);
    if (m_published) m_published();
}

} // namespace klarinto
