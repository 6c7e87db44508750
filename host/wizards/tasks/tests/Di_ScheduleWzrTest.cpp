/*
 * Drives the schedule wizard against a test database and checks its pages, the schedule it builds
 * and the rows it stores. Tests move through the pages by calling the wizard's next, previous and
 * finish methods, or by clicking buttons while the registered entry point runs the form modally.
 * Values go from the controls into a TTaskSchedule, then into AMRTSK and AMRTSKCNF, and back
 * through a second wizard that must build the same schedule. Three Next steps lead from the intro
 * page to the finish page; a fourth stores the task.
 */
#include "host/wizards/tasks/Di_ScheduleWzr.h"

#include "host/engine/database/Dm_Main.h"
#include "host/engine/database/Un_DbLocalStruct.h"
#include "host/engine/database/Un_DbTime.h"
#include "host/engine/settings/Un_HostTime.h"
#include "host/engine/tasks/Un_TaskSetup.h"
#include "host/ui/frames/Di_GridWysiwygExport.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/tests/UiTestSupport.h"
#include "host/wizards/tasks/tests/TaskTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

namespace fs = std::filesystem;
using namespace wizards;

namespace {

// Turns a date-time counted in days into whole milliseconds, so that two doubles differing by
// rounding alone compare as equal integers.
std::int64_t Ms(double t) { return mrapi::DateTimeToMilliseconds(t); }

// Equal to the millisecond: stored start times pass through UTC and back.
void ExpectSameSchedule(const engine::TTaskSchedule& a, const engine::TTaskSchedule& b) {
    EXPECT_EQ(Ms(a.startDateTime), Ms(b.startDateTime));
    EXPECT_EQ(Ms(a.startDate), Ms(b.startDate));
    EXPECT_EQ(Ms(a.period), Ms(b.period));
    // The three time fields were compared above with millisecond tolerance. They are zeroed in
    // both copies so that the exact operator== judges the remaining fields; without this a
    // rounding difference in a time would fail the whole comparison.
    engine::TTaskSchedule x = a, y = b;
    x.startDateTime = y.startDateTime = x.startDate = y.startDate = x.period = y.period = 0;
    EXPECT_TRUE(x == y);
}

// Adds SQL shortcuts to the shared task fixture, which supplies the open database through Db() and
// the list of shown message boxes in boxes.
struct ScheduleFixture : tasktest::TaskDbFixture {
    // Reads the first column of the first row without checking that there is one, so it suits
    // aggregates such as COUNT and MAX, which return a row even for an empty table.
    std::int64_t Count(const std::string& sql) {
        SQLite::Statement q(Db().Db(), sql);
        q.executeStep();
        return q.getColumn(0).getInt64();
    }
    // Gives a missing row and a NULL column their own marker texts, so a failed comparison tells
    // them apart from each other and from an empty string.
    std::string Text(const std::string& sql) {
        SQLite::Statement q(Db().Db(), sql);
        if (!q.executeStep()) return "<no row>";
        return q.getColumn(0).isNull() ? "<null>" : q.getColumn(0).getString();
    }
    // Inserts an enabled task without any schedule parameters and returns its row id. MODE is 1
    // here while the wizard gives its own new tasks 0, which lets a test see that an update leaves
    // the column alone. The name is pasted into the SQL, so it must not contain a quote.
    std::int64_t AddTask(const std::string& name) {
        Db().Exec("INSERT INTO AMRTSK (NAME, DESCRIPTION, KIND, STATUS, ENABLED, NEXT_RUN, LAST_RUN, MODE) VALUES ('" +
                  name + "', 'old text', 0, 0, 1, '2030-01-01 10:00:00.000', '" + std::string(engine::kNeverTimeText) +
                  "', 1)");
        return Db().LastInsertId();
    }
};

// From the intro page to the plan page of the chosen plan.
void ToPlanPage(TDiScheduleWzr& w, int plan) {
    // Expects the wizard on its intro page. The step is called directly rather than through
    // BtnNext, so the button's enabled state plays no part here.
    w.acNextExecute();
    ASSERT_EQ(w.PCMain->currentWidget(), w.TSHowOften);
    // The plan index also decides the page that follows: 0 periodically, 1 daily, 2 weekly, 3
    // monthly, 4 once.
    w.RGTaskEx->SetItemIndex(plan);
    w.acNextExecute();
}

QDate Date(int y, int m, int d) { return QDate(y, m, d); }

}  // namespace

