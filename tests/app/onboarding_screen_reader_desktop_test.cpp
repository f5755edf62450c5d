// The real program's onboarding walked to its end the way a screen reader walks it: through the
// accessibility bus alone, reading the texts it shows and pressing its buttons by their names,
// with no pointer and no key. The grants, the model and the practice dictation are taken as
// given (the program's test switches), as the walk is about the views, not the desktop's grants.

#include "accessible_tree.h"
#include "program_home.h"
#include "status_notifier.h"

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

    ProgramHome home{"[General]\nhasCompletedOnboarding=false\n"};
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

    expectText(QStringLiteral("Dicteren zolang je de toetsen vasthoudt"));
    pressButton(QStringLiteral("Doorgaan"));

    // The exercise's selection and shortcut come from the test switch; the rest is the user's.
    expectText(QStringLiteral("Correctie onthouden"));
    pressButton(QStringLiteral("Onthoud lokaal"));
    pressButton(QStringLiteral("Doorgaan"));

    EXPECT_TRUE(waitUntil([&] { return home.storedSetting(QStringLiteral("hasCompletedOnboarding")).toBool(); }))
        << "the onboarding did not finish";
}

} // namespace
