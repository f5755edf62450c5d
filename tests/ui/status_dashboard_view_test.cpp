// The status dashboard's view over a model fed made-up state: which cards and buttons show, where
// each button's action goes, the sheet it presents and the update banner.
#include "ui/bundled_assets.h"
#include "ui/design_tokens.h"
#include "ui/legal_and_updates.h"
#include "ui/models/main_window_model.h"

#include "foundation/clock.h"
#include "history/history_store_fakes.h"
#include "support/in_memory_settings_store.h"
#include "support/task_wait.h"
#include "ui_test_inputs.h"
#include "writing/personal_dictionary_repository.h"
#include "writing/personal_dictionary_store.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace klarinto;

namespace {

using Mic = MicrophoneAuthorizationStatus;

// A using-declaration cannot name one instantiation of a template, so a constant pointer to it
// gives the tests the short call readyInputs().
constexpr auto readyInputs = &klarinto::testing::readyInputs<StatusInputs>;

// Holds one loaded status view and what it depends on. Members are built from top to bottom: the
// folder comes first because both stores take a path in it, and the model follows the stores,
// settings and clock it refers to. They go in reverse, so the view and the engine disappear before
// the model their bindings read.
struct Dashboard {
    QTemporaryDir folder;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    InMemorySettingsStore settings;
    DictationHistoryStore history{std::make_shared<test::FakeKeyStore>(),
                                  folder.filePath(QStringLiteral("dictation-history.json"))};
    PersonalDictionaryStore dictionary{std::make_shared<PersonalDictionaryRepository>(
        folder.filePath(QStringLiteral("personal-dictionary.json")), clock)};
    StatusDashboardModel model{history, dictionary, settings, *clock, QStringLiteral("Rechter Ctrl")};
    QQmlEngine engine;
    std::unique_ptr<QQuickView> view;

    // Builds the state first and the view last. A QML file that fails to load leaves rootObject()
    // null, and the tests assert on that themselves because a fatal gtest assertion cannot be used
    // in a constructor. Without an updater the view gets a null one, the state in which no update
    // banner is expected.
    explicit Dashboard(const StatusInputs &inputs, KlarintoUpdater *updater = nullptr)
    {
        // The history's first load finishes before anything can end the test.
        test::waitOn(history.settled());
        prepareEngine(engine);
        model.setInputs(inputs);
        view = std::make_unique<QQuickView>(&engine, nullptr);
        // Initial properties are applied while the root object is created, so they must be set
        // before setSource(). The model already holds its inputs by then, so the first evaluation
        // of the bindings sees the state under test.
        view->setInitialProperties({{QStringLiteral("model"), QVariant::fromValue(&model)},
                                    {QStringLiteral("updater"), QVariant::fromValue(updater)}});
        view->setSource(QUrl(QStringLiteral("qrc:/Klarinto/KlarintoStatusView.qml")));
        view->resize(1040, 780);
    }
    // Takes the view apart in steps instead of leaving it to the order of the members, because
    // deferred deletions and the JavaScript heap both need the engine and the model to be alive
    // still.
    ~Dashboard()
    {
        // Deletes the root item and its bindings first, while the model and the updater they read
        // still exist.
        view.reset();
        // A dismissed sheet is deleted later: before the engine goes, not never.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Releases unreachable wrappers and closures now, before the model they may refer to is
        // destroyed.
        engine.collectGarbage();
    }

    // Searches by objectName through the descendants of the root, so the root itself is not found;
    // an unknown name gives null.
    QQuickItem *item(const char *name) const { return view->rootObject()->findChild<QQuickItem *>(name); }
    bool shows(const char *name) const
    {
        // An item that was never created and one that is hidden count the same. isVisible() is
        // also false when a parent is hidden, so a button in a hidden card is not shown.
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }
    // How many shown items of a kind (a button, a text) read `text`, as a reader hears it: without
    // the invisible marks that keep a command on one line.
    int showing(const char *kind, const QString &text) const
    {
        // The kind is a C++ class name and inherits() accepts subclasses, so
        // "QQuickAbstractButton" also counts the controls derived from it. The text must match as
        // a whole, not in part.
        int count = 0;
        for (const QQuickItem *item : view->rootObject()->findChildren<QQuickItem *>()) {
            if (!item->inherits(kind) || !item->isVisible()) continue;
            if (KlarintoTypography::asRead(item->property("text").toString()) == text) ++count;
        }
        return count;
    }
    // Emits the button's clicked signal directly instead of sending mouse events, so it works in a
    // window that was never shown. That would also fire a hidden or disabled button, hence the
    // assertions first. A failed one leaves only this function; the calling test goes on.
    void click(const char *name) const
    {
        QQuickItem *button = item(name);
        ASSERT_TRUE(button) << name;
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << name;
        QMetaObject::invokeMethod(button, "clicked");
    }
};

} // namespace

