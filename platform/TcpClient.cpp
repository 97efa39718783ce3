/*
 * TTcpClient wraps a non-blocking TCP socket plus an eventfd that Interrupt signals to cut waits
 * short. Writes go straight to send under FWriteMutex. Reads go through FBuffer, with FBufferPos
 * as the read cursor, refilled by FillBuffer once WaitReadable reports data. FFdMutex guards
 * replacing or closing the descriptor, while reads and writes copy it out and work without the
 * lock. FUnread mirrors the count of buffered unread bytes so Connected can see it from another
 * thread.
 */
#include "platform/TcpClient.h"

#include "platform/SocketUtil.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace socketutil;

namespace {
constexpr int kWriteTimeoutMs = 30000; // a peer that stops reading must not block a writer forever

void SetNonBlocking(int fd) {
    // The flags read by F_GETFL are kept and only O_NONBLOCK is added.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
}

bool IsTrimmed(char c) {
    // Space and every control byte count as trimmed; bytes of 0x80 and above, being unsigned here,
    // are kept.
    return static_cast<unsigned char>(c) <= ' ';
}
} // namespace

TTcpClient::TTcpClient() : FWakeFd(MakeWakeFd()) {}

// An adopted descriptor gets the same non-blocking mode and TCP_NODELAY that Connect sets.
TTcpClient::TTcpClient(int connectedFd) : FFd(connectedFd), FWakeFd(MakeWakeFd()) {
    if (FFd >= 0) {
        SetNonBlocking(FFd);
        const int one = 1;
        setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
}

TTcpClient::~TTcpClient() {
    std::lock_guard lock(FFdMutex);
    CloseFd(FFd);
    CloseFd(FRetiredFd);
    CloseFd(FWakeFd);
}

bool TTcpClient::Connect(const std::string& host, uint16_t port, int timeoutMs) {
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (!Resolve(host, port, addr, len))
        return false;
    int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    SetNonBlocking(fd);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
    // A non-blocking connect reports EINPROGRESS; completion shows as POLLOUT and the outcome is
    // read from SO_ERROR, while a time-out, an Interrupt or a poll error leave rc non-zero.
    if (rc != 0 && errno == EINPROGRESS) {
        // The wake fd is not cleared here, so after an Interrupt ClearInterrupt is needed before
        // the next wait can block.
        if (PollWithWake(fd, POLLOUT, FWakeFd, timeoutMs) == 1) {
            int err = 0;
            socklen_t errLen = sizeof err;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen);
            rc = err == 0 ? 0 : -1;
        }
    }
    if (rc != 0) {
        close(fd);
        return false;
    }
    // Only a successful connect replaces the old socket; the reset drops buffered bytes and any
    // long-line skip left from the previous connection.
    std::lock_guard lock(FFdMutex);
    CloseFd(FFd);
    CloseFd(FRetiredFd);
    FFd = fd;
    FBuffer.clear();
    FBufferPos = 0;
    FUnread = 0;
    FSkippingLongLine = false;
    return true;
}

bool TTcpClient::Connected() const {
    std::lock_guard lock(FFdMutex);
    if (FFd < 0)
        return false;
    // A zero-timeout probe for the peer closing its side; POLLERR, POLLHUP and POLLNVAL are
    // reported without being asked for.
    pollfd p{FFd, POLLRDHUP, 0};
    if (poll(&p, 1, 0) <= 0)
        return true;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL))
        return false;
    if (p.revents & POLLRDHUP) {
        // The peer has closed its side; the connection still counts while unread data is left.
        int pending = 0;
        // Bytes still in the kernel or in FBuffer keep the connection counted, so a reader can
        // drain the last lines after the peer has closed.
        ioctl(FFd, FIONREAD, &pending);
        return pending > 0 || FUnread.load() > 0;
    }
    return true;
}

void TTcpClient::Disconnect() {
    std::lock_guard lock(FFdMutex);
    if (FFd >= 0) {
        // Shutting down wakes a read blocked on another thread. The descriptor itself is closed
        // only later, so that such a reader can never reach a reused descriptor number.
        shutdown(FFd, SHUT_RDWR);
        // Only one retired descriptor is kept; a later Disconnect or Connect closes the previous
        // one.
        CloseFd(FRetiredFd);
        FRetiredFd = FFd;
        FFd = -1;
    }
}

