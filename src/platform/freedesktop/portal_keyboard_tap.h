#pragma once

#include "platform/freedesktop/portal_global_shortcuts.h"
#include "platform/keyboard_tap.h"

#include <QMetaObject>
#include <QObject>

#include <memory>
#include <vector>

namespace klarinto {

// The keyboard tap of a Wayland session: the chords as the GlobalShortcuts portal reports them.
// The desktop keeps the chords from the program in front itself, so verdicts are advisory. A
// held chord arrives as a key-down with Control and Alt and its release as the key-up. The lone
// hold key has no portal route (a lone modifier is no trigger a portal accepts), so a request
// that watches it fails with `holdKeyWithoutChord`. The start never waits on the portal: it takes
// what the session holds (the permission probes establish it first).
class PortalKeyboardTap : public QObject, public KeyboardTap
{
    Q_OBJECT
public:
    PortalKeyboardTap(std::shared_ptr<PortalGlobalShortcuts> shortcuts, QString holdKey = defaultHoldKey,
                      QObject *parent = nullptr);
    ~PortalKeyboardTap() override;

    KeyboardTapStart start(const KeyboardTapRequest &request, Handler handler) override;
    void stop() override;
    QString functionKeyLabel() const override;

private:
    void deliver(const QString &id, KeyEventType type);

    std::shared_ptr<PortalGlobalShortcuts> m_shortcuts;
    QString m_holdKey;
    Handler m_handler;
    std::vector<GlobalHotkeyConfiguration> m_chords;
    std::vector<QMetaObject::Connection> m_connections;
};

// The portal id of one of the listener's chords; empty for a chord the program does not register.
QString portalShortcutIdOf(const GlobalHotkeyConfiguration &chord);

} // namespace klarinto