// Walks one wizard through the weekly and monthly pages and back, checking after each change which
// buttons and fields are enabled, and ends with a task that has no stored schedule.
TEST_F(ScheduleFixture, DefaultsAndNextEnabling) {
    TDiScheduleWzr w(Db());
    EXPECT_EQ(w.windowTitle(), "Task schedule setup");
    EXPECT_EQ(w.PCMain->currentWidget(), w.TSIntro);
    EXPECT_EQ(w.EdName->text(), "New task");
    EXPECT_FALSE(w.BtnPrev->isEnabled());
    EXPECT_TRUE(w.BtnNext->isEnabled());
    EXPECT_TRUE(w.BtnNext->isDefault());
    EXPECT_EQ(w.BtnNext->text(), "&Next >");
    EXPECT_EQ(w.RGTaskEx->ItemIndex(), 0);
    EXPECT_EQ(w.DTPPerFrequency->time(), QTime(1, 0));
    EXPECT_EQ(w.DTPPerStartDate->date(), QDate::currentDate());
    EXPECT_EQ(w.DTPDayStartTime->time().second(), 0);
    EXPECT_TRUE(w.RBEveryDay->isChecked());
    EXPECT_FALSE(w.SEDays->isEnabled());
    EXPECT_FALSE(w.LbDays->isEnabled());
    EXPECT_TRUE(w.RBAlways->isChecked());
    EXPECT_EQ(w.CBWeekOrder->currentText(), "first");
    EXPECT_EQ(w.CBWeekDay->currentText(), "Monday");
    EXPECT_FALSE(w.SEDay->isEnabled());
    // Check boxes are found by tag: 1 to 7 are Monday to Sunday, 11 to 22 are January to December,
    // that is 10 plus the month. Days start unchecked and months checked.
    for (int tag = 1; tag <= 7; ++tag) EXPECT_FALSE(w.CheckBoxByTag(tag)->isChecked()) << tag;
    for (int tag = 11; tag <= 22; ++tag) EXPECT_TRUE(w.CheckBoxByTag(tag)->isChecked()) << tag;
    EXPECT_EQ(w.CheckBoxByTag(7)->text(), "Su&nday");
    EXPECT_EQ(w.CheckBoxByTag(22)->text(), "&December");
    EXPECT_FALSE(w.ChBGenerate->isChecked());

    // An empty name holds the wizard on the intro page.
    w.EdName->clear();
    EXPECT_FALSE(w.BtnNext->isEnabled());
    w.EdName->setText("T");
    EXPECT_TRUE(w.BtnNext->isEnabled());

    // Weekly: Next waits for a day.
    ToPlanPage(w, 2);
    ASSERT_EQ(w.PCMain->currentWidget(), w.TSWeekly);
    EXPECT_FALSE(w.BtnNext->isEnabled());
    w.CheckBoxByTag(3)->click();
    EXPECT_TRUE(w.BtnNext->isEnabled());
    // A second click on the same day takes it out again, which leaves the week empty and must
    // block Next once more.
    w.CheckBoxByTag(3)->click();
    EXPECT_FALSE(w.BtnNext->isEnabled());

    // Monthly: unchecking every month disables Next.
    w.acPrevExecute();
    EXPECT_EQ(w.PCMain->currentWidget(), w.TSHowOften);
    w.RGTaskEx->SetItemIndex(3);
    w.acNextExecute();
    ASSERT_EQ(w.PCMain->currentWidget(), w.TSMonthly);
    EXPECT_TRUE(w.BtnNext->isEnabled());
    // The months start checked, so one click on each clears the whole year. Checking tag 15 (May)
    // afterwards shows that a single month is enough for Next.
    for (int tag = 11; tag <= 22; ++tag) w.CheckBoxByTag(tag)->click();
    EXPECT_FALSE(w.BtnNext->isEnabled());
    w.CheckBoxByTag(15)->click();
    EXPECT_TRUE(w.BtnNext->isEnabled());

    // The finish page renames Next; back again restores it.
    w.acNextExecute();
    EXPECT_EQ(w.PCMain->currentWidget(), w.TSFinish);
    EXPECT_EQ(w.BtnNext->text(), "Finish");
    EXPECT_EQ(w.LbTaskName->text(), "T");
    w.acPrevExecute();
    EXPECT_EQ(w.PCMain->currentWidget(), w.TSMonthly);
    EXPECT_EQ(w.BtnNext->text(), "&Next >");
    // Two steps back from the monthly page: first to the plan choice, then to the intro page,
    // where there is nothing to go back to.
    w.acPrevExecute();
    w.acPrevExecute();
    EXPECT_EQ(w.PCMain->currentWidget(), w.TSIntro);
    EXPECT_FALSE(w.BtnPrev->isEnabled());

    // The page radio buttons and the spin limits.
    w.RBEvery->click();
    EXPECT_TRUE(w.SEDays->isEnabled());
    EXPECT_TRUE(w.LbDays->isEnabled());
    w.RBWeekDays->click();
    EXPECT_FALSE(w.SEDays->isEnabled());
    w.RBDay->click();
    EXPECT_TRUE(w.SEDay->isEnabled());
    EXPECT_FALSE(w.CBWeekOrder->isEnabled());
    EXPECT_FALSE(w.CBWeekDay->isEnabled());
    // Values one below and one above the range must be pulled to the nearest limit: for SEDays, 1
    // becomes 2 and 32 becomes 31.
    const struct {
        QSpinBox* spin;
        int low, high;
    } spins[] = {{w.SEDays, 2, 31}, {w.SEWeeks, 1, 52}, {w.SEDay, 1, 31}};
    for (const auto& s : spins) {
        s.spin->setValue(s.low - 1);
        EXPECT_EQ(s.spin->value(), s.low);
        s.spin->setValue(s.high + 1);
        EXPECT_EQ(s.spin->value(), s.high);
    }

    // A task stored without any schedule opens with the defaults, not at 1899.
    const auto bare = AddTask("bare");
    TDiScheduleWzr b(Db());
    b.AcLoadSettingsExecute(static_cast<int>(bare));
    EXPECT_EQ(b.EdName->text(), "bare");
    EXPECT_EQ(b.RGTaskEx->ItemIndex(), 0);
    EXPECT_EQ(b.DTPPerStartDate->date(), QDate::currentDate());
    EXPECT_EQ(b.DTPPerFrequency->time(), QTime(1, 0));
}

