#pragma once

#include "dictation/dictation_shortcut_scheme.h"
#include "platform/keyboard_tap.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace klarinto {

struct GlobalHotkeyEventState {
    bool isPressed = false;
};

struct GlobalHotkeyToggleEventState {
    bool isPressed = false;
};

struct GlobalFunctionHotkeyEventState {
    bool isFunctionPressed = false;
    bool isSpacePressed = false;
    bool isPushToTalkActive = false;
};

// holdInterrupted: another key (or a pointer button) went down while the hold key was held for
// a dictation: the hold key is part of another program's chord, and the dictation is no dictation.
enum class GlobalHotkeyReport { pressed, released, handsFree, selectedTextCorrection, holdInterrupted };

struct GlobalHotkeyEventOutcome {
    KeyEventVerdict verdict = KeyEventVerdict::pass;
    std::vector<GlobalHotkeyReport> reports;
    // A new hold delay to start; when it elapses, call holdDelayElapsed with this identifier.
    std::optional<std::uint64_t> scheduledHold;
};

// The key states of the shortcut listener. Pure: it turns normalised key events into verdicts
// and reports and leaves timers and delivery to its owner. All calls come from the main thread.
class GlobalHotkeyEventTapContext
{
public:
    GlobalHotkeyEventTapContext(DictationShortcutScheme scheme, GlobalHotkeyConfiguration configuration,
                                GlobalHotkeyConfiguration handsFreeConfiguration,
                                GlobalHotkeyConfiguration selectedTextCorrectionConfiguration);

    GlobalHotkeyEventOutcome handle(const KeyEvent &event);
    // A hold delay that was cancelled or superseded since it was scheduled reports nothing.
    std::vector<GlobalHotkeyReport> holdDelayElapsed(std::uint64_t hold);
    // Clears every key state; reports the release of an active hold.
    std::vector<GlobalHotkeyReport> reset();

    bool hasPendingHold() const { return m_pendingHold.has_value(); }
    const GlobalFunctionHotkeyEventState &functionHotkeyState() const { return m_functionHotkeyState; }

private:
    GlobalHotkeyEventOutcome handleKey(const KeyEvent &event);
    GlobalHotkeyEventOutcome handleFunctionSpace(const KeyEvent &event);
    GlobalHotkeyEventOutcome handleFlags(const KeyEvent &event);
    GlobalHotkeyEventOutcome handleFunctionKey(bool down);
    static GlobalHotkeyEventOutcome handleToggle(const KeyEvent &event, bool controlAndOption,
                                                 GlobalHotkeyToggleEventState &state, GlobalHotkeyReport report);

    DictationShortcutScheme m_scheme;
    GlobalHotkeyConfiguration m_configuration;
    GlobalHotkeyConfiguration m_handsFreeConfiguration;
    GlobalHotkeyConfiguration m_selectedTextCorrectionConfiguration;

    GlobalHotkeyEventState m_pushToTalkState;
    GlobalHotkeyToggleEventState m_handsFreeState;
    GlobalHotkeyToggleEventState m_selectedTextCorrectionState;
    GlobalFunctionHotkeyEventState m_functionHotkeyState;
    std::optional<std::uint64_t> m_pendingHold;
    std::uint64_t m_lastHold = 0;
};

} // namespace klarinto
