// The term-correction sheet, the legal-document sheet, the way sheets are presented and the
// word-correction panel, over the real controller where they act on it.
#include "ui/bundled_assets.h"
#include "ui/legal_and_updates.h"
#include "ui/sheet_presenter.h"
#include "ui/term_correction_sheet.h"
#include "ui/word_correction_panel.h"

#include "dictation/dictation_world.h"
#include "platform/window_focus.h"
#include "writing/personal_dictionary_store.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace klarinto;
using namespace klarinto::testing;
using namespace std::chrono_literals;

namespace {

// The editor got "ik gebruik klarinto graag"; its recovery copy is what the sheet corrects.
struct DictatedWorld : World {
    // The field and keyboard switches are set before make() and before the dictation, so the whole
    // run already sees a field that is not settable and a keyboard that is not available.
    DictatedWorld()
    {
        field->settable = false;
        h.keyboard.available = false;
        make();
        dictate(finishes(QStringLiteral("ik gebruik klarinto graag")));
    }
};

// Searches the object tree below root by objectName, at any depth; root itself is not a candidate.
// findChild gives null when nothing matches, so the names used in the tests must equal the
// objectName values in the QML.
QQuickItem *child(QObject *root, const char *name)
{
    return root->findChild<QQuickItem *>(QLatin1String(name));
}

// Prepares the engine in its constructor, so it is ready before any QML loads. Tests declare it
// ahead of the view, presenter or panel that uses it; locals are destroyed in reverse order, so
// the engine outlives them.
struct Engine {
    QQmlEngine engine;
    Engine() { prepareEngine(engine); }
};

// Stands in for the window system: focusWindow() notes the request and at once makes that window
// the active one, so a focus request takes effect immediately and succeeds.
struct FakeWindowFocus final : WindowFocus {
    // Empty until a test sets it or focusWindow() runs. Setting it directly plays a user clicking
    // another window, because nothing is then added to requests.
    std::optional<quint64> active;
    // Kept in call order with repeats, so a test can check both which window was asked for and
    // that no extra request was made.
    QList<quint64> requests;
    std::optional<quint64> activeWindow() override { return active; }
    bool focusWindow(quint64 window) override
    {
        requests << window;
        active = window;
        return true;
    }
};

} // namespace

TEST(TermCorrectionSheet, BothApplyButtonsNeedATranscriptAndBothFieldsFilled)
{
    struct Row {
        const char *transcript, *heard, *preferred;
        bool enabled;
    };
    // The transcript is only checked for being empty, while the two fields must hold something
    // besides whitespace. So "   " as transcript passes, but " \n " as heard form or "\t " as
    // spelling keeps the buttons off.
    const Row rows[] = {
        {"ik gebruik klarinto", "klarinto", "Klarinto", true},
        {"", "klarinto", "Klarinto", false},
        {"   ", "klarinto", "Klarinto", true}, // a transcript of spaces still counts
        {"tekst", " \n ", "Klarinto", false},
        {"tekst", "klarinto", "\t ", false},
    };
    for (const Row &row : rows) {
        // A new model for each row, so no text from the previous row can enable the buttons.
        TermCorrectionSheetModel sheet;
        sheet.setTranscript(QString::fromUtf8(row.transcript));
        sheet.setHeardAs(QString::fromUtf8(row.heard));
        sheet.setPreferredSpelling(QString::fromUtf8(row.preferred));
        EXPECT_EQ(sheet.canApplyCorrection(), row.enabled)
            << row.transcript << "|" << row.heard << "|" << row.preferred;
    }
}

