/*
 * Pins down the decision rules of text delivery as plain input and output tables, with no desktop,
 * toolkit or running program involved. The rules build on one another: a role or AT-SPI number
 * becomes a safety class, and that class, together with the framework kind and the application,
 * picks the insertion route. Further tables cover offset units, clipboard saving and restoring,
 * selection clean-up, and recognising a paste and its effect. Most rows use EXPECT and stream
 * their input, so one run reports several broken rows and names them. The focus search at the end
 * is the exception with state: it walks a small tree that the test edits between searches, so its
 * steps depend on their order.
 */
#include <gtest/gtest.h>

#include "delivery/clipboard_safety_service.h"
#include "delivery/clipboard_snapshot.h"
#include "delivery/field_safety.h"
#include "delivery/selection_text.h"
#include "platform/accessibility.h"
#include "platform/accessibility_mapping.h"

#include <atspi/atspi-constants.h>

#include <map>

using namespace klarinto;
using Safety = AccessibilityFieldSafety;

namespace {
// Gives an engaged optional even for "", so a table can tell an attribute that was read as empty
// from std::nullopt, one that was not there. The rules treat the two differently.
std::optional<QString> s(const char *text)
{
    return QString::fromUtf8(text);
}
} // namespace

TEST(FieldSafety, ClassifiesRoleAndSubrole)
{
    struct Case {
        std::optional<QString> role, subrole;
        Safety expected;
    };
    // Matching is exact: a stray space, as in " textField" or "search ", drops the field to
    // unknown instead of being trimmed away. A missing subrole leaves a text field regular, but an
    // empty one makes it unknown. Secure can come from either the role or the subrole.
    const Case cases[] = {
        {s("textField"), std::nullopt, Safety::regular},        {s("textArea"), std::nullopt, Safety::regular},
        {s("textField"), s("secureTextField"), Safety::secure}, {s("secureTextField"), std::nullopt, Safety::secure},
        {std::nullopt, s("secureTextField"), Safety::unknown}, // role unreadable: subrole never looked at
        {s(" textField"), std::nullopt, Safety::unknown},       {s(""), std::nullopt, Safety::unknown},
        {s("AXUnknown"), std::nullopt, Safety::unknown},        {s("combo box"), std::nullopt, Safety::unknown},
        {s("terminal"), std::nullopt, Safety::unknown},         {s("textField"), s(""), Safety::unknown},
        {s("textField"), s("search "), Safety::unknown},        {s("textField"), s("search"), Safety::regular},
    };
    for (const auto &c : cases)
        EXPECT_EQ(classifyFieldSafety(c.role, c.subrole), c.expected)
            << c.role.value_or(QStringLiteral("<none>")).toStdString() << " / "
            << c.subrole.value_or(QStringLiteral("<none>")).toStdString();
}

TEST(FieldSafety, MapsAtspiRolesToSafety)
{
    struct Case {
        int role;
        bool editableText;
        Safety expected;
    };
    // The editable flag decides for roles that may or may not be fields: a paragraph is regular
    // with it and unknown without it. It does not rescue a push button, combo box or terminal,
    // which stay unknown although editable.
    const Case cases[] = {
        {ATSPI_ROLE_ENTRY, true, Safety::regular},         {ATSPI_ROLE_TEXT, true, Safety::regular},
        {ATSPI_ROLE_TEXT, false, Safety::regular}, // a read-only text is still a field; writing it fails later
        {ATSPI_ROLE_PASSWORD_TEXT, true, Safety::secure},  {ATSPI_ROLE_TERMINAL, true, Safety::unknown},
        {ATSPI_ROLE_PARAGRAPH, true, Safety::regular},     {ATSPI_ROLE_PARAGRAPH, false, Safety::unknown},
        {ATSPI_ROLE_DOCUMENT_WEB, false, Safety::unknown}, {ATSPI_ROLE_SECTION, true, Safety::regular},
        {ATSPI_ROLE_PUSH_BUTTON, true, Safety::unknown},   {ATSPI_ROLE_COMBO_BOX, true, Safety::unknown},
    };
    for (const auto &c : cases) {
        // Runs both steps in a row, AT-SPI number to description and description to safety class,
        // so a change in the role strings of one step that the other does not know shows up here.
        // The role name is the same in each row, which leaves the number and the flag to make the
        // difference.
        const auto description = describeAtspiRole(c.role, QStringLiteral("some role"), c.editableText);
        EXPECT_EQ(classifyFieldSafety(description.role, description.subrole), c.expected)
            << "role " << c.role << " editable text " << c.editableText;
    }
    // Both flags have to hold; either one alone is not enough to write.
    EXPECT_TRUE(isAccessibilityTextSettable(true, true));
    EXPECT_FALSE(isAccessibilityTextSettable(false, true)); // QML, Chromium
    EXPECT_FALSE(isAccessibilityTextSettable(true, false)); // read-only
}

