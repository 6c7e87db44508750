// The failure branches of a task run end to end: the scheduler runs tasks over
// the framework's test driver, whose channels and meters refuse, fail, stay
// silent or change their meter id as their setup texts tell them.
#include "host/engine/tasks/Un_RunningTask.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "framework/Un_MrapiStrings.h"
#include "host/engine/archives/Un_DeleteUtils.h"
#include "host/engine/logs/Un_ExceptionUtils.h"
#include "host/engine/logs/Un_LogFileManager.h"
#include "host/engine/base/Un_Messages.h"
#include "host/engine/tasks/Un_ReadoutStore.h"
#include "host/engine/tasks/Un_Scheduler.h"
#include "host/engine/tasks/Un_Task.h"
#include "host/engine/drivers/Un_MrapiDriversManagement.h"
#include "host/engine/tests/harness/Un_EngineHarness.h"

using namespace engine;
using namespace std::chrono_literals;

namespace {

// AddChannel takes both the number and the name of the driver, so the two constants have to stay a
// matching pair. The name also turns up inside the occurrence text that the silent meter test
// compares.
constexpr std::int32_t kTestDriver = 9;
constexpr const char* kTestDriverName = "Channel Driver Test";

// Setup texts of the test driver: pairs for a channel, group triples for a meter.
std::string Channel(int line, const std::string& extra = "") {
    // The extra text is appended as it is, so it has to bring its own leading comma and hold whole
    // pairs. Channel(101, ",10,2") gives 0,1,1,101,10,2, which reads as the pairs 0,1 then 1,101
    // then 10,2.
    return "0,1,1," + std::to_string(line) + extra;
}
std::string Meter(int address, const std::string& extra = "") {
    // Meter(5, ",1,3,2") gives 0,1,1,0,2,4,0,3,5,1,3,2: the triples 0,1,1 and 0,2,4, then 0,3,5
    // with the address, then the added triple 1,3,2. As with a channel, the extra text starts with
    // a comma and holds whole triples, or all that follows shifts.
    return "0,1,1,0,2,4,0,3," + std::to_string(address) + extra;
}

// Gives each test its own folder, database and harness, so ids, logs and counts over whole tables
// start afresh. That is why a test may expect an exact total such as three readouts without
// filtering by task.
class RunFailures : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vtrrunXXXXXX";
        // mkdtemp replaces the X characters in place, which is why the template is a writable
        // array and not a pointer to a literal. When this assertion fails, gtest skips the test
        // body but still runs TearDown, which copes with a null harness and an empty folder path.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        folder_ = tmpl;
        harness_ = std::make_unique<TEngineHarness>(folder_, VTR_TEST_BIN_DIR);
        ASSERT_TRUE(DiscoverDrivers(VTR_TESTDRV_DIR));
        // Every readout state a run writes, in order.
        harness_->Db().Exec("CREATE TABLE STATES (ID_MST INTEGER, RDT_STATUS INTEGER)");
        // The trigger is part of the database itself, so it also fires for updates made over the
        // scheduler's own connection. It fires whenever an update sets RDT_STATUS, even to the
        // value it already had, and its rows vanish with the update if that is rolled back.
        harness_->Db().Exec(
            "CREATE TRIGGER STATES_SEEN AFTER UPDATE OF RDT_STATUS ON AMRTSKMST WHEN NEW.RDT_STATUS IS NOT NULL "
            "BEGIN INSERT INTO STATES VALUES (NEW.ID_MST, NEW.RDT_STATUS); END");
    }
    void TearDown() override {
        // The harness works inside the folder, so it is destroyed before the folder is removed.
        // Tests that have already reset it themselves lose nothing, as resetting a null pointer
        // does nothing.
        harness_.reset();
        std::filesystem::remove_all(folder_);
    }

    std::int64_t Point(std::int64_t chn, int address, const std::string& extra = "") {
        // The site id is built from the address, so address 1 appears as S1 in the log lines the
        // tests look for. Two points of one test need different addresses to be told apart there.
        return harness_->AddMeteringPoint(chn, "S" + std::to_string(address), Meter(address, extra));
    }
    std::int64_t Count(const std::string& sql) { return harness_->Count(sql); }
    std::int64_t Row(const char* column, std::int64_t task, std::int64_t mst) {
        // The column name is pasted into the statement, since SQL cannot bind an identifier.
        // Across these tests STATUS is 0 for a row still pending, 1 for a meter left without data
        // and 2 for one that was read.
        return Count(std::string("SELECT ") + column + " FROM AMRTSKMST WHERE ID_TSK=" + std::to_string(task) +
                     " AND ID_MST=" + std::to_string(mst));
    }
    std::string States(std::int64_t mst) {
        // ROWID follows the order in which the trigger inserted, so the result is a history such
        // as 0,7 and not just the last state. A point that never got a state gives an empty
        // string.
        SQLite::Statement q(harness_->Db().Db(), "SELECT RDT_STATUS FROM STATES WHERE ID_MST=? ORDER BY ROWID");
        q.bind(1, mst);
        std::string out;
        while (q.executeStep()) out += (out.empty() ? "" : ",") + std::to_string(q.getColumn(0).getInt());
        return out;
    }
    // The task log once the log manager has written it out.
    std::string Log(std::int64_t task) {
        // The reset has to come before the file is opened, or lines still held by the manager
        // would be missed. A log file that does not exist reads as an empty string, so a check
        // that some text is absent would pass then too.
        GetLogFileManager().reset();
        std::ifstream in(folder_ / "log" / TaskLogName(task));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static std::size_t Occurs(const std::string& text, const std::string& what) {
        std::size_t n = 0;
        // The search resumes one character after each hit, not after its end, so overlapping hits
        // would count separately. The log sentences searched for here do not overlap themselves,
        // so each line counts once.
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    std::filesystem::path folder_;
    std::unique_ptr<TEngineHarness> harness_;
};

}  // namespace

