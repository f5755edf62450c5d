// The clipboard of a Wayland desktop (scripts/wayland-session.sh) as the program, an XWayland
// client, meets it beside a native Wayland window that has the keyboard focus: through the
// compositor's data-control where it offers it (KWin), else through XWayland's clipboard bridge
// (mutter). Either way the paste guard's facts hold: every format read, text and HTML written and
// pasted there, the user's clipboard put back exactly, owner changes and fetches counted.

#include "../../delivery/target_process.h"
#include "main_thread_pulse.h"
#include "platform/wayland/data_control_clipboard.h"
#include "platform/wayland/settling_ports.h"
#include "platform/wayland/virtual_keyboard_synthesizer.h"
#include "platform/wayland/wayland_connection.h"
#include "platform/x11/qt_clipboard.h"
#include "platform/x11/qt_clipboard_gate.h"
#include "program_home.h"
#include "remote_desktop_fingers.h"
#include "support/task_wait.h"
#include "sway_keys.h"
#include "x11_selection_owner.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

using namespace klarinto;
using namespace klarinto::testing;
using namespace std::chrono_literals;

bool onKwin()
{
    return qgetenv("KLARINTO_WAYLAND_COMPOSITOR") == "kwin";
}

// A key (Shift) into the focused window, as a user's copy comes with one: wlroots and KWin 6 take a
// copy only with the serial of an input the window has seen since its last copy. KWin's keys come
// through its remote-control portal, sway's from a virtual keyboard.
bool typeAKey()
{
    if (onSway()) return typeInFocusedWindow();
    if (!onKwin()) return true;
    // One portal session for the whole test program, left to the bus to close when it ends.
    static SystemClock *clock = new SystemClock;
    static Fingers *fingers = new Fingers(*clock);
    if (!fingers->isReady()) return false;
    fingers->key(0xffe1, true);
    fingers->key(0xffe1, false);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return true;
}

// A native Wayland Qt window with its line field focused.
std::unique_ptr<TargetProcess> focusedNativeWindow()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    qputenv("QT_QPA_PLATFORM", "wayland");
    auto target = std::make_unique<TargetProcess>(QStringLiteral(KLARINTO_DELIVERY_QT_TARGET), QStringList());
    qputenv("QT_QPA_PLATFORM", platform);
    EXPECT_TRUE(target->isReady());
    // The compositor's keyboard focus, as the window itself learns it.
    target->command(QStringLiteral("focus line"));
    EXPECT_TRUE(waitUntil(
        [&] { return target->command(QStringLiteral("active")).value(QStringLiteral("active")).toBool(); }, 30000))
        << "the native window never got the keyboard focus";
    EXPECT_TRUE(typeAKey());
    return target;
}

QByteArray formatData(const QList<ClipboardRepresentation> &formats, const QString &type)
{
    for (const auto &r : formats)
        if (r.type == type) return r.data;
    return {};
}

// What the native window's own paste would find.
struct SeenThere {
    QString text, html, custom;
    QStringList formats;
};
SeenThere seenThere(TargetProcess &target)
{
    const QJsonObject o = target.command(QStringLiteral("clipboard-get"));
    SeenThere seen{o.value(QStringLiteral("text")).toString(),
                   o.value(QStringLiteral("html")).toString(),
                   o.value(QStringLiteral("custom")).toString(),
                   {}};
    for (const auto &f : o.value(QStringLiteral("formats")).toArray()) seen.formats.append(f.toString());
    return seen;
}

const QString dictated = QStringLiteral("Dag één — café ✓");
const QString written = QStringLiteral("Tot morgen, Zoë");

