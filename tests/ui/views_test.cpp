/*
 * Checks the UI around a dictation, from plain functions up to live QML windows. The text, rule
 * and menu tests fill an inputs struct or pass a value and compare the answer, without a window.
 * The glow and controller tests load QML through a prepared engine and move two separate times by
 * hand: VirtualClock for hiding the overlay, SteppedAnimationClock for its loops. An animation
 * clock must be installed before the loop it measures starts, and be gone before the next one is
 * installed. Many tests change one inputs struct step by step, so later checks build on fields set
 * earlier.
 */
#include "foundation/clock.h"
#include "ui/bundled_assets.h"
#include "ui/design_tokens.h"
#include "ui/legal_and_updates.h"
#include "ui/listening_overlay.h"
#include "ui/menu_bar_model.h"

#include <QAccessible>
#include <QAnimationDriver>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QRegion>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace klarinto;
using namespace std::chrono_literals;

namespace {

// The baseline in which no readiness check fails: menuBarReadinessMessage returns nothing for it.
// Tests take a copy and spoil single fields, so a new readiness check needs its passing value here
// too.
MenuBarInputs ready()
{
    MenuBarInputs inputs;
    inputs.holdKeyLabel = QStringLiteral("Rechter Ctrl");
    inputs.readiness.microphoneStatus = MicrophoneAuthorizationStatus::authorized;
    inputs.readiness.accessibilityTrusted = true;
    inputs.readiness.listenEventTrusted = true;
    inputs.readiness.modelState = WhisperModelState::ready();
    inputs.readiness.hotkeyIsRunning = true;
    return inputs;
}

} // namespace

TEST(MenuBarModel, StatusLines)
{
    struct Row {
        DictationStatus status;
        bool handsFree;
        DictationShortcutScheme scheme;
        bool hotkeyRunning;
        const char *line;
    };
    // The two hands-free rows differ in scheme alone: function names the key from holdKeyLabel,
    // controlOption puts Ctrl+Alt in its place although the label is still set. The processing row
    // keeps handsFree on to show that the flag changes nothing outside listening. The second idle
    // row differs from the first by a hotkey that isn't running.
    const Row rows[] = {
        {DictationStatus::idle, false, DictationShortcutScheme::function, true, "Klaar om te dicteren"},
        {DictationStatus::idle, false, DictationShortcutScheme::function, false, "Nog niet helemaal klaar"},
        {DictationStatus::listening, false, DictationShortcutScheme::function, true, "Luisteren"},
        {DictationStatus::listening, true, DictationShortcutScheme::function, true,
         "Handsfree luisteren · Rechter Ctrl-spatie stopt"},
        {DictationStatus::listening, true, DictationShortcutScheme::controlOption, true,
         "Handsfree luisteren · Ctrl+Alt+spatie stopt"},
        {DictationStatus::processing, true, DictationShortcutScheme::function, true, "Lokaal verwerken"},
        {DictationStatus::completed, false, DictationShortcutScheme::function, true, "Tekst ingevoegd"},
        {DictationStatus::error, false, DictationShortcutScheme::function, true, "Herstel nodig"},
    };
    for (const Row &row : rows) {
        MenuBarInputs inputs = ready();
        inputs.status = row.status;
        inputs.isHandsFreeListening = row.handsFree;
        inputs.scheme = row.scheme;
        inputs.readiness.hotkeyIsRunning = row.hotkeyRunning;
        EXPECT_EQ(menuBarStatusLine(inputs), QString::fromUtf8(row.line));
    }
    // A password field turned away on purpose needs no repair; a paste waiting for the user's
    // answer to a terminal's question is no local processing.
    MenuBarInputs refused = ready();
    // The status stays error here and processing below. The extra flag alone picks the milder line
    // over "Herstel nodig" and "Lokaal verwerken".
    refused.status = DictationStatus::error;
    refused.lastErrorIsRefusal = true;
    EXPECT_EQ(menuBarStatusLine(refused), QStringLiteral("Niet ingevoegd"));
    MenuBarInputs waiting = ready();
    waiting.status = DictationStatus::processing;
    waiting.isAwaitingPasteConfirmation = true;
    EXPECT_EQ(menuBarStatusLine(waiting), QStringLiteral("Wacht op je antwoord in de terminal"));
}

