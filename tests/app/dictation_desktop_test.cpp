// One whole dictation through the real program in the throw-away desktop: the hold key pressed and
// released on the X server, Dutch speech played into the desktop's microphone while it is held, the
// small test model and the real writing pipeline, and the text delivered into a program of our own
// — directly into a GTK entry, and by the guarded paste into a field that cannot be written
// directly. The history in the real keyring holds what was delivered; the user's clipboard is as
// it was. The test model's weights are random, so what it hears is noise: the test asks for text,
// not for a transcript.

#include "accessible_tree.h"
#include "answering_user.h"
#include "delivery/target_process.h"
#include "dictation_road.h"
#include "loopback_http_server.h"
#include "x11_windows.h"
#include "xtest_keyboard.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <X11/keysym.h>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

namespace {

using namespace klarinto;
using namespace klarinto::testing;

// The user's clipboard: three formats of another program (the Qt target owns them), as a third
// program reads them.
QJsonObject userClipboard(TargetProcess &reader)
{
    const QJsonObject all = reader.command(QStringLiteral("clipboard-get")).value(QStringLiteral("targets")).toObject();
    QJsonObject three;
    for (const char *format : {"UTF8_STRING", "text/html", "application/x-klarinto-test"})
        if (all.contains(QLatin1String(format))) three.insert(QLatin1String(format), all.value(QLatin1String(format)));
    return three;
}

struct DictationRoad : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(gtk.isReady());
        ASSERT_TRUE(qt.isReady());
        ASSERT_FALSE(speech.isEmpty()) << "espeak-ng made no speech";
        ASSERT_TRUE(running.waitForStatus(readyTitle, 120000))
            << "the program did not become ready: " << running.status().toStdString();
        qt.command(QStringLiteral("clipboard-set"));
        clipboardBefore = userClipboard(gtk);
        ASSERT_EQ(clipboardBefore.size(), 3);
    }

    // The delivered text, once the field holds one and the dictation has ended.
    QString deliveredInto(TargetProcess &target, const QString &field)
    {
        QString text;
        EXPECT_TRUE(waitUntil(
            [&] {
                text = target.value(field);
                return !text.isEmpty();
            },
            120000))
            << "no text arrived; the program says: " << running.status().toStdString();
        EXPECT_TRUE(running.waitForStatus(readyTitle, 30000))
            << "the program did not return to ready: " << running.status().toStdString();
        return text;
    }

    void expectRecordedAndClipboardKept(const QString &delivered)
    {
        QList<DictationHistoryRecord> records;
        EXPECT_TRUE(waitUntil([&] {
            records = history(running.home);
            return !records.isEmpty() && records.first().transcript == delivered;
        })) << "the history holds "
            << records.size() << " records, the newest: "
            << (records.isEmpty() ? std::string() : records.first().transcript.toStdString());
        EXPECT_EQ(records.size(), 1);
        EXPECT_EQ(userClipboard(gtk), clipboardBefore) << "the user's clipboard changed";
    }

    // What the user's Control-V in the GTK entry brings, once it brings something.
    QString pastedIntoGtkEntry()
    {
        gtk.command(QStringLiteral("focus entry"));
        EXPECT_TRUE(waitUntil([&] { return isActive(windows, gtk.pid()); }))
            << "the GTK target did not come to the front";
        XTestKeyboard keyboard;
        keyboard.press(XK_Control_L);
        keyboard.tap(XK_v);
        keyboard.release(XK_Control_L);
        QString text;
        waitUntil([&] { return !(text = gtk.value(QStringLiteral("entry"))).isEmpty(); });
        return text;
    }

    QTemporaryDir folder;
    const QString speech = dutchSpeech(folder);
    X11Windows windows;
    RunningProgram running;
    TargetProcess gtk{QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral(KLARINTO_DELIVERY_TARGETS_DIR "/gtk_target.py")}};
    TargetProcess qt{QStringLiteral(KLARINTO_DELIVERY_QT_TARGET), {}};
    QJsonObject clipboardBefore;
};