TEST(WaylandClipboard, TheProgramReadsWritesAndCountsTheClipboardOfAFocusedNativeWindow)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KLARINTO_WAYLAND_COMPOSITOR"))
        << "this test runs inside scripts/wayland-session.sh";
    const auto target = focusedNativeWindow();
    const auto connection = WaylandConnection::open(5s);
    ASSERT_TRUE(connection) << "no Wayland connection of our own";

    // The backend the session gets, as it gets it: data-control where the compositor offers it,
    // chosen once the connection's thread has heard the compositor.
    SystemClock clock;
    auto dataControlClipboard = DataControlClipboard::create(connection);
    ASSERT_TRUE(dataControlClipboard);
    const auto readiness = dataControlClipboard->readiness();
    auto settling = std::make_unique<SettlingClipboard>(
        std::move(dataControlClipboard), readiness, [] { return std::make_unique<QtClipboard>(); }, clock);
    ASSERT_TRUE(waitUntil([&] { return settling->chosen() != nullptr; }, 10000));
    const bool dataControl = readiness->state() == Readiness::State::ready;
    const QByteArray compositor = qgetenv("KLARINTO_WAYLAND_COMPOSITOR");
    if (compositor != "mutter" && compositor != "gnome") {
        ASSERT_TRUE(dataControl) << "KWin and wlroots offer data-control";
    } else {
        ASSERT_FALSE(dataControl) << "mutter offers no data-control: the XWayland bridge is the route";
    }
    // The rest comes after the backend's deadline, as a user's first paste does: passing it leaves
    // a backend that is ready set up.
    ASSERT_TRUE(waitUntil([&] { return std::chrono::steady_clock::now() > readiness->deadline(); }, 10000));
    std::unique_ptr<ClipboardPort> clipboard = std::move(settling);
    auto snapshot = [&] { return test::waitOn(clipboard->snapshot(2s)); };
    // As the paste does before it writes: X11 ignores a claim stamped before the last owner's.
    auto prepare = [&] {
        clipboard->prepareToWrite();
        EXPECT_TRUE(waitUntil([&] { return clipboard->isPrepared(); }, 5000));
    };
    auto settle = [] {
        // Lets announcements that would (wrongly) follow our own writes arrive.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    };

    // The user copies in the native window: an owner change, and every format readable.
    const quint64 beforeCopy = clipboard->changeCount();
    ASSERT_TRUE(target->command(QStringLiteral("clipboard-set")).value(QStringLiteral("ok")).toBool());
    EXPECT_TRUE(waitUntil([&] { return clipboard->changeCount() > beforeCopy; }, 5000))
        << "the native window's copy was not seen as an owner change";
    const auto users = snapshot();
    ASSERT_TRUE(users) << "the native window's clipboard could not be read within the deadline";
    EXPECT_EQ(formatData(*users, QStringLiteral("text/plain")), QByteArray("wachtwoord van de gebruiker"));
    EXPECT_EQ(formatData(*users, QStringLiteral("text/html")), QByteArray("<b>vet</b>"));
    EXPECT_EQ(formatData(*users, QStringLiteral("application/x-klarinto-test")), QByteArray("eigen formaat"));

    // Text and HTML from us, while the native window keeps the focus: it pastes them.
    prepare();
    ASSERT_TRUE(clipboard->write({{QStringLiteral("text/plain;charset=utf-8"), written.toUtf8()},
                                  {QStringLiteral("text/plain"), written.toUtf8()},
                                  {QStringLiteral("text/html"), QByteArray("<i>Dag</i>")}}));
    const quint64 afterWrite = clipboard->changeCount();
    EXPECT_GT(afterWrite, beforeCopy);
    EXPECT_TRUE(waitUntil([&] { return seenThere(*target).text == written; }, 5000));
    EXPECT_TRUE(seenThere(*target).html.contains(QStringLiteral("<i>Dag</i>")));
    settle();
    EXPECT_EQ(clipboard->changeCount(), afterWrite) << "our own write was counted as someone else's";

    // Dictated text: the native window's paste fetches it, and that fetch is counted; the
    // password managers' hint goes with it.
    prepare();
    ASSERT_TRUE(clipboard->writeTransientText(dictated));
    const quint64 afterDictation = clipboard->changeCount();
    EXPECT_EQ(clipboard->dataRequestCount(), 0);
    // The window pastes once the compositor has told it of the new clipboard.
    EXPECT_TRUE(waitUntil([&] { return seenThere(*target).text == dictated; }, 5000));
    EXPECT_GE(clipboard->dataRequestCount(), 1);
    target->command(QStringLiteral("set line \"\""));
    target->command(QStringLiteral("paste line"));
    EXPECT_EQ(target->value(QStringLiteral("line")), dictated);
    EXPECT_TRUE(waitUntil([&] { return clipboard->dataRequestCount() >= 1; }, 5000));
    EXPECT_TRUE(seenThere(*target).formats.contains(clipboardPasswordManagerHintType));
    const auto ours = snapshot();
    ASSERT_TRUE(ours);
    EXPECT_EQ(clipboardText(*ours), dictated);
    settle();
    EXPECT_EQ(clipboard->changeCount(), afterDictation);

    // The user's clipboard back, exactly: every format with its data.
    prepare();
    ASSERT_TRUE(clipboard->write(*users));
    EXPECT_TRUE(
        waitUntil([&] { return seenThere(*target).text == QStringLiteral("wachtwoord van de gebruiker"); }, 5000));
    const SeenThere restored = seenThere(*target);
    EXPECT_EQ(restored.html, QStringLiteral("<b>vet</b>"));
    EXPECT_EQ(restored.custom, QStringLiteral("eigen formaat"));
    EXPECT_FALSE(restored.formats.contains(clipboardPasswordManagerHintType));
    const auto again = snapshot();
    ASSERT_TRUE(again);
    // Read back, every format the user had holds its data again (X11 adds its own names of text).
    for (const auto &format : *users)
        EXPECT_EQ(formatData(*again, format.type), format.data) << format.type.toStdString();
    if (dataControl) {
        EXPECT_EQ(*again, *users);
    }

    // Another copy in the native window is an owner change again. The key and the command reach
    // the window by different roads: a copy that came first is refused, so the window is given
    // another key and asked again.
    const quint64 beforeSecondCopy = clipboard->changeCount();
    bool copied = false;
    for (int attempt = 0; attempt < 3 && !copied; ++attempt) {
        EXPECT_TRUE(typeAKey());
        target->command(QStringLiteral("clipboard-set"));
        copied = waitUntil([&] { return clipboard->changeCount() > beforeSecondCopy; }, 5000);
        if (!onSway() && !onKwin()) break;
    }
    ASSERT_TRUE(copied) << "the native window did not take the clipboard";

    // The window that copied stops answering: no snapshot, by the deadline for the whole read
    // (through data-control, or XWayland's bridge waiting on the window), and this thread keeps
    // turning meanwhile.
    ASSERT_TRUE(target->command(QStringLiteral("freeze 6000")).value(QStringLiteral("ok")).toBool());
    const MainThreadPulse pulse;
    QElapsedTimer took;
    took.start();
    EXPECT_EQ(snapshot(), std::nullopt);
    EXPECT_LT(took.elapsed(), 2000 + 1500);
    EXPECT_LT(pulse.longestGap, 1000);
}

