#include <gtest/gtest.h>

#include "async_driver.h"
#include "delivery/clipboard_recovery_service.h"
#include "fake_ports.h"
#include "support/row_test_name.h"

#include <algorithm>

using namespace klarinto;
using namespace klarinto::testing;
using namespace std::chrono_literals;
namespace pm = klarinto::paste_messages;
using O = ClipboardPasteOutcome;

namespace klarinto {
void PrintTo(const ClipboardPasteOutcome &o, std::ostream *os)
{
    *os << (o.kind == ClipboardPasteOutcome::Kind::pasted ? "pasted " : "failed ") << o.processIdentifier << " \""
        << o.message.toStdString() << "\"";
}
} // namespace klarinto

namespace {
constexpr qint64 target = 42;
const QString dictated = QStringLiteral("Hallo wereld");
const QList<ClipboardRepresentation> userClipboard = {
    {QStringLiteral("text/plain"), "wachtwoord"},
    {QStringLiteral("text/html"), "<b>vet</b>"},
    {QStringLiteral("application/x-eigen"), QByteArray("\0\1\2", 3)},
};

struct PasteWorld {
    VirtualClock clock;
    FakeAccessibility ax;
    FakeApplications apps;
    FakeKeyboard keyboard;
    FakeClipboard clipboard;
    std::shared_ptr<FakeElement> field = fakeField(target, QStringLiteral("abc"), 3);
    ClipboardRecoveryService service{clipboard, apps, keyboard, ax, clock};
    // What the target found on the clipboard when it fetched it.
    std::optional<QString> fetched;

    PasteWorld()
    {
        apps.add(target, QStringLiteral("org.gnome.TextEditor"));
        apps.frontmost = 9;
        ax.focused[target] = field;
        clipboard.userCopies(userClipboard);
        // A target that fetches the clipboard as it handles the key, and shows what it got.
        keyboard.onPost = [this](SyntheticShortcut) { fetchNow(); };
    }
    void fetchNow()
    {
        fetched = clipboard.text();
        ++clipboard.requests;
        field->value->append(fetched.value_or(QString()));
    }
    std::optional<O> paste(const std::function<void(Duration)> &eachStep = {})
    {
        service.prepare(dictated, target);
        return driveToEnd(clock, service.pastePreparedText(), eachStep);
    }
};
struct PasteFixture : PasteWorld, ::testing::Test {};
} // namespace

TEST_F(PasteFixture, PastesAndPutsEveryFormatOfTheUsersClipboardBack)
{
    std::optional<QList<ClipboardRepresentation>> duringPaste;
    keyboard.onPost = [this, &duringPaste](SyntheticShortcut) {
        duringPaste = clipboard.contents;
        fetchNow();
    };
    EXPECT_EQ(paste(), O::pasted(target));
    EXPECT_EQ(keyboard.posted, std::vector<SyntheticShortcut>{SyntheticShortcut::paste});
    EXPECT_EQ(fetched, dictated);
    ASSERT_TRUE(duringPaste);
    EXPECT_TRUE(duringPaste->contains(ClipboardRepresentation{clipboardPasswordManagerHintType, "secret"}));
    EXPECT_EQ(clipboard.contents, userClipboard);
    EXPECT_EQ(apps.frontmost, target);
    EXPECT_FALSE(service.preparedText);
    EXPECT_EQ(service.accessibilitySafetyService().observationCount(), 0);
    EXPECT_EQ(driveToEnd(clock, service.pastePreparedText()), O::failed(pm::nothingPrepared, false));
}

