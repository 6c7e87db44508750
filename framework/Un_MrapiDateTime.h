// The date-time of the driver interface: a double counting days since
// 1899-12-30 00:00, the fraction being the time of day. Before that day the
// value is negative and the fraction still counts forward from midnight
// (-1.25 is 1899-12-29 06:00). Every date-time that crosses the boundary is UTC.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

namespace mrapi {

using TDateTime = double;

struct TDateTimeParts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    bool operator==(const TDateTimeParts&) const = default;
};

// Builds a date-time from calendar parts (no range check beyond the calendar's own).
TDateTime EncodeDateTime(const TDateTimeParts& parts);
// Splits a date-time into calendar parts, rounded to the millisecond.
TDateTimeParts DecodeDateTime(TDateTime value);
// The parts as the C library's broken-down time, for strftime and mktime
// (no weekday, day of the year or daylight flag).
std::tm CalendarTime(const TDateTimeParts& parts);

TDateTime ToDateTime(std::chrono::system_clock::time_point t);
std::chrono::system_clock::time_point FromDateTime(TDateTime value);

// The current UTC date-time.
TDateTime UtcNowDateTime();

// Milliseconds since 1899-12-30 00:00 (exact integer form, for comparisons).
std::int64_t DateTimeToMilliseconds(TDateTime value);
TDateTime MillisecondsToDateTime(std::int64_t ms);

constexpr double kMillisecondsPerDay = 86'400'000.0;

}  // namespace mrapi