TEST_F(ScheduleFixture, TimesTypedOverTheWholeTextAreTakenAsTyped) {
    TDiScheduleWzr w(Db());
    w.show();
    // Keyboard focus goes to a widget in the active window, so the wizard is shown and activated
    // before the editors receive keys.
    QApplication::setActiveWindow(&w);
    const struct {
        QTimeEdit* edit;
        const char* typed;
        QTime expected;
    } cases[] = {
        {w.DTPPerFrequency, "0:05:00", QTime(0, 5)},      {w.DTPPerFrequency, "12:05:00", QTime(12, 5)},
        {w.DTPPerFrequency, "2:30:15", QTime(2, 30, 15)}, {w.DTPPerStartTime, "07:30:15", QTime(7, 30, 15)},
        {w.DTPPerStartTime, "0:00:09", QTime(0, 0, 9)},  {w.DTPDayStartTime, "00:05", QTime(0, 5)},
        {w.DTPOnceStartTime, "23:59", QTime(23, 59)},
    };
    // Each case starts from 1:00, a value that none of the cases expects, so ignored keys or a
    // time left by the case before cannot pass as a success.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        c.edit->setTime(QTime(1, 0));
        c.edit->setFocus();
        c.edit->selectAll();
        for (const char* k = c.typed; *k; ++k) {
            // As a keyboard sends it: Shift goes down before the ":".
            if (*k == ':') QTest::keyPress(c.edit, Qt::Key_Shift);
            // Characters are sent one by one because the colon needs the Shift modifier and the
            // digits do not. The separate Shift press means that another key event arrives between
            // a digit and its separator, and the editor must not lose track of the section it has
            // just moved to.
            QTest::keyClicks(c.edit, QString(QChar(*k)), *k == ':' ? Qt::ShiftModifier : Qt::NoModifier);
            if (*k == ':') QTest::keyRelease(c.edit, Qt::Key_Shift);
        }
        EXPECT_EQ(c.edit->time(), c.expected);
    }
}

