// Blocking waits on the thread that installed the anti-freeze call its hook in short steps and still
// end as they would without it; other threads and the hook itself wait plainly.
#include "platform/AntiFreeze.h"
#include "platform/TcpClient.h"
#include "platform/TcpListener.h"
#include "platform/UiThread.h"
#include "support/Wait.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

TEST(AntiFreeze, SocketAndWorkerWaitsCallTheHookOnItsThreadOnly) {
    std::atomic<bool> stop{false};
    TTcpListener silent;
    ASSERT_TRUE(silent.Start(
        0,
        [&](TTcpClient& conn) {
            std::string line;
            while (!stop && conn.ReadLine(line, 50, 100) != TReadResult::rrClosed) {
            }
        },
        "127.0.0.1"));
    std::atomic<int> calls{0};
    bool sawWait = false;
    TAntiFreeze::Install(
        [&] {
            ++calls;
            sawWait = sawWait || TAntiFreeze::InWait();
            // A wait inside the hook blocks plainly instead of calling the hook again.
            EXPECT_FALSE(TAntiFreeze::Applies());
        },
        10);

    TTcpClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", silent.Port(), 2000));
    std::string line;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.ReadLine(line, 300, 100), TReadResult::rrTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(250)); // the full wait, give or take rounding
    EXPECT_GE(calls.load(), 10);
    EXPECT_TRUE(sawWait);
    EXPECT_FALSE(TAntiFreeze::InWait());

    // The same wait on another thread never calls it.
    const int before = calls.load();
    std::thread other([&] {
        TTcpClient c;
        ASSERT_TRUE(c.Connect("127.0.0.1", silent.Port(), 2000));
        std::string l;
        EXPECT_EQ(c.ReadLine(l, 200, 100), TReadResult::rrTimeout);
    });
    other.join();
    EXPECT_EQ(calls.load(), before);

    // Waiting for a worker on the user-interface thread calls it as well.
    TUiThread ui;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        EXPECT_TRUE(WaitUntil([&] { return calls.load() > before; }));
        done = true;
    });
    EXPECT_TRUE(ui.WaitUntil([&] { return done.load(); }, 5000));
    worker.join();
    EXPECT_GT(calls.load(), before);

    TAntiFreeze::Uninstall();
    EXPECT_FALSE(TAntiFreeze::Applies());
    stop = true;
}
