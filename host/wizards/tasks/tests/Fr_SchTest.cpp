// The tasks list and the task pane in the started program: its database,
// scheduler thread, log manager and main form, the simulation driver from
// the build's output folder, and fake set-up wizards that store what the
// real ones store through the engine's task functions.
#include "host/wizards/tasks/Fr_Sch.h"

#include <QAction>
#include <QTabWidget>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "host/engine/database/Dm_Main.h"
#include "host/engine/logs/Un_LogFileManager.h"
#include "host/engine/base/Un_Messages.h"
#include "host/engine/settings/Un_Options.h"
#include "host/engine/settings/Un_Registry.h"
#include "host/engine/tasks/Un_RunningTask.h"
#include "host/engine/tasks/Un_Scheduler.h"
#include "host/engine/tasks/Un_TaskSetup.h"
#include "host/engine/tests/harness/Un_EngineHarness.h"
#include "host/ui/frames/Fo_CommonMain.h"
#include "host/ui/frames/Un_DbGrid.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/frames/Un_GridUtils.h"
#include "host/ui/channels/Un_ListUi.h"
#include "host/ui/channels/Fr_Rcv.h"
#include "host/ui/common/co_ScrollAfLineViewer.h"
#include "host/ui/tests/ProgramTestSupport.h"
#include "host/wizards/tasks/Dm_DetSch.h"
#include "host/wizards/tasks/Fr_DetSch.h"

using namespace engine;
using namespace ui;
using namespace uitest;
using wizards::TDmDetSch;
using wizards::TFrDetSch;
using wizards::TFrSch;

namespace {

// Times are doubles counted in days, so a second is 1/86400 and an hour 1/24.
constexpr double kSecond = 1.0 / 86400;

// Stands in for the dialog boxes: each text is recorded and answer is returned as the user's
// reply. Tests change answer before the command that asks.
struct TBoxRecorder {
    std::vector<QString> questions;
    bool answer = true;
};

// Start prepares a database with one simulated channel and two metering points, starts the program
// on it and opens the tasks folder. Commands then run through the real list, scheduler thread and
// pane, with only the set-up wizards replaced. Much of this happens on another thread or through
// posted messages, so tests wait with ProcessUntil for a state instead of checking it at once.
class Tasks : public ::testing::Test, public TProgramFixture {
protected:
    std::int64_t chn = 0;
    std::vector<std::int64_t> points;
    std::vector<std::string> calls;  // the wizard steps in order
    // Read by the fake wizards when they are called, so a test can change it between two commands.
    int cancelStep = 0;              // 1 schedule, 2 meters, 3 export; 0 none
    // How far ahead the schedule wizard puts the first run, in days; set it before triggering a
    // command that calls that wizard.
    double firstRunIn = 2 * kSecond;
    TBoxRecorder boxes;

    // channelDelayMs: how long the simulated channel takes for each reading.
    void Start(int channelDelayMs) {
        {
            // The harness lives in its own block, so it is gone before the program starts on the
            // same folder.
            TEngineHarness h(DefaultFolder(), VTR_TEST_BIN_DIR);
            chn = h.AddChannel("Sim", 2, "Channel Driver Simulation", SimChannelSetup(channelDelayMs));
            for (int m = 0; m < 2; ++m)
                points.push_back(
                    h.AddMeteringPoint(chn, "P" + std::to_string(m + 1), SimMeterSetup(4, m + 1, "3" + std::to_string(m), "F")));
        }
        ASSERT_TRUE(StartAndWait());
        // A real box would wait for a user; this one answers at once with boxes.answer.
        DialogBoxes().Show = [this](QWidget*, TBoxKind, const QString& text) {
            boxes.questions.push_back(text);
            return boxes.answer;
        };
        // Done after the start, so that the fakes are the wizards in place when a test triggers a
        // command.
        RegisterWizards();
        ASSERT_TRUE(CurrentView->SelectFolder(okTasks));
        Drain();
        // An ASSERT in Start ends only Start; the test body continues after it.
        ASSERT_NE(Frame(), nullptr);
    }
    void TearDown() override {
        // The registered functions and the box handler capture this fixture, while the registry
        // outlives it. They have to go before the fixture does.
        for (const char* n : {ep::kEditSchedule, ep::kEditTaskMeters, ep::kEditTaskExport})
            TEntryPoints::Instance().Unregister(n);
        ResetDialogBoxes();
    }

