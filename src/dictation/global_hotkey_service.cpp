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
    : QObject(parent)
    , shortcutScheme_(scheme)
    , configuration_(configuration)
    , handsFreeConfiguration_(handsFreeConfiguration)
    , selectedTextCorrectionConfiguration_(selectedTextCorrectionConfiguration)
    , onPressChanged_(std::move(onPressChanged))
    , onHandsFreeTriggered_(std::move(onHandsFreeTriggered))
    , onSelectedTextCorrectionTriggered_(std::move(onSelectedTextCorrectionTriggered))
    , tap_(std::move(tap))
    , clock_(clock)
    , logger_(logger)
{
}

GlobalHotkeyService::~GlobalHotkeyService()
{
    stop();
    holdDelay_.cancel();
}

void GlobalHotkeyService::start()
{
    if (eventTapContext_)
        return;
    auto context = std::make_shared<GlobalHotkeyEventTapContext>(shortcutScheme_, configuration_,
                                                                 handsFreeConfiguration_,
                                                                 selectedTextCorrectionConfiguration_);
    KeyboardTapRequest request;
    if (shortcutScheme_ == DictationShortcutScheme::controlOption) {
        request.chords.push_back({configuration_, true});
        request.chords.push_back({handsFreeConfiguration_, true});
    } else {
        request.observeFunctionKey = true;
    }
    // Several desktops bind Control-Alt-L to the screen lock; losing word correction there must
    // not cost the user dictation itself.
    request.chords.push_back({selectedTextCorrectionConfiguration_, false});

    eventTapContext_ = context;
    const KeyboardTapStart started =
        tap_->start(request, [this](const KeyEvent &event) { return handleEvent(event); });
    if (!started.started) {
        eventTapContext_.reset();
        logEventTapFailure(logger_, EventTapFailure::creationFailed);
        isRunning_ = false;
        return;
    }
    for (const GlobalHotkeyConfiguration &chord : started.unavailableOptionalChords)
        if (logger_.isEnabled(LogCategory::globalHotkey))
            logger_.write(LogCategory::globalHotkey,
                          "phase=event_tap_shortcut_unavailable key_code=" + std::to_string(chord.keyCode));
    isRunning_ = true;
}

void GlobalHotkeyService::stop()
{
    holdDelay_.cancel();
    if (eventTapContext_) {
        tap_->stop();
        auto context = std::move(eventTapContext_);
        eventTapContext_.reset();
        deliver(context->reset());
    }
    isRunning_ = false;
}

KeyEventVerdict GlobalHotkeyService::handleEvent(const KeyEvent &event)
{
    if (!eventTapContext_)
        return KeyEventVerdict::pass;
    GlobalHotkeyEventOutcome outcome = eventTapContext_->handle(event);
    if (outcome.scheduledHold)
        scheduleHold(*outcome.scheduledHold);
    else
        cancelHoldDelayUnlessPending();
    deliver(outcome.reports);
    return outcome.verdict;
}

void GlobalHotkeyService::scheduleHold(std::uint64_t hold)
{
    holdDelay_.cancel();
    holdDelay_ = CancelToken();
    runHoldDelay(hold, holdDelay_);
}

void GlobalHotkeyService::cancelHoldDelayUnlessPending()
{
    // A released or interrupted hold key leaves no sleep behind.
    if (eventTapContext_ && !eventTapContext_->hasPendingHold())
        holdDelay_.cancel();
}

QCoro::Task<void> GlobalHotkeyService::runHoldDelay(std::uint64_t hold, CancelToken token)
{
    // Cancelled by stop() and by the destructor before `this` goes away.
    std::weak_ptr<GlobalHotkeyEventTapContext> weakContext = eventTapContext_;
    const bool elapsed = co_await clock_.sleep(functionHoldDelay, token);
    if (!elapsed)
        co_return;
    if (auto context = weakContext.lock())
        deliver(context->holdDelayElapsed(hold));
}

void GlobalHotkeyService::deliver(const std::vector<GlobalHotkeyReport> &reports)
{
    // The controller always hears of a key after the handler has returned, never from inside it.
    QObject *app = QCoreApplication::instance();
    for (GlobalHotkeyReport report : reports) {
        switch (report) {
        case GlobalHotkeyReport::pressed:
        case GlobalHotkeyReport::released:
            if (onPressChanged_)
                QMetaObject::invokeMethod(
                    app, [callback = onPressChanged_, pressed = report == GlobalHotkeyReport::pressed] { callback(pressed); },
                    Qt::QueuedConnection);
            break;
        case GlobalHotkeyReport::handsFree:
            if (onHandsFreeTriggered_)
                QMetaObject::invokeMethod(app, onHandsFreeTriggered_, Qt::QueuedConnection);
            break;
        case GlobalHotkeyReport::selectedTextCorrection:
            if (onSelectedTextCorrectionTriggered_)
                QMetaObject::invokeMethod(app, onSelectedTextCorrectionTriggered_, Qt::QueuedConnection);
            break;
        }
    }
}

} // namespace klarinto
