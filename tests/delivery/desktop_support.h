#pragma once

// What the delivery tests in the throw-away desktop share: the real ports, a runner for the
// services' tasks on the real clock, the user's clipboard as another program reads it, and
// keys and clicks made the way a user makes them.

#include "async_driver.h"
#include "main_thread_pulse.h"
#include "not_accessible_itself.h"
#include "platform/freedesktop/atspi_accessibility.h"
#include "platform/x11/qt_clipboard.h"
#include "platform/x11/x11_application_directory.h"
#include "platform/x11/xtest_keyboard_synthesizer.h"
#include "target_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QThread>
#include <QTimer>

#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <vector>

namespace klarinto::testing {

struct Desktop {
    // Behaviour is under test here, not speed: slow target programs on a busy machine get room.
    AtspiAccessibility accessibility{std::chrono::seconds(5)};
    X11ApplicationDirectory applications;
    XTestKeyboardSynthesizer keyboard;
    QtClipboard clipboard;
    SystemClock clock;
};

inline Desktop &desktop()
{
    static Desktop *d = new Desktop;
    return *d;
}

// Runs a coroutine on the real clock, processing events, for at most `limitMs`.
template <typename T>
std::optional<T> runToEnd(QCoro::Task<T> task, int limitMs = 15000)
{
    std::optional<T> out;
    auto runner = storeResult(std::move(task), &out);
    QElapsedTimer timer;
    timer.start();
    while (!out && timer.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return out;
}

// Lets events run for a while (our clipboard is served from them).
inline void runEventsFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

// Polls `done` on running events until it holds or `limitMs` passed.
template <typename F>
bool waitUntil(F done, int limitMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (done()) return true;
        if (timer.elapsed() >= limitMs) return false;
        runEventsFor(20);
    }
}

// The user's three formats as another program reads them off the clipboard.
inline QJsonObject formatsOnClipboard(TargetProcess &reader)
{
    const QJsonObject all = reader.command(QStringLiteral("clipboard-get")).value(QStringLiteral("targets")).toObject();
    QJsonObject three;
    for (const char *format : {"UTF8_STRING", "text/html", "application/x-klarinto-test"})
        if (all.contains(QLatin1String(format))) three.insert(QLatin1String(format), all.value(QLatin1String(format)));
    return three;
}

// Presses or releases a key the way a user would, on a connection of the test's own.
inline void fakeKey(xcb_keysym_t keysym, bool down)
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(c);
    xcb_keycode_t *code = xcb_key_symbols_get_keycode(symbols, keysym);
    xcb_test_fake_input(c, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code[0], XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    free(code);
    xcb_key_symbols_free(symbols);
    xcb_disconnect(c);
}

// Types a chord: the keys pressed in order, released in reverse.
inline void chord(std::initializer_list<xcb_keysym_t> keys)
{
    const std::vector<xcb_keysym_t> all(keys);
    for (xcb_keysym_t k : all) fakeKey(k, true);
    for (auto it = all.rbegin(); it != all.rend(); ++it) fakeKey(*it, false);
}

// Double-clicks at a point of the screen.
inline void doubleClick(int x, int y)
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, int16_t(x), int16_t(y), 0);
    for (int i = 0; i < 2; ++i) {
        xcb_test_fake_input(c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

namespace keysym {
inline constexpr xcb_keysym_t control = 0xffe3;
inline constexpr xcb_keysym_t shift = 0xffe1;
inline constexpr xcb_keysym_t altLeft = 0xffe9;
inline constexpr xcb_keysym_t home = 0xff50;
inline constexpr xcb_keysym_t right = 0xff53;
inline constexpr xcb_keysym_t returnKey = 0xff0d;
inline constexpr xcb_keysym_t tab = 0xff09;
inline constexpr xcb_keysym_t escape = 0xff1b;
} // namespace keysym

} // namespace klarinto::testing
