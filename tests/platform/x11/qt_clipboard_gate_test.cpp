// Qt's own handling of clipboard changes behind the gate. Qt follows a program's owner as before,
// so the views' text fields learn whether they can paste; it does not follow an owner whose list
// is too long, names formats the X server does not know, or comes late or never, on the
// clipboard or the primary selection, and the main thread never waits for such an owner. Without
// the gate, Qt asked the X server on the main thread for the name of each of an owner's 20,000
// formats, one at a time, and waited 5 s for an owner that never lists its formats.

#include <gtest/gtest.h>

#include "main_thread_pulse.h"
#include "platform/x11/qt_clipboard_gate.h"
#include "program_home.h"
#include "x11_selection_owner.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

using namespace klarinto;
using namespace klarinto::testing;
using Owner = X11SelectionOwner;
using Reply = Owner::Reply;

namespace {

// What the gate logs when it keeps an owner from Qt.
int refusals = 0;

void countRefusals(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (message.contains(QLatin1String("the views do not follow it"))) ++refusals;
}

// A copy in a word processor.
Owner::Script programsCopy(const QByteArray &selection = "CLIPBOARD")
{
    Owner::Script script{{{"UTF8_STRING", "tekst"}, {"text/html", "<b>tekst</b>"}}};
    script.selection = selection;
    return script;
}

struct Case {
    const char *name;
    Owner::Script script;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

Owner::Script script(Owner::Script s, const std::function<void(Owner::Script &)> &adjust)
{
    adjust(s);
    return s;
}

const Case cases[] = {
    {"TwentyThousandFormats", script(programsCopy(), [](auto &s) { s.manyMore = 20000; })},
    {"TwentyThousandNumbersThatNameNoFormat", script(programsCopy(), [](auto &s) { s.unknownIds = 20000; })},
    {"OneNumberThatNamesNoFormat", script(programsCopy(), [](auto &s) { s.unknownIds = 1; })},
    // Its list of formats, the copy's two and TARGETS: one entry more than Qt may look up.
    {"OneFormatMoreThanQtMayFollow",
     script(programsCopy(), [](auto &s) { s.manyMore = int(QtClipboardChangeGate::entryLimit) - 2; })},
    // Qt looks up every entry, the same ones again too.
    {"TwoFormatsListedOverAndOver", script(programsCopy(), [](auto &s) { s.listedAgain = 5000; })},
    {"AnOwnerThatNeverListsItsFormats", script(programsCopy(), [](auto &s) { s.targets = Reply::never; })},
    {"AnOwnerThatListsItsFormatsLate", script(programsCopy(), [](auto &s) { s.targets = Reply::slow; })},
    {"TwentyThousandFormatsInThePrimarySelection",
     script(programsCopy("PRIMARY"), [](auto &s) { s.manyMore = 20000; })},
};

class QtFollowing : public ::testing::TestWithParam<Case>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(gate.isActive());
        previousHandler = qInstallMessageHandler(countRefusals);
        QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, &receiver, [this](QClipboard::Mode mode) {
            // What a text field asks at each change.
            const QMimeData *data = QGuiApplication::clipboard()->mimeData(mode);
            followed.append({mode, data ? data->formats() : QStringList()});
        });
    }
    void TearDown() override { qInstallMessageHandler(previousHandler); }

    // Qt has followed a program's copy into `selection`.
    bool followsACopy(const QByteArray &selection)
    {
        const QClipboard::Mode mode = selection == "PRIMARY" ? QClipboard::Selection : QClipboard::Clipboard;
        return waitUntil([&] {
            return std::any_of(followed.cbegin(), followed.cend(), [&](const auto &f) {
                return f.first == mode && f.second.contains(QLatin1String("text/plain")) &&
                       f.second.contains(QLatin1String("text/html"));
            });
        });
    }

    QtClipboardChangeGate gate;
    QObject receiver;
    QList<std::pair<QClipboard::Mode, QStringList>> followed;
    QtMessageHandler previousHandler = nullptr;
};

} // namespace

TEST_P(QtFollowing, AnOwnerThatWouldHoldTheMainThreadIsNotFollowedAndAProgramsCopyAfterItIs)
{
    const Case &c = GetParam();
    const MainThreadPulse pulse;
    const int refusedBefore = refusals;
    {
        Owner flood(c.script);
        EXPECT_TRUE(waitUntil([&] { return refusals > refusedBefore; })) << "the gate did not refuse the owner";
        EXPECT_TRUE(flood.holdsTheSelection());
        EXPECT_LT(pulse.longestGap, 1000);
    }
    Owner copy(programsCopy(c.script.selection));
    EXPECT_TRUE(followsACopy(c.script.selection)) << "Qt did not follow the program's copy after the owner";
    EXPECT_LT(pulse.longestGap, 1000);
    for (const auto &f : followed) EXPECT_LT(f.second.size(), 10) << "Qt followed the owner";
}

INSTANTIATE_TEST_SUITE_P(Owners, QtFollowing, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

// One owner after another, each a program's own copy: Qt follows every one of them, as it did
// without the gate, one that lists as many formats as Qt may look up too, and this program's own
// copy is Qt's to answer.
TEST(QtFollowingPrograms, QtFollowsEachProgramsCopyAndItsOwn)
{
    QtClipboardChangeGate gate;
    ASSERT_TRUE(gate.isActive());
    QStringList texts;
    QObject receiver;
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, &receiver,
                     [&] { texts.append(QGuiApplication::clipboard()->text()); });
    for (const QByteArray text : {"eerste", "tweede", "derde"}) {
        Owner copy({{{"UTF8_STRING", text}}});
        EXPECT_TRUE(waitUntil([&] { return texts.contains(QString::fromLatin1(text)); }))
            << "Qt did not follow the copy of " << text.constData();
    }
    Owner::Script many{{{"UTF8_STRING", "veel"}}};
    many.manyMore = int(QtClipboardChangeGate::entryLimit) - 2; // with TARGETS and UTF8_STRING
    const MainThreadPulse pulse;
    {
        Owner copy(many);
        EXPECT_TRUE(waitUntil([&] { return texts.contains(QStringLiteral("veel")); }))
            << "Qt did not follow an owner listing as many formats as it may look up";
    }
    EXPECT_LT(pulse.longestGap, 1000);
    QGuiApplication::clipboard()->setText(QStringLiteral("van ons"));
    EXPECT_TRUE(waitUntil([&] { return texts.contains(QStringLiteral("van ons")); }));
    EXPECT_TRUE(QGuiApplication::clipboard()->ownsClipboard());
}
