/*
 * Converts between the day-counting double, integer milliseconds, calendar parts and the system
 * clock. Integer milliseconds since 1899-12-30 are the hub: encoding, decoding and the clock
 * conversions pass through them, so the sign rule for negative date-times lives in
 * DateTimeToMilliseconds and MillisecondsToDateTime alone. The two civil-date helpers count from
 * 1970 instead, and kUnixEpochDays bridges the two origins.
 */
#include "framework/Un_MrapiDateTime.h"

#include <cmath>

namespace mrapi {
namespace {

// Days between 1970-01-01 and 1899-12-30.
constexpr std::int64_t kUnixEpochDays = 25569;

// Proleptic Gregorian calendar: days since 1970-01-01 of a civil date, and back.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as months of the previous year, so a leap day falls at the end of
    // the shifted year. 1899-12-30 gives era 4, yoe 299, doy 304 and doe 109511, hence 584388 +
    // 109511 - 719468 = -25569.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
    // Undoes DaysFromCivil; the division by era is floored by hand because C++ division truncates
    // toward zero.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // Months mp 10 and 11 are January and February, which belong to the next civil year.
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
    month = static_cast<int>(m);
    day = static_cast<int>(d);
}

}  // namespace

std::int64_t DateTimeToMilliseconds(TDateTime value) {
    // Negative values keep their time of day as a positive fraction:
    // -1.25 is day -1 at 06:00, i.e. 1899-12-29 06:00.
    const double whole = std::trunc(value);
    const double frac = std::fabs(value - whole);
    // A fraction that rounds up to a full day simply carries into the next day's count.
    return static_cast<std::int64_t>(whole) * 86'400'000 + std::llround(frac * kMillisecondsPerDay);
}

TDateTime MillisecondsToDateTime(std::int64_t ms) {
    std::int64_t days = ms / 86'400'000;
    std::int64_t rest = ms % 86'400'000;
    if (rest < 0) {
        // Before 1899-12-30: the day part is negative, the time of day positive.
        days -= 1;
        rest += 86'400'000;
    }
    const double frac = static_cast<double>(rest) / kMillisecondsPerDay;
    // For -64800000 ms the division gives day 0 and rest -64800000, corrected to day -1 and rest
    // 21600000, which is written as -1 - 0.25 = -1.25.
    if (days < 0) {
        // Day -1 at 06:00 is written -1.25: magnitude grows with the time of day.
        return static_cast<double>(days) - frac;
    }
    return static_cast<double>(days) + frac;
}

TDateTime EncodeDateTime(const TDateTimeParts& p) {
    const std::int64_t days = DaysFromCivil(p.year, static_cast<unsigned>(p.month), static_cast<unsigned>(p.day)) +
                              kUnixEpochDays;
    const std::int64_t ms =
        ((static_cast<std::int64_t>(p.hour) * 60 + p.minute) * 60 + p.second) * 1000 + p.millisecond;
    // Time parts are added as plain milliseconds, so hour 24 lands on midnight of the next day.
    return MillisecondsToDateTime(days * 86'400'000 + ms);
}

TDateTimeParts DecodeDateTime(TDateTime value) {
    std::int64_t ms = DateTimeToMilliseconds(value);
    std::int64_t days = ms / 86'400'000;
    std::int64_t rest = ms % 86'400'000;
    // Floors the day, as in MillisecondsToDateTime, so the time parts below are not negative.
    if (rest < 0) {
        days -= 1;
        rest += 86'400'000;
    }
    TDateTimeParts p;
    CivilFromDays(days - kUnixEpochDays, p.year, p.month, p.day);
    p.millisecond = static_cast<int>(rest % 1000);
    rest /= 1000;
    p.second = static_cast<int>(rest % 60);
    rest /= 60;
    p.minute = static_cast<int>(rest % 60);
    p.hour = static_cast<int>(rest / 60);
    return p;
}

std::tm CalendarTime(const TDateTimeParts& p) {
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0.
    tm.tm_year = p.year - 1900;
    tm.tm_mon = p.month - 1;
    tm.tm_mday = p.day;
    tm.tm_hour = p.hour;
    tm.tm_min = p.minute;
    tm.tm_sec = p.second;
    return tm;
}

TDateTime ToDateTime(std::chrono::system_clock::time_point t) {
    // Anything finer than a millisecond is dropped. The Unix epoch itself becomes 25569.0.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return MillisecondsToDateTime(ms + kUnixEpochDays * 86'400'000);
}

std::chrono::system_clock::time_point FromDateTime(TDateTime value) {
    const std::int64_t ms = DateTimeToMilliseconds(value) - kUnixEpochDays * 86'400'000;
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

TDateTime UtcNowDateTime() { return ToDateTime(std::chrono::system_clock::now()); }

}  // namespace mrapi
