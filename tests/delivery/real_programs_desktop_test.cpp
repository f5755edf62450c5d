// Delivery into programs people use, installed from Debian (none of them ours): each case
// delivers one dictated text the way the dictation controller does (direct insertion, else the
// guarded paste where the insertion allows it), reads back what arrived, checks the user's
// clipboard afterwards, undoes, and captures a selected word; then the same with a text of several
// lines, wherever a field keeps line breaks. Terminals run `cat > file`, so what arrived is what
// the program running there read.

#include <gtest/gtest.h>

#include "answering_user.h"
#include "delivery/selected_text_services.h"
#include "delivery/text_insertion_service.h"
#include "desktop_support.h"
#include "x11_selection_owner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace klarinto;
using namespace klarinto::testing;
namespace m = klarinto::insertion_messages;

namespace {

const QString dictated = QStringLiteral("Caf\u00e9 \u20ac 12,50 \u2014 \u00eb\u00ef\u00f6 \U0001F44D klaar.");
const QString dictatedLines = QStringLiteral("Eerste regel, caf\u00e9.\nTweede regel \U0001F44D klaar.");

QString gtkTarget()
{
    return QStringLiteral(KLARINTO_DELIVERY_TARGETS_DIR "/gtk_target.py");
}

// A program under test, in a process group of its own so that everything it starts ends with it.
class Program
{
public:
    Program(const QString &program, const QStringList &arguments, const QProcessEnvironment &extra = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        environment.insert(QStringLiteral("GTK_A11Y"), QStringLiteral("atspi"));
        environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("0"));
        environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        for (const QString &key : extra.keys()) environment.insert(key, extra.value(key));
        m_process.setProcessEnvironment(environment);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.setChildProcessModifier([] { setsid(); });
        m_process.start(program, arguments);
        m_process.waitForStarted(10000);
    }
    ~Program()
    {
        const qint64 group = m_process.processId();
        if (group <= 0) return;
        ::kill(-pid_t(group), SIGTERM);
        if (!m_process.waitForFinished(3000)) {
            ::kill(-pid_t(group), SIGKILL);
            m_process.waitForFinished(3000);
        }
    }
    qint64 group() const { return m_process.processId(); }

    // The process whose window is in front once it belongs to this program, within `limitMs`.
    std::optional<qint64> waitForWindowInFront(int limitMs = 20000)
    {
        std::optional<qint64> found;
        waitUntil(
            [&] {
                const auto front = desktop().applications.frontmostProcessIdentifier();
                if (front && getpgid(pid_t(*front)) == pid_t(group())) found = front;
                return found.has_value();
            },
            limitMs);
        return found;
    }

private:
    QProcess m_process;
};

// The user's clipboard: plain text, HTML and a format of a program's own, set by our Qt target
// and read back by our GTK target. Both run in the background of every case.
struct UserClipboard {
    TargetProcess reader{QStringLiteral("/usr/bin/python3"), {gtkTarget()}};
    TargetProcess owner{QStringLiteral(KLARINTO_DELIVERY_QT_TARGET), {}};
    QJsonObject formats;

    bool set()
    {
        if (!reader.isReady() || !owner.isReady()) return false;
        owner.command(QStringLiteral("clipboard-set"));
        formats = formatsOnClipboard(reader);
        return formats.size() == 3;
    }
    bool isBack() { return formatsOnClipboard(reader) == formats; }
};

// One row of the table the test prints as it goes, for the record of what each program did.
struct Row {
    QString program;
    QString route;
    bool textExact = false;
    bool clipboardBack = false;
    QString undo;
    QString capture;
    ~Row()
    {
        const auto yes = [](bool b) { return b ? "yes" : "no"; };
        std::printf("| %s | %s | %s | %s | %s | %s |\n", qPrintable(program), qPrintable(route), yes(textExact),
                    yes(clipboardBack), qPrintable(undo), qPrintable(capture));
    }
};

