/*
 * Drives the main window's and the status dashboard's models through a real controller in a
 * harness whose settings, probes and clock the tests control. Each test prepares that state first,
 * builds the model on top of it, then acts on the wizard, the controller or the speech peer and
 * reads the model back. Signal counters are attached just before the step under test, so they
 * count only what that step emits. After work that finishes later, h.settle() has to run before
 * the result is read.
 */
#include "ui/models/main_window_model.h"

#include "dictation/controller_harness.h"
#include "signal_counter.h"
#include "support/task_wait.h"

#include <gtest/gtest.h>

using namespace klarinto;
using namespace klarinto::testing;
using namespace std::chrono_literals;

namespace {

// A program whose user left the onboarding at its last step (the dictionary exercise).
void startResumingOnboardingAtTheLastStep(ControllerHarness &h)
{
    // Stored before the controller and the window model are made, so both start from an unfinished
    // onboarding.
    h.settings.setValue(QStringLiteral("hasCompletedOnboarding"), false);
    h.settings.setValue(QStringLiteral("onboardingResumeStep"), QStringLiteral("5"));
    h.make();
    h.controller->startAfterLaunch();
    h.settle();
}

TEST(MainWindowModel, FinishingOnboardingShowsTheDashboardAndTheNoticeForThreeSeconds)
{
    ControllerHarness h;
    startResumingOnboardingAtTheLastStep(h);
    MainWindowModel window(*h.controller, h.settings, h.environment, *h.clock, QStringLiteral("Rechter Ctrl"));
    OnboardingWizard *wizard = window.onboarding();
    ASSERT_TRUE(wizard);
    wizard->shown();
    EXPECT_TRUE(h.controller->onboardingDictionaryPracticeIsActive()) << "resumed on the exercise";

    // Ctrl+Alt+L counts for the exercise instead of reading another program's selection.
    wizard->setDictionarySelection(11, 8);
    // The shortcut enters through the controller, not the wizard; the open correction on the
    // wizard shows that the exercise received it. The selection has to be set first.
    h.controller->handleDictionaryCorrectionShortcut();
    h.settle();
    EXPECT_TRUE(wizard->dictionaryCorrectionIsOpen());
    wizard->setDictionaryPreferredSpelling(QStringLiteral("Klarinto"));
    wizard->completeDictionaryPractice();

    test::SignalCounter grow(&window, &MainWindowModel::finishOnboardingWindow);
    // Finishing takes the wizard away, so the local pointer must not be used after this call.
    wizard->performPrimaryAction();
    EXPECT_TRUE(window.hasCompletedOnboarding());
    EXPECT_EQ(window.onboarding(), nullptr);
    EXPECT_EQ(grow.count, 1);
    EXPECT_FALSE(h.controller->onboardingDictionaryPracticeIsActive()) << "the wizard's going away ends the modes";
    EXPECT_TRUE(window.showsCompletionNotice());
    // The notice's time runs on the harness clock: still there at 2900 ms, gone at 2900 + 100 =
    // 3000 ms.
    h.advance(2900ms);
    EXPECT_TRUE(window.showsCompletionNotice());
    h.advance(100ms);
    EXPECT_FALSE(window.showsCompletionNotice());

    // A restart begins at the welcome step, not at the step stored for resuming, and takes the
    // completed flag back.
    window.restartOnboarding();
    ASSERT_TRUE(window.onboarding());
    EXPECT_EQ(window.onboarding()->step(), OnboardingWizard::Step::welcome);
    EXPECT_FALSE(window.hasCompletedOnboarding());
}

// On a full disk the flag cannot be stored: the wizard stays (a dashboard now would be a wizard
// again at the next start), and the window says why until a later write is stored.
TEST(MainWindowModel, AFinishThatCannotBeStoredKeepsTheWizardAndSaysWhy)
{
    ControllerHarness h;
    startResumingOnboardingAtTheLastStep(h);
    MainWindowModel window(*h.controller, h.settings, h.environment, *h.clock, QStringLiteral("Rechter Ctrl"));
    OnboardingWizard *wizard = window.onboarding();
    ASSERT_TRUE(wizard);
    wizard->shown();
    wizard->setDictionarySelection(11, 8);
    h.controller->handleDictionaryCorrectionShortcut();
    h.settle();
    wizard->setDictionaryPreferredSpelling(QStringLiteral("Klarinto"));
    wizard->completeDictionaryPractice();
    EXPECT_TRUE(window.settingsProblem().isEmpty());

    test::SignalCounter grow(&window, &MainWindowModel::finishOnboardingWindow);
    test::SignalCounter problem(&window, &MainWindowModel::settingsProblemChanged);
    // Writes fail only from here on, so the exercise is already complete and finishing is the step
    // that meets the failure.
    h.settings.failsWrites = true;
    wizard->performPrimaryAction();
    EXPECT_FALSE(window.hasCompletedOnboarding());
    // The same wizard object, not a new one: the second attempt below needs no repeat of the
    // exercise.
    EXPECT_EQ(window.onboarding(), wizard);
    EXPECT_EQ(grow.count, 0);
    EXPECT_FALSE(window.showsCompletionNotice());
    EXPECT_EQ(window.settingsProblem(), h.settings.changeFailureMessage());
    // The comparison above would also pass with two empty texts; this rules that out.
    EXPECT_FALSE(window.settingsProblem().isEmpty());
    EXPECT_EQ(problem.count, 1);

    h.settings.failsWrites = false;
    wizard->performPrimaryAction();
    EXPECT_TRUE(window.hasCompletedOnboarding());
    EXPECT_EQ(grow.count, 1);
    EXPECT_TRUE(window.settingsProblem().isEmpty()) << "a later write that is stored ends it";
}

TEST(StatusDashboardModel, FollowsTheControllerAndOffersTheFixOfTheFirstReason)
{
    ControllerHarness h;
    // The missing permission has to be known before the controller starts, hence the awaited
    // refresh.
    h.probes->listenEvent = false;
    test::waitOn(h.permissions.refresh());
    h.make();
    h.controller->startAfterLaunch();
    h.settle();
    StatusDashboardModel status(*h.controller, h.settings, *h.clock, QStringLiteral("Rechter Ctrl"));
    EXPECT_TRUE(status.showsReadinessCard());
    EXPECT_EQ(status.recovery(), StatusDashboardModel::Recovery::permission);
    EXPECT_EQ(status.recoveryButtonTitle(), QStringLiteral("Meld af om X11 te kiezen"));
    EXPECT_TRUE(status.showsPermissionsCard());

    test::SignalCounter changed(&status, &StatusDashboardModel::changed);
    h.probes->listenEvent = true;
    // Changing the probe tells nobody; the return to the application is what makes the controller
    // look again.
    h.controller->handleApplicationDidBecomeActive();
    h.settle();
    EXPECT_GE(changed.count, 1);
    EXPECT_FALSE(status.showsPermissionsCard());
    // Either outcome is valid once the permission is there: a running hotkey leaves no reason for
    // the card, otherwise the hotkey is the next reason to offer a fix for.
    if (h.controller->hotkeyIsRunning()) {
        EXPECT_FALSE(status.showsReadinessCard());
    } else {
        EXPECT_EQ(status.recovery(), StatusDashboardModel::Recovery::hotkey);
    }

    h.peer().setModelState(WhisperModelState::failed(QStringLiteral("Schijf vol.")));
    EXPECT_TRUE(status.showsLocalSpeechCard());
    EXPECT_EQ(status.localSpeech().detail, QStringLiteral("Schijf vol."));
    EXPECT_EQ(status.statusLineText(),
              QStringLiteral("Probeer de installatie van de lokale spraakherkenning hieronder opnieuw."));

    // The latest result's actions follow the transcript.
    EXPECT_TRUE(status.usage()->latestResultMenu().isEmpty());
    status.usage()->triggerLatestResultAction(QStringLiteral("correctTerm"));
    EXPECT_FALSE(status.showsTermCorrection()) << "no actions without a latest text";
}

} // namespace
