#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace klarinto {

// Key events reach the shortcut logic in one window-system-neutral form. The key codes and
// flag bits are the ones the shortcut logic was designed around; a backend translates its
// own key codes and modifier state into them.
namespace hotkey_key {
inline constexpr std::uint16_t v = 9;
inline constexpr std::uint16_t l = 37;
inline constexpr std::uint16_t space = 49;
// The hold key of the `function` scheme (a laptop's Fn never reaches an X client; a
// configurable key stands in for it).
inline constexpr std::uint16_t function = 63;
inline constexpr std::uint16_t other = 0xFFFF;
} // namespace hotkey_key

namespace hotkey_flag {
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;             // Alt (Mod1) on X11
inline constexpr std::uint64_t secondaryFunction = 0x800000; // the hold key is down
} // namespace hotkey_flag

enum class KeyEventType : std::uint32_t {
    keyDown = 10,
    keyUp = 11,
    flagsChanged = 12,
    tapDisabledByTimeout = 0xFFFFFFFE,
    tapDisabledByUserInput = 0xFFFFFFFF,
    // The tap is gone for good (its X server connection was lost): nothing more arrives until it
    // is started again. Unlike the two above, the tap does not come back by itself.
    tapLost = 0xFFFFFFFD,
};

// flags: the modifier state after the event.
struct KeyEvent {
    KeyEventType type = KeyEventType::keyDown;
    std::uint16_t keyCode = hotkey_key::other;
    std::uint64_t flags = 0;
    bool operator==(const KeyEvent &) const = default;
};

enum class KeyEventVerdict { pass, swallow };

// The hold key of the `function` scheme, named as an X keysym ("Control_R"): the settings key
// that holds it and its default.
inline const QString holdKeySettingsKey = QStringLiteral("dictationHoldKey");
inline const QString defaultHoldKey = QStringLiteral("Control_R");
// The name the views give a hold key: "Rechter Ctrl" for Control_R.
QString holdKeyLabel(const QString &keysymName);

struct GlobalHotkeyConfiguration {
    std::uint16_t keyCode = 0;
    std::uint64_t modifiers = 0;
    bool operator==(const GlobalHotkeyConfiguration &) const = default;
};

struct KeyboardTapChord {
    GlobalHotkeyConfiguration shortcut;
    // A chord that another program holds makes the start fail only when it is required.
    bool required = true;
};

struct KeyboardTapRequest {
    std::vector<KeyboardTapChord> chords;
    // Watch the hold key (reported as flagsChanged of hotkey_key::function) and swallow Space
    // while it is down.
    bool observeFunctionKey = false;
};

// Why a tap did not start. `holdKeyWithoutChord`: the session offers chords only, no lone hold
// key (a Wayland desktop's shortcut portal); the chord scheme works there.
enum class KeyboardTapFailure { unavailable, holdKeyWithoutChord };

struct KeyboardTapStart {
    bool started = false;
    std::vector<GlobalHotkeyConfiguration> unavailableOptionalChords;
    std::optional<KeyboardTapFailure> failure;
};

// The session-wide keyboard hook the shortcut listener runs on. Events are handed to the
// handler on the main thread; its verdict says whether the event belongs to a shortcut. Pointer
// buttons and wheel steps reach the handler as a key-down of hotkey_key::other while the hold key
// is watched: Control-click is another program's chord, like Control-C. A
// backend that cannot filter after the fact (X11 grabs) swallows exactly the chords of the
// request and the Space presses during a hold, and treats the verdict as advisory.
class KeyboardTap
{
public:
    using Handler = std::function<KeyEventVerdict(const KeyEvent &)>;

    virtual ~KeyboardTap() = default;
    virtual KeyboardTapStart start(const KeyboardTapRequest &request, Handler handler) = 0;
    // Removes every grab and selection; safe when not started.
    virtual void stop() = 0;
    // What views show where they speak of the Fn key.
    virtual QString functionKeyLabel() const = 0;
};

} // namespace klarinto
