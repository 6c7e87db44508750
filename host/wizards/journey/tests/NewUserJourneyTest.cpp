// A new user's first session through the program's real windows: the
// first-run chain on an empty database (channel search, meter scan, the
// three set-up steps of a task), the task's run by the scheduler with its
// pane, the metering-point list and a quick chart; then a quick export set
// added to the export list and a second task that exports through it.
// Every window is driven by its own buttons; nothing is faked but the
// message boxes, the folder chooser and the name prompt.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QtCharts/QLineSeries>

#include <functional>
#include <string>
#include <vector>

#include "host/engine/database/Dm_Main.h"
#include "host/engine/tasks/Un_Scheduler.h"
#include "host/engine/tasks/Un_TaskList.h"
#include "host/ui/frames/Di_GridWysiwygExport.h"
#include "host/ui/points/Fr_DetCnt.h"
#include "host/ui/points/Fr_Mst.h"
#include "host/ui/frames/Un_DbGrid.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/channels/Un_ListUi.h"
#include "host/ui/common/co_ScrollAfLineViewer.h"
#include "host/ui/tests/ProgramTestSupport.h"
#include "host/wizards/charts/Fo_Chart.h"
#include "host/wizards/charts/Fo_Export.h"
#include "host/wizards/charts/Fr_Chart.h"
#include "host/wizards/charts/Fr_Export.h"
#include "host/wizards/scan/Di_ChnCnfWzr.h"
#include "host/wizards/scan/Di_MtrCnfWzr.h"
#include "host/wizards/tasks/Dm_DetSch.h"
#include "host/wizards/tasks/Di_ScheduleWzr.h"
#include "host/wizards/tasks/Di_TskExpWzr.h"
#include "host/wizards/tasks/Di_TskMtrWzr.h"
#include "host/wizards/tasks/Fr_DetSch.h"
#include "host/wizards/tasks/Fr_Sch.h"

using namespace wizards;

namespace {

// Gives the first column of the first row. getColumn throws when there is no row, so a plain
// SELECT needs its row to exist; an aggregate always has one, and MAX over an empty table reads as
// 0.
std::int64_t Count(const std::string& sql) {
    SQLite::Statement q(engine::DmMain->DbMain().Db(), sql);
    q.executeStep();
    return q.getColumn(0).getInt64();
}

void Picture(QWidget* w, const QString& name) { uitest::SavePicture(w, name); }

// Answers each wizard as it comes up modally, as a user would with its
// buttons; the steps it went through are kept in order.
struct TUser {
    // One name per wizard answered, in order of appearance. The tests compare the whole list, so a
    // wizard that is skipped, repeated or out of order shows up.
    std::vector<std::string> steps;
    std::vector<std::string> failures;
    bool taskBoxChecked = false;
    bool cancelSchedule = false;
    // Seconds from the moment the schedule wizard is filled in to the task's first run. The
    // remaining wizard pages have to be answered within that time.
    int firstRunInSeconds = 6;
    QString exportSet;    // chosen on the export form when not empty
    QString exportFolder;
    // Whether the export form had its box enabled and at least one set to choose from, noted
    // before anything on the form is changed.
    bool exportOffered = false;
    QTimer timer;
    // The windows whose answering has begun but not ended. Handlers run nested event loops, so a
    // second wizard can be answered while the first is still in here.
    std::vector<QWidget*> busy;