void TTcpClient::Interrupt() {
    SignalWakeFd(FWakeFd);
}

void TTcpClient::ClearInterrupt() {
    ClearWakeFd(FWakeFd);
}

bool TTcpClient::Write(const void* data, size_t size) {
    // Holding FWriteMutex for the whole call keeps two threads' messages from interleaving on the
    // wire.
    std::lock_guard writeLock(FWriteMutex);
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        int fd;
        {
            // The descriptor is fetched again on each pass, so a Disconnect from another thread
            // ends the loop at the next iteration.
            std::lock_guard lock(FFdMutex);
            fd = FFd;
        }
        if (fd < 0)
            return false;
        // MSG_NOSIGNAL makes a closed peer give EPIPE instead of raising SIGPIPE.
        const ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // No wake fd is passed, so Interrupt does not cut a write short; each stall gets a
            // fresh 30 s, and on failure part of the data may already have been sent.
            if (PollWithWake(fd, POLLOUT, -1, kWriteTimeoutMs) != 1)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

bool TTcpClient::WriteLine(const std::string& line) {
    std::string framed;
    framed.reserve(line.size() + 2);
    framed += line;
    framed += "\r\n";
    return Write(framed.data(), framed.size());
}

TTcpClient::TWaitOutcome TTcpClient::WaitReadable(int timeoutMs) {
    int fd;
    {
        std::lock_guard lock(FFdMutex);
        fd = FFd;
    }
    if (fd < 0)
        return TWaitOutcome::Error;
    // Maps PollWithWake's 1, 0 and -2, and treats anything else as an error.
    switch (PollWithWake(fd, POLLIN, FWakeFd, timeoutMs)) {
    case 1:
        return TWaitOutcome::Ready;
    case 0:
        return TWaitOutcome::Timeout;
    case -2:
        return TWaitOutcome::Interrupted;
    default:
        return TWaitOutcome::Error;
    }
}

TReadResult TTcpClient::FillBuffer(int timeoutMs) {
    switch (WaitReadable(timeoutMs)) {
    case TWaitOutcome::Timeout:
        return TReadResult::rrTimeout;
    case TWaitOutcome::Interrupted:
        return TReadResult::rrInterrupted;
    case TWaitOutcome::Error:
        return TReadResult::rrClosed;
    case TWaitOutcome::Ready:
        break;
    }
    // A fully consumed buffer is emptied outright; otherwise the consumed prefix is erased only
    // once it passes 64 KiB, so the buffer does not grow without bound nor shift on every read.
    if (FBufferPos > 0 && FBufferPos == FBuffer.size()) {
        FBuffer.clear();
        FBufferPos = 0;
    } else if (FBufferPos > 65536) {
        FBuffer.erase(0, FBufferPos);
        FBufferPos = 0;
    }
    char chunk[16384];
    int fd;
    {
        // Fetched again after the wait, since a Disconnect may have happened meanwhile.
        std::lock_guard lock(FFdMutex);
        fd = FFd;
    }
    if (fd < 0)
        return TReadResult::rrClosed;
    for (;;) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            FBuffer.append(chunk, static_cast<size_t>(n));
            FUnread = FBuffer.size() - FBufferPos;
            // Here rrLine only means that bytes arrived; ReadLine and ReadExact loop until they
            // have what they need.
            return TReadResult::rrLine; // "some data arrived"
        }
        if (n == 0)
            return TReadResult::rrClosed;
        if (errno == EINTR)
            continue;
        // Readiness followed by EAGAIN is reported as a time-out even before the caller's
        // deadline.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return TReadResult::rrTimeout;
        return TReadResult::rrError;
    }
}

