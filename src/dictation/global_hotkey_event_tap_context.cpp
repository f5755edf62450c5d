#include "dictation/global_hotkey_event_tap_context.h"

namespace klarinto {

namespace {

using Report = GlobalHotkeyReport;

bool controlAndOptionHeld(std::uint64_t flags)
{
    return (flags & hotkey_flag::control) && (flags & hotkey_flag::option);
}

GlobalHotkeyEventOutcome pass()
{
    return {};
}

GlobalHotkeyEventOutcome swallow(std::vector<Report> reports = {})
{
    return {KeyEventVerdict::swallow, std::move(reports), std::nullopt};
}

} // namespace

GlobalHotkeyEventTapContext::GlobalHotkeyEventTapContext(DictationShortcutScheme scheme,
                                                         GlobalHotkeyConfiguration configuration,
                                                         GlobalHotkeyConfiguration handsFreeConfiguration,
                                                         GlobalHotkeyConfiguration selectedTextCorrectionConfiguration)
    : scheme_(scheme)
    , configuration_(configuration)
    , handsFreeConfiguration_(handsFreeConfiguration)
    , selectedTextCorrectionConfiguration_(selectedTextCorrectionConfiguration)
{
}

GlobalHotkeyEventOutcome GlobalHotkeyEventTapContext::handle(const KeyEvent &event)
{
    switch (event.type) {
    case KeyEventType::tapDisabledByTimeout:
    case KeyEventType::tapDisabledByUserInput:
        return {KeyEventVerdict::pass, reset(), std::nullopt};
    case KeyEventType::keyDown:
    case KeyEventType::keyUp:
        return handleKey(event);
    case KeyEventType::flagsChanged:
        return handleFlags(event);
    }
    return pass();
}

GlobalHotkeyEventOutcome GlobalHotkeyEventTapContext::handleKey(const KeyEvent &event)
{
    const bool isFunctionScheme = scheme_ == DictationShortcutScheme::function;
    if (event.keyCode == hotkey_key::space && isFunctionScheme)
        return handleFunctionSpace(event);

    // The hold key is an ordinary modifier that other programs use in chords (Right Control + C):
    // another key pressed before the hold delay has passed means such a chord, not a dictation.
    if (isFunctionScheme && event.type == KeyEventType::keyDown && pendingHold_)
        pendingHold_.reset();

    const bool controlAndOption = controlAndOptionHeld(event.flags);
    const bool down = event.type == KeyEventType::keyDown;

    if (!isFunctionScheme && event.keyCode == configuration_.keyCode) {
        if (down) {
            if (!controlAndOption)
                return pass();
            if (pushToTalkState_.isPressed)
                return swallow();
            pushToTalkState_.isPressed = true;
            return swallow({Report::pressed});
        }
        if (!pushToTalkState_.isPressed)
            return pass();
        pushToTalkState_.isPressed = false;
        return swallow({Report::released});
    }
    if (!isFunctionScheme && event.keyCode == handsFreeConfiguration_.keyCode)
        return handleToggle(event, controlAndOption, handsFreeState_, Report::handsFree);
    if (event.keyCode == selectedTextCorrectionConfiguration_.keyCode)
        return handleToggle(event, controlAndOption, selectedTextCorrectionState_, Report::selectedTextCorrection);
    return pass();
}

GlobalHotkeyEventOutcome GlobalHotkeyEventTapContext::handleToggle(const KeyEvent &event, bool controlAndOption,
                                                                   GlobalHotkeyToggleEventState &state,
                                                                   GlobalHotkeyReport report)
{
    if (event.type == KeyEventType::keyDown) {
        if (!controlAndOption)
            return pass();
        if (state.isPressed)
            return swallow();
        state.isPressed = true;
        return swallow({report});
    }
    if (!state.isPressed)
        return pass();
    state.isPressed = false;
    return swallow();
}

GlobalHotkeyEventOutcome GlobalHotkeyEventTapContext::handleFunctionSpace(const KeyEvent &event)
{
    auto &fn = functionHotkeyState_;
    if (!fn.isFunctionPressed)
        return pass();
    if (event.type == KeyEventType::keyDown) {
        if (fn.isSpacePressed)
            return swallow();
        fn.isSpacePressed = true;
        // Hands a running hold over to hands-free: the later release reports nothing.
        fn.isPushToTalkActive = false;
        pendingHold_.reset();
        return swallow({Report::handsFree});
    }
    if (!fn.isSpacePressed)
        return pass();
    fn.isSpacePressed = false;
    return swallow();
}

GlobalHotkeyEventOutcome GlobalHotkeyEventTapContext::handleFlags(const KeyEvent &event)
{
    if (event.keyCode == hotkey_key::function && scheme_ == DictationShortcutScheme::function)
        return handleFunctionKey(event.flags & hotkey_flag::secondaryFunction);

    if (!controlAndOptionHeld(event.flags)) {
        const bool wasPressed = pushToTalkState_.isPressed;
        pushToTalkState_ = {};
        handsFreeState_ = {};
        selectedTextCorrectionState_ = {};
        if (wasPressed)
            return {KeyEventVerdict::pass, {Report::released}, std::nullopt};
    }
    return pass();
}

GlobalHotkeyEventOutcome GlobalHotkeyEventTapContext::handleFunctionKey(bool down)
{
    auto &fn = functionHotkeyState_;
    if (down) {
        if (fn.isFunctionPressed)
            return swallow();
        fn.isFunctionPressed = true;
        pendingHold_ = ++lastHold_;
        return {KeyEventVerdict::swallow, {}, pendingHold_};
    }
    pendingHold_.reset();
    if (!fn.isFunctionPressed)
        return pass();
    const bool wasActive = fn.isPushToTalkActive;
    fn = {};
    return wasActive ? swallow({Report::released}) : swallow();
}

std::vector<GlobalHotkeyReport> GlobalHotkeyEventTapContext::holdDelayElapsed(std::uint64_t hold)
{
    if (pendingHold_ != hold)
        return {};
    pendingHold_.reset();
    auto &fn = functionHotkeyState_;
    if (!fn.isFunctionPressed || fn.isSpacePressed || fn.isPushToTalkActive)
        return {};
    fn.isPushToTalkActive = true;
    return {Report::pressed};
}

std::vector<GlobalHotkeyReport> GlobalHotkeyEventTapContext::reset()
{
    const bool holdWasPressed = pushToTalkState_.isPressed;
    const bool functionHoldWasActive = functionHotkeyState_.isPushToTalkActive;
    pushToTalkState_ = {};
    handsFreeState_ = {};
    selectedTextCorrectionState_ = {};
    functionHotkeyState_ = {};
    pendingHold_.reset();

    std::vector<Report> reports;
    if (holdWasPressed)
        reports.push_back(Report::released);
    if (functionHoldWasActive)
        reports.push_back(Report::released);
    return reports;
}

} // namespace klarinto
