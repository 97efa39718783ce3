/*
 * Tests the voice format record and the input and output streams against TFakeAudioDevices, so no
 * sound card is needed. Each test creates its fake, passes it to TACMIn or TACMOut and opens the
 * stream. It then drives the device side itself: Feed for captured samples, FinishOldest for
 * played buffers, and result codes in the shared state for failures. Checks read what the stream
 * wrote, discarded or reported back.
 */
#include "FakeAudioDevices.h"
#include "media/soundin.h"
#include "media/soundout.h"

#include <gtest/gtest.h>

namespace {
// Encoded input of count whole blocks, every byte set to fill.
std::vector<uint8_t> Blocks(size_t count, uint8_t fill = 0x11) {
    return std::vector<uint8_t>(count * kGsmBlockSize, fill);
}
} // namespace

TEST(ACMWaveFormat, VoiceFormatRecordAndCaptureBufferSize) {
    const TACMWaveFormat voice = VoiceFormat();
    const std::string record = voice.ToRecord();
    ASSERT_EQ(record.size(), TACMWaveFormat::RecordSize);
    EXPECT_EQ(record.substr(0, 20), std::string("\x31\x00\x01\x00\x40\x1f\x00\x00\x59\x06\x00\x00"
                                                "\x41\x00\x00\x00\x02\x00\x40\x01",
                                                20));
    // For the voice format the buffer is 81 bytes, room for a single 65-byte block.
    EXPECT_EQ(CaptureBufferSize(voice), 81);
    TACMWaveFormat big = voice;
    big.AvgBytesPerSec = 100000;
    EXPECT_EQ(CaptureBufferSize(big), 1900);
    big.AvgBytesPerSec = 1000;
    EXPECT_EQ(CaptureBufferSize(big), 130); // a block of 65 is longer than 50 ms of data
}

TEST(ACMOut, CushionHoldsFourBuffersAndTheFifthPlayWritesFive) {
    TFakeAudioDevices devices;
    TACMOut out(&devices);
    const auto b = Blocks(1);
    out.Play(b.data(), b.size()); // before Open: nothing
    EXPECT_EQ(devices.State.OutputOpens, 0);
    out.Open(VoiceFormat());
    out.Play(b.data(), 0); // empty: nothing, and no cushion place taken
    // The default cushion of four buffers holds back the first four plays; the fifth writes all
    // five at once, and later plays go straight to the device.
    for (int i = 0; i < 4; ++i)
        out.Play(b.data(), b.size());
    EXPECT_TRUE(devices.State.Writes.empty());
    EXPECT_EQ(out.Held(), 4u);
    out.Play(b.data(), b.size());
    ASSERT_EQ(devices.State.Writes.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        // Ids count from 1 in the order of Play, and each block decodes to kGsmBlockSamples
        // samples.
        EXPECT_EQ(devices.State.Writes[i].Id, i + 1) << "in the order of Play";
        EXPECT_EQ(devices.State.Writes[i].Samples.size(), kGsmBlockSamples);
    }
    out.Play(b.data(), b.size());
    EXPECT_EQ(devices.State.Writes.size(), 6u) << "written at once after the cushion";
}

TEST(ACMOut, PlayedBuffersAreReportedAndLateReportsAfterCloseAreIgnored) {
    TFakeAudioDevices devices;
    TACMOut out(&devices);
    // No cushion, so every Play is written at once.
    out.SetNumBuffers(0);
    std::vector<uint64_t> played;
    out.OnBufferPlayed = [&](TACMOut&, const TWaveHeader& h) { played.push_back(h.Id); };
    out.Open(VoiceFormat());
    const auto b = Blocks(2);
    out.Play(b.data(), b.size());
    out.Play(b.data(), b.size());
    EXPECT_EQ(devices.State.Writes[0].Samples.size(), 2 * kGsmBlockSamples);
    ASSERT_TRUE(devices.FinishOldest());
    EXPECT_EQ(played, std::vector<uint64_t>{1});
    EXPECT_EQ(out.Queued(), 1u);
    // Copied before Close because Close resets the state's pointer; the copy lets the test call
    // the stream's callback after the close.
    const std::function<void(uint64_t)> done = *devices.State.Done;
    out.Close();
    EXPECT_EQ(devices.State.OutputCloses, 1);
    done(2); // the device reports after the close: nothing happens
    EXPECT_EQ(played.size(), 1u);
}

TEST(ACMOut, QueueAtTheDeviceIsBoundedByDroppingTheOldest) {
    TFakeAudioDevices devices;
    TACMOut out(&devices);
    out.SetNumBuffers(0);
    // With at most three buffers at the device, each further Play discards the oldest waiting one:
    // of ten plays, ids 1 to 7 are dropped and 8, 9 and 10 remain.
    out.SetMaxQueued(3);
    out.Open(VoiceFormat());
    const auto b = Blocks(1);
    for (int i = 0; i < 10; ++i)
        out.Play(b.data(), b.size());
    EXPECT_EQ(out.Queued(), 3u);
    EXPECT_EQ(out.Dropped(), 7u);
    EXPECT_EQ(devices.State.Discarded, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7}));
    ASSERT_EQ(devices.State.Waiting.size(), 3u);
    EXPECT_EQ(devices.State.Waiting.front().Id, 8u);
}

