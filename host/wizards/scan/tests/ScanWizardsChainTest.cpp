// The scanning wizards in a started program: the first-run chain on an empty
// database, the scheduler paused while the meter wizard is open, and the
// welcome dialog's buttons once the wizards are registered.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>

#include "host/engine/database/Dm_Main.h"
#include "host/engine/tasks/Un_Scheduler.h"
#include "host/ui/common/Di_Welcome.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/tests/ProgramTestSupport.h"
#include "host/wizards/scan/Di_ChnCnfWzr.h"
#include "host/wizards/scan/Di_MtrCnfWzr.h"

using namespace wizards;

namespace {

std::int64_t Count(const std::string& sql) {
    SQLite::Statement q(engine::DmMain->DbMain().Db(), sql);
    q.executeStep();
    return q.getColumn(0).getInt64();
}

// Answers the scanning wizards as they come up modally: the channel wizard
// searches with the simulation driver only, the meter wizard scans every
// channel; both end with "&Finish".
struct TWizardDriver {
    int channelWizards = 0;
    int meterWizards = 0;
    int directScans = 0;
    int directEntries = 0;
    bool taskBoxShown = false;
    bool schedulerPaused = false;
    std::vector<std::string> meterLines;
    QTimer timer;

    TWizardDriver() {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] { Poll(); });
        timer.start();
    }

    void Poll() {
        auto* w = qobject_cast<TScanWizard*>(QApplication::activeModalWidget());
        if (!w) return;
        timer.stop();
        if (w->Pages->currentIndex() == 1) {
            // Started on the scan page: the channels list's scan.
            ++directScans;
            directEntries = w->Entries->topLevelItemCount();
            if (uitest::ProcessUntil([w] { return w->Finished(); }, 60000)) w->BtnNext->click();
            else w->reject();
            timer.start();
            return;
        }
        if (auto* c = qobject_cast<TDiChnCnfWzr*>(w)) {
            ++channelWizards;
            c->Grid->clearSelection();
            for (int r = 0; r < c->Grid->rowCount(); ++r)
                if (c->Grid->item(r, 2)->text() == "2") c->Grid->selectRow(r);
        } else {
            ++meterWizards;
        }
        w->BtnNext->click();
        const bool meter = qobject_cast<TDiMtrCnfWzr*>(w) != nullptr;
        if (meter) taskBoxShown = w->ChBLaunch->isVisible() && w->ChBLaunch->isChecked();
        const bool done = uitest::ProcessUntil([w] { return w->Finished(); }, 60000);
        if (meter) {
            schedulerPaused = engine::SchedulerThread != nullptr && engine::SchedulerThread->Suspended();
            meterLines.clear();
            for (int i = 0; i < w->Progress().Count(); ++i) meterLines.push_back(w->Progress().Line(i).text);
        }
        if (done) w->BtnNext->click();
        else w->reject();
        timer.start();
    }
};

struct ScanChain : ::testing::Test, uitest::TProgramFixture {
    int taskWizardRuns = 0;
    void SetUp() override {
        ui::TEntryPoints::Instance().Register<void(ui::TAMRMainGridFrame*)>(
            ui::ep::kTaskConfigurationWizard, [this](ui::TAMRMainGridFrame*) { ++taskWizardRuns; });
    }
    void TearDown() override { ui::TEntryPoints::Instance().Unregister(ui::ep::kTaskConfigurationWizard); }
};

}  // namespace

TEST_F(ScanChain, TheFirstRunChainFindsChannelsAndMetersAndTheSchedulerWaits) {
    TWizardDriver driver;
    Make().RunFirstRunChain = nullptr;  // the view's own chain
    ASSERT_TRUE(program->StartApplication());
    ASSERT_TRUE(uitest::ProcessUntil([] { return engine::SchedulerThread != nullptr; }, 120000));
    EXPECT_EQ(driver.channelWizards, 1);
    EXPECT_EQ(driver.meterWizards, 1);
    EXPECT_TRUE(driver.taskBoxShown);
    EXPECT_EQ(taskWizardRuns, 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRCHN WHERE DRIVER_ID=2"), 2);
    const std::int64_t points = Count("SELECT COUNT(*) FROM AMRMST");
    EXPECT_GT(points, 0);
    EXPECT_EQ(Count("SELECT COUNT(DISTINCT l.ID_MST) FROM AMRRDH r JOIN AMRMTR m ON m.ID_MTR=r.ID_MTR "
                    "JOIN AMRMSTMTP l ON l.ID_MSTMTP=m.ID_MSTMTP"),
              points);

    // The menu's meter wizard with the scheduler running: paused while open.
    ASSERT_FALSE(engine::SchedulerThread->Suspended());
    ui::CurrentView->RunMeterScanningWizard();
    EXPECT_EQ(driver.meterWizards, 2);
    EXPECT_TRUE(driver.schedulerPaused);
    EXPECT_NE(std::find(driver.meterLines.begin(), driver.meterLines.end(), "Number of added meters: 0."),
              driver.meterLines.end());
    EXPECT_TRUE(uitest::ProcessUntil([] { return !engine::SchedulerThread->Suspended(); }));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRMST"), points);

    // The channels list's "S&can channel(s)": the given channels only, at once.
    const auto scan = ui::TEntryPoints::Instance().Get<void(const std::vector<std::int32_t>&)>(
        ui::ep::kShowMeterScanWizard);
    ASSERT_TRUE(scan);
    scan({static_cast<std::int32_t>(Count("SELECT MIN(ID_CHN) FROM AMRCHN"))});
    EXPECT_EQ(driver.directScans, 1);
    EXPECT_EQ(driver.directEntries, 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRMST"), points);

    // The welcome dialog's wizard buttons follow the registered wizards.
    ui::TDiWelcome welcome(ui::CurrentView);
    EXPECT_TRUE(welcome.BtnChannelScan->isEnabled());
    EXPECT_TRUE(welcome.BtnMeterScan->isEnabled());
    EXPECT_TRUE(welcome.BtnTaskConfig->isEnabled());
    ui::TEntryPoints::Instance().Unregister(ui::ep::kTaskConfigurationWizard);
    ui::TDiWelcome without(ui::CurrentView);
    EXPECT_TRUE(without.BtnChannelScan->isEnabled());
    EXPECT_FALSE(without.BtnTaskConfig->isEnabled());
}
