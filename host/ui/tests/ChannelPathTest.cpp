// The road a new user takes from an empty database to stored readings, in the
// windows of a started program with its scheduler and the real simulation
// driver: a channel made in the channel editor through the driver's own
// dialog, a metering point on it made in the point editor the same way, one
// reading from the channels list, the readout with its counters in the
// readings list, the point with its last value on the channel editor's Meters
// page, and the point and the channel deleted from their lists with everything
// that hung on them.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <cstdlib>

#include "host/engine/database/Dm_Main.h"
#include "host/engine/tests/harness/Un_EngineHarness.h"
#include "host/ui/channels/Fo_ChnDetail.h"
#include "host/ui/points/Fo_MstDetail.h"
#include "host/ui/channels/Fr_Chn.h"
#include "host/ui/points/Fr_DetCnt.h"
#include "host/ui/channels/Fr_DetMst.h"
#include "host/ui/points/Fr_Mst.h"
#include "host/ui/points/Fr_Rdt.h"
#include "host/ui/frames/Un_GridUtils.h"
#include "host/ui/tests/ChannelTestSupport.h"
#include "host/ui/tests/ProgramTestSupport.h"

using namespace engine;
using namespace ui;

namespace {

struct ChannelPath : ::testing::Test, uitest::TProgramFixture {
    std::int64_t Count(const std::string& sql) {
        SQLite::Statement q(DmMain->DbMain().Db(), sql);
        q.executeStep();
        return q.getColumn(0).getInt64();
    }
    template <class T>
    T* Show(TAMRObjectKind kind) {
        if (!CurrentView->SelectFolder(kind)) return nullptr;
        uitest::Drain();
        return dynamic_cast<T*>(CurrentView->ClientFrame);
    }
    // The list's query open with n records, after a change notice refreshed it.
    static bool Rows(TAMRMainGridFrame& f, std::int64_t n) {
        return uitest::ProcessUntil(
            [&] { return f.DataSource()->Query().Active() && f.DataSource()->Query().RecordCount() == n; }, 10000);
    }
    static void Focus(TAMRMainGridFrame& f, std::int64_t key) {
        FocusRecordByKey(*f.cxGridDBTableView, QVariant(qlonglong(key)));
        uitest::Drain();
        f.UpdateActions();
    }
    // Pictures of the windows when VTR_UI_PICTURES names a folder.
    static void Picture(QWidget* w, const char* name) {
        if (const char* folder = std::getenv("VTR_UI_PICTURES"))
            w->grab().save(QString("%1/%2.png").arg(folder, name));
    }
};

}  // namespace