// Puts a refusing channel beside a good one in the same task. The refusal has to stay a passing
// state of the jobs concerned: in the end all three meters are read, and no error is left in the
// database or the log summary.
TEST_F(RunFailures, ARefusedChannelMarksItsMetersAndIsAskedAgainInTheNextPass) {
    const auto refusing = harness_->AddChannel("Refusing", kTestDriver, kTestDriverName, Channel(101, ",10,2"));
    const auto good = harness_->AddChannel("Good", kTestDriver, kTestDriverName, Channel(102));
    const auto a1 = Point(refusing, 1);
    const auto a2 = Point(refusing, 2);
    const auto b1 = Point(good, 3);
    const auto task = harness_->AddTask("Channels", osAllMeters, {});
    ASSERT_TRUE(harness_->RunScheduler(30s));

    // Refused twice: both jobs of that channel get state 7 in each of the two
    // passes, then the third pass reads them.
    for (const auto mst : {a1, a2}) {
        SCOPED_TRACE(mst);
        const std::string states = States(mst);
        // rfind with start position 0 can match at the very beginning only, so this is a prefix
        // test. States after the first refusal are left open, because their number depends on how
        // the passes fall.
        EXPECT_EQ(states.rfind("0,7", 0), 0u) << states;
        EXPECT_EQ(Row("STATUS", task, mst), 2);
        EXPECT_EQ(Row("RDT_STATUS", task, mst), 4);
    }
    // The other channel is not held up by the refusal.
    EXPECT_EQ(States(b1).find('7'), std::string::npos) << States(b1);
    EXPECT_EQ(Row("STATUS", task, b1), 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRRDH"), 3);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMREVN WHERE KIND=0"), 0);
    EXPECT_NE(Log(task).find("Readout done: Channels, 0 error(s), 0 warning(s), 0 info(s)."), std::string::npos);
}

// The faulty setup differs from a good one in its third number, 2 instead of 1. One bad meter must
// cost only its own job: its neighbour on the same channel is still read.
TEST_F(RunFailures, AnInvalidMeterSetupGivesState9AndOccurrence10) {
    const auto chn = harness_->AddChannel("Line", kTestDriver, kTestDriverName, Channel(111));
    // A setup of another version: the driver cannot decode it.
    const auto invalid = harness_->AddMeteringPoint(chn, "S1", "0,1,2,0,2,4,0,3,1");
    const auto fine = Point(chn, 2);
    const auto task = harness_->AddTask("Setups", osAllMeters, {});
    ASSERT_TRUE(harness_->RunScheduler(30s));

    EXPECT_EQ(Row("RDT_STATUS", task, invalid), 9);
    EXPECT_EQ(Row("STATUS", task, invalid), 0);  // the job is dropped, its row stays pending
    // DT_END IS NULL selects occurrences that are still open. Object type 1 is a metering point
    // here, and KIND=1 goes with the one warning in the closing log line, as KIND=0 goes with an
    // error in the silent meter test.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMREVN WHERE ID_OBJ_TYPE=1 AND KIND=1 AND CODE=10 AND DT_END IS NULL AND "
                    "DESCRIPTION='Setup is invalid.' AND ID_OBJ=" + std::to_string(invalid)),
              1);
    EXPECT_EQ(Row("STATUS", task, fine), 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRRDH"), 1);
    const std::string log = Log(task);
    EXPECT_NE(log.find("Current time: "), std::string::npos);
    EXPECT_NE(log.find("Meter: S1, Customer S1"), std::string::npos);
    EXPECT_NE(log.find("Setup is invalid.; Meter: S1, Customer S1"), std::string::npos);
    EXPECT_NE(log.find("Readout done: Setups, 0 error(s), 1 warning(s), 0 info(s)."), std::string::npos);
}

// Compared with an invalid setup, a refused request is treated more lightly: the row also stays
// pending, but no occurrence is opened and the summary counts no warning. The only trace outside
// the state is the log line.
TEST_F(RunFailures, ARefusedMeterRequestGivesState10AndTheRunGoesOn) {
    const auto chn = harness_->AddChannel("Line", kTestDriver, kTestDriverName, Channel(121));
    const auto refused = Point(chn, 1, ",1,10,1");
    const auto fine = Point(chn, 2);
    const auto task = harness_->AddTask("Requests", osAllMeters, {});
    ASSERT_TRUE(harness_->RunScheduler(30s));

    EXPECT_EQ(Row("RDT_STATUS", task, refused), 10);
    EXPECT_EQ(Row("STATUS", task, refused), 0);
    EXPECT_EQ(Row("STATUS", task, fine), 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRRDH"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMREVN"), 0);
    const std::string log = Log(task);
    EXPECT_NE(log.find("Meter with site id \"S1\" couldn'd be read.; Meter: S1, Customer S1"), std::string::npos);
    EXPECT_NE(log.find("Readout done: Requests, 0 error(s), 0 warning(s), 0 info(s)."), std::string::npos);
}

