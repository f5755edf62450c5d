#pragma once

#include "platform/settings_store.h"

#include <QObject>
#include <QString>

#include <functional>

namespace klarinto {

// The line a view shows beside a control whose change could not be stored: the store's sentence, from
// that change until a later write succeeds. The control's model owns one per control and passes its
// changes on with SettingsStore::Origin::userAtControl, so that the main window does not tell it too.
class SettingsChangeSpot
{
public:
    // `published` runs whenever message() changes; `context` ends the connection to the store.
    SettingsChangeSpot(SettingsStore &settings, QObject *context, std::function<void()> published);
    SettingsChangeSpot(const SettingsChangeSpot &) = delete;
    SettingsChangeSpot &operator=(const SettingsChangeSpot &) = delete;

    // After a change made at the control: whether it was stored.
    void record(bool stored);
    // Empty while nothing is to be said.
    QString message() const;

private:
    void publish();

    SettingsStore &m_settings;
    std::function<void()> m_published;
    bool m_failed = false;
    QString m_shown;
};

} // namespace klarinto