TEST_F(ChannelPath, ANewUserSetsUpAChannelAndAPointReadsThemAndDeletesThemFromTheLists) {
    ASSERT_TRUE(StartAndWait());
    chntest::TBoxes boxes;
    TFoAMRDetail::AskSaveChanges = [](QWidget*) { return int(QMessageBox::No); };
    ASSERT_NE(CurrentView, nullptr);
    CurrentView->resize(1100, 700);
    auto* list = Show<TFrChn>(okChannels);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->DataSource()->rowCount(), 0);

    // "&New channel...": a name, the simulation driver, its dialog, Active, saved.
    list->AcInsert->trigger();
    QPointer<TFoChnDetail> editor = dynamic_cast<TFoChnDetail*>(TFoAMRDetail::OpenEditors().back());
    ASSERT_TRUE(editor);
    ASSERT_TRUE(uitest::ProcessUntil([&] { return editor->isVisible(); }));
    EXPECT_FALSE(editor->TSEvents->isVisible()) << "a new channel has no occurrences page over its pages";
    editor->EdName->setText("Yard");
    editor->ChooseDriver(2);
    ASSERT_EQ(editor->ChosenDriverId(), 2);
    auto shown = std::make_shared<bool>(false);
    chntest::WhenShown(
        "DiChnSetup", [](QDialog& d) { d.findChild<QPushButton*>("BtnOk")->click(); }, shown);
    editor->BtnSetup->click();
    ASSERT_TRUE(*shown);
    ASSERT_FALSE(editor->EdInfo->text().isEmpty());
    if (!editor->ChBActive->isChecked()) editor->ChBActive->click();
    ASSERT_TRUE(editor->Save());
    const std::int64_t chn = editor->Key().toLongLong();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRCHN WHERE ACTIVE=1 AND DRIVER_ID=2 AND NAME='Yard'"), 1);
    EXPECT_GT(Count("SELECT COUNT(*) FROM AMRCHNCNF WHERE ID_CHN=" + std::to_string(chn)), 0);
    ASSERT_TRUE(Rows(*list, 1));

    // "&New meter..." on that channel, set up in the driver's dialog, saved.
    auto* meters = Show<TFrMst>(okMeters);
    ASSERT_NE(meters, nullptr);
    meters->AcInsert->trigger();
    QPointer<TFoMstDetail> point = qobject_cast<TFoMstDetail*>(TFoAMRDetail::OpenEditors().back());
    ASSERT_TRUE(point);
    point->CBChannel->setCurrentIndex(point->CBChannel->findText("Yard"));
    ASSERT_EQ(point->CBChannel->currentText(), "Yard");
    point->EdSiteID->setText("Gate");
    point->EdCstNam->setText("Customer");
    point->GeneralModified = true;
    chntest::WhenShown(
        "DiMtrSetup",
        [](QDialog& d) {
            if (auto* a = d.findChild<QSpinBox*>("SEdAddress")) a->setValue(4);
            if (auto* f = d.findChild<QLineEdit*>("EdFabNo")) f->setText("F-1");
            d.findChild<QPushButton*>("BtnOk")->click();
        },
        shown);
    point->BtnSetup->click();
    ASSERT_TRUE(*shown);
    EXPECT_FALSE(point->EdMSetup->text().isEmpty());
    EXPECT_TRUE(point->ChBActive->isChecked());
    ASSERT_TRUE(point->Save()) << (boxes.texts.empty() ? "" : boxes.texts.back().toStdString());
    const std::int64_t mst = point->PointId();
    ASSERT_GT(mst, 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRMST WHERE SITE='Gate' AND ACTIVE=1 AND ID_CHN=" + std::to_string(chn)),
              1);
    EXPECT_GT(Count("SELECT COUNT(*) FROM AMRMSTCNF WHERE ID_MST=" + std::to_string(mst)), 0);
    ASSERT_TRUE(Rows(*meters, 1));
    // A membership of the point, which its delete must take along.
    DmMain->DbMain().Exec("INSERT INTO AMRGRP (ID_GRP, NAME, SYSCHANGED) VALUES (1, 'G', 'x')");
    DmMain->DbMain().Exec("INSERT INTO AMRGRPMST (ID_GRP, ID_MST, SYSCHANGED) VALUES (1, " + std::to_string(mst) +
                          ", 'x')");

    // Read once from the channels list; the scheduler stores the readout.
    list = Show<TFrChn>(okChannels);
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(Rows(*list, 1));
    Focus(*list, chn);
    ASSERT_TRUE(list->AcReadOnceDefault->isEnabled());
    list->AcReadOnceDefault->trigger();
    ASSERT_TRUE(uitest::ProcessUntil(
        [&] {
            return Count("SELECT COUNT(*) FROM AMRRDH") > 0 &&
                   Count("SELECT COUNT(*) FROM AMRMST WHERE RE_VALF IS NOT NULL AND RE_DT IS NOT NULL") > 0 &&
                   program->RunningTaskCount == 0;
        },
        30000));
    auto* chnPane = dynamic_cast<TFrDetMst*>(list->DetailPane());
    ASSERT_NE(chnPane, nullptr);
    EXPECT_TRUE(uitest::ProcessUntil([&] { return chnPane->LblCount->text() == "1"; }));
    Picture(CurrentView, "path_channels_list");
    // A channel with points is refused.
    boxes.texts.clear();
    list->DeleteSelected();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRCHN"), 1);
    EXPECT_TRUE(
        boxes.Saw("Some channel cannot be deleted because, it is used in some meter or some receiver."));

    // The readings list: the readout, its counters with values and units in the pane.
    auto* rdt = Show<TFrRdt>(okReadings);
    ASSERT_NE(rdt, nullptr);
    ASSERT_TRUE(Rows(*rdt, 1));
    FocusRecordByKey(*rdt->cxGridDBTableView, QVariant());
    auto* cnt = qobject_cast<TFrDetCnt*>(rdt->DetailPane());
    ASSERT_NE(cnt, nullptr);
    const std::int64_t values = Count("SELECT COUNT(*) FROM AMRRDT");
    ASSERT_GT(values, 0);
    ASSERT_TRUE(uitest::ProcessUntil([&] {
        return cnt->DataModule().QuDetCnt().Active() && cnt->DataModule().QuDetCnt().RecordCount() == values;
    }));
    EXPECT_EQ(cnt->LblCount->text().toLongLong(), values);
    EXPECT_EQ(cnt->LblMtr->text().toStdString(),
              DmMain->DbMain().Db().execAndGet("SELECT RE_MTR FROM AMRMTR").getString());
    uitest::ExpectCounterValuesAndUnits(*cnt->DataModule().Model());
    Picture(CurrentView, "path_readings_list");

    // The channel editor's Meters page shows the point with its last value.
    editor->PCMain->setCurrentWidget(editor->TSMeters);
    const TDbGridModel& m = editor->Dm().DSMst;
    ASSERT_TRUE(uitest::ProcessUntil(
        [&] { return m.rowCount() == 1 && !m.DisplayText(0, m.ColumnByName("cxColReValfCalc")).isEmpty(); }));
    EXPECT_EQ(editor->LblMeterCount->text(), "1");
    EXPECT_EQ(m.DisplayText(0, m.ColumnByName("cxColSite")), "Gate");
    EXPECT_FALSE(m.DisplayText(0, m.ColumnByName("cxColUnt")).isEmpty());
    EXPECT_FALSE(m.DisplayText(0, m.ColumnByName("cxColReDtLocal")).isEmpty());
    EXPECT_EQ(m.DisplayText(0, m.ColumnByName("cxColStatus")), "No error");
    editor->resize(900, 400);
    Picture(editor, "path_channel_editor_meters");

    // The point goes from the Meters list with its setup, readouts, occurrences
    // and memberships.
    DmMain->DbMain().Exec("INSERT INTO AMREVN (ID_OBJ_TYPE, ID_OBJ, KIND, CODE, DT_START, LAST_ATTEMPT) VALUES (1, " +
                          std::to_string(mst) + ", 2, 1, 'x', 'x')");
    meters = Show<TFrMst>(okMeters);
    ASSERT_NE(meters, nullptr);
    ASSERT_TRUE(Rows(*meters, 1));
    Focus(*meters, mst);
    meters->cxGridDBTableView->selectionModel()->select(meters->DataSource()->index(0, 0),
                                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    boxes.texts.clear();
    meters->DeleteSelected();
    EXPECT_TRUE(boxes.Saw("Delete selected meter(s)?"));
    for (const char* sql : {"SELECT COUNT(*) FROM AMRMST", "SELECT COUNT(*) FROM AMRMSTCNF",
                            "SELECT COUNT(*) FROM AMRRDH", "SELECT COUNT(*) FROM AMRRDT",
                            "SELECT COUNT(*) FROM AMRGRPMST", "SELECT COUNT(*) FROM AMREVN WHERE ID_OBJ_TYPE=1"})
        EXPECT_EQ(Count(sql), 0) << sql;
    EXPECT_TRUE(Rows(*meters, 0));
    EXPECT_TRUE(uitest::ProcessUntil([&] { return point.isNull() || !point->isVisible(); }));
    EXPECT_TRUE(uitest::ProcessUntil([&] { return m.rowCount() == 0; })) << "the Meters page follows";

    // Then the channel from the channels list with its setup and occurrences.
    list = Show<TFrChn>(okChannels);
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(Rows(*list, 1));
    Focus(*list, chn);
    DmMain->DbMain().Exec(
        "INSERT INTO AMREVN (ID_OBJ_TYPE, ID_OBJ, KIND, CODE, DT_START, LAST_ATTEMPT) VALUES (2, " +
        std::to_string(chn) + ", 2, 1, 'x', 'x')");
    boxes.texts.clear();
    list->DeleteSelected();
    for (const char* sql : {"SELECT COUNT(*) FROM AMRCHN", "SELECT COUNT(*) FROM AMRCHNCNF",
                            "SELECT COUNT(*) FROM AMRMST", "SELECT COUNT(*) FROM AMRMSTCNF",
                            "SELECT COUNT(*) FROM AMRRDH", "SELECT COUNT(*) FROM AMRRDT",
                            "SELECT COUNT(*) FROM AMRGRPMST", "SELECT COUNT(*) FROM AMREVN WHERE ID_OBJ_TYPE IN (1, 2)"})
        EXPECT_EQ(Count(sql), 0) << sql;
    EXPECT_TRUE(Rows(*list, 0));
    EXPECT_TRUE(uitest::ProcessUntil([&] { return editor.isNull() || !editor->isVisible(); }));
    ASSERT_TRUE(uitest::ProcessUntil(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return TFoAMRDetail::OpenEditors().empty();
        },
        5000));
    rdt = Show<TFrRdt>(okReadings);
    ASSERT_NE(rdt, nullptr);
    EXPECT_TRUE(Rows(*rdt, 0));
}