TEST_F(PasteFixture, KeepsTheTextOnTheClipboardUntilASlowTargetFetchedIt)
{
    // The target handles the key only after the confirmation gave up: restoring then would
    // paste the user's previous clipboard (here a password) into the field. It did get the text,
    // and the field shows it a moment after: the paste is done.
    keyboard.onPost = nullptr;
    std::optional<Duration> postedAt;
    keyboard.onPost = [&](SyntheticShortcut) { postedAt = clock.now().time_since_epoch(); };
    const auto outcome = paste([&](Duration) {
        if (postedAt && !fetched && clock.now().time_since_epoch() - *postedAt >= 1450ms) fetchNow();
    });
    EXPECT_EQ(fetched, dictated);
    EXPECT_EQ(outcome, O::pasted(target));
    EXPECT_EQ(clipboard.contents, userClipboard);
    EXPECT_FALSE(service.preparedText); // pasting it again would give it twice
}

TEST_F(PasteFixture, AFetchedPasteIsDoneEvenWhenTheFieldNoLongerShowsIt)
{
    // The Edit menu took the focus from the field: the field is never found again.
    ax.pasteMenuResult[target] = true;
    ax.onPasteMenuSearch = [this] {
        ++clipboard.requests;
        field->states.focused = false;
        ax.focused.remove(target);
    };
    EXPECT_EQ(paste(), O::pasted(target, false));
    EXPECT_FALSE(service.preparedText);

    PasteWorld ignored; // a target that never fetches: not confirmed, the text is kept
    ignored.keyboard.onPost = nullptr;
    EXPECT_EQ(ignored.paste(), O::failed(pm::notConfirmed));
    EXPECT_EQ(ignored.service.preparedText, dictated);
}

// Where the field's whole text can be read, the paste counts only once its text shows there: a
// fetch, or the field's length changing, says nothing of an editor that takes no input yet
// (gnome-text-editor fetches a paste and drops it while it still loads a file into the field).
TEST(ThePastedText, CountsOnlyOnceItShowsInAFieldWhoseTextCanBeRead)
{
    struct Row {
        const char *target;
        // What the target does with the Control-V: it has fetched the clipboard by then.
        std::function<void(FakeElement &, const QString &fetched)> handles;
        std::optional<O> outcome;
    };
    const Row rows[] = {
        {"an editor still loading its file drops the paste",
         [](FakeElement &field, const QString &) { field.value->append(QStringLiteral(" en nog een regel")); },
         O::failed(pm::notConfirmed)},
        {"an editor that shows the paste as its toolkit writes it",
         [](FakeElement &field, const QString &fetched) {
             field.value->append(QString(fetched).replace(u' ', QChar(0x00A0)));
         },
         O::pasted(target)},
        {"an editor that shows the paste once it has loaded its file",
         [](FakeElement &field, const QString &fetched) {
             field.value->append(QStringLiteral(" en nog een regel") + fetched);
         },
         O::pasted(target)},
        // Text of a document with objects in it is no whole text: its length change counts.
        {"a document whose text holds an object",
         [](FakeElement &field, const QString &) { field.value->append(QChar(0xFFFC)); }, O::pasted(target)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.target);
        PasteWorld w;
        if (QString(row.target).startsWith(QLatin1String("a document"))) w.field->value = QStringLiteral("ab\uFFFC");
        w.keyboard.onPost = [&w, &row](SyntheticShortcut) {
            ++w.clipboard.requests;
            row.handles(*w.field, w.clipboard.text().value_or(QString()));
        };
        EXPECT_EQ(w.paste(), row.outcome);
        EXPECT_EQ(w.service.preparedText.has_value(), row.outcome->kind == O::Kind::failed)
            << "the text is kept exactly when it did not arrive";
        EXPECT_EQ(w.clipboard.contents, userClipboard);
        EXPECT_EQ(w.service.accessibilitySafetyService().observationCount(), 0);
    }
}