TEST(FieldSafety, ClassifiesTextInputFramework)
{
    using Kind = TextInputFrameworkKind;
    struct Case {
        TextInputFrameworkEvidence evidence;
        Kind expected;
    };
    // Files beside the executable outrank the toolkit name: "Chromium" with an app.asar is
    // electron, and an empty name is no obstacle when a file gives the answer. Names and paths
    // match in either case. An unrelated library leaves Qt native, and a .pak next to
    // electron.asar still yields electron, the more specific kind.
    const Case cases[] = {
        {{QStringLiteral("GTK"), {}}, Kind::native},
        {{QStringLiteral("Qt"), {QStringLiteral("libfoo.so")}}, Kind::native},
        {{QStringLiteral("Chromium"), {}}, Kind::chromium},
        {{QStringLiteral("chromium"), {}}, Kind::chromium},
        {{QStringLiteral("Chromium"), {QStringLiteral("resources/app.asar")}}, Kind::electron},
        {{QString(), {QStringLiteral("Resources/App.ASAR")}}, Kind::electron},
        {{QString(), {QStringLiteral("chrome_100_percent.pak"), QStringLiteral("resources/electron.asar")}},
         Kind::electron},
        {{QString(), {QStringLiteral("v8_context_snapshot.bin")}}, Kind::chromium},
    };
    for (const auto &c : cases)
        EXPECT_EQ(classifyTextInputFramework(c.evidence), c.expected)
            << c.evidence.toolkitName.toStdString() << " " << c.evidence.filesBesideExecutable.join(',').toStdString();
}

TEST(FieldSafety, DecidesTheInsertionRoute)
{
    using Kind = TextInputFrameworkKind;
    using Route = TextInsertionRoute;
    struct Case {
        std::optional<QString> app;
        Kind kind;
        Safety safety;
        // Set in one row, which has no application id: the role by itself is enough to send a
        // terminal to the clipboard.
        bool terminalRole;
        Route expected;
    };
    // The order of the tests matters. Secure wins over everything, even in Electron. Next,
    // browsers, Electron and known terminals go to the clipboard whether the field is regular or
    // unknown. What remains is split by safety: regular is written directly, unknown is reported
    // as unverified. A missing application id does not block the direct route.
    const Case cases[] = {
        {s("org.gnome.gedit"), Kind::native, Safety::regular, false, Route::direct},
        {s("org.gnome.gedit"), Kind::native, Safety::unknown, false, Route::unverifiedField},
        {s("org.gnome.gedit"), Kind::native, Safety::secure, false, Route::secureField},
        {s("code"), Kind::electron, Safety::secure, false, Route::secureField}, // the secure test comes first
        {s("code"), Kind::electron, Safety::unknown, false, Route::clipboardPaste},
        {s("chromium"), Kind::chromium, Safety::regular, false, Route::clipboardPaste},
        {s("org.gnome.Terminal"), Kind::native, Safety::regular, false, Route::clipboardPaste},
        {s("XTerm"), Kind::native, Safety::unknown, false, Route::clipboardPaste},
        {s("org.kde.konsole.desktop"), Kind::native, Safety::unknown, false, Route::clipboardPaste},
        {std::nullopt, Kind::native, Safety::unknown, true, Route::clipboardPaste},
        {std::nullopt, Kind::native, Safety::regular, false, Route::direct},
    };
    for (const auto &c : cases)
        EXPECT_EQ(insertionRoute(c.app, c.kind, c.safety, c.terminalRole), c.expected)
            << c.app.value_or(QStringLiteral("<none>")).toStdString();
}