TEST_F(DictationRoad, TheSpokenTextLandsInTheFocusedGtkEntryAndInTheHistory)
{
    gtk.command(QStringLiteral("focus entry"));
    ASSERT_TRUE(waitUntil([&] { return isActive(windows, gtk.pid()); })) << "the GTK target did not come to the front";
    const std::optional<xcb_window_t> clipboardOwner = windows.selectionOwner("CLIPBOARD");

    dictate(running, speech);
    const QString delivered = deliveredInto(gtk, QStringLiteral("entry"));
    ASSERT_FALSE(delivered.isEmpty());
    expectRecordedAndClipboardKept(delivered);
    // Written directly: the clipboard was never even taken (a paste restores its content, but
    // serves it from the program from then on).
    EXPECT_EQ(windows.selectionOwner("CLIPBOARD"), clipboardOwner);
}

// Hands-free stopped from the tray panel, which takes the keyboard when it opens: the text still
// goes to the field that had it before.
TEST_F(DictationRoad, StoppedFromTheTrayPanelTheTextLandsInTheFieldThatHadTheFocus)
{
    gtk.command(QStringLiteral("focus entry"));
    ASSERT_TRUE(waitUntil([&] { return isActive(windows, gtk.pid()); })) << "the GTK target did not come to the front";
    // Hands-free keys pressed while the speech model still starts only show a notice: the user
    // waits for the program to be ready, and presses again if need be.
    XTestKeyboard keyboard;
    const auto listening = [&] { return running.status().startsWith(handsFreeTitle); };
    for (int attempt = 0; attempt < 5 && !listening(); ++attempt) {
        ASSERT_TRUE(running.waitForStatus(readyTitle, 60000)) << "not ready: " << running.status().toStdString();
        keyboard.press(XK_Control_R);
        keyboard.tap(XK_space);
        keyboard.release(XK_Control_R);
        waitUntil(listening, 15000);
    }
    ASSERT_TRUE(listening()) << "the hands-free keys did not start listening: " << running.status().toStdString();
    EXPECT_TRUE(playIntoMicrophone(speech)) << "the speech could not be played";
    processEventsUntil([] { return false; }, 400);

    ASSERT_TRUE(ScreenReader::connect());
    activate(*running.item);
    ScreenReader reader(running.program.pid());
    ASSERT_TRUE(reader.press(QStringLiteral("Stop dictatie")));
    const QString delivered = deliveredInto(gtk, QStringLiteral("entry"));
    ASSERT_FALSE(delivered.isEmpty());
    expectRecordedAndClipboardKept(delivered);
}

TEST_F(DictationRoad, AFieldWithoutDirectWritingGetsTheTextByTheGuardedPaste)
{
    qt.command(QStringLiteral("focus pasteonly"));
    ASSERT_TRUE(waitUntil([&] { return isActive(windows, qt.pid()); })) << "the Qt target did not come to the front";

    const std::optional<xcb_window_t> clipboardOwner = windows.selectionOwner("CLIPBOARD");

    dictate(running, speech);
    const QString delivered = deliveredInto(qt, QStringLiteral("pasteonly"));
    ASSERT_FALSE(delivered.isEmpty());
    expectRecordedAndClipboardKept(delivered);
    EXPECT_NE(windows.selectionOwner("CLIPBOARD"), clipboardOwner) << "the text did not go by the clipboard";
}

// ---- What a user hit ----

// Right Control held for a dictation, then C: a copy of the selection, and no dictation whose text
// replaces the selected line.
TEST_F(DictationRoad, TheHoldKeyInAnotherChordLeavesNoDictation)
{
    gtk.command(QStringLiteral("focus entry"));
    ASSERT_TRUE(waitUntil([&] { return isActive(windows, gtk.pid()); })) << "the GTK target did not come to the front";
    gtk.command(QStringLiteral("set entry \"Een geselecteerde regel\""));
    gtk.command(QStringLiteral("select entry 0 24"));

    XTestKeyboard keyboard;
    keyboard.press(XK_Control_R);
    ASSERT_TRUE(running.waitForStatus(listeningTitle, 20000))
        << "holding the key did not start listening: " << running.status().toStdString();
    processEventsUntil([] { return false; }, 300);
    keyboard.tap(XK_c);
    processEventsUntil([] { return false; }, 300);
    keyboard.release(XK_Control_R);

    EXPECT_TRUE(running.waitForStatus(readyTitle, 30000)) << running.status().toStdString();
    EXPECT_FALSE(waitUntil(
        [&] { return gtk.value(QStringLiteral("entry")) != QStringLiteral("Een geselecteerde regel"); }, 5000))
        << "the selection was replaced by: " << gtk.value(QStringLiteral("entry")).toStdString();
    EXPECT_TRUE(history(running.home).isEmpty()) << "the chord was saved as a dictation";
}

