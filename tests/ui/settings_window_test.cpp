// The settings window as rendered: which rows each state shows, the confirmations and the legal
// sheet, over real view models on fake permissions and a history in a temporary folder.
#include "ui/bundled_assets.h"
#include "ui/legal_and_updates.h"
#include "ui/models/local_ai_setup.h"
#include "ui/settings_window.h"

#include "fake_permission_probes.h"
#include "history/history_store_fakes.h"
#include "speech/whisper_model.h"
#include "support/fake_environment.h"
#include "support/in_memory_settings_store.h"
#include "support/task_wait.h"

#include <QAccessible>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace klarinto;

namespace {

// Stands in for the update framework. Setting canCheck does not announce itself: a test has to
// emit canCheckForUpdatesChanged as well before the window can notice.
struct FixedUpdates final : UpdateFramework {
    bool canCheck = false;
    int checks = 0;
    bool canCheckForUpdates() const override { return canCheck; }
    void checkForUpdates() override { ++checks; }
};

// Each test calls open() for a window on the fakes as they stand, then finds items by object name.
// The order of the members matters: the window is declared after the updater, history, permissions
// and engine it works on, so it is destroyed before them.
class SettingsWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Done once per test, before the first window; later calls of open() reuse the same
        // engine.
        prepareEngine(engine);
        settings.registerDefaults({{QStringLiteral("writingStyleLevel"), QStringLiteral("polished")}});
    }

    // Builds the window on the current fakes; `website` empty hides the web links.
    void open(bool updateChannel = false, QString website = QStringLiteral("https://klarinto.example"))
    {
        // The old window goes first because its model refers to the permissions and history
        // replaced below. This is what allows open() to be called several times in one test.
        window.reset();
        permissions = std::make_unique<PermissionManager>(
            probes, [](const QStringList &) { return true; }, environment);
        // Set before the refresh, so that the first answers already take the session into account.
        permissions->setDesktopSession(session);
        test::waitOn(permissions->refresh());
        history = std::make_unique<DictationHistoryStore>(keys, dir.filePath(QStringLiteral("history.json")));
        test::waitOn(history->settled());
        // The third argument is a factory for the framework. The updater owns what it makes, and
        // the fixture keeps a plain pointer to it for reading and steering.
        updater = std::make_unique<KlarintoUpdater>(false, updateChannel, [this](bool) {
            auto made = std::make_unique<FixedUpdates>();
            updates = made.get();
            return made;
        });
        auto model = std::make_unique<SettingsModel>(*permissions, *history, settings, std::move(website),
                                                     QStringLiteral("2.0"), QStringLiteral("310"));
        model->setRestartOnboarding([this] {
            ++restarts;
            return true;
        });
        window = std::make_unique<SettingsWindow>(engine, std::move(model), *updater);
    }

    // Searches the whole tree under the root and gives null when the name is missing or belongs to
    // something that is not a QQuickItem. Tests that use the result directly rely on the item
    // being there.
    QQuickItem *item(const char *name) const
    {
        return window->window()->rootObject()->findChild<QQuickItem *>(QLatin1String(name));
    }
    // For what item() cannot find, such as dialogs, which are objects but not visual items.
    QObject *object(const char *name) const
    {
        return window->window()->rootObject()->findChild<QObject *>(QLatin1String(name));
    }
    // Shown: the item and every ancestor visible.
    bool shows(const char *name) const
    {
        // An item that was never created counts as not shown, just like a hidden one, so tests
        // need not know which way the form leaves a row out.
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }
    // Emits the signal itself, with no mouse or position involved. It would reach a disabled or
    // hidden button too, so those states need checks of their own.
    static void click(QObject *button) { QMetaObject::invokeMethod(button, "clicked"); }

    QQmlEngine engine;
    QTemporaryDir dir;
    InMemorySettingsStore settings;
    FakeEnvironment environment;
    // The same values as the case named x11 further down; a test that needs another desktop
    // assigns it before open().
    DesktopSession session{false, true, DesktopFamily::other};
    std::shared_ptr<klarinto::testing::FakePermissionProbes> probes =
        std::make_shared<klarinto::testing::FakePermissionProbes>();
    std::shared_ptr<test::FakeKeyStore> keys = std::make_shared<test::FakeKeyStore>();
    std::unique_ptr<PermissionManager> permissions;
    std::unique_ptr<DictationHistoryStore> history;
    std::unique_ptr<KlarintoUpdater> updater;
    // Null until the updater's factory has run, and valid no longer than the updater that owns the
    // object, which the next open() replaces.
    FixedUpdates *updates = nullptr;
    std::unique_ptr<SettingsWindow> window;
    int restarts = 0;
};

