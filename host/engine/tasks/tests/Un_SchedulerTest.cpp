// The readout road end to end: tasks over simulated metering points run by
// the scheduler through the real simulation driver into the database.
#include "host/engine/tasks/Un_Scheduler.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>
#include <sstream>

#include "host/engine/logs/Un_LogFileManager.h"
#include "host/engine/tests/harness/Un_EngineHarness.h"

using namespace engine;
using namespace std::chrono_literals;

namespace {

constexpr std::int32_t kSimulation = 2;
constexpr const char* kSimulationName = "Channel Driver Simulation";

// Gives each test its own temporary folder and a harness built on it, so rows, ids and log files
// from one test cannot reach another. Tests that count whole tables without a task filter rely on
// this.
class ReadoutRoad : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the six X characters, so the template has to be a
        // writable array and not a pointer to a literal.
        char tmpl[] = "/tmp/vtrroadXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        folder_ = tmpl;
        harness_ = std::make_unique<TEngineHarness>(folder_, VTR_TEST_BIN_DIR);
    }
    void TearDown() override {
        // The harness goes first because it works inside the folder; the folder is deleted only
        // once nothing of the harness is left to use it.
        harness_.reset();
        std::filesystem::remove_all(folder_);
    }
    // Reads a whole file as text. A file that cannot be opened gives an empty string, so a later
    // find returns npos and the expectation fails without a crash.
    std::string File(const std::filesystem::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::filesystem::path folder_;
    std::unique_ptr<TEngineHarness> harness_;
};

}  // namespace

// Three channels with six points give 18 meters, and the run must leave 18 finished rows. The
// per-point checks then follow the stored links, so a readout filed under the wrong meter is
// noticed even when the totals are right.
TEST_F(ReadoutRoad, ATaskOverManyPointsOnSeveralChannelsStoresEveryReadout) {
    std::vector<std::int64_t> points;
    for (int c = 0; c < 3; ++c) {
        const auto chn = harness_->AddChannel("Channel " + std::to_string(c), kSimulation, kSimulationName,
                                              SimChannelSetup(0));
        for (int m = 0; m < 6; ++m) {
            // Gives the six points of a channel the meter types 1 to 6. For c = 2 and m = 5 the
            // point is "S25" with type 6, "M25" and "F25", so the names stay distinct across
            // channels.
            const int type = m % 6 + 1;
            points.push_back(harness_->AddMeteringPoint(
                chn, "S" + std::to_string(c) + std::to_string(m),
                SimMeterSetup(type, m + 1, "M" + std::to_string(c * 10 + m), "F" + std::to_string(c * 10 + m))));
        }
    }
    // The object list stays empty because osAllMeters takes in all the points; tasks in osMeters
    // mode name their points here.
    const auto task = harness_->AddTask("All meters", osAllMeters, {});
    ASSERT_TRUE(harness_->RunScheduler(60s));

    auto& h = *harness_;
    EXPECT_EQ(h.Count("SELECT COUNT(*) FROM AMRTSKMST WHERE ID_TSK=" + std::to_string(task)), 18);
    EXPECT_EQ(h.Count("SELECT COUNT(*) FROM AMRTSKMST WHERE STATUS=2"), 18);
    for (const auto id : points) {
        SCOPED_TRACE(id);
        const std::string mst = std::to_string(id);
        // The readout header refers to a meter, not to the metering point, so the way back goes
        // through the meter's assignment to the point. Exactly one header per point rules out both
        // a lost and a doubled readout.
        EXPECT_EQ(h.Count("SELECT COUNT(*) FROM AMRRDH RDH INNER JOIN AMRMTR MTR ON RDH.ID_MTR=MTR.ID_MTR "
                          "INNER JOIN AMRMSTMTP MM ON MTR.ID_MSTMTP=MM.ID_MSTMTP WHERE MM.ID_MST=" + mst),
                  1);
        // Starts from the point's own ID_RDH, the opposite direction to the join above: the point
        // must refer to a readout, and that readout must hold at least one value row.
        EXPECT_GT(h.Count("SELECT COUNT(*) FROM AMRRDT WHERE ID_RDH=(SELECT ID_RDH FROM AMRMST WHERE ID_MST=" + mst +
                          ")"),
                  0);
        EXPECT_EQ(h.Count("SELECT COUNT(*) FROM AMRMST WHERE RE_DT IS NOT NULL AND ID_RDH IS NOT NULL AND ID_MST=" +
                          mst),
                  1);
    }
    GetLogFileManager().reset();
    const std::string log = File(folder_ / "log" / TaskLogName(task));
    EXPECT_NE(log.find("Readout done: All meters, 0 error(s)"), std::string::npos);
    EXPECT_NE(log.find("Counter  1:"), std::string::npos);
}

