/*
 * Turns the press and release signals of a shared PortalGlobalShortcuts into key events for one
 * handler. start() checks the request against what the portal has bound, and only when nothing is
 * left to refuse does it store the chords and the handler and connect the signals. A press or
 * release then goes through deliver(), which finds the chord for its id. stop() undoes all of
 * this, after which start() can run again.
 */
#include "platform/freedesktop/portal_keyboard_tap.h"

namespace klarinto {

namespace {

constexpr std::uint64_t controlAndAlt = hotkey_flag::control | hotkey_flag::option;

} // namespace

QString portalShortcutIdOf(const GlobalHotkeyConfiguration &chord)
{
    // Control alone masks to control, which is not the pair, so it gets no id. Modifiers beyond
    // these two are not looked at.
    if ((chord.modifiers & controlAndAlt) != controlAndAlt) return {};
    switch (chord.keyCode) {
    case hotkey_key::v:
        return portal_shortcut::hold;
    case hotkey_key::space:
        return portal_shortcut::handsFree;
    case hotkey_key::l:
        return portal_shortcut::wordCorrection;
    default:
        return {};
    }
}

PortalKeyboardTap::PortalKeyboardTap(std::shared_ptr<PortalGlobalShortcuts> shortcuts, QString holdKey, QObject *parent)
    : QObject(parent), m_shortcuts(std::move(shortcuts)), m_holdKey(std::move(holdKey))
{}

PortalKeyboardTap::~PortalKeyboardTap()
{
    stop();
}

KeyboardTapStart PortalKeyboardTap::start(const KeyboardTapRequest &request, Handler handler)
{
    // A set handler means the tap runs: a second start reports success but keeps the first
    // request's chords and handler.
    if (m_handler) return KeyboardTapStart{true, {}, std::nullopt};
    KeyboardTapStart result;
    if (request.observeFunctionKey) {
        result.failure = KeyboardTapFailure::holdKeyWithoutChord;
        return result;
    }
    if (!m_shortcuts || m_shortcuts->state() != PortalShortcutsState::ready) {
        result.failure = KeyboardTapFailure::unavailable;
        return result;
    }
    std::vector<GlobalHotkeyConfiguration> chords;
    for (const KeyboardTapChord &chord : request.chords) {
        const QString id = portalShortcutIdOf(chord.shortcut);
        // A chord can have an id and still be unbound, so both are checked.
        if (!id.isEmpty() && m_shortcuts->boundShortcuts().contains(id)) {
            chords.push_back(chord.shortcut);
        } else if (chord.required) {
            result.failure = KeyboardTapFailure::unavailable;
            return result;
        } else {
            result.unavailableOptionalChords.push_back(chord.shortcut);
        }
    }
    // Members change only from here on, so a refused start leaves the tap stopped.
    m_chords = std::move(chords);
    m_handler = std::move(handler);
    m_connections.push_back(connect(m_shortcuts.get(), &PortalGlobalShortcuts::pressed, this,
                                    [this](const QString &id) { deliver(id, KeyEventType::keyDown); }));
    m_connections.push_back(connect(m_shortcuts.get(), &PortalGlobalShortcuts::released, this,
                                    [this](const QString &id) { deliver(id, KeyEventType::keyUp); }));
    m_connections.push_back(connect(m_shortcuts.get(), &PortalGlobalShortcuts::lost, this, [this] {
        if (m_handler) m_handler(KeyEvent{KeyEventType::tapLost, hotkey_key::other, 0});
    }));
    result.started = true;
    return result;
}

void PortalKeyboardTap::stop()
{
    for (const QMetaObject::Connection &connection : m_connections) disconnect(connection);
    m_connections.clear();
    m_handler = nullptr;
    m_chords.clear();
}

QString PortalKeyboardTap::functionKeyLabel() const
{
    return holdKeyLabel(m_holdKey);
}

void PortalKeyboardTap::deliver(const QString &id, KeyEventType type)
{
    if (!m_handler) return;
    for (const GlobalHotkeyConfiguration &chord : m_chords)
        if (portalShortcutIdOf(chord) == id) {
            // The handler may stop the tap: keep it alive for the call.
            const Handler handler = m_handler;
            // The loop ends with this call, since a stop() inside it empties the m_chords being
            // walked.
            handler(KeyEvent{type, chord.keyCode, controlAndAlt});
            return;
        }
}

} // namespace klarinto
