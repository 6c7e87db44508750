// The metering-point list, its editor and pages, and the readings list over
// a started program with the real simulation driver: a point made in the
// editor, set up in the driver's own dialog, read on demand, and its values
// in every place that shows them.
#include "host/engine/database/Dm_Main.h"
#include "host/engine/database/Un_DbTime.h"
#include "host/engine/settings/Un_HostTime.h"
#include "host/engine/tasks/Un_Scheduler.h"
#include "host/engine/tests/harness/Un_EngineHarness.h"
#include "host/ui/tools/Di_ThPch.h"
#include "host/ui/common/Dm_Styles.h"
#include "host/ui/points/Fo_MstDetail.h"
#include "host/ui/frames/Fo_ReadersMain.h"
#include "host/ui/points/Fr_DetCnt.h"
#include "host/ui/points/Fr_Mst.h"
#include "host/ui/points/Fr_MstAddInf.h"
#include "host/ui/points/Fr_MstCnt.h"
#include "host/ui/points/Fr_MstEvn.h"
#include "host/ui/points/Fr_MstPict.h"
#include "host/ui/points/Fr_MstRdt.h"
#include "host/ui/points/Fr_Rdt.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/frames/Un_GridUtils.h"
#include "host/ui/tests/ProgramTestSupport.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QImage>
#include <QPointer>
#include <QFile>
#include <QMenu>
#include <QItemSelectionModel>

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace engine;
using namespace ui;
using namespace uitest;

namespace {

// Starts the program on a fresh folder for each test and replaces every question, message and file
// chooser with a recorded or preset answer, so nothing waits for a user. A derived fixture adds
// its points in Prepare, which runs before the program starts. The helpers below drive the program
// through its tree, lists and editors and let the event loop run where a result arrives later.
class Points : public ::testing::Test, public TProgramFixture {
protected:
    // Each box shown through DialogBoxes() in order, with its kind; the editors' own messages go
    // to messages instead.
    std::vector<std::pair<TBoxKind, std::string>> boxes;
    std::vector<std::string> messages;
    // Answers questions only; any other kind of box returns true.
    bool boxAnswer = true;
    int saveAnswer = QMessageBox::No;
    QString openFile;
    std::int64_t channel = 0;
    // The editors' hooks are shared by all editors, so the values found at the start are kept and
    // put back in TearDown.
    decltype(TFoAMRDetail::ShowMessage) oldShow = TFoAMRDetail::ShowMessage;
    decltype(TFoAMRDetail::AskSaveChanges) oldAsk = TFoAMRDetail::AskSaveChanges;

    // Points made before the start, by the engine.
    virtual void Prepare(TEngineHarness&) {}

    // The inner block ends the harness's life before the program starts. The hooks are set after
    // the start, and a failed start ends SetUp before them.
    void SetUp() override {
        {
            TEngineHarness h(DefaultFolder(), VTR_TEST_BIN_DIR);
            channel = h.AddChannel("Sim", 2, "Channel Driver Simulation", SimChannelSetup(20));
            Prepare(h);
        }
        ASSERT_TRUE(StartAndWait());
        DialogBoxes().Show = [this](QWidget*, TBoxKind kind, const QString& text) {
            boxes.emplace_back(kind, text.toStdString());
            return kind != TBoxKind::Question || boxAnswer;
        };
        DialogBoxes().OpenFile = [this](QWidget*, const QString&, const QString&, const QString&) { return openFile; };
        TFoAMRDetail::ShowMessage = [this](QWidget*, QMessageBox::Icon, const QString& text) {
            messages.push_back(text.toStdString());
        };
        TFoAMRDetail::AskSaveChanges = [this](QWidget*) { return saveAnswer; };
    }
    // The editors are closed while the replaced hooks are still in place, because a real question
    // would block the run. Changes are dropped first, and Drain lets the closing finish before the
    // hooks are put back.
    void TearDown() override {
        saveAnswer = QMessageBox::No;
        for (TFoAMRDetail* e : TFoAMRDetail::OpenEditors()) {
            if (auto* m = qobject_cast<TFoMstDetail*>(e)) m->DropChanges();
            e->close();
        }
        Drain();
        ResetDialogBoxes();
        TFoAMRDetail::ShowMessage = oldShow;
        TFoAMRDetail::AskSaveChanges = oldAsk;
    }

    TFoView& V() { return *CurrentView; }
    TDbConnection& Db() { return DmMain->DbMain(); }
    std::int64_t Count(const std::string& sql) { return Db().Db().execAndGet(sql).getInt64(); }

