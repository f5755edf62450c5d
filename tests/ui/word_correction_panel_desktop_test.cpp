// The word-correction panel on a real X server with a window manager: it takes the keyboard from
// the program in front, and gives it back to that program when it closes.
#include "ui/bundled_assets.h"
#include "ui/word_correction_panel.h"

#include "platform/window_focus.h"
#include "platform/x11/x11_application_directory.h"
#include "xtest_keyboard.h"

#include <QProcess>
#include <QQmlEngine>
#include <QQuickView>

#include <X11/keysym.h>
#include <gtest/gtest.h>

using namespace klarinto;
using klarinto::testing::processEventsUntil;

namespace {
// The real focus, with the requests the panel made. The window manager in the test desktop also
// falls back to the window focused before on its own; the requests show the panel does not rely
// on that (other window managers focus what lies under the pointer).
struct RecordingFocus final : WindowFocus {
    std::unique_ptr<WindowFocus> real = makeX11WindowFocus();
    QList<quint64> requests;
    std::optional<quint64> activeWindow() override { return real->activeWindow(); }
    bool focusWindow(quint64 window) override
    {
        requests << window;
        return real->focusWindow(window);
    }
};
} // namespace

TEST(WordCorrectionPanelDesktop, TakesTheKeyboardAndGivesItBackToTheProgramInFront)
{
    QProcess target;
    target.start(QStringLiteral("xterm"), {QStringLiteral("-title"), QStringLiteral("target")});
    ASSERT_TRUE(target.waitForStarted());
    X11ApplicationDirectory applications;
    auto focus = std::make_unique<RecordingFocus>();
    ASSERT_TRUE(processEventsUntil([&] { return applications.activate(target.processId()); }, 10'000));
    ASSERT_TRUE(processEventsUntil([&] { return applications.frontmostProcessIdentifier() == target.processId(); }));
    const std::optional<quint64> targetWindow = focus->activeWindow();
    ASSERT_TRUE(targetWindow);

    QQmlEngine engine;
    prepareEngine(engine);
    WordCorrectionPanelController *panelPointer = nullptr;
    QStringList saved;
    WordCorrectionActions actions;
    // What the controller does: it clears its request, and the panel hides.
    actions.save = [&](const QString &spelling, PersonalDictionaryCategory) {
        saved << spelling;
        panelPointer->updateCorrectionPresentation(std::nullopt, {});
        return true;
    };
    actions.dismiss = [&] { panelPointer->updateCorrectionPresentation(std::nullopt, {}); };
    WordCorrectionPanelController panel(engine, *focus, actions);
    panelPointer = &panel;
    const quint64 panelWindow = quint64(panel.window()->winId());

    klarinto::testing::XTestKeyboard keyboard;
    for (const bool confirm : {true, false}) {
        panel.updateCorrectionPresentation(WordCorrectionRequest{QUuid::createUuid(), QStringLiteral("klarinto")}, {});
        ASSERT_TRUE(processEventsUntil([&] { return focus->activeWindow() == panelWindow; }));
        ASSERT_TRUE(processEventsUntil([&] { return panel.window()->isActive(); }));
        for (const xcb_keysym_t key : {XK_K, XK_l, XK_a, XK_r}) {
            if (key == XK_K) keyboard.press(XK_Shift_L);
            keyboard.tap(key);
            if (key == XK_K) keyboard.release(XK_Shift_L);
        }
        ASSERT_TRUE(processEventsUntil([&] { return panel.model().preferredSpelling() == QStringLiteral("Klar"); }))
            << panel.model().preferredSpelling().toStdString();

        keyboard.tap(confirm ? XK_Return : XK_Escape);
        ASSERT_TRUE(processEventsUntil([&] { return !panel.window()->isVisible(); }));
        EXPECT_TRUE(processEventsUntil([&] { return focus->activeWindow() == targetWindow; }));
        EXPECT_EQ(applications.frontmostProcessIdentifier(), target.processId());
        EXPECT_EQ(focus->requests, (QList<quint64>{panelWindow, *targetWindow}));
        focus->requests.clear();
    }
    EXPECT_EQ(saved, QStringList{QStringLiteral("Klar")});

    target.terminate();
    target.waitForFinished();
}