TEST(MenuBarModel, FirstFailingCheckExplainsAndAnErrorTakesItsPlace)
{
    MenuBarInputs inputs = ready();
    EXPECT_FALSE(menuBarReadinessMessage(inputs.readiness));
    // Faults pile up from here on and none is mended, so each new message shows which check comes
    // first. The model's failure hides the stopped hotkey, and the microphone then hides both, as
    // well as the accessibility fault set in the same step.
    inputs.readiness.hotkeyIsRunning = false;
    EXPECT_EQ(menuBarReadinessMessage(inputs.readiness),
              QStringLiteral("De sneltoets kon niet starten. Klik op ‘Herstel sneltoets’ om hem opnieuw te starten."));
    inputs.readiness.modelState = WhisperModelState::failed(QStringLiteral("Schijf vol."));
    EXPECT_EQ(menuBarReadinessMessage(inputs.readiness),
              QStringLiteral("De installatie van de lokale spraakherkenning is niet gelukt."));
    inputs.readiness.microphoneStatus = MicrophoneAuthorizationStatus::notDetermined;
    inputs.readiness.accessibilityTrusted = false;
    EXPECT_EQ(menuBarReadinessMessage(inputs.readiness),
              QStringLiteral("Sta microfoontoegang toe om je spraak lokaal te verwerken."));

    MenuBarModel model;
    model.setInputs(inputs);
    EXPECT_TRUE(model.showsReadinessWarning());
    EXPECT_FALSE(model.showsProblem());
    // lastError is an optional: what counts is that it holds a value, not that the text has
    // content. A check on an empty string would lose this problem. The readiness faults are still
    // there, but their warning gives way to the error.
    inputs.lastError = QString(); // an empty message is still a problem
    model.setInputs(inputs);
    EXPECT_TRUE(model.showsProblem());
    EXPECT_FALSE(model.showsReadinessWarning());
    EXPECT_FALSE(model.showsRetryActions());
    // An error by itself brings no retry actions; they also need this flag.
    inputs.canRetryLastTranscription = true;
    model.setInputs(inputs);
    EXPECT_TRUE(model.showsRetryActions());
}

TEST(MenuBarModel, LastTextBlockAndActions)
{
    MenuBarModel model;
    MenuBarInputs inputs = ready();
    model.setInputs(inputs);
    EXPECT_FALSE(model.showsLastText());
    // Three spaces are enough to show the block, so the transcript isn't trimmed before that
    // decision.
    inputs.transcript = QStringLiteral("   ");
    // Progress and candidate exclude each other: the candidate is already filled in, yet stays
    // hidden until generating ends.
    inputs.isGeneratingSmartPolish = true;
    inputs.smartPolishCandidate = QStringLiteral("Voorstel");
    model.setInputs(inputs);
    EXPECT_TRUE(model.showsLastText());
    EXPECT_TRUE(model.showsPolishProgress());
    EXPECT_FALSE(model.showsCandidate());
    EXPECT_FALSE(model.showsPolishMessage());
    inputs.isGeneratingSmartPolish = false;
    inputs.smartPolishMessage = QStringLiteral("Opmerking");
    model.setInputs(inputs);
    EXPECT_TRUE(model.showsCandidate());
    EXPECT_TRUE(model.showsPolishMessage());

    // What became of the last command shows beside the text; a failed dictation's reason shows once,
    // as the problem.
    EXPECT_FALSE(model.showsInsertionMessage());
    inputs.insertionMessage = QStringLiteral("Ongedaan maken kon niet worden voorbereid.");
    model.setInputs(inputs);
    EXPECT_TRUE(model.showsInsertionMessage());
    EXPECT_EQ(model.insertionMessage(), *inputs.insertionMessage);
    // Now both fields hold the same sentence, and it is left to the problem to show it.
    inputs.lastError = inputs.insertionMessage;
    model.setInputs(inputs);
    EXPECT_FALSE(model.showsInsertionMessage());
    inputs.lastError.reset();

    // Runs through the statuses with the other fields unchanged, so the status alone decides
    // whether stopping is offered.
    for (DictationStatus status : {DictationStatus::idle, DictationStatus::listening, DictationStatus::processing,
                                   DictationStatus::completed, DictationStatus::error}) {
        inputs.status = status;
        model.setInputs(inputs);
        EXPECT_EQ(model.showsStopDictation(),
                  status == DictationStatus::listening || status == DictationStatus::processing);
    }
}