struct Delivered {
    QString route; // "direct", "paste", or "refused"
    QString message;
    std::optional<qint64> receiver;
    std::optional<DirectInsertionRecord> record;
    QString whyNotDirect; // paste: the insertion's refusal that allowed it
};

// What the dictation controller does with a finished text.
Delivered deliver(qint64 pid, const QString &text)
{
    auto &d = desktop();
    const auto inserted = runToEnd(insertOnExecutor(d.accessibility, d.applications, text, pid, std::nullopt,
                                                    d.applications.ownProcessIdentifier(), {}));
    if (!inserted) return {QStringLiteral("refused"), QStringLiteral("insertion timed out"), {}, {}};
    if (inserted->kind == TextInsertionOutcome::Kind::inserted)
        return {QStringLiteral("direct"), {}, inserted->processIdentifier, inserted->insertion};
    if (!inserted->allowsClipboardRecovery) return {QStringLiteral("refused"), inserted->message, {}, {}};
    ClipboardRecoveryService recovery(d.clipboard, d.applications, d.keyboard, d.accessibility, d.clock);
    recovery.prepare(text, inserted->processIdentifier);
    const auto pasted = runToEnd(recovery.pastePreparedText(), 20000);
    if (!pasted) return {QStringLiteral("refused"), QStringLiteral("paste timed out"), {}, {}};
    if (pasted->kind == ClipboardPasteOutcome::Kind::failed)
        return {QStringLiteral("refused"), pasted->message, {}, {}};
    return {QStringLiteral("paste"), {}, pasted->processIdentifier, {}, inserted->message};
}

std::optional<QString> undoLast(const Delivered &delivered)
{
    auto &d = desktop();
    TextUndoService undo(d.accessibility, d.applications, d.keyboard);
    undo.setTarget(delivered.receiver, delivered.record);
    const auto result = runToEnd(undoOnExecutor(undo, d.keyboard, d.clock));
    return result ? *result : std::optional<QString>(QStringLiteral("undo timed out"));
}

QString capturedSelection()
{
    auto &d = desktop();
    SelectedTextClipboardCaptureService copyCapture(d.clipboard, d.applications, d.keyboard, d.accessibility, d.clock);
    AccessibilitySelectedTextCaptureService axCapture(d.accessibility, d.applications);
    SelectedTextCaptureService capture(copyCapture, axCapture, d.applications);
    const auto outcome = runToEnd(capture.capture());
    if (!outcome) return QStringLiteral("capture timed out");
    return outcome->request ? outcome->request->selectedText : QStringLiteral("refused: ") + outcome->message;
}

// The text of the program's focused element, once it shows `expected` (or what it shows then).
QString focusedText(qint64 pid, const QString &expected)
{
    auto &ax = desktop().accessibility;
    QString seen;
    waitUntil([&] {
        const auto field = ax.focusedElement(pid);
        seen = field ? ax.value(field).value_or(QStringLiteral("<no text>")) : QStringLiteral("<no field>");
        return seen == expected;
    });
    return seen;
}

bool waitForFocusedField(qint64 pid, int limitMs = 15000)
{
    return waitUntil([pid] { return desktop().accessibility.focusedElement(pid) != nullptr; }, limitMs);
}