// Runs each plan through the whole cycle: fill the page, build the schedule, store it, read it
// from the database, and rebuild it from a second wizard's pages.
TEST_F(ScheduleFixture, PlansAreBuiltStoredAndLoadedBack) {
    // Dropping the fraction of the local time leaves today's midnight as a whole number of days,
    // the form in which the weekly and monthly plans keep their start date.
    const double today = std::floor(engine::UTCToLocalTime(engine::UTCNow()));
    // One plan to try: page is the index in the plan choice, fill sets the controls of that page,
    // check examines the built schedule, and descriptionStart is the fixed beginning of its text.
    struct Case {
        const char* name;
        int page;
        std::function<void(TDiScheduleWzr&)> fill;
        std::function<void(const engine::TTaskSchedule&)> check;
        const char* descriptionStart;
    };
    const Case cases[] = {
        {"periodically every 2:30:00", 0,
         [](TDiScheduleWzr& w) {
             w.DTPPerStartDate->setDate(Date(2031, 3, 1));
             w.DTPPerStartTime->setTime(QTime(10, 15, 20));
             w.DTPPerFrequency->setTime(QTime(2, 30, 0));
         },
         [](const engine::TTaskSchedule& s) {
             EXPECT_EQ(s.plan, engine::spFrequently);
             // Periods are fractions of a day: 2:30:00 is 2.5 hours, hence 2.5 / 24.
             EXPECT_EQ(Ms(s.period), Ms(2.5 / 24));
             EXPECT_EQ(Ms(s.startDateTime), Ms(mrapi::EncodeDateTime({2031, 3, 1, 10, 15, 20, 0})));
             // This plan keeps date and time together in startDateTime, so the separate startDate
             // stays 0.
             EXPECT_EQ(s.startDate, 0);
         },
         "Periodically, every 2 hour(s) 30 minute(s), starting "},
        {"a frequency of 0:00:00 gives once", 0,
         [](TDiScheduleWzr& w) {
             w.DTPPerStartDate->setDate(Date(2031, 4, 2));
             w.DTPPerStartTime->setTime(QTime(7, 45, 0));
             w.DTPPerFrequency->setTime(QTime(0, 0, 0));
         },
         [](const engine::TTaskSchedule& s) {
             // Repeating after no time at all is not a periodic plan, so a zero frequency turns
             // the choice into a one-time run at the same start.
             EXPECT_EQ(s.plan, engine::spOnce);
             EXPECT_EQ(Ms(s.startDateTime), Ms(mrapi::EncodeDateTime({2031, 4, 2, 7, 45, 0, 0})));
         },
         "One time only, on "},
        {"daily every 3 days", 1,
         [](TDiScheduleWzr& w) {
             w.DTPDayStartDate->setDate(Date(2031, 5, 6));
             w.DTPDayStartTime->setTime(QTime(6, 5));
             w.RBEvery->click();
             w.SEDays->setValue(3);
         },
         [](const engine::TTaskSchedule& s) {
             EXPECT_EQ(s.plan, engine::spDaily);
             // dailyWhen tells the daily choices apart: 2 is every so many days, with the count in
             // dailyPeriod, and 1, in the next case, is week days.
             EXPECT_EQ(s.dailyWhen, 2);
             EXPECT_EQ(s.dailyPeriod, 3);
             EXPECT_EQ(Ms(s.startDateTime), Ms(mrapi::EncodeDateTime({2031, 5, 6, 6, 5, 0, 0})));
         },
         "Daily, at 06:05 every 3 day(s), starting "},
        {"daily on week days", 1, [](TDiScheduleWzr& w) { w.RBWeekDays->click(); },
         [](const engine::TTaskSchedule& s) { EXPECT_EQ(s.dailyWhen, 1); }, "Daily, at "},
        {"weekly on Monday and Sunday every 2 weeks", 2,
         [](TDiScheduleWzr& w) {
             w.DTPWeekStartTime->setTime(QTime(22, 10));
             w.SEWeeks->setValue(2);
             w.CheckBoxByTag(1)->click();
             w.CheckBoxByTag(7)->click();
         },
         [today](const engine::TTaskSchedule& s) {
             EXPECT_EQ(s.plan, engine::spWeekly);
             EXPECT_EQ(s.weeklyPeriod, 2);
             // A weekly start holds just the time of day, so its date part is day zero,
             // 1899-12-30: 22:10 is stored as about 0.9236. The date from which the plan counts
             // goes into startDate instead.
             EXPECT_EQ(Ms(s.startDateTime), Ms(mrapi::EncodeDateTime({1899, 12, 30, 22, 10, 0, 0})));
             EXPECT_EQ(s.startDate, today);
             // Index 0 is unused; 1 to 7 match the check box tags, so Monday and Sunday set the
             // entries 1 and 7.
             const std::array<bool, 8> days{false, true, false, false, false, false, false, true};
             EXPECT_EQ(s.days, days);
         },
         "Weekly, at 22:10 on "},
        {"monthly on the last Sunday of January and December", 3,
         [](TDiScheduleWzr& w) {
             w.DTPMonStartTime->setTime(QTime(3, 0));
             w.RBAlways->click();
             w.CBWeekOrder->setCurrentText("last");
             w.CBWeekDay->setCurrentText("Sunday");
             // Clears February to November (tags 12 to 21) from a year that starts fully checked,
             // leaving January and December.
             for (int tag = 12; tag <= 21; ++tag) w.CheckBoxByTag(tag)->click();
         },
         [today](const engine::TTaskSchedule& s) {
             EXPECT_EQ(s.plan, engine::spMonthly);
             EXPECT_EQ(s.monthPlan, 1);
             // With monthPlan 1 monthDay holds the position of the weekday in the month, and
             // "last" is stored as 5. With monthPlan 0, as in the next case, the same field is a
             // plain day number.
             EXPECT_EQ(s.monthDay, 5);
             EXPECT_EQ(s.weekDay, 7);
             // Below 1 means that there is no date part, just a time of day, as in the weekly
             // plan.
             EXPECT_LT(s.startDateTime, 1);
             EXPECT_EQ(s.startDate, today);
             std::array<bool, 13> months{};
             months[1] = months[12] = true;
             EXPECT_EQ(s.months, months);
         },
         "Monthly, at 03:00 on last Sunday of month Jan"},
        {"monthly on day 15 of every month", 3,
         [](TDiScheduleWzr& w) {
             w.RBDay->click();
             w.SEDay->setValue(15);
         },
         [](const engine::TTaskSchedule& s) {
             EXPECT_EQ(s.monthPlan, 0);
             EXPECT_EQ(s.monthDay, 15);
         },
         "Monthly, at "},
        {"once", 4,
         [](TDiScheduleWzr& w) {
             w.DTPOnceStartDate->setDate(Date(2032, 1, 31));
             w.DTPOnceStartTime->setTime(QTime(23, 59));
         },
         [](const engine::TTaskSchedule& s) {
             EXPECT_EQ(s.plan, engine::spOnce);
             EXPECT_EQ(Ms(s.startDateTime), Ms(mrapi::EncodeDateTime({2032, 1, 31, 23, 59, 0, 0})));
         },
         "One time only, on "},
    };
    // A new wizard for each case keeps the controls of one plan from leaking into the next, and
    // each run inserts its own task row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TDiScheduleWzr w(Db());
        w.EdName->setText(c.name);
        w.EdDescription->setText("about it");
        // Must come before fill, since the step onto the plan page belongs to the chosen index and
        // the controls are then set on the page being shown.
        ToPlanPage(w, c.page);
        c.fill(w);
        uitest::SavePicture(&w, QString("schedule_page%1").arg(c.page));
        w.acNextExecute();
        uitest::SavePicture(&w, "schedule_finish");
        ASSERT_EQ(w.PCMain->currentWidget(), w.TSFinish);
        const engine::TTaskSchedule built = w.Schedule();
        EXPECT_EQ(built.version, 1);
        c.check(built);
        EXPECT_EQ(w.LbSchedule->text().toStdString(), engine::GetScheduleDescription(built));
        // Compares the start and the end of the text separately, because the part between them can
        // hold the current date.
        EXPECT_TRUE(w.LbSchedule->text().startsWith(c.descriptionStart)) << w.LbSchedule->text().toStdString();
        EXPECT_TRUE(w.LbSchedule->text().endsWith(", no occurrences"));
        // The label must follow the check box at once, without leaving the finish page. built was
        // taken before this click, so later comparisons use w.Schedule(), which includes the
        // changed flag.
        w.ChBGenerate->click();
        EXPECT_TRUE(w.Schedule().generateEvents);
        EXPECT_TRUE(w.LbSchedule->text().endsWith(", with occurrences"));

        w.acNextExecute();  // Finish
        EXPECT_EQ(w.result(), QDialog::Accepted);
        const int id = w.TaskId();
        ASSERT_GT(id, 0);
        const std::string where = " FROM AMRTSK WHERE ID_TSK=" + std::to_string(id);
        EXPECT_EQ(Text("SELECT NAME" + where), c.name);
        EXPECT_EQ(Text("SELECT DESCRIPTION" + where), "about it");
        // Weekly and monthly plans have no complete first date, so NEXT_RUN gets the "never" text.
        // The other plans store their local start converted to UTC.
        const bool timeOnly = built.plan == engine::spWeekly || built.plan == engine::spMonthly;
        EXPECT_EQ(Text("SELECT NEXT_RUN" + where),
                  timeOnly ? std::string(engine::kNeverTimeText)
                           : engine::TimeToDbText(engine::LocalTimeToUTC(built.startDateTime)));
        ExpectSameSchedule(engine::LoadTaskSchedule(Db(), id), w.Schedule());

        // Loaded back, the pages build the same schedule again.
        TDiScheduleWzr again(Db());
        again.AcLoadSettingsExecute(id);
        EXPECT_EQ(again.PCMain->currentWidget(), again.TSIntro);
        EXPECT_EQ(again.EdName->text(), c.name);
        EXPECT_EQ(again.EdDescription->text(), "about it");
        EXPECT_TRUE(again.ChBGenerate->isChecked());
        // Three steps without touching a control: intro, plan choice, plan page, finish. The
        // schedule compared below therefore comes purely from what loading put into the pages.
        again.acNextExecute();
        again.acNextExecute();
        again.acNextExecute();
        ASSERT_EQ(again.PCMain->currentWidget(), again.TSFinish);
        ExpectSameSchedule(again.Schedule(), w.Schedule());
    }
}

