// Chat text from SendChatMessage to the receiver's OnReceiveMessage, over a direct connection and
// through the service (receiver behind a firewall), next to a raw TCP line ping-pong over loopback
// in the same run as the baseline; and the time to deliver a burst of 1000 messages. The service
// runs in this process on free loopback ports.
//
// The service reads each connection at a steady rate with a burst above it (TInboundPacer, one
// line costing its bytes plus 256). Lines sent back to back, as these loops do, use up the burst
// within a few seconds, after which BM_ChatLatencyThroughService measures that rate (about 210 us
// per line of this size) rather than the route. BM_ChatLatencyThroughServiceWithinAllowance lifts
// the limits for its own run: the latency of a line from a sender that keeps to its allowance.
#include "bench/ChatBenchEnv.h"
#include "net/CvClient.h"
#include "platform/TcpClient.h"
#include "platform/TcpListener.h"
#include "platform/UiThread.h"
#include "server/ColvaneService.h"
#include "server/CommServer.h"
#include "server/ServiceLog.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

struct TEnv : TChatBenchEnv {
    // Sends one text from client `from` to `to` and waits until it has arrived.
    bool RoundOfOne(int from, int to) {
        const size_t before = Received[to];
        if (!Clients[from]->SendChatMessage(100001 + to, "ping"))
            return false;
        return Ui.WaitUntil([&] { return Received[to] > before; }, 5000);
    }
};

TEnv& Env() {
    static TEnv env;
    return env;
}

void BM_RawTcpLinePingPong(benchmark::State& state) {
    TTcpListener echo;
    echo.Start(
        0,
        [](TTcpClient& c) {
            std::string line;
            while (c.ReadLine(line, 5000, 4096) == TReadResult::rrLine && c.WriteLine(line)) {
            }
        },
        "127.0.0.1");
    TTcpClient client;
    client.Connect("127.0.0.1", echo.Port(), 2000);
    std::string line;
    for (auto _ : state) {
        client.WriteLine("ping");
        if (client.ReadLine(line, 5000, 4096) != TReadResult::rrLine)
            state.SkipWithError("no echo");
    }
    client.Disconnect();
    echo.Stop();
}

void BM_ChatLatencyDirect(benchmark::State& state) {
    TEnv& env = Env();
    if (!env.Ready) {
        state.SkipWithError("the service or the clients did not start");
        return;
    }
    for (auto _ : state)
        if (!env.RoundOfOne(0, 1))
            state.SkipWithError("a message did not arrive");
}

void BM_ChatLatencyThroughService(benchmark::State& state) {
    TEnv& env = Env();
    if (!env.Ready) {
        state.SkipWithError("the service or the clients did not start");
        return;
    }
    for (auto _ : state)
        if (!env.RoundOfOne(2, 3))
            state.SkipWithError("a message did not arrive");
}

void BM_ChatLatencyThroughServiceWithinAllowance(benchmark::State& state) {
    TEnv& env = Env();
    if (!env.Ready) {
        state.SkipWithError("the service or the clients did not start");
        return;
    }
    TCommServer& comm = env.Service->Comm();
    const size_t rate = comm.InboundBytesPerSecond.load(), burst = comm.InboundBurstBytes.load();
    comm.InboundBytesPerSecond = size_t(1) << 40;
    comm.InboundBurstBytes = size_t(1) << 40;
    for (auto _ : state)
        if (!env.RoundOfOne(2, 3))
            state.SkipWithError("a message did not arrive");
    comm.InboundBytesPerSecond = rate;
    comm.InboundBurstBytes = burst;
}

void BM_Burst1000Direct(benchmark::State& state) {
    TEnv& env = Env();
    if (!env.Ready) {
        state.SkipWithError("the service or the clients did not start");
        return;
    }
    for (auto _ : state) {
        const size_t before = env.Received[1];
        for (int i = 0; i < 1000; ++i)
            env.Clients[0]->SendChatMessage(100002, "burst " + std::to_string(i));
        if (!env.Ui.WaitUntil([&] { return env.Received[1] >= before + 1000; }, 30000))
            state.SkipWithError("the burst did not arrive");
    }
}

} // namespace

BENCHMARK(BM_RawTcpLinePingPong)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChatLatencyDirect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChatLatencyThroughService)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChatLatencyThroughServiceWithinAllowance)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Burst1000Direct)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
