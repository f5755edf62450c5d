/*
 * Drives the forwarder that carries captured audio packets to a transcription session, and checks
 * what it accepts, delivers and drops. A recording session stands at the far end and can hold its
 * first append at a gate, so that later packets pile up in a known state. Packets are numbered
 * through their first sample, which lets a test compare the delivered order with a plain range of
 * numbers. The usual course is to offer packets, settle the event loop until an append has begun,
 * open the gate, then drain and compare the summary.
 */
#include "speech/audio_forwarder.h"
#include "support/row_test_name.h"
#include "support/task_wait.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <new>

using namespace klarinto;
using klarinto::speech::OneShot;

namespace {

// Records what reaches it; while `gated`, every append waits until the test opens the gate.
class RecordingSession final : public SpeechTranscriptionSession
{
public:
    std::vector<float> received; // the first sample of each buffer: its capture number
    bool gated = false;
    // Raised before the gate is awaited, so a test can tell that a packet has left the queue and
    // is stuck in append while received is still empty.
    int appendsStarted = 0;
    std::shared_ptr<OneShot> gate = OneShot::create();
    // Shared ownership lets a test keep this list after the session is destroyed, when received is
    // gone with it.
    std::shared_ptr<std::vector<float>> outlives = std::make_shared<std::vector<float>>();

