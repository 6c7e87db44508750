/*
 * Works out the run that follows a given one and puts a schedule into words. CalcNextRun makes one
 * step from a base time according to the plan, with MonthStep finding the date for monthly plans;
 * AdvanceNextRun repeats that step until the result is no longer past. A result of 0 means that no
 * run follows. GetScheduleDescription reads the same fields but computes no run.
 */
#include "host/engine/tasks/Un_TaskSchedule.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "framework/Un_MrapiDateTime.h"
#include "host/engine/tasks/Un_DateTimeText.h"

namespace engine {
namespace {

// Entry 0 is empty in these tables, so values counted from 1 index them directly and an
// out-of-range value can be mapped to empty text.
const char* const kWeekOrdinals[] = {"", "first", "second", "third", "fourth", "last"};
const char* const kWeekDayNames[] = {"", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
const char* const kShortDayNames[] = {"", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const kShortMonthNames[] = {"",       "Jan#1", "Feb#1", "Mar#1", "Apr#1", "May#1", "Jun#1",
                                        "Jul#1", "Aug#1", "Sep#1", "Oct#1", "Nov#1", "Dec#1"};

double DatePart(double t) { return std::floor(t); }
double TimePart(double t) { return t - std::floor(t); }

int DaysInMonth(int year, int month) {
    static const int days[] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month];
}

double EncodeDate(int year, int month, int day) { return mrapi::EncodeDateTime({year, month, day, 0, 0, 0, 0}); }

// One month step: the date in the next checked month (this month counts when
// "today" is set). Returns false when no month is checked.
bool MonthStep(const TTaskSchedule& s, double from, bool today, double& date) {
    const auto parts = mrapi::DecodeDateTime(DatePart(from));
    const int m = parts.month;
    // Without today the search starts one month on, December wrapping to January. Twelve steps
    // lead back to the start, so the loop also ends when no month is checked.
    int p = today ? m : m % 12 + 1;
    int scanned = 0;
    while (!s.months[p] && scanned < 12) {
        p = p % 12 + 1;
        ++scanned;
    }
    if (!s.months[p]) return false;
    int year = parts.year;
    // The search passed the end of the year if it landed on an earlier month, or on the same month
    // without today. From November with only February checked, p is 2 and the year rises by one;
    // with only November checked the step is a full year.
    if ((today && p < m) || (!today && p <= m)) ++year;
    int day;
    if (s.monthPlan == 0) {
        day = s.monthDay;
    } else {
        const double first = EncodeDate(year, p, 1);
        const int firstWeekDay = DayOfTheWeek(first);
        // Days from the 1st to the wanted weekday, then whole weeks. For the second Monday of a
        // month that starts on a Wednesday: (1 - 3 + 7) % 7 = 5, so the day is 1 + 5 + 7 = 13.
        day = 1 + (s.weekDay - firstWeekDay + 7) % 7 + 7 * (s.monthDay - 1);
    }
    // A day the month lacks: one week earlier ("last" gives the fourth weekday).
    if (day > DaysInMonth(year, p)) day -= 7;
    if (day < 1) day = 1;
    date = EncodeDate(year, p, day);
    return true;
}

std::string PeriodText(double period) {
    // Whole days are dropped and the rest is rounded to seconds: 0.0625 gives 5400, shown as 1
    // hour(s) 30 minute(s).
    const long long totalSeconds = std::llround(TimePart(period) * 86400.0);
    const long long h = totalSeconds / 3600, m = totalSeconds / 60 % 60, sec = totalSeconds % 60;
    std::string out;
    const auto add = [&out](long long n, const char* unit) {
        if (n == 0) return;
        if (!out.empty()) out += ' ';
        out += std::to_string(n) + " " + unit;
    };
    add(h, "hour(s)");
    add(m, "minute(s)");
    add(sec, "second(s)");
    return out;
}

// Replaces each %s with the next argument; once they run out, a further %s is copied as it stands.
// Inserted text is not scanned again.
std::string Format(const char* pattern, std::initializer_list<std::string> args) {
    std::string out;
    auto it = args.begin();
    for (const char* c = pattern; *c; ++c) {
        if (c[0] == '%' && c[1] == 's' && it != args.end()) {
            out += *it++;
            ++c;
        } else {
            out += *c;
        }
    }
    return out;
}

}  // namespace

int DayOfTheWeek(double dateTime) {
    // Adding 7 keeps the remainder from going negative for days before day 0. Day 0 gives 12 % 7 +
    // 1 = 6, Saturday; day 2 gives 1, Monday.
    const long long days = static_cast<long long>(std::floor(dateTime));
    return static_cast<int>(((days % 7) + 7 + 5) % 7) + 1;  // 1899-12-30 was a Saturday
}

double CalcNextRun(const TTaskSchedule& s, double nextRun, double now) {
    double base = nextRun > s.startDateTime ? nextRun : s.startDateTime;
    bool today = false;
    // There is no date yet, so the time of day is placed on the current date. For weekly and
    // monthly plans, today lets the current day or month itself be chosen.
    if (DatePart(base) == 0) {
        base = DatePart(now) + TimePart(base);
        today = true;
    }
    switch (s.plan) {
        case spFrequently:
            return base + s.period;
        case spDaily:
            if (s.dailyWhen == 1) return base + (DayOfTheWeek(base) == 5 ? 3 : 1);
            if (s.dailyWhen == 2) return base + s.dailyPeriod;
            return base + 1;
        case spWeekly: {
            const int d = DayOfTheWeek(base);
            int w = today ? d : d % 7 + 1;
            int scanned = 0;
            while (!s.days[w] && scanned < 7) {
                w = w % 7 + 1;
                ++scanned;
            }
            if (!s.days[w]) return 0;
            if (today) return w < d ? base + 7 + w - d : base + w - d;
            // A later checked day in the same week comes first; otherwise the step goes
            // weeklyPeriod weeks on. With Monday and Thursday checked and a period of 2, Thursday
            // finds w = 1 and adds 14 + 1 - 4 = 11 days, the Monday of the week after next.
            return w > d ? base + w - d : base + 7.0 * s.weeklyPeriod + w - d;
        }
        case spMonthly: {
            double date = 0;
            if (!MonthStep(s, base, today, date)) return 0;
            if (today && now > date) {
                // MonthStep takes its start by value, so date can be both the start and the result
                // of this second step.
                if (!MonthStep(s, date, false, date)) return 0;
            }
            return date + TimePart(base);
        }
        default:
            return 0;
    }
}

double AdvanceNextRun(const TTaskSchedule& s, bool idle, double& nextRun, double now) {
    if (idle && nextRun > now) return nextRun;
    double r = nextRun;
    // Bounded: a short period far in the past still ends, one step per period.
    for (int guard = 0; now > r && guard < 10'000'000; ++guard) {
        // nextRun trails the result by one step. For a plan of every day with nextRun 10.25 and
        // now 12.5, r goes through 11.25 and 12.25 to 13.25, which is returned, while nextRun ends
        // at 12.25.
        nextRun = r;
        r = CalcNextRun(s, nextRun, now);
        if (r == 0 || r <= nextRun) break;  // one-time plan, or a schedule that does not advance
    }
    return r;
}

std::string GetScheduleDescription(const TTaskSchedule& s) {
    std::string text;
    const std::string startDate = FormatShortDate(s.startDateTime);
    switch (s.plan) {
        case spFrequently:
            if (TimePart(s.period) == 0)
                text = Format("One time only, on %s at %s", {startDate, FormatLongTime(s.startDateTime)});
            else
                text = Format("Periodically, every %s, starting %s at %s",
                              {PeriodText(s.period), startDate, FormatLongTime(s.startDateTime)});
            break;
        case spDaily: {
            std::string when = s.dailyWhen == 0   ? "every day"
                               : s.dailyWhen == 1 ? "week days"
                                                  : "every " + std::to_string(s.dailyPeriod) + " day(s)";
            text = Format("Daily, at %s %s, starting %s", {FormatHourMinute(s.startDateTime), when, startDate});
            break;
        }
        case spWeekly: {
            std::string days;
            for (int d = 1; d <= 7; ++d)
                if (s.days[d]) days += (days.empty() ? "" : ",") + std::string(kShortDayNames[d]);
            char every[48];
            if (s.weeklyPeriod == 1)
                std::snprintf(every, sizeof every, "every week");
            else
                std::snprintf(every, sizeof every, "every %d weeks", s.weeklyPeriod);
            text = Format("Weekly, at %s on %s %s, starting %s",
                          {FormatHourMinute(s.startDateTime), days, every, FormatShortDate(s.startDate)});
            break;
        }
        case spMonthly: {
            std::string dayPart;
            if (s.monthPlan == 0) {
                char buf[32];
                std::snprintf(buf, sizeof buf, "every %d. day", s.monthDay);
                dayPart = buf;
            } else {
                // An ordinal or weekday outside the tables falls to the empty entry 0 instead of
                // reading past their end.
                const int ord = s.monthDay >= 1 && s.monthDay <= 5 ? s.monthDay : 0;
                const int wd = s.weekDay >= 1 && s.weekDay <= 7 ? s.weekDay : 0;
                dayPart = Format("on %s %s", {kWeekOrdinals[ord], kWeekDayNames[wd]});
            }
            std::string months;
            bool all = true;
            for (int m = 1; m <= 12; ++m) {
                if (s.months[m])
                    months += (months.empty() ? "" : ",") + std::string(kShortMonthNames[m]);
                else
                    all = false;
            }
            const std::string at = FormatHourMinute(s.startDateTime);
            text = all ? Format("Monthly, at %s %s of every month, starting %s",
                                {at, dayPart, FormatShortDate(s.startDate)})
                       : Format("Monthly, at %s %s of month %s, starting %s",
                                {at, dayPart, months, FormatShortDate(s.startDate)});
            break;
        }
        default:
            text = Format("One time only, on %s at %s", {startDate, FormatHourMinute(s.startDateTime)});
            break;
    }
    return text + ", " + (s.generateEvents ? "with occurrences" : "no occurrences");
}

}  // namespace engine