    // Selects the meters folder, or its sub-folder counted from 0, and returns the frame then
    // shown; null if it is another type. Tests call it again after visiting another folder instead
    // of keeping the old pointer.
    TFrMst* Meters(int sub = -1) {
        if (sub < 0)
            V().SelectPath({0});
        else
            V().SelectPath({0, sub});
        Drain();
        return dynamic_cast<TFrMst*>(V().ClientFrame);
    }
    TFrRdt* Readings() {
        V().SelectPath({1});
        Drain();
        return dynamic_cast<TFrRdt*>(V().ClientFrame);
    }
    // Waits for a list's refresh after a change notice.
    static bool Rows(TAMRMainGridFrame& f, std::int64_t n) {
        // Active() is asked first, so a query closed in the middle of a refresh is not counted.
        return ProcessUntil([&] { return f.DataSource()->Query().Active() && f.DataSource()->Query().RecordCount() == n; });
    }
    // Drain handles what the focus change has queued, and UpdateActions then brings the enabled
    // states up to date without waiting for the program to do it.
    static void Focus(TAMRMainGridFrame& f, std::int64_t key) {
        FocusRecordByKey(*f.cxGridDBTableView, QVariant(qlonglong(key)));
        Drain();
        f.UpdateActions();
    }
    static TFoMstDetail* LastEditor() {
        const auto editors = TFoAMRDetail::OpenEditors();
        return editors.empty() ? nullptr : qobject_cast<TFoMstDetail*>(editors.back());
    }
    // The editor of the point, opened from the meters list of all three; none when that fails.
    TFoMstDetail* EditFromMeters(TFrMst*& list, std::int64_t key) {
        // Waits for exactly three rows, so it suits only the tests whose folder holds three
        // points.
        list = Meters();
        if (!list || !Rows(*list, 3)) return nullptr;
        Focus(*list, key);
        list->AcEdit->trigger();
        return LastEditor();
    }
    // Runs body on the driver's modal dialog of that name once it shows.
    static void OnDialog(const QString& name, std::function<void(QDialog&)> body) {
        // Call this before the action that opens the dialog: that action blocks in the dialog's
        // own event loop, and the timer set here fires inside it. The look is repeated every 10
        // ms, about 500 times, so a dialog that does not come is given up after some five seconds
        // and the caller's own flag stays false.
        auto poll = std::make_shared<std::function<void(int)>>();
        *poll = [name, body, poll](int left) {
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (d && d->objectName() == name) {
                body(*d);
                // A body that leaves the dialog open would keep the opening call blocked, so the
                // dialog is rejected for it.
                if (d->isVisible()) d->reject();
                return;
            }
            if (left > 0) QTimer::singleShot(10, [poll, left] { (*poll)(left - 1); });
        };
        QTimer::singleShot(0, [poll] { (*poll)(500); });
    }
    static void Grab(QWidget& w, const char* name) {
        // Pictures are saved only when VTR_UI_PICTURES names a directory; a normal run skips this.
        if (const char* dir = std::getenv("VTR_UI_PICTURES")) w.grab().save(QString(dir) + "/" + name + ".png");
    }
    bool WaitReadings(std::int64_t n) {
        // Both conditions are needed: the readout is stored while its task may still be running,
        // and a running task changes which actions are enabled. The limit is 30 seconds.
        return ProcessUntil([&] { return Count("SELECT COUNT(*) FROM AMRRDH") >= n && RunningTasks() == 0; }, 30000);
    }
    std::int64_t RunningTasks() { return program->RunningTaskCount; }
    // An editor of the point, past its start timer (which shows the General page).
    TFoMstDetail* Edit(std::int64_t id) {
        auto* ed = TFoAMRDetail::ShowDetail<TFoMstDetail>(QVariant(qlonglong(id)), DefaultFolder().string(), nullptr);
        // The condition never holds, so this just runs the event loop for 250 ms. A page chosen
        // earlier would be replaced when the start timer fires.
        ProcessUntil([] { return false; }, 250);
        return ed;
    }
};

// Follows one point through its whole life, each stage resting on the one before: made and set up
// in the editor, read on demand, compared in the readings list, the meters list and the editor's
// pages, then read again with a single active counter. The editor stays open all the time, so it
// also has to follow changes made elsewhere.
TEST_F(Points, APointMadeInTheEditorIsSetUpReadAndShownEverywhere) {
    TFrMst* list = Meters();
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(list->AcReadOnceDefault->isEnabled());
    list->AcInsert->trigger();
    TFoMstDetail* ed = LastEditor();
    ASSERT_NE(ed, nullptr);
    EXPECT_EQ(ed->windowTitle(), "Meter [New]");
    EXPECT_EQ(ed->CBChannel->currentText(), "Sim");
    // Without a setup the point cannot be read, so it cannot be made active yet; the setup below
    // ticks the box.
    EXPECT_FALSE(ed->ChBActive->isEnabled());
    EXPECT_TRUE(ed->PCMain->isTabVisible(TFoMstDetail::pgPictures));
    EXPECT_FALSE(ed->PCMain->isTabVisible(TFoMstDetail::pgCounters));
    ed->EdSiteID->setText("P1");
    ed->EdCstNam->setText("Customer one");
    // Text set by the program does not send Qt's textEdited signal as typing does, so the change
    // is flagged by hand.
    ed->GeneralModified = true;
    bool shown = false;
    // Prepared before the click on BtnSetup, which does not return until the dialog is closed.
    OnDialog("DiMtrSetup", [&](QDialog& d) {
        shown = true;
        if (auto* a = d.findChild<QSpinBox*>("SEdAddress")) a->setValue(7);
        if (auto* f = d.findChild<QLineEdit*>("EdFabNo")) f->setText("FN-7");
        d.findChild<QPushButton*>("BtnOk")->click();
    });
    ed->BtnSetup->click();
    // Ends the test here if the driver's dialog did not come up, since everything after it needs
    // the setup.
    ASSERT_TRUE(shown);
    EXPECT_FALSE(ed->EdMSetup->text().isEmpty());
    EXPECT_TRUE(ed->SetupModified);
    EXPECT_TRUE(ed->ChBActive->isChecked()) << "a point that becomes readable is ticked active";
    Grab(*ed, "meter_editor_general");
    ASSERT_TRUE(ed->Save()) << (messages.empty() ? "" : messages.back());
    const std::int64_t id = ed->PointId();
    ASSERT_GT(id, 0);
    EXPECT_EQ(ed->windowTitle(), "Meter [P1]");
    EXPECT_TRUE(ed->PCMain->isTabVisible(TFoMstDetail::pgCounters));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRMST WHERE SITE='P1' AND ACTIVE=1 AND RMTVISIBLE=1 AND ID_CHN=" +
                    std::to_string(channel)),
              1);
    EXPECT_GT(Count("SELECT COUNT(*) FROM AMRMSTCNF WHERE ID_MST=" + std::to_string(id)), 0);

    // The list was empty when it was opened; the new row arrives through the change notice of the
    // save.
    ASSERT_TRUE(Rows(*list, 1));
    Focus(*list, id);
    EXPECT_TRUE(list->AcReadOnceDefault->isEnabled());
    EXPECT_TRUE(list->AcSetup->isEnabled());
    EXPECT_FALSE(list->AcReadOnceWithSpec->isEnabled()) << "disabled until the wizard registers";
    // A meter is selected, yet the action stays off because no quick chart is registered in this
    // program.
    EXPECT_FALSE(list->AcQuickChart->isEnabled());
    list->AcReadOnceDefault->trigger();
    ASSERT_TRUE(WaitReadings(1));
    EXPECT_TRUE(ProcessUntil([&] { return Count("SELECT COUNT(*) FROM AMRTSK") == 0; }))
        << "the on-demand task goes when it is done";

    // The readings list: the readout first, its counters with units in the pane.
    TFrRdt* rdt = Readings();
    ASSERT_NE(rdt, nullptr);
    ASSERT_TRUE(Rows(*rdt, 1));
    // An invalid key puts the focus on the first row, which is the newest readout.
    FocusRecordByKey(*rdt->cxGridDBTableView, QVariant());
    auto* pane = qobject_cast<TFrDetCnt*>(rdt->DetailPane());
    ASSERT_NE(pane, nullptr);
    // The pane loads its counters after the focus has moved, so the test waits for rows before it
    // compares anything.
    ASSERT_TRUE(ProcessUntil([&] { return pane->DataModule().QuDetCnt().Active() && pane->DataModule().QuDetCnt().RecordCount() > 0; }));
    const std::int64_t counters = pane->DataModule().QuDetCnt().RecordCount();
    const std::int64_t values = Count("SELECT COUNT(*) FROM AMRRDT");
    // Only one readout exists so far, so the whole values table must match the pane row for row.
    EXPECT_EQ(counters, values);
    EXPECT_EQ(pane->LblCount->text().toLongLong(), counters);
    EXPECT_EQ(pane->LblMtr->text().toStdString(),
              Db().Db().execAndGet("SELECT RE_MTR FROM AMRMTR").getString());
    ExpectCounterValuesAndUnits(*pane->DataModule().Model());
    rdt->resize(900, 600);
    Grab(*rdt, "readings_list");

    // The point list's pane and the editor's pages show the same readout.
    list = Meters();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(Rows(*list, 1));
    Focus(*list, id);
    auto* mpane = qobject_cast<TFrDetCnt*>(list->DetailPane());
    ASSERT_NE(mpane, nullptr);
    ASSERT_TRUE(ProcessUntil([&] { return mpane->DataModule().QuDetCnt().Active() && mpane->DataModule().QuDetCnt().RecordCount() == counters; }));
    list->resize(900, 600);
    Grab(*list, "meters_list");

    ed->PCMain->setCurrentIndex(TFoMstDetail::pgLastReading);
    // The page loads when it is shown; the wait ends once it has as many counters as the readings
    // list had.
    ASSERT_TRUE(ProcessUntil([&] { return ed->FrMstRdt->CounterCount() == counters; }));
    EXPECT_EQ(ed->FrMstRdt->LblCount->text().toLongLong(), counters);
    Grab(*ed, "meter_editor_last_reading");
    ed->PCMain->setCurrentIndex(TFoMstDetail::pgCounters);
    ASSERT_TRUE(ProcessUntil([&] { return ed->FrMstCnt->CounterCount() == counters; }));
    // With a single counter the next step would have nothing to untick, and its checks would prove
    // nothing.
    ASSERT_GE(counters, 2);
    Grab(*ed, "meter_editor_counters");

    // "Uncheck all" keeps the first counter; the unticked ones leave the next request.
    ed->FrMstCnt->SetAll(1);
    EXPECT_TRUE(ed->FrMstCnt->IsModified());
    ASSERT_TRUE(ed->Save());
    const std::string meterCounters = "SELECT COUNT(*) FROM AMRCNT CNT INNER JOIN AMRMSTMTP M ON "
                                      "(M.ID_MSTMTP=CNT.ID_MSTMTP) WHERE M.ID_MST=" + std::to_string(id);
    // With 5 counters, for example, 1 must remain active and 4 must be inactive; together the two
    // counts show that no counter was lost.
    EXPECT_EQ(Count(meterCounters + " AND CNT.ACTIVE=1"), 1);
    EXPECT_EQ(Count(meterCounters + " AND CNT.ACTIVE=0"), counters - 1);
    // The database holds just this one meter, so the smallest id is its first counter.
    const std::int64_t first = Count("SELECT MIN(ID_CNT) FROM AMRCNT");
    EXPECT_EQ(Count("SELECT ACTIVE FROM AMRCNT WHERE ID_CNT=" + std::to_string(first)), 1);

    // The open "Last reading" page follows the next readout through the change notices.
    ed->PCMain->setCurrentIndex(TFoMstDetail::pgLastReading);
    // Kept so that the second readout can be told from the one the page shows now.
    const std::int64_t before = ed->FrMstRdt->LoadedId();
    Focus(*list, id);
    list->AcReadOnceDefault->trigger();
    ASSERT_TRUE(WaitReadings(2));
    const std::int64_t newest = Count("SELECT MAX(ID_RDH) FROM AMRRDH");
    EXPECT_NE(newest, before);
    // The unticked counters were not asked for, so the second readout has one value where the
    // first had all of them.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRRDT WHERE ID_RDH=" + std::to_string(newest)), 1);
    EXPECT_TRUE(ProcessUntil([&] { return ed->FrMstRdt->LoadedId() == newest && ed->FrMstRdt->CounterCount() == 1; }));
}

