#pragma once
// Internals shared by the socket classes.
#include <cstdint>
#include <string>
#include <sys/socket.h>

namespace socketutil {

// Resolves host (a name or a dotted address) to an IPv4 socket address.
bool Resolve(const std::string& host, uint16_t port, sockaddr_storage& addr, socklen_t& len);
std::string AddressText(const sockaddr_storage& addr);
uint16_t AddressPort(const sockaddr_storage& addr);
int MakeWakeFd();           // an eventfd used to interrupt polls
void SignalWakeFd(int fd);  // makes polls on it return
void ClearWakeFd(int fd);
// Waits until fd has events (or the wake fd fires). Returns 1 ready, 0 time-out, -1 error, -2 woken.
int PollWithWake(int fd, short events, int wakeFd, int timeoutMs);
void CloseFd(int& fd);

} // namespace socketutil
