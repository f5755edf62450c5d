// The onboarding wizard's views over a real wizard: what the frame and the steps show and what
// their buttons do.
#include "ui/bundled_assets.h"
#include "ui/legal_and_updates.h"
#include "ui/models/main_window_model.h"
#include "ui/models/manual_help.h"
#include "ui/models/onboarding.h"

#include "dictation/controller_harness.h"
#include "support/fake_environment.h"
#include "support/in_memory_settings_store.h"
#include "ui_test_inputs.h"

#include <QAccessible>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace klarinto;
using namespace std::chrono_literals;
using Step = OnboardingWizard::Step;

namespace {

using RecordingCommands = klarinto::testing::RecordingOnboardingCommands;
// The address of one instantiation of the shared template, called like a plain function. Tests
// take its result as a starting point with nothing missing and then spoil the one field they are
// about.
constexpr auto readyInputs = &klarinto::testing::readyInputs<OnboardingInputs>;

// Through the visual tree: a repeater's items are not QObject children of anything.
QQuickItem *findItem(QQuickItem *item, QLatin1String name)
{
    // Depth first, with the item itself ahead of its children, so where two items carry one name
    // the first in tree order wins. A test that asks for a name used more than once must see to it
    // that one such item exists at that moment.
    if (item->objectName() == name) return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name)) return found;
    return nullptr;
}

// Null has a meaning of its own here: the item was not created or is gone, while one that is
// merely hidden is still returned. Tests that want to prove a part was dropped compare with
// nullptr instead of asking shown(). Callers that use the pointer at once rely on the item being
// there.
QQuickItem *find(QQuickView &view, const char *name)
{
    // Items already let go of are deleted later; they are not on screen any more.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return view.rootObject() ? findItem(view.rootObject(), QLatin1String(name)) : nullptr;
}

// False both for a hidden item and for one that does not exist. isVisible() takes the item's
// ancestors into account but not the scroll position, so an item scrolled out of the window still
// counts as shown; the keyboard test measures that itself.
bool shown(QQuickView &view, const char *name)
{
    QQuickItem *item = find(view, name);
    return item && item->isVisible();
}

// A missing item gives a null string, which Qt holds equal to an empty one. Comparing with a
// non-empty text therefore fails for a missing item, but comparing with an empty text would not
// tell the two apart.
QString text(QQuickView &view, const char *name)
{
    QQuickItem *item = find(view, name);
    return item ? item->property("text").toString() : QString();
}

// Emits the control's clicked signal by name and sends no mouse event, so its place on screen does
// not matter. Emitting would work on a disabled control too, hence the check that it is enabled. A
// failed assertion leaves just this helper: the calling test runs on with nothing clicked.
void click(QQuickView &view, const char *name)
{
    QQuickItem *item = find(view, name);
    ASSERT_TRUE(item) << name;
    ASSERT_TRUE(item->isEnabled()) << name;
    QMetaObject::invokeMethod(item, "clicked");
}

// The order of the members matters. They are destroyed from the last to the first, so the view
// goes while its wizard and engine still live, and the wizard goes before the settings,
// environment and commands it was given.
class WizardView : public ::testing::Test
{
protected:
    void SetUp() override { prepareEngine(engine); }

    // Whatever decides where the wizard starts, such as the resume step, must be stored before
    // this call, because the wizard is built here. The inputs go in before the view loads, so the
    // first bindings already see the arranged state.
    void open(const OnboardingInputs &inputs = readyInputs())
    {
        wizard = std::make_unique<OnboardingWizard>(settings, environment, commands);
        wizard->setInputs(inputs);
        view = std::make_unique<QQuickView>(&engine, nullptr);
        // setSource creates the root object, so the wizard has to be handed over before it;
        // afterwards the bindings would have run without one.
        view->setInitialProperties({{QStringLiteral("wizard"), QVariant::fromValue(wizard.get())}});
        view->resize(720, 600);
        // Lets the root item take the window's size, so the checks on heights and scrolling
        // measure the layout a window of 720 by 600 really gives.
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setSource(QUrl(QStringLiteral("qrc:/Klarinto/KlarintoOnboardingView.qml")));
        // The first QML error becomes the failure message. value(0) yields an empty error where
        // the list is empty, so the message itself cannot fail.
        ASSERT_EQ(view->status(), QQuickView::Ready) << view->errors().value(0).toString().toStdString();
    }