// When a meter never answers, the blame goes to the channel and its driver, not to the metering
// point. So the occurrence carries object type 2 with the channel's id, and the error flag is
// looked up in AMRCHN.
TEST_F(RunFailures, ASilentMeterTimesOutWithOccurrence202OnItsChannel) {
    const auto chn = harness_->AddChannel("Line", kTestDriver, kTestDriverName, Channel(131));
    const auto silent = Point(chn, 1, ",1,1,600000,1,8,300");
    const auto task = harness_->AddTask("Silent", osAllMeters, {});
    ASSERT_TRUE(harness_->RunScheduler(30s));

    EXPECT_EQ(Row("STATUS", task, silent), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRRDH"), 0);
    // The doubled apostrophe is SQL's way to write one inside a literal, so the stored text is the
    // same doesn't that the log is searched for below.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMREVN WHERE ID_OBJ_TYPE=2 AND KIND=0 AND CODE=202 AND DT_END IS NULL AND "
                    "DESCRIPTION='Driver \"Channel Driver Test\" doesn''t work properly' AND ID_OBJ=" +
                    std::to_string(chn)),
              1);
    EXPECT_EQ(Count("SELECT ST_ERROR FROM AMRCHN WHERE ID_CHN=" + std::to_string(chn)), 1);
    const std::string log = Log(task);
    EXPECT_NE(log.find("Driver \"Channel Driver Test\" doesn't work properly"), std::string::npos);
    EXPECT_NE(log.find("Readout done: Silent, 1 error(s), 0 warning(s), 0 info(s)."), std::string::npos);
}

// The meter first reports id 5 and then 777 within one run. The point has to end up with two meter
// records, the old one closed and the new one open, and each readout has to hang under the record
// that was valid when it was taken.
TEST_F(RunFailures, AMeterExchangeInsideARunIsRecordedAndItsReadoutStoredUnderTheNewMeter) {
    const auto chn = harness_->AddChannel("Line", kTestDriver, kTestDriverName, Channel(141));
    const auto point = Point(chn, 5, ",1,3,2,1,11,777");
    const auto task = harness_->AddTask("Exchange", osAllMeters, {});
    ASSERT_TRUE(harness_->RunScheduler(30s));

    const std::string mst = std::to_string(point);
    // This query serves as a subselect that lists all meter records of the point, reached through
    // its AMRMSTMTP row. It has to yield two rows: one for meter 5 and one for meter 777.
    const std::string meters = "SELECT MTR.ID_MTR FROM AMRMTR MTR INNER JOIN AMRMSTMTP MM ON "
                               "MTR.ID_MSTMTP=MM.ID_MSTMTP WHERE MM.ID_MST=" + mst;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM (" + meters + ")"), 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRMTR WHERE RE_MTR='5' AND DT_END IS NOT NULL"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRMTR WHERE RE_MTR='777' AND DT_END IS NULL"), 1);
    // One readout under each meter record, the newest in the point's cache.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRRDH RDH INNER JOIN AMRMTR MTR ON RDH.ID_MTR=MTR.ID_MTR WHERE "
                    "MTR.RE_MTR='5'"),
              1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRRDH RDH INNER JOIN AMRMTR MTR ON RDH.ID_MTR=MTR.ID_MTR WHERE "
                    "MTR.RE_MTR='777'"),
              1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRMST WHERE RE_MTR='777' AND ID_MST=" + mst), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMREVN WHERE ID_OBJ_TYPE=1 AND KIND=1 AND CODE=8 AND DESCRIPTION="
                    "'Meter with MeterID 5 was changed for meter with MeterID 777.' AND ID_OBJ=" + mst),
              1);
    EXPECT_EQ(Row("STATUS", task, point), 2);
    const std::string log = Log(task);
    // Counting, rather than just finding, shows that the exchange is told once although two
    // readouts of the point were delivered.
    EXPECT_EQ(Occurs(log, "Meter with MeterID 5 was changed for meter with MeterID 777."), 1u);
    EXPECT_NE(log.find("Readout done: Exchange, 0 error(s), 1 warning(s), 0 info(s)."), std::string::npos);
}

// Deletes a point from the callback while the scheduler is busy reading it. The readout that
// arrives later has no owner any more, so it has to be dropped with a log line and must not bring
// back rows for the deleted point.
TEST_F(RunFailures, APointDeletedWhileItIsReadLeavesNoRowsAndOneLogLine) {
    const auto chn = harness_->AddChannel("Line", kTestDriver, kTestDriverName, Channel(145));
    const auto deleted = Point(chn, 8, ",1,1,1500");
    const auto kept = Point(chn, 9);
    const auto task = harness_->AddTask("Deleted", osAllMeters, {});
    const std::string mst = std::to_string(deleted);
    bool done = false;
    IDeleteUi ui;
    ASSERT_TRUE(harness_->RunScheduler(30s, 1, [&](TTaskList&) {
        // Once its reading has begun, the point goes as the list's Delete takes it.
        if (done || Count("SELECT COUNT(*) FROM STATES WHERE ID_MST=" + mst) == 0) return;
        // The result is kept in done, so a deletion that did not go through is tried again at the
        // next callback, and a successful one is not repeated. The wait for a row in STATES
        // ensures that the reading has really begun.
        done = DeleteMeters({static_cast<std::int32_t>(deleted)}, {false}, harness_->Db(), true, false, ui);
    }));
    ASSERT_TRUE(done);

    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRMST WHERE ID_MST=" + mst), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRMSTMTP WHERE ID_MST=" + mst), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRMTP WHERE ID_MTP=-1"), 0);
    // Once the linking rows are gone, leftovers can no longer be found by the point's id. So this
    // and the next three checks walk down the chain and look for rows whose parent is missing:
    // meter records, AMRCNT rows, readout headers and their values.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRMTR WHERE ID_MSTMTP NOT IN (SELECT ID_MSTMTP FROM AMRMSTMTP)"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRCNT WHERE ID_MSTMTP NOT IN (SELECT ID_MSTMTP FROM AMRMSTMTP)"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRRDH WHERE ID_MTR NOT IN (SELECT ID_MTR FROM AMRMTR)"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRRDT WHERE ID_RDH NOT IN (SELECT ID_RDH FROM AMRRDH)"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMREVN WHERE ID_OBJ_TYPE=1 AND ID_OBJ=" + mst), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRTSKMST WHERE ID_MST=" + mst), 0);
    // The other point of the run is read and stored as ever.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRRDH"), 1);
    EXPECT_EQ(Row("STATUS", task, kept), 2);
    EXPECT_EQ(Occurs(Log(task), "the metering point was deleted while it was read; its readout was not stored."), 1u);
}

