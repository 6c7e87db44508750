/*
 * Checks local time against UTC in both directions, along with the process-wide list of yearly
 * zone data that the conversions fill. The tests choose a zone through UseZone, which also empties
 * the list, and then convert values built by At. Results are compared with fixed tables, with the
 * C library's localtime_r, or with weekday rules put into the list by hand. Zone and list are
 * shared by the whole process, so UseZone has to come before the conversions and before threads
 * start.
 */
#include "framework/Un_TimeZoneYearList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

using namespace mrapi;

namespace {

void UseZone(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    // Years stored under the previous zone would otherwise stay in the list and spoil the checks
    // on Count().
    TimeZoneYearList().Clear();
}

// Month and day count from 1. The value carries no zone, so the caller decides whether it is local
// time or UTC.
TDateTime At(int y, int mo, int d, int h, int mi = 0, int s = 0, int ms = 0) {
    return EncodeDateTime({y, mo, d, h, mi, s, ms});
}

// Same moment to the millisecond.
void ExpectMoment(TDateTime actual, TDateTime expected) {
    // A TDateTime is a fraction of days in floating point, so equal moments may differ in their
    // last bits; the decoded fields do not.
    EXPECT_EQ(DecodeDateTime(actual), DecodeDateTime(expected));
}

// timegm reads the fields as UTC whatever TZ says. tm_mday must be 1, because 0 would mean the
// last day of the previous December.
std::int64_t UnixOf(int year) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mday = 1;
    return ::timegm(&tm);
}

}  // namespace