// One row of the table: what a text editor does with the dictated text.
void checkTextEditor(const QString &program, const QStringList &arguments)
{
    Row row{QFileInfo(program).fileName()};
    ASSERT_TRUE(QFile::exists(program)) << program.toStdString() << " is not installed";
    UserClipboard clipboard;
    ASSERT_TRUE(clipboard.set());
    Program editor(program, arguments);
    const auto pid = editor.waitForWindowInFront();
    ASSERT_TRUE(pid) << "no window in front";
    ASSERT_TRUE(waitForFocusedField(*pid)) << "no focused field";

    const quint64 clipboardBefore = desktop().clipboard.changeCount();
    const Delivered delivered = deliver(*pid, dictated);
    row.route = delivered.route + QLatin1Char(' ') + delivered.message + delivered.whyNotDirect;
    EXPECT_EQ(delivered.route, QStringLiteral("direct")) << delivered.message.toStdString();
    row.textExact = focusedText(*pid, dictated) == dictated;
    EXPECT_TRUE(row.textExact);
    EXPECT_EQ(desktop().clipboard.changeCount(), clipboardBefore); // untouched
    row.clipboardBack = clipboard.isBack();
    EXPECT_TRUE(row.clipboardBack);

    // The user selects the first word.
    chord({keysym::control, keysym::home});
    chord({keysym::control, keysym::shift, keysym::right});
    row.capture = capturedSelection();
    EXPECT_EQ(row.capture, QStringLiteral("Caf\u00e9"));

    row.undo = undoLast(delivered).value_or(QStringLiteral("undone"));
    EXPECT_EQ(row.undo, QStringLiteral("undone"));
    EXPECT_EQ(focusedText(*pid, QString()), QString());

    // Several lines arrive as they are, and go again with one undo.
    Row lines{row.program + QStringLiteral(" (lines)")};
    const Delivered multi = deliver(*pid, dictatedLines);
    lines.route = multi.route + QLatin1Char(' ') + multi.message + multi.whyNotDirect;
    EXPECT_EQ(multi.route, QStringLiteral("direct")) << multi.message.toStdString();
    const QString arrived = focusedText(*pid, dictatedLines);
    lines.textExact = arrived == dictatedLines;
    EXPECT_EQ(arrived, dictatedLines);
    lines.clipboardBack = clipboard.isBack();
    lines.undo = undoLast(multi).value_or(QStringLiteral("undone"));
    EXPECT_EQ(lines.undo, QStringLiteral("undone"));
    EXPECT_EQ(focusedText(*pid, QString()), QString());
}

} // namespace

TEST(RealPrograms, MousepadTakesTheTextDirectly)
{
    checkTextEditor(QStringLiteral("/usr/bin/mousepad"), {});
}

TEST(RealPrograms, GnomeTextEditorTakesTheTextDirectly)
{
    checkTextEditor(QStringLiteral("/usr/bin/gnome-text-editor"), {QStringLiteral("--standalone")});
}

TEST(RealPrograms, FeatherPadTakesTheTextDirectly)
{
    checkTextEditor(QStringLiteral("/usr/bin/featherpad"), {QStringLiteral("--standalone")});
}