TEST_F(RunFailures, AFailedReadoutIsRetriedInTheNextPassAndThenStored) {
    const auto chn = harness_->AddChannel("Line", kTestDriver, kTestDriverName, Channel(151));
    const auto flaky = Point(chn, 6, ",1,12,1");
    // The last argument is the number of retries: with 1 the log shows two attempts, with 2 in the
    // next test it shows three.
    const auto task = harness_->AddTask("Retry", osAllMeters, {}, 0, 1, 0, 0, 1);
    ASSERT_TRUE(harness_->RunScheduler(30s));

    EXPECT_EQ(Row("STATUS", task, flaky), 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRRDH"), 1);
    // The meter error of the failed attempt was opened, then closed by the good one.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMREVN WHERE ID_OBJ_TYPE=1 AND CODE=11 AND DT_END IS NOT NULL AND ID_OBJ=" +
                    std::to_string(flaky)),
              1);
    // The good second attempt has to clear the point's error flag as well as close the occurrence.
    // The summary in the log still counts the failure, because it tells what happened during the
    // run and not how it ended.
    EXPECT_EQ(Count("SELECT ST_ERROR FROM AMRMST WHERE ID_MST=" + std::to_string(flaky)), 0);
    const std::string log = Log(task);
    EXPECT_EQ(Occurs(log, "Reading meter 6"), 2u);
    EXPECT_NE(log.find("Readout done: Retry, 1 error(s), 0 warning(s), 0 info(s)."), std::string::npos);
}

TEST_F(RunFailures, RetriesUsedUpLeaveTheMeterWithoutData) {
    const auto chn = harness_->AddChannel("Line", kTestDriver, kTestDriverName, Channel(161));
    const auto failing = Point(chn, 7, ",1,2,1");
    const auto task = harness_->AddTask("Used up", osAllMeters, {}, 0, 1, 0, 0, 2);
    ASSERT_TRUE(harness_->RunScheduler(30s));

    EXPECT_EQ(Row("STATUS", task, failing), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRRDH"), 0);
    // Three failed attempts have to share a single open occurrence, not open one each, and with no
    // good readout to close it, it stays open after the run.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMREVN WHERE ID_OBJ_TYPE=1 AND CODE=11 AND DT_END IS NULL AND ID_OBJ=" +
                    std::to_string(failing)),
              1);
    EXPECT_EQ(Occurs(Log(task), "Reading meter 7"), 3u);
}

// ---------------------------------------------------------------------------
// A database that refuses every write in the middle of a run: the process may
// write no file beyond 4 KB (RLIMIT_FSIZE), so no commit gets through while
// the small logs still can be written. The run lives in a child process.