TEST(ListeningOverlay, TextsColoursAndBadges)
{
    ListeningOverlayInputs inputs;
    inputs.holdKeyLabel = QStringLiteral("Rechter Ctrl");
    EXPECT_FALSE(ListeningOverlay::wanted(inputs));
    EXPECT_EQ(ListeningOverlay::stateText(inputs, false), QStringLiteral("Klaar"));

    inputs.status = DictationStatus::listening;
    inputs.isHandsFreeListening = true;
    EXPECT_EQ(ListeningOverlay::stateText(inputs, false), QStringLiteral("Luisteren"));
    // With true the text is meant to be spoken: the key label starts in lower case within the
    // sentence, and a space replaces the hyphen that the badge below keeps.
    EXPECT_EQ(ListeningOverlay::stateText(inputs, true),
              QStringLiteral("Handsfree luisteren. Druk rechter Ctrl spatie om te stoppen."));
    EXPECT_EQ(ListeningOverlay::handsFreeBadge(inputs), QStringLiteral("Handsfree · Rechter Ctrl-spatie stopt"));
    EXPECT_EQ(ListeningOverlay::primaryColor(inputs), KlarintoPalette::positive());

    // Capture starting while processing: blue primary, the status's teal secondary.
    inputs.status = DictationStatus::processing;
    // Starting capture overrules the status for the text and the primary colour, while the
    // secondary colour still comes from processing. isHandsFreeListening is still true from the
    // step before, so the empty hands-free badge further down shows that it needs more than that
    // flag.
    inputs.isStartingCapture = true;
    EXPECT_EQ(ListeningOverlay::stateText(inputs, false), QStringLiteral("Lokale AI voorbereiden"));
    EXPECT_EQ(ListeningOverlay::processingBadge(inputs), QStringLiteral("Lokale AI voorbereiden"));
    EXPECT_EQ(ListeningOverlay::primaryColor(inputs), KlarintoPalette::link());
    EXPECT_EQ(ListeningOverlay::secondaryColor(inputs), KlarintoPalette::positive());
    EXPECT_TRUE(ListeningOverlay::handsFreeBadge(inputs).isEmpty());

    inputs = {};
    // The status is back at its default, for which the overlay wasn't wanted at the top of this
    // test. The notice alone makes it appear.
    inputs.notice = ListeningOverlayNotice::installingSpeechRecognition;
    EXPECT_TRUE(ListeningOverlay::wanted(inputs));
    EXPECT_EQ(ListeningOverlay::noticeBadge(inputs), QStringLiteral("Eenmalige installatie bezig · even geduld"));
    EXPECT_EQ(ListeningOverlay::primaryColor(inputs), KlarintoPalette::aiAccent());

    // An error says why, in the badge and for the screen reader: nothing was inserted.
    inputs = {};
    inputs.status = DictationStatus::error;
    inputs.problem = QStringLiteral("Er is geen actief tekstveld gevonden.");
    EXPECT_EQ(ListeningOverlay::problemBadge(inputs), inputs.problem);
    EXPECT_EQ(ListeningOverlay::stateText(inputs, false),
              QStringLiteral("Actie vereist. Er is geen actief tekstveld gevonden."));
    // The problem text stays filled in. The badge goes by the status, so an old reason doesn't
    // linger after the error has passed.
    inputs.status = DictationStatus::idle;
    EXPECT_TRUE(ListeningOverlay::problemBadge(inputs).isEmpty());

    ListeningGlowModel model;
    inputs = {};
    inputs.status = DictationStatus::listening;
    // Beyond the range on purpose: 3.0 is cut to 1.0. In the next step audioLevel is still 3.0,
    // but outside listening the level is 0.
    inputs.audioLevel = 3.0;
    model.setInputs(inputs);
    EXPECT_EQ(model.level(), 1.0);
    inputs.status = DictationStatus::processing;
    model.setInputs(inputs);
    EXPECT_EQ(model.level(), 0.0);
}