TEST_F(PasteFixture, PastesIntoAFocusedWebEditorOfABrowserButNeverIntoItsPasswordField)
{
    // Chromium offers its editors and inputs without EditableText; the role says nothing.
    ax.toolkits[target] = QStringLiteral("Chromium");
    field->role = AccessibilityRoleDescription{QStringLiteral("section"), {}};
    EXPECT_EQ(paste(), O::pasted(target));
    EXPECT_EQ(field->value, QStringLiteral("abc") + dictated);

    PasteWorld unfocused; // an editable element without the focus is no field
    unfocused.ax.toolkits[target] = QStringLiteral("Chromium");
    unfocused.field->role = AccessibilityRoleDescription{QStringLiteral("section"), {}};
    unfocused.field->states.focused = false;
    EXPECT_EQ(unfocused.paste(), O::failed(pm::noSafeField));

    PasteWorld native; // elsewhere an unknown role stays unknown
    native.field->role = AccessibilityRoleDescription{QStringLiteral("section"), {}};
    EXPECT_EQ(native.paste(), O::failed(pm::noSafeField));

    PasteWorld password;
    password.ax.toolkits[target] = QStringLiteral("Chromium");
    password.field->role = AccessibilityRoleDescription{accessibilityRoleTextField, accessibilityRoleSecureTextField};
    EXPECT_EQ(password.paste(), O::failed(pm::noSafeField));
    EXPECT_EQ(password.clipboard.writes, 0);
    for (PasteWorld *w : {&unfocused, &native, &password}) EXPECT_TRUE(w->keyboard.posted.empty());
}

TEST_F(PasteFixture, PastesIntoATerminalWithoutAccessibilityThroughThePrimarySelection)
{
    apps.running[target].bundleIdentifier = QStringLiteral("debian-xterm");
    apps.running[target].windowClass = QStringLiteral("XTerm");
    ax.focused.remove(target);
    clipboard.primaryContents = QStringLiteral("geselecteerd");
    std::optional<std::optional<QString>> primaryDuringPaste;
    keyboard.onPost = [this, &primaryDuringPaste](SyntheticShortcut) {
        primaryDuringPaste = clipboard.primaryContents;
        ++clipboard.requests;
    };
    EXPECT_EQ(paste(), O::pasted(target, false, true)); // into a terminal: nothing takes it back
    EXPECT_EQ(keyboard.posted, std::vector<SyntheticShortcut>{SyntheticShortcut::primaryPaste});
    EXPECT_EQ(primaryDuringPaste, std::optional<QString>(dictated));
    EXPECT_EQ(clipboard.primaryContents, QStringLiteral("geselecteerd"));
    EXPECT_EQ(clipboard.writes, 0); // the user's clipboard is never touched
    EXPECT_EQ(clipboard.contents, userClipboard);

    PasteWorld deaf; // a terminal that never asks for the selection: nothing confirmed
    deaf.apps.running[target].windowClass = QStringLiteral("URxvt");
    deaf.ax.focused.remove(target);
    deaf.keyboard.onPost = nullptr;
    EXPECT_EQ(deaf.paste(), O::failed(pm::notConfirmed));
    EXPECT_EQ(deaf.clipboard.primaryContents, std::nullopt);
    EXPECT_EQ(deaf.service.preparedText, dictated);
}

TEST_F(PasteFixture, NeverPutsTheTextOnTheClipboardForAPasswordField)
{
    field->role = AccessibilityRoleDescription{accessibilityRoleTextField, accessibilityRoleSecureTextField};
    EXPECT_EQ(paste(), O::failed(pm::noSafeField));
    EXPECT_EQ(clipboard.writes, 0);
    EXPECT_TRUE(keyboard.posted.empty());

    // Nor when the password field is an editable ancestor of an innocent-looking element.
    PasteWorld w;
    auto outer = fakeField(target, QString(), 0);
    outer->role = AccessibilityRoleDescription{accessibilityRoleTextField, accessibilityRoleSecureTextField};
    w.field->ancestors = {outer};
    EXPECT_EQ(w.paste(), O::failed(pm::noSafeField));
    EXPECT_EQ(w.clipboard.writes, 0);
}