// What the gate logs when it keeps an owner from Qt.
int gateRefusals = 0;
void countGateRefusals(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (message.contains(QLatin1String("the views do not follow it"))) ++gateRefusals;
}

// An XWayland program that takes the clipboard offering formats by the ten thousand while a native
// window has the focus: Qt here, an XWayland client as the program is, does not follow it; the
// session's clipboard gives no snapshot of it where it sees it, and holds this thread for none of
// it. The native window's copy afterwards is read again. (A Wayland program of the test's own
// offering as many through data-control broke the native window's own connection to KWin and
// sway, so that case is not tried here.)
TEST(WaylandClipboard, AnXWaylandProgramOfferingFormatsByTheTenThousandHoldsNothing)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KLARINTO_WAYLAND_COMPOSITOR"))
        << "this test runs inside scripts/wayland-session.sh";
    const QtClipboardChangeGate gate;
    ASSERT_TRUE(gate.isActive());
    const QtMessageHandler previousHandler = qInstallMessageHandler(countGateRefusals);
    const auto target = focusedNativeWindow();
    const auto connection = WaylandConnection::open(5s);
    ASSERT_TRUE(connection);
    SystemClock clock;
    auto dataControlClipboard = DataControlClipboard::create(connection);
    ASSERT_TRUE(dataControlClipboard);
    const auto readiness = dataControlClipboard->readiness();
    auto settling = std::make_unique<SettlingClipboard>(
        std::move(dataControlClipboard), readiness, [] { return std::make_unique<QtClipboard>(); }, clock);
    ASSERT_TRUE(waitUntil([&] { return settling->chosen() != nullptr; }, 10000));
    ASSERT_TRUE(waitUntil([&] { return std::chrono::steady_clock::now() > readiness->deadline(); }, 10000));
    const bool dataControl = readiness->state() == Readiness::State::ready;
    std::unique_ptr<ClipboardPort> clipboard = std::move(settling);

    const MainThreadPulse pulse;
    {
        const quint64 before = clipboard->changeCount();
        const int refusedBefore = gateRefusals;
        X11SelectionOwner::Script script{{{"UTF8_STRING", "tekst"}}};
        script.manyMore = 20000;
        X11SelectionOwner flood(script);
        EXPECT_TRUE(waitUntil([&] { return gateRefusals > refusedBefore; }, 15000)) << "Qt followed the owner";
        // KWin and sway hand an X11 selection on to Wayland programs only while an X11 window has
        // the focus.
        if (!dataControl) {
            EXPECT_TRUE(waitUntil([&] { return clipboard->changeCount() > before; }, 15000));
            QElapsedTimer took;
            took.start();
            EXPECT_EQ(test::waitOn(clipboard->snapshot(2s)), std::nullopt);
            EXPECT_LT(took.elapsed(), 2000 + 1500);
        }
        EXPECT_LT(pulse.longestGap, 1000);
    }

    // The key and the command reach the window by different roads: a copy that came first is
    // refused, so the window is given another key and asked again. The flooding owner's going is
    // itself a change the compositor may announce late, so a change alone does not prove the copy:
    // the snapshot must read it.
    const auto readsTheCopy = [&] {
        const auto users = test::waitOn(clipboard->snapshot(2s));
        return users && formatData(*users, QStringLiteral("text/html")) == QByteArray("<b>vet</b>");
    };
    bool copied = false;
    for (int attempt = 0; attempt < 3 && !copied; ++attempt) {
        EXPECT_TRUE(typeAKey());
        target->command(QStringLiteral("clipboard-set"));
        copied = waitUntil(readsTheCopy, 10000);
        if (!onSway() && !onKwin()) break;
    }
    EXPECT_TRUE(copied) << "the native window's copy was not read after the flood";
    EXPECT_LT(pulse.longestGap, 1000);
    qInstallMessageHandler(previousHandler);
}

