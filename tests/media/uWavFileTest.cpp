/*
 * Tests the WAV reader and writer and the WAV-file audio devices. Le, Fmt and Riff assemble
 * little-endian RIFF bytes by hand, so ParseWav can be fed well-formed, padded, truncated and
 * broken files. The writer test writes samples, then reads them back through ReadWavFile and
 * PcmSamples. The device test writes a one-second tone, streams it from one file through TACMIn's
 * full buffers into TACMOut, and checks the output file's length and loudness, with a TUiThread
 * installed while the streams run.
 */
#include "media/uWavFile.h"
#include "media/soundin.h"
#include "media/soundout.h"
#include "media/uWavAudioDevice.h"
#include "platform/UiThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>

namespace {
// Emits the low bytes of v, least significant first: Le(16, 4) gives 10 00 00 00.
std::string Le(uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}
std::string Fmt(uint16_t tag, uint16_t bits) {
    // A 16-byte format chunk for one channel at 8000 samples/s, 16000 bytes/s, block align 2; only
    // the tag and bit depth vary.
    return "fmt " + Le(16, 4) + Le(tag, 2) + Le(1, 2) + Le(8000, 4) + Le(16000, 4) + Le(2, 2) + Le(bits, 2);
}
std::string Riff(const std::string& chunks) {
    // The RIFF size counts the 4-byte "WAVE" and the chunks, not the 8-byte RIFF header itself.
    return "RIFF" + Le(static_cast<uint32_t>(4 + chunks.size()), 4) + "WAVE" + chunks;
}
std::string TempPath(const char* name) {
    // The process id in the name keeps concurrent test processes from sharing a file.
    return (std::filesystem::temp_directory_path() / (std::to_string(getpid()) + name)).string();
}
} // namespace

TEST(WavFile, ParsesChunksInAnyOrderAndRejectsBrokenFiles) {
    struct Case {
        std::string bytes;
        bool ok;
        size_t dataBytes;
    };
    const std::string data = "data" + Le(4, 4) + "abcd";
    // dataBytes is what wav.Data must hold afterwards: 0 for every rejected file, and for a data
    // chunk cut short only the bytes actually present.
    const Case cases[] = {
        {Riff(Fmt(1, 16) + data), true, 4},
        {Riff("LIST" + Le(3, 4) + "xyz" + std::string(1, '\0') + Fmt(1, 16) + data), true,
         4},                                                               // odd chunk padded
        {Riff(Fmt(1, 16) + "data" + Le(1000, 4) + "ab"), true, 2},         // cut short: what is there
        {Riff(data + Fmt(1, 16)), false, 0},                               // data before the format
        {Riff(Fmt(1, 16)), false, 0},                                      // no data
        {Riff("fmt " + Le(8, 4) + "12345678" + data), false, 0},           // format too short
        {Riff("junk" + Le(0xFFFFFFF0u, 4) + Fmt(1, 16) + data), false, 0}, // a chunk past the end
        {"RIFX" + std::string(40, '\0'), false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        TWavData wav;
        std::string error;
        EXPECT_EQ(ParseWav(c.bytes, wav, error), c.ok) << error;
        // Checked on failure too, so a rejected file must not leave partial data behind.
        EXPECT_EQ(wav.Data.size(), c.dataBytes);
    }
}

TEST(WavFile, WriterFillsInTheSizesReadBackByTheReader) {
    const std::string path = TempPath("-writer.wav");
    TWavWriter w;
    std::string error;
    ASSERT_TRUE(w.Open(path, 8000, 1, error)) << error;
    // Both int16 extremes and ±1 check signed little-endian samples through the write and read.
    const std::vector<int16_t> samples = {0, 1, -1, 32767, -32768};
    ASSERT_TRUE(w.Write(samples.data(), samples.size()));
    // Reading waits until Close succeeds, because the test expects the sizes to be filled in by
    // then.
    ASSERT_TRUE(w.Close());
    TWavData wav;
    ASSERT_TRUE(ReadWavFile(path, wav, error)) << error;
    std::vector<int16_t> back;
    ASSERT_TRUE(PcmSamples(wav, back, error));
    EXPECT_EQ(back, samples);
    std::filesystem::remove(path);
}

// A tone recorded from one WAV file through the voice format reaches the other WAV file, and
// both devices keep real-time pace.
TEST(WavAudioDevice, ToneGoesFromTheInputFileThroughTheStreamsToTheOutputFile) {
    TUiThread ui;
    TUiThread::Install(&ui);
    const std::string inPath = TempPath("-in.wav"), outPath = TempPath("-out.wav");
    {
        TWavWriter w;
        std::string error;
        ASSERT_TRUE(w.Open(inPath, 8000, 1, error));
        std::vector<int16_t> tone(8000);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<int16_t>(10000 * std::sin(2 * std::numbers::pi * 1000 * i / 8000));
        w.Write(tone.data(), tone.size());
    }
    TWavAudioDevices devices(inPath, outPath);
    TACMIn in(&devices);
    TACMOut out(&devices);
    in.SetBufferSize(CaptureBufferSize(VoiceFormat()));
    size_t blocks = 0;
    // Each full capture buffer is played at once, so the output file gets exactly what the input
    // stream yields.
    in.OnBufferFull = [&](TACMIn&, const uint8_t* data, size_t n) {
        ++blocks;
        out.Play(data, n);
    };
    const auto start = std::chrono::steady_clock::now();
    out.Open(VoiceFormat());
    in.Open(VoiceFormat(), 0);
    EXPECT_GT(in.StartedAtMs(), 0);
    ASSERT_TRUE(ui.WaitUntil([&] { return blocks >= 25; }, 20000));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 0.95) << "faster than real time";
    // A condition that never holds just runs the UI thread for 300 ms before the streams close.
    ui.WaitUntil([] { return false; }, 300);
    in.Close();
    out.Close();
    TUiThread::Install(nullptr);

    TWavData wav;
    std::string error;
    ASSERT_TRUE(ReadWavFile(outPath, wav, error)) << error;
    std::vector<int16_t> heard;
    ASSERT_TRUE(PcmSamples(wav, heard, error));
    EXPECT_GE(heard.size(), 8000u);
    double energy = 0;
    for (int16_t s : heard)
        energy += static_cast<double>(s) * s;
    // The RMS of the input tone is 10000/√2 ≈ 7071; a bound of 2000 allows for codec loss but
    // rules out silence.
    EXPECT_GT(std::sqrt(energy / heard.size()), 2000.0);
    std::filesystem::remove(inPath);
    std::filesystem::remove(outPath);
}