TEST_F(PasteFixture, EndsEachFailureWithItsMessageAndTheNewestClipboard)
{
    struct Case {
        const char *name;
        std::function<void(PasteWorld &)> setup;
        QString message;
        bool clipboardWritten;
        // Another paste can work: not for a target that is gone, nor without synthetic keys.
        bool canPasteAgain = true;
    };
    const QList<ClipboardRepresentation> newer = {{QStringLiteral("text/plain"), "nieuw"}};
    const std::vector<Case> cases = {
        {"target quit", [](PasteWorld &w) { w.apps.running.remove(target); }, pm::targetGone, false, false},
        {"pid reused",
         [](PasteWorld &w) {
             w.service.prepare(dictated, target);
             w.apps.running[target].startTime = 999; // another program under the same number
         },
         pm::targetGone, false, false},
        {"no key synthesis", [](PasteWorld &w) { w.keyboard.available = false; }, pm::notPrepared, false, false},
        {"never in front", [](PasteWorld &w) { w.apps.activationBringsToFront = false; }, pm::notReactivated, false},
        {"no field", [](PasteWorld &w) { w.ax.focused.remove(target); }, pm::noSafeField, false},
        {"clipboard not taken", [](PasteWorld &w) { w.clipboard.refusesWrites = true; }, pm::notPrepared, false},
        {"modifiers held", [](PasteWorld &w) { w.keyboard.heldChecksLeft = 1000; }, pm::modifiersHeld, false},
        {"user copies meanwhile",
         [&newer](PasteWorld &w) { w.ax.onPasteMenuSearch = [&w, &newer] { w.clipboard.userCopies(newer); }; },
         pm::changed, true},
        {"focus moves meanwhile", [](PasteWorld &w) { w.ax.onPasteMenuSearch = [&w] { w.apps.frontmost = 9; }; },
         pm::changed, true},
    };
    for (const auto &c : cases) {
        PasteWorld w;
        w.service.prepare(dictated, target);
        c.setup(w);
        const auto outcome = driveToEnd(w.clock, w.service.pastePreparedText());
        EXPECT_EQ(outcome, O::failed(c.message, c.canPasteAgain)) << c.name;
        EXPECT_EQ(w.clipboard.writes > 0, c.clipboardWritten) << c.name;
        EXPECT_TRUE(w.keyboard.posted.empty()) << c.name;
        const bool userCopied = c.name == std::string("user copies meanwhile");
        EXPECT_EQ(w.clipboard.contents, userCopied ? newer : userClipboard) << c.name;
        EXPECT_EQ(w.service.preparedText, dictated) << c.name;
        EXPECT_EQ(w.service.accessibilitySafetyService().observationCount(), 0) << c.name;
    }
    PasteWorld w;
    w.service.prepare(QString(), target);
    EXPECT_EQ(driveToEnd(w.clock, w.service.pastePreparedText()), O::failed(pm::nothingPrepared, false));
}

TEST_F(PasteFixture, WaitsForTheUserToLetGoOfTheModifiersBeforeTheKey)
{
    keyboard.heldChecksLeft = 20; // Alt still down for 20 polls of 20 ms
    std::optional<Duration> postedAfter;
    const TimePoint start = clock.now();
    keyboard.onPost = [&](SyntheticShortcut) {
        postedAfter = clock.now() - start;
        fetchNow();
    };
    EXPECT_EQ(paste(), O::pasted(target));
    ASSERT_TRUE(postedAfter);
    EXPECT_GE(*postedAfter, 400ms);
    EXPECT_EQ(keyboard.heldChecksLeft, 0);
}

