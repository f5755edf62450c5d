// Undo of the last dictation from the program's own panel and window, the way users reach them:
// a screen reader's press through the accessibility bus, or the pointer. A dictation through the
// real program (the hold key, espeak-ng's Dutch into the desktop's microphone, the small test
// model) lands behind what the user wrote in a text editor installed from Debian, as two lines (a
// local language model breaks it); the panel opened from the tray item, or the main window's "…"
// menu, takes it back while our own window is in front.

#include "accessible_tree.h"
#include "dictation_road.h"

#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace {

using namespace klarinto::testing;

const QString undoCaption = QStringLiteral("Maak ongedaan");
// What the user wrote before dictating, the caret after it: the dictation goes on behind the comma.
const QString written = QStringLiteral("Beste mensen,");

// A program under test, on the accessibility bus whatever its toolkit.
std::unique_ptr<Child> startEditor(const QString &program, const QStringList &arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    environment.insert(QStringLiteral("GTK_A11Y"), QStringLiteral("atspi"));
    environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("0"));
    // Each test's editor starts afresh: no session of an earlier one (ended by a signal, which
    // mousepad takes for a crash) to restore.
    environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    return std::make_unique<Child>(program, arguments, environment);
}

// How the user presses our buttons: a screen reader's press action, or the pointer.
enum class Hand { screenReader, pointer };

struct EditorRow {
    QString program;
    QStringList arguments;
    Hand hand = Hand::screenReader;
};

class UndoFromOurOwnViews : public ::testing::TestWithParam<EditorRow>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ScreenReader::connect()) << "no accessibility bus";
        ASSERT_FALSE(speech.isEmpty()) << "espeak-ng made no speech";
        ASSERT_TRUE(running.waitForStatus(readyTitle, 120000))
            << "the program did not become ready: " << running.status().toStdString();
        const QString letter = folder.filePath(QStringLiteral("brief.txt"));
        QFile file(letter);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(written.toUtf8()) == written.toUtf8().size());
        file.close();
        editor = startEditor(GetParam().program, GetParam().arguments + QStringList{letter});
        ASSERT_TRUE(editor->started()) << GetParam().program.toStdString() << " did not start";
        ASSERT_TRUE(waitUntil([&] { return isActive(windows, editor->pid()); }, 30000))
            << "the editor did not come to the front";
        editorReader = std::make_unique<ScreenReader>(editor->pid());
        ASSERT_EQ(editorReader->focusedText(30000), written) << "the editor does not show the letter";
        XTestKeyboard keyboard;
        keyboard.press(XK_Control_L);
        keyboard.tap(XK_End);
        keyboard.release(XK_Control_L);
    }

    // Dictates into the editor in front and returns the field's whole text once the dictation
    // arrived.
    QString dictateIntoEditor()
    {
        dictate(running, speech);
        std::optional<QString> text;
        EXPECT_TRUE(waitUntil(
            [&] {
                text = editorReader->focusedText(1000);
                return text && text->size() > written.size();
            },
            120000))
            << "no text arrived; the program says: " << running.status().toStdString();
        EXPECT_TRUE(running.waitForStatus(readyTitle, 30000)) << running.status().toStdString();
        return text.value_or(QString());
    }

    bool editorHolds(const QString &text, int limitMs = 15000)
    {
        return waitUntil([&] { return editorReader->focusedText(1000) == text; }, limitMs);
    }
    std::string editorText() { return editorReader->focusedText(1000).value_or(QString()).toStdString(); }

    // The panel that the tray item's activation drops down, once it shows the last text and has
    // the focus: the program the undo acts on is no longer in front.
    void openPanel()
    {
        ASSERT_TRUE(running.item);
        // A panel that just closed because the focus left it does not open again at once.
        ASSERT_TRUE(waitUntil(
            [&] {
                if (isActive(windows, running.program.pid())) return true;
                activate(*running.item);
                return waitUntil([&] { return isActive(windows, running.program.pid()); }, 1000);
            },
            15000))
            << "the panel did not take the focus";
        ASSERT_TRUE(programReader.reads(QStringLiteral("Tijdelijk herstel"))) << "the panel shows no last text";
    }

    // Presses one of our controls with the row's hand.
    ::testing::AssertionResult press(const QString &name, std::optional<AtspiRole> role = ATSPI_ROLE_PUSH_BUTTON)
    {
        if (GetParam().hand == Hand::screenReader) return programReader.press(name, role);
        const std::optional<QRect> box = programReader.whereShown(name, role);
        if (!box) return ::testing::AssertionFailure() << "\"" << name.toStdString() << "\" shows nowhere";
        windows.clickAt(box->center(), 1);
        return ::testing::AssertionSuccess();
    }

    // The record of what each program did, for the table of real programs.
    static void note(const QString &program, const char *what, bool worked)
    {
        std::printf("| %s | %s | %s |\n", qPrintable(program), what, worked ? "yes" : "no");
    }
    static const char *by(const char *screenReader, const char *pointer)
    {
        return GetParam().hand == Hand::screenReader ? screenReader : pointer;
    }

    klarinto::test::LoopbackHttpServer languageModel{twoLines};
    QTemporaryDir folder;
    const QString speech = dutchSpeech(folder);
    X11Windows windows;
    RunningProgram running{"[General]\nhasCompletedOnboarding=true\nwritingStyleLevel=polished\n"
                           "localLanguageModelEndpoint=" +
                           languageModel.url().toString().toUtf8() + "\nlocalLanguageModelName=test\n"};
    ScreenReader programReader{running.program.pid()};
    std::unique_ptr<Child> editor;
    std::unique_ptr<ScreenReader> editorReader;
};

