// The real program's onboarding walked to its end the way a screen reader walks it: through the
// accessibility bus alone, reading the texts it shows and pressing its buttons by their names,
// with no pointer and no key. The grants, the model and the practice dictation are taken as
// given (the program's test switches), as the walk is about the views, not the desktop's grants.

#include "accessible_tree.h"
#include "program_home.h"
#include "status_notifier.h"
#include "xtest_keyboard.h"

#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

using namespace klarinto::testing;

class ScreenReaderWalk : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ScreenReader::connect()) << "no accessibility bus"; }

    void pressButton(const QString &name, AtspiRole role = ATSPI_ROLE_PUSH_BUTTON)
    {
        ASSERT_TRUE(reader->press(name, role));
    }
    void expectText(const QString &text)
    {
        EXPECT_TRUE(reader->reads(text)) << "\"" << text.toStdString() << "\" is not read out";
    }

    // The program past its onboarding, its main window shown, and a reader on it.
    void startWithOnboardingDone()
    {
        QProcessEnvironment environment = done.environment(QStringLiteral(KLARINTO_TINY_MODEL_FOLDER));
        for (const char *on :
             {"KLARINTO_ASSUME_PERMISSIONS_READY", "KLARINTO_ASSUME_MODEL_READY", "KLARINTO_UI_TEST_SHOW_MAIN_WINDOW"})
            environment.insert(QLatin1String(on), QStringLiteral("1"));
        program = std::make_unique<Child>(QStringLiteral(KLARINTO_PROGRAM), QStringList{}, environment);
        ASSERT_TRUE(program->started());
        reader = std::make_unique<ScreenReader>(program->pid());
    }

    ProgramHome home{"[General]\nhasCompletedOnboarding=false\n"};
    ProgramHome done{"[General]\nhasCompletedOnboarding=true\n"};
    std::unique_ptr<Child> program;
    std::unique_ptr<ScreenReader> reader;
};

TEST_F(ScreenReaderWalk, TheOnboardingIsReadAndFinishedThroughTheAccessibilityBusAlone)
{
    QProcessEnvironment environment = home.environment(QStringLiteral(KLARINTO_TINY_MODEL_FOLDER));
    for (const char *on : {"KLARINTO_ASSUME_PERMISSIONS_READY", "KLARINTO_ASSUME_MODEL_READY",
                           "KLARINTO_ASSUME_ONBOARDING_PRACTICE_READY",
                           "KLARINTO_UI_TEST_ONBOARDING_DICTIONARY_TRIGGER", "KLARINTO_UI_TEST_SHOW_MAIN_WINDOW"})
        environment.insert(QLatin1String(on), QStringLiteral("1"));
    program = std::make_unique<Child>(QStringLiteral(KLARINTO_PROGRAM), QStringList{}, environment);
    ASSERT_TRUE(program->started());
    reader = std::make_unique<ScreenReader>(program->pid());

    expectText(QStringLiteral("Welkom bij Klarinto"));
    expectText(QStringLiteral("Lokaal op deze computer"));
    expectText(QStringLiteral("Stap 1 van 5"));
    pressButton(QStringLiteral("Aan de slag"));

    expectText(QStringLiteral("Maak Klarinto klaar"));
    expectText(QStringLiteral("Microfoon"));
    pressButton(QStringLiteral("Doorgaan"));

    expectText(QStringLiteral("Hoe wil je schrijven?"));
    pressButton(QStringLiteral("Schrijfstand Licht verzorgd"), ATSPI_ROLE_RADIO_BUTTON);
    pressButton(QStringLiteral("Doorgaan"));

    expectText(QStringLiteral("Dicteren zolang je de toets vasthoudt"));
    pressButton(QStringLiteral("Doorgaan"));

    // The exercise's selection and shortcut come from the test switch; the rest is the user's.
    // The example is read as text that cannot be changed, and the way on as unavailable until the
    // exercise is done.
    expectText(QStringLiteral("Correctie onthouden"));
    EXPECT_TRUE(reader->waitFor([](const Tree &tree) {
        const std::optional<Node> example = tree.shown(QStringLiteral("Voorbeeldtekst voor woordenboek"));
        return example && !example->editable && example->readOnly;
    })) << "the example is read as editable";
    EXPECT_TRUE(reader->waitFor([](const Tree &tree) {
        const std::optional<Node> onward = tree.shown(QStringLiteral("Doorgaan"), ATSPI_ROLE_PUSH_BUTTON);
        return onward && !onward->enabled;
    })) << "\"Doorgaan\" is read as usable before the exercise is done";
    // The correction opened with the keyboard in its spelling field.
    EXPECT_TRUE(reader->focusIsOn(QStringLiteral("Schrijf voortaan")))
        << "focused: " << reader->focusedNames().join(QStringLiteral(", ")).toStdString();
    pressButton(QStringLiteral("Onthoud lokaal"));
    // Done, the keyboard moves on to the way onward.
    EXPECT_TRUE(reader->focusIsOn(QStringLiteral("Doorgaan"), ATSPI_ROLE_PUSH_BUTTON))
        << "focused: " << reader->focusedNames().join(QStringLiteral(", ")).toStdString();
    pressButton(QStringLiteral("Doorgaan"));

    EXPECT_TRUE(waitUntil([&] { return home.storedSetting(QStringLiteral("hasCompletedOnboarding")).toBool(); }))
        << "the onboarding did not finish";
}

