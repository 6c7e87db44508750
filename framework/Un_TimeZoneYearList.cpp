#include "framework/Un_TimeZoneYearList.h"

#include <cmath>
#include <ctime>
#include <mutex>

namespace mrapi {
namespace {

constexpr std::int64_t kUnixEpochDays = 25569;  // 1970-01-01 as a date-time

// One conversion at a time, including the lazy build of a year's entry.
std::mutex& ConversionLock() {
    static std::mutex m;
    return m;
}

TDateTime FromUnix(std::int64_t t) { return MillisecondsToDateTime((t + kUnixEpochDays * 86400) * 1000); }

std::int64_t UnixOfUtcYearStart(int year) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mday = 1;
    return static_cast<std::int64_t>(::timegm(&tm));
}

long OffsetAt(std::int64_t t) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    ::localtime_r(&tt, &tm);
    return tm.tm_gmtoff;
}

// The first second in (lo, hi] whose offset differs from the offset at lo.
std::int64_t FindChange(std::int64_t lo, std::int64_t hi) {
    const long before = OffsetAt(lo);
    while (hi - lo > 1) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if (OffsetAt(mid) == before) lo = mid;
        else hi = mid;
    }
    return hi;
}

TSystemTime ToSystemTime(TDateTime value) {
    const TDateTimeParts p = DecodeDateTime(value);
    TSystemTime s;
    s.year = static_cast<std::uint16_t>(p.year);
    s.month = static_cast<std::uint16_t>(p.month);
    s.day = static_cast<std::uint16_t>(p.day);
    s.hour = static_cast<std::uint16_t>(p.hour);
    s.minute = static_cast<std::uint16_t>(p.minute);
    s.second = static_cast<std::uint16_t>(p.second);
    s.milliseconds = static_cast<std::uint16_t>(p.millisecond);
    // 1899-12-30 was a Saturday.
    const auto days = static_cast<std::int64_t>(DateTimeToMilliseconds(value) / 86'400'000);
    s.dayOfWeek = static_cast<std::uint16_t>(((days + 6) % 7 + 7) % 7);
    return s;
}

TDateTime TransitionDate(const TSystemTime& t, std::int32_t year) {
    if (t.year == 0) return ResolveTransitionDate(t, year);
    return EncodeDateTime({t.year, t.month, t.day, t.hour, t.minute, t.second, t.milliseconds});
}

// Date-times compare and shift as milliseconds: before 1899-12-30 the double
// form counts its time of day backwards, so plain arithmetic would be wrong.
std::int64_t Ms(TDateTime value) { return DateTimeToMilliseconds(value); }

TDateTime Shift(TDateTime value, std::int32_t minutes) {
    return MillisecondsToDateTime(Ms(value) + static_cast<std::int64_t>(minutes) * 60'000);
}

// Values outside the calendar years 1..9999 (or not numbers) are not converted.
bool Convertible(TDateTime value) { return std::isfinite(value) && value > -693594.0 && value < 2958466.0; }

bool InDaylight(std::int64_t x, std::int64_t daylightStart, std::int64_t standardStart) {
    if (daylightStart < standardStart) return x > daylightStart && x < standardStart;
    // Daylight time across the turn of the year (southern zones).
    if (daylightStart > standardStart) return x > daylightStart || x < standardStart;
    return false;
}

int YearOf(TDateTime value) { return DecodeDateTime(value).year; }

// The cache entry for the year of value, built when missing. Caller holds the conversion lock.
TTimeZoneYearInfo EntryFor(TDateTime value) {
    TTimeZoneYearList& list = TimeZoneYearList();
    const int year = YearOf(value);
    std::int32_t index = list.IndexOfYear(year);
    if (index < 0) index = list.IndexOfYear(0);
    if (index < 0) index = list.AddZoneInfo(GetYearTimeZoneInfo(year), year);
    TTimeZoneYearInfo entry;
    list.GetItem(index, entry);
    return entry;
}

}  // namespace

std::int32_t TTimeZoneYearList::Add(const TTimeZoneYearInfo& entry) {
    std::unique_lock lock(lock_);
    items_.push_back(entry);
    return static_cast<std::int32_t>(items_.size() - 1);
}

std::int32_t TTimeZoneYearList::AddZoneInfo(const TTimeZoneInformation& info, std::int32_t year) {
    TTimeZoneYearInfo e;
    e.bias = info.bias;
    e.standardBias = info.standardBias;
    e.daylightBias = info.daylightBias;
    if (info.standardDate.month == 0) {
        // No daylight time: one entry for every year, both dates equal.
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        ::localtime_r(&now, &tm);
        e.year = 0;
        e.standardDate = e.daylightDate = EncodeDateTime({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday});
    } else {
        e.year = static_cast<std::int16_t>(year);
        e.standardDate = TransitionDate(info.standardDate, year);
        e.daylightDate = TransitionDate(info.daylightDate, year);
    }
    return Add(e);
}

void TTimeZoneYearList::GetItem(std::int32_t index, TTimeZoneYearInfo& out) const {
    std::shared_lock lock(lock_);
    if (index < 0 || static_cast<std::size_t>(index) >= items_.size())
        throw ETimeZoneYearListError("Index is out of range");
    out = items_[static_cast<std::size_t>(index)];
}

std::int32_t TTimeZoneYearList::IndexOfYear(std::int32_t year) const {
    std::shared_lock lock(lock_);
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].year == year) return static_cast<std::int32_t>(i);
    return -1;
}

std::int32_t TTimeZoneYearList::Count() const {
    std::shared_lock lock(lock_);
    return static_cast<std::int32_t>(items_.size());
}

void TTimeZoneYearList::Clear() {
    std::unique_lock lock(lock_);
    items_.clear();
}

