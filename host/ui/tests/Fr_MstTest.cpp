// The metering-point list, its editor and pages, and the readings list over
// a started program with the real simulation driver: a point made in the
// editor, set up in the driver's own dialog, read on demand, and its values
// in every place that shows them.
#include "host/engine/Dm_Main.h"
#include "host/engine/Un_DbTime.h"
#include "host/engine/Un_HostTime.h"
#include "host/engine/Un_Scheduler.h"
#include "host/engine/tests/harness/Un_EngineHarness.h"
#include "host/ui/Fo_MstDetail.h"
#include "host/ui/Fr_DetCnt.h"
#include "host/ui/Fr_Mst.h"
#include "host/ui/Fr_MstAddInf.h"
#include "host/ui/Fr_MstCnt.h"
#include "host/ui/Fr_MstEvn.h"
#include "host/ui/Fr_MstPict.h"
#include "host/ui/Fr_MstRdt.h"
#include "host/ui/Fr_Rdt.h"
#include "host/ui/Un_DialogBoxes.h"
#include "host/ui/Un_GridUtils.h"
#include "host/ui/tests/ProgramTestSupport.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace engine;
using namespace ui;
using namespace uitest;

namespace {

// Starts the program over a database with one simulation channel, and replaces each question to
// the user by an answer held in a member, so a test can go through the editor without a real box
// stopping it.
class Points : public ::testing::Test, public TProgramFixture {
protected:
    std::vector<std::pair<TBoxKind, std::string>> boxes;
    std::vector<std::string> messages;
    bool boxAnswer = true;
    // Read when an editor asks, not when the handler is set, so a test may change it at any time.
    int saveAnswer = QMessageBox::No;
    QString openFile;
    std::int64_t channel = 0;
    // The two handlers are static members that outlive the fixture. They are copied here, at
    // construction, before SetUp replaces them, so that TearDown can put them back.
    decltype(TFoAMRDetail::ShowMessage) oldShow = TFoAMRDetail::ShowMessage;
    decltype(TFoAMRDetail::AskSaveChanges) oldAsk = TFoAMRDetail::AskSaveChanges;

    // Points made before the start, by the engine.
    virtual void Prepare(TEngineHarness&) {}

    // The harness is destroyed at the end of the inner block, before the program opens the same
    // folder. Prepare runs inside it, so a derived fixture's points are there from the start.
    void SetUp() override {
        {
            TEngineHarness h(DefaultFolder(), VTR_TEST_BIN_DIR);
            channel = h.AddChannel("Sim", 2, "Channel Driver Simulation", SimChannelSetup(20));
            Prepare(h);
        }
        ASSERT_TRUE(StartAndWait());
        DialogBoxes().Show = [this](QWidget*, TBoxKind kind, const QString& text) {
            boxes.emplace_back(kind, text.toStdString());
            // A question gets boxAnswer; a box of another kind is taken as accepted.
            return kind != TBoxKind::Question || boxAnswer;
        };
        DialogBoxes().OpenFile = [this](QWidget*, const QString&, const QString&, const QString&) { return openFile; };
        TFoAMRDetail::ShowMessage = [this](QWidget*, QMessageBox::Icon, const QString& text) {
            messages.push_back(text.toStdString());
        };
        TFoAMRDetail::AskSaveChanges = [this](QWidget*) { return saveAnswer; };
    }
    // The answer is set back to No and changes are dropped first, so no editor stays open over a
    // question. The handlers go back last, as they hold a pointer to this fixture.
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
    // Returns the first column of the first row as a number, so it also serves to read a single
    // value such as a smallest key.
    std::int64_t Count(const std::string& sql) { return Db().Db().execAndGet(sql).getInt64(); }