    QQmlEngine engine;
    InMemorySettingsStore settings;
    FakeEnvironment environment;
    RecordingCommands commands;
    std::unique_ptr<OnboardingWizard> wizard;
    std::unique_ptr<QQuickView> view;
};

TEST_F(WizardView, TheFooterFollowsTheStepsGatesAndStoresTheResumeStep)
{
    open();
    EXPECT_EQ(settings.stringValue(QStringLiteral("onboardingResumeStep")), QStringLiteral("0"))
        << "showing the wizard stores the step it shows";
    EXPECT_EQ(text(*view, "onboardingStepCounter"), QStringLiteral("Stap 1 van 5"));
    EXPECT_FALSE(shown(*view, "onboardingBackButton"));
    EXPECT_EQ(text(*view, "onboardingPrimaryButton"), QStringLiteral("Aan de slag"));
    // The first step fits the wizard's first window whole, its last line beside the button.
    EXPECT_TRUE(shown(*view, "onboardingWelcomeNextSteps"));
    // The heights below mean something only once the window is exposed and the layout has settled.
    // The checks above need no window on screen.
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QQuickItem *scroller = find(*view, "onboardingScroll");
    ASSERT_TRUE(scroller);
    EXPECT_FALSE(scroller->property("activeFocusOnTab").toBool()) << "nothing to scroll";
    EXPECT_LE(scroller->property("contentHeight").toReal(), scroller->height());

    click(*view, "onboardingPrimaryButton");
    EXPECT_EQ(wizard->step(), Step::setup);
    EXPECT_FALSE(shown(*view, "onboardingWelcomeNextSteps"));
    EXPECT_TRUE(shown(*view, "onboardingPermissionCard"));
    EXPECT_TRUE(shown(*view, "onboardingBackButton"));
    EXPECT_FALSE(shown(*view, "onboardingBlockedAction"));

    // The same step is shut and opened again from outside: new inputs alone must grey out the
    // button and bring up the reason, without a step change. Ready inputs have to return before
    // the next click, which insists on an enabled button.
    OnboardingInputs downloading = readyInputs();
    downloading.readiness.modelState = WhisperModelState::downloading();
    downloading.downloadProgress = 0.5;
    wizard->setInputs(downloading);
    EXPECT_FALSE(find(*view, "onboardingPrimaryButton")->isEnabled());
    EXPECT_TRUE(shown(*view, "onboardingBlockedAction"));
    EXPECT_EQ(text(*view, "onboardingBlockedAction"),
              QStringLiteral("Even geduld: lokale spraakherkenning wordt voorbereid."));
    wizard->setInputs(readyInputs());
    click(*view, "onboardingPrimaryButton");

    EXPECT_EQ(wizard->step(), Step::writingStyle);
    EXPECT_FALSE(find(*view, "onboardingPrimaryButton")->isEnabled());
    EXPECT_EQ(text(*view, "onboardingBlockedAction"), QStringLiteral("Kies één schrijfstijl om door te gaan."));
    // The part after the hyphen is the raw value that ends up in the settings. The choice is
    // stored at the click itself, before the primary button confirms the step.
    click(*view, "onboardingWritingStyle-exact");
    EXPECT_EQ(settings.stringValue(QStringLiteral("writingStyleLevel")), QStringLiteral("exact"));
    click(*view, "onboardingPrimaryButton");

    // The practice step: never the footer label, though the button waits for a practice.
    EXPECT_EQ(wizard->step(), Step::pushToTalk);
    EXPECT_FALSE(find(*view, "onboardingPrimaryButton")->isEnabled());
    EXPECT_FALSE(shown(*view, "onboardingBlockedAction"));
    click(*view, "onboardingBackButton");
    EXPECT_EQ(wizard->step(), Step::writingStyle);
    // Going back stores the step as well. The number is the step's raw value, 2 for the writing
    // style, and not its place in the counter, which would be 3.
    EXPECT_EQ(settings.stringValue(QStringLiteral("onboardingResumeStep")), QStringLiteral("2"));
    EXPECT_TRUE(find(*view, "onboardingPrimaryButton")->isEnabled()) << "the choice is kept";
}