TEST_F(PasteFixture, UsesThePasteMenuItemOrTheTerminalShortcut)
{
    ax.pasteMenuResult[target] = true;
    ax.onPasteMenuSearch = [this] { fetchNow(); };
    EXPECT_EQ(paste(), O::pasted(target));
    EXPECT_TRUE(keyboard.posted.empty());

    PasteWorld terminal;
    terminal.field->role = AccessibilityRoleDescription{accessibilityRoleTerminal, {}};
    EXPECT_EQ(terminal.paste(), O::pasted(target, true, true));
    EXPECT_EQ(terminal.keyboard.posted, std::vector<SyntheticShortcut>{SyntheticShortcut::terminalPaste});
}

// A terminal that warns before it pastes several lines: it reads the text, shows it in a window
// of its own that takes the focus, and pastes only when the user confirms, then puts the text it
// showed on the clipboard itself. The paste counts only once the text is on the screen, and the
// user's clipboard comes back whatever the answer.
TEST(TerminalConfirmation, ThePasteWaitsForTheUsersAnswerAndTheUsersClipboardComesBack)
{
    enum class Answer { confirm, cancel, none };
    const struct {
        Answer answer;
        Duration after;
        std::optional<O> outcome;
        // The user turns to another program (or opens our own panel) for a while, the question
        // still open: that is no answer.
        bool looksAwayFirst = false;
    } cases[] = {
        {Answer::confirm, 8s, O::pasted(target, true, true)},
        {Answer::confirm, 500ms, O::pasted(target, true, true)}, // before the paste's own watch ends
        {Answer::cancel, 8s, O::failed(pm::confirmationDeclined)},
        // Left open, the question pastes nothing once the user's clipboard is back: paste again.
        {Answer::none, 0s, O::failed(pm::confirmationUnanswered)},
        {Answer::confirm, 50s, O::pasted(target, true, true), true},
        {Answer::cancel, 50s, O::failed(pm::confirmationDeclined), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.answer) << " after " << c.after.count());
        PasteWorld w;
        w.field->role = AccessibilityRoleDescription{accessibilityRoleTerminal, {}};
        auto dialog = fakeField(target, QString(), 0);
        dialog->role = AccessibilityRoleDescription{QStringLiteral("push button"), {}};
        std::optional<Duration> askedAt;
        std::optional<QString> clipboardWhileAsking;
        w.keyboard.onPost = [&](SyntheticShortcut) {
            w.fetched = w.clipboard.text();
            ++w.clipboard.requests;
            w.ax.focused[target] = dialog;
            askedAt = w.clock.now().time_since_epoch();
        };
        std::vector<bool> waitingTold;
        w.service.awaitingConfirmationChanged = [&](bool waiting) { waitingTold.push_back(waiting); };
        const auto userAnswers = [&](Duration) {
            if (!askedAt) return;
            const Duration waited = w.clock.now().time_since_epoch() - *askedAt;
            if (c.looksAwayFirst) {
                // From 3 s to 20 s the terminal has no focus at all: another window is in front.
                const bool away = waited >= 3s && waited < 20s;
                if (away && w.ax.focused.value(target) == dialog) w.ax.focused[target] = nullptr;
                if (!away && waited >= 20s && !w.ax.focused.value(target)) w.ax.focused[target] = dialog;
            }
            if (w.ax.focused.value(target) != dialog) return;
            if (waited >= 400ms && !clipboardWhileAsking) clipboardWhileAsking = w.clipboard.text();
            if (c.answer == Answer::none || waited < c.after) return;
            w.ax.focused[target] = w.field;
            if (c.answer == Answer::confirm) {
                w.field->value->append(*w.fetched);
                // GTK offers text with CR LF line ends.
                const QString echoed = QString(*w.fetched).replace(u'\n', QStringLiteral("\r\n"));
                w.clipboard.userCopies({{QStringLiteral("text/plain"), echoed.toUtf8()}});
            }
        };
        const QString lines = QStringLiteral("Eerste regel.\nTweede regel.");
        w.service.prepare(lines, target);
        EXPECT_EQ(driveToEnd(w.clock, w.service.pastePreparedText(), userAnswers, 10ms, 90s), c.outcome);
        EXPECT_EQ(w.fetched, lines);
        EXPECT_EQ(clipboardWhileAsking, lines);
        EXPECT_EQ(w.clipboard.contents, userClipboard);
        EXPECT_EQ(w.service.preparedText.has_value(), c.answer != Answer::confirm);
        EXPECT_EQ(w.service.accessibilitySafetyService().observationCount(), 0);
        // An answer within the paste's own watch needs no wait for the user.
        const bool waited = c.answer == Answer::none || c.after > 1400ms;
        EXPECT_EQ(waitingTold, (waited ? std::vector<bool>{true, false} : std::vector<bool>{}));
        EXPECT_FALSE(w.service.isAwaitingConfirmation());
    }
}