// Builds a new dashboard for each row, so nothing of one state is left in the next. The row's
// change is applied to ready inputs, the visible names are compared in both directions, and then
// the row's button, if it has one, is clicked.
TEST(StatusDashboardView, ShowsTheCardsOfTheStateAndSendsEachButtonToItsAction)
{
    struct Row {
        const char *name;
        std::function<void(StatusInputs &)> arrange;
        // The names from the list below that must be visible; the others in that list must be
        // hidden.
        std::vector<const char *> shown;
        // Null when the row has nothing to click; the request is then null too.
        const char *button;
        // The model signal that the click must emit exactly once.
        void (StatusDashboardModel::*request)();
    };
    const Row rows[] = {
        {"ready", [](StatusInputs &) {}, {}, nullptr, nullptr},
        {"input monitoring missing",
         [](StatusInputs &i) {
             i.readiness.listenEventTrusted = false;
             i.permissionActionTitle = QStringLiteral("Meld af om X11 te kiezen");
         },
         {"readinessCard", "recoverPermissionButton", "permissionsCard"},
         "recoverPermissionButton",
         &StatusDashboardModel::permissionActionRequested},
        {"shortcut stopped",
         [](StatusInputs &i) { i.readiness.hotkeyIsRunning = false; },
         {"readinessCard", "recoverHotkeyButton"},
         "recoverHotkeyButton",
         &StatusDashboardModel::hotkeyRecoveryRequested},
        {"download",
         [](StatusInputs &i) {
             // The retry button is not in this row's list, so the test also proves that it stays
             // away while a download runs.
             i.readiness.modelState = WhisperModelState::downloading();
             i.downloadProgress = 0.42;
         },
         {"readinessCard", "localSpeechCard", "downloadProgress"},
         nullptr,
         nullptr},
        {"installation failed",
         [](StatusInputs &i) { i.readiness.modelState = WhisperModelState::failed(QStringLiteral("Schijf vol.")); },
         {"readinessCard", "localSpeechCard", "retryModelInstallationButton"},
         "retryModelInstallationButton",
         &StatusDashboardModel::modelInstallationRetryRequested},
        {"error with a kept recording: retry",
         [](StatusInputs &i) {
             i.lastError = QStringLiteral("Verwerken duurde te lang.");
             i.canRetryLastTranscription = true;
         },
         {"errorCard", "retryTranscriptionButton", "discardRecordingButton"},
         "retryTranscriptionButton",
         &StatusDashboardModel::transcriptionRetryRequested},
        {"error with a kept recording: discard",
         [](StatusInputs &i) {
             // The same state as in the row above: a row clicks one button, so the second button
             // of the card needs a dashboard of its own.
             i.lastError = QStringLiteral("Verwerken duurde te lang.");
             i.canRetryLastTranscription = true;
         },
         {"errorCard", "retryTranscriptionButton", "discardRecordingButton"},
         "discardRecordingButton",
         &StatusDashboardModel::recordingDiscardRequested},
        {"error without a recording",
         [](StatusInputs &i) { i.lastError = QStringLiteral("De microfoon reageert niet."); },
         {"errorCard", "checkSettingsButton"},
         "checkSettingsButton",
         &StatusDashboardModel::openSettingsRequested},
    };
    // Only names in this list are compared, so a name added to a row has to be added here as well
    // or it goes unchecked. The update banner is in no row, since these dashboards have no
    // updater.
    const std::vector<const char *> all = {"readinessCard",
                                           "recoverPermissionButton",
                                           "recoverHotkeyButton",
                                           "permissionsCard",
                                           "localSpeechCard",
                                           "downloadProgress",
                                           "retryModelInstallationButton",
                                           "errorCard",
                                           "retryTranscriptionButton",
                                           "discardRecordingButton",
                                           "checkSettingsButton",
                                           "updateBanner"};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        StatusInputs inputs = readyInputs();
        row.arrange(inputs);
        Dashboard d(inputs);
        ASSERT_TRUE(d.view->rootObject());
        d.view->show();
        for (const char *name : all) {
            // Compares the characters, because two equal string literals need not share one
            // address.
            const bool expected = std::find_if(row.shown.begin(), row.shown.end(), [name](const char *shown) {
                                      return qstrcmp(shown, name) == 0;
                                  }) != row.shown.end();
            EXPECT_EQ(d.shows(name), expected) << name;
        }
        EXPECT_TRUE(d.shows("floatingShortcutBar"));
        // The step that fixes it stands once on the screen, however many cards speak of it.
        if (!d.model.recoveryHint().isEmpty()) {
            // An empty hint is left out because it would match every visible text that is blank.
            EXPECT_EQ(d.showing("QQuickText", d.model.recoveryHint()), 1);
        }
        // Skipped for an empty title, which would match buttons that carry no text.
        if (!d.model.recoveryButtonTitle().isEmpty()) {
            EXPECT_EQ(d.showing("QQuickAbstractButton", d.model.recoveryButtonTitle()), 1);
        }
        if (!row.button) continue;
        // The spy has to be connected before the click; the signal is counted as soon as click()
        // returns.
        QSignalSpy request(&d.model, row.request);
        d.click(row.button);
        EXPECT_EQ(request.count(), 1);
    }
}