// A password field refuses the text: shown as what it is, a deliberate refusal that needs no
// repair, and the text, which may be a password, is kept nowhere.
TEST_F(DictationRoad, APasswordFieldRefusalIsShownAsARefusalAndNotSaved)
{
    gtk.command(QStringLiteral("focus password"));
    ASSERT_TRUE(waitUntil([&] { return isActive(windows, gtk.pid()); })) << "the GTK target did not come to the front";
    dictate(running, speech);
    EXPECT_TRUE(running.waitForStatus(QStringLiteral("Klarinto · Niet ingevoegd"), 120000))
        << "the refusal was shown as: " << running.status().toStdString();
    EXPECT_TRUE(gtk.value(QStringLiteral("password")).isEmpty());
    EXPECT_TRUE(running.waitForStatus(readyTitle, 30000));
    EXPECT_TRUE(history(running.home).isEmpty()) << "the refused text was saved";
}

// Two dictations in a row: the second does not stick to the last word of the first.
TEST_F(DictationRoad, ASecondDictationIsNotGluedToTheFirst)
{
    gtk.command(QStringLiteral("focus entry"));
    ASSERT_TRUE(waitUntil([&] { return isActive(windows, gtk.pid()); })) << "the GTK target did not come to the front";
    dictate(running, speech);
    const QString first = deliveredInto(gtk, QStringLiteral("entry"));
    ASSERT_FALSE(first.isEmpty());
    dictate(running, speech);
    QString both;
    ASSERT_TRUE(waitUntil(
        [&] {
            both = gtk.value(QStringLiteral("entry"));
            return both.size() > first.size();
        },
        120000))
        << "the second text did not arrive";
    ASSERT_TRUE(both.startsWith(first));
    const QString second = both.mid(first.size());
    const QChar last = first.back();
    const bool endsAWord = last.isLetterOrNumber() || QStringLiteral(".,;:!?)]}").contains(last);
    const QString dictated = second.trimmed();
    if (endsAWord && !dictated.isEmpty() && dictated.front().isLetterOrNumber())
        EXPECT_EQ(second, QLatin1Char(' ') + dictated) << "glued: " << both.toStdString();
    else
        EXPECT_FALSE(second.startsWith(QLatin1Char(' '))) << both.toStdString();
}

// Quitting while the dictation is processed: one dictation, one record at most.
TEST_F(DictationRoad, QuittingDuringProcessingWritesTheRecordOnce)
{
    gtk.command(QStringLiteral("focus entry"));
    ASSERT_TRUE(waitUntil([&] { return isActive(windows, gtk.pid()); })) << "the GTK target did not come to the front";
    dictate(running, speech);
    processEventsUntil([] { return false; }, 220);
    running.quit();
    const QList<DictationHistoryRecord> records = history(running.home);
    EXPECT_LE(records.size(), 1) << "the same dictation was recorded " << records.size() << " times";
}

// The keepers of the clipboard that our program left running on this desktop's display.
QList<qint64> clipboardKeepers()
{
    QList<qint64> found;
    const QByteArray display = "DISPLAY=" + qgetenv("DISPLAY");
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number) continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly) || !environ.open(QIODevice::ReadOnly)) continue;
        const QList<QByteArray> arguments = cmdline.readAll().split('\0');
        // The klarinto command hands a start over to the program proper, which starts the keeper.
        if (arguments.size() < 2 || arguments.at(0) != KLARINTO_PROGRAM_PROPER || arguments.at(1) != "--keep-clipboard")
            continue;
        if (environ.readAll().split('\0').contains(display)) found.append(pid);
    }
    return found;
}

