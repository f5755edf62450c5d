/*
 * Runs the services that capture a selected word and replace it against fake ports and a virtual
 * clock, so no desktop is needed. A test changes what a fake program shows, owns or does when it
 * receives a shortcut, drives one capture or replacement to its end, then checks the outcome, the
 * shortcuts posted and the clipboard left behind. Capture is tried through Accessibility and
 * through the clipboard or primary selection; replacement builds on the clipboard capture and a
 * paste service that share the same fakes. A fake must therefore be set up before the call that is
 * driven, because the services read its state while they run.
 */
#include <gtest/gtest.h>

#include "async_driver.h"
#include "delivery/selected_text_services.h"
#include "fake_ports.h"

using namespace klarinto;
using namespace klarinto::testing;
using namespace std::chrono_literals;
namespace sm = klarinto::selection_messages;
using Copy = ClipboardCopyOutcome;

namespace {
// Serves as the process identifier throughout: of the program in front, of the focused field's
// program and of the primary selection's owner.
constexpr qint64 editor = 42;
// Two formats, one of them not text, so that comparing the contents with this list fails when only
// the plain text was put back.
const QList<ClipboardRepresentation> userClipboard = {{QStringLiteral("text/plain"), "van de gebruiker"},
                                                      {QStringLiteral("application/x-eigen"), "x"}};

// A complete set of fakes with the capture services wired to them. The services come after the
// fakes because members are built in order and these initialisers use the earlier ones. Tests make
// further worlds as locals when they need a clean start halfway through.
struct SelectionWorld {
    VirtualClock clock;
    FakeAccessibility ax;
    FakeApplications apps;
    FakeKeyboard keyboard;
    FakeClipboard clipboard;
    std::shared_ptr<FakeElement> field = fakeField(editor, QStringLiteral("de kat zit"), 0);
    SelectedTextClipboardCaptureService copyCapture{clipboard, apps, keyboard, ax, clock};
    AccessibilitySelectedTextCaptureService axCapture{ax, apps};

    SelectionWorld()
    {
        apps.add(editor, QStringLiteral("org.gnome.TextEditor")).name = QStringLiteral("Teksteditor");
        apps.frontmost = editor;
        ax.focused[editor] = field;
        // Location 3 and length 3 in "de kat zit" select "kat"; tests that expect another word or
        // no selection move this range or use another source.
        field->selection = AccessibilityTextRange{3, 3};
        // Counts as the user's copy and not as a write by the services, which is why tests can
        // expect zero writes afterwards.
        clipboard.userCopies(userClipboard);
    }
    // A target that puts its selection on the clipboard when it gets Control-C.
    void copiesOnControlC(const QString &selection)
    {
        // Replaces any earlier handler and keeps a pointer to this world, so the world must stay
        // where it is while shortcuts can still be posted.
        keyboard.onPost = [this, selection](SyntheticShortcut s) {
            if (s == SyntheticShortcut::copy)
                clipboard.userCopies({{QStringLiteral("text/plain"), selection.toUtf8()}});
        };
    }
    // An empty optional equals no outcome, so comparing the result with an expected Copy also
    // fails when driving yields nothing.
    std::optional<Copy> copy() { return driveToEnd(clock, copyCapture.captureViaCopy(editor)); }
};
// The world is a base of its own, apart from the test class, so that a test body can also create
// it as a plain local.
struct SelectionFixture : SelectionWorld, ::testing::Test {};
} // namespace