// Puts three outcomes into one run: a meter that keeps failing, a meter that delivers with a
// warning, and a meter whose channel fails. STATUS 2 marks the meter that delivered, STATUS 1 the
// two that ended without data, and the occurrences tell the causes apart.
TEST_F(ReadoutRoad, AFailingMeterIsRetriedThenMarkedWithoutDataAndAFailedChannelMarksItsMeters) {
    const auto good = harness_->AddChannel("Good", kSimulation, kSimulationName, SimChannelSetup(0));
    const auto bad = harness_->AddChannel("Bad", kSimulation, kSimulationName, SimChannelSetup(0, false, false, false, 100));
    // The last two setup arguments choose the fault: 0, 100 makes this meter fail on all its
    // attempts, while 100, 0 on the next line gives a meter that still delivers but raises a
    // warning.
    const auto failing = harness_->AddMeteringPoint(good, "F1", SimMeterSetup(4, 1, "11", "F11", 0, 100));
    const auto warned = harness_->AddMeteringPoint(good, "W1", SimMeterSetup(4, 2, "12", "F12", 100, 0));
    const auto behindBadChannel = harness_->AddMeteringPoint(bad, "B1", SimMeterSetup(4, 3, "13", "F13"));
    // The last argument is the retry count. With 2, a meter gets one first attempt and two
    // repeats, three in all.
    const auto task = harness_->AddTask("Faults", osAllMeters, {}, 0, 1, 0, 0, 2);
    ASSERT_TRUE(harness_->RunScheduler(60s));

    auto& h = *harness_;
    const auto status = [&](std::int64_t mst) {
        return h.Count("SELECT STATUS FROM AMRTSKMST WHERE ID_TSK=" + std::to_string(task) +
                       " AND ID_MST=" + std::to_string(mst));
    };
    EXPECT_EQ(status(failing), 1);  // no data after its retries
    EXPECT_EQ(status(warned), 2);
    EXPECT_EQ(status(behindBadChannel), 1);  // its channel failed on every attempt
    EXPECT_EQ(h.Count("SELECT COUNT(*) FROM AMRRDH"), 1);  // only the warned meter delivered
    // The failing meter was requested three times (retry count 2): three reading starts in the log.
    GetLogFileManager().reset();
    const std::string details = File(folder_ / "log" / TaskLogName(task));
    std::size_t starts = 0;
    // The next search begins one character after the last hit; starting at the hit itself would
    // find the same text again without end.
    for (auto at = details.find("Meter setup: "); at != std::string::npos; at = details.find("Meter setup: ", at + 1))
        ++starts;
    // Three starts of the failing meter and one of the warned meter make four. It is a lower
    // bound, so further lines of this kind in the log do no harm.
    EXPECT_GE(starts, 4u);
    // Occurrences: the meter error stays open, the warning and the channel error too.
    EXPECT_EQ(h.Count("SELECT COUNT(*) FROM AMREVN WHERE ID_OBJ_TYPE=1 AND ID_OBJ=" + std::to_string(failing) +
                      " AND CODE=1 AND DT_END IS NULL"),
              1);
    EXPECT_EQ(h.Count("SELECT COUNT(*) FROM AMREVN WHERE ID_OBJ_TYPE=1 AND ID_OBJ=" + std::to_string(warned) +
                      " AND CODE=3 AND KIND=1"),
              1);
    EXPECT_EQ(h.Count("SELECT COUNT(*) FROM AMREVN WHERE ID_OBJ_TYPE=2 AND ID_OBJ=" + std::to_string(bad) +
                      " AND CODE=200"),
              1);
    EXPECT_EQ(h.Count("SELECT ST_ERROR FROM AMRCHN WHERE ID_CHN=" + std::to_string(bad)), 1);
    EXPECT_EQ(h.Count("SELECT ST_ERROR FROM AMRMST WHERE ID_MST=" + std::to_string(failing)), 1);
    // RDT_STATUS keeps the reason beside the plain STATUS 1, here 8 for a meter behind a channel
    // that failed. No task filter is needed, as the database holds a single task.
    EXPECT_EQ(h.Count("SELECT RDT_STATUS FROM AMRTSKMST WHERE ID_MST=" + std::to_string(behindBadChannel)), 8);
}

