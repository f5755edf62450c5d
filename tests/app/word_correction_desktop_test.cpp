// The word correction through the real program: Ctrl+Alt+L on the X server over a word selected in
// a GTK entry opens the correction panel, which takes the keyboard. Pressed again while the panel
// asks for the spelling, the shortcut leaves the panel as it is: a second capture would read what is
// in front then, the panel itself, and put "select a word first" in place of the user's word.

#include "accessible_tree.h"
#include "delivery/target_process.h"
#include "dictation_road.h"

#include <gtest/gtest.h>

namespace {

using namespace klarinto::testing;

void pressCorrectionShortcut()
{
    XTestKeyboard keyboard;
    keyboard.press(XK_Control_L);
    keyboard.press(XK_Alt_L);
    keyboard.tap(XK_l);
    keyboard.release(XK_Alt_L);
    keyboard.release(XK_Control_L);
}

TEST(WordCorrectionDesktop, ASecondPressWhileThePanelAsksForTheSpellingKeepsTheWord)
{
    ASSERT_TRUE(ScreenReader::connect()) << "no accessibility bus";
    RunningProgram running;
    ASSERT_TRUE(running.waitForStatus(readyTitle, 120000)) << running.status().toStdString();
    TargetProcess gtk{QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral(KLARINTO_DELIVERY_TARGETS_DIR "/gtk_target.py")}};
    ASSERT_TRUE(gtk.isReady());
    X11Windows windows;
    gtk.command(QStringLiteral("focus entry"));
    ASSERT_TRUE(waitUntil([&] { return isActive(windows, gtk.pid()); })) << "the GTK target did not come to the front";
    gtk.command(QStringLiteral("set entry \"ik zie klarinto\""));
    gtk.command(QStringLiteral("select entry 7 15"));

    ScreenReader panel(running.program.pid());
    const QString asks = QStringLiteral("Vervang en onthoud");
    const QString refused = QStringLiteral("Correctie niet geopend");
    pressCorrectionShortcut();
    ASSERT_TRUE(panel.reads(asks)) << "the panel did not ask for the spelling";
    ASSERT_TRUE(waitUntil([&] { return !isActive(windows, gtk.pid()); })) << "the panel did not take the keyboard";

    pressCorrectionShortcut();
    EXPECT_FALSE(panel.reads(refused, 3000)) << "the second press replaced the word with a refusal";
    EXPECT_TRUE(panel.reads(asks, 1000)) << "the panel no longer asks for the spelling";
}

} // namespace