// The personal dictionary from the dashboard and from the settings, and the settings' pickers,
// through the accessibility bus: what holds the keyboard is read from the bus, buttons are
// pressed by their names, and the one word is typed on the keyboard, as a screen-reader user
// types it.
TEST_F(ScreenReaderWalk, TheDictionaryPanelAndTheSettingsAreUsedThroughTheAccessibilityBus)
{
    ASSERT_NO_FATAL_FAILURE(startWithOnboardingDone());
    const auto focusedNames = [&] { return reader->focusedNames().join(QStringLiteral(", ")).toStdString(); };
    // A screen reader moves the keyboard to what it reads before it presses it.
    const auto focusAndPress = [&](const QString &name) {
        ASSERT_TRUE(reader->press(name, ATSPI_ROLE_PUSH_BUTTON, QLatin1String("SetFocus")));
        ASSERT_TRUE(reader->focusIsOn(name)) << "focused: " << focusedNames();
        pressButton(name);
    };

    // Opened, the panel holds the keyboard on its first control (an empty dictionary has no
    // search field).
    focusAndPress(QStringLiteral("Open woordenboek"));
    ASSERT_TRUE(reader->focusIsOn(QStringLiteral("Voeg woord of correctie toe"))) << "focused: " << focusedNames();
    pressButton(QStringLiteral("Voeg woord of correctie toe"));
    ASSERT_TRUE(reader->focusIsOn(QStringLiteral("Woord dat Klarinto goed moet schrijven")))
        << "focused: " << focusedNames();
    XTestKeyboard keyboard;
    keyboard.press(XK_Shift_L);
    keyboard.tap(XK_v);
    keyboard.release(XK_Shift_L);
    for (const xcb_keysym_t key : {XK_e, XK_l, XK_o, XK_t, XK_r, XK_i, XK_x}) keyboard.tap(key);
    pressButton(QStringLiteral("Bewaar woord"));
    expectText(QStringLiteral("Velotrix"));
    // Closed, the keyboard is back on the button that opened it.
    pressButton(QStringLiteral("Sluit woordenboek"));
    EXPECT_TRUE(reader->focusIsOn(QStringLiteral("Open woordenboek"))) << "focused: " << focusedNames();

    // The settings: the pickers are read by their names with their values, and hold no unnamed
    // text of their own; the panel opens from there too, with the word kept.
    pressButton(QStringLiteral("Open instellingen"));
    for (const char *picker : {"Dicteersneltoetsen", "Schrijfstand"})
        EXPECT_TRUE(reader->waitFor([&](const Tree &tree) {
            return tree.find(QLatin1String(picker), ATSPI_ROLE_COMBO_BOX).has_value();
        })) << picker;
    EXPECT_TRUE(reader->waitFor([](const Tree &tree) {
        for (const Node &node : tree.nodes())
            if (node.visible && node.editable && node.name.isEmpty()) return false;
        return true;
    })) << "an unnamed editable text is read";
    focusAndPress(QStringLiteral("Open persoonlijk woordenboek"));
    // Its first control: the search field, or the add button while the list is still loading.
    ASSERT_TRUE(reader->waitFor([](const Tree &tree) {
        for (const Node &node : tree.nodes())
            if (node.focused && node.visible &&
                (node.name == QLatin1String("Zoek in woordenboek") ||
                 node.name == QLatin1String("Voeg woord of correctie toe")))
                return true;
        return false;
    })) << "focused: "
        << focusedNames();
    expectText(QStringLiteral("Velotrix"));
    pressButton(QStringLiteral("Sluit woordenboek"));
    EXPECT_TRUE(reader->focusIsOn(QStringLiteral("Open persoonlijk woordenboek"))) << "focused: " << focusedNames();
}

