/*
 * Types keys and clicks on a real X server and checks what GlobalHotkeyService reports through the
 * X11 tap. Two kinds of time are at work: X events arrive in real time and are awaited with
 * processEventsUntil, while the hold delay runs on a virtual clock that moves only when a test
 * advances it. A test therefore waits until the delay is pending before it advances the clock. The
 * callbacks append to one shared list of reports, whose order is what the tests compare.
 */
#include "dictation/global_hotkey_service.h"
#include "foundation/clock.h"
#include "platform/x11/x11_keyboard_tap.h"

#include "support/fake_logger.h"
#include "x11_relay.h"
#include "xtest_keyboard.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

namespace klarinto {
namespace {

using testing::processEventsUntil;

// The listener of the hold-key scheme on the real X11 tap, with keys typed on the server's
// virtual keyboard.
struct HoldKeyListener {
    explicit HoldKeyListener(std::shared_ptr<X11KeyboardTap> x11 = std::make_shared<X11KeyboardTap>())
        : tap(std::move(x11)),
          service(
              DictationShortcutScheme::function, GlobalHotkeyService::holdConfiguration(),
              GlobalHotkeyService::handsFreeConfiguration(), GlobalHotkeyService::selectedTextCorrectionConfiguration(),
              [reports = reports](bool pressed) { reports->push_back(pressed ? "pressed" : "released"); },
              [reports = reports] { reports->push_back("handsFree"); },
              [reports = reports] { reports->push_back("correction"); }, tap, clock, logger)
    {}
    // Presses the hold key and waits until its delay runs.
    void pressHoldKey()
    {
        keyboard.press(XK_Control_R);
        // The pending sleep shows that the press has reached the service, and the swallowed Space
        // that the tap is ready for the hands-free key. Going on earlier could advance the clock
        // before there is a delay to end, or let Space through to another program.
        ASSERT_TRUE(processEventsUntil([&] { return clock.pendingSleeps() == 1 && tap->isSwallowingSpace(); }));
    }

    // Members are built in this order, so the list, clock, logger and tap exist before the service
    // that is given them, and are destroyed after it. The callbacks hold their own copies of the
    // list's pointer.
    std::shared_ptr<std::vector<std::string>> reports = std::make_shared<std::vector<std::string>>();
    VirtualClock clock;
    FakeLogger logger;
    std::shared_ptr<X11KeyboardTap> tap;
    GlobalHotkeyService service;
    testing::XTestKeyboard keyboard;
};

TEST(GlobalHotkeyDesktop, HoldKeyDictatesAndSpaceGoesHandsFree)
{
    HoldKeyListener l;
    l.service.start();
    ASSERT_TRUE(l.service.isRunning());

    l.pressHoldKey();
    // The hold delay is 100 ms, so this step ends it exactly and the press is reported.
    l.clock.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(processEventsUntil([&] { return l.reports->size() == 1; }));
    // Space hands the running hold over to hands-free, so the release of the hold key after it
    // must add nothing. The left Control and Alt with L then ask for a correction, which makes the
    // third report.
    l.keyboard.tap(XK_space);
    l.keyboard.release(XK_Control_R);
    l.keyboard.press(XK_Control_L);
    l.keyboard.press(XK_Alt_L);
    l.keyboard.tap(XK_l);
    l.keyboard.release(XK_Alt_L);
    l.keyboard.release(XK_Control_L);
    ASSERT_TRUE(processEventsUntil([&] { return l.reports->size() == 3; }));
    // One more round of events, so that a late "released" would still land in the list and fail
    // the comparison.
    QCoreApplication::processEvents();
    EXPECT_EQ(*l.reports, (std::vector<std::string>{"pressed", "handsFree", "correction"}))
        << "the handed-over hold reports no release";
}

TEST(GlobalHotkeyDesktop, PointerButtonsAndWheelStepsDuringTheHoldDelayAreAnotherProgramsChord)
{
    HoldKeyListener l;
    l.service.start();
    ASSERT_TRUE(l.service.isRunning());
    // X11 reports wheel steps as presses of buttons 4 and 5, so they take the same path as a
    // click.
    for (const std::uint8_t button : {1, 3, 4, 5}) { // Control-click, Control-right-click, Control-scroll
        SCOPED_TRACE(int(button));
        l.pressHoldKey();
        l.keyboard.click(button);
        EXPECT_TRUE(processEventsUntil([&] { return l.clock.pendingSleeps() == 0; })) << "the hold delay runs on";
        // Goes past the 100 ms delay while the key is still down: a delay that had survived the
        // click would report "pressed" now.
        l.clock.advance(std::chrono::milliseconds(150));
        l.keyboard.release(XK_Control_R);
        // The next round waits for Space to be swallowed. Without this wait it could see the state
        // left over from this round and go on too early.
        ASSERT_TRUE(processEventsUntil([&] { return !l.tap->isSwallowingSpace(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(*l.reports, std::vector<std::string>{}) << "no dictation started";
    }
}

TEST(GlobalHotkeyDesktop, ALostTapStopsTheListenerAndAStartGrabsAgain)
{
    // Before the listener: its service still reports that it stops as it goes at the end.
    int lost = 0;
    int runningChanges = 0;
    testing::RelayedConnection connection;
    // The tap connects through the relay, which lets the test cut its connection while the
    // keyboard keeps its own.
    HoldKeyListener l(std::make_shared<X11KeyboardTap>(defaultHoldKey, connection.connector()));
    QObject::connect(&l.service, &GlobalHotkeyService::tapLost, [&] { ++lost; });
    QObject::connect(&l.service, &GlobalHotkeyService::isRunningChanged, [&] { ++runningChanges; });
    l.service.start();
    ASSERT_TRUE(l.service.isRunning());
    l.pressHoldKey();
    l.clock.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(processEventsUntil([&] { return l.reports->size() == 1; }));

    connection.cut();
    ASSERT_TRUE(processEventsUntil([&] { return lost == 1; }));
    EXPECT_FALSE(l.service.isRunning());
    // One change for the start and one for the loss.
    EXPECT_EQ(runningChanges, 2);
    EXPECT_EQ(*l.reports, (std::vector<std::string>{"pressed", "released"})) << "the hold ends with the tap";
    // The key is still down on the server after the cut. Letting it go here makes the next press a
    // new one.
    l.keyboard.release(XK_Control_R);

    l.service.start(); // a new connection, the hold key watched again
    ASSERT_TRUE(l.service.isRunning());
    l.pressHoldKey();
    l.clock.advance(std::chrono::milliseconds(100));
    l.keyboard.release(XK_Control_R);
    ASSERT_TRUE(processEventsUntil([&] { return l.reports->size() == 4; }));
    EXPECT_EQ(*l.reports, (std::vector<std::string>{"pressed", "released", "pressed", "released"}));
}

} // namespace
} // namespace klarinto
