// The reading pace of a connection: a burst at once, then the steady rate, never more saved up
// than the burst.
#include "server/InboundPacer.h"

#include <gtest/gtest.h>

namespace {
using namespace std::chrono_literals;
constexpr size_t kRate = 1000 * 1000; // a byte a microsecond
constexpr size_t kBurst = 100 * 1000;
constexpr size_t kLine = 10 * 1000 - TInboundPacer::LineCost; // 10 ms of the rate with its cost

double Ms(TInboundPacer::TClock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}
} // namespace

TEST(CommInboundPacer, ABurstGoesAtOnceThenEachLineWaitsForWhatItCosts) {
    TInboundPacer pacer;
    const auto t0 = TInboundPacer::TClock::time_point() + 1h;
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(pacer.Take(kLine, kRate, kBurst, t0), 0ms) << "line " << i << " of the burst";
    EXPECT_NEAR(Ms(pacer.Take(kLine, kRate, kBurst, t0)), 10, 0.01);
    // Earned back by waiting: the next line needs another 10 ms after the first deficit is paid.
    EXPECT_NEAR(Ms(pacer.Take(kLine, kRate, kBurst, t0 + 10ms)), 10, 0.01);
}

TEST(CommInboundPacer, ALongSilenceSavesUpNoMoreThanTheBurst) {
    TInboundPacer pacer;
    const auto t0 = TInboundPacer::TClock::time_point() + 1h;
    EXPECT_EQ(pacer.Take(kLine, kRate, kBurst, t0), 0ms);
    const auto later = t0 + 1h;
    int atOnce = 0;
    while (pacer.Take(kLine, kRate, kBurst, later) == 0ms)
        ++atOnce;
    EXPECT_EQ(atOnce, 10);
}