TEST_F(SettingsWindowTest, AWindowOfItsOwnAtTheFormsSizeThatTheFormFollows)
{
    open();
    QQuickView *view = window->window();
    EXPECT_EQ(view->title(), QStringLiteral("Klarinto instellingen"));
    // The form's 520 by 620 with a margin of 16 on each side: 520 + 32 = 552 and 620 + 32 = 652.
    EXPECT_EQ(view->size(), QSize(552, 652));
    EXPECT_EQ(item("settingsForm")->size(), QSizeF(520, 620));
    // A tiling desktop sizes the window as it likes: the form keeps its margin and at most its
    // width, and scrolls.
    EXPECT_EQ(view->minimumSize(), QSize(480, 400));
    // At 480 by 400 the margins leave 448 by 368. At 900 the width stops at 520 and the form is
    // centred, (900 - 520) / 2 = 190, while the height still grows to 1000 - 32 = 968.
    const struct {
        QSize window;
        QRectF form;
    } rows[] = {{{480, 400}, {16, 16, 448, 368}}, {{900, 1000}, {190, 16, 520, 968}}};
    window->showAndActivate();
    for (const auto &row : rows) {
        view->resize(row.window);
        // The new size may reach the root item later than the call, so the geometry is read once
        // it has arrived.
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->rootObject()->size() == QSizeF(row.window); }));
        QQuickItem *form = item("settingsForm");
        EXPECT_EQ(QRectF(form->position(), form->size()), row.form) << row.window.width();
    }
    EXPECT_EQ(item("versionText")->property("text").toString(), QStringLiteral("2.0 (310)"));
}

TEST_F(SettingsWindowTest, ThePickersAreReachedByTabShowTheirFocusAndChangeByKeys)
{
    open();
    QQuickView *view = window->window();
    view->show();
    view->requestActivate();
    // Keys and focus depend on an active window, so nothing below would mean anything without it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view));
    // Presses Tab until the named item has the focus. The limit of 60 turns an unreachable picker
    // into a failure instead of an endless loop.
    const auto tabTo = [&](const char *name) {
        for (int presses = 0; presses < 60; ++presses) {
            QTest::keyClick(view, Qt::Key_Tab);
            QQuickItem *focused = view->activeFocusItem();
            if (focused && focused->objectName() == QLatin1String(name)) return focused;
        }
        ADD_FAILURE() << "Tab never reached " << name;
        // The cast is needed because both returns of the lambda must have the same type.
        return static_cast<QQuickItem *>(nullptr);
    };
    for (const char *name : {"schemePicker", "writingStylePicker"}) {
        QQuickItem *picker = tabTo(name);
        ASSERT_TRUE(picker);
        // Qt sets visualFocus for focus that came by the keyboard, which is why the picker is
        // reached by Tab and not focused from code.
        EXPECT_TRUE(picker->property("visualFocus").toBool()) << name;
        auto *background = picker->property("background").value<QQuickItem *>();
        ASSERT_TRUE(background);
        bool ringShown = false;
        // The ring is looked for among the background's children, since the background itself is
        // visible with or without focus. One visible child is enough.
        for (QQuickItem *part : background->childItems()) ringShown = ringShown || part->isVisible();
        EXPECT_TRUE(ringShown) << name << " draws no focus ring";
        // What a screen reader finds in it: the picker's name, and its value as plain text.
        QAccessibleInterface *reported = QAccessible::queryAccessibleInterface(picker);
        ASSERT_TRUE(reported);
        // A combo box can expose its inner text field as a child. An editable one without a name
        // would be announced as a nameless field, so none of the direct children may be both.
        for (int i = 0; i < reported->childCount(); ++i) {
            QAccessibleInterface *part = reported->child(i);
            EXPECT_FALSE(part->state().editable && part->text(QAccessible::Name).isEmpty())
                << name << " holds an unnamed editable text";
        }
    }
    // The writing style changes by the keys alone.
    const QString before = settings.stringValue(QStringLiteral("writingStyleLevel"));
    // Relies on the writing style being the last name in the loop: its picker still has the focus
    // and receives the key.
    QTest::keyClick(view, Qt::Key_Down);
    EXPECT_NE(settings.stringValue(QStringLiteral("writingStyleLevel")), before);
}

