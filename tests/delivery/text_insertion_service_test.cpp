/*
 * Runs the text insertion and undo services against in-memory fakes of Accessibility, the running
 * applications and the keyboard. Each insertion test prepares a fake field, asks for an insertion,
 * then checks the outcome along with what the field holds afterwards. A refusal is judged on its
 * message, its process id and whether the clipboard may be tried instead. The undo tests share the
 * same fakes, so an insertion made through the service can be handed to the undo service as its
 * target. All offsets into field text are UTF-16 units, which is why the sample text contains an
 * emoji.
 */
#include <gtest/gtest.h>

#include "delivery/text_insertion_service.h"
#include "fake_ports.h"

using namespace klarinto;
using namespace klarinto::testing;
namespace m = klarinto::insertion_messages;
using O = TextInsertionOutcome;

namespace klarinto {
// GoogleTest finds this printer through the argument's namespace, so it has to stay in klarinto
// beside the type. An outcome without a process id prints as -1.
void PrintTo(const TextInsertionOutcome &o, std::ostream *os)
{
    *os << (o.kind == TextInsertionOutcome::Kind::inserted ? "inserted " : "unavailable ")
        << o.processIdentifier.value_or(-1) << " \"" << o.message.toStdString() << "\" clipboard "
        << o.allowsClipboardRecovery;
}
} // namespace klarinto

namespace {
constexpr qint64 own = 1;
constexpr qint64 editor = 42;

// Kept apart from the GoogleTest fixture so that table tests can build a fresh world for each
// case.
struct InsertionWorld {
    FakeAccessibility ax;
    FakeApplications apps;
    // Five units: the letter at 0, the emoji at 1 and 2, the space at 3 and the b at 4. Caret 3
    // therefore sits between the emoji and the space.
    std::shared_ptr<FakeElement> field = fakeField(editor, QStringLiteral("a\U0001F600 b"), 3);

    // The defaults describe an insertion that succeeds; a test then breaks the one condition it is
    // about.
    InsertionWorld()
    {
        apps.own = own;
        apps.add(editor, QStringLiteral("org.gnome.TextEditor"));
        ax.focused[editor] = field;
    }
    // Without an expected text the call makes no claim about what is selected. The service is
    // built anew each time, so only the fakes carry state from one insertion to the next.
    O insert(const QString &text, std::optional<QString> expected = {}, const CancelToken &cancel = {})
    {
        TextInsertionService service(ax, apps);
        return service.insert(text, editor, expected, own, cancel);
    }
};

struct InsertionFixture : InsertionWorld, ::testing::Test {};
} // namespace

TEST_F(InsertionFixture, InsertsAtTheCaretAndReadsBack)
{
    // The emoji before the caret counts two UTF-16 units; the caret ends after the new text.
    const O outcome = insert(QStringLiteral("\u20ac\U0001F44D"));
    EXPECT_EQ(outcome, O::inserted(editor));
    EXPECT_EQ(field->value, QStringLiteral("a\U0001F600\u20ac\U0001F44D b"));
    // Caret 3 plus one unit for the euro sign and two for the emoji gives 6, with nothing
    // selected.
    EXPECT_EQ(field->selection, (AccessibilityTextRange{6, 0}));
    ASSERT_TRUE(outcome.insertion);
    // The record holds where the new text starts, not where the caret ended up; undo needs that
    // position to find the text again.
    EXPECT_EQ(outcome.insertion->location, 3);
}