// One point on the simulation driver's "Value Types" meter, whose counters 4,
// 8 and 9 have codes only the definition file names.
class ValueTypesPoint : public Points {
protected:
    std::int64_t point = 0;
    // Made by the engine before the start, so the test needs no editor or setup dialog.
    void Prepare(TEngineHarness& h) override { point = h.AddMeteringPoint(channel, "V", SimMeterSetup(6, 1, "1", "F1")); }
};

// Reads the meter once and collects the counter names from both editor pages that show them. The
// Counters page is a table widget read cell by cell, the last reading a grid model read by its
// display text, and both lists then go through the same checks.
TEST_F(ValueTypesPoint, CountersOutsideTheFixedTableShowTheirDefinitionsNames) {
    TFrMst* list = Meters();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(Rows(*list, 1));
    Focus(*list, point);
    list->AcReadOnceDefault->trigger();
    ASSERT_TRUE(WaitReadings(1));
    auto* ed = Edit(point);
    ed->PCMain->setCurrentIndex(TFoMstDetail::pgCounters);
    // All ten counters must be there before the names are collected, or a missing name could just
    // mean a page still loading.
    ASSERT_TRUE(ProcessUntil([&] { return ed->FrMstCnt->CounterCount() == 10; }));
    ed->PCMain->setCurrentIndex(TFoMstDetail::pgLastReading);
    ASSERT_TRUE(ProcessUntil([&] { return ed->FrMstRdt->CounterCount() > 0; }));
    const TDbGridModel& last = *ed->FrMstRdt->Grid()->GridModel();
    QStringList counters, read;
    for (int r = 0; r < ed->FrMstCnt->Grid->rowCount(); ++r) counters << ed->FrMstCnt->Grid->item(r, 2)->text();
    for (int r = 0; r < last.rowCount(); ++r) read << last.DisplayText(r, last.ColumnByName("cxDetailGridDBTableViewNAME_LOC"));
    for (const QStringList* names : {&counters, &read}) {
        SCOPED_TRACE((names == &counters ? "Counters page: " : "Last reading page: ") + names->join(", ").toStdString());
        for (const char* name : {"Alarm State", "Billing Day", "Billing Month"}) EXPECT_TRUE(names->contains(name)) << name;
        EXPECT_FALSE(names->contains("Unknown (New?)"));
    }
    Grab(*ed, "meter_editor_value_types");
}

// Three points made by the engine: A and C read by the stationary reader, B
// only by a mobile one.
class PreparedPoints : public Points {
protected:
    // The first three are points; bad is a channel whose driver does not exist.
    std::int64_t a = 0, b = 0, c = 0, bad = 0;
    // The points differ in name, address and number. B is then taken from the stationary reader
    // and given to the mobile one, and all three get a known setup text, by which a later test
    // sees that a setup has replaced it.
    void Prepare(TEngineHarness& h) override {
        a = h.AddMeteringPoint(channel, "A", SimMeterSetup(4, 1, "1", "F1"));
        b = h.AddMeteringPoint(channel, "B", SimMeterSetup(4, 2, "2", "F2"));
        c = h.AddMeteringPoint(channel, "C", SimMeterSetup(4, 3, "3", "F3"));
        h.Db().Exec("UPDATE AMRMST SET RMTVISIBLE=0, TOURVISIBLE=1 WHERE ID_MST=" + std::to_string(b));
        h.Db().Exec("UPDATE AMRMST SET MTR_INFO='Simulated meter'");
        bad = h.AddChannel("Bad", 999, "No such driver", "");
    }
    // Selects exactly these rows. The Select flag adds each row to those chosen before it, and the
    // last key given keeps the focus. An empty list just clears the selection.
    void Select(TFrMst& list, const std::vector<std::int64_t>& keys) {
        list.cxGridDBTableView->clearSelection();
        for (std::int64_t k : keys) {
            const int row = list.DataSource()->FindKey(QVariant(qlonglong(k)));
            list.cxGridDBTableView->FocusRow(row);
            list.cxGridDBTableView->selectionModel()->select(
                list.DataSource()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        Drain();
        list.UpdateActions();
    }
};

TEST_F(PreparedPoints, ActionsFollowTheSelectionTheFocusedRowAndRunningTasks) {
    TFrMst* list = Meters();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(Rows(*list, 3));
    // rows are positions in ids below, so 0 is A and 1 is the hidden B. Editing and setup want a
    // single meter, reading wants at least one that the stationary reader sees, and the progress
    // check accepts any selection. With a task running, reading is expected to be off for one
    // meter and on for two.
    const struct {
        const char* name;
        std::vector<std::int64_t> rows;
        bool tasks;
        bool edit, read, setup, progress;
    } cases[] = {
        {"nothing", {}, false, false, false, false, false},
        {"one readable", {0}, false, true, true, true, true},
        {"one hidden", {1}, false, true, false, true, true},
        {"two with a hidden one", {0, 1}, false, false, true, false, true},
        {"one while a task runs", {0}, true, false, false, false, false},
        {"two while a task runs", {0, 2}, true, false, true, false, false},
    };
    const std::int64_t ids[] = {a, b, c};
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        // Clears what the previous case left behind. While TasksRunning is set the list does not
        // enable its actions anew, so without this step a case with a task would be judged on the
        // states of the case before it.
        list->TasksRunning = false;
        Select(*list, {});
        list->TasksRunning = t.tasks;
        std::vector<std::int64_t> keys;
        for (std::int64_t r : t.rows) keys.push_back(ids[r]);
        Select(*list, keys);
        EXPECT_EQ(list->AcEdit->isEnabled(), t.edit);
        EXPECT_EQ(list->AcReadOnceDefault->isEnabled(), t.read);
        EXPECT_EQ(list->AcSetup->isEnabled(), t.setup);
        EXPECT_EQ(list->AcExtFunc->isEnabled(), t.setup);
        EXPECT_EQ(list->AcProgress->isEnabled(), t.progress);
        EXPECT_EQ(list->AcThresholds->isEnabled(), t.progress);
        EXPECT_FALSE(list->AcReadOnceWithSpec->isEnabled());
    }
    list->TasksRunning = false;
    Select(*list, {a, b});
    std::vector<std::int64_t> read;
    list->GetSelectedMeterIds(read, true);
    // B has RMTVISIBLE 0 and drops out when only stationary meters are asked for; the second call
    // brings it back.
    EXPECT_EQ(read, std::vector<std::int64_t>{a});
    list->GetSelectedMeterIds(read, false);
    EXPECT_EQ(read, (std::vector<std::int64_t>{a, b}));

    // Grouped by channel: a focused group row is no point.
    list->DataSource()->SetGroupColumn(list->DataSource()->ColumnByName("cxGridDBTableViewCHNNAME"));
    Drain();
    list->cxGridDBTableView->clearSelection();
    // With the list grouped, row 0 is the heading of the first group.
    list->cxGridDBTableView->FocusRow(0);
    list->cxGridDBTableView->selectRow(0);
    Drain();
    list->UpdateActions();
    ASSERT_TRUE(list->DataSource()->IsGroupRow(0));
    EXPECT_FALSE(list->FocusedKey().isValid());
    EXPECT_FALSE(list->AcReadOnceDefault->isEnabled());
    // The read vector still holds two ids from above, so this also shows that the method clears it
    // first.
    list->GetSelectedMeterIds(read, false);
    EXPECT_TRUE(read.empty());
    list->DataSource()->SetGroupColumn(-1);
    Drain();

    // No extended functions without a channel.
    Db().Exec("UPDATE AMRMST SET ID_CHN=NULL WHERE ID_MST=" + std::to_string(c));
    list->RefreshAll();
    Drain();
    // Gives the list 600 ms of event loop to take up the changed channel before the row is
    // selected.
    ProcessUntil([] { return false; }, 600);
    Select(*list, {c});
    list->BuildExtFuncMenu();
    // The menu then holds one entry that says so, instead of being empty.
    ASSERT_EQ(list->TBExtFunc->actions().size(), 1);
    EXPECT_EQ(list->TBExtFunc->actions()[0]->text(), "No extended function is available");
}

// A gets one of each thing that hangs on a point: configuration, additional information, a picture
// and an open editor with unsaved changes. A and B are then deleted together, and everything of A
// must go while B, which belongs to the mobile reader, keeps its row and its configuration.
TEST_F(PreparedPoints, DeleteRemovesAPointWithWhatHangsOnItAndHidesAMobileOne) {
    const std::string A = std::to_string(a), B = std::to_string(b);
    Db().Exec("INSERT INTO AMRMSTINF (ID_MST, NAME, VALUE, SYSCHANGED) VALUES (" + A + ", 'Key', 'v', 'x')");
    fs::create_directories(DefaultFolder() / "pictures");
    std::ofstream(DefaultFolder() / "pictures" / ("IMG_" + A + "_1.jpg")) << "x";
    TFrMst* list = nullptr;
    // A QPointer turns null when its editor is destroyed, so the check after the delete does not
    // touch a dead object.
    QPointer<TFoMstDetail> ed = EditFromMeters(list, a);
    ASSERT_TRUE(ed);
    // Unsaved changes would normally raise the save question on closing; for a deleted point they
    // have to be dropped.
    ed->EdCstNam->setText("changed");
    ed->GeneralModified = true;
    Select(*list, {a, b});
    boxAnswer = true;
    list->DeleteSelected();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0].second, "Delete selected meter(s)?");
    // Lets the closed editor's destruction, which Qt may put off to the event loop, take place
    // before it is checked.
    Drain();
    EXPECT_TRUE(ed.isNull()) << "the deleted point's editor closes without asking";
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRMST WHERE ID_MST=" + A), 0);
    for (const char* t : {"AMRMSTCNF", "AMRMSTINF"})
        EXPECT_EQ(Count(std::string("SELECT COUNT(*) FROM ") + t + " WHERE ID_MST=" + A), 0) << t;
    EXPECT_FALSE(fs::exists(DefaultFolder() / "pictures" / ("IMG_" + A + "_1.jpg")));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRMST WHERE RMTVISIBLE=0 AND ID_MST=" + B), 1) << "hidden, not deleted";
    EXPECT_GT(Count("SELECT COUNT(*) FROM AMRMSTCNF WHERE ID_MST=" + B), 0);
    // B and C are left of the three.
    EXPECT_TRUE(Rows(*list, 2));
}