TEST_F(PasteFixture, NeverWritesOverAClipboardWhoseOwnerDoesNotHandItOver)
{
    clipboard.ownerHangs = true;
    EXPECT_EQ(paste(), O::failed(pm::clipboardUnreadable));
    EXPECT_EQ(clipboard.writes, 0);
    EXPECT_EQ(clipboard.contents, userClipboard);
    EXPECT_TRUE(keyboard.posted.empty());
    EXPECT_EQ(service.preparedText, dictated);
    EXPECT_EQ(service.accessibilitySafetyService().observationCount(), 0);

    // The next attempt, once the owner answers, pastes as ever.
    clipboard.ownerHangs = false;
    EXPECT_EQ(paste(), O::pasted(target));
    EXPECT_EQ(clipboard.contents, userClipboard);

    // A terminal's route through the primary selection, whose owner does not hand it over.
    PasteWorld xterm;
    xterm.apps.running[target].windowClass = QStringLiteral("XTerm");
    xterm.ax.focused.remove(target);
    xterm.clipboard.primaryContents = QStringLiteral("geselecteerd");
    xterm.clipboard.primaryOwnerHangs = true;
    xterm.keyboard.onPost = [&xterm](SyntheticShortcut) { ++xterm.clipboard.requests; };
    EXPECT_EQ(xterm.paste(), O::failed(pm::clipboardUnreadable));
    EXPECT_EQ(xterm.clipboard.primaryReads, 1);
    EXPECT_EQ(xterm.clipboard.primaryWrites, 0);
    EXPECT_EQ(xterm.clipboard.writes, 0);
    EXPECT_TRUE(xterm.keyboard.posted.empty());
    EXPECT_EQ(xterm.service.preparedText, dictated);
}

TEST_F(PasteFixture, AnEmptyClipboardIsEmptyAgainAfterwards)
{
    clipboard.contents.clear();
    EXPECT_EQ(paste(), O::pasted(target));
    EXPECT_TRUE(clipboard.contents.isEmpty());
}

TEST(ClipboardSafety, TriesLateTreesLongerThanNativeApplications)
{
    // A field that never shows up: Chromium and Electron get 52 looks, others 8, 50 ms apart.
    struct CountingAccessibility : FakeAccessibility {
        std::atomic<int> looks{0};
        AccessibilityElementRef focusedElement(qint64) override
        {
            ++looks;
            return nullptr;
        }
    };
    for (const auto &[kind, looks] :
         {std::pair{TextInputFrameworkKind::native, 8}, std::pair{TextInputFrameworkKind::electron, 52},
          std::pair{TextInputFrameworkKind::chromium, 52}}) {
        VirtualClock clock;
        CountingAccessibility ax;
        AccessibilityClipboardSafetyService safety(ax, clock);
        const TimePoint start = clock.now();
        const auto token = driveToEnd(clock, safety.beginPasteObservation(target, kind));
        ASSERT_TRUE(token);
        EXPECT_FALSE(*token);
        EXPECT_EQ(ax.looks, looks);
        EXPECT_LE(clock.now() - start, (looks - 1) * 50ms + 10ms);
    }
}