    // The timer goes on firing inside the wizards' own modal loops, which is how they get answered
    // while the code that opened them is blocked. A TUser therefore has to exist before the
    // program is started.
    TUser() {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] { Poll(); });
        timer.start();
    }

    void Fail(const std::string& what) { failures.push_back(what); }

    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        // A wizard being answered waits in its own loop, where this runs too.
        if (!modal || std::find(busy.begin(), busy.end(), modal) != busy.end()) return;
        // Entered before the handler runs: ProcessUntil and clicks that open a window let the
        // timer fire again, and without this mark the same wizard would be answered a second time
        // from its first page.
        busy.push_back(modal);
        if (auto* w = qobject_cast<TDiChnCnfWzr*>(modal)) ChannelScan(w);
        else if (auto* w = qobject_cast<TDiMtrCnfWzr*>(modal)) MeterScan(w);
        else if (auto* w = qobject_cast<TDiScheduleWzr*>(modal)) Schedule(w);
        else if (auto* w = qobject_cast<TDiTskMtrWzr*>(modal)) Meters(w);
        else if (auto* w = qobject_cast<TDiTskExpWzr*>(modal)) Export(w);
        else {
            // A window nobody expects is recorded and closed, as it would otherwise block the
            // program until the test's time runs out.
            Fail("an unexpected window: " + modal->windowTitle().toStdString());
            modal->close();
        }
        busy.erase(std::find(busy.begin(), busy.end(), modal));
    }

    // Scans with driver 2 alone. The wizard starts with its first row selected, so the selection
    // is cleared before the row is looked up by the hidden Id column.
    void ChannelScan(TDiChnCnfWzr* w) {
        steps.push_back("channels");
        Picture(w, "01-channel-wizard-drivers");
        w->Grid->clearSelection();
        for (int r = 0; r < w->Grid->rowCount(); ++r)
            if (w->Grid->item(r, 2)->text() == "2") w->Grid->selectRow(r);
        w->BtnNext->click();
        // Finished() stays false while a driver is scanning. On a timeout reject() stops the scan
        // under way before the window closes.
        if (!uitest::ProcessUntil([w] { return w->Finished(); }, 60000)) {
            Fail("the channel search did not end");
            w->reject();
            return;
        }
        Picture(w, "02-channel-wizard-done");
        // The same button is now Finish. The launch box is left as the wizard set it, checked, so
        // TDiChnCnfWzr::Execute returns true.
        w->BtnNext->click();
    }

    void MeterScan(TDiMtrCnfWzr* w) {
        steps.push_back("meters scan");
        Picture(w, "03-meter-wizard-channels");
        w->BtnNext->click();
        // Read after Next rather than before, because the box counts only when it is visible as
        // well as checked.
        taskBoxChecked = w->ChBLaunch->isVisible() && w->ChBLaunch->isChecked();
        if (!uitest::ProcessUntil([w] { return w->Finished(); }, 60000)) {
            Fail("the meter scan did not end");
            w->reject();
            return;
        }
        Picture(w, "04-meter-wizard-done");
        w->BtnNext->click();
    }

    void Schedule(TDiScheduleWzr* w) {
        steps.push_back("schedule");
        Picture(w, "05-schedule-intro");
        if (cancelSchedule) {
            // Closing on the first page leaves no task behind; the second test counts on AMRTSK
            // being empty after this.
            w->BtnClose->click();
            return;
        }
        w->EdName->setText("Hourly reading");
        w->BtnNext->click();
        // The choice made here decides which page Next leads to; item 0 must lead to TSPeriod,
        // which is checked before its fields are filled.
        w->RGTaskEx->SetItemIndex(0);  // periodically
        Picture(w, "06-schedule-how-often");
        w->BtnNext->click();
        if (w->PCMain->currentWidget() != w->TSPeriod) return Fail("no period page");
        // Date and time are taken from one moment, so a run across midnight stays right: 23:59:57
        // plus 6 seconds gives the next day at 00:00:03.
        const QDateTime first = QDateTime::currentDateTime().addSecs(firstRunInSeconds);
        w->DTPPerStartDate->setDate(first.date());
        w->DTPPerStartTime->setTime(first.time());
        // With an hour between runs, the second one falls far outside the 60 seconds a test waits,
        // so the readout counts see exactly one run.
        w->DTPPerFrequency->setTime(QTime(1, 0, 0));
        Picture(w, "07-schedule-period");
        w->BtnNext->click();
        if (w->PCMain->currentWidget() != w->TSFinish) return Fail("no finish page");
        Picture(w, "08-schedule-finish");
        w->BtnNext->click();
    }

    // Chooses the whole stock of meters, which the first test finds again as MODE 0 in AMRTSK.
    void Meters(TDiTskMtrWzr* w) {
        steps.push_back("task meters");
        w->RGSelect->button(0)->click();  // all meters
        Picture(w, "09-task-meters-selection");
        w->BtnNext->click();
        if (w->CurrentPage() != TDiTskMtrWzr::pgFinish) return Fail("no finish page of the meter selection");
        Picture(w, "10-task-meters-finish");
        // click() on a disabled button does nothing, so this is checked first to give the failure
        // a name instead of a silent stall.
        if (!w->BtnNext->isEnabled()) return Fail("the meter selection's Finish is disabled");
        w->BtnNext->click();
    }

    // With no exportSet the form is just confirmed as it came up. Otherwise the set is chosen by
    // name, its format is set on a second form, and the folder comes from the faked folder
    // chooser.
    void Export(TDiTskExpWzr* w) {
        steps.push_back("export");
        exportOffered = w->ChBEnabled->isEnabled() && w->CBPlan->count() > 0;
        if (!exportSet.isEmpty()) {
            // A click toggles the box, so it is given only when the box is still unchecked.
            if (!w->ChBEnabled->isChecked()) w->ChBEnabled->click();
            const int index = w->CBPlan->findText(exportSet);
            if (index < 0) return Fail("the export set is not listed");
            w->CBPlan->setCurrentIndex(index);
            // The format, text, on the settings form that opens on top.
            uitest::OnNextModal([this](QWidget* d) {
                auto* format = qobject_cast<ui::TDialogcxGridWysiwygExport*>(d);
                if (!format) return Fail("no export format form");
                steps.push_back("format");
                Picture(format, "12-task-export-format");
                // Item 3 is the text format; the second test relies on it when it expects a .txt
                // file.
                format->WysiwygGroupType->SetItemIndex(3);
                format->BtnExport->click();
            });
            w->BtnExpSetup->click();
            w->RBAuto->click();
            w->EdDirButton->click();
        }
        Picture(w, exportSet.isEmpty() ? "11-task-export-none" : "13-task-export-set");
        if (!w->BtnOk->isEnabled()) return Fail("the export form's OK is disabled");
        w->BtnOk->click();
    }
};