TEST_F(InsertionFixture, ReplacesTheExpectedSelection)
{
    field->value = QStringLiteral("de kat zit");
    field->selection = AccessibilityTextRange{3, 3};
    EXPECT_EQ(insert(QStringLiteral("hond"), QStringLiteral("kat")), O::inserted(editor));
    EXPECT_EQ(field->value, QStringLiteral("de hond zit"));

    // A keyboard selection takes the space next to the word along; the word was captured without
    // it. The new word takes the old one's place and the space stays.
    field->selection = AccessibilityTextRange{2, 5};
    // Range 2 to 7 of "de hond zit" is " hond", one unit more than the expected word.
    const O outcome = insert(QStringLiteral("poes"), QStringLiteral("hond"));
    EXPECT_EQ(outcome, O::inserted(editor));
    EXPECT_EQ(field->value, QStringLiteral("de poes zit"));
    ASSERT_TRUE(outcome.insertion);
    // The record includes the kept space, because it describes the whole replaced range.
    EXPECT_EQ(outcome.insertion->text, QStringLiteral(" poes"));

    // Another word is another selection: no paste either.
    field->selection = AccessibilityTextRange{0, 2};
    EXPECT_EQ(insert(QStringLiteral("kat"), QStringLiteral("poes")),
              O::unavailable(m::selectionChanged, editor, false));
    EXPECT_EQ(field->value, QStringLiteral("de poes zit"));
}

// Where the outcome allows the clipboard it also names the editor's process; the refusals that
// rule the clipboard out here carry no process id.
TEST_F(InsertionFixture, RefusesWithTheRightMessageAndRoute)
{
    struct Case {
        const char *name;
        std::function<void(InsertionWorld &)> setup;
        O expected;
    };
    const std::vector<Case> cases = {
        {"not running", [](auto &f) { f.apps.running.remove(editor); }, O::unavailable(m::notRunning, {}, false)},
        {"not trusted", [](auto &f) { f.ax.trusted = false; }, O::unavailable(m::notTrusted, {}, false)},
        {"no focus", [](auto &f) { f.ax.focused.remove(editor); }, O::unavailable(m::noFocusedField, editor, true)},
        {"other process", [](auto &f) { f.field->pid = 7; }, O::unavailable(m::otherProcess, editor, true)},
        {"password",
         [](auto &f) {
             // The first half is that of an ordinary text field, so the second half has to be what
             // decides.
             f.field->role = {accessibilityRoleTextField, accessibilityRoleSecureTextField};
         },
         O::unavailable(m::secureField, {}, false)},
        {"role unreadable", [](auto &f) { f.field->role.reset(); }, O::unavailable(m::unverifiedField, {}, false)},
        {"terminal role",
         [](auto &f) {
             f.field->role = AccessibilityRoleDescription{accessibilityRoleTerminal, {}};
         },
         O::unavailable(m::clipboardRoute, editor, true)},
        {"terminal app", [](auto &f) { f.apps.running[editor].bundleIdentifier = QStringLiteral("XTerm"); },
         O::unavailable(m::clipboardRoute, editor, true)},
        {"chromium", [](auto &f) { f.ax.toolkits[editor] = QStringLiteral("Chromium"); },
         O::unavailable(m::clipboardRoute, editor, true)},
        {"electron beside executable",
         [](auto &f) {
             // The toolkit name is left alone here, so the file next to the executable is the only
             // sign of Electron.
             f.apps.filesByExecutable[f.apps.running[editor].executablePath] = {QStringLiteral("resources/app.asar")};
         },
         O::unavailable(m::clipboardRoute, editor, true)},
        {"no editable text", [](auto &f) { f.field->settable = false; },
         O::unavailable(m::noDirectInput, editor, true)},
        {"no value", [](auto &f) { f.field->value.reset(); }, O::unavailable(m::noDirectInput, editor, true)},
        {"no caret", [](auto &f) { f.field->selection.reset(); }, O::unavailable(m::noCaret, editor, true)},
        {"caret no range", [](auto &f) { f.field->malformedSelection = true; },
         O::unavailable(m::invalidCaret, editor, true)},
        {"terminal by window class",
         [](auto &f) {
             f.apps.running[editor].bundleIdentifier = QStringLiteral("debian-xterm");
             f.apps.running[editor].windowClass = QStringLiteral("XTerm");
         },
         O::unavailable(m::clipboardRoute, editor, true)},
        {"range past the end",
         [](auto &f) {
             // The range would end at 42 in a text of five units.
             f.field->selection = AccessibilityTextRange{2, 40};
         },
         O::unavailable(m::fieldChanged, editor, true)},
        {"typed between reads",
         [](auto &f) {
             // The text changes right after its first read, so a caret or selection read later no
             // longer belongs to it. The hook then removes itself, so it fires once.
             f.field->afterValueRead = [](FakeElement &e) {
                 e.value = QStringLiteral("getypt");
                 e.afterValueRead = nullptr;
             };
         },
         O::unavailable(m::fieldChanged, editor, true)},
        {"write refused", [](auto &f) { f.field->refusesWrites = true; },
         O::unavailable(m::writeRefused, editor, true)},
    };
    for (const auto &c : cases) {
        // Setups change the fakes for good, so sharing one world would let an earlier case cause a
        // later refusal.
        InsertionWorld f;
        c.setup(f);
        EXPECT_EQ(f.insert(QStringLiteral("tekst")), c.expected) << c.name;
        // Holds for the refused write too: the fake's counter must stay at zero when it turns a
        // write down.
        EXPECT_EQ(f.field->writes, 0) << c.name;
    }
}