    void RegisterWizards() {
        auto& entries = TEntryPoints::Instance();
        // The id -1 asks for a new task, any other id edits a stored one. The result is the task's
        // id, or -1 for a cancel, which returns before anything is saved.
        entries.Register<int(int)>(ep::kEditSchedule, [this](int id) {
            calls.push_back("schedule");
            if (cancelStep == 1) return -1;
            TTask task;
            TTaskSchedule schedule;
            schedule.version = 1;
            schedule.plan = spFrequently;
            // An hourly plan. With firstRunIn at two seconds the start time lies 59 minutes 58
            // seconds in the past, and start plus one period is two seconds from now.
            schedule.period = 1.0 / 24;
            // The first run after the start time is one period later.
            schedule.startDateTime = LocalNow() + firstRunIn - schedule.period;
            schedule.startDate = schedule.startDateTime;
            // A stored task is loaded first, so that saving it keeps the fields this wizard does
            // not set.
            if (id != -1) task.Load(DmMain->DbMain(), id);
            task.SetName("Evening");
            task.SetSchedule(schedule);
            task.SetNextRun(0);
            task.Save(DmMain->DbMain(), id == -1);
            if (id != -1) SaveTaskSchedule(DmMain->DbMain(), id, schedule);
            return static_cast<int>(task.GetId());
        });
        entries.Register<int(int)>(ep::kEditTaskMeters, [this](int id) {
            calls.push_back("meters");
            // At this point a new task's row already exists from the schedule step, so cancelling
            // here or in the export step leaves a row that the calling chain has to remove.
            if (cancelStep == 2) return -1;
            DmMain->DbMain().Exec("UPDATE AMRTSK SET MODE=1 WHERE ID_TSK=" + std::to_string(id));
            // Old objects go first, so that running the wizard twice for one task does not list
            // its points twice.
            DmMain->DbMain().Exec("DELETE FROM AMRTSKOBJ WHERE ID_TSK=" + std::to_string(id));
            for (auto p : points)
                DmMain->DbMain().Exec("INSERT INTO AMRTSKOBJ (ID_TSK, ID_OBJ) VALUES (" + std::to_string(id) + ", " +
                                      std::to_string(p) + ")");
            return id;
        });
        entries.Register<int(int)>(ep::kEditTaskExport, [this](int id) {
            calls.push_back("export");
            if (cancelStep == 3) return -1;
            SaveTaskExportSetup(DmMain->DbMain(), id, TExportSetup{});
            return id;
        });
    }

