// The schedule of a task and when it runs next. Times here are local
// date-times (days since 1899-12-30, the fraction being the time of day);
// storage converts them to UTC. Pure functions: no clock is read except
// through the "now" argument.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace engine {

enum TSchedulePlan : std::uint8_t {
    spFrequently = 0,
    spDaily = 1,
    spWeekly = 2,
    spMonthly = 3,
    spOnce = 4,
};

struct TTaskSchedule {
    std::int32_t version = 0;
    double startDateTime = 0;  // weekly and monthly: a time of day only
    double startDate = 0;      // shown in the text of weekly and monthly plans
    bool generateEvents = false;
    std::uint8_t plan = spFrequently;
    // spFrequently
    double period = 0;  // fraction of a day
    // spDaily: 0 every day, 1 week days, 2 every N days
    std::uint8_t dailyWhen = 0;
    std::int32_t dailyPeriod = 0;
    // spWeekly: days[1..7] Monday..Sunday
    std::int32_t weeklyPeriod = 0;
    std::array<bool, 8> days{};
    // spMonthly: months[1..12]; monthPlan 0 a fixed day, 1 the n-th weekday
    std::array<bool, 13> months{};
    std::uint8_t monthPlan = 0;
    std::int32_t monthDay = 0;  // day of month, or week ordinal 1..5 (5 = last)
    std::int32_t weekDay = 0;   // 1..7 Monday..Sunday
    bool operator==(const TTaskSchedule&) const = default;
};

// Weekday of a date-time: 1 Monday .. 7 Sunday.
int DayOfTheWeek(double dateTime);

// The run that follows nextRun by the schedule; 0 for a one-time plan (or a
// schedule without any day or month checked). "now" is the local time now.
double CalcNextRun(const TTaskSchedule& schedule, double nextRun, double now);

// The first run that is not in the past. "nextRun" is updated as the task's
// own NextRun is: to the last value passed in the loop.
double AdvanceNextRun(const TTaskSchedule& schedule, bool idle, double& nextRun, double now);

// The schedule in words, for the task list.
std::string GetScheduleDescription(const TTaskSchedule& schedule);

}  // namespace engine
