/*
 * Socket helpers for the TCP classes: IPv4 resolution, address text, and an eventfd that another
 * thread signals to cut a wait short. PollWithWake waits on one descriptor plus that wake fd. On
 * the thread TAntiFreeze applies to, it splits the wait into StepMs slices with TAntiFreeze::Tick
 * between them, inside a TWaitScope so InWait reports the wait.
 */
#include "platform/SocketUtil.h"

#include "platform/AntiFreeze.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace socketutil {

bool Resolve(const std::string& host, uint16_t port, sockaddr_storage& addr, socklen_t& len) {
    // Family and port are filled in even when resolution fails.
    std::memset(&addr, 0, sizeof addr);
    auto* in = reinterpret_cast<sockaddr_in*>(&addr);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    len = sizeof(sockaddr_in);
    if (host.empty())
        return false;
    // A dotted address skips the resolver; a name goes through getaddrinfo limited to IPv4, and
    // the first result is taken.
    if (inet_pton(AF_INET, host.c_str(), &in->sin_addr) == 1)
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result)
        return false;
    in->sin_addr = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr;
    freeaddrinfo(result);
    return true;
}

std::string AddressText(const sockaddr_storage& addr) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&addr)->sin_addr, buf, sizeof buf);
    else if (addr.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_addr, buf, sizeof buf);
    // An unknown family gives an empty string.
    return buf;
}

uint16_t AddressPort(const sockaddr_storage& addr) {
    if (addr.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&addr)->sin_port);
    if (addr.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_port);
    return 0;
}

int MakeWakeFd() {
    // Non-blocking, so ClearWakeFd returns at once when nothing was signalled.
    return eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

void SignalWakeFd(int fd) {
    if (fd < 0)
        return;
    const uint64_t one = 1;
    // Signals add to the eventfd counter; a single read in ClearWakeFd resets it to zero, however
    // many signals came before.
    [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
}

void ClearWakeFd(int fd) {
    if (fd < 0)
        return;
    uint64_t value;
    [[maybe_unused]] ssize_t n = read(fd, &value, sizeof value);
}

int PollWithWake(int fd, short events, int wakeFd, int timeoutMs) {
    using clock = std::chrono::steady_clock;
    // The deadline is fixed once, so EINTR retries and hook calls do not extend the total wait.
    const auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    // On a thread kept responsive the wait is cut into short steps with the hook between them.
    const bool antiFreeze = TAntiFreeze::Applies();
    // The scope exists only on the anti-freeze thread and ends on every return path.
    std::optional<TAntiFreeze::TWaitScope> scope;
    if (antiFreeze)
        scope.emplace();
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
            wait = left.count() < 0 ? 0 : static_cast<int>(left.count());
        }
        // With StepMs 20 and 50 ms left the loop waits 20, ticks, waits 20 again, ticks, then
        // waits the last 10 unstepped and returns 0; a negative timeout is stepped on every pass.
        const bool stepped = antiFreeze && (wait < 0 || wait > TAntiFreeze::StepMs());
        if (stepped)
            wait = TAntiFreeze::StepMs();
        // With a negative wakeFd only fd is polled.
        const int n = poll(fds, wakeFd >= 0 ? 2 : 1, wait);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // Only one slice has run out, not the whole wait.
        if (n == 0 && stepped) {
            TAntiFreeze::Tick();
            continue;
        }
        if (n == 0)
            return 0;
        // The wake is checked first, so it wins even when fd is ready too; nothing here clears it,
        // so later polls keep returning -2 until ClearWakeFd.
        if (wakeFd >= 0 && (fds[1].revents & POLLIN))
            return -2;
        return 1;
    }
}

void CloseFd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

} // namespace socketutil
