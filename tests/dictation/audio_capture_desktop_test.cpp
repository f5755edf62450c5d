/*
 * Runs the real capture service and PulseAudio input against a live sound server. Synthetic speech
 * goes out through the default sink, comes back through the default source and is found in the
 * recording by correlation; other tests take the server away or switch the default source. Packets
 * arrive through handlers that fill a Recorder under its lock, while the test polls it through
 * processEventsUntil. The tests need espeak-ng, sox and pactl, a default source that hears the
 * default sink, and a source named klarinto_mic.
 */
#include "dictation/audio_capture_service.h"
#include "platform/freedesktop/pulse_audio_input.h"
#include "support/task_wait.h"

#include "xtest_keyboard.h"

#include <QProcess>

#include <QCoro/QCoroTask>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

namespace klarinto {
namespace {

using testing::processEventsUntil;

// Records what the real capture hands on: channel 0 of every packet, and the format.
struct Recorder {
    std::mutex lock;
    std::vector<float> channel0;
    AudioFormat format;
    std::vector<int> frameCounts;
    std::atomic<int> interruptions{0};

    std::size_t size()
    {
        std::lock_guard guard(lock);
        return channel0.size();
    }
};

// Without an input argument the service gets a real PulseAudioInput. The handlers hold a reference
// to the recorder, so it must outlive the service; the tests declare it first, which destroys it
// last.
std::unique_ptr<AudioCaptureService> makeCapture(Recorder &recorder, std::unique_ptr<AudioInput> input = nullptr)
{
    if (!input) input = std::make_unique<PulseAudioInput>();
    return std::make_unique<AudioCaptureService>(
        std::move(input),
        [&recorder](const AudioPcmBuffer &b, double) {
            // Samples are interleaved, so frame f starts at f times channelCount: with two
            // channels, frame 3 gives sample 6.
            std::lock_guard guard(recorder.lock);
            recorder.format = b.format;
            recorder.frameCounts.push_back(b.frameCount());
            for (int f = 0; f < b.frameCount(); ++f)
                recorder.channel0.push_back(b.samples[std::size_t(f) * b.format.channelCount]);
        },
        AudioCaptureService::LevelHandler{}, [&recorder](AudioCaptureInterruption) { ++recorder.interruptions; });
}

std::vector<float> dutchSpeech(int sampleRate)
{
    QProcess tts;
    tts.start(QStringLiteral("sh"),
              {QStringLiteral("-c"),
               QStringLiteral("espeak-ng -v nl --stdout 'Goedemorgen, dit is een proef van de microfoon van Klarinto.'"
                              " | sox -t wav - -t f32 -r %1 -c 1 - pad 0.4 0.4")
                   .arg(sampleRate)});
    // An EXPECT, since gtest's fatal assertions return without a value and do not compile in a
    // function that returns one.
    EXPECT_TRUE(tts.waitForFinished(30000));
    const QByteArray bytes = tts.readAllStandardOutput();
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

double normalisedCorrelation(const std::vector<float> &a, std::size_t aFrom, const std::vector<float> &b,
                             std::size_t bFrom, std::size_t n)
{
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = a[aFrom + i], y = b[bFrom + i];
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    // Scaling by both energies makes the result independent of volume. A silent stretch counts as
    // 0 instead of dividing by zero.
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

std::vector<float> decimate(const std::vector<float> &s, std::size_t factor)
{
    // The division drops an incomplete last group: 100 samples at factor 16 give 6 averages and
    // leave out the last 4 samples.
    std::vector<float> out(s.size() / factor);
    for (std::size_t i = 0; i < out.size(); ++i) {
        double sum = 0;
        for (std::size_t k = 0; k < factor; ++k) sum += s[i * factor + k];
        out[i] = float(sum / factor);
    }
    return out;
}

// The best correlation of the reference with any stretch of the recording: a coarse search on
// decimated signals finds the latency, a fine one around it settles the exact sample.
double bestCorrelation(const std::vector<float> &reference, const std::vector<float> &recording)
{
    if (recording.size() < reference.size()) return 0;
    constexpr std::size_t factor = 16;
    const auto ref = decimate(reference, factor), rec = decimate(recording, factor);
    std::size_t coarseLag = 0;
    double coarseBest = -1;
    for (std::size_t lag = 0; lag + ref.size() <= rec.size(); ++lag) {
        const double c = normalisedCorrelation(ref, 0, rec, lag, ref.size());
        if (c > coarseBest) coarseBest = c, coarseLag = lag;
    }
    double best = -1;
    // The fine search covers two coarse steps on both sides. A coarseLag of 10 means sample 160
    // and a search from 128 to 192; a coarseLag of 1 would start below zero, which unsigned
    // arithmetic cannot hold, so it starts at 0.
    const std::size_t from = coarseLag * factor > 2 * factor ? coarseLag * factor - 2 * factor : 0;
    for (std::size_t lag = from; lag <= coarseLag * factor + 2 * factor && lag + reference.size() <= recording.size();
         ++lag)
        best = std::max(best, normalisedCorrelation(reference, 0, recording, lag, reference.size()));
    return best;
}

void play(const std::vector<float> &mono, int sampleRate)
{
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, std::uint32_t(sampleRate), 1};
    int error = 0;
    pa_simple *player =
        pa_simple_new(nullptr, "klarinto-test", PA_STREAM_PLAYBACK, nullptr, "speech", &spec, nullptr, nullptr, &error);
    ASSERT_NE(player, nullptr) << pa_strerror(error);
    EXPECT_EQ(pa_simple_write(player, mono.data(), mono.size() * sizeof(float), &error), 0) << pa_strerror(error);
    // The write returns once the samples are handed over; draining waits until they have been
    // played, so freeing the stream does not cut off the end.
    EXPECT_EQ(pa_simple_drain(player, &error), 0) << pa_strerror(error);
    pa_simple_free(player);
}

template <typename T>
T await(QCoro::Task<T> task)
{
    return klarinto::test::waitOn(std::move(task));
}

TEST(AudioCaptureDesktop, RecordsDutchSpeechFromTheDefaultSource)
{
    Recorder recorder;
    auto capture = makeCapture(recorder);
    ASSERT_FALSE(await(capture->start()));
    // The format is known only once a packet has arrived, and the speech must be made at that rate
    // to be comparable sample by sample.
    ASSERT_TRUE(processEventsUntil([&] { return recorder.size() > 0; }));
    const AudioFormat format = [&] {
        std::lock_guard guard(recorder.lock);
        return recorder.format;
    }();
    ASSERT_GT(format.channelCount, 0);

    const std::vector<float> speech = dutchSpeech(int(format.sampleRate));
    // More than one second is required. At 48000 Hz the padding alone is 38400 samples, so an
    // empty sentence fails here.
    ASSERT_GT(speech.size(), format.sampleRate) << "espeak-ng and sox made no speech";
    std::thread player([&] { play(speech, int(format.sampleRate)); });
    player.join();
    // The drained playback has reached the sink; the monitor lags behind by its latency.
    const std::size_t wanted = recorder.size() + std::size_t(format.sampleRate / 2);
    ASSERT_TRUE(processEventsUntil([&] { return recorder.size() >= wanted; }, 10000));
    await(capture->stop());

    std::lock_guard guard(recorder.lock);
    for (int frames : recorder.frameCounts) ASSERT_EQ(frames, 1024);
    const double correlation = bestCorrelation(speech, recorder.channel0);
    EXPECT_GE(correlation, 0.8);
    std::cout << "normalised cross-correlation: " << correlation << "\n";
}

TEST(AudioCaptureDesktop, NoServerMeansNoInput)
{
    // PulseAudio clients read this variable when they connect, so it must be set before start().
    // It is cleared before the assertions, which keeps a failing one from leaving it set for later
    // tests.
    qputenv("PULSE_SERVER", "unix:/nonexistent/klarinto-no-server");
    Recorder recorder;
    auto capture = makeCapture(recorder);
    const auto error = await(capture->start());
    qunsetenv("PULSE_SERVER");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, AudioCaptureError::Kind::noInput);
}

// Counts what the real input reports, on its way to the capture service.
class ObservedInput : public PulseAudioInput
{
public:
    void setConfigurationChangeHandler(std::function<void()> handler) override
    {
        // An empty handler is passed on empty, so that taking the observer away still reaches the
        // base class as such. The count rises before the handler runs, so a test that sees it
        // still has to wait for the service.
        PulseAudioInput::setConfigurationChangeHandler(handler ? [this, handler] {
            ++changes;
            handler();
        }
                                                               : std::function<void()>{});
    }
    std::atomic<int> changes{0};
};

bool pactl(const QStringList &arguments)
{
    // execute waits for the program and returns its exit code, or a negative value if it could not
    // start or crashed, which also counts as failure.
    return QProcess::execute(QStringLiteral("pactl"), arguments) == 0;
}

TEST(AudioCaptureDesktop, AnotherDefaultSourceIsAConfigurationChange)
{
    QProcess load;
    load.start(QStringLiteral("pactl"), {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                         QStringLiteral("sink_name=klarinto_other")});
    ASSERT_TRUE(load.waitForFinished(10000));
    const QString module = QString::fromUtf8(load.readAllStandardOutput()).trimmed();
    ASSERT_FALSE(module.isEmpty());
    Recorder recorder;
    auto input = std::make_unique<ObservedInput>();
    ObservedInput *observed = input.get();
    auto capture = makeCapture(recorder, std::move(input));
    ASSERT_FALSE(await(capture->start()));

    const QString sources[] = {QStringLiteral("klarinto_other.monitor"), QStringLiteral("klarinto_mic"),
                               QStringLiteral("klarinto_other.monitor")};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(pactl({QStringLiteral("set-default-source"), sources[i]}));
        ASSERT_TRUE(processEventsUntil([&] { return observed->changes == i + 1; }, 10000)) << i;
        if (i < 2) {
            // The capture follows the new source and keeps delivering.
            const std::size_t before = recorder.size();
            ASSERT_TRUE(processEventsUntil(
                [&] { return capture->state().kind == AudioCaptureState::Kind::capturing && recorder.size() > before; },
                10000))
                << i;
        }
    }
    // The first two changes are recovered from; the third ends the capture with one interruption
    // and the failed state.
    ASSERT_TRUE(processEventsUntil([&] { return recorder.interruptions == 1; }, 10000));
    EXPECT_EQ(capture->state().kind, AudioCaptureState::Kind::failed);
    pactl({QStringLiteral("set-default-source"), QStringLiteral("klarinto_mic")});
    pactl({QStringLiteral("unload-module"), module});
}

} // namespace
} // namespace klarinto