// The same buttons are clicked before and after the host sets its closure, so the count of the
// model's signal shows which of the two routes was taken.
TEST(StatusDashboardView, TheSettingsClosureAndTheDictionaryFlag)
{
    StatusInputs inputs = readyInputs();
    // Without a kept recording this error brings up checkSettingsButton, which is clicked further
    // down.
    inputs.lastError = QStringLiteral("De microfoon reageert niet.");
    Dashboard d(inputs);
    ASSERT_TRUE(d.view->rootObject());
    QSignalSpy fallback(&d.model, &StatusDashboardModel::openSettingsRequested);
    d.click("openSettingsButton");
    EXPECT_EQ(fallback.count(), 1) << "without a closure the model asks";

    // A host that hands a closure gets it called instead.
    QObject probe;
    // The probe lives on the stack and has no parent. Without this the JavaScript engine would
    // take ownership of it and could delete it during garbage collection.
    QJSEngine::setObjectOwnership(&probe, QJSEngine::CppOwnership);
    // The outer function captures the probe and returns the closure proper. Each call of that
    // closure adds one "x" to the probe's name, so the length of the name is the number of calls.
    const QJSValue closure =
        d.engine.evaluate(QStringLiteral("(function(p) { return function() { p.objectName += 'x' } })"))
            .call({d.engine.newQObject(&probe)});
    d.view->rootObject()->setProperty("openSettings", QVariant::fromValue(closure));
    d.click("openSettingsButton");
    d.click("checkSettingsButton");
    // Two buttons gave two calls, and the model's own signal stays at the one from before the
    // closure.
    EXPECT_EQ(probe.objectName(), QStringLiteral("xx"));
    EXPECT_EQ(fallback.count(), 1);
    // "Stop Klarinto" is the host's quit.
    d.view->rootObject()->setProperty("quit", QVariant::fromValue(closure));
    // The same closure now serves as quit, so this click adds the third "x".
    d.click("quitButton");
    EXPECT_EQ(probe.objectName(), QStringLiteral("xxx"));

    d.click("openPersonalDictionaryButton");
    EXPECT_TRUE(d.model.showsPersonalDictionary());
}

// Checks both directions between flag and sheet: setting the flag opens or closes the sheet, and
// cancelling the sheet clears the flag.
TEST(StatusDashboardView, TheTermCorrectionSheetFollowsTheFlagAndItsDismissalClearsIt)
{
    Dashboard d(readyInputs());
    ASSERT_TRUE(d.view->rootObject());
    // Not shown: nothing here depends on pixels.
    QQuickItem *host = d.item("termCorrectionHost");
    ASSERT_TRUE(host);
    EXPECT_FALSE(host->property("sheet").value<QQuickItem *>());

    // The sheet is read straight after the setter, without running the event loop, so it has to
    // open within this call.
    d.model.setShowsTermCorrection(true);
    auto *sheet = host->property("sheet").value<QQuickItem *>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->window(), d.view.get()) << "the main window is wide enough to hold it";

    // "Annuleer" closes the sheet and clears the flag.
    QMetaObject::invokeMethod(sheet->findChild<QQuickItem *>(QStringLiteral("cancelButton")), "clicked");
    // Runs what the click may have queued. Deferred deletions are not handled by such a call
    // outside an event loop, which is why the destructor of Dashboard sends them itself.
    QCoreApplication::processEvents();
    EXPECT_FALSE(d.model.showsTermCorrection());
    EXPECT_FALSE(host->property("sheet").value<QQuickItem *>());

    // Clearing the flag from elsewhere closes it too; setting it again opens a fresh one.
    d.model.setShowsTermCorrection(true);
    ASSERT_TRUE(host->property("sheet").value<QQuickItem *>());
    d.model.setShowsTermCorrection(false);
    EXPECT_FALSE(host->property("sheet").value<QQuickItem *>());
}

// The updater gets no framework here; finding and losing an update are reported to it by hand. It
// is declared before the dashboard, so it outlives the view that holds a pointer to it.
TEST(StatusDashboardView, TheUpdateBannerShowsTheFoundVersionAndWaitsUntilItMayOpen)
{
    KlarintoUpdater updater(false, true);
    Dashboard d(readyInputs(), &updater);
    ASSERT_TRUE(d.view->rootObject());
    d.view->show();
    EXPECT_FALSE(d.shows("updateBanner"));

    // The spaces around the version must be gone from the banner's text: " 2.1 " is shown as
    // "Klarinto 2.1 staat klaar."
    updater.didFindUpdate(QStringLiteral(" 2.1 "));
    ASSERT_TRUE(d.shows("updateBanner"));
    EXPECT_EQ(d.item("updateBanner")->property("detailText").toString(), QStringLiteral("Klarinto 2.1 staat klaar."));
    // No check may start: the banner stays, its button does not work.
    EXPECT_FALSE(d.item("openUpdateButton")->isEnabled());

    // A later check without a result withdraws the version found earlier, and the banner goes with
    // it.
    updater.didNotFindUpdate();
    EXPECT_FALSE(d.shows("updateBanner"));
}