TEST_F(PreparedPoints, TheEditorChecksTheSiteIdAndWarnsOnceForASetupTheChannelRejects) {
    TFrMst* list = nullptr;
    TFoMstDetail* ed = EditFromMeters(list, a);
    ASSERT_NE(ed, nullptr);
    EXPECT_EQ(ed->windowTitle(), "Meter [A]");
    EXPECT_TRUE(ed->ChBActive->isChecked());
    // The last case saves the point under its own name: the search for duplicates must leave out
    // the point being edited. The two refusals come first, so the editor ends the loop in a saved
    // state.
    const struct {
        const char* site;
        bool saved;
        const char* message;
    } cases[] = {{"", false, "Site ID must be filled."},
                 {"C", false, "Duplicate Site ID. Correct it, please."},
                 {"A", true, nullptr}};
    for (const auto& t : cases) {
        SCOPED_TRACE(t.site);
        // Each case counts its own messages, so exactly one refusal can be asked for.
        messages.clear();
        ed->EdSiteID->setText(t.site);
        ed->GeneralModified = true;
        EXPECT_EQ(ed->Save(), t.saved);
        if (t.message) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0], t.message);
        } else {
            EXPECT_TRUE(messages.empty());
        }
    }

    messages.clear();
    ed->ChBActive->click();  // unticked: the channel may change
    ASSERT_TRUE(ed->CBChannel->isEnabled());
    // The driver of this channel does not exist and so cannot accept the setup made for the
    // simulation. The setup is emptied, and with it the point can no longer be active.
    ed->CBChannel->setCurrentIndex(ed->CBChannel->findText("Bad"));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Meter setup is not valid. Please, setup meter now.");
    EXPECT_TRUE(ed->EdMSetup->text().isEmpty());
    EXPECT_FALSE(ed->ChBActive->isChecked());
    EXPECT_FALSE(ed->ChBActive->isEnabled());
    // Choosing the same channel again must not repeat the warning, so the count stays at one.
    ed->AcUpdateChannel->trigger();
    EXPECT_EQ(messages.size(), 1u) << "the channel is already in use";
    ed->DropChanges();
}

// Gives the point an error, two warnings and an info, and compares the status text on the editor's
// first page with them.
TEST_F(PreparedPoints, StatusTextReportsTheErrorAndBothCounts) {
    const std::string A = std::to_string(a);
    // Kind 1 comes twice and gives the 2 warnings; kinds 0 and 2 give the error and the info. That
    // makes four rows, the count on the occurrences page further down.
    for (int kind : {0, 1, 1, 2})
        Db().Exec("INSERT INTO AMREVN (ID_OBJ_TYPE, ID_OBJ, KIND, CODE, DT_START, LAST_ATTEMPT, DESCRIPTION) VALUES "
                  "(1, " + A + ", " + std::to_string(kind) +
                  ", 1, '2026-01-02 03:04:05.000', '2026-01-02 03:04:05.000', 'Broken')");
    auto* ed = Edit(a);
    const QString text = ed->LblStatus->text();
    // Only the parts around the start time are compared, so the test does not depend on how the
    // time is written.
    EXPECT_TRUE(text.startsWith("Meter is in error status since ")) << text.toStdString();
    EXPECT_TRUE(text.contains("Error description: Broken.\nMeter reports 2 warning(s) and 1 info(s).")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("info(s).")) << text.toStdString();
    ed->PCMain->setCurrentIndex(TFoMstDetail::pgOccurrences);
    EXPECT_EQ(ed->FrMstEvn->LblCount->text(), "Occurrence count: 4");
    Grab(*ed, "meter_editor_occurrences");
}

