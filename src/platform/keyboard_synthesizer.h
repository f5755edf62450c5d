#pragma once

// Synthetic key presses as the user would type them, for the clipboard routes and undo.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <vector>

namespace klarinto {

// Whether synthetic keys need the user's consent first (a Wayland desktop's remote-control portal)
// and where that stands.
enum class SyntheticKeysConsent { notNeeded, granted, notAsked, refused, unavailable };

// `primaryPaste` is Shift-Insert: terminals without a clipboard shortcut of their own paste the
// primary selection with it.
enum class SyntheticShortcut { paste, terminalPaste, primaryPaste, copy, undo };

// The keys of a shortcut as X keysyms, modifiers first.
inline std::vector<std::uint32_t> syntheticShortcutKeysyms(SyntheticShortcut shortcut)
{
    constexpr std::uint32_t control = 0xffe3;
    constexpr std::uint32_t shift = 0xffe1;
    constexpr std::uint32_t insert = 0xff63;
    switch (shortcut) {
    case SyntheticShortcut::paste:
        return {control, 'v'};
    case SyntheticShortcut::terminalPaste:
        return {control, shift, 'v'};
    case SyntheticShortcut::primaryPaste:
        return {shift, insert};
    case SyntheticShortcut::copy:
        return {control, 'c'};
    case SyntheticShortcut::undo:
        return {control, 'z'};
    }
    return {};
}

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
    // After `release`: whether the chord reached the program in front. Where the keys the user
    // holds cannot be read (a Wayland desktop), a chord the desktop took for one of the program's
    // own shortcuts (a key the user still held joined it) is sent once more after the user let
    // go; false when that one was taken as well, and false when the desktop refused or never
    // answered a key of the chord (its modifier may have been lost).
    virtual QCoro::Task<bool> chordDelivered(SyntheticShortcut shortcut)
    {
        (void)shortcut;
        co_return true;
    }

    // Never opens a dialog.
    virtual SyntheticKeysConsent consent() { return SyntheticKeysConsent::notNeeded; }
    // Opens the desktop's consent dialog where one is needed. Called at start and from the
    // settings only, never in the middle of a delivery: the dialog takes the focus.
    virtual QCoro::Task<SyntheticKeysConsent> requestConsent() { co_return consent(); }
    // `changed` runs on the main thread whenever consent() may read otherwise than before, whoever
    // asked and also when nobody did (the user ended remote control from the desktop): whatever
    // shows the consent follows the keyboard itself rather than the answers to its own requests.
    // One observer; a later call replaces it.
    virtual void observeConsent(std::function<void()> changed) { (void)changed; }
};

} // namespace klarinto
