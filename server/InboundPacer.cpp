#include "server/InboundPacer.h"

#include <algorithm>

TInboundPacer::TClock::duration TInboundPacer::Take(size_t lineBytes, size_t bytesPerSecond,
                                                    size_t burstBytes, TClock::time_point now) {
    const double rate = static_cast<double>(std::max<size_t>(1, bytesPerSecond));
    const double burst = static_cast<double>(burstBytes);
    if (!FStarted) {
        FStarted = true;
        FAllowance = burst;
    } else if (now > FRefilled) {
        FAllowance =
            std::min(burst, FAllowance + rate * std::chrono::duration<double>(now - FRefilled).count());
    }
    FRefilled = std::max(FRefilled, now);
    FAllowance -= static_cast<double>(lineBytes + LineCost);
    if (FAllowance >= 0)
        return TClock::duration::zero();
    return std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(-FAllowance / rate));
}