TEST(TermCorrectionSheet, AFormNotInTheRecoveryTextWarnsAndTouchesNothing)
{
    DictatedWorld w;
    // Held as its own copy, to compare with the controller's text after both attempts.
    const QString before = w.h.controller->transcript();
    TermCorrectionSheetModel sheet(termCorrectionActions(*w.h.controller));
    // The test never calls setTranscript() itself; the sheet is left to get its text through this
    // binding to the controller.
    bindTermCorrectionSheet(sheet, *w.h.controller);
    // The spy must exist before the buttons are used, since it only counts signals emitted after
    // it is made.
    QSignalSpy dismissed(&sheet, &TermCorrectionSheetModel::dismissRequested);
    // Both fields are filled, so the form is complete and the refusal comes from the text:
    // "onbekend" is not one of the four dictated words.
    sheet.setHeardAs(QStringLiteral("onbekend"));
    sheet.setPreferredSpelling(QStringLiteral("Iets"));

    // Remembering is tried first because it could do the most damage: a form that is not in the
    // text must also leave no rule behind, which the empty dictionary below confirms.
    sheet.applyAndRemember();
    EXPECT_EQ(sheet.validationMessage(), TermCorrectionSheetModel::notInRecoveryTextMessage);
    sheet.applyOnce();
    EXPECT_TRUE(sheet.hasValidationMessage());
    EXPECT_EQ(dismissed.count(), 0);
    EXPECT_EQ(w.h.controller->transcript(), before);
    EXPECT_TRUE(w.h.controller->personalDictionaryStore().entries().empty());
    // Editing the fields leaves the warning up.
    sheet.setHeardAs(QStringLiteral("klarinto"));
    EXPECT_TRUE(sheet.hasValidationMessage());
}

TEST(TermCorrectionSheet, OnceKeepsTheControllersMessageAndRememberAlsoLearnsTheRule)
{
    {
        // Each block builds its own world, so the correction made in the first block touches
        // neither the text nor the dictionary of the second.
        DictatedWorld w;
        TermCorrectionSheetModel sheet(termCorrectionActions(*w.h.controller));
        bindTermCorrectionSheet(sheet, *w.h.controller);
        QSignalSpy dismissed(&sheet, &TermCorrectionSheetModel::dismissRequested);
        sheet.setHeardAs(QStringLiteral("klarinto"));
        sheet.setPreferredSpelling(QStringLiteral("Klarinto"));
        sheet.applyOnce();
        EXPECT_EQ(dismissed.count(), 1);
        // contains() is case-sensitive by default, so the dictated "klarinto" does not satisfy
        // this; the capital must have come from the correction.
        EXPECT_TRUE(w.h.controller->transcript().contains(QStringLiteral("Klarinto")));
        EXPECT_TRUE(w.h.controller->insertionMessage().startsWith(QStringLiteral("Eenmalig toegepast")));
        // Applying once changes the text but must leave no rule for later dictations.
        EXPECT_TRUE(w.h.controller->personalDictionaryStore().entries().empty());
    }
    {
        DictatedWorld w;
        TermCorrectionSheetModel sheet(termCorrectionActions(*w.h.controller));
        bindTermCorrectionSheet(sheet, *w.h.controller);
        QSignalSpy dismissed(&sheet, &TermCorrectionSheetModel::dismissRequested);
        sheet.setHeardAs(QStringLiteral("klarinto"));
        sheet.setPreferredSpelling(QStringLiteral("Klarinto"));
        // Index 1 is the brand category, as the stored entry shows below. A new sheet starts on
        // term, so an entry with brand proves that the choice was passed on.
        sheet.setCategoryIndex(1);
        sheet.applyAndRemember();
        EXPECT_EQ(dismissed.count(), 1);
        EXPECT_EQ(w.h.controller->insertionMessage(),
                  QStringLiteral("Voor deze keer toegepast en lokaal onthouden voor volgende dictaties."));
        const auto &entries = w.h.controller->personalDictionaryStore().entries();
        // A fatal check, because front() on an empty list below would be undefined.
        ASSERT_EQ(entries.size(), 1);
        EXPECT_EQ(entries.front().preferredSpelling, QStringLiteral("Klarinto"));
        EXPECT_EQ(entries.front().category, PersonalDictionaryCategory::brand);
    }
}