TEST(ClipboardSafety, GivesUpTheFieldSearchAfterItsBudget)
{
    // An application that answers each look only at the call time-out: time moves on by 750 ms
    // with every look, besides the 50 ms pauses.
    struct SlowAccessibility : FakeAccessibility {
        std::atomic<int> looks{0};
        AccessibilityElementRef focusedElement(qint64) override
        {
            ++looks;
            return nullptr;
        }
    };
    struct SlowClock : Clock {
        VirtualClock base;
        const SlowAccessibility *ax = nullptr;
        TimePoint now() const override { return base.now() + ax->looks.load() * 750ms; }
        ContinuousTimePoint continuousNow() const override { return base.continuousNow(); }
        QDateTime wallNow() const override { return base.wallNow(); }
        QCoro::Task<bool> sleep(Duration d, CancelToken token = {}) override { return base.sleep(d, token); }
    };
    SlowAccessibility ax;
    SlowClock clock;
    clock.ax = &ax;
    AccessibilityClipboardSafetyService safety(ax, clock);
    const auto token = driveToEnd(clock.base, safety.beginPasteObservation(target, TextInputFrameworkKind::chromium));
    ASSERT_TRUE(token);
    EXPECT_FALSE(*token);
    EXPECT_EQ(ax.looks, 4); // 3 s of looks, not 52 of them
}

TEST(ClipboardSafety, ALandingTestEndsFalseForAFieldThatWasReplacedOrTurnedSecure)
{
    PasteWorld w;
    AccessibilityClipboardSafetyService &safety = w.service.accessibilitySafetyService();
    const auto token = driveToEnd(w.clock, safety.beginPasteObservation(target, TextInputFrameworkKind::native));
    ASSERT_TRUE(token && *token);
    w.field->value->append(QStringLiteral("x"));
    w.field->role = AccessibilityRoleDescription{accessibilityRoleTextField, accessibilityRoleSecureTextField};
    EXPECT_EQ(driveToEnd(w.clock, safety.awaitPasteLanded(**token, 1400ms)), PasteLanding::notSeen);

    w.field->role = AccessibilityRoleDescription{accessibilityRoleTextField, {}};
    const auto second = driveToEnd(w.clock, safety.beginPasteObservation(target, TextInputFrameworkKind::native));
    ASSERT_TRUE(second && *second);
    w.ax.focused[target] = fakeField(target, QStringLiteral("ander veld"), 0); // focus moved to another field
    EXPECT_EQ(driveToEnd(w.clock, safety.awaitPasteLanded(**second, 1400ms)), PasteLanding::notSeen);
    EXPECT_EQ(safety.observationCount(), 0);
}

struct NoKeysRow {
    std::string name;
    QByteArray sessionType;
    bool clipboardReachesOthers, refusesWrites;
    QString message;
    // Where the text waits: "clipboard", "selection" or "" (nowhere).
    const char *waitsOn;
    QString bundleIdentifier = QStringLiteral("org.gnome.TextEditor");
    SyntheticKeysConsent consent = SyntheticKeysConsent::unavailable;
};

class NoSyntheticKeysTest : public ::testing::TestWithParam<NoKeysRow>
{};

class ConsentKeyboard : public FakeKeyboard
{
public:
    SyntheticKeysConsent state = SyntheticKeysConsent::unavailable;
    SyntheticKeysConsent consent() override { return state; }
};