namespace {

std::string ReadAscii(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string text, out;
    std::stringstream s;
    s << in.rdbuf();
    text = s.str();
    // The error log is UTF-16: its ASCII characters are enough here.
    for (char c : text)
        if (c != '\0') out += c;
    // In UTF-16 an ASCII letter is its own byte plus a zero byte, so dropping the zeros leaves
    // plain text: 41 00 becomes A. Other characters come out garbled, and a missing file gives an
    // empty string, which counts as no hit.
    return out;
}

// Waits, pausing the scheduler to look, until the condition holds; false after about 20 s.
bool PauseUntil(TSchedulerThread& scheduler, const std::function<bool()>& condition) {
    for (int i = 0; i < 400; ++i) {
        // The condition reads task objects that the scheduler's thread changes, so it is evaluated
        // while that thread is paused. Resume comes before the result is acted on, so the caller
        // gets the scheduler back running in either case.
        scheduler.Pause();
        const bool met = condition();
        scheduler.Resume();
        if (met) return true;
        // 400 rounds of 50 ms make up the 20 s. The sleep also gives the scheduler time to get on
        // between two looks.
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The child: runs the task, fills the "disk" once the run has started, waits
// while the writes fail, pauses once, frees the disk and lets the run end.
// Writes its figures to child.txt; the exit code says how far it got.
int RunOnAFullDisk(const std::filesystem::path& folder, std::int64_t taskId) {
    // By default a write beyond the file size limit ends the process with this signal. With the
    // signal ignored the write fails with an error instead, which is what lets SQLite report a
    // refused commit.
    std::signal(SIGXFSZ, SIG_IGN);
    TExceptionHandling errors(folder / "vtrfault");
    TEngineHarness harness(folder, VTR_TEST_BIN_DIR);
    if (!DiscoverDrivers(VTR_TESTDRV_DIR)) return 10;
    TTaskList tasks;
    TSchedulerThread scheduler(folder, tasks, 1);
    // The task list needs the scheduler's database and counters, so the scheduler is created first
    // and resumed only after the loading. Being declared after the list, it is also destroyed
    // before it.
    tasks.LoadAll(harness.Db(), scheduler.Db(), scheduler.Counters());
    scheduler.Resume();
    // The limit is set only once the task is running, so that the failure hits the middle of a run
    // and not its start.
    if (!PauseUntil(scheduler, [&] { return tasks.FindById(taskId)->GetStatus() == tsRunning; })) return 11;
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    const rlim_t unlimited = limit.rlim_cur;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again later without special rights.
    limit.rlim_cur = 4096;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 12;

    // The measuring window opens after the first refused commit. Otherwise good passes from before
    // the failure would be mixed into the figures.
    if (!PauseUntil(scheduler, [&] { return scheduler.WriteFailures() > 0; })) return 13;
    const std::uint64_t passes = scheduler.Passes();
    const std::uint64_t failures = scheduler.WriteFailures();
    const double cpu = CpuSeconds();
    std::this_thread::sleep_for(1500ms);
    const double cpuUsed = CpuSeconds() - cpu;
    const std::uint64_t windowPasses = scheduler.Passes() - passes;
    const std::uint64_t windowFailures = scheduler.WriteFailures() - failures;
    scheduler.Pause();
    const bool paused = scheduler.Suspended();
    const std::uint64_t pausedAt = scheduler.Passes();
    std::this_thread::sleep_for(300ms);
    // A pause of 300 ms spans about three ticks of 100 ms, so a loop that ignored the pause would
    // have moved the pass counter.
    const bool stayedPaused = scheduler.Passes() == pausedAt;
    scheduler.Resume();

    limit.rlim_cur = unlimited;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 14;
    if (!PauseUntil(scheduler, [&] {
            // Both conditions matter: the task has to be idle and its run object released, so the
            // child does not stop the scheduler while readouts may still wait to be stored.
            TTask* t = tasks.FindById(taskId);
            return t->GetStatus() == tsIdle && t->GetRunningTask() == nullptr;
        }))
        return 15;
    scheduler.Terminate();
    scheduler.WaitFor();
    std::ofstream out(folder / "child.txt");
    // The flags are written as 0 or 1. The parent reads the five values back in this same order,
    // so a change here has to be made there too.
    out << windowPasses << ' ' << windowFailures << ' ' << cpuUsed << ' ' << paused << ' ' << stayedPaused << '\n';
    return 0;
}

}  // namespace

// The parent prepares the task, a child process runs it under the limit, and the parent then
// judges the database, the logs and the child's figures. The limit applies to a whole process, so
// setting it in the test process would hamper gtest and the later tests too.
TEST_F(RunFailures, AFullDiskKeepsTheReadoutsTheLoopIdleAndThePauseWorking) {
    const auto chn = harness_->AddChannel("Line", kTestDriver, kTestDriverName, Channel(171));
    constexpr int kPoints = 30;
    for (int m = 0; m < kPoints; ++m) Point(chn, 200 + m, ",1,1,20");
    const auto task = harness_->AddTask("Full disk", osAllMeters, {});
    // An open SQLite connection must not be carried across a fork, so the harness is closed first.
    // The child opens its own, and the parent opens a new one after the child has ended.
    harness_.reset();

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit leaves the child without running TearDown, which would delete the folder the parent
    // still needs, and without going on to the remaining tests.
    if (child == 0) _exit(RunOnAFullDisk(folder_, task));
    int status = 0;
    for (int i = 0; i < 1200 && waitpid(child, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
    // Zero here means the child still runs after 1200 waits of 50 ms, about 60 s. If the loop has
    // already collected the child, this call fails with -1 and the status from the loop stays in
    // place.
    if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the child did not end";
    }
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    // The start values make a missing or cut off figures file fail the checks below, as 0 passes
    // is less than 5.
    std::uint64_t passes = 0, failures = 0;
    double cpu = 0;
    bool paused = false, stayedPaused = false;
    std::ifstream figures(folder_ / "child.txt");
    figures >> passes >> failures >> cpu >> paused >> stayedPaused;
    std::printf("full disk for 1.5 s: %llu passes, %llu refused commits, %.3f s CPU\n",
                static_cast<unsigned long long>(passes), static_cast<unsigned long long>(failures), cpu);
    // 1.5 s of refused writes: the loop keeps its 100 ms tick (about 15
    // passes, one refused commit each) instead of spinning, and stays idle.
    EXPECT_GE(passes, 5u);
    EXPECT_LE(passes, 20u);
    EXPECT_GE(failures, 5u);
    // A loop that spun would use close to the full 1.5 s of one core; 0.3 s leaves room for the
    // refused commits and for a slow machine.
    EXPECT_LT(cpu, 0.3) << passes << " passes";
    EXPECT_TRUE(paused);
    EXPECT_TRUE(stayedPaused);

    harness_ = std::make_unique<TEngineHarness>(folder_, VTR_TEST_BIN_DIR);
    // Every readout stored once the disk took writes again, none twice.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRRDH"), kPoints);
    // Thirty readouts spread over thirty different points leave exactly one for each. The total
    // alone would also fit one point stored twice and another lost.
    EXPECT_EQ(Count("SELECT COUNT(DISTINCT MTR.ID_MSTMTP) FROM AMRRDH RDH INNER JOIN AMRMTR MTR ON "
                    "RDH.ID_MTR=MTR.ID_MTR"),
              kPoints);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRRDT"), kPoints);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRTSKMST WHERE STATUS=2 AND RDT_STATUS=4"), kPoints);
    EXPECT_EQ(Count("SELECT STATUS FROM AMRTSK WHERE ID_TSK=" + std::to_string(task)), 0);
    // The failure was told once: in the task log, and as a system occurrence
    // or, as the database took nothing then, in the error log.
    const std::string log = Log(task);
    // Commits are refused in many passes, but only the change of state may be logged: one line
    // when storing fails and one when it works again.
    EXPECT_EQ(Occurs(log, kStoreFailedText), 1u);
    EXPECT_EQ(Occurs(log, kStoredAgainText), 1u);
    EXPECT_NE(log.find("Readout done: Full disk, 0 error(s)"), std::string::npos);
    // Where the message lands depends on whether the database accepted the occurrence, so both
    // places are added up. Their sum has to be 1: neither lost nor told twice.
    const std::size_t told = Occurs(ReadAscii(folder_ / "vtrfault.err"), kStoreFailedText) +
                             static_cast<std::size_t>(Count("SELECT COUNT(*) FROM AMREVN WHERE ID_OBJ_TYPE=0 AND CODE=" +
                                                            std::to_string(kOccStoringFailed)));
    EXPECT_EQ(told, 1u);
}

// ---------------------------------------------------------------------------
// One commit per pass.

namespace {

// Checks at each notice of a new readout that another session already sees it.
class TCommittedCheck : public IMainFormNotifier {
public:
    explicit TCommittedCheck(std::filesystem::path folder) : folder_(std::move(folder)) {}
    // Each notice is checked over a connection of its own, because the session that wrote the
    // readout would see its row before the commit as well. The row count is 1 if the readout is
    // committed and 0 if the notice came too early.
    void PostMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override {
        if (msg != WM_AMR_DATACHANGED || wParam != okReadings || lParam <= 0) return;
        TDbConnection other("SeCheck", "DbCheck", folder_);
        SQLite::Statement q(other.Db(), "SELECT COUNT(*) FROM AMRRDH WHERE ID_RDH=?");
        q.bind(1, static_cast<std::int64_t>(lParam));
        q.executeStep();
        // The lock guards the two counters only. The query before it uses local objects, so it
        // need not be held while the database is read.
        std::lock_guard lock(lock_);
        ++notices;
        if (q.getColumn(0).getInt() != 1) ++unseen;
    }
    void RemovePendingMessages(TWindowHandle, std::uint32_t) override {}