TEST(TermCorrectionSheet, ARefusedRuleWarnsAndKeepsTheSheetOpen)
{
    int messages = 0;
    TermCorrectionActions actions;
    // The text step succeeds for whatever it is given and only the learning step refuses, so the
    // warning below can be traced to the refused rule.
    actions.applyToRecoveryText = [](const QString &, const QString &, PersonalDictionaryCategory) { return true; };
    actions.learnCorrection = [](const QString &, const QString &, PersonalDictionaryCategory) { return false; };
    actions.showInsertionMessage = [&messages](const QString &) { ++messages; };
    TermCorrectionSheetModel sheet(actions);
    QSignalSpy dismissed(&sheet, &TermCorrectionSheetModel::dismissRequested);
    // There is no controller here to supply a transcript, and without one the form would not count
    // as complete. That "a" does not occur in "tekst" is no obstacle, as the stub accepts any
    // form.
    sheet.setTranscript(QStringLiteral("tekst"));
    sheet.setHeardAs(QStringLiteral("a"));
    sheet.setPreferredSpelling(QStringLiteral("b"));
    sheet.applyAndRemember();
    EXPECT_TRUE(sheet.hasValidationMessage());
    // Changing the text succeeded, yet a refused rule must not be reported as a finished
    // correction: no insertion message and no request to close.
    EXPECT_EQ(messages, 0);
    EXPECT_EQ(dismissed.count(), 0);
}

TEST(TermCorrectionSheet, TheViewFollowsTheModel)
{
    Engine e;
    TermCorrectionSheetModel sheet;
    QQuickView view(&e.engine, nullptr);
    // Initial properties have to be given before setSource(), which creates the root object with
    // them. Set later, the bindings would first run without a model.
    view.setInitialProperties({{QStringLiteral("model"), QVariant::fromValue(&sheet)}});
    view.setSource(QUrl(QStringLiteral("qrc:/Klarinto/TermCorrectionSheet.qml")));
    // A fatal check: if the QML failed to load, rootObject() would be null and each lookup below
    // would fail with it.
    ASSERT_EQ(view.status(), QQuickView::Ready);
    QObject *root = view.rootObject();
    EXPECT_TRUE(child(root, "cancelButton")->isEnabled());
    EXPECT_FALSE(child(root, "applyOnceButton")->isEnabled());
    EXPECT_FALSE(child(root, "rememberButton")->isEnabled());
    // QQuickItem::isVisible() depends on the item and its parent items, not on the window, so the
    // view never has to be shown for these checks.
    EXPECT_FALSE(child(root, "validationMessage")->isVisible());

    sheet.setTranscript(QStringLiteral("tekst"));
    // Setting the text property from code does not emit textEdited, which a text field sends only
    // for user edits. The signal is therefore emitted by hand on the next line, after the text is
    // in place, so that the handler reads the new value.
    child(root, "heardAsField")->setProperty("text", QStringLiteral("tekst"));
    QMetaObject::invokeMethod(child(root, "heardAsField"), "textEdited");
    // This field is filled through the model instead, so the buttons below must react to a model
    // change as well as to typing.
    sheet.setPreferredSpelling(QStringLiteral("Tekst"));
    EXPECT_EQ(sheet.heardAs(), QStringLiteral("tekst"));
    EXPECT_TRUE(child(root, "applyOnceButton")->isEnabled());
    EXPECT_TRUE(child(root, "rememberButton")->isEnabled());
    sheet.applyOnce(); // no controller behind it: the correction does not apply
    EXPECT_TRUE(child(root, "validationMessage")->isVisible());
}

