#include <gtest/gtest.h>

#include "delivery/text_insertion_service.h"
#include "platform/atspi_accessibility.h"
#include "platform/qt_clipboard.h"
#include "platform/x11_application_directory.h"
#include "platform/xtest_keyboard_synthesizer.h"
#include "target_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

using namespace klarinto;
using namespace klarinto::testing;
namespace m = klarinto::insertion_messages;

namespace {

QString gtkTarget()
{
    return QStringLiteral(KLARINTO_DELIVERY_TARGETS_DIR "/gtk_target.py");
}

struct Desktop {
    AtspiAccessibility accessibility;
    X11ApplicationDirectory applications;
    XTestKeyboardSynthesizer keyboard;
    QtClipboard clipboard;
};

Desktop &desktop()
{
    static Desktop *d = new Desktop;
    return *d;
}

// Waits, on real events, until the application's focused element is the one we asked for.
bool waitForFocus(qint64 pid, const std::function<bool(const AccessibilityElementRef &)> &isIt)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 5000) {
        QCoreApplication::processEvents();
        if (auto e = desktop().accessibility.focusedElement(pid); e && isIt(e))
            return true;
        QThread::msleep(20);
    }
    return false;
}

bool focusedFieldHolds(qint64 pid, const QString &value, AccessibilityFieldSafety safety)
{
    return waitForFocus(pid, [&](const AccessibilityElementRef &e) {
        return fieldSafety(desktop().accessibility, e) == safety && desktop().accessibility.value(e) == value;
    });
}

TextInsertionOutcome insertInto(qint64 pid, const QString &text, std::optional<QString> expected = {})
{
    TextInsertionService service(desktop().accessibility, desktop().applications);
    return service.insert(text, pid, expected, desktop().applications.ownProcessIdentifier());
}

} // namespace

TEST(DeliveryDesktop, InsertsDirectlyIntoGtkFieldsAndReadsBack)
{
    ASSERT_TRUE(desktop().accessibility.isTrusted());
    TargetProcess gtk(QStringLiteral("/usr/bin/python3"), {gtkTarget()});
    ASSERT_TRUE(gtk.isReady());

    // An emoji before the caret: GTK counts it as one character, we as two UTF-16 units.
    gtk.command(QStringLiteral("set entry ") + TargetProcess::json(QStringLiteral("a\U0001F600 b")));
    gtk.command(QStringLiteral("focus entry"));
    gtk.command(QStringLiteral("caret entry 2"));
    ASSERT_TRUE(focusedFieldHolds(gtk.pid(), QStringLiteral("a\U0001F600 b"), AccessibilityFieldSafety::regular));

    const QString text = QStringLiteral("\u20ac caf\u00e9 \U0001F44D");
    const TextInsertionOutcome outcome = insertInto(gtk.pid(), text);
    EXPECT_EQ(outcome.kind, TextInsertionOutcome::Kind::inserted) << outcome.message.toStdString();
    EXPECT_EQ(gtk.value(QStringLiteral("entry")), QStringLiteral("a\U0001F600") + text + QStringLiteral(" b"));

    gtk.command(QStringLiteral("set text ") + TargetProcess::json(QStringLiteral("de kat zit")));
    gtk.command(QStringLiteral("focus text"));
    gtk.command(QStringLiteral("select text 3 6"));
    ASSERT_TRUE(focusedFieldHolds(gtk.pid(), QStringLiteral("de kat zit"), AccessibilityFieldSafety::regular));
    const TextInsertionOutcome replaced = insertInto(gtk.pid(), QStringLiteral("h\u00f6nd"), QStringLiteral("kat"));
    EXPECT_EQ(replaced.kind, TextInsertionOutcome::Kind::inserted) << replaced.message.toStdString();
    EXPECT_EQ(gtk.value(QStringLiteral("text")), QStringLiteral("de h\u00f6nd zit"));
}

TEST(DeliveryDesktop, RefusesAPasswordFieldWithoutTouchingTheClipboard)
{
    TargetProcess gtk(QStringLiteral("/usr/bin/python3"), {gtkTarget()});
    ASSERT_TRUE(gtk.isReady());
    gtk.command(QStringLiteral("focus password"));
    ASSERT_TRUE(waitForFocus(gtk.pid(), [](const AccessibilityElementRef &e) {
        return fieldSafety(desktop().accessibility, e) == AccessibilityFieldSafety::secure;
    }));

    const quint64 before = desktop().clipboard.changeCount();
    const TextInsertionOutcome outcome = insertInto(gtk.pid(), QStringLiteral("geheim"));
    EXPECT_EQ(outcome, TextInsertionOutcome::unavailable(m::secureField, std::nullopt, false));
    EXPECT_EQ(gtk.value(QStringLiteral("password")), QString());
    EXPECT_EQ(desktop().clipboard.changeCount(), before);
}

TEST(DeliveryDesktop, InsertsDirectlyIntoAQtLineEditAndReadsBack)
{
    TargetProcess qt(QStringLiteral(KLARINTO_DELIVERY_QT_TARGET), {});
    ASSERT_TRUE(qt.isReady());
    qt.command(QStringLiteral("set line ") + TargetProcess::json(QStringLiteral("a\U0001F600 b")));
    qt.command(QStringLiteral("focus line"));
    qt.command(QStringLiteral("caret line 2"));
    ASSERT_TRUE(focusedFieldHolds(qt.pid(), QStringLiteral("a\U0001F600 b"), AccessibilityFieldSafety::regular));

    const QString text = QStringLiteral("\u20ac caf\u00e9 \U0001F44D");
    const TextInsertionOutcome outcome = insertInto(qt.pid(), text);
    EXPECT_EQ(outcome.kind, TextInsertionOutcome::Kind::inserted) << outcome.message.toStdString();
    EXPECT_EQ(qt.value(QStringLiteral("line")), QStringLiteral("a\U0001F600") + text + QStringLiteral(" b"));

    // A field without EditableText is left to the paste, with nothing written.
    qt.command(QStringLiteral("set pasteonly ") + TargetProcess::json(QStringLiteral("vast")));
    qt.command(QStringLiteral("focus pasteonly"));
    ASSERT_TRUE(focusedFieldHolds(qt.pid(), QStringLiteral("vast"), AccessibilityFieldSafety::regular));
    EXPECT_EQ(insertInto(qt.pid(), QStringLiteral("x")),
              TextInsertionOutcome::unavailable(m::noDirectInput, qt.pid(), true));
    EXPECT_EQ(qt.value(QStringLiteral("pasteonly")), QStringLiteral("vast"));
}
