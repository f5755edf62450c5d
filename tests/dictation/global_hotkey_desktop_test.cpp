#include "dictation/global_hotkey_service.h"
#include "foundation/clock.h"
#include "platform/x11_keyboard_tap.h"

#include "support/fake_logger.h"
#include "xtest_keyboard.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

namespace klarinto {
namespace {

using testing::processEventsUntil;

// The listener on the real X11 tap, with keys typed on the server's virtual keyboard.
TEST(GlobalHotkeyDesktop, HoldKeyDictatesAndSpaceGoesHandsFree)
{
    auto reports = std::make_shared<std::vector<std::string>>();
    VirtualClock clock;
    FakeLogger logger;
    auto tap = std::make_shared<X11KeyboardTap>();
    GlobalHotkeyService service(
        DictationShortcutScheme::function, GlobalHotkeyService::holdConfiguration(),
        GlobalHotkeyService::handsFreeConfiguration(), GlobalHotkeyService::selectedTextCorrectionConfiguration(),
        [reports](bool pressed) { reports->push_back(pressed ? "pressed" : "released"); },
        [reports] { reports->push_back("handsFree"); }, [reports] { reports->push_back("correction"); }, tap, clock,
        logger);
    service.start();
    ASSERT_TRUE(service.isRunning());

    testing::XTestKeyboard keyboard;
    keyboard.press(XK_Control_R);
    ASSERT_TRUE(processEventsUntil([&] { return clock.pendingSleeps() == 1 && tap->isSwallowingSpace(); }));
    clock.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(processEventsUntil([&] { return reports->size() == 1; }));
    keyboard.tap(XK_space);
    keyboard.release(XK_Control_R);
    keyboard.press(XK_Control_L);
    keyboard.press(XK_Alt_L);
    keyboard.tap(XK_l);
    keyboard.release(XK_Alt_L);
    keyboard.release(XK_Control_L);
    ASSERT_TRUE(processEventsUntil([&] { return reports->size() == 3; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(*reports, (std::vector<std::string>{"pressed", "handsFree", "correction"}))
        << "the handed-over hold reports no release";
}

} // namespace
} // namespace klarinto