TEST_F(InsertionFixture, RefusesBeforeLookingWhenTheTextIsEmptyOrTheTargetIsItself)
{
    ax.trusted = false; // would be the refusal if these looked any further
    EXPECT_EQ(insert(QString()), O::unavailable(m::emptyText, {}, false));
    TextInsertionService service(ax, apps);
    // Called directly because the helper always aims at the editor.
    EXPECT_EQ(service.insert(QStringLiteral("x"), own, {}, own), O::unavailable(m::ownProcess, {}, false));
    ax.trusted = true;
    EXPECT_EQ(insert(QStringLiteral("   ")), O::inserted(editor)); // spaces are text
}

TEST_F(InsertionFixture, ATruncatedInsertionIsTakenOutAndLeftToThePaste)
{
    // A toolkit that reads the length argument in other units keeps only part of the text.
    field->value = QStringLiteral("ab");
    field->selection = AccessibilityTextRange{1, 0};
    // Two of the three euro signs land, giving "a€€b"; the service has to notice the shortfall and
    // restore "ab".
    field->landedText = [](const QString &t) { return t.left(2); };
    EXPECT_EQ(insert(QStringLiteral("\u20ac\u20ac\u20ac")), O::unavailable(m::writeRefused, editor, true));
    EXPECT_EQ(field->value, QStringLiteral("ab"));

    // When it cannot be taken out again, pasting the same text would double it.
    field->value = QStringLiteral("ab");
    field->selection = AccessibilityTextRange{1, 0};
    // The field starts refusing writes while the first one lands, so "x" stays behind and the
    // removal fails.
    field->landedText = [this](const QString &t) {
        field->refusesWrites = true;
        return t.left(1);
    };
    const O outcome = insert(QStringLiteral("xyz"));
    EXPECT_EQ(outcome, O::unavailable(m::writeRefused, editor, false));
}

TEST_F(InsertionFixture, StopsAtACheckpointOnceCancelled)
{
    // Cancelled while the field is examined: the next checkpoint stops it before anything is written.
    const CancelToken cancel;
    // The hook cancels through its own copy of the token, so copies must share one cancelled
    // state.
    field->afterValueRead = [cancel](FakeElement &) { cancel.cancel(); };
    EXPECT_EQ(insert(QStringLiteral("x"), {}, cancel), O::unavailable(m::cancelled, editor, true));
    EXPECT_EQ(field->writes, 0);
}

namespace {
// The undo service works on the same fakes as the insertion, so it sees the field the insertion
// changed.
struct UndoWorld : InsertionWorld {
    FakeKeyboard keyboard;
    TextUndoService undo{ax, apps, keyboard};
};
struct UndoFixture : UndoWorld, ::testing::Test {};
} // namespace

