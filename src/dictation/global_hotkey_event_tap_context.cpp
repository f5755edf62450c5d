/*
 * Turns a stream of key events into two answers for each event: whether other programs may see it,
 * and what the listener should report. handle() sorts events by type, and the scheme then decides
 * which states are in play: a chord with Control and Option held, or the function key with its
 * hold delay. A press that was swallowed is remembered so that key repeats are not reported again.
 * The function hold begins in two steps: the key press hands out a hold number, and the owner
 * brings it back through holdDelayElapsed() once the delay is over.
 */
#include "dictation/global_hotkey_event_tap_context.h"

namespace klarinto {

namespace {

using Report = GlobalHotkeyReport;

bool controlAndOptionHeld(std::uint64_t flags)
{
    // Both modifiers must be down; further ones, such as Shift, do not spoil the match.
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
    : m_scheme(scheme), m_configuration(configuration), m_handsFreeConfiguration(handsFreeConfiguration),
      m_selectedTextCorrectionConfiguration(selectedTextCorrectionConfiguration)
{}

GlobalHotkeyEventOutcome GlobalHotkeyEventTapContext::handle(const KeyEvent &event)
{
    switch (event.type) {
    case KeyEventType::tapDisabledByTimeout:
    case KeyEventType::tapDisabledByUserInput:
    case KeyEventType::tapLost:
        // Key releases may be missed while the tap is off, so no remembered press can be relied
        // on. Clearing them also reports an active hold as released, which keeps a dictation from
        // staying open.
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
    const bool isFunctionScheme = m_scheme == DictationShortcutScheme::function;
    // Space must be taken out before the chord check below, which would otherwise report it as an
    // interruption instead of hands-free.
    if (event.keyCode == hotkey_key::space && isFunctionScheme) return handleFunctionSpace(event);

    // The hold key is an ordinary modifier that other programs use in chords (Right Control + C):
    // another key pressed while it is down means such a chord, not a dictation. Before the hold
    // delay has passed no dictation has begun; after it, the dictation that began is abandoned,
    // and the release that follows reports nothing.
    if (isFunctionScheme && event.type == KeyEventType::keyDown) {
        m_pendingHold.reset();
        if (m_functionHotkeyState.isPushToTalkActive) {
            m_functionHotkeyState.isPushToTalkActive = false;
            // The key passes, so the other program gets its chord. Returning here also means the
            // correction shortcut does not fire during an active hold. isFunctionPressed stays
            // set, so the hold key's own release is still swallowed.
            return {KeyEventVerdict::pass, {Report::holdInterrupted}, std::nullopt};
        }
    }

    const bool controlAndOption = controlAndOptionHeld(event.flags);
    const bool down = event.type == KeyEventType::keyDown;

    if (!isFunctionScheme && event.keyCode == m_configuration.keyCode) {
        if (down) {
            if (!controlAndOption) return pass();
            // Key repeat sends further presses while the key is down; they are swallowed without a
            // second report.
            if (m_pushToTalkState.isPressed) return swallow();
            m_pushToTalkState.isPressed = true;
            return swallow({Report::pressed});
        }
        // A release is swallowed only when its press was, whatever the modifiers are now. If
        // Control or Option went up first, handleFlags() has already reported the release and this
        // key-up passes.
        if (!m_pushToTalkState.isPressed) return pass();
        m_pushToTalkState.isPressed = false;
        return swallow({Report::released});
    }
    if (!isFunctionScheme && event.keyCode == m_handsFreeConfiguration.keyCode)
        return handleToggle(event, controlAndOption, m_handsFreeState, Report::handsFree);
    // Unlike the two chords above, this one works in both schemes.
    if (event.keyCode == m_selectedTextCorrectionConfiguration.keyCode)
        return handleToggle(event, controlAndOption, m_selectedTextCorrectionState, Report::selectedTextCorrection);
    return pass();
}

GlobalHotkeyEventOutcome GlobalHotkeyEventTapContext::handleToggle(const KeyEvent &event, bool controlAndOption,
                                                                   GlobalHotkeyToggleEventState &state,
                                                                   GlobalHotkeyReport report)
{
    if (event.type == KeyEventType::keyDown) {
        if (!controlAndOption) return pass();
        if (state.isPressed) return swallow();
        state.isPressed = true;
        // A toggle reports on the press alone; its release is swallowed below without a report.
        return swallow({report});
    }
    if (!state.isPressed) return pass();
    state.isPressed = false;
    return swallow();
}

GlobalHotkeyEventOutcome GlobalHotkeyEventTapContext::handleFunctionSpace(const KeyEvent &event)
{
    auto &fn = m_functionHotkeyState;
    // Without the function key down, Space is ordinary typing.
    if (!fn.isFunctionPressed) return pass();
    if (event.type == KeyEventType::keyDown) {
        if (fn.isSpacePressed) return swallow();
        fn.isSpacePressed = true;
        // Hands a running hold over to hands-free: the later release reports nothing.
        fn.isPushToTalkActive = false;
        // Checking isSpacePressed when the delay ends is not enough: with a 100 ms delay, Space
        // pressed at 40 ms and released at 80 ms would still let a hold begin.
        m_pendingHold.reset();
        return swallow({Report::handsFree});
    }
    if (!fn.isSpacePressed) return pass();
    fn.isSpacePressed = false;
    return swallow();
}

GlobalHotkeyEventOutcome GlobalHotkeyEventTapContext::handleFlags(const KeyEvent &event)
{
    if (event.keyCode == hotkey_key::function && m_scheme == DictationShortcutScheme::function)
        return handleFunctionKey(event.flags & hotkey_flag::secondaryFunction);

    if (!controlAndOptionHeld(event.flags)) {
        // Losing either modifier ends the hold even while the letter key is still down, so the old
        // state is read before it is cleared. The modifier change itself passes.
        const bool wasPressed = m_pushToTalkState.isPressed;
        m_pushToTalkState = {};
        m_handsFreeState = {};
        m_selectedTextCorrectionState = {};
        if (wasPressed) return {KeyEventVerdict::pass, {Report::released}, std::nullopt};
    }
    return pass();
}

GlobalHotkeyEventOutcome GlobalHotkeyEventTapContext::handleFunctionKey(bool down)
{
    auto &fn = m_functionHotkeyState;
    if (down) {
        if (fn.isFunctionPressed) return swallow();
        fn.isFunctionPressed = true;
        // Each press gets a new number. After press 1, a release and press 2, a late call for hold
        // 1 no longer matches the pending 2.
        m_pendingHold = ++m_lastHold;
        return {KeyEventVerdict::swallow, {}, m_pendingHold};
    }
    m_pendingHold.reset();
    if (!fn.isFunctionPressed) return pass();
    // A release is reported only if the hold had become active; a tap shorter than the delay
    // reports nothing.
    const bool wasActive = fn.isPushToTalkActive;
    fn = {};
    return wasActive ? swallow({Report::released}) : swallow();
}

std::vector<GlobalHotkeyReport> GlobalHotkeyEventTapContext::holdDelayElapsed(std::uint64_t hold)
{
    // An empty pending hold equals no number, so a cancelled delay ends here too.
    if (m_pendingHold != hold) return {};
    m_pendingHold.reset();
    auto &fn = m_functionHotkeyState;
    if (!fn.isFunctionPressed || fn.isSpacePressed || fn.isPushToTalkActive) return {};
    fn.isPushToTalkActive = true;
    return {Report::pressed};
}

std::vector<GlobalHotkeyReport> GlobalHotkeyEventTapContext::reset()
{
    // Both flags are read before the states are cleared. The scheme is fixed and each flag belongs
    // to one scheme, so at most one release is reported. m_lastHold is left alone, so numbers are
    // not reused after a reset.
    const bool holdWasPressed = m_pushToTalkState.isPressed;
    const bool functionHoldWasActive = m_functionHotkeyState.isPushToTalkActive;
    m_pushToTalkState = {};
    m_handsFreeState = {};
    m_selectedTextCorrectionState = {};
    m_functionHotkeyState = {};
    m_pendingHold.reset();

    std::vector<Report> reports;
    if (holdWasPressed) reports.push_back(Report::released);
    if (functionHoldWasActive) reports.push_back(Report::released);
    return reports;
}

} // namespace klarinto