TEST_F(SelectionFixture, ReadsTheSelectionThroughAccessibilityOrSaysWhyNot)
{
    using K = AccessibilitySelectedTextCaptureService::Result::Kind;
    auto result = axCapture.captureNow();
    ASSERT_EQ(result.kind, K::selected);
    EXPECT_EQ(result.request->selectedText, QStringLiteral("kat"));
    EXPECT_EQ(result.request->targetApplicationName, QStringLiteral("Teksteditor"));
    EXPECT_EQ(result.request->targetProcessIdentifier, editor);

    // Each case changes one fresh world and states the kind, the message and the process expected
    // from it.
    struct Case {
        const char *name;
        std::function<void(SelectionWorld &)> setup;
        K kind;
        QString message;
        std::optional<qint64> pid;
    };
    // Unavailable results carry a message and no process. Clipboard results carry no message but
    // name the process to copy from, except when our own program is in front. In "spaces only" the
    // range 3, 3 falls inside the five spaces at 2 to 6, so nothing but spaces is selected.
    const std::vector<Case> cases = {
        {"untrusted", [](auto &w) { w.ax.trusted = false; }, K::unavailable, sm::notTrusted, {}},
        {"password",
         [](auto &w) {
             // The first role is that of an ordinary text field; only the second one marks it as a
             // password field.
             w.field->role = {accessibilityRoleTextField, accessibilityRoleSecureTextField};
         },
         K::unavailable,
         sm::secureField,
         {}},
        {"unknown role", [](auto &w) { w.field->role.reset(); }, K::unavailable, sm::unknownField, {}},
        {"spaces only", [](auto &w) { w.field->value = QStringLiteral("de     zit"); }, K::clipboard, {}, editor},
        {"121 characters",
         [](auto &w) {
             w.field->value = QString(130, QLatin1Char('a'));
             // The field holds 130 characters, so the range lies wholly inside it and the length
             // of the selection decides, not a range past the end.
             w.field->selection = AccessibilityTextRange{0, 121};
         },
         K::clipboard,
         {},
         editor},
        {"terminal",
         [](auto &w) {
             // "kat" is still selected in the field; the terminal role alone sends the capture to
             // the clipboard.
             w.field->role = AccessibilityRoleDescription{accessibilityRoleTerminal, {}};
         },
         K::clipboard,
         {},
         editor},
        {"no focus", [](auto &w) { w.ax.focused.clear(); }, K::clipboard, {}, editor},
        {"own program in front",
         [](auto &w) {
             w.apps.frontmost = w.apps.own;
             w.ax.focused.clear();
         },
         K::clipboard,
         {},
         std::nullopt},
    };
    for (const auto &c : cases) {
        // A new world for each case, so that a cleared focus or a changed role does not carry over
        // into the next one.
        SelectionWorld w;
        c.setup(w);
        const auto r = w.axCapture.captureNow();
        EXPECT_EQ(r.kind, c.kind) << c.name;
        EXPECT_EQ(r.message, c.message) << c.name;
        EXPECT_EQ(r.processIdentifier, c.pid) << c.name;
    }
}

TEST_F(SelectionFixture, CopiesTheSelectionAndPutsTheClipboardBack)
{
    copiesOnControlC(QStringLiteral("  woord \n"));
    // The outcome holds the trimmed word and, as its third value, the text exactly as copied,
    // spaces and line end included.
    EXPECT_EQ(copy(), Copy::copied(QStringLiteral("woord"), editor, QStringLiteral("  woord \n")));
    EXPECT_EQ(keyboard.posted, std::vector<SyntheticShortcut>{SyntheticShortcut::copy});
    EXPECT_EQ(clipboard.contents, userClipboard);

    SelectionWorld tooLong;
    tooLong.copiesOnControlC(QString(121, QLatin1Char('a')));
    EXPECT_EQ(tooLong.copy(), Copy::failed(sm::tooLong));
    // The copy had already replaced the user's clipboard when its length was refused, so it has to
    // be put back on this failure too.
    EXPECT_EQ(tooLong.clipboard.contents, userClipboard);

    // The target turns away a read stamped before its copy: the copy is read once fresh server
    // time has arrived, not at once.
    SelectionWorld late;
    late.clipboard.readsTurnedAwayUntilPrepared = true;
    late.clipboard.looksUntilPrepared = 3;
    late.copiesOnControlC(QStringLiteral("woord"));
    EXPECT_EQ(late.copy(), Copy::copied(QStringLiteral("woord"), editor));
    EXPECT_EQ(late.clipboard.contents, userClipboard);

    // The user's own copy has only just been made: what is put back is that copy, in all its
    // formats, not the clipboard before it.
    SelectionWorld justCopied;
    justCopied.clipboard.readsTurnedAwayUntilPrepared = true;
    justCopied.clipboard.looksUntilPrepared = 3;
    // This older copy is the one that must not return: a save made too early would put "eerder"
    // back.
    justCopied.clipboard.userCopies({{QStringLiteral("text/plain"), "eerder"}});
    justCopied.clipboard.userCopies(userClipboard);
    justCopied.copiesOnControlC(QStringLiteral("woord"));
    EXPECT_EQ(justCopied.copy(), Copy::copied(QStringLiteral("woord"), editor));
    EXPECT_EQ(justCopied.clipboard.contents, userClipboard);

    SelectionWorld nothing; // no selection: the target copies nothing
    EXPECT_EQ(nothing.copy(), Copy::failed(sm::nothingCopied));
    // The clipboard never changed, so there is nothing to restore, and a write would only replace
    // the user's own copy.
    EXPECT_EQ(nothing.clipboard.writes, 0);
}