TEST_F(SettingsWindowTest, PermissionRowsRepairButtonsAndManualHelpFollowTheGrants)
{
    // Set before open(), whose refresh reads the probe.
    probes->accessibility = false;
    open();
    window->showAndActivate();
    EXPECT_TRUE(shows("guidedBlock"));
    EXPECT_EQ(item("guidedButton")->property("text").toString(), QStringLiteral("Open Toegankelijkheid"));
    EXPECT_TRUE(shows("accessibilityPermissionRepair"));
    // The microphone and the listening permission are not refused here, so neither gets a repair
    // button or help.
    EXPECT_FALSE(shows("microphonePermissionRepair"));
    EXPECT_TRUE(shows("accessibilityManualHelp"));
    EXPECT_FALSE(shows("listenEventManualHelp"));
    EXPECT_FALSE(item("accessibilityManualHelp")->property("isExpanded").toBool()) << "starts collapsed";
    // Opened by hand, so that the check at the end can tell a help made anew from the old one
    // kept.
    item("accessibilityManualHelp")->setProperty("isExpanded", true);

    // The repair goes through the manager, whose answer turns the row.
    probes->accessibilityAfterPrompt = true;
    // The probe's answer after the prompt has to be set before this click, because the click is
    // what prompts.
    click(item("accessibilityPermissionRepair"));
    QCoreApplication::processEvents();
    EXPECT_EQ(probes->calls, "promptAccessibility");
    EXPECT_FALSE(shows("guidedBlock"));
    EXPECT_FALSE(shows("accessibilityPermissionRepair"));
    EXPECT_FALSE(shows("accessibilityManualHelp")) << "the help goes with its permission";

    // Lost again: the help comes back collapsed.
    probes->accessibility = false;
    // No click this time: the change comes from the manager alone, and the window has to follow
    // it.
    test::waitOn(permissions->refresh());
    // Deferred deletions are not carried out by an ordinary processEvents call here. Without this
    // the old help could still be in the tree, and the search by name might return it instead of
    // the new one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the help made before
    ASSERT_TRUE(shows("accessibilityManualHelp"));
    EXPECT_FALSE(item("accessibilityManualHelp")->property("isExpanded").toBool());
}

