/*
 * Tests GlobalHotkeyService with a fake tap and a virtual clock. Key events go in through the
 * tap's send(), which returns the verdict at once, while reports wait for the Qt event loop and
 * are collected with delivered(). The tests cover what the service asks of the tap, how it starts,
 * fails and stops, the hold delay, and the loss of the tap. Since the hold state carries over
 * between events, the order of the sends within a test matters.
 */
#include "dictation/global_hotkey_service.h"

#include "foundation/clock.h"

#include "fake_keyboard_tap.h"
#include "support/fake_logger.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace klarinto {
namespace {

using testing::FakeKeyboardTap;

// Down and up have the same type and key code; the flag alone tells them apart.
const KeyEvent holdKeyDown{KeyEventType::flagsChanged, hotkey_key::function, hotkey_flag::secondaryFunction};
const KeyEvent holdKeyUp{KeyEventType::flagsChanged, hotkey_key::function, 0};
const KeyEvent chordV{KeyEventType::keyDown, hotkey_key::v, hotkey_flag::control | hotkey_flag::option};

struct Listener {
    // The service is the last member, so the tap, clock, logger and list it is given are already
    // built and outlive it. Each callback keeps its own copy of the list's pointer.
    explicit Listener(DictationShortcutScheme scheme)
        : service(
              scheme, GlobalHotkeyService::holdConfiguration(), GlobalHotkeyService::handsFreeConfiguration(),
              GlobalHotkeyService::selectedTextCorrectionConfiguration(),
              [events = events](bool pressed) { events->push_back(pressed ? "pressed" : "released"); },
              [events = events] { events->push_back("handsFree"); },
              [events = events] { events->push_back("correction"); }, tap, clock, logger)
    {}
    // Runs the event loop first, then empties the list, so each call returns what has arrived
    // since the one before.
    std::vector<std::string> delivered()
    {
        QCoreApplication::processEvents();
        return std::exchange(*events, {});
    }