TEST_F(DictationRoad, TheUsersClipboardOutlivesTheProgramAfterAPaste)
{
    // Copied in one program, the clipboard is the program's own after the paste put it back; no
    // clipboard manager runs. Once the program quit, another program still pastes it, until
    // someone copies anew.
    qt.command(QStringLiteral("focus pasteonly"));
    ASSERT_TRUE(waitUntil([&] { return isActive(windows, qt.pid()); })) << "the Qt target did not come to the front";
    dictate(running, speech);
    ASSERT_FALSE(deliveredInto(qt, QStringLiteral("pasteonly")).isEmpty());
    ASSERT_TRUE(waitUntil([&] { return userClipboard(gtk) == clipboardBefore; }));

    running.quit();
    EXPECT_EQ(userClipboard(gtk), clipboardBefore) << "the user's clipboard went with the program";
    const QList<qint64> keepers = clipboardKeepers();
    ASSERT_EQ(keepers.size(), 1);
    EXPECT_EQ(pastedIntoGtkEntry(), QStringLiteral("wachtwoord van de gebruiker"));

    // The user copies anew in the Qt target: a key of theirs gives it the time its claim needs.
    qt.command(QStringLiteral("focus pasteonly"));
    ASSERT_TRUE(waitUntil([&] { return isActive(windows, qt.pid()); }));
    XTestKeyboard().tap(XK_Shift_L);
    processEventsUntil([] { return false; }, 300);
    qt.command(QStringLiteral("clipboard-set"));
    EXPECT_TRUE(waitUntil([&] { return clipboardKeepers().isEmpty(); })) << "the keeper still runs";
}

TEST_F(DictationRoad, AClipboardManagerTakesTheUsersClipboardOverAtQuit)
{
    // Xfce's settings daemon is a clipboard manager of the freedesktop kind: it owns the
    // CLIPBOARD_MANAGER selection and saves a quitting owner's clipboard when asked to (SAVE_TARGETS).
    // The program, which serves the user's clipboard after the paste put it back, hands it over to
    // the manager as it quits; it starts no keeper of its own, and another program still pastes it.
    Child manager(QStringLiteral("xfsettingsd"), {QStringLiteral("--disable-wm-check")});
    ASSERT_TRUE(manager.started());
    ASSERT_TRUE(waitUntil([&] { return windows.selectionOwner("CLIPBOARD_MANAGER").has_value(); }))
        << "the settings daemon did not claim the clipboard manager's selection";

    qt.command(QStringLiteral("focus pasteonly"));
    ASSERT_TRUE(waitUntil([&] { return isActive(windows, qt.pid()); })) << "the Qt target did not come to the front";
    dictate(running, speech);
    ASSERT_FALSE(deliveredInto(qt, QStringLiteral("pasteonly")).isEmpty());
    ASSERT_TRUE(waitUntil([&] { return userClipboard(gtk) == clipboardBefore; }));
    const std::optional<xcb_window_t> servedByProgram = windows.selectionOwner("CLIPBOARD");

    running.quit();
    EXPECT_TRUE(clipboardKeepers().isEmpty()) << "a keeper ran beside the clipboard manager";
    EXPECT_NE(windows.selectionOwner("CLIPBOARD"), servedByProgram);
    EXPECT_EQ(userClipboard(gtk), clipboardBefore) << "the clipboard manager did not get the user's clipboard";
    EXPECT_EQ(pastedIntoGtkEntry(), QStringLiteral("wachtwoord van de gebruiker"));
}

// xfce4-terminal running `cat > out` in a folder of the test's own, in a process group of its own.
struct Terminal {
    Terminal()
    {
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.setChildProcessModifier([] { setsid(); });
        process.start(QStringLiteral("/usr/bin/xfce4-terminal"),
                      {QStringLiteral("--disable-server"), QStringLiteral("--hide-menubar"),
                       QStringLiteral("--geometry=80x10"), QStringLiteral("-x"), QStringLiteral("/bin/sh"),
                       QStringLiteral("-c"),
                       QStringLiteral("exec cat > '%1'").arg(folder.filePath(QStringLiteral("out")))});
        process.waitForStarted(10000);
    }
    ~Terminal()
    {
        if (process.processId() > 0) ::kill(-pid_t(process.processId()), SIGTERM);
        process.waitForFinished(3000);
    }
    QString written() const
    {
        QFile file(folder.filePath(QStringLiteral("out")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    QTemporaryDir folder;
    QProcess process;
};

// A user in front of xfce4-terminal, with a clipboard of their own, dictating polished text that the
// local language model turns into two lines: the terminal warns before it pastes them.
class TerminalWarning : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(speech.isEmpty());
        ASSERT_TRUE(gtk.isReady() && qt.isReady());
        ASSERT_TRUE(running.waitForStatus(readyTitle, 120000)) << running.status().toStdString();
        qt.command(QStringLiteral("clipboard-set"));
        clipboardBefore = userClipboard(gtk);
        ASSERT_EQ(clipboardBefore.size(), 3);
        terminal.emplace();
        ASSERT_TRUE(waitUntil([&] { return isActive(windows, terminal->process.processId()); }, 20000))
            << "the terminal did not come to the front";
    }

    test::LoopbackHttpServer languageModel{twoLines};
    QTemporaryDir folder;
    const QString speech = dutchSpeech(folder);
    X11Windows windows;
    TargetProcess gtk{QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral(KLARINTO_DELIVERY_TARGETS_DIR "/gtk_target.py")}};
    TargetProcess qt{QStringLiteral(KLARINTO_DELIVERY_QT_TARGET), {}};
    RunningProgram running{"[General]\nhasCompletedOnboarding=true\nwritingStyleLevel=polished\n"
                           "localLanguageModelEndpoint=" +
                           languageModel.url().toString().toUtf8() + "\nlocalLanguageModelName=test\n"};
    // The history once the dictation is saved in it.
    QList<DictationHistoryRecord> savedRecords()
    {
        QList<DictationHistoryRecord> records;
        EXPECT_TRUE(waitUntil([&] {
            records = history(running.home);
            return !records.isEmpty();
        }));
        return records;
    }

