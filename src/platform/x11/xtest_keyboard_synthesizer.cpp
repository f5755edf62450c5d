/*
 * Presses and releases shortcuts as fake key events on a private X connection. The constructor
 * decides once whether XTest can be used, and every other call checks that flag before touching
 * the connection, which may not exist. Press and release share one routine that looks up keycodes,
 * sends the events and waits for the server, holding the connection's mutex throughout.
 */
#include "platform/x11/xtest_keyboard_synthesizer.h"

#include "platform/application_directory.h"
#include "platform/desktop_session.h"
#include "platform/x11/x11_connection.h"

#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <vector>

namespace klarinto {

XTestKeyboardSynthesizer::XTestKeyboardSynthesizer()
{
    if (!currentDesktopSession().x11ReachesTargetWindows()) return;
    m_x = std::make_unique<X11Connection>();
    if (!m_x->isValid()) return;
    // The reply belongs to the connection's cache, so it must not be freed, unlike the other
    // replies here.
    const xcb_query_extension_reply_t *ext = xcb_get_extension_data(m_x->get(), &xcb_test_id);
    m_hasXTest = ext && ext->present;
}

XTestKeyboardSynthesizer::~XTestKeyboardSynthesizer() = default;

bool XTestKeyboardSynthesizer::isAvailable()
{
    return m_hasXTest;
}

bool XTestKeyboardSynthesizer::modifiersHeld()
{
    if (!m_hasXTest) return false;
    std::lock_guard lock(m_x->mutex());
    xcb_query_pointer_reply_t *reply =
        xcb_query_pointer_reply(m_x->get(), xcb_query_pointer(m_x->get(), m_x->root()), nullptr);
    if (!reply) return false;
    // Caps Lock and Mod2 are left out, so a lock that is merely switched on does not count as a
    // held key.
    const uint16_t held = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4 | XCB_MOD_MASK_5;
    const bool result = (reply->mask & held) != 0;
    free(reply);
    return result;
}

bool XTestKeyboardSynthesizer::send(SyntheticShortcut shortcut, bool down)
{
    if (!m_hasXTest) return false;
    std::lock_guard lock(m_x->mutex());
    xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(m_x->get());
    if (!symbols) return false;
    // All keycodes are found before any event goes out: a keysym missing from the layout then
    // fails with no key left down.
    std::vector<xcb_keycode_t> codes;
    for (xcb_keysym_t sym : syntheticShortcutKeysyms(shortcut)) {
        xcb_keycode_t *found = xcb_key_symbols_get_keycode(symbols, sym);
        if (!found || found[0] == XCB_NO_SYMBOL) {
            free(found);
            xcb_key_symbols_free(symbols);
            return false;
        }
        codes.push_back(found[0]);
        free(found);
    }
    xcb_key_symbols_free(symbols);
    // Keys come up in the opposite order: codes 37, 55 go down as 37, 55 and are released as 55,
    // 37.
    if (!down) std::reverse(codes.begin(), codes.end());
    for (xcb_keycode_t code : codes)
        xcb_test_fake_input(m_x->get(), down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                            0);
    // A round trip: once it returns, the server has queued the events for the focused client.
    xcb_get_input_focus_reply_t *sync = xcb_get_input_focus_reply(m_x->get(), xcb_get_input_focus(m_x->get()), nullptr);
    const bool ok = sync != nullptr;
    free(sync);
    return ok;
}

bool XTestKeyboardSynthesizer::press(SyntheticShortcut shortcut)
{
    return send(shortcut, true);
}

bool XTestKeyboardSynthesizer::release(SyntheticShortcut shortcut)
{
    return send(shortcut, false);
}

} // namespace klarinto
