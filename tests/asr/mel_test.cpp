/*
 * Checks the mel front end at two levels: the filter matrix against stored reference arrays, then
 * whole spectrograms of signals whose outcome is known beforehand. Matrices and spectrograms are
 * both flat, with one row per mel filter, so a cell sits at row * width + column. The tone test
 * derives its expected row from the front end's own filters, so it depends on the matrix test for
 * their values.
 */
#include "asr/mel.h"

#include "asr_test_support.h"
#include "npy_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace klarinto::asr {
namespace {

TEST(MelFilters, MatchThePublishedFilterBanks)
{
    ASR_REQUIRE_SHARED_DATA(dir);
    const auto arrays = test::readNpz(test::readBinary(dir / "mel_filters.npz"));
    for (int nMels : {80, 128}) {
        const auto &published = arrays.at("mel_" + std::to_string(nMels));
        ASSERT_EQ(published.shape, (std::vector<std::int64_t>{nMels, 201}));
        const auto ours = slaneyMelFilters(kSampleRate, kFftSize, nMels);
        ASSERT_EQ(ours.size(), published.values.size());
        // The bound is relative plus a small absolute part, which keeps entries that are exactly
        // zero comparable. Flat index 402 is reported as filter 2, bin 0.
        for (std::size_t i = 0; i < ours.size(); ++i)
            ASSERT_NEAR(ours[i], published.values[i], 1e-6f + 1e-5f * std::abs(published.values[i]))
                << nMels << " mels, filter " << i / 201 << " bin " << i % 201;
    }
}

TEST(MelFrontEnd, ATonePeaksInItsBandAndSilenceSitsAtTheFloor)
{
    MelFrontEnd frontEnd(128);
    const int n = kSampleRate; // one second
    std::vector<float> tone(n);
    for (int i = 0; i < n; ++i) tone[i] = 0.5f * float(std::sin(2 * std::numbers::pi * 1000.0 * i / kSampleRate));
    // The second argument counts padding samples: it fills the one-second tone up to a whole
    // window, hence kWindowFrames columns per row.
    const auto mel = frontEnd.compute(tone, kWindowSamples - n);
    const int frames = kWindowFrames;
    ASSERT_EQ(mel.size(), std::size_t(128) * frames);
    // The filter with the largest response at 1 kHz (bin 25) must be the loudest row mid-tone.
    const auto &filters = frontEnd.filters();
    int expected = 0, loudest = 0;
    for (int m = 1; m < 128; ++m) {
        if (filters[m * 201 + 25] > filters[expected * 201 + 25]) expected = m;
        if (mel[std::size_t(m) * frames + 50] > mel[std::size_t(loudest) * frames + 50]) loudest = m;
    }
    EXPECT_EQ(loudest, expected);
    const float top = *std::max_element(mel.begin(), mel.end());
    EXPECT_NEAR(mel[std::size_t(loudest) * frames + 50], top, 0.05f);
    // Past the tone only padding remains: clamped 8 (in log10, so 2 after scaling) below the maximum.
    EXPECT_FLOAT_EQ(mel[std::size_t(loudest) * frames + 2000], top - 2.0f);

    const auto silence = frontEnd.compute(std::vector<float>(1000, 0.0f), 500);
    // Samples and padding count together, 1000 + 500, and the integer division drops a partial
    // hop.
    ASSERT_EQ(silence.size(), std::size_t(128) * (1500 / kHopLength));
    for (float v : silence) ASSERT_FLOAT_EQ(v, -1.5f);
}

} // namespace
} // namespace klarinto::asr
