/*
 * Checks the date arithmetic and the wording of task schedules without a database or the system
 * clock: the current time is passed in, so results are the same on any day. Small builders fill a
 * TTaskSchedule for one plan, and the tests hand it to CalcNextRun for a single step, to
 * AdvanceNextRun for catching up with the present, or to GetScheduleDescription for its text.
 * Times are doubles counting days from 1899-12-30, with the time of day as the fraction, and 0 as
 * a next run means that there is none.
 */
#include "host/engine/tasks/Un_TaskSchedule.h"

#include <gtest/gtest.h>

#include "framework/Un_MrapiDateTime.h"

using namespace engine;

namespace {

double At(int y, int mo, int d, int h = 0, int mi = 0) { return mrapi::EncodeDateTime({y, mo, d, h, mi, 0, 0}); }
// A bare fraction of a day without a date, used both as a time of day and as a period: 0:15 is 15
// / 1440, about 0.0104.
double TimeOnly(int h, int mi) { return (h * 60 + mi) / 1440.0; }

// Weekdays are used as indexes directly, 1 for Monday to 7 for Sunday, the numbering that
// DayOfTheWeek returns. An empty list gives a plan that can never find a next run.
TTaskSchedule Weekly(std::initializer_list<int> days, int period) {
    TTaskSchedule s;
    s.version = 1;
    s.plan = spWeekly;
    s.weeklyPeriod = period;
    for (int d : days) s.days[d] = true;
    return s;
}

// The meaning of day depends on plan. With plan 0 it is the day of the month; with plan 1 it is
// the occurrence of weekDay, where 5 stands for the last one, so 1, 5, 5 is the last Friday and 1,
// 2, 2 the second Tuesday.
TTaskSchedule Monthly(std::initializer_list<int> months, int plan, int day, int weekDay = 0) {
    TTaskSchedule s;
    s.version = 1;
    s.plan = spMonthly;
    s.monthPlan = static_cast<std::uint8_t>(plan);
    s.monthDay = day;
    s.weekDay = weekDay;
    for (int m : months) s.months[m] = true;
    return s;
}

TTaskSchedule AllMonths(int plan, int day, int weekDay = 0) {
    return Monthly({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, plan, day, weekDay);
}

// The value of when selects the kind of day: 0 steps by one day, 1 by week days, so Friday the
// 25th leads to Monday the 28th, and 2 by the given period in days.
TTaskSchedule Daily(int when, int period = 0) {
    TTaskSchedule s;
    s.plan = spDaily;
    s.dailyWhen = static_cast<std::uint8_t>(when);
    s.dailyPeriod = period;
    return s;
}

TTaskSchedule WithStart(TTaskSchedule s, double start) {
    s.startDateTime = start;
    return s;
}

}  // namespace

TEST(TaskSchedule, NextRunOfEveryPlan) {
    const double now = At(2026, 12, 21, 10, 0);  // a Monday
    TTaskSchedule every15;
    every15.plan = spFrequently;
    every15.period = TimeOnly(0, 15);
    TTaskSchedule once;
    once.plan = spOnce;
    once.startDateTime = At(2026, 12, 24, 12, 0);

    // A nextRun of 0 stands for a task that has no run yet, and the search then starts from now.
    // In the first row the base is Wednesday, December 23: no checked day is left in that week, so
    // its Monday, the 21st, moves on by 14 days to January 4.
    const struct {
        const char* name;
        TTaskSchedule schedule;
        double nextRun;
        double expected;
    } cases[] = {
        {"weekly Mon+Wed every 2 weeks after a Wednesday", Weekly({1, 3}, 2), At(2026, 12, 23, 8, 0),
         At(2027, 1, 4, 8, 0)},
        {"weekly Mon+Wed after a Monday stays in the week", Weekly({1, 3}, 2), At(2026, 12, 21, 8, 0),
         At(2026, 12, 23, 8, 0)},
        {"weekly created today: today counts although its time has passed",
         WithStart(Weekly({1}, 1), TimeOnly(8, 0)), 0, At(2026, 12, 21, 8, 0)},
        {"weekly created today, only earlier weekday checked", WithStart(Weekly({7}, 1), TimeOnly(8, 0)), 0,
         At(2026, 12, 27, 8, 0)},
        {"monthly day 31 with only April: the 24th", Monthly({4}, 0, 31), At(2026, 12, 21, 6, 0),
         At(2027, 4, 24, 6, 0)},
        {"monthly last Friday in a month with five", AllMonths(1, 5, 5), At(2026, 12, 31, 9, 0),
         At(2027, 1, 29, 9, 0)},
        {"monthly last Friday in a month with four", AllMonths(1, 5, 5), At(2027, 1, 29, 9, 0),
         At(2027, 2, 26, 9, 0)},
        {"monthly second Tuesday", AllMonths(1, 2, 2), At(2027, 1, 29, 9, 0), At(2027, 2, 9, 9, 0)},
        {"monthly created today on today's day: next month", WithStart(AllMonths(0, 21), TimeOnly(9, 0)), 0,
         At(2027, 1, 21, 9, 0)},
        {"monthly created today on a later day: this month", WithStart(AllMonths(0, 28), TimeOnly(9, 0)), 0,
         At(2026, 12, 28, 9, 0)},
        {"daily week days from a Friday", Daily(1), At(2026, 12, 25, 7, 0), At(2026, 12, 28, 7, 0)},
        {"daily week days from a Saturday", Daily(1), At(2026, 12, 26, 7, 0), At(2026, 12, 27, 7, 0)},
        {"daily every 3 days", Daily(2, 3), At(2026, 12, 21, 7, 0), At(2026, 12, 24, 7, 0)},
        {"daily keeps the wall-clock time across a daylight-saving change", Daily(0), At(2027, 3, 27, 2, 30),
         At(2027, 3, 28, 2, 30)},
        {"the later of next run and start is the base", WithStart(Daily(0), At(2027, 2, 1, 6, 0)),
         At(2026, 12, 21, 7, 0), At(2027, 2, 2, 6, 0)},
        {"frequently", every15, At(2026, 12, 21, 9, 0), At(2026, 12, 21, 9, 15)},
        {"one time only", once, 0, 0},
        {"weekly without any day", Weekly({}, 1), At(2026, 12, 21, 8, 0), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The tolerance of 1e-6 days is just under a tenth of a second, enough for rounding in
        // fractions such as 15 / 1440 but far below a minute.
        EXPECT_NEAR(CalcNextRun(c.schedule, c.nextRun, now), c.expected, 1e-6);
    }
}

// The next run is passed by reference and moves along: it ends at the latest run not after now,
// and the return value is the one that follows. From December 1, 00:00 to 10:00 on the 21st lie
// 1960 quarter hours, so at 10:07 the results are 10:00 and 10:15.
TEST(TaskSchedule, AdvanceSkipsRunsInThePast) {
    const double now = At(2026, 12, 21, 10, 7);
    TTaskSchedule every15;
    every15.plan = spFrequently;
    every15.period = TimeOnly(0, 15);
    double nextRun = At(2026, 12, 1, 0, 0);
    EXPECT_NEAR(AdvanceNextRun(every15, false, nextRun, now), At(2026, 12, 21, 10, 15), 1e-6);
    EXPECT_NEAR(nextRun, At(2026, 12, 21, 10, 0), 1e-6);

    double future = At(2026, 12, 22, 0, 0);
    EXPECT_EQ(AdvanceNextRun(every15, true, future, now), future);  // an idle task keeps a future run

    TTaskSchedule once;
    once.plan = spOnce;
    once.startDateTime = At(2026, 12, 1, 12, 0);
    double onceRun = At(2026, 12, 1, 12, 0);
    // The single step of a one-time plan already gives 0. The catching up has to end there,
    // because 0 also lies before now and would otherwise count as overdue.
    EXPECT_EQ(AdvanceNextRun(once, true, onceRun, now), 0);  // stops after one step
}

TEST(TaskSchedule, WeekdaysAndDescriptions) {
    EXPECT_EQ(DayOfTheWeek(At(2026, 12, 21)), 1);
    // A minute before midnight still belongs to Sunday: the fraction of the day must not round the
    // date up to Monday.
    EXPECT_EQ(DayOfTheWeek(At(2026, 12, 27, 23, 59)), 7);
    EXPECT_EQ(DayOfTheWeek(0), 6);  // 1899-12-30, a Saturday

    // Weekly and monthly plans take the time from startDateTime and the date from startDate, so
    // both are set. The periodic and daily plans further down take date and time from
    // startDateTime alone.
    TTaskSchedule w = Weekly({1, 3}, 2);
    w.startDateTime = TimeOnly(8, 5);
    w.startDate = At(2026, 12, 21);
    w.generateEvents = true;
    EXPECT_EQ(GetScheduleDescription(w), "Weekly, at 08:05 on Mon,Wed every 2 weeks, starting 12/21/26, with occurrences");

    TTaskSchedule m = Monthly({1, 4}, 1, 5, 5);
    m.startDateTime = TimeOnly(9, 0);
    m.startDate = At(2026, 12, 21);
    EXPECT_EQ(GetScheduleDescription(m),
              "Monthly, at 09:00 on last Friday of month Jan#1,Apr#1, starting 12/21/26, no occurrences");

    TTaskSchedule f;
    f.plan = spFrequently;
    f.period = TimeOnly(1, 30);
    f.startDateTime = At(2026, 12, 21, 10, 0);
    EXPECT_EQ(GetScheduleDescription(f),
              "Periodically, every 1 hour(s) 30 minute(s), starting 12/21/26 at 10:00:00, no occurrences");

    TTaskSchedule d = Daily(2, 3);
    d.startDateTime = At(2026, 12, 21, 6, 0);
    EXPECT_EQ(GetScheduleDescription(d), "Daily, at 06:00 every 3 day(s), starting 12/21/26, no occurrences");
}