TEST(SheetPresenter, ASheetWiderThanItsHostGetsATransientWindowElseItSitsInsideTheHost)
{
    Engine e;
    DictatedWorld w;
    SheetPresenter presenter(e.engine);
    QSignalSpy dismissed(&presenter, &SheetPresenter::dismissed);

    // Either way the keyboard starts in the sheet's first field and goes back to the control of
    // the host that had it.
    const auto focusedButton = [](QQuickWindow &window) {
        // Passing the content item makes it both the visual parent and the owner, so the button
        // goes when its window goes.
        auto *button = new QQuickItem(window.contentItem());
        button->setActiveFocusOnTab(true);
        // Gives the window an active focus item before the sheet opens; that is the item the
        // presenter must return to afterwards.
        button->forceActiveFocus();
        return button;
    };
    QQuickWindow panel;
    // 320 is narrower than the sheet's 520, so the sheet cannot fit inside and gets its own
    // window.
    panel.resize(320, 480);
    QQuickItem *panelButton = focusedButton(panel);
    presentTermCorrectionSheet(presenter, &panel, *w.h.controller);
    ASSERT_TRUE(presenter.isPresented());
    ASSERT_TRUE(presenter.sheetWindow());
    EXPECT_EQ(presenter.sheetWindow()->transientParent(), &panel);
    EXPECT_EQ(presenter.sheetWindow()->width(), 520);
    EXPECT_EQ(presenter.sheetWindow()->activeFocusItem(), child(presenter.sheet(), "heardAsField"));
    // "Annuleer" ends the presentation.
    QPointer<QQuickWindow> sheetWindow = presenter.sheetWindow();
    QMetaObject::invokeMethod(child(presenter.sheet(), "cancelButton"), "clicked");
    QCoreApplication::processEvents();
    // processEvents() does not run deleteLater() requests made outside an event loop, so they are
    // delivered explicitly. Without this the window could still exist at the check below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(presenter.isPresented());
    EXPECT_FALSE(sheetWindow);
    EXPECT_EQ(dismissed.count(), 1);
    EXPECT_EQ(panel.activeFocusItem(), panelButton);

    QQuickWindow mainWindow;
    // 1040 leaves room for the 520 wide sheet, so the same presenter now places it in the host and
    // sheetWindow() stays null.
    mainWindow.resize(1040, 780);
    QQuickItem *mainButton = focusedButton(mainWindow);
    presentTermCorrectionSheet(presenter, &mainWindow, *w.h.controller);
    ASSERT_TRUE(presenter.isPresented());
    EXPECT_FALSE(presenter.sheetWindow());
    EXPECT_EQ(presenter.sheet()->window(), &mainWindow);
    EXPECT_EQ(mainWindow.activeFocusItem(), child(presenter.sheet(), "heardAsField"));
    // Every opening starts empty, on the controller's transcript.
    auto *model = presenter.sheet()->property("model").value<TermCorrectionSheetModel *>();
    // value() gives null when the property holds some other type, so stop here before the model is
    // used.
    ASSERT_TRUE(model);
    EXPECT_TRUE(model->heardAs().isEmpty());
    EXPECT_EQ(model->category(), PersonalDictionaryCategory::term);
    model->setHeardAs(QStringLiteral("klarinto"));
    model->setPreferredSpelling(QStringLiteral("Klarinto"));
    EXPECT_TRUE(model->canApplyCorrection());
    // Clears the text while the sheet is open. Both fields are still filled, so the buttons can
    // only go off if the model follows the controller and did not just copy its text at opening.
    w.h.controller->clearTranscript();
    EXPECT_FALSE(model->canApplyCorrection());
    // Closing from code must give the focus back just as the cancel button did for the panel.
    presenter.dismiss();
    EXPECT_FALSE(presenter.isPresented());
    EXPECT_EQ(mainWindow.activeFocusItem(), mainButton);
}

