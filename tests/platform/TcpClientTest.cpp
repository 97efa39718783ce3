/*
 * Tests line-based TCP reading and writing, read time-outs, Interrupt, connect failures, listener
 * stop and connection limits, and UDP datagrams. Every server is a listener on a system-chosen
 * loopback port whose handler runs for each accepted connection on its own thread. ReadLine takes
 * a time-out in milliseconds and a line-length limit, and reports a line, a time-out, an
 * interrupt, an over-long line or a closed peer.
 */
#include "platform/TcpClient.h"
#include "platform/TcpListener.h"
#include "platform/UdpSocket.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

// A listener on a free loopback port that runs `serve` for each connection.
struct LoopbackServer {
    TTcpListener listener;
    // Port 0 lets the system pick a free port, which the tests read back through listener.Port().
    explicit LoopbackServer(TTcpListener::THandler serve) {
        EXPECT_TRUE(listener.Start(0, std::move(serve), "127.0.0.1"));
    }
};

// Truncated to whole milliseconds.
int ElapsedMs(Clock::time_point since) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}
} // namespace

// The CR and LF of one break arrive in separate writes 20 ms apart and still count as one break.
// Spaces and tabs are trimmed, and the doubled CR LF gives an empty line. "last" has no break, so
// the loop ends on the time-out.
TEST(TcpClient, LinesAreFramedTrimmedAndJoinedAcrossWrites) {
    LoopbackServer server([](TTcpClient& c) {
        c.Write("  first\r", 8);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        c.Write("\n\tsec", 5);
        c.Write("ond \r\n\r\nlast", 12);
        std::string ignored;
        c.ReadLine(ignored, 2000, 100); // hold the connection until the client is done
    });
    TTcpClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.listener.Port(), 2000));
    std::string line;
    std::vector<std::string> lines;
    while (client.ReadLine(line, 500, 1000) == TReadResult::rrLine)
        lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", ""}));
    client.WriteLine("bye");
}

TEST(TcpClient, WriteLineEndsInCrLf) {
    std::string received;
    std::atomic<bool> done{false};
    LoopbackServer server([&](TTcpClient& c) {
        char buf[7] = {};
        // Seven bytes are read: "HELLO" plus CR and LF.
        c.ReadExact(buf, 7, 2000);
        received.assign(buf, 7);
        done = true;
    });
    TTcpClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.listener.Port(), 2000));
    ASSERT_TRUE(client.WriteLine("HELLO"));
    // The handler fills received on its own thread, so the test polls done before reading it.
    while (!done)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(received, "HELLO\r\n");
}

TEST(TcpClient, OversizedLineIsSkippedAndTheNextLineStillReads) {
    LoopbackServer server([](TTcpClient& c) {
        c.WriteLine(std::string(100000, 'x'));
        c.WriteLine("next");
        std::string ignored;
        c.ReadLine(ignored, 2000, 100);
    });
    TTcpClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.listener.Port(), 2000));
    std::string line;
    TReadResult r;
    // The 100000-byte line exceeds the 1024-byte limit and may be reported as too long more than
    // once; the loop discards those results until a whole line arrives.
    while ((r = client.ReadLine(line, 2000, 1024)) == TReadResult::rrTooLong) {
    }
    EXPECT_EQ(r, TReadResult::rrLine);
    EXPECT_EQ(line, "next");
}

TEST(TcpClient, TimeoutInterruptAndPeerClose) {
    std::atomic<bool> closeNow{false};
    // The handler sends nothing and holds the connection open until closeNow, so reads can only
    // time out.
    LoopbackServer server([&](TTcpClient&) {
        while (!closeNow)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    TTcpClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.listener.Port(), 2000));
    std::string line;
    auto start = Clock::now();
    EXPECT_EQ(client.ReadLine(line, 50, 100), TReadResult::rrTimeout);
    // 45 rather than 50 allows for timer rounding.
    EXPECT_GE(ElapsedMs(start), 45);

    // Interrupt from another thread ends a long read at once.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        client.Interrupt();
    });
    start = Clock::now();
    EXPECT_EQ(client.ReadLine(line, 5000, 100), TReadResult::rrInterrupted);
    EXPECT_LT(ElapsedMs(start), 1000);
    stopper.join();
    // Resets the state set by Interrupt before the connection is read again.
    client.ClearInterrupt();

    EXPECT_TRUE(client.Connected());
    closeNow = true;
    // When the handler returns, the listener's side closes, which ends the read as closed and
    // clears Connected.
    EXPECT_EQ(client.ReadLine(line, 2000, 100), TReadResult::rrClosed);
    EXPECT_FALSE(client.Connected());
}