TEST(ACMIn, VoiceFormatDeliversOneBlockPerBufferAndKeepsSizesWhileOpen) {
    TFakeAudioDevices devices;
    TACMIn in(&devices);
    EXPECT_EQ(in.BufferSize(), 8192);
    EXPECT_EQ(in.NumBuffers(), 4);
    in.SetBufferSize(CaptureBufferSize(VoiceFormat()));
    std::vector<size_t> counts;
    in.OnBufferFull = [&](TACMIn&, const uint8_t*, size_t n) { counts.push_back(n); };
    in.Open(VoiceFormat(), 0);
    // Sizes set while the stream is open are not applied, as the checks below show.
    in.SetBufferSize(1000);
    in.SetNumBuffers(9);
    EXPECT_EQ(in.BufferSize(), 81);
    EXPECT_EQ(in.NumBuffers(), 4);
    // 100 samples are fewer than the 320 that one block needs, so nothing is delivered yet and the
    // samples are kept for the next Feed.
    devices.Feed(std::vector<int16_t>(100, 0));
    EXPECT_TRUE(counts.empty());
    devices.Feed(std::vector<int16_t>(1180, 0)); // 1280 samples: four blocks
    // Each 81-byte buffer holds one 65-byte block, so four blocks give four calls of 65 bytes.
    EXPECT_EQ(counts, (std::vector<size_t>(4, kGsmBlockSize)));
    in.Close();
    // After Close the fake no longer points at the capture callback, so these samples reach
    // nobody.
    devices.Feed(std::vector<int16_t>(640, 0));
    EXPECT_EQ(counts.size(), 4u);
    EXPECT_EQ(devices.State.InputCloses, 1);
}

TEST(ACMIn, LargeBufferCollectsWholeBlocks) {
    TFakeAudioDevices devices;
    TACMIn in(&devices);
    in.SetBufferSize(200); // three blocks fit
    std::vector<size_t> counts;
    in.OnBufferFull = [&](TACMIn&, const uint8_t*, size_t n) { counts.push_back(n); };
    in.Open(VoiceFormat(), 0);
    // Six blocks of 65 bytes fill two buffers of three blocks, 195 bytes each, since a fourth
    // block would overrun 200.
    devices.Feed(std::vector<int16_t>(6 * kGsmBlockSamples, 0));
    EXPECT_EQ(counts, (std::vector<size_t>{195, 195}));
}

// The message is the operation name followed by the text of the code, and a failed open leaves
// no device behind.
TEST(ACMStreams, FailedOpensRaiseTheirMessageAndReleaseTheDevice) {
    struct Case {
        bool input;
        // Pointer to the TState field that receives the code, so one table can fail the output
        // open, the input open or the input start.
        int TFakeAudioDevices::TState::*result;
        int code;
        TACMWaveFormat format;
        const char* message;
    };
    // An 8-bit PCM format; with a result code of 0 the device would open, so this case checks that
    // the stream itself refuses the format.
    TACMWaveFormat pcm8 = PcmFormat();
    pcm8.BitsPerSample = 8;
    using S = TFakeAudioDevices::TState;
    const Case cases[] = {
        {false, &S::OutputOpenResult, 32, VoiceFormat(), "WaveOutOpen Unsupported audio format."},
        {false, &S::OutputOpenResult, 4, VoiceFormat(),
         "WaveOutOpen The specified resource is already in use."},
        {false, &S::OutputOpenResult, 0, pcm8, "WaveOutOpen Unsupported audio format."},
        {true, &S::InputOpenResult, 32, VoiceFormat(), "WaveIn-Open Unsupported audio format."},
        {true, &S::InputOpenResult, 99, VoiceFormat(), "WaveIn-Open raised an unknown error (code #99)"},
        {true, &S::InputStartResult, 7, VoiceFormat(),
         "WaveIn-Start The system is unable to allocate resources."},
    };
    for (const Case& c : cases) {
        TFakeAudioDevices devices;
        // Sets the chosen result field in this case's own fake.
        devices.State.*c.result = c.code;
        std::string message;
        if (c.input) {
            TACMIn in(&devices);
            in.SetBufferSize(81);
            try {
                in.Open(c.format, 0);
            } catch (const EACMIn& e) {
                message = e.what();
            }
            EXPECT_FALSE(in.IsOpen());
            // Equal counts mean every device the failed open opened was closed again.
            EXPECT_EQ(devices.State.InputCloses, devices.State.InputOpens) << c.message;
        } else {
            TACMOut out(&devices);
            try {
                out.Open(c.format);
            } catch (const EACMOut& e) {
                message = e.what();
            }
            EXPECT_FALSE(out.IsOpen());
            EXPECT_EQ(devices.State.OutputCloses, devices.State.OutputOpens) << c.message;
        }
        EXPECT_EQ(message, c.message);
    }
}

TEST(ACMOut, WriteFailureClosesAndRaises) {
    TFakeAudioDevices devices;
    TACMOut out(&devices);
    out.SetNumBuffers(0);
    out.Open(VoiceFormat());
    // Writes now fail, so the next Play must close the device and raise the error.
    devices.State.WriteResult = 11;
    const auto b = Blocks(1);
    try {
        out.Play(b.data(), b.size());
        FAIL() << "no exception";
    } catch (const EACMOut& e) {
        EXPECT_STREQ(e.what(), "WaveOut-Write At least one parameter is invalid.");
    }
    EXPECT_FALSE(out.IsOpen());
    EXPECT_EQ(devices.State.OutputCloses, 1);
}
