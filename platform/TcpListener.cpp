/*
 * Accepts TCP connections on one background thread and gives each to the handler on a thread of
 * its own, keeping a TConn per connection in FConns until it is reaped. Start binds and listens,
 * then launches AcceptLoop, which polls the listening socket together with a wake descriptor,
 * reaps finished connections and closes connections beyond FMaxConnections. Stop, also run by the
 * destructor, wakes and joins the accept thread, then interrupts and joins every handler thread.
 * UnusedPort finds a port with throw-away listeners and UDP sockets.
 */
#include "platform/TcpListener.h"

#include "platform/CaughtError.h"
#include "platform/SocketUtil.h"
#include "platform/TcpClient.h"
#include "platform/UdpSocket.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace socketutil;

TTcpListener::TTcpListener() = default;

TTcpListener::~TTcpListener() {
    Stop();
}

bool TTcpListener::Start(uint16_t port, THandler handler, const std::string& bindAddress) {
    if (FActive)
        return false;
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (!Resolve(bindAddress, port, addr, len))
        return false;
    int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int one = 1;
    // SO_REUSEADDR lets a port whose earlier connections linger in TIME_WAIT be bound again at
    // once.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 64) != 0) {
        close(fd);
        return false;
    }
    sockaddr_storage bound{};
    socklen_t boundLen = sizeof bound;
    // Reading back the bound address gives the real port when port 0 let the kernel pick one.
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLen);
    FPort = AddressPort(bound);
    FListenFd = fd;
    FWakeFd = MakeWakeFd();
    FHandler = std::move(handler);
    FActive = true;
    FAcceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

void TTcpListener::AcceptLoop() {
    while (FActive) {
        // The one-second cap makes the loop reap finished connections even when nobody connects;
        // -2 ends the loop, and only 1 leads to an accept.
        const int r = PollWithWake(FListenFd, POLLIN, FWakeFd, 1000);
        if (r == -2 || !FActive)
            break;
        Reap(false);
        if (r != 1)
            continue;
        const int fd = accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        if (ConnectionCount() >= FMaxConnections) {
            // Every connection costs a thread; beyond the limit new ones are closed at once.
            close(fd);
            continue;
        }
        auto conn = std::make_unique<TConn>();
        conn->Client = std::make_unique<TTcpClient>(fd);
        TConn* raw = conn.get();
        // The lock covers the thread's start and the push_back, so Reap and Stop never find this
        // entry before its Thread is set.
        std::lock_guard lock(FConnMutex);
        raw->Thread = std::thread([this, raw] {
            try {
                FHandler(*raw->Client);
            } catch (...) {
                // A handler's failure ends its connection, never the listener.
                ReportCaughtError("a connection handler failed");
            }
            raw->Client->Disconnect();
            // Done is set only after the handler and Disconnect have returned, so a reaped thread
            // has nothing left to do but return.
            raw->Done = true;
        });
        FConns.push_back(std::move(conn));
    }
}

void TTcpListener::Reap(bool all) {
    // Entries are moved out under the lock and joined after it is released, so a slow handler
    // never holds FConnMutex against AcceptLoop or ConnectionCount.
    std::list<std::unique_ptr<TConn>> finished;
    {
        std::lock_guard lock(FConnMutex);
        for (auto it = FConns.begin(); it != FConns.end();) {
            if (all || (*it)->Done) {
                finished.push_back(std::move(*it));
                it = FConns.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& conn : finished) {
        // With all set, handlers still reading are woken before the join waits for them.
        if (all)
            conn->Client->Interrupt();
        if (conn->Thread.joinable())
            conn->Thread.join();
    }
}

void TTcpListener::Stop() {
    // On a listener already stopped, only a leftover accept thread is joined.
    if (!FActive.exchange(false)) {
        if (FAcceptThread.joinable())
            FAcceptThread.join();
        return;
    }
    SignalWakeFd(FWakeFd);
    // The accept thread is joined before the listening socket is closed, so it never polls or
    // accepts on a closed descriptor.
    if (FAcceptThread.joinable())
        FAcceptThread.join();
    CloseFd(FListenFd);
    {
        std::lock_guard lock(FConnMutex);
        for (auto& conn : FConns)
            conn->Client->Interrupt();
    }
    Reap(true);
    CloseFd(FWakeFd);
    FPort = 0;
}

size_t TTcpListener::ConnectionCount() {
    std::lock_guard lock(FConnMutex);
    size_t n = 0;
    for (auto& conn : FConns)
        n += conn->Done ? 0 : 1;
    return n;
}

namespace {

// The first port of the kernel's range for outgoing connections; a port handed out from inside
// it can be taken by any process's next connect() before its user binds it.
unsigned EphemeralLow() {
    unsigned low = 32768, high = 60999;
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%u %u", &low, &high) != 2)
            low = 32768;
        std::fclose(f);
    }
    return low;
}

bool UdpPortFree(uint16_t port, const std::string& bindAddress) {
    TUdpSocket probe;
    return probe.Bind(port, bindAddress);
}

} // namespace

uint16_t TTcpListener::UnusedPort(const std::string& bindAddress) {
    // Ports come from below the ephemeral range, free for TCP and UDP alike; every process starts
    // at its own place in that range, so tests running side by side rarely meet.
    constexpr unsigned kFirst = 20000;
    // Computed once per process; the cap keeps it within the 16-bit port space.
    static const unsigned last = std::min(EphemeralLow(), 65536u);
    // With the range starting at or below 21000 there is too little room below it, and the
    // kernel's choice through port 0 is used instead.
    if (last > kFirst + 1000) {
        // Example: low 32768 gives count 12768; pid 1000 starts next at 151000, and 151000 % 12768
        // = 10552, so the first port tried is 30552; later calls take the following ones.
        static std::atomic<unsigned> next{static_cast<unsigned>(::getpid()) * 151u};
        const unsigned count = last - kFirst;
        for (int attempt = 0; attempt < 500; ++attempt) {
            const auto port = static_cast<uint16_t>(kFirst + next.fetch_add(1) % count);
            TTcpListener probe;
            // A port counts as free only if both a TCP listener and a UDP socket can bind it; both
            // probes are closed again before returning.
            if (!probe.Start(
                    port, [](TTcpClient&) {}, bindAddress))
                continue;
            probe.Stop();
            if (UdpPortFree(port, bindAddress))
                return port;
        }
    }
    TTcpListener probe;
    if (!probe.Start(
            0, [](TTcpClient&) {}, bindAddress))
        return 0;
    const uint16_t port = probe.Port();
    probe.Stop();
    return port;
}