TEST_P(UndoFromOurOwnViews, ThePanelsUndoButtonTakesBackADictationOfSeveralLines)
{
    const QString program = QFileInfo(GetParam().program).fileName();
    const QString delivered = dictateIntoEditor();
    ASSERT_TRUE(delivered.startsWith(written)) << delivered.toStdString();
    const bool lines = delivered.contains(QLatin1Char('\n'));
    note(program, "several lines arrive as dictated", lines);
    EXPECT_TRUE(lines) << "the dictation was no text of several lines: " << delivered.toStdString();

    openPanel();
    ASSERT_TRUE(press(undoCaption));
    const bool undone = editorHolds(written);
    note(program, by("undo from the panel, by screen reader", "undo from the panel, by pointer"), undone);
    EXPECT_TRUE(undone) << "the editor holds: " << editorText();
    EXPECT_TRUE(isActive(windows, editor->pid())) << "the editor is not in front after the undo";
}

// The main window, opened from the panel, offers the same in its "…" menu beside the latest text.
class UndoFromTheMainWindow : public UndoFromOurOwnViews
{};

TEST_P(UndoFromTheMainWindow, ItsMenuTakesBackTheDictation)
{
    const QString program = QFileInfo(GetParam().program).fileName();
    ASSERT_TRUE(dictateIntoEditor().startsWith(written));

    openPanel();
    ASSERT_TRUE(press(QStringLiteral("Open Klarinto")));
    ASSERT_TRUE(press(QStringLiteral("Meer acties voor nieuwste dictatie"), std::nullopt))
        << "the main window shows no menu for the latest text";
    ASSERT_TRUE(isActive(windows, running.program.pid())) << "the main window is not in front";
    ASSERT_TRUE(press(undoCaption, ATSPI_ROLE_MENU_ITEM));
    const bool undone = editorHolds(written);
    note(program,
         by("undo from the main window's menu, by screen reader", "undo from the main window's menu, by pointer"),
         undone);
    EXPECT_TRUE(undone) << "the editor holds: " << editorText();
}

// The user changed the dictated text before asking for the undo: nothing of theirs is taken back,
// the panel says why, and still offers the undo.
class UndoRefused : public UndoFromOurOwnViews
{};

TEST_P(UndoRefused, AfterTheUserEditedTheTextKeepsTheOfferAndSaysWhy)
{
    ASSERT_TRUE(dictateIntoEditor().startsWith(written));
    XTestKeyboard keyboard;
    keyboard.press(XK_Control_L);
    keyboard.tap(XK_a);
    keyboard.release(XK_Control_L);
    keyboard.tap(XK_Delete);
    ASSERT_TRUE(editorHolds(QString())) << "the editor holds: " << editorText();

    openPanel();
    ASSERT_TRUE(press(undoCaption));
    EXPECT_TRUE(waitUntil([&] { return isActive(windows, editor->pid()); })) << "the editor did not come back";
    EXPECT_FALSE(waitUntil([&] { return editorReader->focusedText(1000) != QString(); }, 3000))
        << "the undo took back the user's own edit: " << editorText();

    openPanel();
    EXPECT_TRUE(programReader.reads(QStringLiteral("Ongedaan maken kon niet worden voorbereid.")))
        << "the panel does not say why nothing was undone";
    EXPECT_TRUE(programReader.whereShown(undoCaption)) << "the undo is no longer offered";
}

const EditorRow mousepad{QStringLiteral("/usr/bin/mousepad"), {QStringLiteral("--disable-server")}};
const EditorRow mousepadByPointer{
    QStringLiteral("/usr/bin/mousepad"), {QStringLiteral("--disable-server")}, Hand::pointer};
const EditorRow featherpad{QStringLiteral("/usr/bin/featherpad"), {QStringLiteral("--standalone")}};

std::string editorName(const ::testing::TestParamInfo<EditorRow> &info)
{
    return QFileInfo(info.param.program).fileName().remove(QLatin1Char('-')).toStdString() +
           (info.param.hand == Hand::pointer ? "ByPointer" : "");
}

INSTANTIATE_TEST_SUITE_P(Editors, UndoFromOurOwnViews, ::testing::Values(mousepad, mousepadByPointer, featherpad),
                         editorName);
INSTANTIATE_TEST_SUITE_P(Mousepad, UndoFromTheMainWindow, ::testing::Values(mousepad, mousepadByPointer), editorName);
INSTANTIATE_TEST_SUITE_P(Mousepad, UndoRefused, ::testing::Values(mousepad), editorName);

} // namespace