TEST(ListeningOverlayController, ShowsAnnouncesAndHidesAfterTheDelay)
{
    QQmlEngine engine;
    prepareEngine(engine);
    VirtualClock clock;
    ListeningOverlayController overlay(engine, clock);
    ASSERT_TRUE(overlay.window());
    // The overlay appears while the user is in another application's text field. Taking the focus
    // would move the keyboard away from that field, and taking input would block clicks on what
    // lies beneath.
    EXPECT_TRUE(overlay.window()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(overlay.window()->flags().testFlag(Qt::WindowTransparentForInput));
    QSignalSpy announcements(&overlay.model(), &ListeningGlowModel::announced);
    // What a screen reader reads: the overlay's alert, shown anew with each announcement.
    auto *announcer = overlay.window()->rootObject()->findChild<QQuickItem *>(QStringLiteral("overlayAnnouncer"));
    ASSERT_TRUE(announcer);
    QAccessibleInterface *alert = QAccessible::queryAccessibleInterface(announcer);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->role(), QAccessible::AlertMessage);

    ListeningOverlayInputs inputs;
    // Six updates over three states must give three announcements, which rules out announcing on
    // each call.
    for (DictationStatus status :
         {DictationStatus::listening, DictationStatus::processing, DictationStatus::completed}) {
        inputs.status = status;
        overlay.updatePresentation(inputs);
        overlay.updatePresentation(inputs); // the same state again says nothing new
    }
    ASSERT_EQ(announcements.count(), 3);
    EXPECT_EQ(alert->text(QAccessible::Name), QStringLiteral("Tekst ingevoegd"));
    EXPECT_TRUE(announcer->isVisible());
    EXPECT_TRUE(overlay.window()->isVisible());

    inputs.status = DictationStatus::idle;
    overlay.updatePresentation(inputs);
    // Hiding runs on the virtual clock. Here 200 ms have passed since idle and the window must
    // still be there, so the delay is longer than that.
    clock.advance(200ms);
    EXPECT_TRUE(overlay.window()->isVisible());
    // A new dictation within the delay cancels the hide.
    inputs.isStartingCapture = true;
    overlay.updatePresentation(inputs);
    overlay.updatePresentation(inputs); // while capture starts, every emission announces
    EXPECT_EQ(announcements.count(), 5);
    // Back to plain idle, which starts a full new delay: visible after 200 ms, hidden by 300. Had
    // the first hide not been cancelled, it would have fired within the first 100 ms of this wait.
    // Idle announces nothing, so the count stays at the 3 from before plus 2 for starting capture.
    inputs.isStartingCapture = false;
    overlay.updatePresentation(inputs);
    clock.advance(200ms);
    EXPECT_TRUE(overlay.window()->isVisible());
    clock.advance(100ms);
    EXPECT_FALSE(overlay.window()->isVisible());
    EXPECT_EQ(announcements.count(), 5);
}

namespace {

// The clock of every Qt Quick animation of items not on screen, moved by the test in frames of
// 10 ms, with the event loop's turn after each as on screen.
class SteppedAnimationClock final : public QAnimationDriver
{
public:
    // Qt stops its animation timer through queued calls, and while it is stopped its time is the
    // wall clock's: switching drivers with those calls still pending lets real time leak into the
    // first step of the next animation. Both switches therefore wait until Qt has settled.
    SteppedAnimationClock()
    {
        // The order is settle first, then switch, in the destructor too.
        settle();
        install();
    }
    ~SteppedAnimationClock() override
    {
        settle();
        uninstall();
    }
    // Qt stops and starts the driver as animations come and go, and counts from each start.
    qint64 elapsed() const override { return m_now - m_startedAt; }
    // Takes a point in time, not a step: from 0, advanceTo(25) makes frames at 10, 20 and 25. A
    // time already reached makes no frame and just handles events.
    void advanceTo(qint64 ms)
    {
        // Lets animations that are waiting in the event queue start before the first frame;
        // otherwise they would begin a frame late and each sample would be off by it.
        QCoreApplication::processEvents();
        while (m_now < ms) {
            m_now = std::min(m_now + 10, ms);
            advance();
            QCoreApplication::processEvents();
        }
    }

protected:
    void start() override
    {
        // Set before the base class reports the driver as running, so elapsed() begins at 0 for
        // each start. A start at 3600 gives 500 when m_now is 4100.
        m_startedAt = m_now;
        QAnimationDriver::start();
    }

private:
    // Delivers posted events only, without waiting for anything. Each round can post the next
    // call, so two layers need two rounds, and the third is spare.
    static void settle()
    {
        // The stop travels through two queued calls, one per timer layer.
        for (int round = 0; round < 3; ++round) QCoreApplication::sendPostedEvents();
    }