// Four tasks compete for two places: T0 to T2 with one point each, and an on-demand task that
// reads the first point again. The on-demand task has to remove its rows and its log file, yet the
// readout it produced must stay.
TEST_F(ReadoutRoad, TheParallelLimitHoldsAndOnDemandTasksVanish) {
    const auto chn = harness_->AddChannel("Slow", kSimulation, kSimulationName, SimChannelSetup(300));
    std::vector<std::int64_t> points;
    for (int m = 0; m < 3; ++m)
        points.push_back(harness_->AddMeteringPoint(chn, "P" + std::to_string(m),
                                                    SimMeterSetup(4, m + 1, std::to_string(20 + m), "F")));
    for (int t = 0; t < 3; ++t) harness_->AddTask("T" + std::to_string(t), osMeters, {points[t]});
    const auto onDemand = CreateReadingOnDemandTask(harness_->Db(), {points[0]}, osMeters, 0, 1, 0, 0, 0, tkOnDemand);
    ASSERT_TRUE(harness_->RunScheduler(60s, 2));
    EXPECT_LE(harness_->PeakRunning(), 2);
    // The lower bound shows that the peak was really measured; a counter stuck at 0 would satisfy
    // the upper limit as well.
    EXPECT_GE(harness_->PeakRunning(), 1);
    auto& h = *harness_;
    EXPECT_EQ(h.Count("SELECT COUNT(*) FROM AMRTSK WHERE ID_TSK=" + std::to_string(onDemand)), 0);
    EXPECT_EQ(h.Count("SELECT COUNT(*) FROM AMRTSKCNF WHERE ID_TSK=" + std::to_string(onDemand)), 0);
    EXPECT_EQ(h.Count("SELECT COUNT(*) FROM AMRTSKOBJ WHERE ID_TSK=" + std::to_string(onDemand)), 0);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "log" / TaskLogName(onDemand)));
    // Three readouts from the ordinary tasks and one from the on-demand task. The first point
    // therefore has two, and deleting the task did not take its readout along.
    EXPECT_EQ(h.Count("SELECT COUNT(*) FROM AMRRDH"), 4);
}

// The channel is slow enough that nothing can be finished within 1500 ms, so RunScheduler returns
// false. Stopping must still leave a clean state: the task goes back to STATUS 0, so a later start
// finds no half-finished run to rebuild.
TEST_F(ReadoutRoad, StoppingTheSchedulerMidRunAbortsTheOutstandingMeters) {
    const auto chn = harness_->AddChannel("Slow", kSimulation, kSimulationName, SimChannelSetup(20000));
    for (int m = 0; m < 3; ++m)
        harness_->AddMeteringPoint(chn, "P" + std::to_string(m), SimMeterSetup(4, m + 1, std::to_string(30 + m), "F"));
    const auto task = harness_->AddTask("Long", osAllMeters, {});
    EXPECT_FALSE(harness_->RunScheduler(1500ms));  // stopped while reading
    auto& h = *harness_;
    EXPECT_EQ(h.Count("SELECT STATUS FROM AMRTSK WHERE ID_TSK=" + std::to_string(task)), 0);
    // An aborted meter counts as dealt with, STATUS 2, and RDT_STATUS 6 records the abort. STATUS
    // 2 alone therefore does not prove that a readout exists.
    EXPECT_EQ(h.Count("SELECT COUNT(*) FROM AMRTSKMST WHERE STATUS=2 AND RDT_STATUS=6"), 3);
    EXPECT_EQ(h.Count("SELECT COUNT(*) FROM AMRRDH"), 0);
}