TTimeZoneYearList& TimeZoneYearList() {
    static TTimeZoneYearList list;
    return list;
}

TDateTime ResolveTransitionDate(const TSystemTime& rule, std::int32_t year) {
    if (rule.month < 1 || rule.month > 12 || rule.dayOfWeek > 6)
        throw ETimeZoneYearListError("Time-zone rule has no valid month or weekday");
    const TDateTime first = EncodeDateTime({year, rule.month, 1});
    const int firstWeekday = ToSystemTime(first).dayOfWeek;
    int day = 1 + (rule.dayOfWeek - firstWeekday + 7) % 7;
    const int occurrence = rule.day < 1 ? 1 : rule.day;
    day += 7 * (occurrence - 1);
    const int nextYear = rule.month == 12 ? year + 1 : year;
    const int nextMonth = rule.month == 12 ? 1 : rule.month + 1;
    const int monthDays =
        static_cast<int>(EncodeDateTime({nextYear, nextMonth, 1}) - first + 0.5);
    while (day > monthDays) day -= 7;
    return EncodeDateTime({year, rule.month, day, rule.hour, rule.minute, rule.second, rule.milliseconds});
}

TTimeZoneInformation GetYearTimeZoneInfo(std::int32_t year) {
    ::tzset();
    // Sample the year (with a margin for the widest offsets) and find where
    // the offset from UTC changes; the larger offset is daylight time.
    const std::int64_t begin = UnixOfUtcYearStart(year) - 14 * 3600;
    const std::int64_t end = UnixOfUtcYearStart(year + 1) + 14 * 3600;
    constexpr std::int64_t kStep = 6 * 3600;
    long low = OffsetAt(begin), high = low;
    for (std::int64_t t = begin; t <= end; t += kStep) {
        const long off = OffsetAt(t);
        if (off < low) low = off;
        if (off > high) high = off;
    }
    TTimeZoneInformation info;
    info.bias = static_cast<std::int32_t>(-low / 60);
    info.standardBias = 0;
    info.daylightBias = static_cast<std::int32_t>(-(high - low) / 60);
    if (low == high) {
        // A zone that keeps daylight time in other years gets an entry of its
        // own for this year, with no daylight period; only a zone without any
        // daylight time is served by one entry for all years.
        if (::daylight == 0) return info;
        info.standardDate = info.daylightDate = ToSystemTime(EncodeDateTime({year, 1, 1}));
        return info;
    }
    bool haveDaylight = false, haveStandard = false;
    long previous = OffsetAt(begin);
    for (std::int64_t t = begin + kStep; t <= end + kStep; t += kStep) {
        const long off = OffsetAt(t);
        if (off == previous) continue;
        const std::int64_t change = FindChange(t - kStep, t);
        const long after = OffsetAt(change);
        // The change to daylight time in local standard time, the change
        // back in local daylight time, both within the local year.
        const TDateTime local = FromUnix(change + previous);
        if (YearOf(local) == year) {
            if (after > previous && !haveDaylight) {
                info.daylightDate = ToSystemTime(local);
                haveDaylight = true;
            } else if (after < previous && !haveStandard) {
                info.standardDate = ToSystemTime(local);
                haveStandard = true;
            }
        }
        previous = off;
    }
    if (!haveDaylight || !haveStandard) {
        // A single change within the year (a zone starting or ending daylight
        // time): the missing end is the turn of the year.
        const TSystemTime yearStart = ToSystemTime(EncodeDateTime({year, 1, 1}));
        const TSystemTime yearEnd = ToSystemTime(EncodeDateTime({year + 1, 1, 1}) - 1.0 / 86'400'000.0);
        if (!haveDaylight) info.daylightDate = OffsetAt(UnixOfUtcYearStart(year)) == high ? yearStart : yearEnd;
        if (!haveStandard) info.standardDate = OffsetAt(UnixOfUtcYearStart(year)) == high ? yearStart : yearEnd;
        if (!haveDaylight && !haveStandard) info.standardDate = info.daylightDate = yearStart;
    }
    return info;
}

TDateTime UTCNow() {
    std::lock_guard lock(ConversionLock());
    return UtcNowDateTime();
}

TDateTime LocalTimeToUTC(TDateTime local) {
    if (!Convertible(local)) return local;
    std::lock_guard lock(ConversionLock());
    const TTimeZoneYearInfo e = EntryFor(local);
    const bool daylight = InDaylight(Ms(local), Ms(e.daylightDate), Ms(e.standardDate));
    return Shift(local, daylight ? e.bias + e.daylightBias : e.bias + e.standardBias);
}

TDateTime UTCToLocalTime(TDateTime utc) {
    if (!Convertible(utc)) return utc;
    std::lock_guard lock(ConversionLock());
    const TTimeZoneYearInfo e = EntryFor(utc);
    // The entry's dates are local; compare in UTC, each change at the offset
    // in force just before it.
    const std::int64_t daylightStart = Ms(Shift(e.daylightDate, e.bias + e.standardBias));
    const std::int64_t standardStart = Ms(Shift(e.standardDate, e.bias + e.daylightBias));
    const bool daylight = e.daylightDate != e.standardDate && InDaylight(Ms(utc), daylightStart, standardStart);
    return Shift(utc, -(daylight ? e.bias + e.daylightBias : e.bias + e.standardBias));
}

TDateTime LastMonthEndUTC() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::tzset();
    ::localtime_r(&now, &tm);
    // The first moment of this month less one millisecond.
    const TDateTime monthStart = EncodeDateTime({tm.tm_year + 1900, tm.tm_mon + 1, 1});
    const TDateTime lastMoment = MillisecondsToDateTime(DateTimeToMilliseconds(monthStart) - 1);
    return LocalTimeToUTC(lastMoment);
}

}  // namespace mrapi
