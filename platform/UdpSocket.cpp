/*
 * Wraps one IPv4 datagram socket, created lazily by Bind or by the first SendTo, that can be
 * closed and bound again. The wake descriptor is made once in the constructor and kept across
 * Close, so Interrupt can cut short a ReceiveFrom while the object lives. ReceiveFrom polls socket
 * and wake descriptor together and reads a single datagram.
 */
#include "platform/UdpSocket.h"

#include "platform/SocketUtil.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace socketutil;

TUdpSocket::TUdpSocket() : FWakeFd(MakeWakeFd()) {}

TUdpSocket::~TUdpSocket() {
    Close();
    CloseFd(FWakeFd);
}

bool TUdpSocket::EnsureSocket() {
    if (FFd >= 0)
        return true;
    FFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return FFd >= 0;
}

bool TUdpSocket::Bind(uint16_t port, const std::string& bindAddress) {
    // Any earlier socket is dropped first, so a failed Bind leaves the object with none.
    Close();
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (!Resolve(bindAddress, port, addr, len) || !EnsureSocket())
        return false;
    const int one = 1;
    setsockopt(FFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(FFd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        Close();
        return false;
    }
    return true;
}

uint16_t TUdpSocket::LocalPort() const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (FFd < 0 || getsockname(FFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    return AddressPort(addr);
}

bool TUdpSocket::SendTo(const std::string& host, uint16_t port, const void* data, size_t size) {
    sockaddr_storage addr{};
    socklen_t len = 0;
    // Without a prior Bind the first send creates an unbound socket, and the kernel gives it a
    // port.
    if (!Resolve(host, port, addr, len) || !EnsureSocket())
        return false;
    return sendto(FFd, data, size, 0, reinterpret_cast<sockaddr*>(&addr), len) == static_cast<ssize_t>(size);
}

bool TUdpSocket::ReceiveFrom(std::string& data, int timeoutMs, std::string* fromHost, uint16_t* fromPort) {
    data.clear();
    // A closed socket, a time-out, an Interrupt or a poll error all give false with data left
    // empty.
    if (FFd < 0 || PollWithWake(FFd, POLLIN, FWakeFd, timeoutMs) != 1)
        return false;
    // 64 KiB is enough for the largest datagram UDP can carry.
    char buf[65536];
    sockaddr_storage from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(FFd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0)
        return false;
    data.assign(buf, static_cast<size_t>(n));
    if (fromHost)
        *fromHost = AddressText(from);
    if (fromPort)
        *fromPort = AddressPort(from);
    return true;
}

void TUdpSocket::Interrupt() { SignalWakeFd(FWakeFd); }

void TUdpSocket::Close() { CloseFd(FFd); }