namespace {

// A terminal running `cat > file`, which first prints a word to select.
struct TerminalSession {
    QTemporaryDir folder;
    QString script() const
    {
        return QStringLiteral("echo $$ > '%1/pid'; printf 'woord\\n'; exec cat > '%1/out'").arg(folder.path());
    }
    std::optional<qint64> catPid() const
    {
        QFile file(folder.filePath(QStringLiteral("pid")));
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        bool ok = false;
        const qint64 pid = file.readAll().trimmed().toLongLong(&ok);
        return ok ? std::optional<qint64>(pid) : std::nullopt;
    }
    QString written() const
    {
        QFile file(folder.filePath(QStringLiteral("out")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // The state letter of /proc/PID/stat: T when stopped.
    static QChar stateOf(qint64 pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) return QLatin1Char('?');
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        return close >= 0 && close + 2 < line.size() ? QLatin1Char(line.at(close + 2)) : QLatin1Char('?');
    }
};

// The top-left corner of the program's window on the screen, while it is in front.
std::optional<QPoint> windowOrigin(qint64 pid)
{
    X11Windows windows;
    const auto active = windows.activeWindow();
    if (!active || windows.cardinal(*active, "_NET_WM_PID") != std::uint32_t(pid)) return std::nullopt;
    return windows.geometry(*active).topLeft();
}

void checkTerminal(const QString &program, const QStringList &argumentsBeforeCommand, const QPoint &wordInWindow,
                   bool warnsBeforeSeveralLines)
{
    Row row{QFileInfo(program).fileName()};
    ASSERT_TRUE(QFile::exists(program)) << program.toStdString() << " is not installed";
    UserClipboard clipboard;
    ASSERT_TRUE(clipboard.set());
    TerminalSession session;
    Program terminal(program, argumentsBeforeCommand +
                                  QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"), session.script()});
    const auto pid = terminal.waitForWindowInFront();
    ASSERT_TRUE(pid) << "no window in front";
    ASSERT_TRUE(waitUntil([&] { return session.catPid().has_value(); }));
    const qint64 cat = *session.catPid();

    // The user double-clicks the printed word.
    const auto origin = windowOrigin(*pid);
    ASSERT_TRUE(origin);
    runEventsFor(300);
    doubleClick(origin->x() + wordInWindow.x(), origin->y() + wordInWindow.y());
    runEventsFor(300);
    row.capture = capturedSelection();
    EXPECT_EQ(row.capture, QStringLiteral("woord"));

    const Delivered delivered = deliver(*pid, dictated);
    row.route = delivered.route + QLatin1Char(' ') + delivered.message + delivered.whyNotDirect;
    EXPECT_EQ(delivered.route, QStringLiteral("paste")) << delivered.message.toStdString();
    row.clipboardBack = clipboard.isBack();
    EXPECT_TRUE(row.clipboardBack);

    // Undo sends nothing into a terminal: cat keeps running and the line is still there.
    row.undo = undoLast(delivered).value_or(QStringLiteral("undone"));
    EXPECT_EQ(row.undo, m::undoNotPrepared);
    runEventsFor(300);
    const QChar state = TerminalSession::stateOf(cat);
    row.undo += QStringLiteral(" (cat state %1)").arg(state);
    EXPECT_NE(state, QLatin1Char('T'));

    chord({keysym::returnKey});
    EXPECT_TRUE(waitUntil([&] { return !session.written().isEmpty(); }));
    row.textExact = session.written() == dictated + QLatin1Char('\n');
    EXPECT_EQ(session.written(), dictated + QLatin1Char('\n'));

    // Several lines, which some terminals paste only once the user confirmed them: the paste
    // counts only when the text arrived, and the user's clipboard comes back either way.
    Row lines{QFileInfo(program).fileName() + QStringLiteral(" (lines)")};
    const QString before = session.written();
    if (warnsBeforeSeveralLines) {
        AnsweringUser cancelling({keysym::escape});
        const Delivered refused = deliver(*pid, dictatedLines);
        EXPECT_EQ(cancelling.answers, 1);
        EXPECT_EQ(refused.route, QStringLiteral("refused"));
        EXPECT_EQ(refused.message, paste_messages::confirmationDeclined);
        EXPECT_TRUE(clipboard.isBack());
        runEventsFor(300);
        EXPECT_EQ(session.written(), before);
    }
    AnsweringUser user(terminalPasteConfirmation);
    const Delivered multi = deliver(*pid, dictatedLines);
    lines.route = multi.route + QLatin1Char(' ') + multi.message + multi.whyNotDirect;
    EXPECT_EQ(multi.route, QStringLiteral("paste")) << multi.message.toStdString();
    EXPECT_EQ(user.answers, warnsBeforeSeveralLines ? 1 : 0); // answered before the paste counted
    lines.clipboardBack = clipboard.isBack();
    EXPECT_TRUE(lines.clipboardBack);
    chord({keysym::returnKey});
    const QString expected = before + dictatedLines + QLatin1Char('\n');
    EXPECT_TRUE(waitUntil([&] { return session.written() == expected; }));
    lines.textExact = session.written() == expected;
    EXPECT_EQ(session.written(), expected);
}

} // namespace

TEST(RealPrograms, XtermWithoutAccessibilityTakesThePrimarySelection)
{
    checkTerminal(QStringLiteral("/usr/bin/xterm"),
                  {QStringLiteral("-u8"), QStringLiteral("-geometry"), QStringLiteral("80x10"), QStringLiteral("-e")},
                  QPoint(8, 8), false);
}

TEST(RealPrograms, XtermWithAPrimarySelectionOwnerThatNeverAnswersRefusesWithoutFreezingOrTouchingIt)
{
    TerminalSession session;
    Program terminal(QStringLiteral("/usr/bin/xterm"),
                     {QStringLiteral("-u8"), QStringLiteral("-e"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                      session.script()});
    const auto pid = terminal.waitForWindowInFront();
    ASSERT_TRUE(pid) << "no window in front";
    ASSERT_TRUE(waitUntil([&] { return session.catPid().has_value(); }));

    // The user's selection, held by a program that answers no request for it at all.
    X11SelectionOwner::Script script;
    script.formats = {{"UTF8_STRING", "gekozen", X11SelectionOwner::Reply::never}};
    script.targets = X11SelectionOwner::Reply::never;
    script.selection = "PRIMARY";
    X11SelectionOwner hung(script);
    const quint64 before = desktop().clipboard.primaryChangeCount();

    MainThreadPulse pulse;
    const Delivered delivered = deliver(*pid, dictated);
    pulse.timer.stop();
    EXPECT_EQ(delivered.route, QStringLiteral("refused"));
    EXPECT_EQ(delivered.message, paste_messages::clipboardUnreadable);
    EXPECT_LT(pulse.longestGap, 1000); // Qt's own read of it stood still for 5 s
    EXPECT_TRUE(hung.holdsTheSelection());
    EXPECT_EQ(desktop().clipboard.primaryChangeCount(), before);
    chord({keysym::returnKey});
    EXPECT_TRUE(waitUntil([&] { return !session.written().isEmpty(); }));
    EXPECT_EQ(session.written(), QStringLiteral("\n")); // nothing was pasted before the line ended
}

TEST(RealPrograms, Xfce4TerminalTakesAPasteWithControlShiftV)
{
    checkTerminal(QStringLiteral("/usr/bin/xfce4-terminal"),
                  {QStringLiteral("--disable-server"), QStringLiteral("--hide-menubar"),
                   QStringLiteral("--hide-toolbar"), QStringLiteral("--hide-scrollbar"),
                   QStringLiteral("--geometry=80x10"), QStringLiteral("-x")},
                  QPoint(12, 10), true);
}

namespace {

// A page of our own with the four kinds of field, the first focused.
bool writeFieldsPage(const QString &path)
{
    QFile page(path);
    if (!page.open(QIODevice::WriteOnly)) return false;
    page.write("<!doctype html><meta charset=\"utf-8\"><title>Klarinto</title>\n"
               "<input id=\"input\" autofocus>\n<textarea id=\"area\"></textarea>\n"
               "<div id=\"editor\" contenteditable=\"true\" style=\"min-height:2em\"></div>\n"
               "<input id=\"password\" type=\"password\">\n");
    return true;
}

// A browser's case: the user's clipboard set, our page written to a throw-away folder.
struct BrowserSetup {
    QTemporaryDir folder;
    UserClipboard clipboard;
    QString page = folder.filePath(QStringLiteral("page.html"));

    void prepare(const QString &program)
    {
        ASSERT_TRUE(QFile::exists(program)) << program.toStdString() << " is not installed";
        ASSERT_TRUE(clipboard.set());
        ASSERT_TRUE(writeFieldsPage(page));
    }
};

struct BrowserField {
    const char *name;
    QString route;
    QString capture;           // what the capture of the first word gives
    bool severalLines = false; // takes a text of several lines as well
};

// Each field in turn (Tab moves on): delivery, read-back, clipboard, capture, undo; then the
// password field, which is refused with nothing ever on the clipboard.
void checkBrowser(const QString &name, Program &browser, UserClipboard &clipboard,
                  const std::vector<BrowserField> &fields)
{
    const auto pid = browser.waitForWindowInFront(30000);
    ASSERT_TRUE(pid) << "no window in front";
    // The page's document has the focus until the input's autofocus takes it.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto focused = desktop().accessibility.focusedElement(*pid);
            return focused && fieldSafety(desktop().accessibility, focused) == AccessibilityFieldSafety::regular;
        },
        30000))
        << "no focused field";
    for (const BrowserField &field : fields) {
        SCOPED_TRACE(field.name);
        Row row{name + QLatin1Char(' ') + QLatin1String(field.name)};
        const Delivered delivered = deliver(*pid, dictated);
        row.route = delivered.route + QLatin1Char(' ') + delivered.message + delivered.whyNotDirect;
        EXPECT_EQ(delivered.route, field.route) << delivered.message.toStdString();
        const QString arrived = focusedText(*pid, dictated);
        row.textExact = arrived == dictated;
        EXPECT_EQ(arrived, dictated) << delivered.whyNotDirect.toStdString();
        row.clipboardBack = clipboard.isBack();
        EXPECT_TRUE(row.clipboardBack);
        chord({keysym::control, keysym::home});
        chord({keysym::control, keysym::shift, keysym::right});
        row.capture = capturedSelection();
        EXPECT_EQ(row.capture, field.capture);
        row.undo = undoLast(delivered).value_or(QStringLiteral("undone"));
        EXPECT_EQ(row.undo, QStringLiteral("undone"));
        EXPECT_EQ(focusedText(*pid, QString()), QString());
        if (field.severalLines) {
            Row lines{row.program + QStringLiteral(" (lines)")};
            const Delivered multi = deliver(*pid, dictatedLines);
            lines.route = multi.route + QLatin1Char(' ') + multi.message + multi.whyNotDirect;
            EXPECT_EQ(multi.route, field.route) << multi.message.toStdString();
            const QString arrivedLines = focusedText(*pid, dictatedLines);
            lines.textExact = arrivedLines == dictatedLines;
            EXPECT_EQ(arrivedLines, dictatedLines);
            lines.clipboardBack = clipboard.isBack();
            EXPECT_TRUE(lines.clipboardBack);
            lines.undo = undoLast(multi).value_or(QStringLiteral("undone"));
            EXPECT_EQ(lines.undo, QStringLiteral("undone"));
            EXPECT_EQ(focusedText(*pid, QString()), QString());
        }
        chord({keysym::tab});
    }

    ASSERT_TRUE(waitUntil([&] {
        const auto focused = desktop().accessibility.focusedElement(*pid);
        return focused && fieldSafety(desktop().accessibility, focused) == AccessibilityFieldSafety::secure;
    }));
    const quint64 before = desktop().clipboard.changeCount();
    const Delivered refused = deliver(*pid, dictated);
    Row row{name + QStringLiteral(" password"), refused.route + QLatin1Char(' ') + refused.message};
    EXPECT_EQ(refused.route, QStringLiteral("refused"));
    EXPECT_EQ(refused.message, m::secureField);
    row.clipboardBack = desktop().clipboard.changeCount() == before;
    EXPECT_TRUE(row.clipboardBack); // nothing ever went on it
}

} // namespace

TEST(RealPrograms, ChromiumTakesAPasteInItsInputsAndWebEditorsButNeverInAPasswordField)
{
    const QString program = QStringLiteral("/usr/bin/chromium");
    BrowserSetup setup;
    ASSERT_NO_FATAL_FAILURE(setup.prepare(program));
    // A throw-away profile, and no network: every host name resolves to nothing.
    Program chromium(program,
                     {QStringLiteral("--force-renderer-accessibility"),
                      QStringLiteral("--user-data-dir=") + setup.folder.filePath(QStringLiteral("profile")),
                      QStringLiteral("--no-sandbox"), QStringLiteral("--no-first-run"),
                      QStringLiteral("--no-default-browser-check"), QStringLiteral("--disable-gpu"),
                      QStringLiteral("--disable-dev-shm-usage"), QStringLiteral("--password-store=basic"),
                      QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
                      QStringLiteral("--disable-sync"), QStringLiteral("--host-resolver-rules=MAP * ~NOTFOUND"),
                      QStringLiteral("--window-size=900,600"), QStringLiteral("--new-window"),
                      QUrl::fromLocalFile(setup.page).toString()});
    const QString paste = QStringLiteral("paste");
    const QString cafe = QStringLiteral("Caf\u00e9");
    // Chromium's web editor shows no field role: the capture refuses it as of unknown safety. Lines
    // pasted there become paragraphs of their own, which its accessible text shows only as
    // embedded objects: what arrived cannot be read back, so it gets one line only.
    checkBrowser(QStringLiteral("chromium"), chromium, setup.clipboard,
                 {{"input", paste, cafe},
                  {"textarea", paste, cafe, true},
                  {"contenteditable", paste, QStringLiteral("refused: ") + selection_messages::unknownField}});
}

TEST(RealPrograms, FirefoxTakesAPasteInItsFieldsButNeverInAPasswordField)
{
    const QString program = QStringLiteral("/usr/bin/firefox-esr");
    BrowserSetup setup;
    ASSERT_NO_FATAL_FAILURE(setup.prepare(program));
    // A throw-away profile that reaches no network: every connection goes to a closed local port.
    const QString profile = setup.folder.filePath(QStringLiteral("profile"));
    QDir().mkpath(profile);
    QFile prefs(profile + QStringLiteral("/user.js"));
    ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
    prefs.write("user_pref(\"network.proxy.type\", 1);\n"
                "user_pref(\"network.proxy.http\", \"127.0.0.1\");\nuser_pref(\"network.proxy.http_port\", 9);\n"
                "user_pref(\"network.proxy.ssl\", \"127.0.0.1\");\nuser_pref(\"network.proxy.ssl_port\", 9);\n"
                "user_pref(\"network.proxy.socks_remote_dns\", true);\n"
                "user_pref(\"network.proxy.allow_hijacking_localhost\", true);\n"
                "user_pref(\"app.update.enabled\", false);\nuser_pref(\"app.normandy.enabled\", false);\n"
                "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
                "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
                "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
                "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
                "user_pref(\"toolkit.telemetry.enabled\", false);\n"
                "user_pref(\"network.captive-portal-service.enabled\", false);\n"
                "user_pref(\"network.connectivity-service.enabled\", false);\n"
                "user_pref(\"extensions.update.enabled\", false);\n"
                "user_pref(\"browser.safebrowsing.malware.enabled\", false);\n"
                "user_pref(\"browser.safebrowsing.phishing.enabled\", false);\n"
                "user_pref(\"accessibility.force_disabled\", -1);\n");
    prefs.close();
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("GNOME_ACCESSIBILITY"), QStringLiteral("1"));
    environment.insert(QStringLiteral("MOZ_CRASHREPORTER_DISABLE"), QStringLiteral("1"));
    Program firefox(program,
                    {QStringLiteral("--no-remote"), QStringLiteral("--profile"), profile,
                     QStringLiteral("--new-instance"), QUrl::fromLocalFile(setup.page).toString()},
                    environment);
    // Its fields offer EditableText, but a write through it does not show in the field when read
    // back at once (the page runs in another process): the insertion refuses, and the paste
    // takes over.
    const QString paste = QStringLiteral("paste");
    const QString cafe = QStringLiteral("Caf\u00e9");
    checkBrowser(QStringLiteral("firefox-esr"), firefox, setup.clipboard,
                 {{"input", paste, cafe}, {"textarea", paste, cafe, true}, {"contenteditable", paste, cafe, true}});
}