TEST(AccessibilityOffsets, ConvertBetweenUtf16AndCharacters)
{
    // "a😀é€b": the emoji takes two UTF-16 units and one character.
    const QString text = QStringLiteral("a\U0001F600\u00e9\u20acb");
    // Units: a 1, emoji 2, é 1, € 1, b 1, so 6 units for 5 characters. An ASSERT, since the
    // offsets below mean nothing if the literal was encoded differently.
    ASSERT_EQ(text.size(), 6);
    struct Case {
        int utf16, characters;
    };
    // Offset 3 lies just behind the emoji: three units, but two characters. Unit 2 is left out of
    // the pairs because it has no character offset of its own and could not survive the way back.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{3, 2}, Case{4, 3}, Case{6, 5}})
        EXPECT_EQ(toAccessibilityOffset(text, c.utf16, AccessibilityOffsetUnit::characters), c.characters) << c.utf16;
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{3, 2}, Case{4, 3}, Case{6, 5}})
        EXPECT_EQ(fromAccessibilityOffset(text, c.characters, AccessibilityOffsetUnit::characters), c.utf16)
            << c.characters;
    // Rounds down to the start of the emoji, so a surrogate pair is not split. Offsets beyond the
    // text are clamped to its end, 5 characters or 6 units, and negative ones to 0. With utf16 as
    // the unit, an offset within the text passes unchanged.
    EXPECT_EQ(toAccessibilityOffset(text, 2, AccessibilityOffsetUnit::characters), 1); // inside the pair
    EXPECT_EQ(toAccessibilityOffset(text, 99, AccessibilityOffsetUnit::characters), 5);
    EXPECT_EQ(fromAccessibilityOffset(text, 99, AccessibilityOffsetUnit::characters), 6);
    EXPECT_EQ(toAccessibilityOffset(text, 3, AccessibilityOffsetUnit::utf16), 3);
    EXPECT_EQ(fromAccessibilityOffset(text, -4, AccessibilityOffsetUnit::utf16), 0);
}