// Differs from a scheduler stop in that the scheduler keeps going: the abort ends the run by
// itself well within 30 seconds, which is why RunScheduler has to return true here.
TEST_F(ReadoutRoad, AnAbortInTheMiddleEndsTheRunWithAbortedMeters) {
    const auto chn = harness_->AddChannel("Slow", kSimulation, kSimulationName, SimChannelSetup(20000));
    for (int m = 0; m < 2; ++m)
        harness_->AddMeteringPoint(chn, "A" + std::to_string(m), SimMeterSetup(4, m + 1, std::to_string(40 + m), "F"));
    const auto task = harness_->AddTask("Aborted", osAllMeters, {});
    bool aborted = false;
    ASSERT_TRUE(harness_->RunScheduler(30s, 1, [&](TTaskList& tasks) {
        TTask* t = tasks.FindById(task);
        // The hook is called repeatedly, so the flag limits the abort to one call. The list may no
        // longer hold the task, and the run object is tested separately from the status before it
        // is used.
        if (!aborted && t && t->GetStatus() == tsRunning && t->GetRunningTask()) {
            t->GetRunningTask()->Abort(harness_->Db());
            aborted = true;
        }
    }));
    EXPECT_TRUE(aborted);
    auto& h = *harness_;
    EXPECT_EQ(h.Count("SELECT COUNT(*) FROM AMRTSKMST WHERE STATUS=2 AND RDT_STATUS=6"), 2);
    EXPECT_EQ(h.Count("SELECT COUNT(*) FROM AMRRDH"), 0);
}

// A second connection holds the write lock again and again while the scheduler has to store its
// results. Writes that meet the lock must wait or be repeated; one given up would show as fewer
// than 8 readouts or finished rows.
TEST_F(ReadoutRoad, ABusyDatabaseDelaysButLosesNothing) {
    const auto chn = harness_->AddChannel("Fast", kSimulation, kSimulationName, SimChannelSetup(0));
    for (int m = 0; m < 8; ++m)
        harness_->AddMeteringPoint(chn, "D" + std::to_string(m), SimMeterSetup(1, m + 1, std::to_string(50 + m), "F"));
    harness_->AddTask("Busy", osAllMeters, {});
    std::atomic<bool> stop{false};
    std::thread blocker([&] {
        TDbConnection other("SeOther", "DbOther", folder_);
        for (int i = 0; i < 10 && !stop; ++i) {
            // BEGIN IMMEDIATE takes SQLite's write lock at once, without waiting for a first
            // write. Ten rounds of 300 ms locked and 20 ms free keep the database busy for about
            // 3.2 seconds, unless stop ends the loop earlier.
            other.Exec("BEGIN IMMEDIATE");
            std::this_thread::sleep_for(300ms);
            other.Exec("COMMIT");
            std::this_thread::sleep_for(20ms);
        }
    });
    // The result is kept and asserted only after the join. A failing ASSERT returns from the test
    // at once, and destroying a thread that is still joinable ends the whole process.
    const bool done = harness_->RunScheduler(60s);
    stop = true;
    blocker.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(harness_->Count("SELECT COUNT(*) FROM AMRRDH"), 8);
    EXPECT_EQ(harness_->Count("SELECT COUNT(*) FROM AMRTSKMST WHERE STATUS=2"), 8);
}

TEST_F(ReadoutRoad, MoreMetersThanAChannelQueuesAtOnceAreReadInBatches) {
    const auto chn = harness_->AddChannel("Big", kSimulation, kSimulationName, SimChannelSetup(0));
    {
        // The points are inserted under one transaction, which is committed and closed before the
        // scheduler starts. SQLite hides uncommitted rows from other connections and allows one
        // writer at a time.
        TNestedTransaction setup(harness_->Db());
        // The second setup value runs from 1 to 250 and then starts again: m = 249 gives 250, m =
        // 250 gives 1. The third value is m itself and stays unique over all 300 points.
        for (int m = 0; m < 300; ++m)
            harness_->AddMeteringPoint(chn, "G" + std::to_string(m), SimMeterSetup(4, m % 250 + 1, std::to_string(m), "F"));
        setup.Commit();
    }
    harness_->AddTask("Big", osAllMeters, {});
    ASSERT_TRUE(harness_->RunScheduler(120s));
    EXPECT_EQ(harness_->Count("SELECT COUNT(*) FROM AMRRDH"), 300);
    EXPECT_EQ(harness_->Count("SELECT COUNT(*) FROM AMRTSKMST WHERE STATUS=2"), 300);
}

// ---------------------------------------------------------------------------
// The scheduler's start rules and the task list's rebuilding of runs.