TEST(TimeZone, BerlinAroundBothChangesInPastAndFutureYears) {
    UseZone("Europe/Berlin");
    // Berlin is one hour ahead of UTC, two in daylight time. On 29 March 2026 local 02:30 is
    // skipped and counts as daylight, so it gives 00:30 UTC, while 02:00 sharp still counts as
    // standard and gives 01:00.
    const struct {
        const char* name;
        TDateTime local, utc;
    } cases[] = {
        {"summer noon", At(2026, 7, 1, 12), At(2026, 7, 1, 10)},
        {"winter noon", At(2026, 1, 15, 12), At(2026, 1, 15, 11)},
        {"just before the spring change", At(2026, 3, 29, 1, 59), At(2026, 3, 29, 0, 59)},
        {"exactly at the spring change: standard", At(2026, 3, 29, 2), At(2026, 3, 29, 1)},
        {"hour that does not exist: daylight", At(2026, 3, 29, 2, 30), At(2026, 3, 29, 0, 30)},
        {"first daylight hour", At(2026, 3, 29, 3), At(2026, 3, 29, 1)},
        {"hour that occurs twice: its first occurrence", At(2026, 10, 25, 2, 30), At(2026, 10, 25, 0, 30)},
        {"exactly at the autumn change: standard", At(2026, 10, 25, 3), At(2026, 10, 25, 2)},
        {"past year, spring", At(1999, 3, 28, 3, 30), At(1999, 3, 28, 1, 30)},
        {"past year, autumn", At(1999, 10, 31, 3, 30), At(1999, 10, 31, 2, 30)},
        {"future year, summer", At(2045, 6, 30, 12), At(2045, 6, 30, 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectMoment(LocalTimeToUTC(c.local), c.utc);
    }
    // This direction loses information in autumn: 00:30 and 01:30 UTC on 25 October both become
    // 02:30 local.
    const struct {
        const char* name;
        TDateTime utc, local;
    } back[] = {
        {"before spring change", At(2026, 3, 29, 0, 59), At(2026, 3, 29, 1, 59)},
        {"exactly at the spring change: standard", At(2026, 3, 29, 1), At(2026, 3, 29, 2)},
        {"after spring change", At(2026, 3, 29, 1, 30), At(2026, 3, 29, 3, 30)},
        {"first of the doubled hours", At(2026, 10, 25, 0, 30), At(2026, 10, 25, 2, 30)},
        {"second of the doubled hours", At(2026, 10, 25, 1, 30), At(2026, 10, 25, 2, 30)},
        {"summer noon", At(2026, 7, 1, 12), At(2026, 7, 1, 14)},
    };
    for (const auto& c : back) {
        SCOPED_TRACE(c.name);
        ExpectMoment(UTCToLocalTime(c.utc), c.local);
    }
}

// Sydney's daylight time runs across the turn of the year, so there the year starts and ends in
// daylight time. 2041 lies beyond the range of a 32-bit time_t.
TEST(TimeZone, AgreesWithTheSystemEveryHourOfSeveralYears) {
    for (const char* zone : {"Europe/Berlin", "Australia/Sydney", "America/New_York"}) {
        UseZone(zone);
        for (int year : {1996, 2026, 2041}) {
            SCOPED_TRACE(std::string(zone) + " " + std::to_string(year));
            int failures = 0;
            // Stops a broken year after about three messages instead of thousands; one hour can
            // add two.
            for (std::int64_t t = UnixOf(year); t < UnixOf(year + 1) && failures < 3; t += 3600) {
                const std::time_t tt = t;
                std::tm tm{};
                ::localtime_r(&tt, &tm);
                // Unix time starts in 1970, 25569 days after day zero of TDateTime.
                const TDateTime utc = MillisecondsToDateTime((t + 25569LL * 86400) * 1000);
                const TDateTime want = At(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
                // Changes fall on full hours here, so the two offsets differ only when t is the
                // instant of a change. The second accepted answer loosens the check nowhere else.
                const std::time_t earlier = t - 3600;
                std::tm prev{};
                ::localtime_r(&earlier, &prev);
                // The instant of a change may be told in the offset before it.
                const TDateTime alsoRight = utc + prev.tm_gmtoff / 86400.0;
                const auto got = DecodeDateTime(UTCToLocalTime(utc));
                if (got != DecodeDateTime(want) && got != DecodeDateTime(alsoRight)) {
                    ++failures;
                    ADD_FAILURE() << "UTC " << t;
                }
                // Back again, except for the second occurrence of a doubled hour.
                const bool secondOccurrence = prev.tm_hour == tm.tm_hour && prev.tm_mday == tm.tm_mday;
                // Berlin shows 02:00 at both 00:00 and 01:00 UTC on 25 October 2026.
                // LocalTimeToUTC picks the earlier, so the later one cannot convert back to
                // itself.
                if (!secondOccurrence && DecodeDateTime(LocalTimeToUTC(want)) != DecodeDateTime(utc)) {
                    ++failures;
                    ADD_FAILURE() << "local of UTC " << t;
                }
            }
        }
    }
}

TEST(TimeZone, OneEntryPerYearAndOneForZonesWithoutDaylightTime) {
    UseZone("Europe/Berlin");
    LocalTimeToUTC(At(2009, 5, 1, 0));
    LocalTimeToUTC(At(2010, 5, 1, 0));
    LocalTimeToUTC(At(2010, 12, 1, 0));
    // The two conversions within 2010 share one entry.
    EXPECT_EQ(TimeZoneYearList().Count(), 2);
    TTimeZoneYearInfo e;
    TimeZoneYearList().GetItem(TimeZoneYearList().IndexOfYear(2010), e);
    // Biases are minutes to add to local time to get UTC: -60 in winter, -60 plus -60 in summer.
    EXPECT_EQ(e.bias, -60);
    EXPECT_EQ(e.standardBias, 0);
    EXPECT_EQ(e.daylightBias, -60);
    // Each date is told by the clock running before the change: 02:00 standard time in spring,
    // 03:00 daylight time in autumn.
    ExpectMoment(e.daylightDate, At(2010, 3, 28, 2));
    ExpectMoment(e.standardDate, At(2010, 10, 31, 3));
    try {
        TimeZoneYearList().GetItem(-1, e);
        FAIL();
    } catch (const ETimeZoneYearListError& err) {
        EXPECT_STREQ(err.what(), "Index is out of range");
    }

    UseZone("Asia/Kolkata");
    ExpectMoment(LocalTimeToUTC(At(2026, 7, 1, 12)), At(2026, 7, 1, 6, 30));
    ExpectMoment(LocalTimeToUTC(At(1990, 1, 1, 12)), At(1990, 1, 1, 6, 30));
    ExpectMoment(UTCToLocalTime(At(2026, 7, 1, 6, 30)), At(2026, 7, 1, 12));
    // The "never" time and values that are no date-time at all.
    ExpectMoment(LocalTimeToUTC(0), At(1899, 12, 29, 18, 30));
    // Day zero is midnight of 30 December 1899, so 5 h 30 min earlier is a negative value on the
    // 29th.
    ExpectMoment(UTCToLocalTime(At(1899, 12, 29, 18, 30)), 0);
    EXPECT_TRUE(std::isnan(LocalTimeToUTC(std::nan(""))));
    EXPECT_EQ(UTCToLocalTime(1e300), 1e300);
    // The conversions for 1899, 1990 and 2026 all used the single entry stored under year 0.
    ASSERT_EQ(TimeZoneYearList().Count(), 1);
    TimeZoneYearList().GetItem(0, e);
    EXPECT_EQ(e.year, 0);
    EXPECT_EQ(e.bias, -330);
}

TEST(TimeZone, WeekdayRules) {
    // Rule fields run year, month, weekday (0 is Sunday), occurrence, hour, minute, second.
    // Occurrence 5 means the last one: October 2026 has only four Sundays, and the result is the
    // 25th.
    const struct {
        const char* name;
        TSystemTime rule;
        int year;
        TDateTime date;
    } cases[] = {
        {"second Sunday, March 1 a Sunday", {0, 3, 0, 2, 2}, 2026, At(2026, 3, 8, 2)},
        {"first Sunday, the 1st a Monday", {0, 6, 0, 1, 0}, 2026, At(2026, 6, 7, 0)},
        {"last Sunday of October", {0, 10, 0, 5, 3}, 2026, At(2026, 10, 25, 3)},
        {"fourth Saturday falls on the last", {0, 2, 6, 4, 1, 30}, 2026, At(2026, 2, 28, 1, 30)},
        {"last Friday of December", {0, 12, 5, 5, 23, 59, 59}, 2027, At(2027, 12, 31, 23, 59, 59)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectMoment(ResolveTransitionDate(c.rule, c.year), c.date);
    }

    // Month 13 and weekday 7 lie just outside their ranges.
    EXPECT_THROW(ResolveTransitionDate({0, 13, 0, 1}, 2026), ETimeZoneYearListError);
    EXPECT_THROW(ResolveTransitionDate({0, 3, 7, 1}, 2026), ETimeZoneYearListError);

    // Rules given as weekday rules resolve for the year they are stored under.
    UseZone("UTC");
    TTimeZoneInformation cet;
    cet.bias = -60;
    cet.daylightBias = -60;
    cet.daylightDate = {0, 3, 0, 5, 2};
    cet.standardDate = {0, 10, 0, 5, 3};
    // The system zone is UTC, so any shift in the 2031 results can only come from this stored
    // entry.
    TimeZoneYearList().AddZoneInfo(cet, 2031);
    ExpectMoment(LocalTimeToUTC(At(2031, 7, 1, 12)), At(2031, 7, 1, 10));
    ExpectMoment(LocalTimeToUTC(At(2031, 1, 1, 12)), At(2031, 1, 1, 11));
    ExpectMoment(LocalTimeToUTC(At(2031, 3, 30, 2)), At(2031, 3, 30, 1));  // exactly at the change
}

TEST(TimeZone, LastMonthEndAndNow) {
    UseZone("Europe/Berlin");
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    const TDateTime monthStart = At(tm.tm_year + 1900, tm.tm_mon + 1, 1, 0);
    // The expected value is the last millisecond of the previous month by the local calendar, for
    // instance 28 February 23:59:59.999 during March 2026.
    ExpectMoment(UTCToLocalTime(LastMonthEndUTC()), MillisecondsToDateTime(DateTimeToMilliseconds(monthStart) - 1));
    const TDateTime before = UtcNowDateTime();
    const TDateTime n = UTCNow();
    EXPECT_GE(DateTimeToMilliseconds(n), DateTimeToMilliseconds(before));
    // 1.0 / 1440 of a day is one minute.
    EXPECT_LT(n - before, 1.0 / 1440);
}

TEST(TimeZone, ConversionsFromManyThreadsBuildEachYearOnce) {
    UseZone("Europe/Berlin");
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([i] {
            // The threads start at different years but all go through 2000 to 2004, so several can
            // meet on a year that is not stored yet. A duplicate entry would raise the count above
            // 5.
            for (int k = 0; k < 50; ++k) LocalTimeToUTC(At(2000 + (i + k) % 5, 6, 1, 12));
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(TimeZoneYearList().Count(), 5);
}