// Picture files are tied to a point by the id in their names. The test checks that ids are matched
// whole, that unsaved editors keep their pictures apart, and that saving a new point puts its id
// into the names.
TEST_F(PreparedPoints, PicturesBelongToTheirPointAndANewPointsAreRenamedOnSave) {
    const fs::path pictures = DefaultFolder() / "pictures";
    fs::create_directories(pictures);
    // The file of point 51 begins with the same digit as those of point 5; a match on IMG_5
    // without the closing underscore would take it in as well.
    for (const char* name : {"IMG_5_1.jpg", "IMG_5_2.jpg", "IMG_51_1.jpg"}) std::ofstream(pictures / name) << "x";
    {
        TFrMstPict frame(nullptr);
        frame.Load(DefaultFolder().string(), 5);
        ASSERT_EQ(frame.Files().size(), 2);
        EXPECT_TRUE(frame.Files()[0].endsWith("IMG_5_1.jpg"));
    }
    TFrMstPict::DeletePictures(DefaultFolder().string(), 5);
    EXPECT_FALSE(fs::exists(pictures / "IMG_5_1.jpg"));
    EXPECT_TRUE(fs::exists(pictures / "IMG_51_1.jpg"));

    const fs::path jpg = DefaultFolder() / "site.jpg";
    // A real JPEG is written because the picture page gets it as the file the user has chosen.
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    ASSERT_TRUE(image.save(QString::fromStdString(jpg.string()), "JPG"));
    openFile = QString::fromStdString(jpg.string());

    // Two new editors never share their pictures; No on close deletes the added ones.
    auto* first = TFoAMRDetail::ShowDetail<TFoMstDetail>(QVariant(), DefaultFolder().string(), nullptr);
    first->PCMain->setCurrentIndex(TFoMstDetail::pgPictures);
    // The same file is added twice and must give two pictures, so the stored names cannot come
    // from the source name alone.
    first->FrMstPict->AcAdd->trigger();
    first->FrMstPict->AcAdd->trigger();
    ASSERT_EQ(first->FrMstPict->Files().size(), 2);
    // ShowDetail would bring the first new editor forward.
    auto* second = new TFoMstDetail(nullptr, DefaultFolder().string());
    second->FillLookups(second);
    second->LoadRecord(QVariant());
    second->show();
    ASSERT_NE(first, second);
    second->PCMain->setCurrentIndex(TFoMstDetail::pgPictures);
    EXPECT_TRUE(second->FrMstPict->Files().isEmpty());
    second->FrMstPict->AcAdd->trigger();
    const QString secondFile = second->FrMstPict->Files().value(0);
    ASSERT_TRUE(QFile::exists(secondFile));
    // Declining to save must also remove the picture already copied for the point that will not
    // exist.
    saveAnswer = QMessageBox::No;
    second->close();
    Drain();
    EXPECT_FALSE(QFile::exists(secondFile));

    first->EdSiteID->setText("NEW");
    first->GeneralModified = true;
    ASSERT_TRUE(first->Save());
    const std::string prefix = "IMG_" + std::to_string(first->PointId()) + "_";
    int renamed = 0, pending = 0;
    for (const auto& e : fs::directory_iterator(pictures)) {
        const std::string name = e.path().filename().string();
        // A renamed file is the prefix with the new id, 17 more characters and the 4 of the
        // extension. For id 4 the prefix IMG_4_ has 6 characters, so the full name has 27.
        renamed += name.rfind(prefix, 0) == 0 && name.size() == prefix.size() + 17 + 4;
        // Two underscores in a row mean an empty id, as in the pictures of a point not yet saved;
        // after the save none may be left.
        pending += name.rfind("IMG__", 0) == 0;
    }
    EXPECT_EQ(renamed, 2);
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(first->FrMstPict->Files().size(), 2);
    first->PCMain->setCurrentIndex(TFoMstDetail::pgPictures);
    first->FrMstPict->ChBFit->setChecked(true);
    Grab(*first, "meter_editor_pictures");
}

// Names that differ only in case are two entries, an exact repeat is refused, and an empty name
// too. The rows are stored by the editor's own Save, not by the page.
TEST_F(PreparedPoints, AdditionalInformationNamesAreCaseSensitiveAndSavedTogether) {
    auto* ed = Edit(a);
    ed->PCMain->setCurrentIndex(TFoMstDetail::pgAddInf);
    TFrMstAddInf& f = *ed->FrMstAddInf;
    f.AcInsert->trigger();
    f.Grid->item(0, 0)->setText("Key");
    const struct {
        const char* name;
        const char* refusal;
    } cases[] = {{"key", ""}, {"Key", "Duplicate name: Key. Correct it, please."},
                 {"", "Name cannot be empty. Correct it, please."}};
    // Asked for row 1, the one after the existing row with Key, so the name is compared with
    // another row and not with itself.
    for (const auto& t : cases) EXPECT_EQ(f.ValidateName(1, t.name).toStdString(), t.refusal) << t.name;
    f.Grid->setCurrentCell(1, 0);
    f.AcInsert->trigger();
    f.Grid->item(1, 0)->setText("key");
    f.Grid->item(1, 1)->setText("lower");
    ASSERT_TRUE(f.IsModified());
    ASSERT_TRUE(ed->Save());
    // Both spellings must be stored as rows of their own.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRMSTINF WHERE ID_MST=" + std::to_string(a)), 2);
    EXPECT_EQ(Db().Db().execAndGet("SELECT VALUE FROM AMRMSTINF WHERE NAME='key'").getString(), "lower");
    EXPECT_FALSE(f.IsModified());
}

// An empty name is tried in four situations: saved at once, left in the cell editor, saved from
// there, and saved from another page. Each must give exactly one refusal, though the refusal box
// itself takes the focus and makes the cell commit again.
TEST_F(PreparedPoints, AnEmptyAdditionalNameIsReportedOnceAndStopsTheSaveUntilCorrected) {
    auto* ed = Edit(a);
    ed->PCMain->setCurrentIndex(TFoMstDetail::pgAddInf);
    TFrMstAddInf& f = *ed->FrMstAddInf;
    ed->activateWindow();
    // Without an active window no widget has the focus, and the checks on the cell editor would
    // fail for that reason alone.
    QApplication::setActiveWindow(ed);
    // A real box takes the focus from the cell editor, which commits once more.
    DialogBoxes().Show = [this](QWidget*, TBoxKind kind, const QString& text) {
        boxes.emplace_back(kind, text.toStdString());
        if (QWidget* w = QApplication::focusWidget()) w->clearFocus();
        return true;
    };
    const std::string empty = "Name cannot be empty. Correct it, please.";
    auto refusals = [&] { return std::count_if(boxes.begin(), boxes.end(), [&](const auto& b) { return b.second == empty; }); };
    // Qt makes the cell editor a child of the table's viewport, so the focus lies inside it just
    // while a cell is being edited.
    auto editing = [&] {
        QWidget* w = QApplication::focusWidget();
        return w && f.Grid->viewport()->isAncestorOf(w);
    };

    f.AcInsert->trigger();
    f.Grid->item(0, 1)->setText("no name");
    // The refused save must leave everything as it was: nothing stored, the row still there and
    // its page in front.
    ASSERT_FALSE(ed->Save()) << "a row without a name is not saved";
    EXPECT_EQ(refusals(), 1);
    EXPECT_EQ(ed->PCMain->currentWidget(), &f);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRMSTINF WHERE ID_MST=" + std::to_string(a)), 0);
    EXPECT_EQ(f.Grid->rowCount(), 1);

    // Left empty in the cell editor: refused once when the cell is left, once more on saving.
    ASSERT_TRUE(ProcessUntil(editing));
    qobject_cast<QLineEdit*>(QApplication::focusWidget())->setText("");
    boxes.clear();
    // Giving the focus to the table itself takes it from the cell editor, which then commits the
    // empty text.
    f.Grid->setFocus();
    Drain();
    EXPECT_EQ(refusals(), 1);
    ASSERT_TRUE(ProcessUntil(editing)) << "back in the cell";
    EXPECT_TRUE(f.IsModified());
    boxes.clear();
    EXPECT_FALSE(ed->Save());
    EXPECT_EQ(refusals(), 1);

    // From another page the save shows the row to correct.
    ed->PCMain->setCurrentIndex(0);
    Drain();
    boxes.clear();
    EXPECT_FALSE(ed->Save());
    EXPECT_EQ(refusals(), 1);
    EXPECT_EQ(ed->PCMain->currentWidget(), &f) << "the row is shown";

    ASSERT_TRUE(ProcessUntil(editing));
    // The corrected name is typed into the cell editor that is still open, and Save has to commit
    // it too; the value entered at the start must be stored with it.
    qobject_cast<QLineEdit*>(QApplication::focusWidget())->setText("Colour");
    boxes.clear();
    ASSERT_TRUE(ed->Save());
    EXPECT_EQ(refusals(), 0);
    EXPECT_EQ(Db().Db().execAndGet("SELECT VALUE FROM AMRMSTINF WHERE NAME='Colour'").getString(), "no name");
}

