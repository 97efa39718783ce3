// The partner's chat messages while 2,000 idle connections from another address hold the
// receiver's main port: every connection the receiver closes is opened again at once, so the
// port stays under the full load. Next to it, in the same run, the same messages through the
// service (a receiver behind a firewall) and over the direct route without the flood.
//
// "Fresh" sends each message over a new direct connection (the sender's kept one is closed
// first), the case in which the flood could get in the way; "kept" leaves the sender's
// connection as it is. Counters: delivered (messages that arrived, of those sent), us_per_msg,
// p99_us and max_us (per message), ratio (us_per_msg / the mean of BM_ThroughService, which runs
// first in the same process), and of the flood: refused ("-REFUSED" answers it got) and
// reopened (connections it opened again after the receiver closed them). The service runs in
// this process on free loopback ports; the flood comes from 127.0.0.2. The service route is
// measured under the flood as well, for the cost of the flood to the whole machine.
//
//   build/bench/bench_MainPortFlood --benchmark_min_time=2
#include "bench/ChatBenchEnv.h"
#include "net/CvClient.h"
#include "platform/TcpListener.h"
#include "platform/UiThread.h"
#include "server/ColvaneService.h"
#include "server/ServiceLog.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFloodConnections = 2000;
constexpr const char* kFloodAddress = "127.0.0.2";

// Room for the flood's sockets, the receiver's side of them and everything else in the process.
void RaiseFileLimit() {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) != 0)
        return;
    const rlim_t want = 4 * kFloodConnections + 1024;
    r.rlim_cur = r.rlim_max == RLIM_INFINITY || r.rlim_max > want ? want : r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
}

// kFloodConnections connections from kFloodAddress that never send a byte; whatever the other
// side closes is opened again.
class TFlood {
public:
    explicit TFlood(uint16_t port) : FPort(port) {
        FThread = std::thread([this] { Run(); });
    }
    ~TFlood() {
        FStop = true;
        FThread.join();
    }
    uint64_t Reopened() const { return FReopened; }
    uint64_t Refused() const { return FRefused; }
    int Open() const { return FOpen; }

private:
    int OpenOne() {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, kFloodAddress, &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(FPort);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
            close(fd);
            return -1;
        }
        return fd;
    }

    void Run() {
        std::vector<pollfd> fds(kFloodConnections, pollfd{-1, POLLIN, 0});
        while (!FStop) {
            int open = 0;
            for (pollfd& p : fds) {
                if (p.fd < 0 && (p.fd = OpenOne()) >= 0)
                    ++FReopened;
                open += p.fd >= 0 ? 1 : 0;
            }
            FOpen = open;
            if (poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            for (pollfd& p : fds) {
                if (p.fd < 0 || p.revents == 0)
                    continue;
                // An answer ("-REFUSED") is read; the close that follows frees the place.
                char buf[256];
                const ssize_t n = recv(p.fd, buf, sizeof buf, 0);
                if (n > 0 && buf[0] == '-')
                    ++FRefused;
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    close(p.fd);
                    p.fd = -1;
                }
                p.revents = 0;
            }
        }
        for (pollfd& p : fds)
            if (p.fd >= 0)
                close(p.fd);
    }

    uint16_t FPort;
    std::atomic<bool> FStop{false};
    std::atomic<uint64_t> FReopened{0};
    std::atomic<uint64_t> FRefused{0};
    std::atomic<int> FOpen{0};
    std::thread FThread;
};

// Raises the file limit before the set-up opens anything (a base constructed first).
struct TRaisedFileLimit {
    TRaisedFileLimit() { RaiseFileLimit(); }
};

struct TEnv : TRaisedFileLimit, TChatBenchEnv {
    double ServiceUs = 0; // BM_ThroughService's mean

    // Sends one text from client `from` to `to` and waits (at most 30 s) until it has arrived.
    bool RoundOfOne(int from, int to, bool freshConnection) {
        if (freshConnection)
            Clients[from]->CloseDirectConnection(100001 + to);
        const size_t before = Received[to];
        if (!Clients[from]->SendChatMessage(100001 + to, "ping"))
            return false;
        return Ui.WaitUntil([&] { return Received[to] > before; }, 30000);
    }
};

TEnv& Env() {
    static TEnv env;
    return env;
}

// The flood, when there is one, always holds the direct partner's port (client 2's).
void Measure(benchmark::State& state, int from, int to, bool flood, bool fresh, bool yardstick = false) {
    TEnv& env = Env();
    if (!env.Ready) {
        state.SkipWithError("the service or the clients did not start");
        return;
    }
    std::unique_ptr<TFlood> attack;
    if (flood) {
        attack = std::make_unique<TFlood>(env.Clients[1]->ListenerPort());
        // The flood is in place before the first message.
        env.Ui.WaitUntil([&] { return attack->Open() >= kFloodConnections && attack->Refused() > 1000; },
                         30000);
    }
    int64_t sent = 0, delivered = 0;
    std::vector<double> each;
    for (auto _ : state) {
        ++sent;
        const auto t0 = std::chrono::steady_clock::now();
        if (env.RoundOfOne(from, to, fresh))
            ++delivered;
        each.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    double total = 0;
    for (const double us : each)
        total += us;
    const double us = total / static_cast<double>(each.empty() ? 1 : each.size());
    std::sort(each.begin(), each.end());
    if (yardstick)
        env.ServiceUs = us;
    state.counters["sent"] = static_cast<double>(sent);
    state.counters["delivered"] = static_cast<double>(delivered);
    state.counters["us_per_msg"] = us;
    state.counters["p99_us"] = each.empty() ? 0 : each[each.size() * 99 / 100];
    state.counters["max_us"] = each.empty() ? 0 : each.back();
    state.counters["ratio"] = env.ServiceUs > 0 ? us / env.ServiceUs : 0;
    if (attack) {
        state.counters["refused"] = static_cast<double>(attack->Refused());
        state.counters["reopened"] = static_cast<double>(attack->Reopened());
    }
    if (delivered != sent)
        state.SkipWithError("messages were lost");
}

void BM_ThroughService(benchmark::State& state) {
    Measure(state, 2, 3, false, false, true);
}
void BM_ThroughServiceUnderFlood(benchmark::State& state) {
    Measure(state, 2, 3, true, false);
}
void BM_DirectIdle(benchmark::State& state) {
    Measure(state, 0, 1, false, true);
}
void BM_DirectUnderFloodFreshConnection(benchmark::State& state) {
    Measure(state, 0, 1, true, true);
}
void BM_DirectUnderFloodKeptConnection(benchmark::State& state) {
    Measure(state, 0, 1, true, false);
}

} // namespace

BENCHMARK(BM_ThroughService)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_DirectIdle)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_DirectUnderFloodFreshConnection)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_DirectUnderFloodKeptConnection)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ThroughServiceUnderFlood)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
