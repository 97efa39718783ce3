#include "media/uVoicePhone.h"
#include "FakeAudioDevices.h"
#include "platform/TcpClient.h"
#include "platform/TcpListener.h"
#include "platform/UiThread.h"
#include "support/Printers.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {
using namespace std::chrono_literals;

TEST(VoicePhone, ShowsACallsLengthLikeAClock) {
    struct Case {
        std::chrono::milliseconds length;
        const char* text;
    };
    for (const Case& c : {Case{0ms, "0:00"}, Case{999ms, "0:00"}, Case{7s, "0:07"}, Case{754s, "12:34"},
                          Case{3599s, "59:59"}, Case{3723s, "1:02:03"}, Case{-5s, "0:00"}})
        EXPECT_EQ(FormatCallDuration(c.length), c.text) << c.length.count();
}

// A port-check server that takes the request and never answers: the check would wait for its
// time-out. Hanging up cancels it, so calling again does not wait for it.
TEST(VoicePhone, HangingUpEndsTheRunningPortCheckAtOnce) {
    TUiThread ui;
    TUiThread::Install(&ui);
    std::atomic<int> opened{0}, closed{0};
    TTcpListener silent;
    ASSERT_TRUE(silent.Start(
        0,
        [&](TTcpClient& conn) {
            ++opened;
            std::string line;
            while (conn.ReadLine(line, 60000, 100) == TReadResult::rrLine) {
            }
            ++closed;
        },
        "127.0.0.1"));
    {
        TCvClient client;
        auto server = std::make_unique<TCvServer>();
        server->Kind = TCvServerKind::skPortCheck;
        server->Host = "127.0.0.1";
        server->Port = silent.Port();
        client.ServerList().Add(std::move(server));
        client.SetCvAudioPort(TTcpListener::UnusedPort());
        auto partner = std::make_unique<TCvContact>();
        partner->SetID(5);
        partner->SetStatus(TCvContactStatus::csOnline);
        partner->SetFlag(CvContactFlag::AllowsCall, true);
        client.InsertContact(std::move(partner));
        TFakeAudioDevices devices;
        TVoicePhone phone(client, &devices);

        ASSERT_EQ(phone.StartCall(5), TCallStart::csStarted);
        ASSERT_TRUE(ui.WaitUntil([&] { return opened == 1; }, 10000));
        phone.HangUp();
        EXPECT_EQ(phone.State(), TCallState::csIdle);
        // The cancelled check has left the server long before its own time-out (4.5 s, then
        // twice that for the answer).
        EXPECT_TRUE(ui.WaitUntil([&] { return closed == 1; }, 3000));
        ASSERT_EQ(phone.StartCall(5), TCallStart::csStarted);
        EXPECT_EQ(phone.State(), TCallState::csCheckingPort);
        ASSERT_TRUE(ui.WaitUntil([&] { return opened == 2; }, 10000));
        EXPECT_FALSE(phone.WasActive());
        EXPECT_EQ(phone.ActiveDuration(), 0ms);
    }
    silent.Stop();
    TUiThread::Install(nullptr);
}
} // namespace