// Makes two readouts, moves each into tables of its own day and empties the current ones, then
// opens that month in the tree. The counters must come from the day of the focused row, and
// deleting must reach the tables of both days.
TEST_F(PreparedPoints, AnArchivedMonthShowsCountersFromEachRowsDayAndDeletesThere) {
    TFrMst* list = Meters();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(Rows(*list, 3));
    // The meter is focused again each round, as the list may have refreshed after the first
    // readout.
    for (int n = 1; n <= 2; ++n) {
        Focus(*list, a);
        list->AcReadOnceDefault->trigger();
        ASSERT_TRUE(WaitReadings(n));
    }
    // Both readouts read the same counters, so half of all values belong to each.
    const std::int64_t values = Count("SELECT COUNT(*) FROM AMRRDT") / 2;
    ASSERT_GT(values, 0);
    // The two readouts as the archive keeps them: one day table pair each.
    const std::int64_t first = Count("SELECT MIN(ID_RDH) FROM AMRRDH");
    const std::int64_t second = Count("SELECT MAX(ID_RDH) FROM AMRRDH");
    for (const auto& [id, day] : {std::pair{first, std::string("20260105")}, std::pair{second, std::string("20260106")}}) {
        const std::string rdh = "rdt.\"AMRRDH" + day + "\"", rdt = "rdt.\"AMRRDT" + day + "\"";
        // Turns 20260105 into 2026-01-05 10:00:00.000, so that the readout's time falls on the day
        // its table is named after.
        const std::string text = day.substr(0, 4) + "-" + day.substr(4, 2) + "-" + day.substr(6, 2) + " 10:00:00.000";
        // A condition that is never true copies the columns and no rows.
        Db().Exec("CREATE TABLE " + rdh + " AS SELECT * FROM AMRRDH WHERE 0");
        Db().Exec("CREATE TABLE " + rdt + " AS SELECT * FROM AMRRDT WHERE 0");
        // The values go in by position, so the third one takes the place of the readout time and
        // the rest keep their order.
        Db().Exec("INSERT INTO " + rdh + " SELECT ID_RDH, ID_MTR, '" + text + "', SYSREAD, SYSCHANGED FROM AMRRDH "
                  "WHERE ID_RDH=" + std::to_string(id));
        Db().Exec("INSERT INTO " + rdt + " SELECT * FROM AMRRDT WHERE ID_RDH=" + std::to_string(id));
    }
    // The values go before the headers they refer to.
    Db().Exec("DELETE FROM AMRRDT");
    Db().Exec("DELETE FROM AMRRDH");
    auto* main = dynamic_cast<TFoReadersMain*>(CommonMain);
    ASSERT_NE(main, nullptr);
    // The day tables were made directly in the database, so the archive has to be read again
    // before the tree can offer the month.
    main->RdtArchiveAdmin->RefreshAll();

    // The point's last readout is in the archive now: its pane is empty.
    list->RefreshAll();
    // The meter still names a readout that is no longer in the current tables. The pane's query
    // must be open and find nothing, which is different from not having been run yet.
    ASSERT_TRUE(ProcessUntil([&] {
        auto* p = qobject_cast<TFrDetCnt*>(list->DetailPane());
        return p && p->DataModule().QuDetCnt().Active() && p->LblCount->text() == "0";
    }));

    V().SelectPath({1, 0, 0});
    Drain();
    auto* rdt = dynamic_cast<TFrRdt*>(V().ClientFrame);
    ASSERT_NE(rdt, nullptr);
    // An archive month has no read marking, so both actions for it are hidden rather than just
    // disabled.
    EXPECT_FALSE(rdt->ShowsCurrentTable());
    EXPECT_FALSE(rdt->AcMarkAsBrowsed->isVisible());
    EXPECT_FALSE(rdt->AcMarkAllAsBrowsed->isVisible());
    ASSERT_TRUE(Rows(*rdt, 2));
    FocusRecordByKey(*rdt->cxGridDBTableView, QVariant());
    EXPECT_EQ(rdt->FocusedKey().toLongLong(), second) << "newest first";
    // The focused readout is the one of 6 January, so both names must end in that day.
    EXPECT_EQ(rdt->GetValuesTableName(), "rdt.AMRRDT20260106");
    EXPECT_EQ(rdt->GetHeaderTableName(), "rdt.AMRRDH20260106");
    auto* pane = qobject_cast<TFrDetCnt*>(rdt->DetailPane());
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(ProcessUntil([&] { return pane->DataModule().QuDetCnt().Active() && pane->DataModule().QuDetCnt().RecordCount() == values; }));
    EXPECT_EQ(pane->DataModule().ValuesTable(), "rdt.AMRRDT20260106");

    rdt->cxGridDBTableView->selectAll();
    Drain();
    boxAnswer = true;
    rdt->DeleteSelected();
    // The two selected rows lie in different day tables; each pair has to be emptied.
    for (const char* t : {"AMRRDH20260105", "AMRRDT20260105", "AMRRDH20260106", "AMRRDT20260106"})
        EXPECT_EQ(Count(std::string("SELECT COUNT(*) FROM rdt.") + t), 0) << t;
    EXPECT_EQ(boxes.back().second, "Delete selected reading(s)?");
    EXPECT_TRUE(Rows(*rdt, 0)) << "the month's list follows the delete";
}

// A member of a group is about to lose its stationary reader, and the editor asks first. Declining
// comes first in the loop, because it leaves the point as it was and the second round can start
// from the same state.
TEST_F(PreparedPoints, UntickingTheStationaryReaderAsksAboutMembershipsAndADeclineKeepsThePointReadable) {
    const std::string A = std::to_string(a);
    Db().Exec("INSERT INTO AMRGRPMST (ID_GRP, ID_MST, SYSCHANGED) VALUES (1, " + A + ", 'x')");
    auto* ed = Edit(a);
    for (bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        boxes.clear();
        boxAnswer = yes;
        ed->ChBRead->click();
        ASSERT_FALSE(ed->ChBRead->isChecked());
        // Save succeeds with either answer; declining only keeps the reader ticked and the
        // membership in place.
        ASSERT_TRUE(ed->Save());
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].second.rfind("Meter is a member of:", 0), 0u) << boxes[0].second;
        EXPECT_EQ(ed->ChBRead->isChecked(), !yes);
        EXPECT_EQ(Count("SELECT RMTVISIBLE FROM AMRMST WHERE ID_MST=" + A), yes ? 0 : 1);
        EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRGRPMST WHERE ID_MST=" + A), yes ? 0 : 1);
    }
}

// The setup is changed from the list while the point's editor is open. The editor is only marked
// at first; its fields change when the reload is asked for, which this test does itself.
TEST_F(PreparedPoints, SettingUpAMeterFromTheListMarksItsOpenEditorForAReload) {
    TFrMst* list = nullptr;
    TFoMstDetail* ed = EditFromMeters(list, a);
    ASSERT_NE(ed, nullptr);
    bool shown = false;
    OnDialog("DiMtrSetup", [&](QDialog& d) {
        shown = true;
        if (auto* f = d.findChild<QLineEdit*>("EdFabNo")) f->setText("FN-NEW");
        d.findChild<QPushButton*>("BtnOk")->click();
    });
    list->AcSetup->trigger();
    ASSERT_TRUE(shown);
    ASSERT_TRUE(ProcessUntil([&] { return ed->Stale; }));
    const std::string info = Db().Db().execAndGet("SELECT MTR_INFO FROM AMRMST WHERE ID_MST=" + std::to_string(a)).getString();
    // The text written in Prepare must be gone, which shows that the driver has described the new
    // setup.
    EXPECT_NE(info, "Simulated meter");
    ed->ReloadAfterExternalEdit();
    ASSERT_EQ(messages.size(), 1u);
    // Compared word for word with the program's text, so a change there needs one here.
    EXPECT_EQ(messages[0], "Setup for this meter was changed a will be reloaded.");
    EXPECT_EQ(ed->EdMSetup->text().toStdString(), info);
    EXPECT_NE(ed->MeterSetup().find("FN-NEW"), std::string::npos);
    // The reloaded setup is the stored one and must not count as an edit of the user's.
    EXPECT_FALSE(ed->SetupModified);
}