TEST_F(WizardView, TheSetupStepShowsTheMissingGrantItsHelpAndTheModel)
{
    // Raw value 1 is the setup step, so the view opens there without a walk through the welcome
    // step.
    settings.setValue(QStringLiteral("onboardingResumeStep"), QStringLiteral("1"));
    OnboardingInputs inputs = readyInputs();
    inputs.readiness.listenEventTrusted = false;
    inputs.readiness.modelState = WhisperModelState::failed(QStringLiteral("Schijf vol."));
    inputs.permissionActionTitle = QStringLiteral("Meld af om X11 te kiezen");
    open(inputs);
    EXPECT_TRUE(shown(*view, "onboardingPermissionRecoveryCard"));
    EXPECT_EQ(text(*view, "onboardingPermissionRecoveryButton"), QStringLiteral("Meld af om X11 te kiezen"));
    EXPECT_TRUE(shown(*view, "listenEventManualHelp"));
    // Only one grant is missing, so the other help must not exist at all. That also leaves a
    // single disclosure and a single list of steps in the tree, which the lookups by name below
    // depend on.
    EXPECT_EQ(find(*view, "accessibilityManualHelp"), nullptr);
    EXPECT_FALSE(shown(*view, "manualHelpSteps")) << "the help starts collapsed";
    click(*view, "manualHelpDisclosure");
    EXPECT_TRUE(shown(*view, "manualHelpSteps"));
    EXPECT_EQ(text(*view, "onboardingModelCardDetail"), QStringLiteral("Schijf vol."));
    EXPECT_TRUE(text(*view, "onboardingReadinessMessage").startsWith(QStringLiteral("Nog niet klaar: ")));

    click(*view, "onboardingPermissionRecoveryButton");
    click(*view, "onboardingModelRetryButton");
    click(*view, "onboardingModelInstallRetryButton");
    // Both retry buttons, one in the readiness rows and one in the model card, lead to the same
    // command, hence install twice.
    EXPECT_EQ(commands.actions(), QStringList({"permission", "install", "install"}));

    // Granted: the card and the help go, and a new loss brings the help back collapsed.
    inputs.readiness.listenEventTrusted = true;
    // The help was opened above. Once the grant is there its item is gone altogether, and its
    // opened state with it, so the next loss starts from the collapsed state.
    wizard->setInputs(inputs);
    EXPECT_FALSE(shown(*view, "onboardingPermissionRecoveryCard"));
    EXPECT_EQ(find(*view, "listenEventManualHelp"), nullptr);
    inputs.readiness.listenEventTrusted = false;
    wizard->setInputs(inputs);
    EXPECT_FALSE(shown(*view, "manualHelpSteps"));

    // Both grants missing: both helps, one under the other, each naming its own grant.
    inputs.readiness.accessibilityTrusted = false;
    wizard->setInputs(inputs);
    ASSERT_TRUE(shown(*view, "accessibilityManualHelp"));
    ASSERT_TRUE(shown(*view, "listenEventManualHelp"));
    // Reads the value each help was given instead of a fixed sentence, so the check holds whatever
    // the wording is, as long as the two differ.
    const auto label = [&](const char *name) { return find(*view, name)->property("help").value<ManualHelp>().label; };
    EXPECT_NE(label("accessibilityManualHelp"), label("listenEventManualHelp"));
}

