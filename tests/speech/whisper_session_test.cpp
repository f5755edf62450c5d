/*
 * Follows a transcription session through its life: loading and warming up the model, taking in
 * audio, finishing, retrying, cancelling and reporting partial texts. Tests usually install the
 * dummy model, call start, script the engine, append audio and then finish. The script comes after
 * start where the step is meant for the dictation, because the warm-up takes a step as well. To
 * look at a moment in between, a test uses a holding step, waits until the engine is running,
 * acts, and then releases or cancels it. Results are read from the returned text, the callback
 * texts, the log outcomes and the engine's record of calls.
 */
#include "session_fixture.h"
#include "support/row_test_name.h"

#include <algorithm>

using namespace klarinto;
using namespace klarinto::speech;
using namespace klarinto::speech::testing;

namespace {

using Chunking = asr::ChunkingStrategy;

// The single text stands for a recording that the engine returns as one chunk.
EngineStep says(std::string text)
{
    return EngineStep{{}, {}, {std::move(text)}};
}
EngineStep failing()
{
    return EngineStep{{}, {}, {}, true};
}

struct FinishCase {
    const char *name;
    size_t samples;
    std::vector<EngineStep> steps;
    QString expectedText;
    QStringList expectedOutcomes;
    QStringList expectedCallbackTexts;
    // Whether the audio is still there after finish, so that the user can try again.
    bool recoverableAfter;
    // Leaves out the warm-up call made by start.
    int expectedEngineCalls;
};

// An empty recording never reaches the engine. Punctuation counts as succeeded in the log but
// gives no text and keeps the audio. A failed first attempt leads to one rerun inside the same
// finish: with a usable rerun the log reads started, failed, started, succeeded, succeeded and the
// callback gets the text twice; with a second failure finish returns an empty text and throws
// nothing.
const std::vector<FinishCase> finishCases = {
    {"no audio", 0, {}, "", {"no_audio"}, {}, false, 0},
    {"usable text",
     16000,
     {says("  Hallo wereld. ")},
     "Hallo wereld.",
     {"started", "succeeded"},
     {"Hallo wereld."},
     false,
     1},
    {"punctuation only is kept for a retry", 16000, {says("...")}, "", {"started", "succeeded"}, {}, true, 1},
    {"nothing recognised is kept for a retry", 16000, {says("")}, "", {"started", "empty"}, {}, true, 1},
    {"failure then a usable rerun",
     16000,
     {failing(), says("Goed zo")},
     "Goed zo",
     {"started", "failed", "started", "succeeded", "succeeded"},
     {"Goed zo", "Goed zo"},
     false,
     2},
    {"failure and a failed rerun",
     16000,
     {failing(), failing()},
     "",
     {"started", "failed", "started", "failed"},
     {},
     true,
     2},
};

class FinishTest : public SessionFixture, public ::testing::WithParamInterface<FinishCase>
{};

TEST_P(FinishTest, ReturnsTheTextOrKeepsTheAudio)
{
    const FinishCase &c = GetParam();
    installFixtureModel();
    auto session = makeSession();
    run(session->start());
    // Scripted after start, or the warm-up would take the first step and the row would be one
    // answer short.
    engine->pipeline->script(c.steps);
    // Read before the audio goes in, so the difference at the end counts only what finish asked of
    // the engine.
    const int warmUpCalls = int(engine->pipeline->calls().size());
    if (c.samples > 0) run(session->append(modelRateBuffer(c.samples), 0.3));

    EXPECT_EQ(run(session->finish()), c.expectedText);
    EXPECT_EQ(outcomes(), c.expectedOutcomes);
    EXPECT_EQ(texts, c.expectedCallbackTexts);
    EXPECT_EQ(run(session->hasRecoverableAudio()), c.recoverableAfter);
    // The buffer already has the 16000 Hz mono format the engine gets, so the kept count equals
    // the appended one; audio that is done with leaves 0.
    EXPECT_EQ(session->sampleCount(), c.recoverableAfter ? c.samples : 0u);
    EXPECT_EQ(int(engine->pipeline->calls().size()) - warmUpCalls, c.expectedEngineCalls);
    // The engine must be free again after each outcome, failures included, or the next dictation
    // would wait for it.
    EXPECT_FALSE(coordinator->isOccupied());
}

INSTANTIATE_TEST_SUITE_P(Table, FinishTest, ::testing::ValuesIn(finishCases), RowTestName());

TEST_F(SessionFixture, ThirtySecondsExactlyIsOnePieceAndOneSampleMoreIsChunked)
{
    installFixtureModel();
    // 30 seconds at 16000 samples a second are 480000 samples. The limit itself still belongs to
    // the single piece; at 480001 the audio is split on voice activity with 4 workers.
    for (const auto &[samples, chunking, workers] :
         {std::tuple{size_t(480000), Chunking::none, 0}, std::tuple{size_t(480001), Chunking::voiceActivity, 4}}) {
        auto session = makeSession();
        run(session->start());
        engine->pipeline->script({says("tekst")});
        run(session->append(modelRateBuffer(samples), 0));
        ASSERT_EQ(run(session->finish()), "tekst");
        // The last call is the one made by finish; calls before it include a warm-up and, in the
        // second round, those of the first.
        const EngineCall call = engine->pipeline->calls().back();
        EXPECT_EQ(call.sampleCount, samples);
        EXPECT_EQ(call.options.chunkingStrategy, chunking);
        EXPECT_EQ(call.options.concurrentWorkerCount, workers);
        EXPECT_EQ(call.options.language, "nl");
        EXPECT_EQ(call.options.temperatureFallbackCount, 1);
        EXPECT_TRUE(call.options.promptTokens.empty());
    }
}

TEST_F(SessionFixture, PunctuationOnlyResultIsRetriedOverTheSameSamples)
{
    installFixtureModel();
    auto session = makeSession();
    run(session->start());
    // The first answer is for finish, the second for the retry. That finish leaves the second one
    // unused also shows that punctuation triggers no automatic rerun.
    engine->pipeline->script({says("..."), says("Tweede poging")});
    run(session->append(modelRateBuffer(8000), 0));
    ASSERT_EQ(run(session->finish()), "");
    ASSERT_TRUE(run(session->hasRecoverableAudio()));

    EXPECT_EQ(run(session->retryRecoverableTranscription()), "Tweede poging");
    // The same 8000 samples that were appended, so the retry covers the full recording.
    EXPECT_EQ(engine->pipeline->calls().back().sampleCount, 8000u);
    EXPECT_FALSE(run(session->hasRecoverableAudio()));
    EXPECT_EQ(run(session->retryRecoverableTranscription()), "") << "nothing left to retry";
}

TEST_F(SessionFixture, WarmsUpOnceAndASecondPrepareWaitsForTheFirst)
{
    installFixtureModel();
    auto session = makeSession();
    // Scripted before prepare this time, because here the warm-up itself is what has to hold.
    engine->pipeline->script({EngineStep{{}, {}, {}, false, true}});
    auto first = launch(session->prepare());
    // From here on the warm-up is inside the engine, so the second prepare cannot be the one that
    // starts it.
    ASSERT_TRUE(settleUntil([&] { return engine->pipeline->running() == 1; }));
    auto second = launch(session->prepare());
    // Gives a waiter that sleeps between its checks several turns; it must still not return.
    clock->advance(std::chrono::milliseconds(100));
    EXPECT_FALSE(first->done);
    EXPECT_FALSE(second->done) << "a second prepare returns only after the running warm-up";

    engine->pipeline->releaseHeld();
    ASSERT_TRUE(settleUntil([&] { return first->done; }));
    // The second prepare may be asleep on the virtual clock when the first one ends, and needs
    // time to pass before it can notice.
    clock->advance(std::chrono::milliseconds(25));
    EXPECT_TRUE(second->done);
    EXPECT_FALSE(first->error || second->error);
    ASSERT_EQ(engine->pipeline->calls().size(), 1u);
    const EngineCall warmUp = engine->pipeline->calls().front();
    // Half a second of audio; a count of 1 above shows that the second prepare ran no warm-up of
    // its own.
    EXPECT_EQ(warmUp.sampleCount, 8000u);
    EXPECT_EQ(warmUp.options, WhisperTranscriptionSession::warmUpDecodingOptions());
    EXPECT_EQ(engine->created.load(), 1);

    run(session->prepare());
    EXPECT_EQ(engine->pipeline->calls().size(), 1u) << "once warmed up, prepare returns at once";
}

TEST_F(SessionFixture, SessionsAliveAtOnceShareOneLoadAndTheLastOneReleasesIt)
{
    installFixtureModel();
    auto first = makeSession();
    auto second = makeSession();
    // Both are started before any event is handled, so neither can finish ahead of the other's
    // request.
    auto preparing = {launch(first->prepare()), launch(second->prepare())};
    ASSERT_TRUE(
        settleUntil([&] { return std::all_of(preparing.begin(), preparing.end(), [](auto &p) { return p->done; }); }));
    for (const auto &prepared : preparing) EXPECT_FALSE(prepared->error);
    EXPECT_EQ(engine->created.load(), 1) << "two sessions preparing at once load the model once";
    // The two handles are temporaries and are gone after this line. A kept copy would stop
    // lastLoad from expiring further down.
    EXPECT_EQ(run(first->loadModel()), run(second->loadModel()));

    // The second session is still alive and keeps the load in use, so the third one finds it
    // ready.
    first.reset();
    const size_t warmUps = engine->pipeline->calls().size();
    auto third = makeSession();
    run(third->prepare());
    EXPECT_EQ(engine->created.load(), 1) << "a rebuilt session costs no load";
    EXPECT_EQ(engine->pipeline->calls().size(), warmUps) << "nor a warm-up";

    second.reset();
    third.reset();
    // Waited for rather than checked at once, because the sessions' own thread may let go a little
    // later.
    ASSERT_TRUE(settleUntil([&] { return engine->lastLoad.expired(); })) << "the last session releases the model";
    auto fourth = makeSession();
    run(fourth->prepare());
    // The old load had been released, so the fourth session has to make a new one.
    EXPECT_EQ(engine->created.load(), 2);
}

TEST_F(SessionFixture, ACancelledPrepareStopsItsModelLoadAndTheNextSessionLoadsAgain)
{
    // A quit, or a change of model, cancels the preparation while the engine is still loading.
    installFixtureModel();
    // Only the first load holds; the one made for the replacing session goes through.
    engine->loadsHeldUntilCancelled = 1;
    auto leaving = makeSession();
    CancelToken token;
    auto preparing = launch(leaving->prepare(token));
    // Cancelling earlier could stop the preparation before it reached the engine, and the test
    // would not cover a running load.
    ASSERT_TRUE(settleUntil([&] { return engine->loadsHolding.load() == 1; }));
    // The session that replaces it asks for the model meanwhile: it waits for that load.
    auto replacing = makeSession();
    auto next = launch(replacing->prepare());

    token.cancel();
    ASSERT_TRUE(settleUntil([&] { return preparing->done; })) << "the load stopped promptly";
    ASSERT_TRUE(preparing->error);
    // Has its own exception type, so callers can tell a cancellation from a failure worth
    // reporting.
    EXPECT_THROW(std::rethrow_exception(preparing->error), OperationCancelled) << "no error for the user";
    ASSERT_TRUE(settleUntil([&] { return next->done; }));
    EXPECT_FALSE(next->error);
    // The cancelled load threw before it was counted, so this 1 belongs to the replacing session.
    EXPECT_EQ(engine->created.load(), 1) << "the replacing session loaded the model itself";
    // One call in total also means that the cancelled prepare never got as far as a warm-up.
    EXPECT_EQ(engine->pipeline->calls().size(), 1u) << "and warmed it up";
}

TEST_F(SessionFixture, StartFailsUntilTheModelIsInstalledAndThenWarmsUp)
{
    auto session = makeSession();
    // The fixture starts without an installation, so start has nothing to load yet.
    try {
        run(session->start());
        FAIL() << "start succeeded without a model";
    } catch (const WhisperSessionException &error) {
        EXPECT_EQ(error.error(), WhisperSessionError::modelNotInstalled);
        EXPECT_EQ(error.description(), "De lokale spraakherkenning wordt nog automatisch geïnstalleerd.");
    }
    installFixtureModel();
    // The same session is used again: an earlier failure must not be remembered once the model is
    // there.
    run(session->start());
    // Nothing was scripted or appended, so the one call is the warm-up.
    EXPECT_EQ(engine->pipeline->calls().size(), 1u);
}

TEST_F(SessionFixture, DiscardDuringARunLetsTheRunFinishOnItsOwnCopy)
{
    installFixtureModel();
    auto session = makeSession();
    run(session->start());
    // Holding keeps finish inside the engine while the test discards the audio.
    engine->pipeline->script({EngineStep{{}, {}, {"Nog steeds"}, false, true}});
    run(session->append(modelRateBuffer(16000), 0));
    auto finishing = launch(session->finish());
    ASSERT_TRUE(settleUntil([&] { return engine->pipeline->running() == 1; }));
    // Answered while finish is still waiting, so the session takes other calls during a
    // transcription.
    EXPECT_TRUE(run(session->hasRecoverableAudio())) << "a finish is running";

    // Drops the recording the session keeps for a retry. The running transcription does not depend
    // on it and still returns its text below.
    run(session->discardRecoverableAudio());
    EXPECT_FALSE(run(session->hasRecoverableAudio()));
    engine->pipeline->releaseHeld();
    ASSERT_TRUE(settleUntil([&] { return finishing->done; }));
    EXPECT_EQ(finishing->value, QString("Nog steeds"));
    // The end of finish must not bring the discarded audio back.
    EXPECT_FALSE(run(session->hasRecoverableAudio()));
}

// Either way of abandoning a running transcription stops the engine, so the shared model is
// free for the next dictation at once; only the deadline's cancellation keeps the audio.
TEST_F(SessionFixture, CancellingARunningFinishStopsTheEngineAndFreesTheModel)
{
    installFixtureModel();
    for (bool byDeadline : {true, false}) {
        SCOPED_TRACE(byDeadline ? "deadline cancels finish" : "session cancel");
        auto session = makeSession();
        run(session->start());
        engine->pipeline->script({EngineStep{{}, {}, {"te laat"}, false, true}});
        run(session->append(modelRateBuffer(16000), 0));
        // Taken after start and in each round anew, since the warm-up and the previous round have
        // already left calls in the record.
        const size_t callsBefore = engine->pipeline->calls().size();
        CancelToken token;
        auto finishing = launch(session->finish(token));
        // The call has to be in the engine first; a cancellation before that would not test
        // whether the engine stops.
        ASSERT_TRUE(settleUntil([&] { return engine->pipeline->running() == 1; }));

        if (byDeadline)
            token.cancel();
        else
            run(session->cancel());
        ASSERT_TRUE(settleUntil([&] { return finishing->done; })) << "the engine stopped promptly";
        // An empty string, not a missing value: finish returned normally and did not throw.
        EXPECT_EQ(finishing->value, QString());
        // Shows that the engine itself saw the flag, not merely that the session stopped waiting
        // for it.
        EXPECT_TRUE(engine->pipeline->calls().back().cancelled);
        // A cancelled call also ends in an exception, but must not be treated like a failure,
        // which does get a rerun.
        EXPECT_EQ(engine->pipeline->calls().size(), callsBefore + 1) << "no rerun after a cancellation";
        EXPECT_FALSE(coordinator->isOccupied());
        // The deadline keeps the audio for a retry, while cancelling the session gives it up.
        EXPECT_EQ(run(session->hasRecoverableAudio()), byDeadline);
    }
}

TEST_F(SessionFixture, PartialTextsPrecedeTheFinalTextAndNeverFollowIt)
{
    installFixtureModel();
    auto session = makeSession();
    run(session->start());
    auto ownCallbackCalls = std::make_shared<int>(0);
    // Installed as if the engine already had a listener, so the test can see that finish neither
    // triggers it nor loses it.
    engine->pipeline->setSegmentDiscoveryCallback([ownCallbackCalls](const auto &) { ++*ownCallbackCalls; });
    EngineStep step;
    // "Dit is" goes out as the first report. "Dit is een" is only 4 characters longer and is held
    // back, but stored. Window 1 then brings "test", which releases "Dit is een test".
    step.progress = {
        {.windowId = 0, .text = "Dit is"}, {.windowId = 0, .text = "Dit is een"}, {.windowId = 1, .text = "test"}};
    asr::TranscriptionSegment confirmed;
    confirmed.text = "Dit is een toets";
    // The confirmed segment replaces the interim windows, which gives the third text.
    step.segments = {{confirmed}};
    step.results = {"Dit is een test."};
    // The hold comes after the reports, so the three partial texts can be checked before the final
    // one exists.
    step.holdsUntilReleasedOrCancelled = true;
    engine->pipeline->script({step});
    run(session->append(modelRateBuffer(16000), 0));
    auto finishing = launch(session->finish());
    ASSERT_TRUE(settleUntil([&] { return texts.size() == 3; }));
    EXPECT_EQ(texts, (QStringList{"Dit is", "Dit is een test", "Dit is een toets"}));

    engine->pipeline->releaseHeld();
    ASSERT_TRUE(settleUntil([&] { return finishing->done; }));
    // Leaves room for a late partial text to arrive; the checks below would then find five texts
    // or the wrong last one.
    VirtualClock::settle();
    EXPECT_EQ(texts.last(), "Dit is een test.");
    EXPECT_EQ(texts.size(), 4);
    EXPECT_EQ(*ownCallbackCalls, 0);
    // Calls whatever is installed now. Had the session left its own callback in place, the counter
    // would stay at 0.
    engine->pipeline->segmentDiscoveryCallback()({});
    EXPECT_EQ(*ownCallbackCalls, 1) << "the engine's own callback is put back";
}

TEST_F(SessionFixture, MetricsSeparateWaitingForTheModelFromDecoding)
{
    installFixtureModel();
    auto session = makeSession();
    run(session->start());
    EXPECT_EQ(run(session->inferencePerformanceMetrics()), std::nullopt);
    engine->pipeline->script({says("klaar")});
    run(session->append(modelRateBuffer(16000), 0));

    // Taken directly by the test, so finish has to queue although no other session exists.
    run(coordinator->acquire()); // another session holds the model
    auto finishing = launch(session->finish());
    // Time may move only once finish is queued; advanced earlier, the 1500 ms would pass before
    // the wait began and not be measured.
    ASSERT_TRUE(settleUntil([&] { return coordinator->waiterCount() == 1; })); // it has asked for the model
    clock->advance(std::chrono::milliseconds(1500));
    EXPECT_FALSE(finishing->done);
    coordinator->release();
    ASSERT_TRUE(settleUntil([&] { return finishing->done; }));
    // 1500 ms of waiting and 0 of decoding, because virtual time stands still while the fake
    // engine answers.
    EXPECT_EQ(run(session->inferencePerformanceMetrics()), (SpeechInferencePerformanceMetrics{1500, 0}));

    run(session->start());
    // A new start clears the figures, so those of an earlier dictation are not taken for the
    // current one.
    EXPECT_EQ(run(session->inferencePerformanceMetrics()), std::nullopt);
}

TEST_F(SessionFixture, WorksOnItsOwnThreadAndResumesTheCallerOnTheCallersThread)
{
    installFixtureModel();
    QThread *const mainThread = QThread::currentThread();
    // Held through a shared pointer that the callback copies, so the slot exists for as long as
    // the session may call it.
    auto callbackThread = std::make_shared<QThread *>(nullptr);
    auto session = WhisperTranscriptionSession::create(
        [callbackThread](QString) -> QCoro::Task<void> {
            *callbackThread = QThread::currentThread();
            co_return;
        },
        {}, coordinator, services());
    run(session->start());
    EngineStep step = says("klaar");
    // Without the hold the transcription could be over before the test makes another call to the
    // session.
    step.holdsUntilReleasedOrCancelled = true;
    engine->pipeline->script({step});
    run(session->append(modelRateBuffer(16000), 0));

    auto resumedOn = std::make_shared<QThread *>(nullptr);
    // Session and slot are parameters, so the coroutine's frame owns them after the temporary
    // lambda is gone; captures would dangle at the first suspension.
    auto finishing = launch([](std::shared_ptr<WhisperTranscriptionSession> session,
                               std::shared_ptr<QThread *> resumedOn) -> QCoro::Task<QString> {
        // The session's work happens on another thread, but what follows this await must run on
        // the thread that called.
        QString text = co_await session->finish();
        *resumedOn = QThread::currentThread();
        co_return text;
    }(session, resumedOn));
    ASSERT_TRUE(settleUntil([&] { return engine->pipeline->running() == 1; }));
    // The main thread is free while the session transcribes, and other calls get in.
    EXPECT_TRUE(run(session->hasRecoverableAudio()));
    engine->pipeline->releaseHeld();
    ASSERT_TRUE(settleUntil([&] { return finishing->done; }));

    EXPECT_EQ(finishing->value, "klaar");
    EXPECT_EQ(*resumedOn, mainThread);
    ASSERT_NE(*callbackThread, nullptr);
    EXPECT_NE(*callbackThread, mainThread) << "the session's work runs on its own executor";
}

TEST_F(SessionFixture, AFormatChangeMidRecordingIsConvertedAndKept)
{
    installFixtureModel();
    auto session = makeSession();
    run(session->start());
    engine->pipeline->script({says("gemengd")});
    // Both buffers go into one recording: the device changes from 48000 Hz stereo to 44100 Hz mono
    // without a new start.
    for (auto [rate, channels] : {std::pair{48000.0, 2}, std::pair{44100.0, 1}}) {
        auto buffer = std::make_shared<AudioPcmBuffer>();
        buffer->format = {rate, channels};
        // The size counts floats over all channels: 48000 * 2 / 2 = 48000 for the stereo buffer
        // and 44100 / 2 = 22050 for the mono one. Each becomes about 8000 samples at 16000 Hz.
        buffer->samples.assign(size_t(rate) * size_t(channels) / 2, 0.2f); // half a second
        run(session->append(buffer, 0));
    }
    auto unusable = std::make_shared<AudioPcmBuffer>();
    // A rate of 0 cannot be converted. The buffer must be passed over without an exception, since
    // run would rethrow it, and without losing the audio already taken in.
    unusable->format = {0, 1};
    unusable->samples = {1, 2, 3};
    run(session->append(unusable, 0));
    EXPECT_EQ(run(session->finish()), "gemengd");
    // Twice 8000 samples, with 40 samples or 2.5 ms of room for rounding in the conversion. The
    // three unusable samples are too few to show up here.
    EXPECT_NEAR(double(engine->pipeline->calls().back().sampleCount), 16000.0, 40.0);
}

TEST_F(SessionFixture, NonFiniteSamplesGoInAsSilenceAndAreCounted)
{
    installFixtureModel();
    auto session = makeSession();
    run(session->start());
    engine->pipeline->script({says("tekst")});
    // A second of NaN from a broken device, then stereo with an infinity in one channel.
    auto broken = std::make_shared<AudioPcmBuffer>();
    broken->format = {48000, 1};
    // One second in which no sample is usable; it still has to count as audio of that length, only
    // silent.
    broken->samples.assign(48000, std::numeric_limits<float>::quiet_NaN());
    run(session->append(broken, 0));
    auto stereo = std::make_shared<AudioPcmBuffer>();
    stereo->format = {48000, 2};
    stereo->samples.assign(9600, 0.2f);
    // Sits in one channel of the first frame; the other channel holds an ordinary value.
    stereo->samples[0] = std::numeric_limits<float>::infinity();
    run(session->append(stereo, 0));
    EXPECT_EQ(run(session->finish()), "tekst");
    // Looks at what reached the engine after conversion, where one leftover NaN could have spread
    // to neighbouring samples.
    EXPECT_TRUE(engine->pipeline->calls().back().samplesFinite);
    // 48000 from the first buffer plus 1 from the second. The line gives one total for the
    // recording, not one per buffer.
    EXPECT_TRUE(logger->lines().contains(QStringLiteral("phase=audio_intake non_finite_samples=48001")));
}

} // namespace
