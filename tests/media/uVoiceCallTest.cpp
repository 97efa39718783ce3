#include "media/uVoiceCall.h"
#include "FakeAudioDevices.h"
#include "platform/TcpListener.h"
#include "platform/UdpSocket.h"
#include "platform/UiThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {
const std::string kPartner = "192.0.2.10";

class VoiceCallTest : public ::testing::Test {
protected:
    TUiThread Ui;
    TFakeAudioDevices Devices;
    std::unique_ptr<TVoiceCall> Call;

    VoiceCallTest() { TUiThread::Install(&Ui); }
    ~VoiceCallTest() override {
        Call.reset();
        TUiThread::Install(nullptr);
    }
    void SetUp() override {
        Call = std::make_unique<TVoiceCall>(&Devices);
        Call->SetPartner(kPartner, 9, {kPartner, "10.0.0.7"});
        Call->SetLocalPort(0, "127.0.0.1");
        ASSERT_EQ(Call->StartAudio(), "");
    }
    std::string Blocks(size_t n) { return std::string(n * kGsmBlockSize, '\x22'); }
};
} // namespace

// Only the partner's addresses, only whole blocks up to one capture buffer (one block).
TEST_F(VoiceCallTest, AcceptsOnlyWholeBlocksFromThePartnersAddresses) {
    struct Case {
        std::string from;
        size_t bytes;
        bool played;
    };
    const Case cases[] = {
        {kPartner, 65, true},  {"10.0.0.7", 65, true}, {"192.0.2.11", 65, false}, {kPartner, 0, false},
        {kPartner, 64, false}, {kPartner, 66, false},  {kPartner, 130, false},    {"", 65, false},
    };
    uint64_t expected = 0, rejected = 0;
    for (const Case& c : cases) {
        Call->HandleDatagram(c.from, std::string(c.bytes, '\x22'));
        expected += c.played;
        rejected += !c.played;
        EXPECT_EQ(Call->BlocksReceived(), expected) << c.from << " " << c.bytes;
    }
    EXPECT_EQ(Call->DatagramsRejected(), rejected);
}

TEST_F(VoiceCallTest, MutedSpeakerDropsBeforeTheCushionAndAFloodStaysBounded) {
    Call->SetSpeakerMuted(true);
    for (int i = 0; i < 10; ++i)
        Call->HandleDatagram(kPartner, Blocks(1));
    EXPECT_EQ(Call->Out().Held(), 0u);
    EXPECT_TRUE(Devices.State.Writes.empty());
    Call->SetSpeakerMuted(false);
    for (int i = 0; i < 100; ++i)
        Call->HandleDatagram(kPartner, Blocks(1));
    EXPECT_EQ(Call->Out().Queued(), TVoiceCall::MaxQueuedBlocks);
    // Every block beyond the bound went, the oldest first.
    EXPECT_EQ(Call->Out().Dropped(), 100 - TVoiceCall::MaxQueuedBlocks);
    EXPECT_EQ(Devices.State.Waiting.back().Id, 100u);
}

// Speech leaves only once the call is accepted, and never with the microphone muted.
TEST_F(VoiceCallTest, SendsOnlyWhenAcceptedAndNotMuted) {
    TUdpSocket partner;
    ASSERT_TRUE(partner.Bind(0, "127.0.0.1"));
    Call->SetPartner("127.0.0.1", partner.LocalPort(), {"127.0.0.1"});
    const std::vector<int16_t> block(kGsmBlockSamples, 100);
    std::string data;
    // Each block that is held back is followed by one that goes: once that one has arrived, the
    // count shows whether the first went too.
    Devices.Feed(block);
    Call->SetSending(true);
    Devices.Feed(block);
    ASSERT_TRUE(partner.ReceiveFrom(data, 5000));
    EXPECT_EQ(data.size(), kGsmBlockSize);
    EXPECT_EQ(Call->BlocksSent(), 1u) << "sent before acceptance";
    Call->SetMicMuted(true);
    Devices.Feed(block);
    Call->SetMicMuted(false);
    Devices.Feed(block);
    ASSERT_TRUE(partner.ReceiveFrom(data, 5000));
    EXPECT_EQ(Call->BlocksSent(), 2u) << "sent while muted";
}

