#include "dictation/global_hotkey_service.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTimer>

namespace klarinto {

namespace {
Q_LOGGING_CATEGORY(globalHotkeyLog, "GlobalHotkey")
}

GlobalHotkeyService::GlobalHotkeyService(DictationShortcutScheme scheme, GlobalHotkeyConfiguration configuration,
                                         GlobalHotkeyConfiguration handsFreeConfiguration,
                                         GlobalHotkeyConfiguration selectedTextCorrectionConfiguration,
                                         PressChanged onPressChanged, Triggered onHandsFreeTriggered,
                                         Triggered onSelectedTextCorrectionTriggered, std::shared_ptr<KeyboardTap> tap,
                                         HoldDelayScheduler scheduler, QObject *parent)
    : QObject(parent)
    , shortcutScheme_(scheme)
    , configuration_(configuration)
    , handsFreeConfiguration_(handsFreeConfiguration)
    , selectedTextCorrectionConfiguration_(selectedTextCorrectionConfiguration)
    , onPressChanged_(std::move(onPressChanged))
    , onHandsFreeTriggered_(std::move(onHandsFreeTriggered))
    , onSelectedTextCorrectionTriggered_(std::move(onSelectedTextCorrectionTriggered))
    , tap_(std::move(tap))
    , scheduler_(std::move(scheduler))
{
    if (!scheduler_) {
        scheduler_ = [this](std::chrono::milliseconds delay, std::function<void()> fire) {
            QTimer::singleShot(delay, this, std::move(fire));
        };
    }
}

GlobalHotkeyService::~GlobalHotkeyService()
{
    stop();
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
        qCInfo(globalHotkeyLog, "phase=event_tap_creation_failed");
        isRunning_ = false;
        return;
    }
    for (const GlobalHotkeyConfiguration &chord : started.unavailableOptionalChords)
        qCInfo(globalHotkeyLog, "phase=event_tap_shortcut_unavailable key_code=%d", int(chord.keyCode));
    isRunning_ = true;
}

void GlobalHotkeyService::stop()
{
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
    deliver(outcome.reports);
    return outcome.verdict;
}

void GlobalHotkeyService::scheduleHold(std::uint64_t hold)
{
    std::weak_ptr<GlobalHotkeyEventTapContext> weakContext = eventTapContext_;
    scheduler_(functionHoldDelay, [this, weakContext, hold] {
        // A context that is gone belongs to a stopped listener, and `this` outlives its contexts.
        if (auto context = weakContext.lock())
            deliver(context->holdDelayElapsed(hold));
    });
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
