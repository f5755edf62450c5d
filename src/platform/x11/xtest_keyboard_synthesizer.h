#pragma once

// Keyboard synthesis through the XTest extension, on a connection of its own so that the
// toolkit's connection never carries fake input.

#include "platform/keyboard_synthesizer.h"

#include <memory>

namespace klarinto {

class X11Connection;

class XTestKeyboardSynthesizer : public KeyboardSynthesizer
{
public:
    XTestKeyboardSynthesizer();
    ~XTestKeyboardSynthesizer() override;

    bool isAvailable() override;
    bool modifiersHeld() override;
    bool press(SyntheticShortcut shortcut) override;
    bool release(SyntheticShortcut shortcut) override;

private:
    bool send(SyntheticShortcut shortcut, bool down);
    std::unique_ptr<X11Connection> m_x;
    bool m_hasXTest = false;
};

} // namespace klarinto
