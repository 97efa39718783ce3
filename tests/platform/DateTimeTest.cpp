/*
 * Dates are day counts stored as doubles, with day 0 on 1899-12-30 and the time of day as a
 * fraction. TryEncode rejects invalid dates and times instead of producing a value.
 */
#include "platform/DateTime.h"

#include <gtest/gtest.h>

TEST(DateTime, DayCountsFromTheEpochOfTheFiles) {
    EXPECT_DOUBLE_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_DOUBLE_EQ(EncodeDate(1900, 1, 1), 2.0);
    EXPECT_DOUBLE_EQ(EncodeDate(2000, 1, 1), 36526.0);
    EXPECT_DOUBLE_EQ(EncodeTime(12, 0, 0), 0.5);
    TDateTime dt;
    EXPECT_FALSE(TryEncodeDate(2009, 2, 29, dt));
    EXPECT_TRUE(TryEncodeDate(2008, 2, 29, dt));
    EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, dt));
}

TEST(DateTime, DecodeInvertsEncode) {
    const TDateTime dt = EncodeDate(2008, 12, 31) + EncodeTime(23, 59, 59, 500);
    int y, m, d, h, n, s, ms;
    DecodeDate(dt, y, m, d);
    DecodeTime(dt, h, n, s, ms);
    EXPECT_EQ((std::vector<int>{y, m, d, h, n, s, ms}), (std::vector<int>{2008, 12, 31, 23, 59, 59, 500}));
    EXPECT_EQ(FormatDateTimeIso(dt), "2008-12-31 23:59:59");
    EXPECT_EQ(DateTimeToUnix(UnixToDateTime(1234567890)), 1234567890);
    // The Unix epoch, 1970-01-01, falls 25569 days after day 0.
    EXPECT_DOUBLE_EQ(UnixToDateTime(0), 25569.0);
}