// The paste chord from a keyboard of our own, where the compositor lends one (wlroots): the
// focused native window pastes what data-control put on the clipboard. KWin and mutter lend none,
// and the session keeps its other keyboard route there.
TEST(WaylandKeyboard, AVirtualKeyboardPastesIntoTheFocusedNativeWindowWhereTheCompositorLendsOne)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KLARINTO_WAYLAND_COMPOSITOR"))
        << "this test runs inside scripts/wayland-session.sh";
    const auto connection = WaylandConnection::open(5s);
    ASSERT_TRUE(connection);
    auto keyboard = VirtualKeyboardSynthesizer::create(connection);
    ASSERT_TRUE(keyboard);
    const auto settled = [](const Readiness &r) { return r.state() != Readiness::State::pending; };
    ASSERT_TRUE(waitUntil([&] { return settled(*keyboard->readiness()); }, 10000));
    if (qgetenv("KLARINTO_WAYLAND_COMPOSITOR") != "sway") {
        EXPECT_EQ(keyboard->readiness()->state(), Readiness::State::failed)
            << "this compositor lends no virtual keyboard";
        EXPECT_FALSE(keyboard->isAvailable());
        return;
    }
    const auto target = focusedNativeWindow();
    const auto clipboard = DataControlClipboard::create(connection);
    ASSERT_TRUE(clipboard);
    ASSERT_TRUE(waitUntil([&] { return settled(*clipboard->readiness()); }, 10000));
    ASSERT_TRUE(clipboard->writeTransientText(dictated));
    target->command(QStringLiteral("set line \"\""));
    ASSERT_TRUE(keyboard->isAvailable());
    EXPECT_FALSE(keyboard->modifiersHeld());
    ASSERT_TRUE(keyboard->press(SyntheticShortcut::paste));
    ASSERT_TRUE(keyboard->release(SyntheticShortcut::paste));
    EXPECT_TRUE(waitUntil([&] { return target->value(QStringLiteral("line")) == dictated; }, 5000))
        << target->value(QStringLiteral("line")).toStdString();
    EXPECT_GE(clipboard->dataRequestCount(), 1);
    // Undo goes out the same way.
    ASSERT_TRUE(keyboard->press(SyntheticShortcut::undo));
    ASSERT_TRUE(keyboard->release(SyntheticShortcut::undo));
    EXPECT_TRUE(waitUntil([&] { return target->value(QStringLiteral("line")).isEmpty(); }, 5000));
}

} // namespace