TEST_F(WizardView, TheDictionaryExerciseFollowsTheFieldsSelectionAndExplainsARefusalInThePanel)
{
    settings.setValue(QStringLiteral("onboardingResumeStep"), QStringLiteral("5"));
    open();
    QQuickItem *example = find(*view, "onboardingDictionaryExampleField");
    ASSERT_TRUE(example);
    EXPECT_TRUE(shown(*view, "onboardingDictionaryStatus"));
    // select takes a start and an end. "Ik gebruik " fills positions 0 to 10, so the eight letters
    // of the word run from 11 up to 19. The wizard's own setDictionarySelection takes a start and
    // a length, which makes the same choice (11, 8).
    QMetaObject::invokeMethod(example, "select", Q_ARG(int, 11), Q_ARG(int, 19));
    EXPECT_EQ(wizard->dictionarySelectedText(), QStringLiteral("Klarindo"));

    wizard->dictionaryShortcutPressed();
    EXPECT_TRUE(shown(*view, "onboardingDictionaryCorrection"));
    EXPECT_FALSE(shown(*view, "onboardingDictionaryStatus"));
    EXPECT_EQ(text(*view, "onboardingDictionarySelectedText"), QStringLiteral("Klarindo"));
    EXPECT_FALSE(shown(*view, "onboardingDictionaryPanelMessage"));

    click(*view, "onboardingDictionaryRemember");
    EXPECT_TRUE(shown(*view, "onboardingDictionaryPanelMessage")) << "an empty spelling is never silent";
    EXPECT_EQ(text(*view, "onboardingDictionaryPanelMessage"),
              QStringLiteral("Vul de juiste spelling in en controleer of ‘Klarindo’ geselecteerd is."));

    QQuickItem *spelling = find(*view, "onboardingDictionaryPreferredSpelling");
    spelling->setProperty("text", QStringLiteral("Klarinto"));
    // Setting the text from code does not count as editing in Qt Quick, so textEdited is emitted
    // by hand to pass the spelling on to the wizard. accepted then stands for Enter.
    QMetaObject::invokeMethod(spelling, "textEdited");
    QMetaObject::invokeMethod(spelling, "accepted");
    EXPECT_TRUE(wizard->dictionaryDemoCompleted());
    EXPECT_TRUE(shown(*view, "onboardingDictionarySuccess"));
    EXPECT_EQ(text(*view, "onboardingDictionaryCorrectedText"),
              QStringLiteral("Ik gebruik Klarinto voor mijn teksten."));
    // The exercise has to reach the field too, not just the wizard: the field shows the corrected
    // sentence and keeps no selection over it.
    EXPECT_EQ(example->property("text").toString(), QStringLiteral("Ik gebruik Klarinto voor mijn teksten."));
    EXPECT_EQ(example->property("selectedText").toString(), QString());
    EXPECT_TRUE(find(*view, "onboardingPrimaryButton")->isEnabled());
}

TEST_F(WizardView, TheOnboardingCanBeFinishedWithTheKeyboardAlone)
{
    // Opens the gate of the practice step without any dictation, so the walk can pass it with keys
    // alone.
    environment.set(QStringLiteral("KLARINTO_ASSUME_ONBOARDING_PRACTICE_READY"), QStringLiteral("1"));
    open();
    QSignalSpy finished(wizard.get(), &OnboardingWizard::finished);
    view->show();
    // Key events need an active window, for otherwise no item has the active focus that tabTo
    // looks for.
    view->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));

    // Tab on until the control named comes, which must then show that it has the keyboard.
    const auto tabTo = [&](const char *name) {
        // The limit ends the loop when a control cannot be reached by Tab. A Tab goes out before
        // the first comparison, so a control that already has the focus is found only after a full
        // round.
        for (int presses = 0; presses < 40; ++presses) {
            QTest::keyClick(view.get(), Qt::Key_Tab);
            QQuickItem *focused = view->activeFocusItem();
            if (focused && focused->objectName() == QLatin1String(name)) {
                // Items without a visualFocus property, such as a plain text input, give an
                // invalid value and pass; where the property exists it must be true.
                const QVariant ring = focused->property("visualFocus");
                EXPECT_TRUE(!ring.isValid() || ring.toBool()) << name << " shows no focus";
                return true;
            }
        }
        // Not fatal, so the answer false matters: press() then sends no key to whatever control
        // happens to have the focus.
        ADD_FAILURE() << "Tab never reached " << name;
        return false;
    };
    const auto press = [&](const char *name, Qt::Key key) {
        if (tabTo(name)) QTest::keyClick(view.get(), key);
    };

    press("onboardingPrimaryButton", Qt::Key_Space);
    ASSERT_EQ(wizard->step(), Step::setup);
    // Return here and Space on the other steps, so that both keys are shown to work the button.
    press("onboardingPrimaryButton", Qt::Key_Return);
    ASSERT_EQ(wizard->step(), Step::writingStyle);
    press("onboardingWritingStyle-light", Qt::Key_Space);
    EXPECT_EQ(settings.stringValue(QStringLiteral("writingStyleLevel")), QStringLiteral("light"));
    press("onboardingPrimaryButton", Qt::Key_Space);
    ASSERT_EQ(wizard->step(), Step::pushToTalk);
    press("onboardingPrimaryButton", Qt::Key_Space);
    ASSERT_EQ(wizard->step(), Step::dictionary);

    // The misheard word selected with the keys, the shortcut (a global key the controller passes
    // on), the spelling typed and confirmed with Enter.
    ASSERT_TRUE(tabTo("onboardingDictionaryExampleField"));
    // Home puts the cursor at 0, eleven steps to the right bring it before the K, and eight more
    // with Shift extend the selection to 19.
    QTest::keyClick(view.get(), Qt::Key_Home);
    for (int i = 0; i < 11; ++i) QTest::keyClick(view.get(), Qt::Key_Right);
    for (int i = 0; i < 8; ++i) QTest::keyClick(view.get(), Qt::Key_Right, Qt::ShiftModifier);
    ASSERT_EQ(wizard->dictionarySelectedText(), QStringLiteral("Klarindo"));
    wizard->dictionaryShortcutPressed();
    // The correction opens with the keyboard in its spelling field, scrolled into sight in the
    // window's real size.
    QQuickItem *spelling = find(*view, "onboardingDictionaryPreferredSpelling");
    ASSERT_EQ(view->activeFocusItem(), spelling);
    // Maps the item's whole box into the scroller's coordinates and asks whether it fits inside,
    // since an item scrolled away is still visible to shown().
    const auto inSight = [&](const char *name) {
        QQuickItem *item = find(*view, name);
        auto *scroller = qobject_cast<QQuickItem *>(find(*view, "onboardingScroll"));
        const QRectF box = item->mapRectToItem(scroller, QRectF(0, 0, item->width(), item->height()));
        return QRectF(0, 0, scroller->width(), scroller->height()).contains(box);
    };
    EXPECT_TRUE(inSight("onboardingDictionaryPreferredSpelling"));
    for (char letter : std::string("Klarinto")) QTest::keyClick(view.get(), letter);
    QTest::keyClick(view.get(), Qt::Key_Return);
    ASSERT_TRUE(wizard->dictionaryDemoCompleted());
    // Done, the keyboard moves on to the way onward, with its ring.
    QQuickItem *onward = find(*view, "onboardingPrimaryButton");
    // The focus may move in a later turn of the event loop, so this waits for it instead of
    // checking at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->activeFocusItem() == onward; }));
    EXPECT_TRUE(onward->property("visualFocus").toBool());
    QTest::keyClick(view.get(), Qt::Key_Space);
    EXPECT_EQ(finished.count(), 1);
}