TEST(AccessibilityOffsets, PlansTheInsertionLengthPerToolkit)
{
    struct Case {
        AccessibilityToolkit toolkit;
        QString text;
        int length;
    };
    // GTK expects the length in UTF-8 bytes: "café" is 3 + 2 = 5 and "€ 5" is 3 + 1 + 1 = 5. Qt
    // expects UTF-16 units, giving 4 and 3 for the same texts. An unrecognised toolkit is treated
    // like GTK, so a lone € counts as 3.
    const Case cases[] = {
        {AccessibilityToolkit::gtk, QStringLiteral("hallo"), 5},
        {AccessibilityToolkit::gtk, QStringLiteral("caf\u00e9"), 5},
        {AccessibilityToolkit::gtk, QStringLiteral("\u20ac 5"), 5},
        {AccessibilityToolkit::gtk, QStringLiteral("\U0001F600"), 4},
        {AccessibilityToolkit::qt, QStringLiteral("caf\u00e9"), 4},
        {AccessibilityToolkit::qt, QStringLiteral("\u20ac 5"), 3},
        {AccessibilityToolkit::qt, QStringLiteral("\U0001F600"), 2},
        {AccessibilityToolkit::other, QStringLiteral("\u20ac"), 3},
    };
    for (const auto &c : cases) EXPECT_EQ(insertionLengthArgument(c.toolkit, c.text), c.length) << c.text.toStdString();
    EXPECT_EQ(accessibilityToolkitFromName(QStringLiteral("GTK")), AccessibilityToolkit::gtk);
    EXPECT_EQ(accessibilityToolkitFromName(QStringLiteral("Qt")), AccessibilityToolkit::qt);
    // Offsets and insertion lengths are separate units: GTK counts offsets in characters although
    // its length argument is in bytes. Using one for the other goes wrong as soon as the text is
    // not plain ASCII.
    EXPECT_EQ(accessibilityOffsetUnit(AccessibilityToolkit::qt), AccessibilityOffsetUnit::utf16);
    EXPECT_EQ(accessibilityOffsetUnit(AccessibilityToolkit::gtk), AccessibilityOffsetUnit::characters);
    // Gecko pads each character outside the BMP with a U+FEFF to keep UTF-16 offsets.
    EXPECT_EQ(accessibilityOffsetUnit(AccessibilityToolkit::gecko), AccessibilityOffsetUnit::utf16);
    // The first U+FEFF follows an emoji and is padding, so it goes; the second follows a plain b
    // and is the user's own text, so it stays. For GTK neither is touched.
    const QString padded = QStringLiteral("a\U0001F44D\ufeff b\ufeff");
    EXPECT_EQ(fieldTextFromAccessibility(AccessibilityToolkit::gecko, padded), QStringLiteral("a\U0001F44D b\ufeff"));
    EXPECT_EQ(fieldTextFromAccessibility(AccessibilityToolkit::gtk, padded), padded);
}

TEST(ClipboardSnapshotRules, DropsMetaTargetsAndEmptyFormatsAndKeepsCustomOnes)
{
    // Three names are dropped for what they are, although they carry data, and text/html because
    // it is empty. The custom bytes need an explicit length, as the leading zero would otherwise
    // end the string.
    const QList<ClipboardSnapshot::Representation> offered = {
        {QStringLiteral("TARGETS"), "xx"},
        {QStringLiteral("text/plain"), "wachtwoord"},
        {QStringLiteral("TIMESTAMP"), "1234"},
        {QStringLiteral("text/html"), ""},
        {QStringLiteral("application/x-klarinto-custom"), QByteArray("\0\1", 2)},
        {QStringLiteral("SAVE_TARGETS"), "x"},
        {QStringLiteral("x-kde-passwordManagerHint"), "secret"},
    };
    const ClipboardSnapshot snapshot = makeClipboardSnapshot(offered);
    // Has to stop the test on failure, because first() below requires a non-empty list. The kept
    // formats share one item and stay in the order offered.
    ASSERT_EQ(snapshot.items.size(), 1);
    const QList<ClipboardSnapshot::Representation> expected = {
        {QStringLiteral("text/plain"), "wachtwoord"},
        {QStringLiteral("application/x-klarinto-custom"), QByteArray("\0\1", 2)},
        {QStringLiteral("x-kde-passwordManagerHint"), "secret"},
    };
    EXPECT_EQ(snapshot.items.first().representations, expected);
    // When nothing survives the filter there is no item at all, rather than an item without
    // formats.
    EXPECT_TRUE(makeClipboardSnapshot({{QStringLiteral("TARGETS"), "x"}}).items.isEmpty());
    EXPECT_TRUE(makeClipboardSnapshot({}).items.isEmpty());
}