TEST_F(ScheduleFixture, NewTaskGetsItsInsertedRowsId) {
    // Another row appears right after ours (as a second writer's would):
    // the highest id is then not ours.
    Db().Exec("CREATE TRIGGER second_writer AFTER INSERT ON AMRTSK WHEN NEW.NAME='mine' BEGIN "
              "INSERT INTO AMRTSK (NAME, STATUS, ENABLED, NEXT_RUN, MODE) VALUES ('theirs', 0, 1, 0, 0); END");
    // Goes through the registered entry point, as a caller elsewhere in the program would; an
    // argument of -1 asks for a new task.
    auto entry = ui::TEntryPoints::Instance().Get<int(int)>(ui::ep::kEditSchedule);
    ASSERT_TRUE(entry);
    // Has to be queued before the entry is called, because the entry blocks in the modal form
    // until this function has closed it.
    uitest::OnNextModal([](QWidget* d) {
        auto* w = qobject_cast<TDiScheduleWzr*>(d);
        ASSERT_NE(w, nullptr);
        w->EdName->setText("mine");
        for (int i = 0; i < 3; ++i) w->BtnNext->click();
        ASSERT_EQ(w->BtnNext->text(), "Finish");
        w->BtnNext->click();
    });
    const int id = entry(-1);
    EXPECT_EQ(Text("SELECT NAME FROM AMRTSK WHERE ID_TSK=" + std::to_string(id)), "mine");
    // The trigger's row has the higher id. SQLite restores the last insert id when a trigger ends,
    // so that value still names our row while MAX names the other one.
    EXPECT_NE(id, Count("SELECT MAX(ID_TSK) FROM AMRTSK"));
    const std::string where = " FROM AMRTSK WHERE ID_TSK=" + std::to_string(id);
    EXPECT_EQ(Text("SELECT STATUS" + where), "0");
    EXPECT_EQ(Text("SELECT ENABLED" + where), "1");
    EXPECT_EQ(Text("SELECT MODE" + where), "0");
    EXPECT_EQ(Text("SELECT LAST_RUN" + where), engine::kNeverTimeText);
    EXPECT_EQ(Text("SELECT KIND" + where), "<null>");
    EXPECT_EQ(Text("SELECT VAL_TYPE1" + where), "1");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRTSKCNF WHERE ID_TSK=" + std::to_string(id)), 6);
    EXPECT_TRUE(boxes.empty());
}