// Over the wire: the receiver takes datagrams from the partner's address and rejects those of a
// third address, which never reach the output.
TEST_F(VoiceCallTest, DatagramsFromAThirdAddressNeverReachTheOutput) {
    Call->SetPartner("127.0.0.1", 9, {"127.0.0.1"});
    const uint16_t port = Call->LocalPort();
    ASSERT_NE(port, 0);
    TUdpSocket stranger, partner;
    ASSERT_TRUE(stranger.Bind(0, "127.0.0.9"));
    ASSERT_TRUE(partner.Bind(0, "127.0.0.1"));
    for (int i = 0; i < 20; ++i)
        stranger.SendTo("127.0.0.1", port, Blocks(1));
    ASSERT_TRUE(Ui.WaitUntil([&] { return Call->DatagramsRejected() >= 20; }, 10000));
    EXPECT_EQ(Call->BlocksReceived(), 0u);
    EXPECT_EQ(Call->Out().Held(), 0u);
    partner.SendTo("127.0.0.1", port, Blocks(1));
    ASSERT_TRUE(Ui.WaitUntil([&] { return Call->BlocksReceived() == 1; }, 10000));
    EXPECT_EQ(Call->Out().Held(), 1u);
}

TEST_F(VoiceCallTest, FailingDeviceLeavesTheCallWithoutAudioAndNothingOpen) {
    Call->StopAudio();
    Devices.State.InputOpenResult = 32;
    EXPECT_EQ(Call->StartAudio(), "WaveIn-Open Unsupported audio format.");
    EXPECT_FALSE(Call->AudioOpen());
    EXPECT_EQ(Devices.State.InputOpens, Devices.State.InputCloses);
    EXPECT_EQ(Devices.State.OutputOpens, Devices.State.OutputCloses);
}

// A device that stops by itself during the call (the sound server went away) closes its stream,
// and the call reports it once with the stream's message; a second report of the gone device
// changes nothing.
TEST_F(VoiceCallTest, DeviceThatStopsWhileRunningIsReportedOnce) {
    struct Case {
        bool input;
        const char* message;
    };
    for (const Case& c : {Case{true, "WaveIn-Start The specified handle is invalid."},
                          Case{false, "WaveOut-Write The specified handle is invalid."}}) {
        Call->StopAudio();
        ASSERT_EQ(Call->StartAudio(), "");
        std::vector<std::string> errors;
        Call->OnAudioError = [&](const std::string& message) { errors.push_back(message); };
        std::function<void(int)>* failure =
            c.input ? Devices.State.InputFailure : Devices.State.OutputFailure;
        Devices.Fail(c.input, 5);
        EXPECT_EQ(errors, std::vector<std::string>{c.message});
        EXPECT_EQ(c.input ? Call->In().IsOpen() : Call->Out().IsOpen(), false) << c.message;
        EXPECT_EQ(c.input ? Call->Out().IsOpen() : Call->In().IsOpen(), true) << c.message;
        (*failure)(5); // the stopped device reports again
        EXPECT_EQ(errors.size(), 1u);
    }
}

// A flood from another address while the user-interface thread is busy is dropped as it
// arrives: it neither takes the places of the partner's datagrams in the queue in front of that
// thread nor stands before them there.
TEST_F(VoiceCallTest, AFloodFromAnotherAddressLeavesThePartnersDatagramsTheirPlace) {
    Call->SetPartner("127.0.0.1", 9, {"127.0.0.1"});
    const uint16_t port = Call->LocalPort();
    TUdpSocket stranger, partner;
    ASSERT_TRUE(stranger.Bind(0, "127.0.0.9"));
    ASSERT_TRUE(partner.Bind(0, "127.0.0.1"));
    constexpr uint64_t kRounds = 5, kFlood = 30, kSpeech = 2;
    static_assert(kRounds * kFlood > TVoiceCall::MaxPendingDatagrams);
    for (uint64_t round = 1; round <= kRounds; ++round) {
        for (uint64_t i = 0; i < kFlood; ++i)
            stranger.SendTo("127.0.0.1", port, Blocks(1));
        for (uint64_t i = 0; i < kSpeech; ++i)
            partner.SendTo("127.0.0.1", port, Blocks(1));
        // The receiver has taken this round (and the thread still handled none of it).
        const auto taken = [&] {
            return Call->DatagramsRejected() + Call->DatagramsQueued() == round * (kFlood + kSpeech);
        };
        for (int wait = 0; wait < 1000 && !taken(); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(taken()) << "round " << round;
    }
    EXPECT_EQ(Call->DatagramsQueued(), kRounds * kSpeech);
    EXPECT_EQ(Call->DatagramsRejected(), kRounds * kFlood);
    EXPECT_EQ(Call->BlocksReceived(), 0u);
    // All that waits for the thread is speech.
    ASSERT_TRUE(Ui.WaitUntil([&] { return Call->BlocksReceived() == kRounds * kSpeech; }, 10000));
    EXPECT_FALSE(Ui.HasPending());
}