    // The terminal's question before a paste, while it is the window in front.
    std::optional<xcb_window_t> warning()
    {
        const auto active = windows.activeWindow();
        if (active && windows.name(*active) == terminalPasteWarningTitle) return active;
        return std::nullopt;
    }

    QJsonObject clipboardBefore;
    std::optional<Terminal> terminal;
};

TEST_F(TerminalWarning, SeveralLinesArriveOnlyOnceTheUserConfirmed)
{
    // The dictation comes back from the local language model as two lines; xfce4-terminal warns
    // before it pastes them and pastes only when the user confirms, three seconds later here.
    QString statusWhileAsked;
    std::optional<AnsweringUser> user;
    user.emplace(terminalPasteConfirmation, terminalPasteWarningTitle, [&] { statusWhileAsked = running.status(); });

    dictate(running, speech);
    ASSERT_TRUE(waitUntil([&] { return user->answers > 0; }, 120000))
        << "the terminal showed no warning; the program says: " << running.status().toStdString();
    EXPECT_TRUE(terminal->written().isEmpty()) << "the text arrived before the user confirmed it";
    // Still delivering: the paste counts only once the text arrived.
    EXPECT_NE(statusWhileAsked, readyTitle);
    EXPECT_TRUE(running.waitForStatus(readyTitle, 30000)) << running.status().toStdString();
    EXPECT_EQ(user->answers, 1);
    user.reset();
    EXPECT_EQ(userClipboard(gtk), clipboardBefore) << "the user's clipboard did not come back";
    const QList<DictationHistoryRecord> records = savedRecords();
    ASSERT_EQ(records.size(), 1);
    const QString delivered = records.first().transcript;
    EXPECT_TRUE(delivered.contains(QLatin1Char('\n'))) << "the dictation was no text of several lines";
    // The last line ends with the user's Return.
    XTestKeyboard().tap(XK_Return);
    EXPECT_TRUE(waitUntil([&] { return terminal->written() == delivered + QLatin1Char('\n'); }))
        << "what arrived: " << terminal->written().size() << " of " << delivered.size() + 1 << " characters";
}