// The one hold on the keyboard that every sheet and dialog uses: shown, the keyboard goes to its
// first control; Tab and Shift+Tab go round its controls only; the arrow and page keys scroll the
// view the focused control lies in, or the sheet's text; Escape is the sheet's only where it says
// so; gone, the keyboard is back on the control that opened it.
TEST(SheetScope, HoldsTheKeyboardWhileShownAndGivesItBack)
{
    // The scene is small enough to trace by hand: an opener outside the sheet, a button in it, a
    // list with a button of its own and a text view. Both scrolling views are 100 high with 1000
    // of content, so contentY runs from 0 to 900.
    Engine e;
    QQmlComponent component(&e.engine);
    component.setData(R"(
        import QtQuick
        import QtQuick.Controls.Basic
        import Klarinto
        Item {
            width: 400; height: 300
            property alias shown: sheet.shown
            property int escapes: 0
            Button { objectName: "opener"; text: "Open" }
            KlarintoSheetScope {
                id: sheet
                y: 50; width: 400; height: 250
                scrollTarget: text
                handlesEscape: true
                onEscapePressed: ++parent.escapes
                Button { objectName: "first"; text: "Sluit" }
                Flickable {
                    id: list
                    objectName: "list"
                    y: 40; width: 200; height: 100
                    contentHeight: 1000
                    Button { objectName: "inList"; text: "Rij" }
                }
                Flickable {
                    id: text
                    objectName: "text"
                    x: 220; y: 40; width: 150; height: 100
                    contentHeight: 1000
                }
            }
        })",
                      QUrl());
    // Used only as a window that has focus and takes keys; the scene is hung under its content
    // item instead of being loaded as a source.
    QQuickView view;
    // create() hands ownership to the caller. The pointer is declared after the view, so the scene
    // is destroyed before the window it is shown in.
    std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(component.create()));
    ASSERT_TRUE(root) << qPrintable(component.errorString());
    // Sets the visual parent only, not the QObject parent, so the unique_ptr stays the single
    // owner.
    root->setParentItem(view.contentItem());
    const auto item = [&](const char *name) { return child(root.get(), name); };
    // Sends the key straight to the window, which passes it to the item with focus, then lets
    // queued work finish. The result tells whether something took the key.
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QCoreApplication::sendEvent(&view, &event);
        QCoreApplication::processEvents();
        return event.isAccepted();
    };
    // Must come before the sheet is shown, since the item with focus at that moment is the one to
    // return to.
    item("opener")->forceActiveFocus();

    root->setProperty("shown", true);
    EXPECT_EQ(view.activeFocusItem(), item("first"));
    // Round and round, never back to the opener behind the sheet.
    for (const auto &[key, modifiers] : {std::pair{Qt::Key_Tab, Qt::NoModifier}, {Qt::Key_Backtab, Qt::ShiftModifier}})
        for (int i = 0; i < 4; ++i) {
            // The sheet has two controls that can take focus, so four presses go round twice in
            // each direction, passing the point where focus could slip out to the opener.
            press(key, modifiers);
            EXPECT_TRUE(view.activeFocusItem() == item("first") || view.activeFocusItem() == item("inList"))
                << i << ": " << qPrintable(view.activeFocusItem() ? view.activeFocusItem()->objectName() : "none");
        }
    // Outside a scrolling view the keys scroll the sheet's text; inside one, that view.
    item("first")->forceActiveFocus();
    // Each row continues from the one before: Down adds 40, PageDown adds 60 to reach 100, End
    // goes to 1000 - 100 = 900, Up takes off 40 to give 860, and Home returns to 0. Changing the
    // order changes the expected values.
    const struct {
        Qt::Key key;
        qreal textY;
    } rows[] = {{Qt::Key_Down, 40}, {Qt::Key_PageDown, 100}, {Qt::Key_End, 900}, {Qt::Key_Up, 860}, {Qt::Key_Home, 0}};
    for (const auto &row : rows) {
        EXPECT_TRUE(press(row.key));
        EXPECT_EQ(item("text")->property("contentY").toReal(), row.textY) << row.key;
    }
    item("inList")->forceActiveFocus();
    press(Qt::Key_PageDown);
    // The list was still at 0, so one page step of 60 lands on 60. The text view stays at the 0
    // where Home left it, which shows that the key moved one view only.
    EXPECT_EQ(item("list")->property("contentY").toReal(), 60);
    EXPECT_EQ(item("text")->property("contentY").toReal(), 0);
    // The sheet sets handlesEscape, so the key must reach its handler exactly once, even with the
    // focus inside the list.
    press(Qt::Key_Escape);
    EXPECT_EQ(root->property("escapes").toInt(), 1);

    root->setProperty("shown", false);
    EXPECT_EQ(view.activeFocusItem(), item("opener"));
}

TEST(LegalDocumentSheet, ShowsTheShippedTextUnderItsTitleAndCloses)
{
    Engine e;
    SheetPresenter presenter(e.engine);
    QQuickWindow settings;
    // Wide enough for this sheet to sit inside the host, which the missing sheet window below
    // confirms.
    settings.resize(760, 620);
    presentLegalDocument(presenter, &settings, KlarintoLegalDocument::privacy);
    ASSERT_TRUE(presenter.isPresented());
    EXPECT_FALSE(presenter.sheetWindow());
    const QString text = child(presenter.sheet(), "documentText")->property("text").toString();
    EXPECT_EQ(text, loadLegalDocumentText(KlarintoLegalDocument::privacy));
    // Needed beside the comparison above: if loading failed, both sides there could hold this same
    // failure text and still be equal.
    EXPECT_NE(text, QStringLiteral("Dit document kon niet worden geladen."));
    QMetaObject::invokeMethod(child(presenter.sheet(), "closeButton"), "clicked");
    QCoreApplication::processEvents();
    EXPECT_FALSE(presenter.isPresented());

    KlarintoLegalDocuments documents;
    EXPECT_EQ(documents.title(QStringLiteral("openSource")), QStringLiteral("Open-sourcelicenties"));
    // A key that is not known gives an empty title. The capital matters: "Privacy" is not accepted
    // as a key.
    EXPECT_TRUE(documents.title(QStringLiteral("Privacy")).isEmpty());
}