TEST_F(SelectionFixture, ClipboardOwnersThatDoNotAnswerStopTheCopy)
{
    // The user's clipboard cannot be saved: no Control-C may replace it.
    clipboard.ownerHangs = true;
    copiesOnControlC(QStringLiteral("woord"));
    EXPECT_EQ(copy(), Copy::failed(sm::clipboardUnreadable));
    EXPECT_TRUE(keyboard.posted.empty());
    EXPECT_EQ(clipboard.writes, 0);

    // The target copied but does not hand its copy over: the user's clipboard still comes back.
    SelectionWorld mute;
    // The owner starts to hang only after the copy, so saving the user's clipboard beforehand
    // still succeeds and there is something to put back.
    mute.keyboard.onPost = [&mute](SyntheticShortcut) {
        mute.clipboard.userCopies({{QStringLiteral("text/plain"), "woord"}});
        mute.clipboard.ownerHangs = true;
    };
    EXPECT_EQ(mute.copy(), Copy::failed(sm::notReadable));
    EXPECT_EQ(mute.clipboard.contents, userClipboard);

    // The target owns the primary selection but never hands it over: no Control-C to it either,
    // where its field shows a selection and where it is a terminal without Accessibility.
    SelectionWorld selecting;
    SelectionWorld xterm;
    // With no focused field there is no role to go by; the window class is what tells that this is
    // a terminal.
    xterm.apps.running[editor].windowClass = QStringLiteral("XTerm");
    xterm.ax.focused.remove(editor);
    for (SelectionWorld *world : {&selecting, &xterm}) {
        world->clipboard.primary = QStringLiteral("woord");
        world->clipboard.primaryOwner = editor;
        world->clipboard.primaryOwnerHangs = true;
        // Control-C would have worked here, so a capture that fell back on it would succeed and
        // show up as a wrong outcome.
        world->copiesOnControlC(QStringLiteral("woord"));
        EXPECT_EQ(world->copy(), Copy::failed(sm::notReadable));
        // One read is enough to give up; asking an owner that hangs again would only add to the
        // wait.
        EXPECT_EQ(world->clipboard.primaryReads, 1);
        EXPECT_TRUE(world->keyboard.posted.empty());
        EXPECT_EQ(world->clipboard.writes, 0);
    }
}

TEST_F(SelectionFixture, ReadsThePrimarySelectionAndNeverSendsControlCToATerminal)
{
    // The field shows "kat" as selected while the primary selection says " woord ", so the result
    // shows which of the two was read.
    clipboard.primary = QStringLiteral(" woord ");
    clipboard.primaryOwner = editor;
    EXPECT_EQ(copy(), Copy::copied(QStringLiteral("woord"), editor, QStringLiteral(" woord ")));
    EXPECT_TRUE(keyboard.posted.empty());

    SelectionWorld terminal;
    terminal.field->role = AccessibilityRoleDescription{accessibilityRoleTerminal, {}};
    terminal.clipboard.primary = QStringLiteral("ls");
    terminal.clipboard.primaryOwner = 7; // owned by another program: not this terminal's selection
    EXPECT_EQ(terminal.copy(), Copy::failed(sm::nothingCopied));
    EXPECT_TRUE(terminal.keyboard.posted.empty());
}

