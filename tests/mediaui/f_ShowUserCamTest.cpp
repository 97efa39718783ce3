#include "mediaui/f_ShowUserCam.h"
#include "media/uCamServer.h"
#include "media/uTestPattern.h"
#include "platform/TcpListener.h"
#include "support/Wait.h"
#include "support/qt/UiWait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {
// A webcam owner that reads the login line and then runs its script on the connection.
bool StartOwner(TTcpListener& owner, std::function<void(TTcpClient&)> script) {
    return owner.Start(
        0,
        [script](TTcpClient& conn) {
            std::string line;
            if (conn.ReadLine(line, 5000, MaxCamLoginLine) == TReadResult::rrLine)
                script(conn);
        },
        "127.0.0.1");
}
} // namespace

// A stream that ended reports its end later on the window's thread; by then a new stream may
// run (made, maybe, at the old one's address): that report must leave the new stream alone.
TEST(ShowUserCam, TheEndOfAnEarlierStreamLeavesTheNextOneRunning) {
    TTcpListener gone, steady;
    ASSERT_TRUE(StartOwner(gone, [](TTcpClient&) {})); // hangs up after the login
    TRgbImage pattern;
    RenderTestPattern(1, 320, 240, pattern);
    std::string jpeg;
    ASSERT_TRUE(EncodeJpeg(pattern, 35, jpeg));
    const uint32_t n = static_cast<uint32_t>(jpeg.size());
    const std::string picture = std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                                            static_cast<char>(n >> 8), static_cast<char>(n)} +
                                jpeg;
    ASSERT_TRUE(StartOwner(steady, [&](TTcpClient& conn) {
        std::string rest;
        // A picture, then a pause that ends as soon as the viewer goes.
        while (conn.Write(picture.data(), picture.size()) &&
               conn.ReadLine(rest, 50, 10) == TReadResult::rrTimeout) {
        }
    }));

    TfrmShowUserCam w(nullptr, 5);
    w.StartViewingAt("127.0.0.1", gone.Port(), "4.1.2.15", false, "127.0.0.1");
    // The thread gives up; its end report waits in the event queue.
    ASSERT_TRUE(WaitUntil([&] { return w.StreamEnded(); }, 20000));
    w.StartViewingAt("127.0.0.1", steady.Port(), "4.1.2.15", false, "127.0.0.1");
    EXPECT_TRUE(WaitForUi([&] { return w.pan_Sender->PictureCount() >= 3; }));
    EXPECT_TRUE(w.Viewing());
    w.StopViewing();
    gone.Stop();
    steady.Stop();
}
