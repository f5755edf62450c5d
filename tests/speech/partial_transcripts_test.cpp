/*
 * Checks the two halves of live text during dictation: the accumulator, which decides whether an
 * engine report changes the visible text enough to release it, and the publisher, which passes
 * released texts to a callback. The accumulator test replays a table of steps, and the steps of a
 * row build on each other because they share one accumulator. The publisher tests work with run
 * numbers and sequence numbers, which together decide whether a late or older text is still shown.
 * The last test posts from a second thread and then pumps the event loop, since delivery happens
 * on the thread that created the publisher.
 */
#include "speech/partial_transcripts.h"
#include "support/row_test_name.h"
#include "support/task_wait.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <variant>

using namespace klarinto::speech;

namespace {

struct Chunk {
    int window;
    int fallbacks;
    QString text;
};
using Confirm = std::vector<WhisperConfirmedTranscriptSegment>;
using Step = std::variant<Chunk, Confirm>;

// An empty release means that the step must show nothing; the accumulator may still have stored
// the text for a later release.
struct Expect {
    Step step;
    std::optional<PartialRelease> release;
};

struct Case {
    const char *name;
    std::vector<Expect> steps;
};

// The sequence counts releases, not steps: a held-back step uses up no number.
PartialRelease rel(int sequence, QString text)
{
    return {sequence, std::move(text)};
}

// Six flags: 24 UTF-16 code units, but only 6 user-perceived characters.
const QString sixFlags = QString::fromUtf8("🇳🇱🇳🇱🇳🇱🇳🇱🇳🇱🇳🇱");

// Length is compared with the last released text, not with the last stored one. In the flag row
// "vlag" is 4 characters and the held text 11, so 7 more is too few, although it is 25 code units
// more. The next text has 22: only 11 above the held text, but 18 above the released one, so it
// goes out. In the confirmed row -0.0f must find the same key as 0.0f, or "Eerste" would stand
// beside "eerste" instead of replacing it.
const std::vector<Case> cases = {
    {"first report trimmed and released; small re-decode held back until a new window",
     {{Chunk{0, 0, "  hallo \n"}, rel(1, "hallo")},
      {Chunk{0, 0, "hallo wereld"}, std::nullopt}, // 6 characters more: held back but stored
      {Chunk{1, 0, "daar"}, rel(2, "hallo wereld daar")}}},
    {"re-decode of a known window that moves the length by 12 or more is released",
     {{Chunk{0, 0, "een"}, rel(1, "een")},
      {Chunk{0, 0, "een twee drie vier"}, rel(2, "een twee drie vier")},
      {Chunk{0, 0, "een twee drie vier vijf"}, std::nullopt}}},
    {"a fallback rise is released even with a shorter text; a lower fallback count is ignored",
     {{Chunk{0, 0, "dit is een lange zin"}, rel(1, "dit is een lange zin")},
      {Chunk{0, 1, "dit is kort"}, rel(2, "dit is kort")},
      {Chunk{0, 0, "iets heel anders dan dit hier"}, std::nullopt}}},
    {"shorter text at the same fallback count and an identical text are ignored",
     {{Chunk{0, 0, "goedemorgen allemaal"}, rel(1, "goedemorgen allemaal")},
      {Chunk{0, 0, "goedemorgen"}, std::nullopt},
      {Chunk{0, 0, "goedemorgen allemaal"}, std::nullopt},
      {Chunk{0, 0, " \n"}, std::nullopt}}},
    {"windows compose in window order whatever the order of their reports",
     {{Chunk{2, 0, "drie"}, rel(1, "drie")},
      {Chunk{0, 0, "een"}, rel(2, "een drie")},
      {Chunk{1, 0, "twee"}, rel(3, "een twee drie")}}},
    {"the twelve-character rule counts user-perceived characters, not code units",
     {{Chunk{0, 0, "vlag"}, rel(1, "vlag")},
      {Chunk{0, 0, "vlag " + sixFlags}, std::nullopt},
      {Chunk{0, 0, "vlag " + sixFlags + " en nog wat"}, rel(2, "vlag " + sixFlags + " en nog wat")}}},
    {"confirmed segments take over, compose by key, and ignore later interim reports",
     {{Chunk{0, 0, "tussentijds"}, rel(1, "tussentijds")},
      {Confirm{{1, 0, 0.0f, " tweede "}, {0, 0, 0.0f, "eerste"}}, rel(2, "eerste tweede")},
      {Chunk{1, 0, "nieuw venster"}, std::nullopt},
      {Confirm{{0, 0, 0.0f, "eerste"}}, std::nullopt},
      {Confirm{{2, 0, 0.0f, "..."}}, std::nullopt},
      {Confirm{{0, 0, -0.0f, "Eerste"}}, rel(3, "Eerste tweede")},
      {Confirm{{5, 3000, 0.5f, "later"}, {4, 0, 12.5f, "midden"}}, rel(4, "Eerste tweede midden later")}}},
    {"a batch of punctuation only never enters the confirmed phase",
     {{Confirm{{0, 0, 0.0f, "..."}, {1, 0, 1.0f, " "}}, std::nullopt},
      {Chunk{0, 0, "nog steeds"}, rel(1, "nog steeds")}}},
};

class PartialTranscriptAccumulatorTest : public ::testing::TestWithParam<Case>
{};

TEST_P(PartialTranscriptAccumulatorTest, ReleasesWhatIsWorthShowing)
{
    // Lives for the whole row, so the expected sequence numbers and held-back texts carry over
    // from step to step.
    WhisperPartialTranscriptAccumulator accumulator;
    int index = 0;
    for (const Expect &expect : GetParam().steps) {
        std::optional<PartialRelease> got;
        if (auto *chunk = std::get_if<Chunk>(&expect.step))
            got = accumulator.updateChunk(chunk->window, chunk->fallbacks, chunk->text);
        else
            got = accumulator.confirmSegments(std::get<Confirm>(expect.step));
        // A failing step does not end the row, but later steps may then fail as a consequence;
        // read the first failure first.
        EXPECT_EQ(got, expect.release) << GetParam().name << ", step " << index
                                       << (got ? ": " + got->text.toStdString() : "");
        ++index;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PartialTranscriptAccumulatorTest, ::testing::ValuesIn(cases), klarinto::RowTestName());

TEST(PartialTranscriptPublisherTest, ShowsOnlyNewerTextsOfTheActiveRun)
{
    QStringList shown;
    // The callback refers to the local list, which is declared before the publisher and therefore
    // outlives it.
    auto publisher = WhisperPartialTranscriptPublisher::create([&](QString text) -> QCoro::Task<void> {
        shown.append(text);
        co_return;
    });
    const int run = publisher->beginRun();
    ASSERT_EQ(run, 1);
    klarinto::test::waitOn(publisher->publish("vijf", 5, run));
    klarinto::test::waitOn(publisher->publish("drie", 3, run));         // older: dropped
    klarinto::test::waitOn(publisher->publish("vijf opnieuw", 5, run)); // not newer: dropped
    klarinto::test::waitOn(publisher->publish("zes", 6, run));
    publisher->finishRun(run);
    // Finishing moves the active number on from 1 to 2, so a text that still carries run 1 no
    // longer matches. The next beginRun moves it on again, to 3.
    EXPECT_EQ(publisher->activeRunID(), 2);
    klarinto::test::waitOn(publisher->publish("te laat", 7, run)); // finished run: dropped
    publisher->finishRun(run);                                     // not the active run any more: nothing changes
    EXPECT_EQ(publisher->activeRunID(), 2);

    const int next = publisher->beginRun();
    EXPECT_EQ(next, 3);
    klarinto::test::waitOn(publisher->publish("nieuw", 1, next)); // the sequence starts again
    EXPECT_EQ(shown, (QStringList{"vijf", "zes", "nieuw"}));
}

TEST(PartialTranscriptPublisherTest, PostedTextsFromAnotherThreadArriveOnThePublishersThread)
{
    QStringList shown;
    bool onHomeThread = true;
    QThread *home = QThread::currentThread();
    auto publisher = WhisperPartialTranscriptPublisher::create([&](QString text) -> QCoro::Task<void> {
        // Once false the flag stays false, so a single delivery on a wrong thread fails the test.
        onHomeThread = onHomeThread && QThread::currentThread() == home;
        shown.append(text);
        co_return;
    });
    const int run = publisher->beginRun();
    std::unique_ptr<QThread> engineThread(QThread::create([&] {
        publisher->post("twee", 2, run);
        publisher->post("een", 1, run); // arrives later but is older
    }));
    engineThread->start();
    // Joining first guarantees that both posts have been made before the home thread handles
    // events, and that the lambda's references are no longer in use.
    engineThread->wait();
    QCoreApplication::processEvents();
    // A second pass gives a turn to events that the first one left in the queue.
    QCoreApplication::processEvents();
    EXPECT_TRUE(onHomeThread);
    EXPECT_EQ(shown, QStringList{"twee"});
}

} // namespace
