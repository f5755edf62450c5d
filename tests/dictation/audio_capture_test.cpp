/*
 * Tests the speech level formula, the level smoother and the capture service's state changes, with
 * a fake input in place of sound hardware. The fake logs the calls made on it as words; taking
 * that log also clears it, so an expected string covers what happened since the previous take.
 * Capture owns the service, keeps a pointer to the fake inside it and gathers what the handlers
 * receive. Starts and stops are awaited, and the effect of a configuration change is checked after
 * awaiting a later operation.
 */
#include "dictation/audio_capture_service.h"
#include "dictation/audio_level.h"
#include "support/task_wait.h"

#include "fake_audio_input.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace klarinto {
namespace {

using namespace std::chrono_literals;
using testing::FakeAudioInput;

// Interleaves one constant value per channel. With frames at 0 the format stays and the samples
// are empty.
AudioPcmBuffer constantBuffer(std::vector<double> channelAmplitudes, int frames = 1024)
{
    AudioPcmBuffer buffer{{48000, int(channelAmplitudes.size())}, {}};
    for (int f = 0; f < frames; ++f)
        for (double a : channelAmplitudes) buffer.samples.push_back(float(a));
    return buffer;
}

double dbfs(double db)
{
    return std::pow(10.0, db / 20);
}

TEST(AudioLevel, Formula)
{
    struct Row {
        const char *name;
        AudioPcmBuffer buffer;
        double level;
    };
    // The expected levels follow (dB + 48) / 42, held to at most 1: -20 dBFS gives 28 / 42, and -6
    // gives 42 / 42. Results below 0.08 become 0, which separates -44.7 (3.3 / 42, about 0.0786)
    // from -44.6 (3.4 / 42, about 0.081).
    const Row rows[] = {
        {"silence", constantBuffer({0}), 0},
        {"-48 dBFS", constantBuffer({dbfs(-48)}), 0},
        {"just below the floor of 0.08", constantBuffer({dbfs(-44.7)}), 0},
        {"just above it", constantBuffer({dbfs(-44.6)}), 3.4 / 42},
        {"-40 dBFS", constantBuffer({dbfs(-40)}), 8.0 / 42},
        {"-20 dBFS", constantBuffer({dbfs(-20)}), 28.0 / 42},
        {"-6 dBFS", constantBuffer({dbfs(-6)}), 1},
        {"full scale, negative", constantBuffer({-1}), 1},
        {"no frames", constantBuffer({0.5}, 0), 0},
        {"second channel is not measured", constantBuffer({0, 1}), 0},
        {"first channel of a stereo buffer", constantBuffer({dbfs(-20), 1}), 28.0 / 42},
        {"NaN is silence", constantBuffer({std::numeric_limits<double>::quiet_NaN()}), 0},
        {"infinity is silence", constantBuffer({-std::numeric_limits<double>::infinity()}), 0},
    };
    for (const Row &row : rows) EXPECT_NEAR(speechLevel(row.buffer), row.level, 1e-4) << row.name;
}

TEST(AudioLevel, ReporterSmoothsEveryBufferAndEmitsAtMost24ASecond)
{
    AudioLevelReporter reporter;
    const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
    struct Step {
        std::chrono::nanoseconds at;
        double level;
        std::optional<double> emitted;
    };
    // Rising: 34 % of the difference per buffer; falling: 16 %.
    const Step steps[] = {
        {0ns, 1, 0.34},                  // the first level always goes out
        {20ms, 1, std::nullopt},         // 0.5644
        {41'666'666ns, 1, std::nullopt}, // 0.712504, just under 1/24 s
        {41'666'667ns, 1, 0.81025264},
        {50ms, 0, std::nullopt}, // 0.6806122
        {90ms, 0, 0.57171427},
    };
    // A report that is held back still moves the smoothed value: the second step goes from 0.34 to
    // 0.34 + 0.34 * 0.66 = 0.5644 unseen. The interval runs from the last emitted level, so the
    // step at 90 ms goes out 48.3 ms after the one at 41.7 ms.
    for (const Step &step : steps) {
        const auto emitted = reporter.report(step.level, t0 + step.at);
        // Fatal, because the comparison below dereferences step.emitted when a level was emitted.
        ASSERT_EQ(emitted.has_value(), step.emitted.has_value()) << step.at.count();
        if (emitted) {
            EXPECT_NEAR(*emitted, *step.emitted, 1e-6);
        }
    }
}

template <typename T>
T await(QCoro::Task<T> task)
{
    return klarinto::test::waitOn(std::move(task));
}

struct Capture {
    Capture()
    {
        auto owned = std::make_unique<FakeAudioInput>();
        // Kept before the move so tests can steer and inspect the fake; valid while the service
        // owns it.
        input = owned.get();
        service = std::make_unique<AudioCaptureService>(
            std::move(owned),
            [this](const AudioPcmBuffer &buffer, double level) {
                std::lock_guard guard(lock);
                packets.push_back({std::make_shared<const AudioPcmBuffer>(buffer), level});
            },
            [this](double level) {
                std::lock_guard guard(lock);
                levels.push_back(level);
            },
            [this](AudioCaptureInterruption) { ++interruptions; });
    }
    // A configuration change hops onto the service's thread. The service runs one operation at a
    // time in order, so a later start (a no-op while capturing) or stop (a no-op once failed)
    // returns only after the change has been handled.
    std::string changeConfiguration(bool thenStart)
    {
        EXPECT_TRUE(input->changeConfiguration());
        if (thenStart)
            await(service->start());
        else
            await(service->stop());
        return input->takeCalls();
    }