// The user takes their time over the terminal's warning: past the processing's own watch (45 s
// for a short dictation), with a look at our own panel and a dictation key pressed meanwhile.
// None of that is the answer; the one deadline is the paste's own, and the text arrives once the
// user confirms, with the user's clipboard back afterwards.
TEST_F(TerminalWarning, ASlowAnswerIsWaitedForAndNothingElseAnswersIt)
{
    dictate(running, speech);
    ASSERT_TRUE(waitUntil([&] { return warning().has_value(); }, 120000))
        << "the terminal showed no warning; the program says: " << running.status().toStdString();
    const xcb_window_t dialog = *warning();
    QElapsedTimer asked;
    asked.start();
    const QString waitingTitle = QStringLiteral("Klarinto · Wacht op je antwoord in de terminal");
    EXPECT_TRUE(running.waitForStatus(waitingTitle, 5000)) << running.status().toStdString();

    // The dictation key, pressed while the question is open, starts nothing.
    XTestKeyboard keyboard;
    keyboard.press(XK_Control_R);
    EXPECT_FALSE(running.waitForStatus(listeningTitle, 1500)) << "a dictation started at the terminal's question";
    keyboard.release(XK_Control_R);

    // Our own panel in front for a while, then closed again: no answer either.
    activate(*running.item);
    EXPECT_TRUE(waitUntil([&] { return !warning().has_value(); }, 5000)) << "the panel did not take the front";
    processEventsUntil([] { return false; }, 3000);
    EXPECT_EQ(running.status(), waitingTitle);
    activate(*running.item);
    windows.activate(dialog);
    EXPECT_TRUE(waitUntil([&] { return warning().has_value(); }, 5000)) << "the warning did not come back";
    EXPECT_TRUE(terminal->written().isEmpty()) << "the text arrived before the user confirmed it";

    // Well past the processing's own watch, the question still waits, and so does the program.
    processEventsUntil([] { return false; }, int(std::max<qint64>(0, 50000 - asked.elapsed())));
    EXPECT_EQ(running.status(), waitingTitle);
    windows.activate(dialog);
    ASSERT_TRUE(waitUntil([&] { return warning().has_value(); }, 5000));
    keyboard.chord(terminalPasteConfirmation);

    EXPECT_TRUE(running.waitForStatus(readyTitle, 30000)) << running.status().toStdString();
    EXPECT_EQ(userClipboard(gtk), clipboardBefore) << "the user's clipboard did not come back";
    const QList<DictationHistoryRecord> records = savedRecords();
    ASSERT_EQ(records.size(), 1);
    const QString delivered = records.first().transcript;
    keyboard.tap(XK_Return);
    EXPECT_TRUE(waitUntil([&] { return terminal->written() == delivered + QLatin1Char('\n'); }))
        << "what arrived: " << terminal->written().size() << " of " << delivered.size() + 1 << " characters";
}

// The user never answers the terminal's warning: after the paste's own minute the program stops
// waiting without a moment of "Herstel nodig", and its panel says what the question still open does
// now and how the text is reached. Confirmed then, the question pastes nothing, as the panel says;
// paste again brings the text, once the user confirms the terminal's new question.
TEST_F(TerminalWarning, AQuestionNeverAnsweredIsToldTrulyAndPasteAgainBringsTheText)
{
    ASSERT_TRUE(ScreenReader::connect());
    dictate(running, speech);
    ASSERT_TRUE(waitUntil([&] { return warning().has_value(); }, 120000))
        << "the terminal showed no warning; the program says: " << running.status().toStdString();
    const xcb_window_t dialog = *warning();
    const QString waitingTitle = QStringLiteral("Klarinto · Wacht op je antwoord in de terminal");
    EXPECT_TRUE(running.waitForStatus(waitingTitle, 5000)) << running.status().toStdString();

    // Every title the program shows from the question to a while after it stopped waiting.
    QStringList titles;
    const auto note = [&] {
        const QString title = running.status();
        if (titles.isEmpty() || titles.last() != title) titles << title;
    };
    EXPECT_TRUE(waitUntil(
        [&] {
            note();
            return running.status() != waitingTitle;
        },
        80000))
        << "the program waits on past the paste's minute";
    QElapsedTimer after;
    after.start();
    waitUntil([&] {
        note();
        return after.elapsed() > 4000;
    });
    EXPECT_FALSE(titles.contains(QStringLiteral("Klarinto · Herstel nodig"))) << titles.join(u" | ").toStdString();
    EXPECT_EQ(titles.last(), readyTitle) << titles.join(u" | ").toStdString();

    activate(*running.item);
    ScreenReader reader(running.program.pid());
    EXPECT_TRUE(reader.reads(QStringLiteral("Klarinto wacht niet langer op je antwoord in de terminal en heeft je "
                                            "klembord teruggezet, dus bevestigen plakt nu niets. Je tekst is behouden "
                                            "en kan opnieuw worden geplakt: sluit de vraag van de terminal en kies "
                                            "‘Plak opnieuw’, of kies ‘Kopieer’ en plak hem zelf.")))
        << "the panel shows: " << reader.shownNames().join(u" | ").toStdString();
    activate(*running.item);

    // The user confirms the old question after all: nothing arrives but the user's own Return.
    windows.activate(dialog);
    ASSERT_TRUE(waitUntil([&] { return warning().has_value(); }, 5000)) << "the warning did not come back";
    XTestKeyboard keyboard;
    keyboard.chord(terminalPasteConfirmation);
    ASSERT_TRUE(waitUntil([&] { return !warning().has_value(); }, 5000)) << "the warning stayed";
    processEventsUntil([] { return false; }, 1000);
    keyboard.tap(XK_Return);
    EXPECT_TRUE(waitUntil([&] { return !terminal->written().isEmpty(); }, 5000));
    EXPECT_EQ(terminal->written(), QStringLiteral("\n")) << "the question confirmed late pasted after all";

    // Paste again: the terminal asks anew, and the user confirms at once.
    AnsweringUser user(terminalPasteConfirmation);
    activate(*running.item);
    ASSERT_TRUE(reader.press(QStringLiteral("Plak opnieuw"))) << "the panel offers no paste again";
    ASSERT_TRUE(waitUntil([&] { return user.answers > 0; }, 30000))
        << "paste again brought no question; the program says: " << running.status().toStdString();
    EXPECT_TRUE(running.waitForStatus(readyTitle, 30000)) << running.status().toStdString();
    const QList<DictationHistoryRecord> records = savedRecords();
    ASSERT_EQ(records.size(), 1);
    const QString delivered = records.first().transcript;
    processEventsUntil([] { return false; }, 500);
    keyboard.tap(XK_Return);
    EXPECT_TRUE(waitUntil([&] { return terminal->written() == QLatin1Char('\n') + delivered + QLatin1Char('\n'); }))
        << "what arrived: " << terminal->written().size() << " of " << delivered.size() + 2 << " characters";
}