TEST(WordCorrectionPanel, TheFormStartsOverForEachNewRequestOnly)
{
    WordCorrectionPanelModel panel;
    // Kept in a variable so that the very same request, id included, can be presented a second
    // time below.
    const WordCorrectionRequest first{QUuid::createUuid(), QStringLiteral("klarinto")};
    panel.setPresentation(first, {});
    EXPECT_TRUE(panel.showsForm());
    EXPECT_EQ(panel.cardWidth(), 440);
    // A new form starts on the category shown as "Vakterm", which is term in the check near the
    // end.
    EXPECT_EQ(panel.categoryTitles().value(panel.categoryIndex()), QStringLiteral("Vakterm"));
    panel.setPreferredSpelling(QStringLiteral("Klar"));
    panel.setCategoryIndex(1);
    panel.confirm(); // refused: nothing behind it
    EXPECT_TRUE(panel.showsValidationError());

    panel.setPresentation(first, {}); // the same request again keeps what was typed
    EXPECT_EQ(panel.preferredSpelling(), QStringLiteral("Klar"));
    // No request but a message gives the narrower message card, 360 instead of 440.
    panel.setPresentation(std::nullopt, QStringLiteral("Er is geen tekst geselecteerd."));
    EXPECT_TRUE(panel.showsMessage());
    EXPECT_EQ(panel.cardWidth(), 360);
    EXPECT_EQ(panel.preferredSpelling(), QStringLiteral("Klar")) << "a message card does not reset the form";
    // Both the id and the word differ from the first request, so this counts as new: spelling,
    // category and the red error state all go back to their start values.
    panel.setPresentation(WordCorrectionRequest{QUuid::createUuid(), QStringLiteral("ander")}, {});
    EXPECT_TRUE(panel.preferredSpelling().isEmpty());
    EXPECT_EQ(panel.category(), PersonalDictionaryCategory::term);
    EXPECT_FALSE(panel.showsValidationError());
    EXPECT_EQ(panel.hintText(), WordCorrectionPanelModel::hint);
    EXPECT_EQ(panel.retryInstruction(),
              QStringLiteral("Selecteer een woord in een gewoon tekstveld en druk daarna op Ctrl+Alt+L."));
}

