// The channel half of the road a new user takes from an empty database to
// stored readings, in the windows of a started program with its scheduler and
// the real simulation driver: a channel made in the channel editor through
// the driver's own dialog, a metering point on it, one reading from the
// channels list, the point with its last value on the editor's Meters page,
// and the channel deleted with everything that hung on it.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <cstdlib>

#include "framework/Un_ParamsDescription.h"
#include "host/engine/Dm_Main.h"
#include "host/engine/Un_DbTime.h"
#include "host/engine/Un_DeleteUtils.h"
#include "host/engine/Un_HostTime.h"
#include "host/engine/Un_MeterSetup.h"
#include "host/engine/tests/harness/Un_EngineHarness.h"
#include "host/ui/Fo_ChnDetail.h"
#include "host/ui/Fr_Chn.h"
#include "host/ui/Fr_DetMst.h"
#include "host/ui/Un_GridUtils.h"
#include "host/ui/Un_ListUi.h"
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
    // Pictures of the windows when VTR_UI_PICTURES names a folder.
    static void Picture(QWidget* w, const char* name) {
        if (const char* folder = std::getenv("VTR_UI_PICTURES"))
            w->grab().save(QString("%1/%2.png").arg(folder, name));
    }
};

}  // namespace

TEST_F(ChannelPath, ANewChannelIsSetUpReadOnceShowsItsPointsValueAndDeletesWithEverything) {
    ASSERT_TRUE(StartAndWait());
    chntest::TBoxes boxes;
    TFoAMRDetail::AskSaveChanges = [](QWidget*) { return int(QMessageBox::No); };
    ASSERT_NE(CurrentView, nullptr);
    ASSERT_TRUE(CurrentView->SelectFolder(okChannels));
    auto* list = dynamic_cast<TFrChn*>(CurrentView->ClientFrame);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->DataSource()->rowCount(), 0);

    // "&New channel...": a name, the simulation driver, its dialog, Active, saved.
    list->AcInsert->trigger();
    auto* editor = dynamic_cast<TFoChnDetail*>(TFoAMRDetail::OpenEditors().back());
    ASSERT_NE(editor, nullptr);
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
    Picture(editor, "channel_editor_general");
    const std::int64_t chn = editor->Key().toLongLong();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRCHN WHERE ACTIVE=1 AND DRIVER_ID=2"), 1);
    ASSERT_TRUE(uitest::ProcessUntil([&] { return list->DataSource()->rowCount() == 1; }, 5000));

    // A metering point made through the engine, as the point editor stores it.
    const std::string meter = SimMeterSetup(4, 1, "M-1", "F-1");
    {
        SQLite::Statement q(DmMain->DbMain().Db(),
                            "INSERT INTO AMRMST (SITE, CSTNAM, ID_CHN, RMTVISIBLE, ACTIVE, SYSCHANGED) "
                            "VALUES ('Gate', 'Customer', ?, 1, 1, ?)");
        q.bind(1, static_cast<std::int64_t>(chn));
        q.bind(2, TimeToDbText(mrapi::UTCNow()));
        q.exec();
    }
    const auto mst = static_cast<std::int32_t>(DmMain->DbMain().LastInsertId());
    SaveMeterSetup(mst, DmMain->DbMain(), meter, mrapi::GetMeterSetupDescription(meter));
    DmMain->DbMain().Exec("INSERT INTO AMRGRP (ID_GRP, NAME, SYSCHANGED) VALUES (1, 'G', 'x')");
    DmMain->DbMain().Exec("INSERT INTO AMRGRPMST (ID_GRP, ID_MST, SYSCHANGED) VALUES (1, " +
                          std::to_string(mst) + ", 'x')");

    // Read once from the channels list; the scheduler stores the readout.
    FocusRecordByKey(*list->cxGridDBTableView, QVariant(static_cast<qlonglong>(chn)));
    list->UpdateActions();
    ASSERT_TRUE(list->AcReadOnceDefault->isEnabled());
    list->AcReadOnceDefault->trigger();
    ASSERT_TRUE(uitest::ProcessUntil([&] { return Count("SELECT COUNT(*) FROM AMRRDH") > 0; }, 30000));
    ASSERT_TRUE(uitest::ProcessUntil(
        [&] {
            return Count("SELECT COUNT(*) FROM AMRMST WHERE RE_VALF IS NOT NULL AND RE_DT IS NOT NULL") > 0;
        },
        10000));

    // The meters pane of the list and the editor's Meters page show the point with its value.
    auto* pane = dynamic_cast<TFrDetMst*>(list->DetailPane());
    ASSERT_NE(pane, nullptr);
    RefreshKeepingFocus(*list->cxGridDBTableView);
    ASSERT_TRUE(uitest::ProcessUntil([&] { return pane->LblCount->text() == "1"; }));
    editor->PCMain->setCurrentWidget(editor->TSMeters);
    EXPECT_EQ(editor->LblMeterCount->text(), "1");
    const TDbGridModel& m = editor->Dm().DSMst;
    ASSERT_EQ(m.rowCount(), 1);
    EXPECT_EQ(m.DisplayText(0, m.ColumnByName("cxColSite")), "Gate");
    EXPECT_FALSE(m.DisplayText(0, m.ColumnByName("cxColReValfCalc")).isEmpty());
    EXPECT_FALSE(m.DisplayText(0, m.ColumnByName("cxColUnt")).isEmpty());
    EXPECT_FALSE(m.DisplayText(0, m.ColumnByName("cxColReDtLocal")).isEmpty());
    EXPECT_EQ(m.DisplayText(0, m.ColumnByName("cxColStatus")), "No error");
    editor->resize(900, 400);
    Picture(editor, "channel_editor_meters");
    CurrentView->resize(1100, 700);
    Picture(CurrentView, "channels_list");

    // A channel with points is refused; once its point is gone (the points list
    // deletes through the engine) the channel goes with its setup and occurrences.
    boxes.texts.clear();
    list->DeleteSelected();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRCHN"), 1);
    EXPECT_TRUE(
        boxes.Saw("Some channel cannot be deleted because, it is used in some meter or some receiver."));
    TListDeleteUi ui(list);
    ASSERT_TRUE(DeleteMeters({mst}, {false}, DmMain->DbMain(), false, false, ui));
    DmMain->DbMain().Exec(
        "INSERT INTO AMREVN (ID_OBJ_TYPE, ID_OBJ, KIND, CODE, DT_START, LAST_ATTEMPT) VALUES (2, " +
        std::to_string(chn) + ", 2, 1, 'x', 'x')");
    list->DeleteSelected();
    for (const char* sql :
         {"SELECT COUNT(*) FROM AMRCHN", "SELECT COUNT(*) FROM AMRCHNCNF", "SELECT COUNT(*) FROM AMRMST",
          "SELECT COUNT(*) FROM AMRMSTCNF", "SELECT COUNT(*) FROM AMRRDH", "SELECT COUNT(*) FROM AMRRDT",
          "SELECT COUNT(*) FROM AMRGRPMST", "SELECT COUNT(*) FROM AMREVN WHERE ID_OBJ_TYPE IN (1, 2)"})
        EXPECT_EQ(Count(sql), 0) << sql;
    ASSERT_TRUE(uitest::ProcessUntil([&] { return list->DataSource()->rowCount() == 0; }, 5000));
    EXPECT_FALSE(editor->isVisible());
    ASSERT_TRUE(uitest::ProcessUntil(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return TFoAMRDetail::OpenEditors().empty();
        },
        5000));
}
