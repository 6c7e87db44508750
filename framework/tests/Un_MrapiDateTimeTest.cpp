/*
 * Checks the conversion between calendar parts, system time and a day number held as a double,
 * where 0.0 is 30 December 1899 and the fraction is the time of day. Most cases run in both
 * directions, so decoding and encoding must agree with each other as well as with the table.
 */
#include "framework/Un_MrapiDateTime.h"

#include <gtest/gtest.h>

using namespace mrapi;

TEST(DateTime, CalendarPartsAroundTheBaseDay) {
    const struct {
        double value;
        TDateTimeParts parts;
    } cases[] = {
        {0.0, {1899, 12, 30, 0, 0, 0, 0}},
        {1.0, {1899, 12, 31, 0, 0, 0, 0}},
        {2.0, {1900, 1, 1, 0, 0, 0, 0}},
        {-1.0, {1899, 12, 29, 0, 0, 0, 0}},
        {-1.25, {1899, 12, 29, 6, 0, 0, 0}},  // negative days, time of day still forward
        {0.5, {1899, 12, 30, 12, 0, 0, 0}},
        {25569.0, {1970, 1, 1, 0, 0, 0, 0}},
        {36526.0, {2000, 1, 1, 0, 0, 0, 0}},
        {46377.75, {2026, 12, 21, 18, 0, 0, 0}},
        {11017.0, {1930, 2, 28, 0, 0, 0, 0}},
        {60.0, {1900, 2, 28, 0, 0, 0, 0}},
        {61.0, {1900, 3, 1, 0, 0, 0, 0}},  // 1900 is no leap year
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(DecodeDateTime(c.value), c.parts);
        EXPECT_DOUBLE_EQ(EncodeDateTime(c.parts), c.value);
    }
}

TEST(DateTime, MillisecondsSurviveTheRoundTrip) {
    const TDateTimeParts p{2026, 3, 29, 1, 59, 59, 999};
    EXPECT_EQ(DecodeDateTime(EncodeDateTime(p)), p);
}

TEST(DateTime, SystemTimeConversions) {
    using namespace std::chrono;
    const auto epoch = system_clock::time_point{};
    EXPECT_DOUBLE_EQ(ToDateTime(epoch), 25569.0);
    EXPECT_EQ(FromDateTime(25569.0), epoch);
    const auto t = system_clock::time_point{milliseconds(1797800000123)};
    EXPECT_EQ(FromDateTime(ToDateTime(t)), t);
    const auto before = ToDateTime(system_clock::now());
    const auto now = UtcNowDateTime();
    EXPECT_GE(now, before);
    // The limit is one hour as a fraction of a day, so a clock running in a zone ahead of UTC
    // would fail.
    EXPECT_LT(now - before, 1.0 / 24);
    // Day -1 lies 25569 + 1 = 25570 days before 1970, and the .25 adds six hours (21600000 ms)
    // forward.
    EXPECT_EQ(FromDateTime(-1.25), system_clock::time_point{} - milliseconds(25570LL * 86400000 - 21600000));
}