// GNOME's Wayland without the shortcut portal hears only the custom shortcut that toggles
// hands-free dictation: the held shortcut and its instructions are not offered there.
TEST_F(SettingsWindowTest, TheShortcutRowsOfferOnlyKeysThatCanFire)
{
    // listenEvent is what the probe answers and the last two fields are what the window must show.
    // showsHoldRow also decides whether the description speaks of normal dictation.
    struct Case {
        const char *name;
        DesktopSession session;
        bool listenEvent;
        bool showsHoldRow;
        QStringList handsFreeKeys;
    };
    const QStringList holdKeyHandsFree{QStringLiteral("Rechter Ctrl"), QStringLiteral("spatie")};
    const QStringList toggle{QStringLiteral("Ctrl"), QStringLiteral("Alt"), QStringLiteral("spatie")};
    // The two GNOME cases have the same session and differ in the probe's answer alone, so it is
    // that answer and not the desktop's name that removes the hold row.
    const Case cases[] = {
        {"x11", {false, true, DesktopFamily::other}, true, true, holdKeyHandsFree},
        {"kde portal", {true, true, DesktopFamily::kde}, true, true, holdKeyHandsFree},
        {"gnome 43 custom shortcut", {true, true, DesktopFamily::gnome}, false, false, toggle},
        {"gnome 48 portal", {true, true, DesktopFamily::gnome}, true, true, holdKeyHandsFree},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Session and probe are set first because open() reads both while it builds the
        // permissions.
        session = c.session;
        probes->listenEvent = c.listenEvent;
        open();
        // Given after open(), since each window has a new model. The scheme is the same in all
        // cases, so the different hands-free keys come from the permissions.
        window->model().setShortcutTexts({DictationShortcutScheme::function, QStringLiteral("Rechter Ctrl")});
        // The window is not shown in this loop. That does not matter, since a QQuickItem's
        // visibility follows its parents and not the window.
        EXPECT_EQ(shows("holdShortcutRow"), c.showsHoldRow);
        EXPECT_EQ(object("handsFreeShortcutPill")->property("keys").toStringList(), c.handsFreeKeys);
        EXPECT_EQ(window->model().schemeDescription().contains(QLatin1String("Normaal dicteren")), c.showsHoldRow);
    }
}

TEST_F(SettingsWindowTest, UpdatesSectionFollowsTheChannel)
{
    open(false);
    window->showAndActivate();
    EXPECT_TRUE(shows("manualUpdateLabel"));
    EXPECT_FALSE(shows("checkForUpdatesButton"));

    open(true);
    window->showAndActivate();
    // A pointer here proves that the updater called its factory; the lines below use it directly.
    ASSERT_NE(updates, nullptr);
    EXPECT_FALSE(shows("manualUpdateLabel"));
    EXPECT_TRUE(shows("checkForUpdatesButton"));
    // Without permission to check, the button stays in its place but is disabled.
    EXPECT_FALSE(item("checkForUpdatesButton")->isEnabled());
    updates->canCheck = true;
    // The field was changed silently; this signal is what makes the button read it again.
    Q_EMIT updates->canCheckForUpdatesChanged();
    EXPECT_TRUE(item("checkForUpdatesButton")->isEnabled());
    click(item("checkForUpdatesButton"));
    EXPECT_EQ(updates->checks, 1);
}

TEST_F(SettingsWindowTest, WebLinksOnlyWithAConfiguredSite)
{
    open(false, QString());
    window->showAndActivate();
    EXPECT_FALSE(shows("privacyLink"));
    EXPECT_FALSE(shows("termsLink"));
    // The site is passed to the model when it is built, so a different one takes a new window.
    open(false, QStringLiteral("https://klarinto.example"));
    window->showAndActivate();
    EXPECT_TRUE(shows("supportLink"));
}

TEST_F(SettingsWindowTest, ConfirmationsCancelOrActAndCloseEitherWay)
{
    open();
    SettingsModel &model = window->model();
    window->showAndActivate();
    // Saved after the window was built, so the count below also shows that the form follows the
    // store.
    test::waitOn(
        history->saveHistory({DictationHistoryRecord::make(QUuid::createUuid(), QDateTime::currentDateTimeUtc(),
                                                           QStringLiteral("tekst"), 1, std::nullopt)},
                             false));
    EXPECT_EQ(item("recordCount")->property("text").toString(), QStringLiteral("1"));

    // The pointer serves both rounds below, so the dialog has to be the same object when it opens
    // a second time.
    QObject *dialog = object("historyClearDialog");
    ASSERT_NE(dialog, nullptr);
    click(item("clearHistoryButton"));
    EXPECT_TRUE(model.confirmsHistoryClear());
    EXPECT_TRUE(dialog->property("visible").toBool());
    // Searched within the dialog, because the dialogs use the same names for their buttons and a
    // search from the root could return another dialog's.
    click(dialog->findChild<QObject *>(QStringLiteral("cancelButton")));
    QCoreApplication::processEvents();
    EXPECT_FALSE(model.confirmsHistoryClear());
    // The record has to survive the cancelled round, or the confirmed one below would have nothing
    // to clear.
    EXPECT_EQ(history->records().size(), 1) << "Annuleer changes nothing";

    click(item("clearHistoryButton"));
    click(dialog->findChild<QObject *>(QStringLiteral("confirmButton")));
    // The confirmation merely starts the clearing; the count is read when the store has finished.
    test::waitOn(history->settled());
    EXPECT_FALSE(model.confirmsHistoryClear());
    EXPECT_EQ(item("recordCount")->property("text").toString(), QStringLiteral("0"));

    click(item("restartOnboardingButton"));
    QObject *restart = object("onboardingRestartDialog");
    EXPECT_TRUE(restart->property("visible").toBool());
    click(restart->findChild<QObject *>(QStringLiteral("confirmButton")));
    QCoreApplication::processEvents();
    EXPECT_EQ(restarts, 1);
    EXPECT_FALSE(model.confirmsOnboardingRestart());
}