// xterm has no Accessibility and takes a dictation through the primary selection (Shift-Insert).
// The user's primary selection comes back after the paste, as the clipboard does, and it outlives
// the program too: another program's middle click still gets it after the quit.
TEST(DictationIntoATerminal, ThePrimarySelectionOutlivesTheProgramAfterXtermTookTheTextThroughIt)
{
    QTemporaryDir folder;
    const QString speech = dutchSpeech(folder);
    ASSERT_FALSE(speech.isEmpty());
    X11Windows windows;
    TargetProcess gtk{QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral(KLARINTO_DELIVERY_TARGETS_DIR "/gtk_target.py")}};
    ASSERT_TRUE(gtk.isReady());
    RunningProgram running;
    ASSERT_TRUE(running.waitForStatus(readyTitle, 120000)) << running.status().toStdString();
    const QString usersSelection = QStringLiteral("van een ander programma");
    const auto primary = [&] { return gtk.command(QStringLiteral("primary-get")).value(QStringLiteral("text")); };
    gtk.command(QStringLiteral("primary-take"));
    ASSERT_EQ(primary().toString(), usersSelection);

    QTemporaryDir out;
    const QString written = out.filePath(QStringLiteral("out"));
    Child xterm(QStringLiteral("/usr/bin/xterm"),
                {QStringLiteral("-u8"), QStringLiteral("-geometry"), QStringLiteral("80x10"), QStringLiteral("-e"),
                 QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("exec cat > '%1'").arg(written)});
    ASSERT_TRUE(xterm.started());
    ASSERT_TRUE(waitUntil([&] { return isActive(windows, xterm.pid()); }, 20000)) << "xterm did not come to the front";
    const auto arrived = [&] {
        QFile file(written);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    dictate(running, speech);
    // The line ends with the user's Return.
    EXPECT_TRUE(running.waitForStatus(readyTitle, 120000)) << running.status().toStdString();
    XTestKeyboard().tap(XK_Return);
    ASSERT_TRUE(waitUntil([&] { return arrived().size() > 1; }, 10000))
        << "nothing arrived in xterm; the program says: " << running.status().toStdString();
    EXPECT_EQ(primary().toString(), usersSelection) << "the primary selection did not come back";

    // Keepers of the clipboards that earlier tests left behind are not this one.
    const QList<qint64> earlier = clipboardKeepers();
    running.quit();
    EXPECT_EQ(primary().toString(), usersSelection) << "the primary selection went with the program";
    const auto ours = [&] {
        QList<qint64> keepers = clipboardKeepers();
        keepers.removeIf([&](qint64 pid) { return earlier.contains(pid); });
        return keepers;
    };
    EXPECT_EQ(ours().size(), 1);
    // Served until another program takes the primary selection.
    gtk.command(QStringLiteral("primary-take"));
    EXPECT_TRUE(waitUntil([&] { return ours().isEmpty(); })) << "the keeper still runs";
}

} // namespace