TEST_F(WizardView, AScreenReaderIsToldWhatCannotBeUsedOrChanged)
{
    settings.setValue(QStringLiteral("onboardingResumeStep"), QStringLiteral("5"));
    open();
    view->show();
    // Reads what Qt reports to assistive technology, not the item's own properties. Without an
    // interface the check fails and a default state comes back, so the caller has no null pointer
    // to follow.
    const auto states = [&](const char *name) {
        QAccessibleInterface *reported = QAccessible::queryAccessibleInterface(find(*view, name));
        EXPECT_TRUE(reported) << name;
        return reported ? reported->state() : QAccessible::State();
    };
    EXPECT_TRUE(states("onboardingPrimaryButton").disabled) << "the way on is greyed out until the exercise is done";
    const QAccessible::State example = states("onboardingDictionaryExampleField");
    EXPECT_FALSE(example.editable);
    EXPECT_TRUE(example.readOnly);

    // Done through the wizard instead of the fields, since just the reported state is in question
    // here. The order counts: select, open the correction, fill in the spelling, complete.
    wizard->setDictionarySelection(11, 8);
    wizard->dictionaryShortcutPressed();
    wizard->setDictionaryPreferredSpelling(QStringLiteral("Klarinto"));
    wizard->completeDictionaryPractice();
    EXPECT_FALSE(states("onboardingPrimaryButton").disabled);
}

TEST_F(WizardView, TheTestFlowSelectsTheWordInTheField)
{
    environment.set(QStringLiteral("KLARINTO_UI_TEST_ONBOARDING_DICTIONARY_TRIGGER"), QStringLiteral("1"));
    settings.setValue(QStringLiteral("onboardingResumeStep"), QStringLiteral("5"));
    open();
    // Two rounds, so that work queued during the first gets its turn before the field and the
    // commands are looked at.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(find(*view, "onboardingDictionaryExampleField")->property("selectedText").toString(),
              QStringLiteral("Klarindo"));
    EXPECT_EQ(commands.actions(), QStringList{"press"});
}