// Goes as far as the finish page with changed values and closes there, once for a new task and
// once for a stored one. The database must look the same after both.
TEST_F(ScheduleFixture, ClosingWritesNothing) {
    const std::int64_t id = AddTask("kept");
    engine::TTaskSchedule old;
    old.version = 1;
    old.plan = engine::spOnce;
    old.startDateTime = mrapi::EncodeDateTime({2030, 1, 1, 11, 0, 0, 0});
    engine::SaveTaskSchedule(Db(), id, old);
    const auto before = Count("SELECT COUNT(*) FROM AMRTSKCNF");
    auto entry = ui::TEntryPoints::Instance().Get<int(int)>(ui::ep::kEditSchedule);
    ASSERT_TRUE(entry);
    // The new-task run comes first; the row count of 1 checked after each run is the row from
    // AddTask.
    for (const int taskId : {-1, static_cast<int>(id)}) {
        SCOPED_TRACE(taskId);
        uitest::OnNextModal([](QWidget* d) {
            auto* w = qobject_cast<TDiScheduleWzr*>(d);
            ASSERT_NE(w, nullptr);
            w->EdName->setText("changed");
            w->BtnNext->click();
            w->RGTaskEx->SetItemIndex(1);
            w->BtnNext->click();
            w->BtnNext->click();
            ASSERT_EQ(w->PCMain->currentWidget(), w->TSFinish);
            w->BtnClose->click();
        });
        // -1 is the entry's answer for a form closed without Finish, also when it was opened for
        // an existing id.
        EXPECT_EQ(entry(taskId), -1);
        EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRTSK"), 1);
        EXPECT_EQ(Text("SELECT NAME FROM AMRTSK"), "kept");
        EXPECT_EQ(Text("SELECT NEXT_RUN FROM AMRTSK"), "2030-01-01 10:00:00.000");
        EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRTSKCNF"), before);
        // Parameter 4 holds the plan: 4 for the stored one-time plan, although the form had been
        // switched to daily.
        EXPECT_EQ(Text("SELECT PARAMVALUE FROM AMRTSKCNF WHERE PARAMNO=4"), "4");
    }
}