namespace {

// Adds one fast channel with three points to the fixture, so a complete run over all meters yields
// three readouts. Its helpers store tasks with an explicit plan and due time, and read back what
// the scheduler wrote.
class SchedulerCases : public ReadoutRoad {
protected:
    void SetUp() override {
        ReadoutRoad::SetUp();
        chn_ = harness_->AddChannel("Sim", kSimulation, kSimulationName, SimChannelSetup(0));
        for (int m = 0; m < 3; ++m)
            points_.push_back(harness_->AddMeteringPoint(chn_, "C" + std::to_string(m),
                                                         SimMeterSetup(4, m + 1, std::to_string(60 + m), "F")));
    }
    // A task over all points with the given plan, enabled or not, due at nextRun.
    std::int64_t Task(const std::string& name, const TTaskSchedule& schedule, double nextRun, bool enabled = true) {
        TTask task;
        task.SetName(name);
        task.SetMode(osAllMeters);
        task.SetSchedule(schedule);
        task.SetNextRun(nextRun);
        // Saving as a new row gives the task its id, so this comes before the task is disabled and
        // before the id is returned.
        task.Save(harness_->Db(), true);
        if (!enabled) task.SetEnabled(harness_->Db(), false);
        return task.GetId();
    }
    // Times and periods count in days, so a period of 1.0 / 24 is one hour. Plans without a period
    // leave it at 0, and no weekday or month is checked here.
    static TTaskSchedule Plan(std::uint8_t plan, double start, double period = 0) {
        TTaskSchedule s;
        s.version = 1;
        s.plan = plan;
        s.startDateTime = start;
        s.period = period;
        return s;
    }
    // Loads the task afresh from the database, so the result is what the scheduler stored and not
    // a value held in its list.
    double NextRun(std::int64_t task) {
        TTask t;
        t.Load(harness_->Db(), task);
        return t.GetNextRun();
    }
    std::int64_t Readouts() { return harness_->Count("SELECT COUNT(*) FROM AMRRDH"); }
    // Runs the scheduler for a fixed time (about 15 passes), whatever the tasks do.
    void RunFor(std::chrono::milliseconds time, const std::function<void(TTaskList&)>& beforeStart = {}) {
        // The list is declared before the scheduler and is thus destroyed after it. Loading needs
        // the scheduler's session and counters, so the scheduler must exist by then, but it is
        // resumed last: beforeStart can change the list while no pass is running.
        TTaskList tasks;
        TSchedulerThread scheduler(folder_, tasks, 1);
        tasks.LoadAll(harness_->Db(), scheduler.Db(), scheduler.Counters());
        if (beforeStart) beforeStart(tasks);
        scheduler.Resume();
        std::this_thread::sleep_for(time);
        scheduler.Terminate();
        scheduler.WaitFor();
    }

    std::int64_t chn_ = 0;
    std::vector<std::int64_t> points_;
};

// One minute as a fraction of a day, the unit of the schedule times.
constexpr double kMinute = 1.0 / 1440;

}  // namespace

// Skips everything due up to now + 3 minutes before the first pass. The hourly task due at +2
// moves one period on to +62 minutes, inside the checked range of +3 to +63. The one-time task has
// no further run and is removed, and the task due at +10 keeps its time.
TEST_F(SchedulerCases, CtrlHeldAtStartSkipsTheRunsDueWithinThreeMinutes) {
    const double now = LocalNow();
    const auto hourly = Task("Hourly", Plan(spFrequently, now - 1, 1.0 / 24), now + 2 * kMinute);
    const auto once = Task("Once", Plan(spOnce, now + kMinute), now + kMinute);
    const auto later = Task("Later", Plan(spFrequently, now - 1, 1.0 / 24), now + 10 * kMinute);
    RunFor(1500ms, [&](TTaskList& tasks) { tasks.SkipOverdueRuns(harness_->Db(), now + 3 * kMinute); });

    EXPECT_GT(NextRun(hourly), now + 3 * kMinute);
    EXPECT_LT(NextRun(hourly), now + 63 * kMinute);
    EXPECT_NEAR(NextRun(later), now + 10 * kMinute, 1e-6);  // not due: left alone
    EXPECT_EQ(harness_->Count("SELECT COUNT(*) FROM AMRTSK WHERE ID_TSK=" + std::to_string(once)), 0);
    EXPECT_EQ(Readouts(), 0);  // nothing ran
}

