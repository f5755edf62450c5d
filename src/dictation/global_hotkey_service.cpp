/*
 * Connects the keyboard tap to the callbacks of the dictation controller. start() creates a fresh
 * key-state context and hands the tap a handler; each event then goes through that context, which
 * returns a verdict at once and reports that are queued for later. The existence of the context
 * marks the listener as active, so stopping, a failed start and a lost tap all clear it. The hold
 * delay runs as a coroutine beside this, tied to one context and one cancel token.
 */
#include "dictation/global_hotkey_service.h"

#include <QCoreApplication>

#include <string>

namespace klarinto {

GlobalHotkeyService::GlobalHotkeyService(DictationShortcutScheme scheme, GlobalHotkeyConfiguration configuration,
                                         GlobalHotkeyConfiguration handsFreeConfiguration,
                                         GlobalHotkeyConfiguration selectedTextCorrectionConfiguration,
                                         PressChanged onPressChanged, Triggered onHandsFreeTriggered,
                                         Triggered onSelectedTextCorrectionTriggered, std::shared_ptr<KeyboardTap> tap,
                                         Clock &clock, Logger &logger, QObject *parent)
    : QObject(parent), m_shortcutScheme(scheme), m_configuration(configuration),
      m_handsFreeConfiguration(handsFreeConfiguration),
      m_selectedTextCorrectionConfiguration(selectedTextCorrectionConfiguration),
      m_onPressChanged(std::move(onPressChanged)), m_onHandsFreeTriggered(std::move(onHandsFreeTriggered)),
      m_onSelectedTextCorrectionTriggered(std::move(onSelectedTextCorrectionTriggered)), m_tap(std::move(tap)),
      m_clock(clock), m_logger(logger)
{}

GlobalHotkeyService::~GlobalHotkeyService()
{
    // Stopping may still queue the release of an active hold; that call does not depend on this
    // object and runs after it is gone.
    stop();
    m_holdDelay.cancel();
}

void GlobalHotkeyService::start()
{
    if (m_eventTapContext) return;
    auto context = std::make_shared<GlobalHotkeyEventTapContext>(
        m_shortcutScheme, m_configuration, m_handsFreeConfiguration, m_selectedTextCorrectionConfiguration);
    KeyboardTapRequest request;
    if (m_shortcutScheme == DictationShortcutScheme::controlOption) {
        // Dictation cannot do without these two chords, so they are marked as required, unlike the
        // correction chord below.
        request.chords.push_back({m_configuration, true});
        request.chords.push_back({m_handsFreeConfiguration, true});
    } else {
        request.observeFunctionKey = true;
    }
    // Several desktops bind Control-Alt-L to the screen lock; losing word correction there must
    // not cost the user dictation itself.
    request.chords.push_back({m_selectedTextCorrectionConfiguration, false});

    // The context is set before the tap starts, because handleEvent() lets everything pass while
    // there is none.
    m_eventTapContext = context;
    const KeyboardTapStart started =
        m_tap->start(request, [this](const KeyEvent &event) { return handleEvent(event); });
    if (!started.started) {
        // Clearing the context lets a later start() try again; it returns early while one exists.
        m_eventTapContext.reset();
        logEventTapFailure(m_logger, EventTapFailure::creationFailed);
        setRunning(false);
        return;
    }
    // A missing optional chord is only logged, and the listener still counts as running.
    for (const GlobalHotkeyConfiguration &chord : started.unavailableOptionalChords)
        if (m_logger.isEnabled(LogCategory::globalHotkey))
            m_logger.write(LogCategory::globalHotkey,
                           "phase=event_tap_shortcut_unavailable key_code=" + std::to_string(chord.keyCode));
    setRunning(true);
}

void GlobalHotkeyService::stop()
{
    m_holdDelay.cancel();
    if (m_eventTapContext) {
        // The tap stops before the states are cleared, so no later event can set them again. The
        // reset then reports an active hold as released, so the controller is not left waiting for
        // a key-up.
        m_tap->stop();
        auto context = std::move(m_eventTapContext);
        m_eventTapContext.reset();
        deliver(context->reset());
    }
    setRunning(false);
}

void GlobalHotkeyService::setRunning(bool running)
{
    if (running == m_isRunning) return;
    // The value changes before the signal, so a receiver that reads isRunning sees the new state.
    m_isRunning = running;
    Q_EMIT isRunningChanged();
}

KeyEventVerdict GlobalHotkeyService::handleEvent(const KeyEvent &event)
{
    if (!m_eventTapContext) return KeyEventVerdict::pass;
    if (event.type == KeyEventType::tapLost) {
        // Left running, the listener would claim shortcuts that no longer reach it, and start()
        // would refuse to build a new tap while the old context exists.
        m_holdDelay.cancel();
        // The context leaves the member before the tap is stopped, so an event arriving meanwhile
        // passes untouched. The local pointer keeps it alive long enough to report the release.
        auto context = std::move(m_eventTapContext);
        m_eventTapContext.reset();
        deliver(context->handle(event).reports);
        m_tap->stop();
        setRunning(false);
        QMetaObject::invokeMethod(this, &GlobalHotkeyService::tapLost, Qt::QueuedConnection);
        return KeyEventVerdict::pass;
    }
    GlobalHotkeyEventOutcome outcome = m_eventTapContext->handle(event);
    // A new hold replaces the running delay. Other events leave it running while its hold is
    // pending, such as the key-up of a key pressed earlier.
    if (outcome.scheduledHold)
        scheduleHold(*outcome.scheduledHold);
    else
        cancelHoldDelayUnlessPending();
    deliver(outcome.reports);
    return outcome.verdict;
}

void GlobalHotkeyService::scheduleHold(std::uint64_t hold)
{
    m_holdDelay.cancel();
    // The old sleep is cancelled first, since its token can no longer be reached from here once
    // replaced. The new delay needs a token that is not already cancelled.
    m_holdDelay = CancelToken();
    // The returned task is dropped on purpose of the flow: a QCoro coroutine starts at once and
    // runs on without its task object.
    runHoldDelay(hold, m_holdDelay);
}

void GlobalHotkeyService::cancelHoldDelayUnlessPending()
{
    // A released or interrupted hold key leaves no sleep behind.
    if (m_eventTapContext && !m_eventTapContext->hasPendingHold()) m_holdDelay.cancel();
}

QCoro::Task<void> GlobalHotkeyService::runHoldDelay(std::uint64_t hold, CancelToken token)
{
    // Cancelled by stop() and by the destructor before `this` goes away.
    std::weak_ptr<GlobalHotkeyEventTapContext> weakContext = m_eventTapContext;
    const bool elapsed = co_await m_clock.sleep(functionHoldDelay, token);
    // A cancelled sleep leaves before touching any member, because the listener may already be
    // destroyed.
    if (!elapsed) co_return;
    // The delay asks only the context it was started for. Hold numbers begin again at 1 in each
    // new context, so after a restart an old hold 1 could otherwise match a new one.
    if (auto context = weakContext.lock()) deliver(context->holdDelayElapsed(hold));
}

void GlobalHotkeyService::deliver(const std::vector<GlobalHotkeyReport> &reports)
{
    // The controller always hears of a key after the handler has returned, never from inside it.
    QObject *app = QCoreApplication::instance();
    for (GlobalHotkeyReport report : reports) {
        switch (report) {
        case GlobalHotkeyReport::pressed:
        case GlobalHotkeyReport::released:
            // The closure holds its own copy of the callback, so it needs nothing from the
            // listener when it runs. One callback serves both edges: true for pressed, false for
            // released.
            if (m_onPressChanged)
                QMetaObject::invokeMethod(
                    app,
                    [callback = m_onPressChanged, pressed = report == GlobalHotkeyReport::pressed] {
                        callback(pressed);
                    },
                    Qt::QueuedConnection);
            break;
        case GlobalHotkeyReport::handsFree:
            if (m_onHandsFreeTriggered) QMetaObject::invokeMethod(app, m_onHandsFreeTriggered, Qt::QueuedConnection);
            break;
        case GlobalHotkeyReport::selectedTextCorrection:
            if (m_onSelectedTextCorrectionTriggered)
                QMetaObject::invokeMethod(app, m_onSelectedTextCorrectionTriggered, Qt::QueuedConnection);
            break;
        case GlobalHotkeyReport::holdInterrupted:
            // No release follows this report, because the context has already ended the hold.
            // Without a callback set, the controller would not learn that the dictation was
            // abandoned.
            if (m_onHoldInterrupted) QMetaObject::invokeMethod(app, m_onHoldInterrupted, Qt::QueuedConnection);
            break;
        }
    }
}

} // namespace klarinto