// Changes a stored task from daily every 5 days to weekly on Friday, and checks both what must be
// replaced and what must survive.
TEST_F(ScheduleFixture, RetimingAnExistingTaskToWeeklyStoresNextRunZero) {
    const std::int64_t id = AddTask("old name");
    engine::TTaskSchedule old;
    old.version = 1;
    old.plan = engine::spDaily;
    old.startDateTime = mrapi::EncodeDateTime({2030, 1, 1, 11, 0, 0, 0});
    old.dailyWhen = 2;
    old.dailyPeriod = 5;
    engine::SaveTaskSchedule(Db(), id, old);
    // The retry count belongs to the task but not to its schedule, so it serves as a value that
    // saving the schedule must not wipe out.
    engine::SaveTaskRetryCount(Db(), id, 4);

    TDiScheduleWzr w(Db());
    w.AcLoadSettingsExecute(static_cast<int>(id));
    EXPECT_EQ(w.EdName->text(), "old name");
    EXPECT_EQ(w.RGTaskEx->ItemIndex(), 1);
    EXPECT_TRUE(w.RBEvery->isChecked());
    EXPECT_TRUE(w.SEDays->isEnabled());
    EXPECT_EQ(w.SEDays->value(), 5);
    EXPECT_EQ(w.DTPDayStartDate->date(), Date(2030, 1, 1));
    EXPECT_EQ(w.DTPDayStartTime->time(), QTime(11, 0));
    w.EdName->setText("new name");
    ToPlanPage(w, 2);
    w.CheckBoxByTag(5)->click();
    w.acNextExecute();
    w.acNextExecute();
    EXPECT_EQ(w.result(), QDialog::Accepted);
    EXPECT_EQ(w.TaskId(), id);
    // The existing row is updated in place: still one row, under the same id.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRTSK"), 1);
    EXPECT_EQ(Text("SELECT NAME FROM AMRTSK"), "new name");
    EXPECT_EQ(Text("SELECT NEXT_RUN FROM AMRTSK"), engine::kNeverTimeText);
    EXPECT_EQ(Text("SELECT MODE FROM AMRTSK"), "1");  // not the wizard's column
    EXPECT_EQ(Text("SELECT PARAMVALUE FROM AMRTSKCNF WHERE PARAMNO=4"), "2");
    // Saving has to leave no rows with these numbers for a weekly plan; writing new values over
    // old rows would not be enough if such rows existed.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRTSKCNF WHERE PARAMNO IN (6, 7)"), 0);
    EXPECT_EQ(engine::LoadTaskRetryCount(Db(), id), 4);
}