// Returns the next LF-terminated line with surrounding spaces and control bytes removed; maxLength
// 0 means no limit, and a negative timeout waits without limit.
TReadResult TTcpClient::ReadLine(std::string& line, int timeoutMs, size_t maxLength) {
    line.clear();
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        const size_t lf = FBuffer.find('\n', FBufferPos);
        // Still inside an oversized line whose start was already dropped.
        if (FSkippingLongLine) {
            // The rest of an oversized line is thrown away up to its LF.
            if (lf == std::string::npos) {
                // No LF yet: everything buffered is discarded and the loop waits for more.
                FBufferPos = FBuffer.size();
            } else {
                FBufferPos = lf + 1;
                FSkippingLongLine = false;
                continue;
            }
        } else if (lf != std::string::npos) {
            // The line's length is its content's: the CR of CR LF does not count.
            const size_t length = lf - FBufferPos - (lf > FBufferPos && FBuffer[lf - 1] == '\r' ? 1 : 0);
            if (maxLength > 0 && length > maxLength) {
                FBufferPos = lf + 1;
                // The whole oversized line is consumed, so the next call starts on the line after
                // it.
                return TReadResult::rrTooLong;
            }
            size_t b = FBufferPos, e = lf;
            // Only the ends are trimmed: "  a b \r" becomes "a b", the CR going with the other
            // trimmed bytes.
            while (b < e && IsTrimmed(FBuffer[b]))
                ++b;
            while (e > b && IsTrimmed(FBuffer[e - 1]))
                --e;
            line.assign(FBuffer, b, e - b);
            FBufferPos = lf + 1;
            FUnread = FBuffer.size() - FBufferPos;
            return TReadResult::rrLine;
        } else if (maxLength > 0 && FBuffer.size() - FBufferPos > maxLength + 1) {
            FBufferPos = FBuffer.size();
            FSkippingLongLine = true;
            return TReadResult::rrTooLong;
        }
        int left = -1;
        if (timeoutMs >= 0) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
            // One deadline covers every refill, so several partial arrivals cannot stretch the
            // total wait.
            left = ms.count() < 0 ? 0 : static_cast<int>(ms.count());
        }
        const TReadResult r = FillBuffer(left);
        if (r != TReadResult::rrLine)
            return r;
    }
}

// Copies buffered bytes first and refills only when the buffer is empty; when a refill fails, the
// bytes already copied stay consumed from the buffer.
TReadResult TTcpClient::ReadExact(void* data, size_t size, int timeoutMs) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    char* out = static_cast<char*>(data);
    while (size > 0) {
        const size_t have = FBuffer.size() - FBufferPos;
        if (have > 0) {
            const size_t take = have < size ? have : size;
            std::memcpy(out, FBuffer.data() + FBufferPos, take);
            FBufferPos += take;
            out += take;
            size -= take;
            FUnread = FBuffer.size() - FBufferPos;
            continue;
        }
        int left = -1;
        if (timeoutMs >= 0) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
            left = ms.count() < 0 ? 0 : static_cast<int>(ms.count());
        }
        const TReadResult r = FillBuffer(left);
        if (r != TReadResult::rrLine)
            return r;
    }
    return TReadResult::rrLine;
}

bool TTcpClient::Endpoint(bool peer, sockaddr_storage& addr) const {
    std::lock_guard lock(FFdMutex);
    // len starts at the full storage size, as getsockname and getpeername take it in and out.
    socklen_t len = sizeof addr;
    if (FFd < 0)
        return false;
    return (peer ? getpeername(FFd, reinterpret_cast<sockaddr*>(&addr), &len)
                 : getsockname(FFd, reinterpret_cast<sockaddr*>(&addr), &len)) == 0;
}

std::string TTcpClient::LocalAddress() const {
    sockaddr_storage addr{};
    return Endpoint(false, addr) ? AddressText(addr) : std::string();
}

uint16_t TTcpClient::LocalPort() const {
    sockaddr_storage addr{};
    return Endpoint(false, addr) ? AddressPort(addr) : 0;
}

std::string TTcpClient::PeerAddress() const {
    sockaddr_storage addr{};
    return Endpoint(true, addr) ? AddressText(addr) : std::string();
}

uint16_t TTcpClient::PeerPort() const {
    sockaddr_storage addr{};
    return Endpoint(true, addr) ? AddressPort(addr) : 0;
}
