/*
 * Checks the conversion between UTC and local time against the Berlin daylight rules of 2024, and
 * that today's date is taken from UTC. Conversions fill a shared per-year cache of zone rules,
 * which the first test inspects afterwards. The fixture therefore empties that cache around every
 * test.
 */
#include "host/engine/settings/Un_HostTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

using namespace engine;
using mrapi::DecodeDateTime;
using mrapi::EncodeDateTime;
using mrapi::TDateTimeParts;

namespace {

class BerlinTime : public ::testing::Test {
protected:
    // tzset makes the C library reread TZ, and the cache is cleared because rules stored under
    // another zone would otherwise still be used.
    void SetUp() override {
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
        mrapi::TimeZoneYearList().Clear();
    }
    void TearDown() override { mrapi::TimeZoneYearList().Clear(); }
};

}  // namespace

TEST_F(BerlinTime, UtcToLocalAcrossBothChangesOfTheYear) {
    // Date-times count in days, so one millisecond is this fraction of a day.
    constexpr double kMs = 1.0 / 86'400'000.0;
    // 2024: daylight time from 31 March 01:00 UTC to 27 October 01:00 UTC.
    const struct {
        const char* name;
        TDateTimeParts utc;
        double extraMs;
        TDateTimeParts local;
    } cases[] = {
        {"winter noon", {2024, 1, 15, 12}, 0, {2024, 1, 15, 13}},
        {"summer noon", {2024, 7, 15, 12}, 0, {2024, 7, 15, 14}},
        {"just before the spring change", {2024, 3, 31, 0, 59, 59, 999}, 0, {2024, 3, 31, 1, 59, 59, 999}},
        {"exactly at the spring change: standard offset", {2024, 3, 31, 1}, 0, {2024, 3, 31, 2}},
        {"just after the spring change", {2024, 3, 31, 1}, 1, {2024, 3, 31, 3, 0, 0, 1}},
        {"just before the autumn change", {2024, 10, 27, 0, 59, 59, 999}, 0, {2024, 10, 27, 2, 59, 59, 999}},
        {"exactly at the autumn change", {2024, 10, 27, 1}, 0, {2024, 10, 27, 2}},
        {"new year's eve", {2024, 12, 31, 23, 30}, 0, {2025, 1, 1, 0, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double utc = EncodeDateTime(c.utc) + c.extraMs * kMs;
        EXPECT_EQ(DecodeDateTime(UTCToLocalTime(utc)), c.local);
    }
    // The cache now holds the Berlin rules of 2024: one hour, one more in summer.
    mrapi::TTimeZoneYearInfo info;
    const int index = mrapi::TimeZoneYearList().IndexOfYear(2024);
    // Fatal on purpose: a negative index means the year isn't cached and must not reach GetItem.
    ASSERT_GE(index, 0);
    mrapi::TimeZoneYearList().GetItem(index, info);
    // Minutes to add to local time to get UTC: -60 in winter, and -60 more, -120 in all, in
    // summer.
    EXPECT_EQ(info.bias, -60);
    EXPECT_EQ(info.daylightBias, -60);
    // Each change is given in the local time that ends there: 02:00 standard time in March, 03:00
    // daylight time in October, both 01:00 UTC.
    EXPECT_EQ(DecodeDateTime(info.daylightDate), (TDateTimeParts{2024, 3, 31, 2}));
    EXPECT_EQ(DecodeDateTime(info.standardDate), (TDateTimeParts{2024, 10, 27, 3}));

    // Times that exist once in local time come back unchanged.
    for (const TDateTimeParts& p : {TDateTimeParts{2024, 3, 31, 3, 30}, TDateTimeParts{2024, 10, 27, 4}}) {
        // 03:30 lies just behind the hour skipped in March, 04:00 behind the hour that occurs
        // twice in October, so each has a single UTC time.
        const double local = EncodeDateTime(p);
        EXPECT_EQ(DecodeDateTime(UTCToLocalTime(LocalTimeToUTC(local))), p);
    }
}

TEST_F(BerlinTime, TodayIsTheUtcDateWhateverTheZone) {
    // The date is read before and after the call, so a midnight passing in between doesn't fail
    // the test.
    const double before = std::floor(UTCNow());
    const double today = UTCToday();
    const double after = std::floor(UTCNow());
    EXPECT_EQ(today, std::floor(today));
    EXPECT_TRUE(today == before || today == after);
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    const TDateTimeParts d = DecodeDateTime(today);
    EXPECT_TRUE(d.day == utc.tm_mday || std::fabs(today - before) < 1e-9 || std::fabs(today - after) < 1e-9);
    EXPECT_EQ(d.hour, 0);
}