    std::mutex lock_;
    int notices = 0;
    int unseen = 0;

private:
    std::filesystem::path folder_;
};

}  // namespace

TEST_F(RunFailures, TheWindowsHearOfAReadoutOnlyOnceItIsCommitted) {
    const auto chn = harness_->AddChannel("Line", kTestDriver, kTestDriverName, Channel(181));
    for (int m = 0; m < 12; ++m) Point(chn, 300 + m, ",1,1,5");
    harness_->AddTask("Notices", osAllMeters, {});
    TCommittedCheck check(folder_);
    SetMainFormNotifier(&check);
    const bool done = harness_->RunScheduler(30s);
    // The notifier is a local object, so it is unregistered before the assertion, which could
    // leave the test at once and let a later notice reach a destroyed object.
    SetMainFormNotifier(nullptr);
    ASSERT_TRUE(done);
    // Twelve points give twelve notices. Without this check the next one would also pass if no
    // notice had come at all.
    EXPECT_EQ(check.notices, 12);
    EXPECT_EQ(check.unseen, 0);
}

TEST_F(RunFailures, AMeterWhoseRowsFailGoesBackAloneInItsPass) {
    const auto chn = harness_->AddChannel("Line", kTestDriver, kTestDriverName, Channel(191));
    // Without a meter type the exchange in its second readout cannot be
    // recorded: its first readout goes back with it.
    const auto broken = harness_->AddMeteringPoint(chn, "Broken", "0,1,1,0,3,8,1,3,2,1,11,778");
    const auto fine = Point(chn, 9);
    const auto task = harness_->AddTask("Savepoints", osAllMeters, {});
    ASSERT_TRUE(harness_->RunScheduler(30s));

    EXPECT_EQ(Row("RDT_STATUS", task, broken), 10);
    EXPECT_EQ(Row("STATUS", task, broken), 0);
    // Rolling back the readout has to take the point's reference to its last readout with it, or
    // AMRMST would point to a header that no longer exists.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRMST WHERE ID_RDH IS NOT NULL AND ID_MST=" + std::to_string(broken)), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMREVN WHERE ID_OBJ=" + std::to_string(broken)), 0);
    EXPECT_EQ(Row("STATUS", task, fine), 2);
    // The one header left belongs to the good meter, as the last-readout check below confirms. So
    // undoing the broken meter's rows must not undo what others stored in the same pass.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRRDH"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRMST WHERE ID_RDH IS NOT NULL AND ID_MST=" + std::to_string(fine)), 1);
    const std::string log = Log(task);
    EXPECT_EQ(log.find("Meter with MeterID 2 was changed"), std::string::npos);
}

// Drives the run by hand without a scheduler, so that the failure can be placed exactly between
// delivery and storing. It covers a meter id remembered by the run although the record behind it
// was rolled back.
TEST_F(RunFailures, AStoreThatFailsWhileTheRunClosesLeavesNoCachedMeterOfItsRolledBackRows) {
    const auto chn = harness_->AddChannel("Line", kTestDriver, kTestDriverName, Channel(195));
    const auto first = Point(chn, 21);
    TTask task;
    task.Load(harness_->Db(), harness_->AddTask("Closing", osAllMeters, {}));
    TSchedulerCounters counters;
    TRunningTask& run = task.CreateRunningTask(harness_->Db(), counters);
    run.SelectMeters(true);
    run.Start();
    // Polls until one readout has been delivered and then stops, so that its storing is left to
    // Finish. The cap of 300 passes keeps a silent driver from hanging the test; the assertion
    // then fails instead.
    for (int pass = 0; pass < 300 && run.Deliveries() == 0; ++pass) run.Poll();
    ASSERT_EQ(run.Deliveries(), 1u);

    // The disk fills up once the readout and its new meter record are written:
    // the meter's status is the last write of the store.
    sqlite3* handle = harness_->Db().Db().getHandle();
    // SQL has no statement that yields the disk full code, so a small function returns it as its
    // error. Functions belong to one connection, hence this is registered on the one the run
    // writes through.
    ASSERT_EQ(sqlite3_create_function(
                  handle, "DISK_FULL", 0, SQLITE_UTF8, nullptr,
                  [](sqlite3_context* c, int, sqlite3_value**) { sqlite3_result_error_code(c, SQLITE_FULL); },
                  nullptr, nullptr),
              SQLITE_OK);
    // A temporary trigger belongs to this connection, like the function it calls. The WHEN part
    // lets other status values pass, so the store fails only at the step that marks the meter as
    // read.
    harness_->Db().Exec("CREATE TEMP TRIGGER FULL_AT_STATUS BEFORE UPDATE OF STATUS ON main.AMRTSKMST "
                        "WHEN NEW.STATUS=2 BEGIN SELECT DISK_FULL(); END");
    EXPECT_THROW(run.Finish(), SQLite::Exception);
    // No meter record may be left after the exception: the rows written before the failing update
    // have to be rolled back with it.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRMTR"), 0);
    harness_->Db().Exec("DROP TRIGGER FULL_AT_STATUS");

    // Another point's new meter record takes the id of the one rolled back;
    // the run closed again stores its readout under its own point's meter.
    const auto other = Point(chn, 22);
    TMrapiMeterReadout exchange{};
    mrapi::WriteShortString(exchange.meterId, "22");
    // With the table empty again, the next record gets the freed id: if the lost one was 1, this
    // one is 1 too. A run that still remembered 1 for the first point would now file its readout
    // under the other point.
    WriteServiceRec(harness_->Db(), other, exchange);
    run.Finish();
    task.FreeRunningTask();
    const std::string readoutsOf = "SELECT COUNT(*) FROM AMRRDH RDH INNER JOIN AMRMTR MTR ON RDH.ID_MTR=MTR.ID_MTR "
                                   "INNER JOIN AMRMSTMTP MM ON MTR.ID_MSTMTP=MM.ID_MSTMTP WHERE MM.ID_MST=";
    // A remembered stale id would turn these results round: 0 for the first point and 1 for the
    // other.
    EXPECT_EQ(Count(readoutsOf + std::to_string(first)), 1);
    EXPECT_EQ(Count(readoutsOf + std::to_string(other)), 0);
}

// ---------------------------------------------------------------------------
// Crash safety: the run lives in child processes that are killed at several
// moments; each restart goes on with the interrupted run.

namespace {

// A header and its values belong in one transaction. This query and the next look for halves of a
// readout from both sides, which a kill between two commits would leave behind.
constexpr const char* kHeadersWithoutValues =
    "SELECT COUNT(*) FROM AMRRDH RDH WHERE NOT EXISTS (SELECT 1 FROM AMRRDT RDT WHERE RDT.ID_RDH=RDH.ID_RDH)";
constexpr const char* kValuesWithoutHeader =
    "SELECT COUNT(*) FROM AMRRDT RDT WHERE NOT EXISTS (SELECT 1 FROM AMRRDH RDH WHERE RDH.ID_RDH=RDT.ID_RDH)";
// Points whose last-readout columns are not those of their newest readout.
constexpr const char* kStaleLastReadouts =
    "SELECT COUNT(*) FROM AMRMST MST WHERE EXISTS (SELECT 1 FROM AMRMSTMTP MM WHERE MM.ID_MST=MST.ID_MST) AND "
    "(MST.ID_RDH IS NOT (SELECT RDH.ID_RDH FROM AMRRDH RDH INNER JOIN AMRMTR MTR ON RDH.ID_MTR=MTR.ID_MTR "
    "INNER JOIN AMRMSTMTP MM ON MTR.ID_MSTMTP=MM.ID_MSTMTP WHERE MM.ID_MST=MST.ID_MST ORDER BY RDH.RE_DT DESC, "
    "RDH.ID_RDH DESC LIMIT 1) OR MST.RE_DT IS NOT (SELECT RE_DT FROM AMRRDH WHERE ID_RDH=MST.ID_RDH))";
// Groups the readouts by point and not by meter, so a second readout is found even if it was
// stored under another meter record. In this test each point may be read once over all restarts.
constexpr const char* kPointsReadTwice =
    "SELECT COUNT(*) FROM (SELECT MM.ID_MST FROM AMRRDH RDH INNER JOIN AMRMTR MTR ON RDH.ID_MTR=MTR.ID_MTR "
    "INNER JOIN AMRMSTMTP MM ON MTR.ID_MSTMTP=MM.ID_MSTMTP GROUP BY MM.ID_MST HAVING COUNT(*)>1)";

pid_t StartRun(const std::filesystem::path& folder) {
    const pid_t child = fork();
    // The parent returns here, also with -1 when the fork failed, so the caller has to check the
    // id. The child never returns: it goes on below and ends with _exit.
    if (child != 0) return child;
    int code = 1;
    {
        // The inner block destroys the harness before _exit, which runs no destructors itself. An
        // exit code of 0 means the run came to its end.
        TEngineHarness harness(folder, VTR_TEST_BIN_DIR);
        if (DiscoverDrivers(VTR_TESTDRV_DIR) && harness.RunScheduler(60s)) code = 0;
    }
    _exit(code);
}

}  // namespace

// Two channels with 80 points each give a run long enough to be cut several times. After each kill
// the database has to be consistent, and the last start has to read just what is still missing.
TEST_F(RunFailures, KillingTheProcessAtAnyMomentDamagesNothingAndARestartFinishesTheRun) {
    constexpr int kPoints = 160;
    {
        // One transaction around the setup saves a separate commit for each of the 160 points.
        TNestedTransaction setup(harness_->Db());
        for (int c = 0; c < 2; ++c) {
            const auto chn = harness_->AddChannel("Line " + std::to_string(c), kTestDriver, kTestDriverName,
                                                  Channel(400 + c));
            for (int m = 0; m < kPoints / 2; ++m) Point(chn, 1000 + c * 100 + m, ",1,1,10");
        }
        setup.Commit();
    }
    const auto task = harness_->AddTask("Killed", osAllMeters, {});
    harness_.reset();

    TDbConnection db("SeCheck", "DbCheck", folder_);
    const auto count = [&](const std::string& sql) {
        SQLite::Statement q(db.Db(), sql);
        // The child writes while the parent counts, so the step is repeated when it meets a lock.
        // A count without a row gives -1, which no check here accepts.
        return RetryRecordLock([&] { return q.executeStep(); }) ? q.getColumn(0).getInt64() : -1;
    };
    // Kill moments: twice while the child is still starting, then at several
    // delays after it has stored its first pass.
    const std::vector<int> startupMs = {30, 250, 0, 0, 0, 0};
    // Both lists are indexed by the same round. A startup delay above 0 wins, so rounds 0 and 1
    // kill after 30 and 250 ms and ignore this list; round 3 waits for a new readout and then
    // another 35 ms.
    const std::vector<int> afterStoreMs = {0, 0, 0, 35, 70, 110};
    int kills = 0;
    std::string stored;
    for (std::size_t k = 0; k < startupMs.size(); ++k) {
        SCOPED_TRACE(k);
        const std::int64_t before = count("SELECT COUNT(*) FROM AMRRDH");
        const pid_t child = StartRun(folder_);
        ASSERT_GT(child, 0);
        if (startupMs[k] > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(startupMs[k]));
        } else {
            // Waits for the count to move from the value taken before the start, which shows that
            // this child has committed something. After 2000 looks it goes on regardless, so a
            // child that stores nothing cannot hang the test.
            for (int i = 0; i < 2000 && count("SELECT COUNT(*) FROM AMRRDH") == before; ++i)
                std::this_thread::sleep_for(2ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(afterStoreMs[k]));
        }
        int status = 0;
        // A child that has already ended is collected here and not counted as a kill. The waitpid
        // further down then merely fails, while after a kill it waits until the process is really
        // gone and the files are no longer in use.
        if (waitpid(child, &status, WNOHANG) == 0) {
            kill(child, SIGKILL);
            ++kills;
        }
        waitpid(child, &status, 0);
        db.Close();
        stored += " " + std::to_string(count("SELECT COUNT(*) FROM AMRRDH"));
        SQLite::Statement integrity(db.Db(), "PRAGMA integrity_check");
        ASSERT_TRUE(integrity.executeStep());
        EXPECT_EQ(integrity.getColumn(0).getString(), "ok");
        EXPECT_EQ(count(kHeadersWithoutValues), 0);
        EXPECT_EQ(count(kValuesWithoutHeader), 0);
        // The query compares with IS NOT, which treats NULL as an ordinary value. A point not yet
        // read has NULL on both sides and so does not count as stale.
        EXPECT_EQ(count(kStaleLastReadouts), 0);
        EXPECT_EQ(count(kPointsReadTwice), 0);
    }
    // A fast machine may finish the run before a later round gets to its kill, so not all six are
    // demanded. Fewer than four would mean the test hardly exercised the interruption.
    EXPECT_GE(kills, 4);
    std::printf("%d kills; readouts stored at each kill:%s\n", kills, stored.c_str());

    const pid_t last = StartRun(folder_);
    int status = 0;
    for (int i = 0; i < 1200 && waitpid(last, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
    if (waitpid(last, &status, WNOHANG) == 0) {
        kill(last, SIGKILL);
        waitpid(last, &status, 0);
        FAIL() << "the last run did not end";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    db.Close();
    // 160 readouts together with no point read twice mean one readout for each point: nothing was
    // lost by the kills and nothing was read again after a restart.
    EXPECT_EQ(count("SELECT COUNT(*) FROM AMRRDH"), kPoints);
    EXPECT_EQ(count(kPointsReadTwice), 0);
    EXPECT_EQ(count(kStaleLastReadouts), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM AMRTSKMST WHERE STATUS=2 AND ID_TSK=" + std::to_string(task)), kPoints);
    EXPECT_EQ(count("SELECT STATUS FROM AMRTSK WHERE ID_TSK=" + std::to_string(task)), 0);
}
