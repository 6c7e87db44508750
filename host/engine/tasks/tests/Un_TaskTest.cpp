/*
 * Exercises how a task is saved, loaded and deleted against a real SQLite database in a temporary
 * folder. The tests look at both sides: the raw rows that Save writes, and the object that Load
 * builds from rows, including rows inserted by hand. The fixture installs a log file manager and a
 * notifier as globals, because loading a task opens its log and changes are announced to the main
 * form. Both are taken back before the objects behind them go away.
 */
#include "host/engine/tasks/Un_Task.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <mutex>

#include "framework/Mrapi.h"
#include "framework/Un_MrapiDateTime.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbLocalStruct.h"
#include "host/engine/logs/Un_LogFileManager.h"
#include "host/engine/base/Un_Messages.h"

using namespace engine;

namespace {

// Stands in for the main form and keeps the posted messages in order, so a test can look at the
// last one. The lock keeps the vector intact if posts come from more than one thread.
class TRecordingNotifier : public IMainFormNotifier {
public:
    void PostMessage(std::uint32_t msg, std::intptr_t w, std::intptr_t l) override {
        std::lock_guard lock(m);
        posted.push_back({msg, w, l});
    }
    void RemovePendingMessages(TWindowHandle, std::uint32_t) override {}
    struct Post {
        std::uint32_t msg;
        std::intptr_t w, l;
    };
    std::mutex m;
    std::vector<Post> posted;
};

class Tasks : public ::testing::Test {
protected:
    void SetUp() override {
        // Fixes the time zone, since next runs are stored in UTC and checked as text; tzset makes
        // the C library take up the new value.
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        char tmpl[] = "/tmp/vtrtskXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        folder_ = tmpl;
        // The tables must exist before the connection below is opened on the same folder.
        ASSERT_TRUE(CreateDatabaseStructure(folder_));
        db_ = std::make_unique<TDbConnection>("SeTest", "DbTest", folder_);
        SetLogFileManager(std::make_shared<TLogFileManager>(1000));
        SetMainFormNotifier(&notifier_);
    }
    void TearDown() override {
        // The notifier is a member of this fixture, so the global pointer is cleared before the
        // fixture is destroyed. The connection is closed before its folder is removed.
        SetMainFormNotifier(nullptr);
        SetLogFileManager(nullptr);
        db_.reset();
        std::filesystem::remove_all(folder_);
    }
    int Count(const std::string& sql) {
        SQLite::Statement q(db_->Db(), sql);
        q.executeStep();
        return q.getColumn(0).getInt();
    }
    // Returns "name=value" for a parameter number, or an empty string when no such row exists. It
    // does not filter by task, so it suits tests with a single task in the database.
    std::string Param(int no) {
        SQLite::Statement q(db_->Db(), "SELECT PARAMNAME || '=' || PARAMVALUE FROM AMRTSKCNF WHERE PARAMNO=?");
        q.bind(1, no);
        return q.executeStep() ? q.getColumn(0).getString() : "";
    }

    std::filesystem::path folder_;
    std::unique_ptr<TDbConnection> db_;
    TRecordingNotifier notifier_;
};

// Monday and Wednesday of every second week at 08:00. startDateTime holds just the time of day, 8
// / 24, while the date is kept in startDate.
TTaskSchedule WeeklySchedule() {
    TTaskSchedule s;
    s.version = 1;
    s.plan = spWeekly;
    s.weeklyPeriod = 2;
    s.days[1] = s.days[3] = true;
    s.startDateTime = 8.0 / 24;
    s.startDate = mrapi::EncodeDateTime({2026, 12, 21, 0, 0, 0, 0});
    s.generateEvents = true;
    return s;
}

}  // namespace

// Follows one task through a complete round trip and also checks the stored text, because two
// matching mistakes in Save and Load would cancel out if only the loaded object were compared.
TEST_F(Tasks, SavedTaskLoadsBackWithItsParameters) {
    TTask task;
    task.SetName("Morning read");
    task.SetDescription("All water meters");
    task.SetMode(osGroupings);
    task.SetReadoutType(1);
    task.SetReadoutModes(2, 1, 0);
    task.SetSchedule(WeeklySchedule());
    task.SetRetryCount(3);
    task.SetNextRun(mrapi::EncodeDateTime({2026, 12, 23, 8, 0, 0, 0}));
    TExportSetup exp;
    exp.enabled = true;
    exp.exportType = etText;
    exp.columnDelimiter = "\t";
    exp.fileName = "/tmp/out";
    exp.exportId = 4;
    task.SetExportSetup(exp);
    task.Save(*db_, true);
    EXPECT_EQ(task.GetId(), 1);
    ASSERT_FALSE(notifier_.posted.empty());
    EXPECT_EQ(notifier_.posted.back().msg, WM_AMR_DATACHANGED);
    EXPECT_EQ(notifier_.posted.back().w, okTasks);
    // The last value of the message is the id of the saved task, so the receiver knows which one
    // changed.
    EXPECT_EQ(notifier_.posted.back().l, 1);

    // Stored forms: UTC times, dot floats, day flags Monday first, "TAB".
    EXPECT_EQ(Param(9), "Weekly: Days=1010000");
    EXPECT_EQ(Param(15), "Generate Task Occurrences=True");
    EXPECT_EQ(Param(67), "Column delimiter=TAB");
    EXPECT_EQ(Param(33), "Log file name=AMRTSKLOG1.log");
    EXPECT_EQ(Param(5), "");  // only the plan's own parameters
    SQLite::Statement q(db_->Db(), "SELECT NEXT_RUN FROM AMRTSK WHERE ID_TSK=1");
    ASSERT_TRUE(q.executeStep());
    // 08:00 in Berlin is 07:00 UTC in December, one hour less; in summer the difference would be
    // two.
    EXPECT_EQ(q.getColumn(0).getString(), "2026-12-23 07:00:00.000");

    TTask loaded;
    loaded.Load(*db_, 1);
    EXPECT_EQ(loaded.GetName(), "Morning read");
    EXPECT_EQ(loaded.GetMode(), osGroupings);
    EXPECT_EQ(loaded.GetReadoutModes(), MrapiPackReadoutModes(2, 1, 0));
    EXPECT_EQ(loaded.GetSchedule(), WeeklySchedule());
    EXPECT_EQ(loaded.GetExportSetup(), exp);
    EXPECT_EQ(loaded.GetRetryCount(), 3);
    EXPECT_NEAR(loaded.GetNextRun(), mrapi::EncodeDateTime({2026, 12, 23, 8, 0, 0, 0}), 1e-8);
    EXPECT_GE(loaded.GetLogHandle(), 0);
    // December 23 is the Wednesday of its week, so the two-week plan goes on to Monday, January 4,
    // at the same time of day.
    EXPECT_NEAR(loaded.CalcNextRun(), mrapi::EncodeDateTime({2027, 1, 4, 8, 0, 0, 0}), 1e-8);
}

