/*
 * Sine tones of a known strength are streamed through the converter in buffers, and the 16 kHz
 * mono result is measured against the same tone. The source keeps its phase from one buffer to the
 * next, so a break in the output can only come from the converter. A fit then yields the tone's
 * amplitude, which shows how channels were mixed, and what is left over, which shows seams and
 * wrong rates. The remaining tests cover the output capacity, unusable buffers and a change of
 * format in mid-stream.
 */
#include "speech/audio_converter.h"
#include "support/row_test_name.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace klarinto;
using klarinto::speech::ModelFormatConverter;

namespace {

constexpr double tone = 1000; // Hz; 16 samples per period at the model rate

// Interleaved buffers of a tone, one gain per channel, continuing the phase across buffers.
struct ToneSource {
    double rate;
    std::vector<double> gains;
    // Frames produced so far; it runs on across calls, so passing the same source again continues
    // the wave.
    long long position = 0;

    AudioPcmBuffer next(int frames)
    {
        AudioPcmBuffer buffer;
        buffer.format = {rate, int(gains.size())};
        for (int i = 0; i < frames; ++i, ++position) {
            const double value = std::sin(2 * std::numbers::pi * tone * double(position) / rate);
            for (double gain : gains) buffer.samples.push_back(float(gain * value));
        }
        return buffer;
    }
};

// Amplitude of the tone in y[from, from + n) and the residual after removing it.
std::pair<double, double> fitTone(const std::vector<float> &y, size_t from, size_t n)
{
    // Correlates with a sine and a cosine, so the delay of a filter shifts weight between a and b
    // but not their hypot. The factor 2/n is exact only over whole periods: 6400 samples are 400
    // periods of 16.
    double a = 0, b = 0;
    for (size_t i = from; i < from + n; ++i) {
        const double w = 2 * std::numbers::pi * tone * double(i) / 16000.0;
        a += y[i] * std::sin(w);
        b += y[i] * std::cos(w);
    }
    a *= 2.0 / double(n);
    b *= 2.0 / double(n);
    double residual = 0;
    for (size_t i = from; i < from + n; ++i) {
        const double w = 2 * std::numbers::pi * tone * double(i) / 16000.0;
        // A single lost sample would turn the phase by 22.5 degrees from there on, which one
        // fitted sine cannot follow, so it ends up in this remainder.
        const double r = y[i] - (a * std::sin(w) + b * std::cos(w));
        residual += r * r;
    }
    return {std::hypot(a, b), std::sqrt(residual / double(n))};
}

// A buffer for which the converter returns nothing adds nothing here, so a caller sees a loss only
// in the length or the fit.
std::vector<float> convertStream(ModelFormatConverter &converter, ToneSource &source, int buffers, int frames)
{
    std::vector<float> out;
    for (int i = 0; i < buffers; ++i)
        if (auto converted = converter.convert(source.next(frames)))
            out.insert(out.end(), converted->begin(), converted->end());
    return out;
}

struct FormatCase {
    const char *name;
    double rate;
    std::vector<double> gains;
    double expectedAmplitude; // the mean of the channels
};

class ConverterFormatTest : public ::testing::TestWithParam<FormatCase>
{};

TEST_P(ConverterFormatTest, StreamsSeamlesslyToSixteenKilohertzMono)
{
    const auto &param = GetParam();
    ModelFormatConverter converter;
    ToneSource source{param.rate, param.gains};
    std::vector<float> out = convertStream(converter, source, 60, 1024);
    // The flush must come before the length is checked, as it brings out what the converter still
    // held. It also ends the stream, hence no source format afterwards.
    const std::vector<float> tail = converter.flush();
    out.insert(out.end(), tail.begin(), tail.end());
    EXPECT_FALSE(converter.sourceFormat().has_value());

    // At 48 kHz this is 1.28 s or 20480 output samples; at 96 kHz it is 0.64 s or 10240, still
    // beyond the 8000 that the fit reads up to.
    const double seconds = 60.0 * 1024 / param.rate;
    EXPECT_NEAR(double(out.size()), seconds * 16000, 2); // nothing held back once flushed
    ASSERT_GT(out.size(), 8000u);
    // A whole number of periods, well after the start-up of the filter. A seam between buffers
    // or a wrong rate would leave a large residual or lose the tone.
    const auto [amplitude, residual] = fitTone(out, 1600, 6400);
    EXPECT_NEAR(amplitude, param.expectedAmplitude, 0.01);
    EXPECT_LT(residual, 0.002);
}

INSTANTIATE_TEST_SUITE_P(Formats, ConverterFormatTest,
                         ::testing::Values(FormatCase{"mono_48k", 48000, {0.5}, 0.5},
                                           FormatCase{"stereo_44k1", 44100, {0.5, 0.5}, 0.5},
                                           FormatCase{"stereo_one_channel_silent", 48000, {0.5, 0.0}, 0.25},
                                           FormatCase{"mono_already_16k", 16000, {0.8}, 0.8},
                                           FormatCase{"three_channels_96k", 96000, {0.6, 0.2, 0.4}, 0.4}),
                         RowTestName());

TEST(ConverterTest, OutputCapacityKeepsTheMargin)
{
    // The figures are the output frames rounded up plus 16: 1024 frames at 48 kHz give 341.3, so
    // 342 + 16 = 358.
    EXPECT_EQ(ModelFormatConverter::outputCapacity(48000, 1024), 358);
    EXPECT_EQ(ModelFormatConverter::outputCapacity(44100, 1024), 388);
    EXPECT_EQ(ModelFormatConverter::outputCapacity(48000, 0), 16);
}

TEST(ConverterTest, RebuildsOnAFormatChangeAndSkipsUnusableBuffers)
{
    ModelFormatConverter converter;
    ToneSource first{48000, {0.5}};
    convertStream(converter, first, 5, 1024);
    ASSERT_EQ(converter.sourceFormat(), (AudioFormat{48000, 1}));

    // In turn: no rate, no channels, no samples, and a rate that is not a number.
    for (AudioPcmBuffer bad : {AudioPcmBuffer{{0, 1}, {0.1f}}, AudioPcmBuffer{{48000, 0}, {0.1f}},
                               AudioPcmBuffer{{48000, 2}, {}}, AudioPcmBuffer{{NAN, 1}, {0.1f}}}) {
        EXPECT_FALSE(converter.convert(bad).has_value());
        EXPECT_EQ(converter.sourceFormat(), (AudioFormat{48000, 1})) << "a failed buffer changes nothing";
    }

    ToneSource second{44100, {0.5}};
    // Only the second stream is collected, about 14860 samples, and the fit starts at sample 1600,
    // past the start-up of the rebuilt converter.
    const std::vector<float> out = convertStream(converter, second, 40, 1024);
    EXPECT_EQ(converter.sourceFormat(), (AudioFormat{44100, 1}));
    const auto [amplitude, residual] = fitTone(out, 1600, 6400);
    EXPECT_NEAR(amplitude, 0.5, 0.01);
    EXPECT_LT(residual, 0.002);

    converter.reset();
    EXPECT_FALSE(converter.sourceFormat().has_value());
}

} // namespace
