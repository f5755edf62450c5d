// Undo of the last dictation from the program's own panel and window, the way a screen reader's
// user reaches them: through the accessibility bus alone. A dictation through the real program
// (the hold key, espeak-ng's Dutch into the desktop's microphone, the small test model) lands in a
// text editor installed from Debian, as two lines (a local language model breaks it); the panel
// opened from the tray item, or the main window's "…" menu, takes it back.

#include "accessible_tree.h"
#include "dictation_road.h"

#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace {

using namespace klarinto::testing;

const QString undoCaption = QStringLiteral("Maak ongedaan");

// A program under test, on the accessibility bus whatever its toolkit.
std::unique_ptr<Child> startEditor(const QString &program, const QStringList &arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    environment.insert(QStringLiteral("GTK_A11Y"), QStringLiteral("atspi"));
    environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("0"));
    return std::make_unique<Child>(program, arguments, environment);
}

struct EditorRow {
    QString program;
    QStringList arguments;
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
        editor = startEditor(GetParam().program, GetParam().arguments);
        ASSERT_TRUE(editor->started()) << GetParam().program.toStdString() << " did not start";
        ASSERT_TRUE(waitUntil([&] { return isActive(windows, editor->pid()); }, 30000))
            << "the editor did not come to the front";
        editorReader = std::make_unique<ScreenReader>(editor->pid());
        ASSERT_EQ(editorReader->focusedText(30000), QString()) << "the editor shows no empty text field";
    }

    // Dictates into the editor in front and returns the text that arrived.
    QString dictateIntoEditor()
    {
        dictate(running, speech);
        std::optional<QString> text;
        EXPECT_TRUE(waitUntil(
            [&] {
                text = editorReader->focusedText(1000);
                return text && !text->isEmpty();
            },
            120000))
            << "no text arrived; the program says: " << running.status().toStdString();
        EXPECT_TRUE(running.waitForStatus(readyTitle, 30000)) << running.status().toStdString();
        return text.value_or(QString());
    }

    bool editorIsEmptyAgain()
    {
        return waitUntil([&] { return editorReader->focusedText(1000) == QString(); }, 15000);
    }

    // The panel that the tray item's activation drops down, once it shows the last text.
    void openPanel()
    {
        ASSERT_TRUE(running.item);
        activate(*running.item);
        ASSERT_TRUE(programReader.reads(QStringLiteral("Tijdelijk herstel"))) << "the panel did not open";
    }

    // The record of what each program did, for the table of real programs.
    static void note(const QString &program, const char *what, bool worked)
    {
        std::printf("| %s | %s | %s |\n", qPrintable(program), what, worked ? "yes" : "no");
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
    ASSERT_FALSE(delivered.isEmpty());
    const bool lines = delivered.contains(QLatin1Char('\n'));
    note(program, "several lines arrive as dictated", lines);
    EXPECT_TRUE(lines) << "the dictation was no text of several lines: " << delivered.toStdString();

    openPanel();
    ASSERT_TRUE(programReader.press(undoCaption));
    const bool undone = editorIsEmptyAgain();
    note(program, "undo from the panel", undone);
    EXPECT_TRUE(undone) << "the editor still holds: "
                        << editorReader->focusedText(1000).value_or(QString()).toStdString();
    EXPECT_TRUE(isActive(windows, editor->pid())) << "the editor is not in front after the undo";
}

// The main window, opened from the panel, offers the same in its "…" menu beside the latest text.
class UndoFromTheMainWindow : public UndoFromOurOwnViews
{};

TEST_P(UndoFromTheMainWindow, ItsMenuTakesBackTheDictation)
{
    const QString program = QFileInfo(GetParam().program).fileName();
    ASSERT_FALSE(dictateIntoEditor().isEmpty());

    openPanel();
    ASSERT_TRUE(programReader.press(QStringLiteral("Open Klarinto")));
    ASSERT_TRUE(programReader.press(QStringLiteral("Meer acties voor nieuwste dictatie"), std::nullopt))
        << "the main window shows no menu for the latest text";
    ASSERT_TRUE(programReader.press(undoCaption, ATSPI_ROLE_MENU_ITEM));
    const bool undone = editorIsEmptyAgain();
    note(program, "undo from the main window's menu", undone);
    EXPECT_TRUE(undone) << "the editor still holds: "
                        << editorReader->focusedText(1000).value_or(QString()).toStdString();
}

const EditorRow mousepad{QStringLiteral("/usr/bin/mousepad"), {}};

std::string editorName(const ::testing::TestParamInfo<EditorRow> &info)
{
    return QFileInfo(info.param.program).fileName().remove(QLatin1Char('-')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Mousepad, UndoFromTheMainWindow, ::testing::Values(mousepad), editorName);

INSTANTIATE_TEST_SUITE_P(Editors, UndoFromOurOwnViews,
                         ::testing::Values(mousepad, EditorRow{QStringLiteral("/usr/bin/featherpad"),
                                                               {QStringLiteral("--standalone")}}),
                         editorName);

} // namespace