TEST_F(SettingsWindowTest, LegalDocumentsOpenInASheetThatFreesItsFlagWhenClosed)
{
    open();
    SettingsModel &model = window->model();
    window->showAndActivate();
    click(item("privacyStatementButton"));
    ASSERT_TRUE(window->sheets().isPresented());
    EXPECT_EQ(window->sheets().sheet()->property("document").toString(), QStringLiteral("privacy"));
    // A sheet over the form, inside the window and clear of its edges, not a window of its own.
    EXPECT_FALSE(window->sheets().sheetWindow());
    EXPECT_EQ(window->sheets().sheet()->window(), window->window());
    // The margin counts twice, once for each side.
    EXPECT_LE(window->sheets().sheet()->width(), SettingsWindow::contentSize.width() - 2 * SheetPresenter::hostMargin);

    // Clicked while the privacy sheet is still open, so this replaces one sheet by another without
    // a dismissal between them.
    click(item("openSourceButton"));
    ASSERT_TRUE(window->sheets().isPresented());
    EXPECT_EQ(window->sheets().sheet()->property("document").toString(), QStringLiteral("openSource"));
    EXPECT_EQ(model.legalDocument(), QStringLiteral("openSource")) << "replacing a sheet is no closing";

    // Closed through the presenter and not through the model, whose flag has to follow. If it kept
    // "openSource", the next click would set the same value, no change would be seen and the sheet
    // would stay closed.
    window->sheets().dismiss();
    EXPECT_EQ(model.legalDocument(), QString());
    click(item("openSourceButton"));
    EXPECT_TRUE(window->sheets().isPresented()) << "the same document opens again";
    // Closing the window has to take the open sheet with it, since the sheet lives inside it.
    window->close();
    EXPECT_FALSE(window->sheets().isPresented());
    EXPECT_FALSE(window->isVisible());
}

// The privacy statement and the installation's texts name one download size, and it is the
// size of the files the installation fetches: the pinned weights, to a tenth of a gigabyte.
TEST(LegalDocumentTexts, PrivacyStatementNamesTheModelsRealDownloadSize)
{
    qint64 bytes = 0;
    for (const speech::PinnedFile &pin : speech::WhisperModelManifest::pinned().pinnedFiles) bytes += pin.size;
    // Decimal gigabytes, 1e9 bytes each, with one digit and the comma of the Dutch texts. A total
    // of 1,620,000,000 bytes, for example, gives 1.62, then "1.6" and finally "1,6".
    const QString size = QString::number(double(bytes) / 1e9, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(','));
    EXPECT_EQ(localModelDownloadSize, QStringLiteral("ongeveer %1 GB").arg(size));
    // The document is loaded as text and not built from the constant, so this fails when one of
    // them changes without the other.
    EXPECT_TRUE(loadLegalDocumentText(KlarintoLegalDocument::privacy).contains(localModelDownloadSize));
}

} // namespace