// Focuses the first occurrence for half a second and then stays on the second, so one is left
// before the two seconds are over and the other is not. Afterwards both are deleted from the
// editor.
TEST_F(PreparedPoints, AnOccurrenceBecomesReadAfterTwoSecondsInFocusAndCanBeDeleted) {
    const std::string A = std::to_string(a);
    for (int i = 0; i < 2; ++i)
        Db().Exec("INSERT INTO AMREVN (ID_OBJ_TYPE, ID_OBJ, KIND, CODE, DT_START, LAST_ATTEMPT, DESCRIPTION) VALUES "
                  "(1, " + A + ", 1, 1, '2026-01-02 03:04:05.000', '2026-01-02 03:04:05.000', 'w')");
    auto* ed = Edit(a);
    ed->PCMain->setCurrentIndex(TFoMstDetail::pgOccurrences);
    TFrMstEvn& evn = *ed->FrMstEvn;
    ASSERT_EQ(evn.LblCount->text(), "Occurrence count: 2");
    // Occurrences of other kinds of object may be in the table too, so the search is kept to this
    // type.
    const std::int64_t first = Count("SELECT MIN(ID_EVN) FROM AMREVN WHERE ID_OBJ_TYPE=1");
    const std::int64_t second = Count("SELECT MAX(ID_EVN) FROM AMREVN WHERE ID_OBJ_TYPE=1");
    FocusRecordByKey(*evn.Grid(), QVariant(qlonglong(first)));
    ProcessUntil([] { return false; }, 500);
    FocusRecordByKey(*evn.Grid(), QVariant(qlonglong(second)));
    EXPECT_TRUE(evn.TiMark->isActive());
    EXPECT_EQ(evn.Model()->Key(evn.Grid()->FocusedRow()).toLongLong(), second);
    // The limit of 4 seconds leaves room beyond the two that the marking takes.
    ASSERT_TRUE(ProcessUntil([&] { return Count("SELECT SYSREAD FROM AMREVN WHERE ID_EVN=" + std::to_string(second)) == 1; }, 4000));
    EXPECT_EQ(Count("SELECT SYSREAD FROM AMREVN WHERE ID_EVN=" + std::to_string(first)), 0) << "left before 2 s";

    evn.SelectAll();
    EXPECT_TRUE(ed->AcEditDelete->isEnabled());
    boxAnswer = true;
    ed->AcEditDelete->trigger();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().second, "Delete selected occurrence(s)? This change will be nonreversible.");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMREVN WHERE ID_OBJ_TYPE=1 AND ID_OBJ=" + A), 0);
    EXPECT_TRUE(ProcessUntil([&] { return evn.LblCount->text() == "Occurrence count: 0"; }));
}

// A was read at noon today, B three days ago and C not at all, so the first folder must show A and
// the second B and C. Each round then clears the date condition and must find all three again.
TEST_F(PreparedPoints, TheHomePagesReadingFoldersFilterTheActiveMetersByTheLocalDate) {
    // Makes B visible to the stationary reader too, so that the date alone decides what is shown.
    Db().Exec("UPDATE AMRMST SET RMTVISIBLE=1");
    const mrapi::TDateTime day = std::floor(UTCToLocalTime(UTCNow()));
    Db().Exec("UPDATE AMRMST SET RE_DT='" + TimeToDbText(LocalTimeToUTC(day + 0.5)) + "' WHERE ID_MST=" + std::to_string(a));
    Db().Exec("UPDATE AMRMST SET RE_DT='" + TimeToDbText(LocalTimeToUTC(day - 3)) + "' WHERE ID_MST=" + std::to_string(b));
    const struct {
        TAMRObjectKind kind;
        std::vector<std::int64_t> shown;
    } cases[] = {{okMetersWithReading, {a}}, {okMetersWithoutReading, {b, c}}};
    for (const auto& t : cases) {
        SCOPED_TRACE(t.kind);
        // The date travels in an integer message parameter, which holds it without loss because
        // day is already a whole number.
        PostAMRMessage(&V(), WM_AMR_SELECTFOLDER, t.kind, static_cast<std::intptr_t>(day));
        Drain();
        auto* list = dynamic_cast<TFrMst*>(V().ClientFrame);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->Filter(), 1);
        ASSERT_TRUE(Rows(*list, static_cast<std::int64_t>(t.shown.size())));
        std::vector<std::int64_t> keys;
        list->DataSource()->Query().ScanAll([&](const std::vector<TDbValue>& r) {
            // The key is the first column of the statement, so it can be taken by position.
            keys.push_back(std::get<std::int64_t>(r[0]));
            return true;
        });
        // The list is ordered by site; sorting by id makes the comparison independent of that.
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, t.shown);
        // The list says that it is filtered, and by what, and clears it.
        ASSERT_TRUE(list->FilterBar->isVisibleTo(list));
        const QString dayText = QLocale::system().toString(
            QDate(1899, 12, 30).addDays(static_cast<qint64>(day)), QLocale::ShortFormat);
        EXPECT_TRUE(list->LblFilter->text().endsWith(dayText)) << list->LblFilter->text().toStdString();
        EXPECT_EQ(list->LblFilter->text().contains("not read"), t.kind == okMetersWithoutReading);
        list->BtnClearFilter->click();
        EXPECT_FALSE(list->FilterBar->isVisibleTo(list));
        ASSERT_TRUE(Rows(*list, 3));
    }
}

// The fourth sub-folder shows just the meter with a warning, in the warning style, while the full
// list gives B an ordinary one. A fourth meter is then added behind the program's back and
// announced by message.
TEST_F(PreparedPoints, RowStylesFollowTheFolderAndAnAddedMeterGetsTheFocus) {
    Db().Exec("INSERT INTO AMREVN (ID_OBJ_TYPE, ID_OBJ, KIND, CODE, DT_START, LAST_ATTEMPT) VALUES "
              "(1, " + std::to_string(a) + ", 1, 1, '2026-01-02 03:04:05.000', '2026-01-02 03:04:05.000')");
    TFrMst* list = Meters(3);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->Filter(), 4);
    ASSERT_TRUE(Rows(*list, 1));
    TDbGridModel* m = list->DataSource();
    // Styles are compared by address: the row has to use the shared style itself, not a copy that
    // looks the same.
    EXPECT_EQ(m->RowStyle(*m, 0), &DmStyles->cxStyleMeterWarning);
    list = Meters();
    ASSERT_TRUE(Rows(*list, 3));
    m = list->DataSource();
    const int row = m->FindKey(QVariant(qlonglong(b)));
    EXPECT_EQ(m->RowStyle(*m, row), DmStyles->GetMeterRowStyle(true, false, false, false));

    TEngineHarness h(DefaultFolder(), VTR_TEST_BIN_DIR);
    const std::int64_t added = h.AddMeteringPoint(channel, "D", SimMeterSetup(4, 4, "4", "F4"));
    // Sent twice on purpose: the frame handles the first and removes the second, and the new meter
    // must still appear once and take the focus.
    PostAMRMessage(list, WM_AMR_METERADDED, 0, static_cast<std::intptr_t>(added));
    PostAMRMessage(list, WM_AMR_METERADDED, 0, static_cast<std::intptr_t>(added));
    ASSERT_TRUE(ProcessUntil([&] { return list->FocusedKey().toLongLong() == added; }));
    EXPECT_EQ(list->DataSource()->Query().RecordCount(), 4);
}

