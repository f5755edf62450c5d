#pragma once

// Synthetic key presses as the user would type them, for the clipboard routes and undo.

#include <chrono>

namespace klarinto {

enum class SyntheticShortcut { paste, terminalPaste, copy, undo };

class KeyboardSynthesizer {
public:
    virtual ~KeyboardSynthesizer() = default;
    virtual bool isAvailable() = 0;
    // Whether the user still holds Control, Shift, Alt or Super: a synthetic Control-V pressed
    // while Alt is down reaches the application as Control-Alt-V.
    virtual bool modifiersHeld() = 0;
    // Presses and releases the shortcut, `gap` between the key's press and its release.
    virtual bool post(SyntheticShortcut shortcut, std::chrono::milliseconds gap) = 0;
};

} // namespace klarinto