// The task was due five minutes ago with an hourly plan, so its next run moves to about 55 minutes
// ahead. No meter rows may appear either: the run is passed over, not started and then cancelled.
TEST_F(SchedulerCases, ADisabledTaskAdvancesWithoutRunning) {
    const double now = LocalNow();
    const auto task = Task("Off", Plan(spFrequently, now - 1, 1.0 / 24), now - 5 * kMinute, false);
    RunFor(500ms);
    EXPECT_GT(NextRun(task), now);
    EXPECT_EQ(Readouts(), 0);
    EXPECT_EQ(harness_->Count("SELECT COUNT(*) FROM AMRTSKMST"), 0);
}

TEST_F(SchedulerCases, AnIdleTaskWithoutANextRunStartsOnceNotInEveryPass) {
    TTaskSchedule weekly = Plan(spWeekly, 0.5);  // no day checked: the plan never gives a next run
    const auto task = Task("No day", weekly, 0);
    RunFor(2000ms);
    // Many passes fit into the two seconds. A second start would already raise the count to 6, so
    // 3 proves a single run.
    EXPECT_EQ(Readouts(), 3);  // one run over the three points
    EXPECT_EQ(NextRun(task), 0);
    EXPECT_EQ(harness_->Count("SELECT STATUS FROM AMRTSK WHERE ID_TSK=" + std::to_string(task)), 0);
}

// With one running task allowed, the slow first task keeps the second one suspended, and this is
// the moment at which it is deleted. Its run must disappear with it: once the first task ends,
// nothing may start in its place.
TEST_F(SchedulerCases, ATaskDeletedWhileItsRunWaitsGoesWithoutATrace) {
    const auto slow = harness_->AddChannel("Slow", kSimulation, kSimulationName, SimChannelSetup(400));
    const auto slowPoint = harness_->AddMeteringPoint(slow, "Slow", SimMeterSetup(4, 9, "99", "F"));
    const auto first = harness_->AddTask("First", osMeters, {slowPoint});
    const auto waiting = harness_->AddTask("Waiting", osAllMeters, {});
    bool deleted = false;
    ASSERT_TRUE(harness_->RunScheduler(30s, 1, [&](TTaskList& tasks) {
        // The index is looked up from the id on each call, since positions can shift when tasks
        // leave the list. A negative index means the task is not there, and GetItem must not be
        // called with it.
        const int i = tasks.IndexOfId(waiting);
        if (deleted || i < 0 || tasks.GetItem(i)->GetStatus() != tsSuspended) return;
        tasks.DeleteByIndex(harness_->Db(), i);
        deleted = true;
    }));
    EXPECT_TRUE(deleted);
    auto& h = *harness_;
    EXPECT_EQ(h.Count("SELECT COUNT(*) FROM AMRTSK WHERE ID_TSK=" + std::to_string(waiting)), 0);
    EXPECT_EQ(h.Count("SELECT COUNT(*) FROM AMRTSKMST WHERE ID_TSK=" + std::to_string(waiting)), 0);
    EXPECT_EQ(h.Count("SELECT STATUS FROM AMRTSKMST WHERE ID_TSK=" + std::to_string(first)), 2);
    // The deleted task covered all four points, the three of the fixture and the slow one, so had
    // it run there would be more than one readout.
    EXPECT_EQ(Readouts(), 1);  // only the first task read
}

TEST_F(SchedulerCases, AnInterruptedRunIsRebuiltWithItsPendingMetersOnly) {
    for (const std::uint8_t status : {tsRunning, tsSuspended, tsSuspending}) {
        // The cast makes the trace print a number; a std::uint8_t would be written to the stream
        // as a character.
        SCOPED_TRACE(static_cast<int>(status));
        // Clears the task and meter rows of the previous round. The readouts stay and add up,
        // which is why the count taken before the run is subtracted later.
        harness_->Db().Exec("DELETE FROM AMRTSK");
        harness_->Db().Exec("DELETE FROM AMRTSKMST");
        const auto before = Readouts();
        // What a process that died in the middle of the run left behind: the
        // task's status and one meter read, two pending.
        const auto task = Task("Interrupted", Plan(spFrequently, LocalNow() - 1, 1.0 / 24), LocalNow() + 0.5);
        harness_->Db().Exec("UPDATE AMRTSK SET STATUS=" + std::to_string(status) +
                            " WHERE ID_TSK=" + std::to_string(task));
        // The first point is stored as read, the other two as pending. As the next run lies half a
        // day ahead, the plan starts nothing, so the two new readouts can come only from the
        // rebuilt run.
        for (std::size_t i = 0; i < points_.size(); ++i)
            harness_->Db().Exec("INSERT INTO AMRTSKMST (ID_TSK, ID_MST, STATUS) VALUES (" + std::to_string(task) +
                                ", " + std::to_string(points_[i]) + ", " + (i == 0 ? "2" : "0") + ")");
        ASSERT_TRUE(harness_->RunScheduler(30s));
        EXPECT_EQ(Readouts() - before, 2);
        EXPECT_EQ(harness_->Count("SELECT COUNT(*) FROM AMRTSKMST WHERE STATUS=2 AND ID_TSK=" + std::to_string(task)),
                  3);
        EXPECT_EQ(harness_->Count("SELECT STATUS FROM AMRTSK WHERE ID_TSK=" + std::to_string(task)), 0);
    }
}

