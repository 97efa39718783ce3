#pragma once
// What one connection may send: a steady rate and a burst above it (a token bucket). A reader
// asks after each line how long to wait before the next read; a client sending faster is read
// more slowly, so its flood waits in its own socket and costs the service no more than the rate.
#include <chrono>
#include <cstddef>

class TInboundPacer {
public:
    using TClock = std::chrono::steady_clock;

    // What a line costs beyond its bytes, so many tiny lines are paced too.
    static constexpr size_t LineCost = 256;

    // Takes one line of lineBytes from the allowance at now; the wait before the next read (zero
    // while the sender keeps within its allowance).
    TClock::duration Take(size_t lineBytes, size_t bytesPerSecond, size_t burstBytes,
                          TClock::time_point now = TClock::now());

private:
    double FAllowance = 0;
    TClock::time_point FRefilled;
    bool FStarted = false;
};
