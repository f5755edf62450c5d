#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <vector>

namespace klarinto::testing {

// Presses keys on the X server's virtual keyboard exactly as asked: no extra modifiers, no
// clearing of the ones held (unlike general-purpose automation tools).
class XTestKeyboard
{
public:
    XTestKeyboard() : m_connection(xcb_connect(nullptr, nullptr)), m_symbols(xcb_key_symbols_alloc(m_connection)) {}
    ~XTestKeyboard()
    {
        for (auto keycode : std::set<xcb_keycode_t>(m_held)) fake(XCB_KEY_RELEASE, keycode);
        sync();
        xcb_key_symbols_free(m_symbols);
        xcb_disconnect(m_connection);
    }
    XTestKeyboard(const XTestKeyboard &) = delete;
    XTestKeyboard &operator=(const XTestKeyboard &) = delete;

    void press(xcb_keysym_t keysym) { fake(XCB_KEY_PRESS, keycode(keysym)); }
    void release(xcb_keysym_t keysym) { fake(XCB_KEY_RELEASE, keycode(keysym)); }
    void tap(xcb_keysym_t keysym)
    {
        press(keysym);
        release(keysym);
    }
    // Held in order, let go in reverse.
    void chord(const std::vector<xcb_keysym_t> &keysyms)
    {
        for (xcb_keysym_t keysym : keysyms) press(keysym);
        for (auto keysym = keysyms.rbegin(); keysym != keysyms.rend(); ++keysym) release(*keysym);
    }
    // A pointer button pressed and released where the pointer is; 4 to 7 are wheel steps.
    void click(std::uint8_t button)
    {
        for (std::uint8_t type : {XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE}) {
            xcb_test_fake_input(m_connection, type, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            sync();
        }
    }
    // Returns once the server has processed every key sent so far.
    void sync() { std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }
    xcb_connection_t *connection() const { return m_connection; }

private:
    xcb_keycode_t keycode(xcb_keysym_t keysym)
    {
        xcb_keycode_t *codes = xcb_key_symbols_get_keycode(m_symbols, keysym);
        const xcb_keycode_t code = codes ? codes[0] : 0;
        std::free(codes);
        return code;
    }
    void fake(std::uint8_t type, xcb_keycode_t keycode)
    {
        if (type == XCB_KEY_PRESS)
            m_held.insert(keycode);
        else
            m_held.erase(keycode);
        xcb_test_fake_input(m_connection, type, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync();
    }

    xcb_connection_t *m_connection;
    xcb_key_symbols_t *m_symbols;
    std::set<xcb_keycode_t> m_held;
};

// Runs the event loop until `done` holds or a generous limit has passed.
inline bool processEventsUntil(const std::function<bool()> &done, int limitMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace klarinto::testing