// The menu must hold what the driver of the focused meter offers. The wizard for the specified
// reading is replaced by a registered function that first cancels and then gives an answer.
TEST_F(PreparedPoints, ExtendedFunctionsComeFromTheDriverAndTheSpecifiedReadFromItsWizard) {
    TFrMst* list = Meters();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(Rows(*list, 3));
    Focus(*list, a);
    list->BuildExtFuncMenu();
    const QList<QAction*> items = list->TBExtFunc->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_TRUE(items[0]->isSeparator());
    EXPECT_EQ(items[2]->text(), "Calculator");
    EXPECT_EQ(items[2]->objectName(), "EXTENDED_CALCULATOR");

    std::vector<std::vector<std::int32_t>> asked;
    // Empty stands for a cancelled wizard; the function returns whatever is here at the time of
    // the call.
    std::optional<TReadingChoice> answer;
    TEntryPoints::Instance().Register<std::optional<TReadingChoice>(const std::vector<std::int32_t>&, int)>(
        ep::kAskReadingSpecification, [&](const std::vector<std::int32_t>& ids, int mode) {
            EXPECT_EQ(mode, 1);
            asked.push_back(ids);
            return answer;
        });
    // The registered function refers to this test's local variables, while the registry outlives
    // the test. Unregistering in a destructor also covers the early return of a failed ASSERT.
    struct TUnregister {
        ~TUnregister() { TEntryPoints::Instance().Unregister(ep::kAskReadingSpecification); }
    } unregister;
    // The action was off before the registration, so its state has to be worked out again.
    list->UpdateActions();
    ASSERT_TRUE(list->AcReadOnceWithSpec->isEnabled());
    list->AcReadOnceWithSpec->trigger();  // cancelled: nothing is made
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], std::vector<std::int32_t>{static_cast<std::int32_t>(a)});
    // The wizard was asked, but cancelling it must not leave a task behind.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRTSK"), 0);
    answer = TReadingChoice{};
    answer->modes[0] = 1;
    list->AcReadOnceWithSpec->trigger();
    EXPECT_TRUE(WaitReadings(1));
}

// Both actions open the same dialog class with a different frame inside. Title and frame are noted
// while the dialog is open and compared once it has closed.
TEST_F(PreparedPoints, ProgressCheckAndThresholdsOpenTheirEditors) {
    TFrMst* list = Meters();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(Rows(*list, 3));
    Select(*list, {a, b});
    const struct {
        QAction* action;
        const char* title;
        bool progress;
    } cases[] = {{list->AcProgress, "Progress check", true}, {list->AcThresholds, "Thresholds", false}};
    for (const auto& t : cases) {
        SCOPED_TRACE(t.title);
        QString title;
        bool progressFrame = false, thresholdFrame = false;
        // Works like OnDialog but finds the dialog by its class; it is queued before the trigger,
        // which blocks until Cancel is clicked.
        auto poll = std::make_shared<std::function<void(int)>>();
        *poll = [&, poll](int left) {
            if (auto* d = qobject_cast<TDiThPch*>(QApplication::activeModalWidget())) {
                title = d->windowTitle();
                progressFrame = d->FrMstPch != nullptr;
                thresholdFrame = d->FrTh != nullptr;
                d->BtnCancel->click();
                return;
            }
            if (left > 0) QTimer::singleShot(10, [poll, left] { (*poll)(left - 1); });
        };
        QTimer::singleShot(0, [poll] { (*poll)(500); });
        t.action->trigger();
        EXPECT_EQ(title, t.title);
        // Exactly one of the two frames may exist, the one that belongs to the action.
        EXPECT_EQ(progressFrame, t.progress);
        EXPECT_EQ(thresholdFrame, !t.progress);
    }
}

// A readout whose counters are a defined one, one whose type has no
// definition (as generic meters stored them before) and an active one the
// meter did not send; an inactive counter without value stays out.
TEST_F(PreparedPoints, CountersWithoutDefinitionShowTheirDescriptionAndAMissingValueIsNotRead) {
    // Carries its own quotes, as it is put into the statements as it stands.
    const std::string now = "'2024-03-05 07:08:09.000'";
    Db().Exec("INSERT INTO AMRMSTMTP (ID_MST, ID_MTP, SYSCHANGED) VALUES (" + std::to_string(a) + ", 0, " + now + ")");
    // The highest id right after an insert is the row just made. The same step links each record
    // to the one before it: meter type, meter, readout header.
    const std::string mtp = std::to_string(Count("SELECT MAX(ID_MSTMTP) FROM AMRMSTMTP"));
    Db().Exec("INSERT INTO AMRMTR (ID_MSTMTP, RE_MTR, SYSCHANGED) VALUES (" + mtp + ", '1', " + now + ")");
    const std::string mtr = std::to_string(Count("SELECT MAX(ID_MTR) FROM AMRMTR"));
    Db().Exec("INSERT INTO AMRRDH (ID_MTR, RE_DT, SYSCHANGED) VALUES (" + mtr + ", " + now + ", " + now + ")");
    const std::string rdh = std::to_string(Count("SELECT MAX(ID_RDH) FROM AMRRDH"));
    const struct {
        int cnd, order;
        const char* description;
        bool active;
        const char* value;  // nullptr: no value row
    } counters[] = {{3, 1, "", true, "0.332"}, {0, 2, "Old record", true, "7.5"}, {1, 3, "", true, nullptr},
                    {5, 4, "", false, nullptr}};
    // Each value row takes the highest ID_CNT, the counter inserted just before it, so the two
    // inserts must stay together.
    for (const auto& c : counters) {
        Db().Exec("INSERT INTO AMRCNT (ID_CND, ID_MSTMTP, CNTORD, DESCRIPTION, ACTIVE, SYSCHANGED) VALUES (" +
                  std::to_string(c.cnd) + ", " + mtp + ", " + std::to_string(c.order) + ", '" + c.description +
                  "', " + (c.active ? "1" : "0") + ", " + now + ")");
        if (c.value)
            Db().Exec("INSERT INTO AMRRDT (ID_RDH, ID_CNT, RE_VALF, RE_VALS) VALUES (" + rdh +
                      ", (SELECT MAX(ID_CNT) FROM AMRCNT), " + c.value + ", '" + c.value + "')");
    }
    // Makes the readout the point's last one, which is what the editor's page shows.
    Db().Exec("UPDATE AMRMST SET ID_RDH=" + rdh + " WHERE ID_MST=" + std::to_string(a));

    TFoMstDetail* ed = Edit(a);
    ed->PCMain->setCurrentIndex(TFoMstDetail::pgLastReading);
    // Three of the four: the inactive counter without a value is left out, and the active one
    // without a value stays.
    ASSERT_TRUE(ProcessUntil([&] { return ed->FrMstRdt->CounterCount() == 3; }));
    const TDbGridModel& m = *ed->FrMstRdt->Grid()->GridModel();
    // Finds the row by its counter order, so the checks do not depend on how the grid is sorted. A
    // missing row gives a text of its own, which the last check asks for.
    auto cell = [&](int order, const char* field) {
        for (int r = 0; r < m.rowCount(); ++r)
            if (m.DisplayText(r, m.ColumnByName("cxDetailGridDBTableViewCNTORD")).toInt() == order)
                return m.DisplayText(r, m.ColumnByName(std::string("cxDetailGridDBTableView") + field)).toStdString();
        return std::string("(no row)");
    };
    EXPECT_EQ(cell(1, "NAME_LOC"), "Volume");
    EXPECT_EQ(cell(1, "RE_VALF_CALC"), "0.332");
    EXPECT_EQ(cell(1, "UNT"), "m3");
    EXPECT_EQ(cell(2, "NAME_LOC"), "Old record");
    // A counter without a definition is shown with two decimals, so 7.5 becomes 7.50, while the
    // defined one keeps its three.
    EXPECT_EQ(cell(2, "RE_VALF_CALC"), "7.50");
    EXPECT_EQ(cell(2, "UNT"), "");
    EXPECT_EQ(cell(3, "RE_VALF_CALC"), "Not read");
    EXPECT_EQ(cell(4, "RE_VALF_CALC"), "(no row)");

    ed->PCMain->setCurrentIndex(TFoMstDetail::pgCounters);
    // This page lists the inactive counter as well, so here all four appear; row 1 is the one with
    // order 2.
    ASSERT_TRUE(ProcessUntil([&] { return ed->FrMstCnt->CounterCount() == 4; }));
    EXPECT_EQ(ed->FrMstCnt->Grid->item(1, 2)->text(), "Old record");
    EXPECT_EQ(ed->FrMstCnt->Grid->item(1, 3)->text(), "Unknown");
    // It can be made inactive like any other.
    ed->FrMstCnt->Grid->item(1, 1)->setCheckState(Qt::Unchecked);
    ASSERT_TRUE(ed->Save());
    EXPECT_EQ(Count("SELECT ACTIVE FROM AMRCNT WHERE CNTORD=2 AND ID_MSTMTP=" + mtp), 0);
}

}  // namespace