    // Null when the current folder shows another kind of frame. Pane dereferences the result, so
    // it may be called only while the tasks list is open.
    TFrSch* Frame() { return qobject_cast<TFrSch*>(CurrentView->ClientFrame); }
    TFrDetSch* Pane() { return qobject_cast<TFrDetSch*>(Frame()->DetailPane()); }
    // For queries that return exactly one row with a number, such as COUNT(*); the step's result
    // is not checked.
    std::int64_t Count(const std::string& sql) {
        SQLite::Statement q(DmMain->DbMain().Db(), sql);
        q.executeStep();
        return q.getColumn(0).getInt64();
    }
    // The texts of a column of the pane's meters grid, row by row.
    std::vector<std::string> PaneColumn(const char* name) {
        // Reads the model behind the grid, so it gives an empty list once the pane has closed its
        // query. It needs DmDetSch, which a receiver's pane does not have.
        TDbGridModel& m = Pane()->DmDetSch()->DSMstSts;
        std::vector<std::string> out;
        for (int r = 0; r < m.rowCount(); ++r) out.push_back(m.DisplayText(r, m.ColumnByName(name)).toStdString());
        return out;
    }
    // Puts the focus on the first id and selects all of them, so the order matters: with several
    // rows the first one decides the caption. The actions are updated here directly instead of
    // waiting for the program to do it.
    void Focus(const std::vector<std::int64_t>& ids) {
        TDbGridView& view = *Frame()->cxGridDBTableView;
        FocusRecordByKey(view, QVariant(static_cast<qlonglong>(ids.front())));
        for (auto id : ids) {
            const int row = view.GridModel()->FindKey(QVariant(static_cast<qlonglong>(id)));
            view.selectionModel()->select(view.GridModel()->index(row, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        Frame()->UpdateActions();
    }
    // A stored task that the clock does not start (its first run an hour away).
    std::int64_t StoredTask(const std::string& name, std::uint8_t kind, bool enabled) {
        TTask task;
        TTaskSchedule schedule;
        schedule.version = 1;
        schedule.plan = spFrequently;
        schedule.period = 1.0 / 24;
        // Start time and next run are both an hour ahead, far beyond the length of a test.
        schedule.startDateTime = LocalNow() + 1.0 / 24;
        task.SetName(name);
        task.SetKind(kind);
        task.SetMode(osMeters);
        task.SetSchedule(schedule);
        task.SetNextRun(schedule.startDateTime);
        task.Save(DmMain->DbMain(), true);
        // Comes after Save, because the change is written to the task's row and a new task has its
        // row only then.
        if (!enabled) task.SetEnabled(DmMain->DbMain(), false);
        for (auto p : points)
            DmMain->DbMain().Exec("INSERT INTO AMRTSKOBJ (ID_TSK, ID_OBJ) VALUES (" + std::to_string(task.GetId()) +
                                  ", " + std::to_string(p) + ")");
        // The program loaded its tasks at the start, so a task stored later has to be added to the
        // live list by hand. The scheduler is held meanwhile, since its thread works with that
        // list and lends its connection here.
        PauseScheduler();
        TaskList->AddById(DmMain->DbMain(), task.GetId(), SchedulerThread->Db(), SchedulerThread->Counters());
        ResumeScheduler();
        Frame()->RefreshAll();
        const auto id = task.GetId();
        // The list refreshes in the background; the task can be focused only once its row has
        // arrived.
        EXPECT_TRUE(ProcessUntil([&] { return Frame()->cxGridDBTableView->GridModel()->rowCount() == Count("SELECT COUNT(*) FROM AMRTSK"); }));
        return id;
    }
    TTask* Live(std::int64_t id) { return TaskList->FindById(id); }
};

TEST_F(Tasks, ANewTaskRunsWhenDueAndItsPaneFollowsTheRunAndItsLogs) {
    Start(300);
    // The same chain as the New command, reached through its entry point: schedule, meters and
    // export in that order.
    TEntryPoints::Instance().Get<void(TAMRMainGridFrame*)>(ep::kTaskConfigurationWizard)(Frame());
    EXPECT_EQ(calls, (std::vector<std::string>{"schedule", "meters", "export"}));
    ASSERT_EQ(Count("SELECT COUNT(*) FROM AMRTSK"), 1);
    const std::int64_t id = Count("SELECT ID_TSK FROM AMRTSK");
    // The new row is loaded and focused after the chain has returned, hence the wait.
    ASSERT_TRUE(ProcessUntil([&] { return Frame()->FocusedKey().isValid(); }));
    EXPECT_EQ(KeyToId(Frame()->FocusedKey()), id);
    ASSERT_NE(Pane(), nullptr);
    EXPECT_EQ(Pane()->OwnerId(), id);
    EXPECT_EQ(Pane()->LogHandle(), Live(id)->GetLogHandle());
    EXPECT_NE(Pane()->LogHandle(), -1);
    EXPECT_GT(Live(id)->GetNextRun(), 0);

    // The first run two seconds away: every meter read, its state shown.
    ASSERT_TRUE(ProcessUntil(
        [&] {
            return PaneColumn("cxColRdtStatusDesc") ==
                   std::vector<std::string>{"Readout finished", "Readout finished"};
        },
        20000))
        << ::testing::PrintToString(PaneColumn("cxColRdtStatusDesc"));
    EXPECT_EQ(PaneColumn("cxColSite"), (std::vector<std::string>{"P1", "P2"}));
    EXPECT_EQ(PaneColumn("cxColChnName"), (std::vector<std::string>{"Sim", "Sim"}));
    // One stored readout for each of the two points.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRRDH"), 2);

    for (int section : {0, 1}) {
        SCOPED_TRACE(section);
        // Page 0 shows the progress, so log section 0 is on page 1 and section 1 on page 2.
        Pane()->PCLogs->setCurrentIndex(section + 1);
        // Leaving the progress page closes the meters query, so nothing is reloaded for a grid
        // that is out of sight.
        EXPECT_FALSE(Pane()->DmDetSch()->QuMstSts.Active());
        ASSERT_TRUE(ProcessUntil([&] { return Pane()->ShownLineCount(section) > 0; }));
        auto* viewer = section == 0 ? Pane()->ALVResults : Pane()->ALVDetails;
        EXPECT_EQ(viewer->LineCount(), Pane()->ShownLineCount(section));
        const auto logs = GetLogFileManager();
        EXPECT_EQ(viewer->OnGetText(0).text.toStdString(),
                  logs->ReadViewLine(Pane()->LogHandle(), static_cast<TLogSection>(section), 0).text);
        // The line count is one past the last index; the viewer gets an empty text for it, not an
        // error.
        EXPECT_TRUE(viewer->OnGetText(Pane()->ShownLineCount(section)).text.isEmpty());
        EXPECT_TRUE(Pane()->AcPauseLog->isEnabled());
        EXPECT_TRUE(Pane()->AcClearLog->isEnabled());
    }
    // The progress page has no log to pause, so the command is disabled again.
    Pane()->PCLogs->setCurrentIndex(0);
    EXPECT_FALSE(Pane()->AcPauseLog->isEnabled());
}

TEST_F(Tasks, StopMidRunAbortsEveryMeterAndTheTaskGoesIdle) {
    // A reading takes 20 s, which leaves the run in progress while the test stops it.
    Start(20000);
    firstRunIn = kSecond;
    Frame()->AcNew->trigger();
    const std::int64_t id = Count("SELECT ID_TSK FROM AMRTSK");
    // Both are needed: the caption follows the list, which lags behind the live task, and the live
    // task is what the stop acts on.
    ASSERT_TRUE(ProcessUntil(
        [&] {
            Frame()->UpdateActions();
            return Frame()->AcStartStop->text() == "Stop" && Live(id)->GetRunningTask() != nullptr;
        },
        15000));
    ASSERT_TRUE(ProcessUntil([&] { return PaneColumn("cxColRdtStatusDesc").size() == 2; }));
    Frame()->AcStartStop->trigger();
    // The 10 s limit is shorter than the 20 s a reading takes, so the stop has to interrupt the
    // reading; waiting for it to end would fail here.
    ASSERT_TRUE(ProcessUntil([&] { return Live(id)->GetStatus() == tsIdle && !Live(id)->GetRunningTask(); }, 10000));
    // Status 2 with readout status 6 is what the pane shows as "Readout aborted". Both meters must
    // have it, including one whose reading had not begun.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRTSKMST WHERE ID_TSK=" + std::to_string(id) +
                    " AND STATUS=2 AND RDT_STATUS=6"),
              2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRRDH"), 0);
    EXPECT_TRUE(Live(id)->GetEnabled());
    ASSERT_TRUE(ProcessUntil(
        [&] {
            return PaneColumn("cxColRdtStatusDesc") == std::vector<std::string>{"Readout aborted", "Readout aborted"};
        },
        5000))
        << ::testing::PrintToString(PaneColumn("cxColRdtStatusDesc"));

    // Started again, then disabled mid-run: the run is aborted as well.
    ASSERT_TRUE(ProcessUntil([&] {
        Frame()->UpdateActions();
        return Frame()->AcStartStop->text() == "Start";
    }));
    Frame()->AcStartStop->trigger();
    // The rows of the first run still say "Readout aborted" for a while. Only "Being read" proves
    // that they belong to the second run.
    ASSERT_TRUE(ProcessUntil(
        [&] {
            Frame()->UpdateActions();
            const auto states = PaneColumn("cxColRdtStatusDesc");
            return Frame()->AcStartStop->text() == "Stop" && Live(id)->GetRunningTask() != nullptr &&
                   states.size() == 2 && states[0] == "Being read";
        },
        10000))
        << ::testing::PrintToString(PaneColumn("cxColRdtStatusDesc"));
    ASSERT_EQ(Frame()->AcEnaDis->text(), "Disable");
    Frame()->AcEnaDis->trigger();
    EXPECT_FALSE(Live(id)->GetEnabled());
    ASSERT_TRUE(ProcessUntil([&] { return Live(id)->GetStatus() == tsIdle && !Live(id)->GetRunningTask(); }, 10000));
    // No task id is needed in the condition, as this database holds a single task.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRTSKMST WHERE RDT_STATUS=6"), 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRRDH"), 0);
}

// Cancelling the first step means no row was written; cancelling the second or third means the
// schedule step has already saved one, which the chain must delete again. The cases share one
// database, so a leftover would also fail the cases after it.
TEST_F(Tasks, ACancelInTheNewChainLeavesNoTaskBehind) {
    Start(300);
    const struct {
        int cancelStep;
        std::vector<std::string> calls;
    } cases[] = {{1, {"schedule"}}, {2, {"schedule", "meters"}}, {3, {"schedule", "meters", "export"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cancelStep);
        calls.clear();
        cancelStep = c.cancelStep;
        Frame()->AcNew->trigger();
        Drain();
        EXPECT_EQ(calls, c.calls);
        for (const char* table : {"AMRTSK", "AMRTSKCNF", "AMRTSKOBJ"})
            EXPECT_EQ(Count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
        EXPECT_EQ(TaskList->GetCount(), 0);
        EXPECT_EQ(Frame()->cxGridDBTableView->GridModel()->rowCount(), 0);
    }
}

TEST_F(Tasks, CommandStatesFollowTheFocusedTask) {
    Start(300);
    const auto enabled = StoredTask("on", tkNormal, true);
    const auto disabled = StoredTask("off", tkNormal, false);
    const auto onDemand = StoredTask("demand", tkOnDemand, true);
    // timing stands for the three set-up commands, which are expected to be enabled and disabled
    // together.
    struct TExpect {
        bool enaDis, startStop, remove, timing;
        const char* enaDisText;
    };
    // Read from the rows: removing and changing a task need it disabled, starting needs it
    // enabled, and an on-demand task can only be started. With two rows selected all of these are
    // off, and the caption follows the row listed first, which has the focus.
    const struct {
        std::vector<std::int64_t> rows;
        TExpect e;
    } cases[] = {{{enabled}, {true, true, false, false, "Disable"}},
                 {{disabled}, {true, false, true, true, "Enable"}},
                 {{onDemand}, {false, true, false, false, "Disable"}},
                 {{enabled, disabled}, {false, false, false, false, "Disable"}},
                 {{disabled, enabled}, {false, false, false, false, "Enable"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows.size() * 10 + c.rows.front());
        Focus(c.rows);
        TFrSch& f = *Frame();
        EXPECT_EQ(f.AcEnaDis->isEnabled(), c.e.enaDis);
        EXPECT_EQ(f.AcStartStop->isEnabled(), c.e.startStop);
        EXPECT_EQ(f.AcRemove->isEnabled(), c.e.remove);
        for (QAction* a : {f.AcTiming, f.AcMeterSelection, f.AcExportSetup}) EXPECT_EQ(a->isEnabled(), c.e.timing);
        EXPECT_EQ(f.AcEnaDis->text().toStdString(), c.e.enaDisText);
        EXPECT_TRUE(f.AcNew->isEnabled());
    }

    // Toggling: an enabled task is disabled, KIND 1 never changes.
    Focus({onDemand});
    // Called directly, because trigger on a disabled action does nothing and would not reach the
    // check inside.
    Frame()->AcEnaDisExecute();
    EXPECT_TRUE(Live(onDemand)->GetEnabled());
    Focus({enabled});
    Frame()->AcEnaDis->trigger();
    EXPECT_FALSE(Live(enabled)->GetEnabled());
    ASSERT_TRUE(ProcessUntil([&] {
        Frame()->UpdateActions();
        return Frame()->AcEnaDis->text() == "Enable";
    }));
    EXPECT_TRUE(Frame()->AcRemove->isEnabled());

    // Timing reloads the live task from what the wizard stored.
    calls.clear();
    // The stored start was one hour ahead. The wizard now writes now + 3 h - 1 h, two hours ahead,
    // so the live start moves by about an hour; half an hour is left as margin.
    const double before = Live(enabled)->GetSchedule().startDateTime;
    firstRunIn = 3.0 / 24;
    Frame()->AcTiming->trigger();
    EXPECT_EQ(calls, std::vector<std::string>{"schedule"});
    EXPECT_GT(Live(enabled)->GetSchedule().startDateTime, before + 0.5 / 24);

    // Remove asks, and only a Yes removes.
    boxes.answer = false;
    // The path of the Delete key. It has to ask like the Remove command, and a No keeps the task.
    Frame()->DeleteSelected();
    ASSERT_EQ(boxes.questions.size(), 1u);
    EXPECT_EQ(boxes.questions[0].toStdString(), "Remove selected task and all collected results?");
    EXPECT_NE(TaskList->IndexOfId(enabled), -1);
    boxes.answer = true;
    Frame()->AcRemove->trigger();
    EXPECT_EQ(TaskList->IndexOfId(enabled), -1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRTSK WHERE ID_TSK=" + std::to_string(enabled)), 0);
    ASSERT_TRUE(ProcessUntil([&] { return Frame()->cxGridDBTableView->GridModel()->rowCount() == 2; }));
    // The Delete key does not ask while Remove task is disabled.
    Focus({onDemand});
    Frame()->DeleteSelected();
    // Still the two questions from before, one answered No and one Yes.
    EXPECT_EQ(boxes.questions.size(), 2u);
}

TEST_F(Tasks, StartAndStopActOnTheStateTheirCaptionShowsNotOnItsText) {
    Start(20000);
    const auto id = StoredTask("slow", tkNormal, true);
    Focus({id});
    ASSERT_EQ(Frame()->AcStartStop->text(), "Start");

    // The task starts after the caption was set, and before the list shows it:
    // a click on that "Start" leaves the run alone.
    Live(id)->SetStatus(tsWantRun);
    // Sleeps without handling events, so the list cannot learn of the run and the caption stays
    // "Start", which is the situation wanted here. The limit is 200 times 25 ms, 5 s.
    for (int i = 0; i < 200 && !Live(id)->GetRunningTask(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_NE(Live(id)->GetRunningTask(), nullptr);
    ASSERT_EQ(Frame()->AcStartStop->text(), "Start");
    Frame()->AcStartStop->trigger();
    // A stop would have set tsSuspending or marked the run as aborted; neither may have happened.
    EXPECT_NE(Live(id)->GetStatus(), tsSuspending);
    ASSERT_NE(Live(id)->GetRunningTask(), nullptr);
    EXPECT_FALSE(Live(id)->GetRunningTask()->Aborted());

    // A translated "Stop" still stops.
    ASSERT_TRUE(ProcessUntil([&] {
        // Waits for the state the command acts on, not for a caption. The text is replaced only
        // afterwards, since an update of the actions would write the usual one again.
        Frame()->UpdateActions();
        return Frame()->CommandState().status != tsIdle;
    }));
    Frame()->AcStartStop->setText("Anhalten");
    Frame()->AcStartStop->trigger();
    ASSERT_TRUE(ProcessUntil([&] { return Live(id)->GetRunningTask() == nullptr; }, 10000));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRTSKMST WHERE RDT_STATUS=6"), 2);

    // A translated "Start" still starts.
    ASSERT_TRUE(ProcessUntil([&] {
        Frame()->UpdateActions();
        return Frame()->CommandState().status == tsIdle && Frame()->AcStartStop->text() == "Start";
    }));
    Frame()->AcStartStop->setText("Starten");
    Frame()->AcStartStop->trigger();
    EXPECT_TRUE(ProcessUntil([&] { return Live(id)->GetRunningTask() != nullptr; }, 5000));
}

TEST_F(Tasks, BackOnTheProgressPageWithinASecondShowsTheMetersOnceTheSecondIsOver) {
    Start(300);
    // Disabled, so no run touches the rows inserted below. Their 0, 0 is shown as "Waiting for
    // reading".
    const auto id = StoredTask("rows", tkNormal, false);
    for (auto p : points)
        DmMain->DbMain().Exec("INSERT INTO AMRTSKMST (ID_TSK, ID_MST, STATUS, RDT_STATUS) VALUES (" +
                              std::to_string(id) + ", " + std::to_string(p) + ", 0, 0)");
    Focus({id});
    ASSERT_EQ(Pane()->OwnerId(), id);
    TDmDetSch& dm = *Pane()->DmDetSch();
    // The meters of a run are announced as a running task announces them.
    PostAMRMessage(Frame(), WM_AMR_TASKMETERSTATUS, -1, id);
    ASSERT_TRUE(ProcessUntil([&] { return dm.DSMstSts.rowCount() == 2; }, 3000)) << dm.QuMstSts.Active() << " " << dm.TaskId() << " " << dm.ReloadPending() << " " << Pane()->PCLogs->currentIndex() << " " << Pane()->LogHandle();

    Pane()->PCLogs->setCurrentIndex(1);
    // Leaving the page empties the grid at once.
    EXPECT_EQ(dm.DSMstSts.rowCount(), 0);
    Pane()->PCLogs->setCurrentIndex(0);
    // On a slow machine the second may already be over, and then the rows may be back. The held
    // reload is therefore checked only while the throttle stamp still lies ahead.
    if (TDmDetSch::Clock::now() < TDmDetSch::ThrottleStamp()) {
        EXPECT_EQ(dm.DSMstSts.rowCount(), 0);
        EXPECT_TRUE(dm.ReloadPending());
    }
    EXPECT_TRUE(ProcessUntil([&] { return dm.DSMstSts.rowCount() == 2; }, 2500));
    EXPECT_EQ(PaneColumn("cxColRdtStatusDesc"), (std::vector<std::string>{"Waiting for reading", "Waiting for reading"}));

    // A double click opens the point's editor.
    std::vector<std::pair<QVariant, std::string>> opened;
    TEntryPoints::Instance().Register<TFoAMRDetail*(const QVariant&, const std::string&)>(
        ep::kShowMeterEditor, [&](const QVariant& key, const std::string& folder) -> TFoAMRDetail* {
            opened.emplace_back(key, folder);
            return nullptr;
        });
    TDbGridView& meters = *Pane()->cxGridDBTableView;
    // The editor opens for the focused row, and row 1 is the second point.
    meters.FocusRow(1);
    emit meters.doubleClicked(meters.model()->index(1, 2));
    // Taken out before the first ASSERT, because the function refers to the local list opened and
    // a failed ASSERT would leave the test with it still registered.
    TEntryPoints::Instance().Unregister(ep::kShowMeterEditor);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].first.toLongLong(), points[1]);
    EXPECT_EQ(opened[0].second, DmMain->DbMain().Directory().string());

    // Leaving the page drops a waiting reload.
    TDmDetSch::ResetThrottle();
    PostAMRMessage(Pane(), WM_AMR_TASKMETERSTATUS, 0, id);
    PostAMRMessage(Pane(), WM_AMR_TASKMETERSTATUS, 0, id);
    Drain();
    Pane()->PCLogs->setCurrentIndex(2);
    EXPECT_FALSE(dm.ReloadPending());
    EXPECT_FALSE(dm.QuMstSts.Active());
}

TEST_F(Tasks, LogNoticesReachThePaneOnlyForTheFocusedTaskAndPauseAndClearHoldTheView) {
    Start(300);
    const auto a = StoredTask("a", tkNormal, false);
    const auto b = StoredTask("b", tkNormal, false);
    Focus({a});
    Pane()->PCLogs->setCurrentIndex(1);
    const int handle = Live(a)->GetLogHandle();
    ASSERT_EQ(Pane()->LogHandle(), handle);
    const auto logs = GetLogFileManager();
    // Writes straight to the log of task a without telling the pane; the pane follows only when
    // notice posts the change.
    auto write = [&](const char* text) { logs->WriteLine(handle, lsBasic, 0x0000FF, text); };
    auto notice = [&](std::int64_t task) {
        PostAMRMessage(Frame(), WM_AMR_RESULTSLOGCHANGED, okTasks, task);
        Drain();
    };
    write("one");
    // The log of a has a new line, but the notice names b, so the pane must not take it over.
    notice(b);
    EXPECT_EQ(Pane()->ShownLineCount(0), 0);
    notice(a);
    EXPECT_EQ(Pane()->ShownLineCount(0), 1);
    EXPECT_EQ(Pane()->ALVResults->OnGetText(0).text.toStdString(), "one");
    EXPECT_EQ(Pane()->ALVResults->OnGetText(0).colour, ColorToQColor(0x0000FF));
    EXPECT_TRUE(Pane()->AcEditCopy->isEnabled());
    EXPECT_FALSE(Pane()->AcFileExportData->isEnabled());

    Pane()->TBPause[0]->click();
    EXPECT_TRUE(logs->GetPaused(handle, lsBasic));
    // The log goes on recording during the pause; only the view stands still. Ending the pause
    // brings the line "two" into view without a further notice.
    write("two");
    notice(a);
    EXPECT_EQ(Pane()->ShownLineCount(0), 1);
    Pane()->TBPause[0]->click();
    EXPECT_FALSE(logs->GetPaused(handle, lsBasic));
    EXPECT_EQ(Pane()->ShownLineCount(0), 2);

    Pane()->AcClearLog->trigger();
    EXPECT_EQ(Pane()->ShownLineCount(0), 0);
    EXPECT_EQ(logs->GetViewLineCount(handle, lsBasic), 0);
    EXPECT_FALSE(Pane()->AcEditCopy->isEnabled());
    // A clear drops the lines shown so far and does not stop the view, so the next line becomes
    // number 0.
    write("three");
    notice(a);
    EXPECT_EQ(Pane()->ShownLineCount(0), 1);
    EXPECT_EQ(Pane()->ALVResults->OnGetText(0).text.toStdString(), "three");

    // The list emptied: the pane shows no task.
    boxes.answer = true;
    // Both tasks are disabled, which is what makes Remove available.
    for (auto id : {a, b}) {
        Focus({id});
        Frame()->AcRemove->trigger();
        Drain();
    }
    ASSERT_TRUE(ProcessUntil([&] { return Frame()->cxGridDBTableView->GridModel()->rowCount() == 0; }));
    EXPECT_EQ(Pane()->LogHandle(), -1);
    // isVisibleTo asks whether the panel would show inside the pane, whatever the state of the
    // main window.
    EXPECT_TRUE(Pane()->PnlInfo->isVisibleTo(Pane()));
    EXPECT_FALSE(Pane()->PnlBottomDetail->isVisibleTo(Pane()));
}

TEST_F(Tasks, AProgramStartedOnTheTasksFolderShowsTheFirstTaskInThePane) {
    std::int64_t id = 0;
    {
        // Start is not used here: the task has to be in the database before the program opens it,
        // and neither a channel nor a wizard is needed.
        TEngineHarness h(DefaultFolder(), VTR_TEST_BIN_DIR);
        TTask task;
        task.SetName("stored");
        task.Save(h.Db(), true);
        // Disabled, so the scheduler leaves it alone while the test looks at the pane.
        task.SetEnabled(h.Db(), false);
        id = task.GetId();
    }
    // Written before the start, when the program reads which folder to open.
    TRovRegCurrentUser(DefaultRegistryFile()).WriteInteger(kGeneralOptions, kValueStartFolder, okTasks);
    ASSERT_TRUE(StartAndWait());
    ASSERT_NE(Frame(), nullptr);
    // No row is clicked; the pane has to find the first task by itself once the list has loaded.
    ASSERT_TRUE(ProcessUntil([&] { return Pane() && Pane()->OwnerId() == id; }));
    EXPECT_EQ(Pane()->LogHandle(), Live(id)->GetLogHandle());
}

TEST_F(Tasks, TheReceiverPaneHasOnlyTheLogPagesAndIgnoresMeterNotices) {
    Start(300);
    const auto id = StoredTask("r", tkNormal, false);
    QWidget owner;
    // The second argument makes this the receiver's form of the pane: the progress page is hidden,
    // the first log page is current and no meters query exists.
    auto* pane = TAMRDetailFrame::Create<TFrDetSch>(&owner, true);
    EXPECT_FALSE(pane->PCLogs->isTabVisible(0));
    EXPECT_EQ(pane->PCLogs->currentIndex(), 1);
    EXPECT_EQ(pane->DmDetSch(), nullptr);
    TEntryPoints::Instance().Get<void(TAMRDetailFrame*, int, int)>(ep::kShowDetailLog)(pane, Live(id)->GetLogHandle(), -1);
    EXPECT_EQ(pane->LogHandle(), Live(id)->GetLogHandle());
    // This pane has no DmDetSch, so the notice must be dropped before anything uses it.
    PostAMRMessage(pane, WM_AMR_TASKMETERSTATUS, 0, id);
    Drain();
    GetLogFileManager()->WriteLine(pane->LogHandle(), lsBasic, 0, "received");
    // The -1 matches the owner given to the pane above, so the notice counts as its own and the
    // line appears.
    PostAMRMessage(pane, WM_AMR_RESULTSLOGCHANGED, okReceivers, -1);
    Drain();
    EXPECT_EQ(pane->ShownLineCount(0), 1);
}

}  // namespace