    // Runs on over stops and starts and doesn't go back, so tests can name times from the creation
    // of the clock.
    qint64 m_now = 0;
    qint64 m_startedAt = 0;
};

// The glow view in a window of its own, shown as the overlay shows it: its loops run only then.
struct GlowOnScreen {
    // The view gets a plain pointer, so the model must outlive this object: declare the model
    // first. A constructor can't hold an ASSERT, which is why the result of the wait is kept in a
    // field for the test to check.
    GlowOnScreen(QQmlEngine &engine, ListeningGlowModel &model) : view(&engine, nullptr)
    {
        view.setInitialProperties({{QStringLiteral("model"), QVariant::fromValue(&model)}});
        view.setSource(QUrl(QStringLiteral("qrc:/Klarinto/ListeningGlowView.qml")));
        view.show();
        exposed = QTest::qWaitForWindowExposed(&view);
    }
    QObject *glow() const { return view.rootObject(); }

    QQuickView view;
    bool exposed = false;
};

} // namespace

TEST(ListeningGlowView, EachStateRunsItsOwnLoopFromTheRestingEnd)
{
    QQmlEngine engine;
    prepareEngine(engine);
    struct Sample {
        qint64 at;
        double phase;
    };
    struct Row {
        const char *name;
        ListeningOverlayInputs inputs;
        std::vector<Sample> samples;
    };
    const auto with = [](DictationStatus status, std::optional<ListeningOverlayNotice> notice = {}) {
        ListeningOverlayInputs inputs;
        inputs.status = status;
        inputs.notice = notice;
        return inputs;
    };
    // Each sample is a time in milliseconds and the phase expected then. Idle takes 4200 ms for
    // one way, so 2100 is halfway, 4200 the far end and 8400 back at rest. The last sample of the
    // error row lies well after its second pulse, to show that no third one follows, and the
    // completion row stays at 1 after its single swell.
    const Row rows[] = {
        {"idle breathes without end",
         with(DictationStatus::idle, ListeningOverlayNotice::installingSpeechRecognition),
         {{0, 0}, {2100, 0.5}, {4200, 1}, {8400, 0}, {12600, 1}, {16800, 0}}},
        {"processing sways without end",
         with(DictationStatus::processing),
         {{0, 0}, {2400, 1}, {4800, 0}, {7200, 1}, {9600, 0}}},
        {"an error pulses twice",
         with(DictationStatus::error),
         {{0, 0}, {500, 1}, {1000, 0}, {1500, 1}, {2000, 0}, {4000, 0}}},
        {"a completion swells once", with(DictationStatus::completed), {{0, 0}, {350, 1}, {3000, 1}}},
        {"listening follows the level only", with(DictationStatus::listening), {{0, 0}, {3000, 0}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A new clock for each row puts time back to 0. It is declared before the model and the
        // view, so it is removed after they are gone.
        SteppedAnimationClock clock;
        ListeningGlowModel model;
        // The state is set before the view exists, so the first loop that runs is the one under
        // test.
        model.setInputs(row.inputs);
        GlowOnScreen onScreen(engine, model);
        ASSERT_TRUE(onScreen.exposed);
        QObject *view = onScreen.glow();
        for (const Sample &sample : row.samples) {
            // Samples must be in ascending order, as the clock can't go back.
            clock.advanceTo(sample.at);
            EXPECT_NEAR(view->property("phase").toDouble(), sample.phase, 0.02) << "at " << sample.at << " ms";
        }
    }
}

TEST(ListeningGlowView, AChangeOfStateRestartsTheLoopAndProcessingSwaysSideways)
{
    QQmlEngine engine;
    prepareEngine(engine);
    SteppedAnimationClock clock;
    ListeningGlowModel model;
    ListeningOverlayInputs inputs;
    inputs.status = DictationStatus::processing;
    model.setInputs(inputs);
    GlowOnScreen onScreen(engine, model);
    ASSERT_TRUE(onScreen.exposed);
    QObject *view = onScreen.glow();
    // The sideways shift follows the phase from -10 at 0 to 10 at 1. A missing "x" would read as 0
    // and fail at both ends.
    const auto offset = [&] { return view->property("params").toMap().value(QStringLiteral("x")).toDouble(); };
    clock.advanceTo(0);
    EXPECT_NEAR(offset(), -10, 0.01);
    clock.advanceTo(2400);
    EXPECT_NEAR(offset(), 10, 0.2);
    // Halfway back from 1 at 2400 to 0 at 4800. The state changes in the middle of a sway, so a
    // loop that carried its phase over would show 0.5 below.
    clock.advanceTo(3600);
    EXPECT_NEAR(view->property("phase").toDouble(), 0.5, 0.02);

    inputs.status = DictationStatus::error;
    model.setInputs(inputs);
    // Read before any frame has passed: the reset must happen along with the change of state, not
    // at the next tick.
    EXPECT_EQ(view->property("phase").toDouble(), 0) << "the new loop starts from rest";
    clock.advanceTo(3600 + 500);
    EXPECT_NEAR(view->property("phase").toDouble(), 1, 0.02);
}

// The overlay's loop runs only while its window is on screen: a glow presented in a window that
// never shows (a session without an overlay) or that has been ordered out stands still, at rest.
TEST(ListeningOverlayController, TheLoopRunsOnlyWhileTheOverlayIsOnScreen)
{
    QQmlEngine engine;
    prepareEngine(engine);
    VirtualClock clock;
    ListeningOverlayController overlay(engine, clock);
    QObject *glow = overlay.window()->rootObject();
    const auto phase = [glow] { return glow->property("phase").toDouble(); };
    ListeningOverlayInputs inputs;
    inputs.status = DictationStatus::processing;
    {
        // The block ends this clock's life before the next one is installed.
        SteppedAnimationClock animations;
        // Goes straight to the model and passes by the controller, which would have shown the
        // window.
        overlay.model().setInputs(inputs); // presented, but the window is not shown
        animations.advanceTo(1200);
        EXPECT_EQ(phase(), 0) << "the loop ran in a window that is not shown";
    }

    // This clock starts at 0 again. With 2400 ms for one way, 1200 is halfway, and that holds only
    // if the loop starts when the window shows.
    SteppedAnimationClock animations;
    overlay.updatePresentation(inputs);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(overlay.window()));
    animations.advanceTo(1200);
    EXPECT_NEAR(phase(), 0.5, 0.02) << "the loop did not start from rest once the overlay showed";

    inputs.status = DictationStatus::idle;
    overlay.updatePresentation(inputs);
    // Moves the hide delay, not the animations: those have their own clock, which stays at 1200
    // here.
    clock.advance(ListeningOverlayController::hideDelay);
    ASSERT_FALSE(overlay.window()->isVisible());
    // Presented again while the window stays ordered out: at rest.
    inputs.status = DictationStatus::processing;
    overlay.model().setInputs(inputs);
    // This is 2400 ms further. A loop started anew would be at 1 and one that had merely run on at
    // about 0.5, so 0 proves that it stands still.
    animations.advanceTo(3600);
    EXPECT_EQ(phase(), 0) << "the loop ran on after the overlay was ordered out";
}

TEST(ListeningOverlayController, WithoutACompositorTheWindowIsCutToAFlatCapsule)
{
    QQmlEngine engine;
    prepareEngine(engine);
    VirtualClock clock;
    bool composites = false;
    // The lambda refers to the local variable, so the test can switch the compositor on later
    // without a new controller. The variable is declared first and so outlives the controller.
    ListeningOverlayController overlay(engine, clock, [&composites] { return composites; });
    ListeningOverlayInputs inputs;
    inputs.status = DictationStatus::listening;
    overlay.updatePresentation(inputs);
    // A copy of the region, which keeps the first shape for the comparison after the mask has
    // changed.
    const QRegion capsule = overlay.window()->mask();
    ASSERT_FALSE(capsule.isEmpty());
    const QRect window(QPoint(0, 0), overlay.window()->size());
    EXPECT_TRUE(window.contains(capsule.boundingRect()));
    EXPECT_TRUE(capsule.contains(window.center()));
    // A plain rectangle would pass the two checks above as well; this corner point tells a capsule
    // from it.
    EXPECT_FALSE(capsule.contains(QPoint(1, 1))) << "the corners stay see-through";

    // A badge makes the capsule taller.
    inputs.status = DictationStatus::processing;
    overlay.updatePresentation(inputs);
    // The window takes its new height through the event loop, so the mask is compared after a turn
    // of it.
    QCoreApplication::processEvents();
    EXPECT_GT(overlay.window()->mask().boundingRect().height(), capsule.boundingRect().height());

    // Once a compositor runs, the next showing is see-through again.
    composites = true;
    inputs.status = DictationStatus::listening;
    overlay.updatePresentation(inputs);
    // An empty mask means that nothing is cut off the window.
    EXPECT_TRUE(overlay.window()->mask().isEmpty());
}

TEST(LegalDocuments, ShippedTextsAndTheFallback)
{
    EXPECT_EQ(legalDocumentFromRawValue(QStringLiteral("openSource")), KlarintoLegalDocument::openSource);
    // The name must match in case as well: "Privacy" with a capital gives no document.
    EXPECT_FALSE(legalDocumentFromRawValue(QStringLiteral("Privacy")));
    EXPECT_TRUE(loadLegalDocumentText(KlarintoLegalDocument::privacy).startsWith(QStringLiteral("Privacyverklaring")));
    const QString notices = loadLegalDocumentText(KlarintoLegalDocument::openSource);
    for (const char *shipped : {"Qt 6", "QCoro", "OpenSSL", "Outfit", "Phosphor", "SIL OPEN FONT LICENSE"})
        EXPECT_TRUE(notices.contains(QLatin1String(shipped), Qt::CaseInsensitive)) << shipped;

    QTemporaryDir folder;
    QFile broken(folder.filePath(QStringLiteral("PrivacyPolicy.nl.txt")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // The bytes FF and FE can't occur in valid UTF-8. The file exists and opens, yet can't be
    // decoded, and the loader must then give the fallback instead of damaged text.
    broken.write("geen \xff\xfe UTF-8");
    broken.close();
    const QString fallback = QStringLiteral("Dit document kon niet worden geladen.");
    EXPECT_EQ(loadLegalDocumentText(KlarintoLegalDocument::privacy, folder.path()), fallback);
    // The folder holds just the broken file, so this call covers a document that is missing
    // altogether.
    EXPECT_EQ(loadLegalDocumentText(KlarintoLegalDocument::openSource, folder.path()), fallback);
}

TEST(UpdateChannel, FlagRulesAndTheOffChannel)
{
    const QString key = QStringLiteral("KlarintoUpdateChannelEnabled");
    struct Row {
        QVariantMap settings;
        bool on;
    };
    // Text is trimmed and compared without regard to case, which lets " yes \n" and "True"
    // through, while "on" isn't among the accepted words. A real boolean counts, but the number 1
    // doesn't, although the text "1" does. A flag under another key leaves the channel off.
    const Row rows[] = {{{}, false},
                        {{{key, QStringLiteral(" yes \n")}}, true},
                        {{{key, QStringLiteral("True")}}, true},
                        {{{key, QStringLiteral("1")}}, true},
                        {{{key, true}}, true},
                        {{{key, QStringLiteral("no")}}, false},
                        {{{key, QStringLiteral("on")}}, false},
                        {{{key, 1}}, false},
                        {{{QStringLiteral("other"), true}}, false}};
    for (const Row &row : rows)
        EXPECT_EQ(parseUpdateChannelFlag(row.settings), row.on) << row.settings.value(key).toString().toStdString();

    KlarintoUpdater off(true, false);
    EXPECT_FALSE(off.canCheckForUpdates());
    // With the channel off, a reported version is dropped, so no update can be offered that the
    // user couldn't fetch.
    off.didFindUpdate(QStringLiteral("2.1"));
    EXPECT_FALSE(off.hasAvailableUpdate());

    KlarintoUpdater on(false, true);
    on.didFindUpdate(QStringLiteral("  2.1 "));
    EXPECT_EQ(on.availableVersion(), QStringLiteral("2.1"));
    // A version that is blank after trimming also clears the 2.1 found before; it isn't simply
    // ignored.
    on.didFindUpdate(QStringLiteral("   "));
    EXPECT_FALSE(on.hasAvailableUpdate());
    on.didFindUpdate(QStringLiteral("2.2"));
    // Finding nothing withdraws the 2.2 of the line before, so an old offer doesn't outlast a
    // later check.
    on.didNotFindUpdate();
    EXPECT_FALSE(on.hasAvailableUpdate());
}