class NewUserJourney : public ::testing::Test, public uitest::TProgramFixture {
protected:
    // Texts of the message boxes the program tried to show. The folder chooser and the name prompt
    // are not counted here.
    std::vector<QString> boxes;
    QString exportFolder = QString::fromStdString((dir.path / "exports").string());

    void SetUp() override {
        std::filesystem::create_directories(dir.path / "exports");
        // Answers each box with true and keeps its text, so nothing waits for a click and a test
        // can still find out that a box came up.
        ui::DialogBoxes().Show = [this](QWidget*, ui::TBoxKind, const QString& text) {
            boxes.push_back(text);
            return true;
        };
        ui::DialogBoxes().Folder = [this](QWidget*, const QString&, const QString&) { return exportFolder; };
        // The name given here must equal the exportSet of the second test, which finds the set in
        // the task wizard by this text.
        TFrExport::InputBox = [](QWidget*, const QString&, const QString&, const QString&) {
            return std::optional<QString>("Daily export");
        };
    }
    // The replaced functions hold a pointer to this fixture, so they must go before it does.
    void TearDown() override { ui::ResetDialogBoxes(); }

    // Starts the program on the empty database with the view's own first-run chain.
    void StartFirstRun() {
        Make().RunFirstRunChain = nullptr;
        ASSERT_TRUE(program->StartApplication());
        // The tests read the user's steps right after this returns, so the wait has to cover the
        // wizards too. Two minutes equals the two scans' limits of 60 seconds together.
        ASSERT_TRUE(uitest::ProcessUntil([] { return engine::SchedulerThread != nullptr; }, 120000));
        Picture(ui::CurrentView, "00-main-window-after-first-run");
    }

    // Null whenever the view shows another folder's frame, which is why the tests assert on it
    // after changing folders.
    TFrSch* Tasks() { return qobject_cast<TFrSch*>(ui::CurrentView->ClientFrame); }
    TFrDetSch* Pane() { return Tasks() ? qobject_cast<TFrDetSch*>(Tasks()->DetailPane()) : nullptr; }
    // The shown texts of one column of the pane, top to bottom. Without a pane the result is
    // empty, so a polling caller simply tries again.
    std::vector<std::string> PaneColumn(const char* name) {
        std::vector<std::string> out;
        if (!Pane()) return out;
        ui::TDbGridModel& m = Pane()->DmDetSch()->DSMstSts;
        for (int r = 0; r < m.rowCount(); ++r) out.push_back(m.DisplayText(r, m.ColumnByName(name)).toStdString());
        return out;
    }
    // The number of rows is compared first because all_of is true for an empty list: with 3 meters
    // and no rows yet, the answer must be false.
    bool AllFinished(std::size_t meters) {
        const auto states = PaneColumn("cxColRdtStatusDesc");
        return states.size() == meters &&
               std::all_of(states.begin(), states.end(), [](const std::string& s) { return s == "Readout finished"; });
    }
    ui::TFrMst* Meters() { return qobject_cast<ui::TFrMst*>(ui::CurrentView->ClientFrame); }
    void SelectAllMeters() {
        ui::TDbGridView& view = *Meters()->cxGridDBTableView;
        view.selectAll();
        // Brings the commands' enabled state in line with the new selection at once, as the test
        // reads isEnabled() next.
        Meters()->UpdateActions();
    }
};

}  // namespace