// Synthetic keys refused or unreachable (a Wayland desktop's consent refused, no portal): where
// the clipboard reaches the program in front the text waits there for the user's own paste keys,
// which are a terminal's own where the program is one, and the message names a refusal as one.
TEST_P(NoSyntheticKeysTest, LeavesTheTextWhereTheUserCanPasteItWithTheProgramsOwnKeys)
{
    const NoKeysRow &row = GetParam();
    const QByteArray saved = qgetenv("XDG_SESSION_TYPE");
    qputenv("XDG_SESSION_TYPE", row.sessionType);
    VirtualClock clock;
    FakeAccessibility ax;
    FakeApplications apps;
    ConsentKeyboard keyboard;
    FakeClipboard clipboard;
    ClipboardRecoveryService service{clipboard, apps, keyboard, ax, clock};
    apps.add(target, row.bundleIdentifier);
    keyboard.available = false;
    keyboard.state = row.consent;
    clipboard.reachesOthers = row.clipboardReachesOthers;
    clipboard.refusesWrites = row.refusesWrites;
    clipboard.userCopies({{QStringLiteral("text/plain"), "van de gebruiker"}});
    clipboard.primaryContents = QStringLiteral("selectie van de gebruiker");
    service.prepare(dictated, target);
    EXPECT_EQ(driveToEnd(clock, service.pastePreparedText()), O::failed(row.message, false));
    const std::string waitsOn = row.waitsOn;
    EXPECT_EQ(clipboard.text(), waitsOn == "clipboard" ? dictated : QStringLiteral("van de gebruiker"));
    EXPECT_EQ(clipboard.primaryContents,
              waitsOn == "selection" ? dictated : QStringLiteral("selectie van de gebruiker"));
    if (waitsOn == "clipboard") {
        EXPECT_TRUE(std::ranges::any_of(clipboard.contents, [](const ClipboardRepresentation &r) {
            return r.type == clipboardPasswordManagerHintType;
        }));
    }
    EXPECT_TRUE(keyboard.posted.empty());
    qputenv("XDG_SESSION_TYPE", saved);
}

const QString noKeysReason =
    QStringLiteral("Plakken in andere apps is in een Wayland-sessie niet beschikbaar; je tekst staat op het klembord, "
                   "plak hem zelf met Ctrl+V.");
const QString refusedInTerminal =
    QStringLiteral("Je desktop gaf geen toestemming voor bediening op afstand, dus Klarinto kan niet in andere apps "
                   "plakken; je tekst staat op het klembord, plak hem zelf met Ctrl+Shift+V.");
const QString refusedInXterm =
    QStringLiteral("Je desktop gaf geen toestemming voor bediening op afstand, dus Klarinto kan niet in andere apps "
                   "plakken; je tekst staat klaar als selectie, plak hem zelf met Shift+Insert.");
const QString nowhere =
    QStringLiteral("Plakken in andere apps is in een Wayland-sessie niet beschikbaar; je tekst is behouden.");
const QString refusedNowhere = QStringLiteral(
    "Je desktop gaf geen toestemming voor bediening op afstand, dus Klarinto kan niet in andere apps plakken; je "
    "tekst is behouden.");

INSTANTIATE_TEST_SUITE_P(
    Rows, NoSyntheticKeysTest,
    ::testing::Values(NoKeysRow{"wayland_clipboard_reaches", "wayland", true, false, noKeysReason, "clipboard"},
                      NoKeysRow{"wayland_clipboard_cut_off", "wayland", false, false, nowhere, ""},
                      NoKeysRow{"wayland_clipboard_refused", "wayland", true, true, nowhere, ""},
                      NoKeysRow{"consent_refused_terminal", "wayland", true, false, refusedInTerminal, "clipboard",
                                QStringLiteral("org.gnome.Terminal"), SyntheticKeysConsent::refused},
                      NoKeysRow{"consent_refused_xterm", "wayland", true, false, refusedInXterm, "selection",
                                QStringLiteral("XTerm"), SyntheticKeysConsent::refused},
                      NoKeysRow{"consent_refused_cut_off", "wayland", false, false, refusedNowhere, "",
                                QStringLiteral("org.gnome.TextEditor"), SyntheticKeysConsent::refused},
                      NoKeysRow{"x11_no_keys", "x11", true, false, pm::notPrepared, ""}),
    RowTestName());