    // Without an argument the top node of the meters is chosen, otherwise the child with that
    // index. The result is null if the node shows another kind of frame.
    TFrMst* Meters(int sub = -1) {
        if (sub < 0)
            V().SelectPath({0});
        else
            V().SelectPath({0, sub});
        Drain();
        return dynamic_cast<TFrMst*>(V().ClientFrame);
    }
    // Choosing this node replaces the frame shown, so a pointer from Meters() is no longer good
    // afterwards and has to be fetched again.
    TFrRdt* Readings() {
        V().SelectPath({1});
        Drain();
        return dynamic_cast<TFrRdt*>(V().ClientFrame);
    }
    // Waits for a list's refresh after a change notice.
    static bool Rows(TAMRMainGridFrame& f, std::int64_t n) {
        // The record count is asked for only while the query is active, as the refresh may close
        // and reopen it.
        return ProcessUntil([&] { return f.DataSource()->Query().Active() && f.DataSource()->Query().RecordCount() == n; });
    }
    static void Focus(TAMRMainGridFrame& f, std::int64_t key) {
        FocusRecordByKey(*f.cxGridDBTableView, QVariant(qlonglong(key)));
        Drain();
        // Refreshes the enabled states at once, so tests can check or trigger actions straight
        // after focusing.
        f.UpdateActions();
    }
    static TFoMstDetail* LastEditor() {
        const auto editors = TFoAMRDetail::OpenEditors();
        return editors.empty() ? nullptr : qobject_cast<TFoMstDetail*>(editors.back());
    }
    // Runs body on the driver's modal dialog of that name once it shows.
    static void OnDialog(const QString& name, std::function<void(QDialog&)> body) {
        // Tries up to 500 more times at 10 ms, about 5 seconds in all. The function returns at
        // once, so it has to be called before the click that opens the dialog; the polling then
        // runs in the dialog's own event loop.
        auto poll = std::make_shared<std::function<void(int)>>();
        *poll = [name, body, poll](int left) {
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (d && d->objectName() == name) {
                body(*d);
                // A dialog left open by body would keep the caller's click from ever returning.
                if (d->isVisible()) d->reject();
                return;
            }
            if (left > 0) QTimer::singleShot(10, [poll, left] { (*poll)(left - 1); });
        };
        QTimer::singleShot(0, [poll] { (*poll)(500); });
    }
    static void Grab(QWidget& w, const char* name) {
        if (const char* dir = std::getenv("VTR_UI_PICTURES")) w.grab().save(QString(dir) + "/" + name + ".png");
    }
    bool WaitReadings(std::int64_t n) {
        // Waits for the readout's header and for the tasks to end, since the header alone does not
        // show that the task has finished its work.
        return ProcessUntil([&] { return Count("SELECT COUNT(*) FROM AMRRDH") >= n && RunningTasks() == 0; }, 30000);
    }
    std::int64_t RunningTasks() { return program->RunningTaskCount; }
};

// Follows one point from the empty editor to its second readout. The steps build on each other:
// the point must be set up and saved before it can be read, and read before it has counters to
// show or untick.
TEST_F(Points, APointMadeInTheEditorIsSetUpReadAndShownEverywhere) {
    TFrMst* list = Meters();
    ASSERT_NE(list, nullptr);
    // The list is still empty, so there is no point to read.
    EXPECT_FALSE(list->AcReadOnceDefault->isEnabled());
    list->AcInsert->trigger();
    TFoMstDetail* ed = LastEditor();
    ASSERT_NE(ed, nullptr);
    EXPECT_EQ(ed->windowTitle(), "Meter [New]");
    EXPECT_EQ(ed->CBChannel->currentText(), "Sim");
    EXPECT_FALSE(ed->ChBActive->isEnabled());
    EXPECT_TRUE(ed->PCMain->isTabVisible(TFoMstDetail::pgPictures));
    // The counters page stays hidden while the point is new and appears after the first save, as
    // checked further down.
    EXPECT_FALSE(ed->PCMain->isTabVisible(TFoMstDetail::pgCounters));
    ed->EdSiteID->setText("P1");
    ed->EdCstNam->setText("Customer one");
    // setText does not send the signal for typing by a user, so the test marks the page as changed
    // itself.
    ed->GeneralModified = true;
    bool shown = false;
    // The lambda uses local variables by reference. That holds because the click on BtnSetup
    // returns only after the dialog has closed.
    OnDialog("DiMtrSetup", [&](QDialog& d) {
        shown = true;
        if (auto* a = d.findChild<QSpinBox*>("SEdAddress")) a->setValue(7);
        if (auto* f = d.findChild<QLineEdit*>("EdFabNo")) f->setText("FN-7");
        d.findChild<QPushButton*>("BtnOk")->click();
    });
    ed->BtnSetup->click();
    ASSERT_TRUE(shown);
    EXPECT_FALSE(ed->EdMSetup->text().isEmpty());
    EXPECT_TRUE(ed->SetupModified);
    EXPECT_TRUE(ed->ChBActive->isChecked()) << "a point that becomes readable is ticked active";
    Grab(*ed, "meter_editor_general");
    // A refused save reports its reason through ShowMessage, so the last message is added to the
    // failure.
    ASSERT_TRUE(ed->Save()) << (messages.empty() ? "" : messages.back());
    const std::int64_t id = ed->PointId();
    ASSERT_GT(id, 0);
    EXPECT_EQ(ed->windowTitle(), "Meter [P1]");
    EXPECT_TRUE(ed->PCMain->isTabVisible(TFoMstDetail::pgCounters));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRMST WHERE SITE='P1' AND ACTIVE=1 AND RMTVISIBLE=1 AND ID_CHN=" +
                    std::to_string(channel)),
              1);
    EXPECT_GT(Count("SELECT COUNT(*) FROM AMRMSTCNF WHERE ID_MST=" + std::to_string(id)), 0);

    // The list learns of the new point through a change notice, so its row is waited for before it
    // is focused.
    ASSERT_TRUE(Rows(*list, 1));
    Focus(*list, id);
    EXPECT_TRUE(list->AcReadOnceDefault->isEnabled());
    EXPECT_TRUE(list->AcSetup->isEnabled());
    EXPECT_FALSE(list->AcReadOnceWithSpec->isEnabled()) << "disabled until the wizard registers";
    EXPECT_FALSE(list->AcQuickChart->isEnabled());
    list->AcReadOnceDefault->trigger();
    ASSERT_TRUE(WaitReadings(1));
    EXPECT_TRUE(ProcessUntil([&] { return Count("SELECT COUNT(*) FROM AMRTSK") == 0; }))
        << "the on-demand task goes when it is done";

    // The readings list: the readout first, its counters with units in the pane.
    TFrRdt* rdt = Readings();
    ASSERT_NE(rdt, nullptr);
    ASSERT_TRUE(Rows(*rdt, 1));
    FocusRecordByKey(*rdt->cxGridDBTableView, QVariant());
    auto* pane = qobject_cast<TFrDetCnt*>(rdt->DetailPane());
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(ProcessUntil([&] { return pane->DataModule().QuDetCnt().Active() && pane->DataModule().QuDetCnt().RecordCount() > 0; }));
    const std::int64_t counters = pane->DataModule().QuDetCnt().RecordCount();
    // There is just one readout so far, so all stored values belong to it and their number must
    // equal the rows in the pane.
    const std::int64_t values = Count("SELECT COUNT(*) FROM AMRRDT");
    EXPECT_EQ(counters, values);
    EXPECT_EQ(pane->LblCount->text().toLongLong(), counters);
    EXPECT_EQ(pane->LblMtr->text().toStdString(),
              Db().Db().execAndGet("SELECT RE_MTR FROM AMRMTR").getString());
    TDbGridModel* pm = pane->DataModule().Model();
    // Columns are looked up by name, so the check does not depend on their order in the grid.
    const int unit = pm->ColumnByName("cxDetailGridDBTableViewUNT");
    const int value = pm->ColumnByName("cxDetailGridDBTableViewRE_VALF_CALC");
    bool someUnit = false;
    for (int r = 0; r < pm->rowCount(); ++r) {
        // One row with a unit is enough, as some counters may have none, but each row must show a
        // value.
        someUnit = someUnit || !pm->DisplayText(r, unit).isEmpty();
        EXPECT_FALSE(pm->DisplayText(r, value).isEmpty()) << r;
    }
    EXPECT_TRUE(someUnit);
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

    // This is the editor opened at the beginning. It was made before any readout, so its pages
    // must pick up the values when they are chosen.
    ed->PCMain->setCurrentIndex(TFoMstDetail::pgLastReading);
    ASSERT_TRUE(ProcessUntil([&] { return ed->FrMstRdt->CounterCount() == counters; }));
    EXPECT_EQ(ed->FrMstRdt->LblCount->text().toLongLong(), counters);
    Grab(*ed, "meter_editor_last_reading");
    ed->PCMain->setCurrentIndex(TFoMstDetail::pgCounters);
    ASSERT_TRUE(ProcessUntil([&] { return ed->FrMstCnt->CounterCount() == counters; }));
    // With a single counter there would be nothing to untick, and the checks below would show no
    // difference.
    ASSERT_GE(counters, 2);
    Grab(*ed, "meter_editor_counters");

    // "Uncheck all" keeps the first counter; the unticked ones leave the next request.
    ed->FrMstCnt->SetAll(1);
    EXPECT_TRUE(ed->FrMstCnt->IsModified());
    ASSERT_TRUE(ed->Save());
    // Counters are tied to a point through AMRMSTMTP, so the count joins that table to stay with
    // this point.
    const std::string meterCounters = "SELECT COUNT(*) FROM AMRCNT CNT INNER JOIN AMRMSTMTP M ON "
                                      "(M.ID_MSTMTP=CNT.ID_MSTMTP) WHERE M.ID_MST=" + std::to_string(id);
    EXPECT_EQ(Count(meterCounters + " AND CNT.ACTIVE=1"), 1);
    EXPECT_EQ(Count(meterCounters + " AND CNT.ACTIVE=0"), counters - 1);
    // The first counter is the one with the lowest key. Looking through the whole table is enough,
    // because this is the only point in the database.
    const std::int64_t first = Count("SELECT MIN(ID_CNT) FROM AMRCNT");
    EXPECT_EQ(Count("SELECT ACTIVE FROM AMRCNT WHERE ID_CNT=" + std::to_string(first)), 1);

    Focus(*list, id);
    list->AcReadOnceDefault->trigger();
    // Two is the total number of readouts, so this waits for the second one and not for two more.
    ASSERT_TRUE(WaitReadings(2));
    // The highest key belongs to the newest readout. It must hold one value, for the single
    // counter still ticked, where the first readout held them all.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRRDT WHERE ID_RDH=(SELECT MAX(ID_RDH) FROM AMRRDH)"), 1);
}

}  // namespace