TEST(MainWindowView, FinishingShowsTheNoticeAndRestartingShowsAFreshWizard)
{
    klarinto::testing::ControllerHarness h;
    h.settings.setValue(QStringLiteral("hasCompletedOnboarding"), false);
    // Resumes on the writing style step. The flag below is set without a level, and that has to be
    // enough for the button to be enabled there.
    h.settings.setValue(QStringLiteral("onboardingResumeStep"), QStringLiteral("2"));
    h.settings.setValue(QStringLiteral("hasSelectedWritingStyle"), true);
    h.make();
    h.controller->startAfterLaunch();
    h.settle();
    MainWindowModel model(*h.controller, h.settings, h.environment, *h.clock, QStringLiteral("Rechter Ctrl"));
    QQmlEngine engine;
    prepareEngine(engine);
    // Declared after the model and the engine, so it is destroyed before both.
    QQuickView view(&engine, nullptr);
    view.setInitialProperties({{QStringLiteral("model"), QVariant::fromValue(&model)}});
    view.resize(720, 600);
    view.setSource(QUrl(QStringLiteral("qrc:/Klarinto/MainWindowView.qml")));
    ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
    EXPECT_TRUE(shown(view, "onboardingWizard"));
    EXPECT_FALSE(shown(view, "onboardingCompletionNotice"));
    EXPECT_TRUE(find(view, "onboardingPrimaryButton")->isEnabled()) << "the remembered style";

    // Straight to the end: the exercise done, the last step finished.
    OnboardingWizard *wizard = model.onboarding();
    // goToStep jumps straight from the writing style to the last step, past the gates that
    // goToNextStep keeps.
    wizard->goToStep(OnboardingWizard::Step::dictionary);
    wizard->setDictionarySelection(11, 8);
    // The shortcut goes through the real controller here, not straight to the wizard as in the
    // tests above. Were it not passed on, the exercise would stay undone and the click below would
    // fail on a disabled button.
    h.controller->handleDictionaryCorrectionShortcut();
    wizard->setDictionaryPreferredSpelling(QStringLiteral("Klarinto"));
    wizard->completeDictionaryPractice();
    click(view, "onboardingPrimaryButton");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(find(view, "onboardingWizard"), nullptr);
    EXPECT_TRUE(find(view, "dashboardLoader")->property("active").toBool());
    EXPECT_TRUE(model.showsCompletionNotice());
    EXPECT_TRUE(find(view, "onboardingCompletionNotice")->property("shown").toBool());

    // Finishing happened on the last step, so the counter at 1 shows that a restart begins anew
    // and does not resume.
    model.restartOnboarding();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(shown(view, "onboardingWizard"));
    EXPECT_EQ(text(view, "onboardingStepCounter"), QStringLiteral("Stap 1 van 5"));
    EXPECT_FALSE(find(view, "dashboardLoader")->property("active").toBool());
}

TEST(MainWindowView, TheDashboardShowsTheUpdateComponentsBanner)
{
    klarinto::testing::ControllerHarness h;
    h.settings.setValue(QStringLiteral("hasCompletedOnboarding"), true);
    h.make();
    h.controller->startAfterLaunch();
    h.settle();
    MainWindowModel model(*h.controller, h.settings, h.environment, *h.clock, QStringLiteral("Rechter Ctrl"));
    KlarintoUpdater updater(false, true);
    QQmlEngine engine;
    prepareEngine(engine);
    QQuickView view(&engine, nullptr);
    view.setInitialProperties({{QStringLiteral("model"), QVariant::fromValue(&model)},
                               {QStringLiteral("updater"), QVariant::fromValue(&updater)}});
    view.resize(1040, 780);
    view.setSource(QUrl(QStringLiteral("qrc:/Klarinto/MainWindowView.qml")));
    ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
    // Fatal, because the banner's absence would prove nothing if the dashboard were not loaded.
    ASSERT_TRUE(find(view, "dashboardLoader")->property("active").toBool());
    EXPECT_FALSE(shown(view, "updateBanner"));

    // The found update is reported by hand, so no update check has to run; the view must follow
    // the signal without being reloaded.
    updater.didFindUpdate(QStringLiteral("2.1"));
    EXPECT_TRUE(shown(view, "updateBanner"));
}

} // namespace