TEST(ClipboardSnapshotRules, DecidesWhetherToRestore)
{
    using D = ClipboardRestoreDecision;
    struct Case {
        ClipboardRestoreState state;
        D expected;
    };
    // A change count that moved from 7 to 8 outranks the other fields, so newer contents are not
    // overwritten. With equal counts, a posted paste key means waiting until the text was
    // requested at least once, or until the last flag ends the wait without a request.
    const Case cases[] = {
        {{7, 7, false, 0, false}, D::restore},            // gave up before pasting
        {{7, 8, false, 0, false}, D::leaveNewerContents}, // the user copied meanwhile
        {{7, 8, true, 1, true}, D::leaveNewerContents},
        {{7, 7, true, 0, false}, D::waitForTarget}, // target has not fetched the text yet
        {{7, 7, true, 1, false}, D::restore},
        {{7, 7, true, 0, true}, D::restore},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decideClipboardRestore(c.state), c.expected)
            << c.state.changeCountAfterWrite << "/" << c.state.currentChangeCount << " posted "
            << c.state.pasteKeyPosted << " requests " << c.state.dataRequestsSincePaste;
}

TEST(SelectionText, NormalisesAndLimitsTheSelection)
{
    const QString accent = QStringLiteral("e\u0301"); // one user-perceived character, two units
    struct Case {
        std::optional<QString> in, out;
    };
    // The limit of 120 counts user-perceived characters, so 120 accented letters pass with 240
    // units. Text over the limit is refused, not cut. Trimming covers the no-break space and the
    // em space too, and a selection of mere whitespace becomes no selection.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {s("  woord \n"), s("woord")},
        {s(" \t\n"), std::nullopt},
        {s("\u00a0caf\u00e9\u2003"), s("caf\u00e9")},
        {QString(120, QLatin1Char('a')), QString(120, QLatin1Char('a'))},
        {QString(121, QLatin1Char('a')), std::nullopt},
        {accent.repeated(120), accent.repeated(120)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(normalizedSelectionText(c.in), c.out) << c.in.value_or(QStringLiteral("<none>")).toStdString();

    // A range has to fit as a whole: 3 + 4 = 7 is within 11 and gives "defg", while 8 + 4 = 12 is
    // refused instead of shortened to the last three letters. The three spaces in the last case
    // are a valid range, yet count as no selection.
    const QString eleven = QStringLiteral("abcdefghijk");
    EXPECT_EQ(selectedTextInValue(eleven, 3, 4), s("defg"));
    EXPECT_EQ(selectedTextInValue(eleven, 3, 0), std::nullopt);
    EXPECT_EQ(selectedTextInValue(eleven, -1, 2), std::nullopt);
    EXPECT_EQ(selectedTextInValue(eleven, 8, 4), std::nullopt);
    EXPECT_EQ(selectedTextInValue(QStringLiteral("a   b"), 1, 3), std::nullopt);
}

TEST(SelectionText, TranscriptRecoveryKeepsTextUntrimmed)
{
    TemporaryTranscriptRecovery recovery;
    recovery.store(QStringLiteral(" tekst "));
    EXPECT_EQ(recovery.text, s(" tekst "));
    // Storing blank text also discards what was stored before, so no older transcript is left to
    // recover.
    recovery.store(QStringLiteral("   "));
    EXPECT_EQ(recovery.text, std::nullopt);
}

TEST(PasteRules, RecognisesThePasteMenuItem)
{
    struct Case {
        bool menuItem, enabled;
        const char *binding, *action;
        bool expected;
    };
    // Either a binding or an action name is enough, provided the element is an enabled menu item.
    // Primary counts as Control and the letter's case is ignored, but an extra Shift or Alt makes
    // it a different shortcut.
    const Case cases[] = {
        {true, true, "<Control>v", "", true},
        {true, true, "<Control>V", "", true},
        {true, true, "p;<Alt>e:p;<Primary>v", "", true}, // mnemonic, menu path, shortcut
        {true, true, "Ctrl+V", "", true},
        {true, true, "<Control><Shift>v", "", false},
        {true, true, "Ctrl+Alt+V", "", false},
        {true, true, "", "", false},
        {true, true, "", "app.paste", true},
        {true, false, "<Control>v", "app.paste", false}, // disabled never matches
        {false, true, "<Control>v", "", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isPasteMenuItem(c.menuItem, c.enabled, QString::fromUtf8(c.binding), QString::fromUtf8(c.action)),
                  c.expected)
            << c.binding << " " << c.action;
}

TEST(PasteRules, TellsALandedPasteFromTheFieldsMetrics)
{
    using M = AccessibilityTextFieldMetrics;
    const std::optional<qint64> none;
    struct Case {
        M before, now;
        bool landed;
    };
    // The values are character count, caret and selection length. A changed count proves a paste;
    // otherwise the caret and selection length decide, provided both are known before and after.
    // In the last row the count stays 5 and the earlier length is missing, so the caret's move
    // from 2 to 4 is ignored.
    const Case cases[] = {
        {{5, 5, 0}, {9, 9, 0}, true},
        {{5, 5, 0}, {5, 5, 0}, false},
        {{5, 2, 0}, {5, 5, 0}, true},       // only the caret moved (a paste over a selection of equal length)
        {{5, 2, 3}, {5, 2, 0}, true},       // the selection was replaced
        {{none, 2, 0}, {none, 4, 0}, true}, // no count: the selection decides
        {{5, none, none}, {7, none, none}, true},
        {{none, none, none}, {none, none, none}, false},
        {{5, 2, none}, {5, 4, 0}, false}, // a selection value missing: only the count decides
    };
    for (const auto &c : cases)
        EXPECT_EQ(pasteChangedField(c.before, c.now), c.landed)
            << c.before.numberOfCharacters.value_or(-1) << " -> " << c.now.numberOfCharacters.value_or(-1);
}

TEST(FocusSearch, TakesTheDeepestFocusedElementThatCarriesText)
{
    // A window as toolkits leave it: FOCUSED on a page tab (Qt) and on two documents (Chromium)
    // above the real field, which lies deeper in the last branch.
    struct Node {
        FocusSearchVisit visit;
        std::vector<int> children;
    };
    std::map<int, Node> tree = {
        {0, {{}, {1, 4}}},
        {1, {{true, false}, {2}}},       // tab at depth 1
        {2, {{true, true, false}, {3}}}, // a document that manages its descendants: not entered
        {3, {{true, true}, {}}},
        {4, {{}, {5}}},
        {5, {{}, {6}}},
        {6, {{true, true}, {}}}, // the field, depth 3
    };
    std::vector<int> released;
    // Clears the list first, so the release counts below belong to one search. The last callback
    // keeps answering true, which leaves the limit as the sole thing that can cut a search short.
    const auto search = [&](int limit) {
        released.clear();
        return deepestFocusedElement(
            0, [&](int n) { return tree.at(n).visit; }, [&](int n) { return tree.at(n).children; },
            [&](int n) { released.push_back(n); }, limit, [] { return true; });
    };
    // Nodes 2 and 6 are both focused and carry text; 6 wins at depth 3 against depth 2. The tab is
    // passed over for having no text.
    EXPECT_EQ(search(100), 6);
    // The answer is not released, as it is handed to the caller. Nodes 0, 1, 2, 4 and 5 are.
    EXPECT_EQ(released.size(), 5u); // every node but the answer, once (node 3 was never reached)

    tree.at(6).visit.carriesText = false; // no element carries text: the deepest focused one
    tree.at(2).visit.carriesText = false;
    EXPECT_EQ(search(100), 6);
    // With node 6 out, node 2 at depth 2 beats the tab at depth 1. The next search shows that a
    // limit of 2 ends before node 2 and still returns the best element found so far.
    tree.at(6).visit.focused = false;
    EXPECT_EQ(search(100), 2);
    EXPECT_EQ(search(2), 1); // the search is bounded
    for (auto &[id, node] : tree) node.visit.focused = false;
    EXPECT_EQ(search(100), std::nullopt);
    // Without an answer there is nothing to hand over, so node 6 is released as well. Node 3
    // remains unreached behind node 2.
    EXPECT_EQ(released.size(), 6u);
}