// Every sheet and dialog by keyboard alone, as a screen-reader user meets them: the keyboard is
// inside when one opens, Tab keeps going round its controls and never reaches the window behind,
// its text scrolls by the arrow and page keys, and after Escape the keyboard is back on the
// control that opened it. Keys are pressed on the keyboard; what holds it is read from the bus.
TEST_F(ScreenReaderWalk, EverySheetAndDialogHoldsTheKeyboardWhileItShows)
{
    ASSERT_NO_FATAL_FAILURE(startWithOnboardingDone());
    const auto focusedNames = [&] { return reader->focusedNames().join(QStringLiteral(", ")).toStdString(); };
    XTestKeyboard keyboard;
    // The keyboard on the control the user reached, then Return on it.
    const auto open = [&](const QString &name) {
        ASSERT_TRUE(reader->press(name, ATSPI_ROLE_PUSH_BUTTON, QLatin1String("SetFocus")));
        ASSERT_TRUE(reader->focusIsOn(name)) << "focused: " << focusedNames();
        keyboard.tap(XK_Return);
    };
    // Tab and Shift+Tab, each once round and one more: every stop is one of the sheet's own controls.
    const auto tabsStayIn = [&](const QStringList &controls) {
        for (const bool back : {false, true})
            for (int press = 0; press < int(controls.size()) + 1; ++press) {
                if (back) keyboard.press(XK_Shift_L);
                keyboard.tap(XK_Tab);
                if (back) keyboard.release(XK_Shift_L);
                // The innermost of what holds the keyboard (a dialog holds it around its button).
                QString focused;
                EXPECT_TRUE(reader->waitFor(
                    [&](const Tree &tree) {
                        for (const Node &node : tree.nodes())
                            if (node.focused && node.visible && !node.name.isEmpty()) focused = node.name;
                        return controls.contains(focused);
                    },
                    3000))
                    << (back ? "Shift+Tab " : "Tab ") << press + 1 << " went to \"" << focused.toStdString()
                    << "\"; focused: " << focusedNames();
            }
    };

    ASSERT_TRUE(reader->press(QStringLiteral("Open instellingen")));
    ASSERT_TRUE(reader->waitFor(
        [](const Tree &tree) {
            return tree.find(QStringLiteral("Dicteersneltoetsen"), ATSPI_ROLE_COMBO_BOX).has_value();
        },
        30000))
        << "no settings window";

    // The privacy statement: the keyboard on its text, which the keys scroll.
    open(QStringLiteral("Lees de privacyverklaring"));
    EXPECT_TRUE(reader->focusIsOn(QStringLiteral("Privacyverklaring"))) << "focused: " << focusedNames();
    tabsStayIn({QStringLiteral("Privacyverklaring"), QStringLiteral("Sluit")});
    const auto textTop = [&]() -> std::optional<int> {
        std::optional<int> top;
        reader->waitFor([&](const Tree &tree) {
            for (const Node &node : tree.nodes()) {
                if (node.visible && node.name.startsWith(QLatin1String("Privacyverklaring van Klarinto")))
                    if (const std::optional<QRect> box = screenBox(node)) {
                        top = box->top();
                        return true;
                    }
            }
            return false;
        });
        return top;
    };
    for (const xcb_keysym_t key : {XK_Down, XK_Next}) {
        const std::optional<int> before = textTop();
        ASSERT_TRUE(before) << "the statement's text is not on the bus";
        keyboard.tap(key);
        EXPECT_TRUE(waitUntil([&] { return textTop().value_or(*before) < *before; }, 5000))
            << (key == XK_Down ? "Down" : "Page Down") << " did not scroll the text; focused: " << focusedNames();
    }
    keyboard.tap(XK_Escape);
    EXPECT_TRUE(reader->focusIsOn(QStringLiteral("Lees de privacyverklaring")))
        << "after Escape the keyboard is on: " << focusedNames();

    // A confirmation: the keyboard on "Annuleer", the safe choice.
    open(QStringLiteral("Wis transcripties en statistieken…"));
    EXPECT_TRUE(reader->focusIsOn(QStringLiteral("Annuleer"))) << "focused: " << focusedNames();
    tabsStayIn({QStringLiteral("Annuleer"), QStringLiteral("Wis alles")});
    keyboard.tap(XK_Escape);
    EXPECT_TRUE(reader->focusIsOn(QStringLiteral("Wis transcripties en statistieken…")))
        << "after Escape the keyboard is on: " << focusedNames();
}

} // namespace