    std::shared_ptr<FakeKeyboardTap> tap = std::make_shared<FakeKeyboardTap>();
    // Shared, as a controller's callbacks hold it weakly: reports may arrive after the listener is gone.
    std::shared_ptr<std::vector<std::string>> events = std::make_shared<std::vector<std::string>>();
    VirtualClock clock;
    FakeLogger logger;
    GlobalHotkeyService service;
};

TEST(GlobalHotkeyService, RequestsTheChordsOfItsScheme)
{
    using Chords = std::vector<std::pair<std::uint16_t, bool>>;
    // Reduces each chord to its key code and whether it is required. The modifiers are checked on
    // the way, as they are Control and Option throughout.
    auto chords = [](const KeyboardTapRequest &r) {
        Chords out;
        for (const auto &c : r.chords) {
            EXPECT_EQ(c.shortcut.modifiers, hotkey_flag::control | hotkey_flag::option);
            out.emplace_back(c.shortcut.keyCode, c.required);
        }
        return out;
    };
    Listener controlOption(DictationShortcutScheme::controlOption);
    controlOption.service.start();
    // Dictation cannot do without V and Space, so they are required. L, the correction, is
    // optional, and losing it must not keep the listener from starting.
    EXPECT_EQ(chords(*controlOption.tap->lastRequest),
              (Chords{{hotkey_key::v, true}, {hotkey_key::space, true}, {hotkey_key::l, false}}));
    EXPECT_FALSE(controlOption.tap->lastRequest->observeFunctionKey);

    Listener function(DictationShortcutScheme::function);
    function.service.start();
    // V and Space are not asked for as chords here, so they stay ordinary keys for other programs.
    // The hold key is requested through observeFunctionKey instead.
    EXPECT_EQ(chords(*function.tap->lastRequest), (Chords{{hotkey_key::l, false}}));
    EXPECT_TRUE(function.tap->lastRequest->observeFunctionKey);
}

TEST(GlobalHotkeyService, StartStopLifecycle)
{
    Listener l(DictationShortcutScheme::controlOption);
    // Stopping a listener that was never started is allowed and leaves it stopped.
    l.service.stop();
    EXPECT_FALSE(l.service.isRunning());

    // A failed start is logged and leaves the service stopped, but it can be tried again, as the
    // next start shows.
    l.tap->failStart = true;
    l.service.start();
    EXPECT_FALSE(l.service.isRunning());

    l.tap->failStart = false;
    l.tap->unavailableOptionalChords = {GlobalHotkeyService::selectedTextCorrectionConfiguration()};
    l.service.start();
    EXPECT_TRUE(l.service.isRunning()) << "a lost optional chord leaves dictation running";
    EXPECT_EQ(l.logger.lines(LogCategory::globalHotkey),
              (std::vector<std::string>{"phase=event_tap_creation_failed",
                                        "phase=event_tap_shortcut_unavailable key_code=37"}));
    l.service.start();
    // The failed attempt and the successful one make two. The third call finds the service running
    // and does not reach the tap.
    EXPECT_EQ(l.tap->startCount, 2) << "a second start changes nothing";

    // Reports reach the callbacks only after the handler has returned.
    EXPECT_EQ(l.tap->send(chordV), KeyEventVerdict::swallow);
    // Looks at the list directly, because delivered() would run the event loop and let the report
    // through.
    EXPECT_TRUE(l.events->empty());
    EXPECT_EQ(l.delivered(), std::vector<std::string>{"pressed"});

    // Stopping during a hold reports the release; a restart begins with fresh key states.
    l.service.stop();
    EXPECT_FALSE(l.service.isRunning());
    EXPECT_FALSE(l.tap->isStarted());
    EXPECT_EQ(l.delivered(), std::vector<std::string>{"released"});
    l.service.start();
    // The V of the first hold never came up. If the old key states had survived the stop, this
    // key-down would count as a repeat and report nothing.
    l.tap->send(chordV);
    EXPECT_EQ(l.delivered(), std::vector<std::string>{"pressed"});
}

TEST(GlobalHotkeyService, HoldKeyStartsDictationAfterTheDelay)
{
    Listener l(DictationShortcutScheme::function);
    l.service.start();
    using namespace std::chrono_literals;
    EXPECT_EQ(l.tap->send(holdKeyDown), KeyEventVerdict::swallow);
    // The delay is 100 ms: at 99 ms nothing has been reported, and the last millisecond brings the
    // press.
    l.clock.advance(99ms);
    EXPECT_TRUE(l.delivered().empty());
    l.clock.advance(1ms);
    EXPECT_EQ(l.delivered(), std::vector<std::string>{"pressed"});
    l.tap->send(holdKeyUp);
    EXPECT_EQ(l.delivered(), std::vector<std::string>{"released"});

    // A tap shorter than the delay, a chord, a stop: none leaves a sleep behind or reports.
    l.tap->send(holdKeyDown);
    l.tap->send(holdKeyUp);
    // The sleep itself has to be gone, not merely ignored when it ends.
    EXPECT_EQ(l.clock.pendingSleeps(), 0);
    l.tap->send(holdKeyDown);
    l.tap->send({KeyEventType::keyDown, hotkey_key::other, 0});
    EXPECT_EQ(l.clock.pendingSleeps(), 0);
    // Lets go of the key after the chord, so that the next key-down is a new press and starts its
    // own delay, which the stop then has to cancel.
    l.tap->send(holdKeyUp);
    l.tap->send(holdKeyDown);
    l.service.stop();
    // Ten times the delay, so a sleep that outlived the stop would have ended by now and left its
    // report in the list.
    l.clock.advance(1s);
    EXPECT_EQ(l.clock.pendingSleeps(), 0);
    EXPECT_EQ(l.delivered(), std::vector<std::string>{});
}

TEST(GlobalHotkeyService, ALostTapStopsTheListenerUntilTheNextStart)
{
    // Before the listener: its service still reports that it stops as it goes at the end.
    int lost = 0;
    int runningChanges = 0;
    Listener l(DictationShortcutScheme::controlOption);
    QObject::connect(&l.service, &GlobalHotkeyService::tapLost, [&] { ++lost; });
    QObject::connect(&l.service, &GlobalHotkeyService::isRunningChanged, [&] { ++runningChanges; });
    l.service.start();
    l.tap->send(chordV);
    EXPECT_EQ(l.delivered(), std::vector<std::string>{"pressed"});

    l.tap->send({KeyEventType::tapLost});
    // The service stops within the handler itself, while the tapLost signal and the "released"
    // report wait for the event loop.
    EXPECT_FALSE(l.service.isRunning());
    EXPECT_EQ(lost, 0) << "told only after the handler has returned";
    EXPECT_EQ(l.delivered(), std::vector<std::string>{"released"});
    EXPECT_EQ(lost, 1);
    // The start and the loss; telling the owner about the lost tap adds no further change.
    EXPECT_EQ(runningChanges, 2);

    l.service.start();
    EXPECT_TRUE(l.service.isRunning());
    // The loss did not restart the tap by itself: the second start is the one just asked for.
    EXPECT_EQ(l.tap->startCount, 2);
    l.tap->send(chordV);
    EXPECT_EQ(l.delivered(), std::vector<std::string>{"pressed"});

    // A tap disabled for a moment comes back by itself: the listener keeps running.
    l.tap->send({KeyEventType::tapDisabledByTimeout});
    EXPECT_TRUE(l.service.isRunning());
    // The hold ends here too, although the listener goes on, so dictation does not hang on a
    // key-up that the disabled tap may never see.
    EXPECT_EQ(l.delivered(), std::vector<std::string>{"released"});
}

} // namespace
} // namespace klarinto