    FakeAudioInput *input = nullptr;
    std::mutex lock;
    std::vector<AudioBufferPacket> packets;
    std::vector<double> levels;
    std::atomic<int> interruptions{0};
    // Declared last and so destroyed first, while the lock and the lists its handlers write to
    // still exist.
    std::unique_ptr<AudioCaptureService> service;
};

using Kind = AudioCaptureState::Kind;

// Stopping an idle service leaves it idle rather than stopped, and repeated starts and stops must
// not touch the input.
TEST(AudioCaptureService, StartAndStop)
{
    Capture c;
    await(c.service->stop());
    EXPECT_EQ(c.service->state().kind, Kind::idle);
    EXPECT_EQ(c.input->takeCalls(), "");

    EXPECT_FALSE(await(c.service->start()));
    EXPECT_EQ(c.service->state().kind, Kind::capturing);
    EXPECT_EQ(c.input->takeCalls(), "format tap observe start");
    EXPECT_FALSE(await(c.service->start()));
    EXPECT_EQ(c.input->takeCalls(), "") << "a start while capturing changes nothing";

    await(c.service->stop());
    EXPECT_EQ(c.service->state().kind, Kind::stopped);
    EXPECT_EQ(c.input->takeCalls(), "unobserve stop untap");
    await(c.service->stop());
    EXPECT_EQ(c.input->takeCalls(), "");
    EXPECT_FALSE(c.input->changeConfiguration()) << "no observer after a stop";
}

TEST(AudioCaptureService, StartFailures)
{
    Capture noInput;
    // Zero channels stand for a missing microphone. The service must give up after asking for the
    // format, before it places a tap.
    noInput.input->format = {48000, 0};
    const auto error = await(noInput.service->start());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, AudioCaptureError::Kind::noInput);
    EXPECT_EQ(error->description, QStringLiteral("Geen microfooningang beschikbaar."));
    EXPECT_EQ(noInput.service->state(), AudioCaptureState::failed(QStringLiteral("Geen microfooningang beschikbaar.")));
    EXPECT_EQ(noInput.input->takeCalls(), "format");