// Covers a task id without a row at two moments: when the form is opened, and when Finish tries to
// update the row.
TEST_F(ScheduleFixture, MissingTaskRowRaises) {
    auto entry = ui::TEntryPoints::Instance().Get<int(int)>(ui::ep::kEditSchedule);
    ASSERT_TRUE(entry);
    try {
        // No modal handler is queued, because the exception has to come before the form opens; a
        // form that did open would wait here for a user.
        entry(42);
        FAIL() << "no exception";
    } catch (const EDiScheduleWzrException& e) {
        EXPECT_STREQ(e.what(), "Internal error - IdTsk is invalid (42)");
    }
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // Gone between load and Finish: rolled back, shown, the form stays open.
    const std::int64_t id = AddTask("doomed");
    TDiScheduleWzr w(Db());
    w.AcLoadSettingsExecute(static_cast<int>(id));
    ToPlanPage(w, 0);
    w.acNextExecute();
    // Removes the row while the wizard is already on the finish page with the task loaded.
    Db().Exec("DELETE FROM AMRTSK");
    const std::string text = "Internal error - IdTsk is invalid (" + std::to_string(id) + ")";
    try {
        // Called directly, the method lets the exception through to the test. The click further
        // down takes the same path through the button, where the error ends up in a message box
        // instead.
        w.acFinishExecute();
        FAIL() << "no exception";
    } catch (const EDiScheduleWzrException& e) {
        EXPECT_EQ(e.what(), text);
    }
    // AddTask stored no parameters, so any row here would be left over from the failed save. The
    // connection must also be out of its transaction, or the next save would start inside it.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRTSKCNF"), 0);
    EXPECT_FALSE(Db().InTransaction());
    w.BtnNext->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].toStdString(), text);
    EXPECT_NE(w.result(), QDialog::Accepted);
    EXPECT_EQ(w.PCMain->currentWidget(), w.TSFinish);
}
