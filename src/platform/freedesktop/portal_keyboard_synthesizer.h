#pragma once

#include "foundation/clock.h"
#include "platform/freedesktop/portal_global_shortcuts.h"
#include "platform/freedesktop/portal_request.h"
#include "platform/keyboard_synthesizer.h"

#include <QObject>

#include <memory>

namespace klarinto {

// The waits of the portal keyboard synthesizer.
struct PortalKeysTiming {
    Duration answer = std::chrono::seconds(5);
    // The desktop's consent dialog waits on the user.
    Duration consentDialog = std::chrono::minutes(2);
    Duration releaseGrace = std::chrono::milliseconds(150);
    // How long after a chord the portal's report of our own shortcut may still come.
    Duration echo = std::chrono::milliseconds(120);
    // How long the second try waits for the user to let go.
    Duration letGo = std::chrono::seconds(1);
    Duration poll = std::chrono::milliseconds(20);
    Duration keyGap = std::chrono::milliseconds(20);
};

// Synthetic chords in a Wayland session, through the RemoteDesktop portal: keysyms of the chord's
// keys, never text (the desktops drop keysyms outside the keyboard layout). The portal asks the
// user first (GNOME at every session, KDE for programs it knows by an app id), and its dialog
// takes the focus, so the session opens at start or from the settings and stays open for the
// program's life; a delivery only ever uses an open one.
//
// Which keys the user holds cannot be read on Wayland. The program's own shortcuts stand in for
// them: one of them held, or let go of less than `releaseGrace` ago, counts as modifiers held, and
// a synthetic chord that the desktop turned into one of them (Alt still down makes Control-V our
// Control-Alt-V) is sent once more after the user let go.
class PortalKeyboardSynthesizer : public QObject, public KeyboardSynthesizer
{
    Q_OBJECT
public:
    using Timing = PortalKeysTiming;

    // shortcuts: the program's own shortcut session; null where the desktop has none.
    PortalKeyboardSynthesizer(Clock &clock, std::shared_ptr<PortalGlobalShortcuts> shortcuts,
                              PortalBus bus = PortalBus(), Timing timing = {}, QObject *parent = nullptr);
    ~PortalKeyboardSynthesizer() override;

    bool isAvailable() override;
    bool modifiersHeld() override;
    bool press(SyntheticShortcut shortcut) override;
    bool release(SyntheticShortcut shortcut) override;
    QCoro::Task<bool> chordDelivered(SyntheticShortcut shortcut) override;
    SyntheticKeysConsent consent() override { return m_consent; }
    QCoro::Task<SyntheticKeysConsent> requestConsent() override;

Q_SIGNALS:
    void consentChanged();
    // A request for consent ended, whatever its answer.
    void consentAnswered();

private Q_SLOTS:
    void onSessionClosed();

private:
    QCoro::Task<SyntheticKeysConsent> openSession();
    void setConsent(SyntheticKeysConsent consent);
    void sendKeysym(int keysym, bool down);
    void closeSession();

    Clock &m_clock;
    std::shared_ptr<PortalGlobalShortcuts> m_shortcuts;
    PortalBus m_bus;
    Timing m_timing;
    SyntheticKeysConsent m_consent = SyntheticKeysConsent::notAsked;
    QString m_session;
    bool m_asking = false;
    bool m_chordDown = false;
    quint64 m_echoesAtPress = 0;
};

} // namespace klarinto