TEST_F(UndoFixture, TakesBackADirectInsertionOnlyWhileItStillStands)
{
    const O outcome = insert(QStringLiteral("hallo"));
    ASSERT_EQ(outcome.kind, O::Kind::inserted);
    // The target pairs the process id with its start time, 100 for the fake editor, and carries
    // the insertion record that allows a direct removal.
    undo.target = TextUndoTarget{{editor, 100}, outcome.insertion};
    apps.frontmost = editor;

    // The recorded start is 3, but "hallo" now begins at 4. The refusal must keep the target,
    // since the undo below succeeds once the x is gone.
    field->value->prepend(QStringLiteral("x")); // the user typed before it: the text moved
    EXPECT_EQ(undo.undo(), m::undoNotPrepared);
    field->value->remove(0, 1);

    // No message means success. The text is removed through the field, so no key is posted, and
    // the target is used up.
    EXPECT_EQ(undo.undo(), std::nullopt);
    EXPECT_EQ(field->value, QStringLiteral("a\U0001F600 b"));
    EXPECT_TRUE(keyboard.posted.empty());
    EXPECT_EQ(undo.undo(), m::nothingToUndo);
}

TEST_F(UndoFixture, SendsControlZOnlyToThePastedApplicationInFront)
{
    // No insertion record means the text was pasted, which leaves Control-Z as the way back.
    undo.target = TextUndoTarget{{editor, 100}, std::nullopt};
    apps.frontmost = 9;
    EXPECT_EQ(undo.undo(), m::undoNotPrepared);
    EXPECT_TRUE(keyboard.posted.empty());
    ASSERT_TRUE(undo.target); // kept for a retry once it is in front

    apps.frontmost = editor;
    EXPECT_EQ(undo.undo(), std::nullopt);
    EXPECT_EQ(keyboard.posted, std::vector<SyntheticShortcut>{SyntheticShortcut::undo});
    EXPECT_FALSE(undo.target);
}

TEST_F(UndoFixture, NeverSendsAKeyIntoATerminal)
{
    // Control-Z there suspends the program the terminal runs (the pasted line is lost with it).
    struct Case {
        const char *name;
        std::function<void(UndoWorld &)> setup;
    };
    const std::vector<Case> cases = {
        {"VTE terminal role",
         [](UndoWorld &f) {
             f.field->role = AccessibilityRoleDescription{accessibilityRoleTerminal, {}};
         }},
        {"terminal by desktop id",
         [](UndoWorld &f) { f.apps.running[editor].bundleIdentifier = QStringLiteral("xfce4-terminal"); }},
        {"terminal without Accessibility",
         [](UndoWorld &f) {
             f.apps.running[editor].windowClass = QStringLiteral("URxvt");
             // With no focused element there is no role to read, so the window class alone must
             // give the terminal away.
             f.ax.focused.remove(editor);
         }},
    };
    for (const auto &c : cases) {
        UndoWorld f;
        c.setup(f);
        f.undo.target = TextUndoTarget{{editor, 100}, std::nullopt};
        // The editor is in front, so the refusal cannot come from the frontmost check, which gives
        // the same message.
        f.apps.frontmost = editor;
        EXPECT_EQ(f.undo.undo(), m::undoNotPrepared) << c.name;
        EXPECT_TRUE(f.keyboard.posted.empty()) << c.name;
    }
}

TEST_F(UndoFixture, ForgetsATargetWhoseProcessIsGoneOrReused)
{
    // Unlike a target that is merely not in front, this one is dropped at once, so the second call
    // finds nothing to undo.
    undo.target = TextUndoTarget{{editor, 99}, std::nullopt}; // same pid, another start time
    apps.frontmost = editor;
    EXPECT_EQ(undo.undo(), m::undoAppGone);
    EXPECT_EQ(undo.undo(), m::nothingToUndo);
    EXPECT_TRUE(keyboard.posted.empty());
}