    QCoro::Task<void> prepare(CancelToken) override { co_return; }
    QCoro::Task<void> start(CancelToken) override { co_return; }
    QCoro::Task<void> append(std::shared_ptr<const AudioPcmBuffer> buffer, double) override
    {
        ++appendsStarted;
        if (gated) co_await *gate;
        received.push_back(buffer->samples.front());
        outlives->push_back(buffer->samples.front());
    }
    QCoro::Task<QString> finish(CancelToken) override { co_return QString(); }
    QCoro::Task<bool> hasRecoverableAudio() override { co_return false; }
    QCoro::Task<QString> retryRecoverableTranscription(CancelToken) override { co_return QString(); }
    QCoro::Task<void> discardRecoverableAudio() override { co_return; }
    QCoro::Task<void> cancel() override { co_return; }
    QCoro::Task<void> setPromptTerms(QStringList) override { co_return; }
    QCoro::Task<std::optional<SpeechInferencePerformanceMetrics>> inferencePerformanceMetrics() override
    {
        co_return std::nullopt;
    }
};

// The number becomes the single sample, so received reads as a list of packet numbers.
AudioBufferPacket packet(int number)
{
    auto buffer = std::make_shared<AudioPcmBuffer>();
    buffer->format = {48000, 1};
    buffer->samples = {float(number)};
    return {buffer, 0.5};
}

// Gives up after 1000 rounds without reporting it, so a caller has to check the condition
// afterwards. The condition is tested before each round, and one that already holds processes no
// events.
void settle(const std::function<bool()> &until)
{
    for (int i = 0; i < 1000 && !until(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Offers packets [from, to) from a thread of their own, as the audio thread does.
void offerFromAudioThread(SpeechAudioForwarder &forwarder, int from, int to)
{
    // Capturing by reference works because wait() joins the thread before this function returns,
    // while forwarder, from and to still exist.
    std::unique_ptr<QThread> audio(QThread::create([&] {
        for (int i = from; i < to; ++i) forwarder.enqueue(packet(i));
    }));
    audio->start();
    audio->wait();
}

std::vector<float> numbers(int from, int to)
{
    std::vector<float> out;
    for (int i = from; i < to; ++i) out.push_back(float(i));
    return out;
}

struct CapacityCase {
    const char *name;
    int capacity;
    int offeredWhileBlocked; // after the first packet is stuck in append
    int expectedDropped;
};

class ForwarderCapacityTest : public ::testing::TestWithParam<CapacityCase>
{};

TEST_P(ForwarderCapacityTest, KeepsTheOldestPacketsAndCountsTheRefused)
{
    const auto [name, capacity, offered, dropped] = GetParam();
    auto session = std::make_shared<RecordingSession>();
    session->gated = true;
    SpeechAudioForwarder forwarder(session, capacity);

    forwarder.enqueue(packet(0));
    // The first packet must be out of the queue before more are offered; otherwise it would take
    // up a place and the expected drop count would be off by one.
    settle([&] { return session->appendsStarted == 1; });
    ASSERT_EQ(session->appendsStarted, 1);
    offerFromAudioThread(forwarder, 1, 1 + offered);

    session->gate->signal();
    const auto summary = klarinto::test::waitOn(forwarder.finishAndDrain());
    // The one packet in append counts on top of those that wait. With capacity 4 and 4 offered, 1
    // + 4 - 0 = 5 are accepted; with 1024 and 1025 offered, 1 + 1025 - 1 = 1025.
    const int accepted = 1 + offered - dropped;
    EXPECT_EQ(summary, (SpeechAudioForwardingSummary{accepted, accepted, dropped}));
    EXPECT_EQ(session->received, numbers(0, accepted)); // capture order, oldest kept

    forwarder.enqueue(packet(99)); // after the drain: refused
    // A second drain is allowed, and its summary carries on from the earlier count instead of
    // starting again.
    EXPECT_EQ(klarinto::test::waitOn(forwarder.finishAndDrain()).droppedBufferCount, dropped + 1);
}

INSTANTIATE_TEST_SUITE_P(Capacities, ForwarderCapacityTest,
                         ::testing::Values(CapacityCase{"one_offer_more_than_it_holds", 1024, 1025, 1},
                                           CapacityCase{"zero_capacity_holds_one", 0, 3, 2},
                                           CapacityCase{"negative_capacity_holds_one", -5, 2, 1},
                                           CapacityCase{"exactly_full", 4, 4, 0}),
                         RowTestName());

TEST(ForwarderTest, EmptyRecordingDrainsComplete)
{
    auto session = std::make_shared<RecordingSession>();
    SpeechAudioForwarder forwarder(session, 1024);
    EXPECT_EQ(klarinto::test::waitOn(forwarder.finishAndDrain()), (SpeechAudioForwardingSummary{0, 0, 0}));
}

TEST(ForwarderTest, StopForwardingReleasesWaitingPacketsAndRefusesNewOnes)
{
    auto session = std::make_shared<RecordingSession>();
    session->gated = true;
    SpeechAudioForwarder forwarder(session, 1024);
    offerFromAudioThread(forwarder, 0, 5);
    settle([&] { return session->appendsStarted == 1; });

    forwarder.stopForwarding();
    forwarder.enqueue(packet(5));
    session->gate->signal();
    const auto summary = klarinto::test::waitOn(forwarder.finishAndDrain());
    // All five were accepted before the stop, but only packet 0, already in append, is delivered.
    // Packets 1 to 4 are released without counting as dropped; the one drop is packet 5.
    EXPECT_EQ(summary, (SpeechAudioForwardingSummary{5, 1, 1}));
    EXPECT_EQ(session->received, numbers(0, 1));
}

TEST(ForwarderTest, DestroyingTheForwarderDeliversWhatWaitsAndLetsGoOfTheSession)
{
    auto session = std::make_shared<RecordingSession>();
    session->gated = true;
    std::weak_ptr<RecordingSession> weakSession = session;
    auto forwarder = std::make_unique<SpeechAudioForwarder>(session, 1024);
    offerFromAudioThread(*forwarder, 0, 3);
    settle([&] { return session->appendsStarted == 1; });
    // The gate and the list are taken out first, because after the reset the test has no owning
    // pointer through which to reach them.
    auto gate = session->gate;
    auto delivered = session->outlives;
    session.reset();

    forwarder.reset(); // never drained nor stopped
    gate->signal();
    settle([&] { return weakSession.expired(); });
    EXPECT_TRUE(weakSession.expired());
    EXPECT_EQ(*delivered, numbers(0, 3));
}

TEST(ForwarderTest, WithoutItsWakeUpItIsNotReadyAndItsDrainEndsAtOnce)
{
    auto session = std::make_shared<RecordingSession>();
    // The first hook returns -1 in place of a wake-up, and the copy hook is left empty.
    SpeechAudioForwarder forwarder(session, 8, {[] { return -1; }, {}});
    ASSERT_EQ(forwarder.error(), SpeechAudioForwarderError::wakeUpUnavailable);
    EXPECT_EQ(description(*forwarder.error()), audioForwarderWakeUpUnavailableMessage);

    offerFromAudioThread(forwarder, 0, 2);
    klarinto::test::TaskOutcome<SpeechAudioForwardingSummary> drained;
    // The drain is recorded, not awaited, so that the bounded settle decides how long to wait and
    // a drain that hangs shows up in the assertion below.
    auto drain = klarinto::test::record(forwarder.finishAndDrain(), &drained);
    settle([&] { return drained.done(); });
    ASSERT_TRUE(drained.done()) << "the drain waits for a wake-up that can never come";
    EXPECT_EQ(drained.get(), (SpeechAudioForwardingSummary{0, 0, 2}));
    EXPECT_TRUE(session->received.empty());
}

TEST(ForwarderTest, ACopyThatCannotBeAllocatedIsDroppedAndTheNextOneCarried)
{
    auto session = std::make_shared<RecordingSession>();
    std::atomic<int> copies{0};
    auto failFirstCopy = [&copies](const AudioPcmBuffer &buffer) -> std::shared_ptr<const AudioPcmBuffer> {
        // fetch_add returns the value before the increment, so the condition holds for the first
        // copy alone. The counter is atomic because the hook is called while the audio thread
        // enqueues.
        if (copies.fetch_add(1) == 0) throw std::bad_alloc();
        return std::make_shared<const AudioPcmBuffer>(buffer);
    };
    SpeechAudioForwarder forwarder(session, 8, {{}, failFirstCopy});
    EXPECT_FALSE(forwarder.error());

    std::unique_ptr<QThread> audio(QThread::create([&] {
        // This overload takes the bare buffer, which dies with the temporary packet at the end of
        // the statement, so the forwarder has to carry a copy.
        for (int i = 0; i < 2; ++i) forwarder.enqueue(*packet(i).buffer, 0.5);
    }));
    audio->start();
    audio->wait();

    EXPECT_EQ(klarinto::test::waitOn(forwarder.finishAndDrain()), (SpeechAudioForwardingSummary{1, 1, 1}));
    EXPECT_EQ(session->received, numbers(1, 2));
}

} // namespace
