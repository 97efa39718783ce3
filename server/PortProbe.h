#pragma once
// The port check's probe on the event loop: a few digits sent to a client's own address and port
// over TCP or UDP, reachable when they come back as sent within the time-out. Nothing blocks.
#include <asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <string>

void ProbePort(asio::io_context& context, const std::string& host, uint16_t port, bool udp, int timeoutMs,
               const std::string& probe, std::function<void(bool reachable)> done);