TEST_F(NewUserJourney, FirstRunChainReadsTheMetersOnScheduleAndAQuickChartDrawsThem) {
    TUser user;
    StartFirstRun();
    EXPECT_TRUE(user.failures.empty()) << ::testing::PrintToString(user.failures);
    EXPECT_EQ(user.steps,
              (std::vector<std::string>{"channels", "meters scan", "schedule", "task meters", "export"}));
    EXPECT_TRUE(user.taskBoxChecked);
    // The database started empty, so there is no export set to offer yet.
    EXPECT_FALSE(user.exportOffered);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRCHN WHERE DRIVER_ID=2"), 2);
    const std::int64_t points = Count("SELECT COUNT(*) FROM AMRMST");
    ASSERT_GT(points, 0);
    const std::int64_t scanned = Count("SELECT COUNT(*) FROM AMRRDH");
    // The scan itself stores readouts, at least one per point. The number is kept as the base for
    // the count after the task's run.
    EXPECT_GE(scanned, points);
    ASSERT_EQ(Count("SELECT COUNT(*) FROM AMRTSK"), 1);
    const std::int64_t task = Count("SELECT ID_TSK FROM AMRTSK");
    EXPECT_EQ(Count("SELECT MODE FROM AMRTSK"), 0);  // all meters

    // The tasks list shows the new task, its pane follows the run.
    ASSERT_NE(Tasks(), nullptr);
    ASSERT_TRUE(uitest::ProcessUntil([&] { return Tasks()->FocusedKey().isValid(); }));
    EXPECT_EQ(ui::KeyToId(Tasks()->FocusedKey()), task);
    ASSERT_NE(Pane(), nullptr);
    ASSERT_TRUE(uitest::ProcessUntil([&] { return AllFinished(static_cast<std::size_t>(points)); }, 60000))
        << ::testing::PrintToString(PaneColumn("cxColRdtStatusDesc"));
    // One run adds one readout per point: 4 points with 4 scanned readouts must give 8. A second
    // run or a missed meter would break the sum.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRRDH"), scanned + points);
    Picture(ui::CurrentView, "13-tasks-after-run");
    for (int section : {0, 1}) {
        SCOPED_TRACE(section);
        // The log sections sit one tab further on, behind the status tab: section 0 is tab 1 and
        // section 1 is tab 2.
        Pane()->PCLogs->setCurrentIndex(section + 1);
        ASSERT_TRUE(uitest::ProcessUntil([&] { return Pane()->ShownLineCount(section) > 0; }));
        auto* viewer = section == 0 ? Pane()->ALVResults : Pane()->ALVDetails;
        EXPECT_FALSE(viewer->OnGetText(0).text.isEmpty());
        Picture(ui::CurrentView, section == 0 ? "14-tasks-results-log" : "15-tasks-details-log");
    }
    Pane()->PCLogs->setCurrentIndex(0);

    // The metering points with their last readings.
    ASSERT_TRUE(ui::CurrentView->SelectFolder(engine::okMeters));
    uitest::Drain();
    ASSERT_NE(Meters(), nullptr);
    ui::TDbGridModel& grid = *Meters()->cxGridDBTableView->GridModel();
    // The rows may come in after the folder is shown, so the loop below waits until the list has
    // one row for each point.
    ASSERT_TRUE(uitest::ProcessUntil([&] { return grid.rowCount() == points; }));
    for (int r = 0; r < grid.rowCount(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_FALSE(grid.DisplayText(r, grid.ColumnByName("cxGridDBTableViewRE_DT_LOCAL")).isEmpty());
        EXPECT_FALSE(grid.DisplayText(r, grid.ColumnByName("cxGridDBTableViewRE_VALF_CALC")).isEmpty());
    }
    Picture(ui::CurrentView, "16-meters-list");

    // The focused point's last readout in the pane below the list.
    Meters()->cxGridDBTableView->selectRow(0);
    Meters()->UpdateActions();
    auto* counters = qobject_cast<ui::TFrDetCnt*>(Meters()->DetailPane());
    ASSERT_NE(counters, nullptr);
    EXPECT_TRUE(uitest::ProcessUntil([&] { return counters->LblCount->text().toInt() > 0; }))
        << counters->LblCount->text().toStdString();
    EXPECT_FALSE(counters->LblMtr->text().isEmpty());
    Picture(ui::CurrentView, "16-meters-list-focused");

    // A quick chart of the first point, as the list's command makes it.
    ASSERT_TRUE(Meters()->AcQuickChart->isEnabled());
    Meters()->AcQuickChart->trigger();
    // The newest row of AMRCHR is the chart the command has just made; its id is what the chart
    // window is found by.
    const std::int64_t chart = Count("SELECT MAX(ID_CHR) FROM AMRCHR");
    TFoChart* window = nullptr;
    ASSERT_TRUE(uitest::ProcessUntil([&] { return (window = TFoChart::Find(static_cast<std::int32_t>(chart))) != nullptr; }));
    ASSERT_NE(window->Frame, nullptr);
    ASSERT_TRUE(uitest::ProcessUntil([&] { return !window->Frame->Series().empty(); }, 10000));
    int drawn = 0;
    // Points are added up over the series that have a line; an entry with a null series is passed
    // over.
    for (const auto& s : window->Frame->Series())
        if (s.series) drawn += s.series->count();
    EXPECT_GE(drawn, 2);  // the scan's readout and the task's
    Picture(window, "17-quick-chart");
    window->close();
    uitest::Drain();
}

TEST_F(NewUserJourney, AQuickExportSetAddedToTheListIsExportedByANewTask) {
    TUser user;
    // Set before the program starts, because the schedule wizard comes up during the first-run
    // chain.
    user.cancelSchedule = true;
    StartFirstRun();
    EXPECT_TRUE(user.failures.empty()) << ::testing::PrintToString(user.failures);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRTSK"), 0);
    const std::int64_t points = Count("SELECT COUNT(*) FROM AMRMST");
    ASSERT_GT(points, 0);

    // The meters list's quick export set, kept in the export list.
    ASSERT_TRUE(ui::CurrentView->SelectFolder(engine::okMeters));
    uitest::Drain();
    ASSERT_NE(Meters(), nullptr);
    ASSERT_TRUE(uitest::ProcessUntil([&] { return Meters()->cxGridDBTableView->GridModel()->rowCount() == points; }));
    SelectAllMeters();
    ASSERT_TRUE(Meters()->AcQuickExport->isEnabled());
    Meters()->AcQuickExport->trigger();
    // Export sets are kept in AMRCHR like charts, so the newest id there belongs to the set just
    // made.
    const std::int64_t set = Count("SELECT MAX(ID_CHR) FROM AMRCHR");
    TFoExport* window = nullptr;
    ASSERT_TRUE(uitest::ProcessUntil([&] { return (window = TFoExport::Find(static_cast<std::int32_t>(set))) != nullptr; }));
    ASSERT_TRUE(window->Frame()->AcAddExport->isVisible());
    window->Frame()->AcAddExport->trigger();
    EXPECT_EQ(Count("SELECT KIND FROM AMRCHR WHERE ID_CHR=" + std::to_string(set)), 1);
    Picture(window, "18-quick-export-set");
    window->close();
    uitest::Drain();

    // A new task from the tasks list, exporting through the set.
    user.cancelSchedule = false;
    user.exportSet = "Daily export";
    user.firstRunInSeconds = 4;
    // Drops the steps of the first-run chain, so that the comparison below covers the new task's
    // wizards alone.
    user.steps.clear();
    ASSERT_TRUE(ui::CurrentView->SelectFolder(engine::okTasks));
    uitest::Drain();
    ASSERT_NE(Tasks(), nullptr);
    // The wizards are modal, and the user's timer answers them while this call is still running.
    // That is why the steps can be compared right after it.
    Tasks()->AcNew->trigger();
    EXPECT_TRUE(user.failures.empty()) << ::testing::PrintToString(user.failures);
    EXPECT_EQ(user.steps, (std::vector<std::string>{"schedule", "task meters", "export", "format"}));
    EXPECT_TRUE(user.exportOffered);
    ASSERT_EQ(Count("SELECT COUNT(*) FROM AMRTSK"), 1);
    ASSERT_NE(Pane(), nullptr);
    ASSERT_TRUE(uitest::ProcessUntil([&] { return AllFinished(static_cast<std::size_t>(points)); }, 60000))
        << ::testing::PrintToString(PaneColumn("cxColRdtStatusDesc"));
    std::vector<std::filesystem::path> files;
    ASSERT_TRUE(uitest::ProcessUntil(
        [&] {
            // The list is rebuilt on each try, so a file seen twice is not counted twice.
            files.clear();
            for (const auto& e : std::filesystem::directory_iterator(dir.path / "exports")) files.push_back(e.path());
            return !files.empty();
        },
        20000));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension(), ".txt");
    EXPECT_GT(std::filesystem::file_size(files[0]), 0u);
    // Covers the whole session: neither the set-up nor the export may have raised a message box.
    EXPECT_TRUE(boxes.empty()) << ::testing::PrintToString(boxes);
}