    Capture engineFails;
    engineFails.input->startFailure = QStringLiteral("Connection refused");
    const auto failure = await(engineFails.service->start());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, AudioCaptureError::Kind::engineFailed);
    EXPECT_EQ(failure->description, QStringLiteral("Connection refused"));
    // The returned error carries the input's own text, while the state carries a fixed Dutch
    // message. A failed start takes back the observer and the tap but calls no stop.
    EXPECT_EQ(engineFails.service->state(),
              AudioCaptureState::failed(QStringLiteral("De microfoon kon niet starten.")));
    EXPECT_EQ(engineFails.input->takeCalls(), "format tap observe start unobserve untap");

    // A failed capture can start afresh.
    engineFails.input->startFailure.reset();
    EXPECT_FALSE(await(engineFails.service->start()));
    EXPECT_EQ(engineFails.service->state().kind, Kind::capturing);
}

TEST(AudioCaptureService, SurvivesTwoConfigurationChangesPerCapture)
{
    // A restart asks for the format anew, since the new device may differ, and replaces the
    // observer instead of adding a second one.
    const std::string restart = "stop untap reset format tap unobserve observe start";
    const std::string giveUp = "unobserve stop untap";
    const auto changedMessage =
        QStringLiteral("De microfoon is losgekoppeld of gewijzigd. Controleer je invoerapparaat en probeer opnieuw.");
    Capture c;
    ASSERT_FALSE(await(c.service->start()));
    c.input->takeCalls();
    EXPECT_EQ(c.changeConfiguration(true), restart);
    EXPECT_EQ(c.changeConfiguration(true), restart);
    EXPECT_EQ(c.service->state().kind, Kind::capturing);
    EXPECT_EQ(c.interruptions, 0);
    // A stop is awaited here because a start would begin a new capture and hide the failed state.
    EXPECT_EQ(c.changeConfiguration(false), giveUp);
    EXPECT_EQ(c.service->state(), AudioCaptureState::failed(changedMessage));
    EXPECT_EQ(c.interruptions, 1);

    // A new capture may recover twice again.
    ASSERT_FALSE(await(c.service->start()));
    c.input->takeCalls();
    EXPECT_EQ(c.changeConfiguration(true), restart);
    EXPECT_EQ(c.changeConfiguration(true), restart);
    EXPECT_EQ(c.interruptions, 1);
}

TEST(AudioCaptureService, RestartWithoutInputGivesUp)
{
    Capture c;
    ASSERT_FALSE(await(c.service->start()));
    c.input->takeCalls();
    c.input->format = {48000, 0};
    // The first four calls are the restart attempt, which ends at the format without channels; the
    // last three are the normal way of giving up. This happens on the first change, although two
    // recoveries are allowed.
    EXPECT_EQ(c.changeConfiguration(false), "stop untap reset format unobserve stop untap");
    EXPECT_EQ(c.interruptions, 1);
    EXPECT_EQ(c.service->state().kind, Kind::failed);
}

TEST(AudioCaptureService, PacketsAreCopiesWithTheirOwnLevel)
{
    Capture c;
    ASSERT_FALSE(await(c.service->start()));
    const AudioPcmBuffer stereo = constantBuffer({dbfs(-20), 0.9});
    c.input->deliver(stereo);
    c.input->deliver(constantBuffer({0, 0}));

    std::lock_guard guard(c.lock);
    ASSERT_EQ(c.packets.size(), 2u);
    EXPECT_NE(c.packets[0].buffer.get(), &stereo);
    EXPECT_EQ(c.packets[0].buffer->format, stereo.format);
    EXPECT_EQ(c.packets[0].buffer->samples, stereo.samples) << "both channels are kept";
    EXPECT_NEAR(c.packets[0].speechLevel, 28.0 / 42, 1e-4);
    EXPECT_EQ(c.packets[1].speechLevel, 0);
    // Two buffers within 1/24 s: one level, smoothed.
    ASSERT_EQ(c.levels.size(), 1u);
    // The first report rises from 0 by 34 % of 0.6667, about 0.2267. The silent second buffer
    // would have lowered it, but came too soon to be emitted.
    EXPECT_NEAR(c.levels[0], 0.34 * 28.0 / 42, 1e-4);
}

} // namespace
} // namespace klarinto