TEST_F(SelectionFixture, TrustsThePrimarySelectionOnlyWhereTheFieldShowsASelectionOrNothingElseCan)
{
    // The user deselected the word; the program keeps owning the primary selection.
    field->selection = AccessibilityTextRange{10, 0};
    // The caret is at 10, the end of "de kat zit", so the field contradicts this leftover
    // selection and it may not be used.
    clipboard.primary = QStringLiteral("kat");
    clipboard.primaryOwner = editor;
    EXPECT_EQ(copy(), Copy::failed(sm::nothingCopied)); // Control-C copied nothing
    EXPECT_EQ(keyboard.posted, std::vector<SyntheticShortcut>{SyntheticShortcut::copy});

    SelectionWorld terminal; // a terminal with Accessibility gets no key either way
    terminal.field->role = AccessibilityRoleDescription{accessibilityRoleTerminal, {}};
    terminal.field->selection = AccessibilityTextRange{0, 0};
    terminal.clipboard.primary = QStringLiteral("ls");
    terminal.clipboard.primaryOwner = editor;
    EXPECT_EQ(terminal.copy(), Copy::failed(sm::nothingCopied));
    EXPECT_TRUE(terminal.keyboard.posted.empty());

    // A terminal without Accessibility: the selection it owns is read before any field is asked.
    SelectionWorld xterm;
    xterm.apps.running[editor].windowClass = QStringLiteral("XTerm");
    xterm.ax.focused.remove(editor);
    xterm.clipboard.primary = QStringLiteral(" woord\n");
    xterm.clipboard.primaryOwner = editor;
    EXPECT_EQ(xterm.copy(), Copy::copied(QStringLiteral("woord"), editor, QStringLiteral(" woord\n")));
    // Only the owner changes between the two captures, so ownership alone decides whether the text
    // is taken. The checks below cover both runs.
    xterm.clipboard.primaryOwner = 7;
    EXPECT_EQ(xterm.copy(), Copy::failed(sm::nothingCopied));
    EXPECT_TRUE(xterm.keyboard.posted.empty());
    EXPECT_EQ(xterm.clipboard.writes, 0);
}

TEST_F(SelectionFixture, NeverCopiesFromAPasswordFieldOrItself)
{
    field->role = AccessibilityRoleDescription{accessibilityRoleTextField, accessibilityRoleSecureTextField};
    // The secret is within reach through the primary selection, so the refusal must come from the
    // field's role before that text is used.
    clipboard.primary = QStringLiteral("geheim");
    clipboard.primaryOwner = editor;
    EXPECT_EQ(copy(), Copy::failed(sm::noSafeField));
    EXPECT_TRUE(keyboard.posted.empty());
    EXPECT_EQ(driveToEnd(clock, copyCapture.captureViaCopy(apps.own)), Copy::failed(sm::selectFirst));
}

