#pragma once

// Synthetic key presses as the user would type them, for the clipboard routes and undo.

namespace klarinto {

// `primaryPaste` is Shift-Insert: terminals without a clipboard shortcut of their own paste the
// primary selection with it.
enum class SyntheticShortcut { paste, terminalPaste, primaryPaste, copy, undo };

class KeyboardSynthesizer
{
public:
    virtual ~KeyboardSynthesizer() = default;
    virtual bool isAvailable() = 0;
    // Whether the user still holds Control, Shift, Alt or Super: a synthetic Control-V pressed
    // while Alt is down reaches the application as Control-Alt-V.
    virtual bool modifiersHeld() = 0;
    // Presses the shortcut's modifiers and then its key; `release` lets go of them in reverse.
    virtual bool press(SyntheticShortcut shortcut) = 0;
    virtual bool release(SyntheticShortcut shortcut) = 0;
};

} // namespace klarinto
