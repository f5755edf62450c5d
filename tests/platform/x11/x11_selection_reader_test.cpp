#include <gtest/gtest.h>

#include "main_thread_pulse.h"
#include "platform/x11/x11_selection_reader.h"
#include "support/task_wait.h"
#include "x11_selection_owner.h"

#include <QElapsedTimer>

using namespace klarinto;
using namespace klarinto::testing;
using namespace std::chrono_literals;
using Owner = X11SelectionOwner;
using Reply = Owner::Reply;

namespace {

constexpr auto deadline = 700ms;

QByteArray bytes(qsizetype size)
{
    QByteArray b(size, '\0');
    for (qsizetype i = 0; i < size; ++i) b[i] = char(i * 7 % 251);
    return b;
}

struct Case {
    const char *name;
    Owner::Script script;
    // Absent: the read must give up within the deadline.
    std::optional<QList<ClipboardRepresentation>> expected;
    std::chrono::milliseconds deadline = ::deadline;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

const QByteArray html = "<b>vet</b>";
const QByteArray binary = QByteArray("\0\1\2\xff", 4);
const QByteArray large = bytes(300 * 1024);

const Case cases[] = {
    {"EveryFormatInTheOwnersOrder",
     {{{"text/html", html}, {"UTF8_STRING", "tekst \xe2\x82\xac"}, {"DELETE", {}}, {"application/x-eigen", binary}}},
     QList<ClipboardRepresentation>{
         {"text/html", html}, {"UTF8_STRING", "tekst \xe2\x82\xac"}, {"application/x-eigen", binary}}},
    {"ALargeFormatComesInPieces",
     {{{"UTF8_STRING", "klein"}, {"image/png", large}}},
     QList<ClipboardRepresentation>{{"UTF8_STRING", "klein"}, {"image/png", large}}},
    {"ARefusedFormatIsLeftOut",
     {{{"text/html", html, Reply::refuse}, {"UTF8_STRING", "tekst"}}},
     QList<ClipboardRepresentation>{{"UTF8_STRING", "tekst"}}},
    {"AnOwnerThatNeverListsItsFormats", {{{"UTF8_STRING", "tekst"}}, Reply::never}, std::nullopt},
    {"AnOwnerThatRefusesToListItsFormats", {{{"UTF8_STRING", "tekst"}}, Reply::refuse}, std::nullopt},
    // Ten formats that each never come: one deadline for all of them, not one each.
    {"AnOwnerThatNeverHandsOverItsFormats",
     {[] {
         QList<Owner::Format> formats;
         for (int i = 0; i < 10; ++i) formats.append({"text/x-" + QByteArray::number(i), "x", Reply::never});
         return formats;
     }()},
     std::nullopt},
    // A busy owner that answers each format after a while: in time it is read whole; when all its
    // answers together take longer than the deadline, the read ends at the deadline.
    {"ASlowOwnerWithinTheDeadline",
     {{{"UTF8_STRING", "traag", Reply::slow}, {"text/html", html, Reply::slow}, {"image/png", large, Reply::slow}},
      Reply::data,
      64 * 1024,
      "CLIPBOARD",
      100ms},
     QList<ClipboardRepresentation>{{"UTF8_STRING", "traag"}, {"text/html", html}, {"image/png", large}},
     2000ms},
    {"ASlowOwnerPastTheDeadline",
     {[] {
          QList<Owner::Format> formats;
          for (int i = 0; i < 10; ++i) formats.append({"text/x-" + QByteArray::number(i), "x", Reply::slow});
          return formats;
      }(),
      Reply::data, 64 * 1024, "CLIPBOARD", 150ms},
     std::nullopt},
    {"AnOwnerThatStopsAnsweringHalfway", {{{"UTF8_STRING", "tekst"}, {"text/html", html, Reply::never}}}, std::nullopt},
    // Any X client may own the clipboard and list formats by the hundred thousand: the read
    // refuses at once instead of working through them past its deadline.
    {"AnOwnerListingFarMoreFormatsThanAnyProgram",
     {{{"UTF8_STRING", "tekst"}}, Reply::data, 64 * 1024, "CLIPBOARD", 150ms, 100000},
     std::nullopt},
    // The same formats listed over and over are read once each.
    {"FormatsListedOverAndOver",
     {{{"UTF8_STRING", "tekst"}, {"text/html", html}}, Reply::data, 64 * 1024, "CLIPBOARD", 150ms, 0, 50000},
     QList<ClipboardRepresentation>{{"UTF8_STRING", "tekst"}, {"text/html", html}}},
    // The primary selection, read by name, and its owner kept to the same deadline.
    {"ThePrimarySelection",
     {{{"UTF8_STRING", "gekozen"}}, Reply::data, 64 * 1024, "PRIMARY"},
     QList<ClipboardRepresentation>{{"UTF8_STRING", "gekozen"}}},
    {"APrimaryOwnerThatNeverAnswers", {{{"UTF8_STRING", "gekozen"}}, Reply::never, 64 * 1024, "PRIMARY"}, std::nullopt},
};

class SelectionRead : public ::testing::TestWithParam<Case>
{};

} // namespace

TEST_P(SelectionRead, GivesTheOwnersFormatsOrNothingWithinOneDeadline)
{
    const Case &c = GetParam();
    X11SelectionReader reader(c.script.selection);
    Owner owner(c.script);
    const MainThreadPulse pulse;
    QElapsedTimer timer;
    timer.start();
    const auto read = test::waitOn(reader.read(c.deadline));
    const qint64 took = timer.elapsed();
    EXPECT_EQ(read, c.expected);
    EXPECT_LT(took, c.deadline.count() + 1500); // not one deadline per format
    EXPECT_LT(pulse.longestGap, 1000);          // Qt's own read stood still for 5 s per format
    // The request for data went out stamped later than the owner's claim, and nothing was asked
    // that makes an owner act (DELETE drops its contents).
    EXPECT_EQ(owner.turnedAwayAsTooOld(), 0);
    EXPECT_FALSE(owner.requested().contains("DELETE"));
    EXPECT_LE(owner.requested().size(), c.script.formats.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(Owners, SelectionRead, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SelectionReadAfterwards, AnEmptyClipboardIsEmptyAndAReadAfterAHungOwnerStartsClean)
{
    X11SelectionReader reader;
    {
        Owner hung({{{"UTF8_STRING", "oud", Reply::never}}});
        EXPECT_EQ(test::waitOn(reader.read(deadline)), std::nullopt);
    }
    // The owner's connection closed: nobody holds the clipboard.
    EXPECT_EQ(test::waitOn(reader.read(deadline)), QList<ClipboardRepresentation>());
    Owner next({{{"UTF8_STRING", "nieuw"}, {"text/html", html}}});
    const QList<ClipboardRepresentation> expected = {{"UTF8_STRING", "nieuw"}, {"text/html", html}};
    EXPECT_EQ(test::waitOn(reader.read(deadline)), expected);
}

TEST(SelectionReadAfterwards, AllFormatsTogetherStayWithinTheByteLimit)
{
    constexpr qsizetype limit = 1 << 20;
    constexpr int pieceSize = 64 * 1024;
    X11SelectionReader reader("CLIPBOARD", limit);
    {
        // Pieces without end: the read stops taking them at the limit, long before the deadline.
        Owner endless({{{"UTF8_STRING", "klein"}, {"image/png", bytes(pieceSize), Reply::endless}}});
        EXPECT_EQ(test::waitOn(reader.read(deadline)), std::nullopt);
        EXPECT_LE(endless.piecesSent(), limit / pieceSize + 2);
    }
    {
        // Each format fits, both together do not.
        Owner twoLarge({{{"image/png", bytes(600 * 1024)}, {"image/bmp", bytes(600 * 1024)}}});
        EXPECT_EQ(test::waitOn(reader.read(deadline)), std::nullopt);
    }
    Owner fits({{{"image/png", bytes(600 * 1024)}, {"UTF8_STRING", "klein"}}});
    const QList<ClipboardRepresentation> expected = {{"image/png", bytes(600 * 1024)}, {"UTF8_STRING", "klein"}};
    EXPECT_EQ(test::waitOn(reader.read(deadline)), expected);
}
