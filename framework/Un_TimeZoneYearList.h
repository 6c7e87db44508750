// Conversions between UTC and local time by the time-zone rules of the year
// in question, and the per-year cache of those rules.
//
// The rules come from the system tz database under the process's TZ. One
// cache serves the whole library or program; one mutex makes each conversion,
// with the lazy build of a year's entry, a single step, so every function
// here may be called from any thread. The cache list has its own lock too.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <stdexcept>
#include <vector>

#include "framework/Un_MrapiDateTime.h"

namespace mrapi {

class ETimeZoneYearListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A calendar moment or a weekday rule: with year 0 the date is the
// occurrence "day" (1..5, 5 = last) of weekday dayOfWeek (0 = Sunday) in month.
struct TSystemTime {
    std::uint16_t year = 0, month = 0, dayOfWeek = 0, day = 0;
    std::uint16_t hour = 0, minute = 0, second = 0, milliseconds = 0;
};

// A zone's rules; biases in minutes, UTC = local + bias (+ the period's bias).
// standardDate.month == 0: no daylight time. The change to daylight time is
// given in local standard time, the change back in local daylight time.
struct TTimeZoneInformation {
    std::int32_t bias = 0;
    TSystemTime standardDate;
    std::int32_t standardBias = 0;
    TSystemTime daylightDate;
    std::int32_t daylightBias = 0;
};

struct TTimeZoneYearInfo {
    std::int16_t year = 0;  // 0: a zone without daylight time, for every year
    std::int32_t bias = 0;
    TDateTime standardDate = 0;
    std::int32_t standardBias = 0;
    TDateTime daylightDate = 0;
    std::int32_t daylightBias = 0;
};

class TTimeZoneYearList {
public:
    std::int32_t Add(const TTimeZoneYearInfo& entry);
    std::int32_t AddZoneInfo(const TTimeZoneInformation& info, std::int32_t year);
    // ETimeZoneYearListError "Index is out of range" outside 0..Count()-1.
    void GetItem(std::int32_t index, TTimeZoneYearInfo& out) const;
    std::int32_t IndexOfYear(std::int32_t year) const;  // -1 when none
    std::int32_t Count() const;
    void Clear();

private:
    mutable std::shared_mutex lock_;
    std::vector<TTimeZoneYearInfo> items_;
};

// The cache of the library or program. Clearing it makes the next conversion
// read the rules again (after a change of TZ).
TTimeZoneYearList& TimeZoneYearList();

// The zone's rules with both changes resolved to dates of the year.
TTimeZoneInformation GetYearTimeZoneInfo(std::int32_t year);
// The date (with the rule's time of day) of a weekday rule in a year;
// ETimeZoneYearListError for a rule without a valid month or weekday.
TDateTime ResolveTransitionDate(const TSystemTime& rule, std::int32_t year);

TDateTime UTCNow();
TDateTime LocalTimeToUTC(TDateTime local);
TDateTime UTCToLocalTime(TDateTime utc);
// The last moment (23:59:59.999) of the previous local month, in UTC.
TDateTime LastMonthEndUTC();

}  // namespace mrapi