// The rows are written by hand in an older layout without parameter 33. Load has to make up the
// log file name from the id and also store it, which the second check on the table proves.
TEST_F(Tasks, LoadFillsTheMissingLogNameAndReadsTheFirstExportLayout) {
    db_->Exec("INSERT INTO AMRTSK (NAME, KIND, STATUS, ENABLED, NEXT_RUN, MODE) VALUES ('old', 0, 0, 1, "
              "'1899-12-30 00:00:00.000', 0)");
    db_->Exec("INSERT INTO AMRTSKCNF VALUES (1, 52, 'Export type', '6')");
    db_->Exec("INSERT INTO AMRTSKCNF VALUES (1, 67, 'Column delimiter', ';')");
    TTask task;
    task.Load(*db_, 1);
    EXPECT_EQ(task.GetLogFileName(), "AMRTSKLOG1.log");
    EXPECT_EQ(Param(33), "Log file name=AMRTSKLOG1.log");
    EXPECT_EQ(task.GetExportSetup().exportType, etText);
    // In this layout the export type 6 itself stands for text with tabs, so it wins over the
    // stored semicolon.
    EXPECT_EQ(task.GetExportSetup().columnDelimiter, "\t");
    // The stored date is day zero of the time scale and means no next run; it must come back as
    // exactly 0, without a shift from UTC to local time.
    EXPECT_EQ(task.GetNextRun(), 0);
}

TEST_F(Tasks, UnknownIdsAndVanishedRows) {
    TTask task;
    try {
        task.Load(*db_, 42);
        FAIL();
    } catch (const ETaskException& e) {
        EXPECT_STREQ(e.what(), "Internal error - invalid IdTsk (42)");
    }
    // A negative id is accepted and loads nothing, in contrast to the unknown positive id above,
    // which throws.
    task.Load(*db_, -1);  // nothing
    task.SetId(7);
    try {
        task.Save(*db_, false);
        FAIL();
    } catch (const ETaskException& e) {
        EXPECT_STREQ(e.what(), "Task with ID 7 does not exist!");
    }
    // Save must close its transaction on the way out when it throws; one left open would hold up
    // later writes on this connection.
    EXPECT_FALSE(db_->InTransaction());
    TTask onDemand;
    onDemand.SetId(8);
    onDemand.SetKind(tkOnDemand);
    // An on-demand task is deleted once it has finished, so a missing row is normal for it and
    // Save passes over it silently. For an ordinary task the same situation is an error.
    EXPECT_NO_THROW(onDemand.Save(*db_, false));
    EXPECT_FALSE(db_->InTransaction());
}

TEST_F(Tasks, DeleteRemovesEveryRowAndTheLogFile) {
    TTask task;
    task.SetName("gone");
    task.SetSchedule(WeeklySchedule());
    task.Save(*db_, true);
    TTask loaded;
    loaded.Load(*db_, task.GetId());
    // Writing a line puts content into the log, so that the later check for the missing file tests
    // a real deletion.
    GetLogFileManager()->WriteLine(loaded.GetLogHandle(), lsBasic, 0, "a line");
    db_->Exec("INSERT INTO AMRTSKOBJ VALUES (1, 5)");
    db_->Exec("INSERT INTO AMRTSKMST (ID_TSK, ID_MST, STATUS) VALUES (1, 5, 0)");
    // The second task gets id 2 and must survive with its parameters, which shows that the
    // deletion is limited to one task.
    TTask other;
    other.SetName("stays");
    other.Save(*db_, true);

    loaded.DeleteFromDatabase(*db_);
    // The handle is given up together with the file, so the object no longer refers to a log that
    // is gone.
    EXPECT_EQ(loaded.GetLogHandle(), -1);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "log" / "AMRTSKLOG1.log"));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRTSK"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRTSKCNF WHERE ID_TSK=1"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRTSKOBJ"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRTSKMST"), 0);
    EXPECT_GT(Count("SELECT COUNT(*) FROM AMRTSKCNF WHERE ID_TSK=2"), 0);
    EXPECT_EQ(notifier_.posted.back().msg, WM_AMR_TASKDELETED);
}