TEST(WordCorrectionPanel, ConfirmsThroughTheControllerAndHandsTheKeyboardBack)
{
    World w;
    w.field->value = QStringLiteral("ik zie klarinto");
    // Start and length: "ik zie " takes 7 characters and "klarinto" 8, so {7, 8} selects exactly
    // that word.
    w.field->selection = AccessibilityTextRange{7, 8};
    w.make();
    Engine e;
    FakeWindowFocus focus;
    // The window to return to. It has to be set before the shortcut, because showing the panel
    // makes the panel's own window the active one.
    focus.active = 7001; // the editor's window
    WordCorrectionPanelController panel(e.engine, focus, wordCorrectionActions(*w.h.controller));
    bindWordCorrectionPanel(panel, *w.h.controller);
    // The window already exists after construction, but stays hidden until there is something to
    // show.
    EXPECT_FALSE(panel.window()->isVisible());

    w.h.controller->handleDictionaryCorrectionShortcut();
    w.h.advance(100ms);
    ASSERT_TRUE(panel.window()->isVisible());
    const quint64 own = quint64(panel.window()->winId());
    // Exactly one request, for the panel itself: it takes the keyboard once when it appears.
    EXPECT_EQ(focus.requests, QList<quint64>{own});
    EXPECT_EQ(panel.model().selectedText(), QStringLiteral("klarinto"));

    // Only spaces: the red line, nothing sent.
    panel.model().setPreferredSpelling(QStringLiteral("   "));
    panel.model().confirm();
    EXPECT_EQ(panel.model().hintText(), QStringLiteral("Vul de juiste spelling in."));
    // The refused confirm leaves the correction pending in the controller, so the user can still
    // fill in the spelling and try again.
    EXPECT_TRUE(w.h.controller->hasSelectedTextCorrection());
    EXPECT_TRUE(panel.window()->isVisible());

    // The spaces around the word are deliberate: the field ends up with "ik zie Klarinto", so they
    // are trimmed off before the text is replaced.
    panel.model().setPreferredSpelling(QStringLiteral(" Klarinto "));
    panel.model().setCategoryIndex(1);
    panel.model().confirm();
    EXPECT_FALSE(panel.window()->isVisible());
    // The panel's window was still the active one at this point, so focus goes back to 7001, the
    // window that was active before it opened.
    EXPECT_EQ(focus.requests, (QList<quint64>{own, 7001}));
    // The replacement is not expected right after confirm(); the panel is gone and the editor has
    // focus first, and the field is read only after this time has passed.
    w.h.advance(500ms);
    EXPECT_EQ(w.fieldText(), QStringLiteral("ik zie Klarinto"));
    ASSERT_EQ(w.h.controller->personalDictionaryStore().entries().size(), 1);
    EXPECT_EQ(w.h.controller->personalDictionaryStore().entries().front().category, PersonalDictionaryCategory::brand);

    // A user who clicked into another window while the panel was up keeps that window.
    w.field->selection = AccessibilityTextRange{0, 2};
    w.h.controller->handleDictionaryCorrectionShortcut();
    w.h.advance(100ms);
    ASSERT_TRUE(panel.window()->isVisible());
    // Changes the active window without a request, after the panel took the focus. On closing, the
    // panel must see that it is no longer active and leave the focus alone.
    focus.active = 7002;
    // Counted after the panel's own request for focus, so that any further request can only come
    // from closing.
    const qsizetype before = focus.requests.size();
    panel.model().dismiss();
    EXPECT_FALSE(w.h.controller->hasSelectedTextCorrection());
    EXPECT_FALSE(panel.window()->isVisible());
    EXPECT_EQ(focus.requests.size(), before);
}

TEST(WordCorrectionPanel, TheViewShowsTheFormOrTheMessageCard)
{
    Engine e;
    FakeWindowFocus focus;
    int dismissals = 0;
    WordCorrectionActions actions;
    actions.dismiss = [&dismissals] { ++dismissals; };
    bool composites = true;
    // The lambda captures the variable by reference, so a test can switch compositing off later
    // with the same panel.
    WordCorrectionPanelController panel(e.engine, focus, actions, [&composites] { return composites; });
    QObject *root = panel.window()->rootObject();
    ASSERT_TRUE(root);
    panel.updateCorrectionPresentation(std::nullopt, QStringLiteral("Er is geen tekst geselecteerd."));
    EXPECT_TRUE(child(root, "messageCard")->isVisible());
    EXPECT_FALSE(child(root, "correctionForm")->isVisible());
    QMetaObject::invokeMethod(child(root, "closeButton"), "clicked");
    EXPECT_EQ(dismissals, 1);

    // Passes a request and a message together, to show which of the two wins.
    panel.updateCorrectionPresentation(WordCorrectionRequest{QUuid::createUuid(), QStringLiteral("klarinto")},
                                       QStringLiteral("oud bericht"));
    EXPECT_TRUE(child(root, "correctionForm")->isVisible()) << "a request goes before a message";
    EXPECT_FALSE(child(root, "messageCard")->isVisible());
    EXPECT_EQ(child(root, "selectedTextQuote")->property("text").toString(), QStringLiteral("klarinto"));
    // An empty mask means the window is not cut, so the margin around the card stays part of it.
    EXPECT_TRUE(panel.window()->mask().isEmpty());

    // Without a compositor the window is cut to the card: its shadow margin would show black.
    composites = false;
    // The new value is picked up by this update. The mask must then match the message card, whose
    // size differs from that of the form.
    panel.updateCorrectionPresentation(std::nullopt, QStringLiteral("Er is geen tekst geselecteerd."));
    const QQuickItem *card = child(root, "card");
    EXPECT_EQ(panel.window()->mask().boundingRect(),
              QRectF(card->x(), card->y(), card->width(), card->height()).toRect());
}
