#pragma once

#include "dictation/dictation_shortcut_scheme.h"
#include "dictation/global_hotkey_event_tap_context.h"
#include "foundation/cancel_token.h"
#include "foundation/clock.h"
#include "platform/keyboard_tap.h"
#include "platform/logger.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

namespace klarinto {

// Watches the session's keyboard for the dictation shortcuts. The scheme is fixed for the life of
// the object; the controller builds a new listener for a new scheme. Main thread only.
class GlobalHotkeyService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
public:
    using PressChanged = std::function<void(bool pressed)>;
    using Triggered = std::function<void()>;

    static constexpr std::chrono::milliseconds functionHoldDelay{100};

    static GlobalHotkeyConfiguration holdConfiguration() { return {hotkey_key::v, controlAndOption}; }
    static GlobalHotkeyConfiguration handsFreeConfiguration() { return {hotkey_key::space, controlAndOption}; }
    static GlobalHotkeyConfiguration selectedTextCorrectionConfiguration() { return {hotkey_key::l, controlAndOption}; }

    // `clock` runs the 100 ms hold delay; it and `logger` ("GlobalHotkey" lines) outlive the listener.
    GlobalHotkeyService(DictationShortcutScheme scheme, GlobalHotkeyConfiguration configuration,
                        GlobalHotkeyConfiguration handsFreeConfiguration,
                        GlobalHotkeyConfiguration selectedTextCorrectionConfiguration, PressChanged onPressChanged,
                        Triggered onHandsFreeTriggered, Triggered onSelectedTextCorrectionTriggered,
                        std::shared_ptr<KeyboardTap> tap, Clock &clock, Logger &logger, QObject *parent = nullptr);
    ~GlobalHotkeyService() override;

    DictationShortcutScheme shortcutScheme() const { return m_shortcutScheme; }
    bool isRunning() const { return m_isRunning; }
    // The name of the key that stands in for Fn.
    QString functionKeyLabel() const { return m_tap->functionKeyLabel(); }

    // Called when a dictation held on the hold key turns out to be part of another chord.
    void setOnHoldInterrupted(Triggered callback) { m_onHoldInterrupted = std::move(callback); }

    // start() after a lost tap builds a new one.
    void start();
    void stop();

Q_SIGNALS:
    void isRunningChanged();
    // The tap went away by itself (the X server connection was lost): the listener has stopped,
    // an active hold has been reported released, and isRunning is false. Emitted after the event
    // handling has returned, so a receiver may call start() at once.
    void tapLost();

private:
    static constexpr std::uint64_t controlAndOption = hotkey_flag::control | hotkey_flag::option;

    KeyEventVerdict handleEvent(const KeyEvent &event);
    void scheduleHold(std::uint64_t hold);
    QCoro::Task<void> runHoldDelay(std::uint64_t hold, CancelToken token);
    void cancelHoldDelayUnlessPending();
    void deliver(const std::vector<GlobalHotkeyReport> &reports);
    void setRunning(bool running);

    DictationShortcutScheme m_shortcutScheme;
    GlobalHotkeyConfiguration m_configuration;
    GlobalHotkeyConfiguration m_handsFreeConfiguration;
    GlobalHotkeyConfiguration m_selectedTextCorrectionConfiguration;
    PressChanged m_onPressChanged;
    Triggered m_onHandsFreeTriggered;
    Triggered m_onSelectedTextCorrectionTriggered;
    Triggered m_onHoldInterrupted;
    std::shared_ptr<KeyboardTap> m_tap;
    Clock &m_clock;
    Logger &m_logger;
    CancelToken m_holdDelay;
    std::shared_ptr<GlobalHotkeyEventTapContext> m_eventTapContext;
    bool m_isRunning = false;
};

} // namespace klarinto