// Lets each pass fail and checks that the scheduler neither spins nor floods its error callback.
// The counter is atomic because the callback comes from the scheduler's thread, and the callback
// is set before Resume so that no failure goes unheard.
TEST_F(SchedulerCases, APassThatFailsEveryTimeKeepsTheTickAndIsReportedOnce) {
    harness_->AddTask("Refused", osAllMeters, {});
    TTaskList tasks;
    TSchedulerThread scheduler(folder_, tasks, 1);
    std::atomic<int> reported{0};
    scheduler.onException = [&](const std::exception&) { ++reported; };
    // Loading comes before the session is made read-only, because loading a task can itself write,
    // for example a missing log file name.
    tasks.LoadAll(harness_->Db(), scheduler.Db(), scheduler.Counters());
    // Every write of the scheduler's session fails from now on.
    scheduler.Db().Exec("PRAGMA query_only=1");
    scheduler.Resume();
    std::this_thread::sleep_for(1000ms);
    // Taken before the pause, so the count belongs to the second just slept. Between 3 and 15
    // passes fit a tick of roughly a tenth of a second with room for a slow machine.
    const std::uint64_t passes = scheduler.Passes();
    scheduler.Pause();
    EXPECT_TRUE(scheduler.Suspended());
    scheduler.Resume();
    scheduler.Terminate();
    scheduler.WaitFor();
    // About ten passes, not thousands; the same failure is told once.
    EXPECT_GE(passes, 3u);
    EXPECT_LE(passes, 15u);
    EXPECT_GE(reported.load(), 1);
    EXPECT_LE(reported.load(), 3);
}

// What the tasks window does with every repaint: it reads the live task of a
// row while the scheduler deletes finished on-demand readings on its thread.
TEST_F(SchedulerCases, OnDemandTasksReadWhileTheSchedulerDeletesThem) {
    TTaskList tasks;
    TSchedulerThread scheduler(folder_, tasks, 2);
    tasks.LoadAll(harness_->Db(), scheduler.Db(), scheduler.Counters());
    // Both globals point to objects on this test's stack. They are set before the thread starts
    // and cleared only after WaitFor; left in place, they would outlive what they point to.
    SchedulerThread = &scheduler;
    TaskList = &tasks;
    scheduler.Resume();
    int seen = 0;
    int gone = 0;
    for (int t = 0; t < 12; ++t) {
        const auto id = CreateReadingOnDemandTask(harness_->Db(), {points_[t % points_.size()]}, osMeters, 0, 1, 0,
                                                  0, 0, tkOnDemand);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // The deadline keeps a task that is never deleted from hanging the test: after ten seconds
        // the loop ends without raising gone, and the final count falls short of 12.
        while (std::chrono::steady_clock::now() < deadline) {
            const auto task = tasks.SnapshotById(id);
            if (!task) {
                ++gone;
                break;
            }
            // A snapshot counts only when its parts fit together: the right id, no more meters
            // remaining than the task has, and a schedule that can be described. The later check
            // on seen ensures that at least one task was caught while it still existed.
            if (task->id == id && task->meterCount >= task->metersRemaining &&
                !GetScheduleDescription(task->schedule).empty())
                ++seen;
            std::this_thread::yield();
        }
    }
    scheduler.Terminate();
    scheduler.WaitFor();
    SchedulerThread = nullptr;
    TaskList = nullptr;
    EXPECT_EQ(gone, 12);
    EXPECT_GT(seen, 0);
    EXPECT_EQ(harness_->Count("SELECT COUNT(*) FROM AMRTSK"), 0);
    // Twelve tasks with one point each, four rounds over the three points. The tasks are gone,
    // their readouts are not.
    EXPECT_EQ(Readouts(), 12);
}