TEST(TcpClient, ConnectFailsFastOnAClosedPortAndHonoursItsTimeout) {
    // A closed port answers at once: the refusal must not wait for the time-out.
    const uint16_t port = TTcpListener::UnusedPort();
    ASSERT_NE(port, 0);
    TTcpClient client;
    auto start = Clock::now();
    EXPECT_FALSE(client.Connect("127.0.0.1", port, 20000));
    EXPECT_LT(ElapsedMs(start), 10000);
    EXPECT_FALSE(client.Connected());
    EXPECT_FALSE(client.Connect("no-such-host.invalid", 1, 200));

    // A port that never answers: a listener that accepts nothing drops the handshakes beyond its
    // full queue, so a connect hangs until the client gives up.
    const int listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listenFd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listenFd, reinterpret_cast<sockaddr*>(&addr), len), 0);
    // Backlog 0 with no accept: early connects complete into the queue, and once it is full a
    // connect hangs.
    ASSERT_EQ(listen(listenFd, 0), 0);
    ASSERT_EQ(getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const uint16_t silentPort = ntohs(addr.sin_port);
    constexpr int kTimeoutMs = 600;
    // The queued clients are kept alive so their connections go on filling the queue.
    std::vector<std::unique_ptr<TTcpClient>> queued;
    int hungMs = -1;
    for (int i = 0; i < 16 && hungMs < 0; ++i) {
        auto c = std::make_unique<TTcpClient>();
        start = Clock::now();
        if (c->Connect("127.0.0.1", silentPort, kTimeoutMs))
            queued.push_back(std::move(c)); // still filling the queue
        else
            hungMs = ElapsedMs(start);
    }
    close(listenFd);
    ASSERT_GE(hungMs, 0) << "the listener's queue never filled";
    // Bounds wide enough for a loaded machine: it waited the time-out, and not much beyond it.
    EXPECT_GE(hungMs, kTimeoutMs - 50);
    EXPECT_LT(hungMs, kTimeoutMs + 10000);
}

// Stop must wake both handlers from their 60-second reads and wait for them, so ended is 2 as soon
// as it returns.
TEST(TcpListener, StopInterruptsRunningHandlers) {
    std::atomic<int> ended{0};
    TTcpListener listener;
    ASSERT_TRUE(listener.Start(
        0,
        [&](TTcpClient& c) {
            std::string line;
            c.ReadLine(line, 60000, 100);
            ++ended;
        },
        "127.0.0.1"));
    TTcpClient a, b;
    ASSERT_TRUE(a.Connect("127.0.0.1", listener.Port(), 2000));
    ASSERT_TRUE(b.Connect("127.0.0.1", listener.Port(), 2000));
    while (listener.ConnectionCount() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto start = Clock::now();
    listener.Stop();
    EXPECT_LT(ElapsedMs(start), 1000);
    EXPECT_EQ(ended, 2);
}

// Both sockets bind to port 0. ReceiveFrom reports the sender's address and port, and returns
// false when nothing arrives within 20 ms.
TEST(UdpSocket, DatagramsArriveWithTheirSender) {
    TUdpSocket server, client;
    ASSERT_TRUE(server.Bind(0, "127.0.0.1"));
    ASSERT_TRUE(client.Bind(0, "127.0.0.1"));
    ASSERT_TRUE(client.SendTo("127.0.0.1", server.LocalPort(), std::string("probe")));
    std::string data, from;
    uint16_t fromPort = 0;
    ASSERT_TRUE(server.ReceiveFrom(data, 2000, &from, &fromPort));
    EXPECT_EQ(data, "probe");
    EXPECT_EQ(from, "127.0.0.1");
    EXPECT_EQ(fromPort, client.LocalPort());
    EXPECT_FALSE(server.ReceiveFrom(data, 20));
}

TEST(TcpListener, ConnectionsBeyondTheLimitAreClosedAtOnce) {
    std::atomic<bool> release{false};
    TTcpListener listener;
    // With a limit of 1, the second connection is accepted at the TCP level but closed at once.
    // Meanwhile the first handler waits for release and then answers.
    listener.SetMaxConnections(1);
    ASSERT_TRUE(listener.Start(
        0,
        [&](TTcpClient& c) {
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            c.WriteLine("served");
        },
        "127.0.0.1"));
    TTcpClient first, second;
    ASSERT_TRUE(first.Connect("127.0.0.1", listener.Port(), 2000));
    while (listener.ConnectionCount() < 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(second.Connect("127.0.0.1", listener.Port(), 2000));
    std::string line;
    EXPECT_EQ(second.ReadLine(line, 2000, 100), TReadResult::rrClosed);
    release = true;
    EXPECT_EQ(first.ReadLine(line, 2000, 100), TReadResult::rrLine);
    EXPECT_EQ(line, "served");
}