TEST_F(SelectionFixture, ReplacesDirectlyOrAfterProvingTheSelectionByCopy)
{
    ClipboardRecoveryService recovery(clipboard, apps, keyboard, ax, clock);
    // Uses the same capture and paste services as a dictation would, so one set of fakes sees the
    // proof of the selection as well as the paste.
    SelectedTextReplacementService replacement(copyCapture, recovery, ax, apps);
    const SelectedTextCorrectionRequest kat{QUuid::createUuid(), QStringLiteral("kat"), {}, editor};
    EXPECT_EQ(driveToEnd(clock, replacement.replace(kat, QStringLiteral("poes"))),
              ClipboardPasteOutcome::pasted(editor));
    // No handler answers shortcuts in this world, so the field can only have changed by a direct
    // write over the range 3, 3.
    EXPECT_EQ(field->value, QStringLiteral("de poes zit"));

    // The user selected another word meanwhile: nothing is written.
    field->selection = AccessibilityTextRange{0, 2};
    // The range 0, 2 now holds "de", which is not the "kat" of the request.
    EXPECT_EQ(driveToEnd(clock, replacement.replace(kat, QStringLiteral("hond"))),
              ClipboardPasteOutcome::failed(insertion_messages::selectionChanged));
    EXPECT_EQ(field->value, QStringLiteral("de poes zit"));

    // A terminal takes the clipboard route: the selection is re-read, then pasted over.
    SelectionWorld t;
    t.apps.running[editor].bundleIdentifier = QStringLiteral("org.gnome.Terminal");
    t.clipboard.primary = QStringLiteral("kat");
    t.clipboard.primaryOwner = editor;
    // Stands in for a terminal taking the paste: it counts as a request for the clipboard's text,
    // which lands at the end of the line and does not replace the selected word.
    t.keyboard.onPost = [&t](SyntheticShortcut) {
        ++t.clipboard.requests;
        t.field->value->append(t.clipboard.text().value_or(QString()));
    };
    ClipboardRecoveryService tRecovery(t.clipboard, t.apps, t.keyboard, t.ax, t.clock);
    SelectedTextReplacementService tReplacement(t.copyCapture, tRecovery, t.ax, t.apps);
    EXPECT_EQ(driveToEnd(t.clock, tReplacement.replace(kat, QStringLiteral("poes"))),
              ClipboardPasteOutcome::pasted(editor, true, true));
    // No Control-C was sent: the word was proved from the primary selection, and the paste is the
    // only shortcut.
    EXPECT_EQ(t.keyboard.posted, std::vector<SyntheticShortcut>{SyntheticShortcut::terminalPaste});
    EXPECT_EQ(t.clipboard.contents, userClipboard);

    // The re-read selection is the same word in another normalisation form: still the same.
    SelectionWorld nfd;
    nfd.apps.running[editor].bundleIdentifier = QStringLiteral("org.gnome.Terminal");
    nfd.clipboard.primary = QStringLiteral("cafe\u0301");
    nfd.clipboard.primaryOwner = editor;
    nfd.keyboard.onPost = [&nfd](SyntheticShortcut) { ++nfd.clipboard.requests; };
    ClipboardRecoveryService nfdRecovery(nfd.clipboard, nfd.apps, nfd.keyboard, nfd.ax, nfd.clock);
    SelectedTextReplacementService nfdReplacement(nfd.copyCapture, nfdRecovery, nfd.ax, nfd.apps);
    const SelectedTextCorrectionRequest cafe{QUuid::createUuid(), QStringLiteral("caf\u00e9"), {}, editor};
    EXPECT_EQ(driveToEnd(nfd.clock, nfdReplacement.replace(cafe, QStringLiteral("Caf\u00e9"))).value().kind,
              ClipboardPasteOutcome::Kind::pasted);

    // A program that takes the clipboard route, with the space before the word selected along
    // with it: the re-copy proves the word, and the paste keeps the space.
    SelectionWorld spaced;
    spaced.ax.toolkits[editor] = QStringLiteral("Chromium");
    // Location 2 and length 4 select " kat", with the space in front.
    spaced.field->selection = AccessibilityTextRange{2, 4};
    spaced.keyboard.onPost = [&spaced](SyntheticShortcut s) {
        FakeElement &f = *spaced.field;
        const AccessibilityTextRange range = *f.selection;
        // Copies what the range covers now, so the proof of the word depends on the field's real
        // selection and not on a fixed text.
        if (s == SyntheticShortcut::copy)
            spaced.clipboard.userCopies(
                {{QStringLiteral("text/plain"), f.value->mid(range.location, range.length).toUtf8()}});
        if (s != SyntheticShortcut::paste) return;
        ++spaced.clipboard.requests;
        const QString pasted = spaced.clipboard.text().value_or(QString());
        f.value->replace(range.location, range.length, pasted);
        // Puts the caret behind the pasted text, as an editor does: " poes" has five characters,
        // so it moves from 2 to 7 with nothing selected.
        f.selection = AccessibilityTextRange{range.location + pasted.size(), 0};
    };
    ClipboardRecoveryService spacedRecovery(spaced.clipboard, spaced.apps, spaced.keyboard, spaced.ax, spaced.clock);
    SelectedTextReplacementService spacedReplacement(spaced.copyCapture, spacedRecovery, spaced.ax, spaced.apps);
    EXPECT_EQ(driveToEnd(spaced.clock, spacedReplacement.replace(kat, QStringLiteral("poes"))),
              ClipboardPasteOutcome::pasted(editor));
    // The paste replaced " kat" as a whole, so the single space here shows that the space went
    // along with the new word.
    EXPECT_EQ(spaced.field->value, QStringLiteral("de poes zit"));
    EXPECT_EQ(spaced.clipboard.contents, userClipboard);

    // A deselected word in a program that takes the clipboard route: its stale primary selection
    // proves nothing, and nothing is pasted at the caret.
    SelectionWorld stale;
    stale.ax.toolkits[editor] = QStringLiteral("Chromium");
    stale.field->selection = AccessibilityTextRange{10, 0};
    stale.clipboard.primary = QStringLiteral("kat");
    stale.clipboard.primaryOwner = editor;
    ClipboardRecoveryService staleRecovery(stale.clipboard, stale.apps, stale.keyboard, stale.ax, stale.clock);
    SelectedTextReplacementService staleReplacement(stale.copyCapture, staleRecovery, stale.ax, stale.apps);
    EXPECT_EQ(driveToEnd(stale.clock, staleReplacement.replace(kat, QStringLiteral("poes"))),
              ClipboardPasteOutcome::failed(insertion_messages::selectionChanged));
    // Control-C was tried and copied nothing, and no paste followed; a paste would have put "poes"
    // at the caret behind "zit".
    EXPECT_EQ(stale.keyboard.posted, std::vector<SyntheticShortcut>{SyntheticShortcut::copy});
    EXPECT_EQ(stale.field->value, QStringLiteral("de kat zit"));
}
