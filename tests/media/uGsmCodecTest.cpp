/*
 * Checks the GSM codec in two ways. First, its encoded blocks must match, byte for byte, the
 * blocks of a GSM WAV fixture made from the same PCM samples. Second, a 1 kHz sine that is encoded
 * and decoded block by block must come back with its spectral peak near 1000 Hz and at least 20 dB
 * above every other frequency. Fixture builds paths under the source tree's test data folder, and
 * Power measures one frequency with the Goertzel recurrence, once per step of the spectrum scan.
 */
#include "media/uGsmCodec.h"
#include "media/uWavFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {
std::string Fixture(const char* name) {
    return std::string(COLVANE_SOURCE_DIR) + "/tests/media/data/" + name;
}

// Power of one frequency in a Hann-windowed signal (Goertzel).
double Power(const std::vector<double>& x, double freq, double rate) {
    // w is the tone's phase step per sample: 1000 Hz at a rate of 8000 gives pi/4, so c =
    // 2cos(pi/4) ≈ 1.414.
    const double w = 2 * std::numbers::pi * freq / rate;
    const double c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (double v : x) {
        const double s0 = v + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // The last two states give the squared magnitude of that frequency's term without complex
    // arithmetic; the value is not normalised, so only ratios between calls on the same x mean
    // anything.
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}
} // namespace

// The blocks must match what another program writes into a GSM WAV file from the same samples
// (the fixture was made by SoX, see data/make-fixtures.sh), or other players cannot read them.
TEST(GsmCodec, BlocksAreByteIdenticalToAWavFileWrittenBySox) {
    TWavData pcm, gsm;
    std::string error;
    ASSERT_TRUE(ReadWavFile(Fixture("speech.wav"), pcm, error)) << error;
    ASSERT_TRUE(ReadWavFile(Fixture("speech-gsm.wav"), gsm, error)) << error;
    EXPECT_EQ(gsm.Format.FormatTag, 49);
    EXPECT_EQ(gsm.Format.BlockAlign, kGsmBlockSize);
    EXPECT_EQ(gsm.Format.SamplesPerBlock(), kGsmBlockSamples);
    std::vector<int16_t> samples;
    ASSERT_TRUE(PcmSamples(pcm, samples, error)) << error;
    // A trailing partial block would have no fixture block to compare against.
    ASSERT_EQ(samples.size() % kGsmBlockSamples, 0u);
    const size_t blocks = samples.size() / kGsmBlockSamples;
    ASSERT_EQ(gsm.Data.size(), blocks * kGsmBlockSize);

    TGsmCodec codec;
    // Pre-sized so each EncodeBlock writes its own kGsmBlockSize-byte slice in place.
    std::string ours(blocks * kGsmBlockSize, '\0');
    // One codec encodes the blocks in file order, so any state it carries from block to block is
    // exercised as in the fixture.
    for (size_t b = 0; b < blocks; ++b)
        codec.EncodeBlock(samples.data() + b * kGsmBlockSamples,
                          reinterpret_cast<uint8_t*>(ours.data()) + b * kGsmBlockSize);
    // Comparing block by block makes a failure name the first block that differs.
    for (size_t b = 0; b < blocks; ++b)
        EXPECT_EQ(ours.substr(b * kGsmBlockSize, kGsmBlockSize),
                  gsm.Data.substr(b * kGsmBlockSize, kGsmBlockSize))
            << "block " << b;
}

TEST(GsmCodec, OneKilohertzSineSurvivesEncodeAndDecode) {
    constexpr size_t kBlocks = 25; // one second
    std::vector<int16_t> in(kBlocks * kGsmBlockSamples);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<int16_t>(12000 * std::sin(2 * std::numbers::pi * 1000 * i / kGsmSampleRate));
    TGsmCodec codec;
    std::vector<int16_t> out(in.size());
    uint8_t block[kGsmBlockSize];
    for (size_t b = 0; b < kBlocks; ++b) {
        codec.EncodeBlock(in.data() + b * kGsmBlockSamples, block);
        codec.DecodeBlock(block, out.data() + b * kGsmBlockSamples);
    }
    // The codec settles in its first frames; the rest is windowed and analysed.
    std::vector<double> x(out.begin() + 800, out.end());
    for (size_t i = 0; i < x.size(); ++i)
        x[i] *= 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (x.size() - 1));
    double peakFreq = 0, peak = 0;
    std::vector<std::pair<double, double>> spectrum;
    // 1950 probe frequencies from 50 to 3948 Hz, 2 Hz apart.
    for (double f = 50; f < 3950; f += 2) {
        const double p = Power(x, f, kGsmSampleRate);
        spectrum.emplace_back(f, p);
        if (p > peak) {
            peak = p;
            peakFreq = f;
        }
    }
    EXPECT_NEAR(peakFreq, 1000, 10);
    double rest = 0;
    for (const auto& [f, p] : spectrum)
        if (std::abs(f - peakFreq) > 40)
            rest = std::max(rest, p);
    // The ratio in decibels; 20 dB means the tone is at least 100 times stronger than any other
    // probed frequency.
    EXPECT_GE(10 * std::log10(peak / rest), 20.0);
}
