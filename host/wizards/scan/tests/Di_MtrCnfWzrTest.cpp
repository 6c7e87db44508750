// The meter scanning wizard with the simulation driver and a fixture driver:
// points with setups, current meters and first readouts; a second scan that
// adds nothing; a changed meter; a stop mid-scan; site fields that name no
// site column; channels whose driver cannot be loaded or cannot scan.
#include "host/wizards/scan/Di_MtrCnfWzr.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QThread>

#include "host/engine/database/Un_DbTime.h"
#include "host/engine/settings/Un_HostTime.h"
#include "host/engine/definitions/Un_MeterSetup.h"
#include "host/engine/drivers/Un_MrapiDriversManagement.h"
#include "host/wizards/scan/tests/ScanTestSupport.h"

using namespace wizards;
using namespace scantest;

namespace {

// Points that have readouts, current meters with the point's meter id, setup rows.
constexpr const char* kPointsWithReadouts =
    "SELECT COUNT(DISTINCT l.ID_MST) FROM AMRRDH h JOIN AMRMTR m ON m.ID_MTR=h.ID_MTR "
    "JOIN AMRMSTMTP l ON l.ID_MSTMTP=m.ID_MSTMTP";
// A meter row with DT_END NULL is the one in place now. When this count equals the number of rows
// in AMRMST, no point lacks a matching current meter.
constexpr const char* kPointsWithCurrentMeter =
    "SELECT COUNT(*) FROM AMRMST p WHERE EXISTS (SELECT 1 FROM AMRMTR m JOIN AMRMSTMTP l ON "
    "l.ID_MSTMTP=m.ID_MSTMTP WHERE l.ID_MST=p.ID_MST AND m.DT_END IS NULL AND m.RE_MTR=p.RE_MTR)";
constexpr const char* kPointsWithSetup = "SELECT COUNT(DISTINCT ID_MST) FROM AMRMSTCNF";

struct MtrScan : ::testing::Test, TScanFixture {
    // Creates a channel for a driver of the test's choice. CHN_INFO and the setup are both filled,
    // because LoadChannels leaves out a channel that lacks either.
    std::int64_t AddChannel(const std::string& name, std::int32_t driverId, const std::string& setup,
                            const std::string& names) {
        SQLite::Statement q(h->Db().Db(), "INSERT INTO AMRCHN (NAME, DRIVER_ID, DRIVER, CHN_INFO, TYPE, ACTIVE, "
                                          "SYSCHANGED) VALUES (?, ?, 'Driver', ?, 1, 1, ?)");
        q.bind(1, name);
        q.bind(2, driverId);
        q.bind(3, name);
        engine::BindTime(q, 4, mrapi::UTCNow());
        q.exec();
        const std::int64_t id = h->Db().LastInsertId();
        engine::SaveChannelSetup(static_cast<std::int32_t>(id), h->Db(), setup, names);
        return id;
    }
    std::int64_t AddSimChannel(const std::string& name, int delayMs = 0) {
        const std::int64_t id = h->AddChannel(name, 2, "Simulation", engine::SimChannelSetup(delayMs));
        // The summary is set here so that LoadChannels offers the channel. The name goes into the
        // SQL text unescaped, so it must not contain a quote.
        h->Db().Exec("UPDATE AMRCHN SET CHN_INFO='" + name + "' WHERE ID_CHN=" + std::to_string(id));
        return id;
    }
    // Shows the wizard, scans to the end and returns the log lines. A scan that does not end is
    // reported as a failure, but the test goes on.
    static std::vector<std::string> Scan(TDiMtrCnfWzr& w) {
        w.show();
        EXPECT_TRUE(ScanToEnd(w));
        return Lines(w);
    }
};

}  // namespace

// Three scans of one channel: the first adds the points, the second finds them known and adds
// readouts only, the third meets a point whose current meter was altered in between.
TEST_F(MtrScan, AddsPointsWithReadoutsOnceAndAChangedMeterIsRecorded) {
    const std::int64_t channel = AddSimChannel("Sim 1");
    std::int64_t points = 0, readouts = 0;
    {
    // The inner scope destroys this wizard, with its own database session, before the next one is
    // opened.
    TDiMtrCnfWzr w(tmp.path, false, true);
    w.FillGrid(true);
    EXPECT_EQ(w.windowTitle(), "Meter scanning wizard");
    ASSERT_EQ(w.Grid->rowCount(), 1);
    EXPECT_EQ(w.Grid->selectionModel()->selectedRows().size(), 1);
    w.show();
    Picture(&w, "mtrscan_channels");
    const auto lines = Scan(w);
    Picture(&w, "mtrscan_progress");
    // The meter wizard has one log page more than the channel wizard: the results are on page 1
    // and the details on page 2.
    w.LogPages->setCurrentIndex(1);
    Picture(&w, "mtrscan_results");
    w.LogPages->setCurrentIndex(2);
    Picture(&w, "mtrscan_details");
    // The wizard was created with showTaskBox false, so the launch box must stay hidden even after
    // the scan.
    EXPECT_FALSE(w.ChBLaunch->isVisible());
    const int n = CountOf(lines, "  Meter has been added, Meter ID=00000100") +
                  CountOf(lines, "  Meter has been added, Meter ID=00000101") +
                  CountOf(lines, "  Meter has been added, Meter ID=00000102");
    ASSERT_EQ(n, 3);
    points = h->Count("SELECT COUNT(*) FROM AMRMST");
    // Three ids are known by name, but the simulation may report more meters, so the later checks
    // use the counted number.
    ASSERT_GE(points, 3);
    EXPECT_EQ(CountOf(lines, "Number of detected meters: " + std::to_string(points) + "."), 1);
    EXPECT_EQ(CountOf(lines, "Number of added meters: " + std::to_string(points) + "."), 1);
    EXPECT_EQ(CountOf(lines, "Number of meters already existing in database: 0."), 1);
    EXPECT_EQ(h->Count("SELECT COUNT(*) FROM AMRMST WHERE RE_MTR=SITEMTR AND ACTIVE=1 AND RMTVISIBLE=1 AND "
                       "MTR_INFO<>'' AND STREET LIKE 'Site address%' AND CSTNAM LIKE 'Customer%' AND ID_CHN=" +
                       std::to_string(channel)),
              points);
    // Meters can be found within the same millisecond; the distinct count shows that NextSiteStamp
    // still gave each point its own 15-digit SITE.
    EXPECT_EQ(h->Count("SELECT COUNT(DISTINCT SITE) FROM AMRMST WHERE LENGTH(SITE)=15"), points);
    EXPECT_EQ(h->Count(kPointsWithCurrentMeter), points);
    EXPECT_EQ(h->Count(kPointsWithSetup), points);
    EXPECT_EQ(h->Count(kPointsWithReadouts), points);
    const auto results = LogLines(w, engine::lsBasic);
    // Guards the index size() - 2 below.
    ASSERT_GE(results.size(), 2u);
    EXPECT_EQ(results[results.size() - 2], "Readout done.");
    EXPECT_EQ(results.back(), std::string(54, '-'));
    EXPECT_FALSE(LogLines(w, engine::lsDetail).empty());
    readouts = h->Count("SELECT COUNT(*) FROM AMRRDH");
    }

    // Again: every meter is known; its new readouts go to the same points.
    {
    TDiMtrCnfWzr again(tmp.path, false, true);
    again.FillGrid(true);
    const auto second = Scan(again);
    EXPECT_EQ(CountOf(second, "  Meter is already in the database, Meter ID=00000100"), 1);
    EXPECT_EQ(CountOf(second, "Number of added meters: 0."), 1);
    EXPECT_EQ(CountOf(second, "Number of meters already existing in database: " + std::to_string(points) + "."), 1);
    EXPECT_EQ(h->Count("SELECT COUNT(*) FROM AMRMST"), points);
    // The points stay the same while the readouts grow, so known meters are read again and not
    // skipped.
    EXPECT_GT(h->Count("SELECT COUNT(*) FROM AMRRDH"), readouts);
    }

    // Another meter in the first point: the exchange is recorded with its warning.
    h->Db().Exec("UPDATE AMRMTR SET RE_MTR='99999999' WHERE RE_MTR='00000100' AND DT_END IS NULL");
    // The point still carries RE_MTR 00000100, so FindMeter finds it, while its current meter is
    // now 99999999. That difference sends StoreReadout into its exchange branch.
    TDiMtrCnfWzr third(tmp.path, false, true);
    third.FillGrid(true);
    Scan(third);
    EXPECT_EQ(h->Count("SELECT COUNT(*) FROM AMREVN WHERE CODE=8 AND ID_OBJ_TYPE=1 AND DESCRIPTION="
                       "'Meter with MeterID 99999999 was changed for meter with MeterID 00000100.'"),
              1);
    // After the exchange the current meter has the point's id again, so the count is back to the
    // full number of points.
    EXPECT_EQ(h->Count(kPointsWithCurrentMeter), points);
}

// Stops a run of three channels during the first one. What was added must be complete, and the two
// waiting channels must be closed as well.
TEST_F(MtrScan, SkipAllMidScanKeepsWholePointsAndEndsEveryEntry) {
    const std::int64_t first = AddSimChannel("Sim 1", 300);
    AddSimChannel("Sim 2", 300);
    AddSimChannel("Sim 3", 300);
    TDiMtrCnfWzr w(tmp.path, false, true);
    w.FillGrid(true);
    w.show();
    w.BtnNext->click();
    // Waits for the first added meter, so that the stop falls in the middle of a scan. The 300 ms
    // delay given to the channels leaves time for the click.
    ASSERT_TRUE(uitest::ProcessUntil([&] {
        const auto l = Lines(w);
        return std::any_of(l.begin(), l.end(), [](const std::string& s) { return s.rfind("  Meter has been added", 0) == 0; });
    }, 20000));
    EXPECT_TRUE(w.BtnSkipAll->isEnabled());
    EXPECT_FALSE(w.BtnCancel->isEnabled());
    w.BtnSkipAll->click();
    // Checked without processing events in between: the click itself has to finish the wizard.
    EXPECT_TRUE(w.Finished());
    EXPECT_EQ(States(w), (std::vector<TEntryState>{TEntryState::Done, TEntryState::Done, TEntryState::Done}));
    EXPECT_TRUE(w.BtnNext->isEnabled());
    EXPECT_FALSE(w.BtnSkip->isEnabled());
    // The stopped driver's late calls reach nothing.
    QThread::msleep(800);
    // Lets events that queued up during the pause run before the log is read, so a late call would
    // show in it.
    uitest::Drain();
    const auto lines = Lines(w);
    // A second summary line would mean that the entry had been ended twice.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& s) { return s.rfind("Number of detected meters", 0) == 0; }),
              1);
    const std::int64_t points = h->Count("SELECT COUNT(*) FROM AMRMST");
    EXPECT_GE(points, 1);
    // All points belong to the first channel, so the other two were ended without being scanned.
    EXPECT_EQ(h->Count("SELECT COUNT(*) FROM AMRMST WHERE ID_CHN=" + std::to_string(first)), points);
    // These two counts would fall short if the stop had left a point without its meter or its
    // setup.
    EXPECT_EQ(h->Count(kPointsWithCurrentMeter), points);
    EXPECT_EQ(h->Count(kPointsWithSetup), points);
    const auto results = LogLines(w, engine::lsBasic);
    EXPECT_NE(std::find(results.begin(), results.end(), "Readout done."), results.end());
}

TEST_F(MtrScan, SiteFieldsThatNameNoSiteColumnStoreNothingAndEndTheScan) {
    ASSERT_TRUE(engine::DiscoverDrivers(VTR_SCANFIX_DIR));
    // A row that no scan touches. It must survive each round, which shows that a driver's site
    // text cannot alter existing points.
    h->Db().Exec("INSERT INTO AMRMST (SITE, SYSCHANGED) VALUES ('Keep', '2024-01-01 00:00:00.000')");
    // "good" has to come last: its point stays in the table and would upset the count of one row
    // expected in the failing rounds.
    for (const char* kind : {"unknown", "quote", "good"}) {
        SCOPED_TRACE(kind);
        // The channels of the previous round are removed, setup rows first, so that the grid holds
        // exactly one row again.
        h->Db().Exec("DELETE FROM AMRCHNCNF");
        h->Db().Exec("DELETE FROM AMRCHN");
        AddChannel(std::string("Fixture ") + kind, 0x7E, std::string("1,") + kind, "1,Site fields");
        TDiMtrCnfWzr w(tmp.path, false, true);
        w.FillGrid(true);
        ASSERT_EQ(w.Grid->rowCount(), 1);
        const auto lines = Scan(w);
        // A rejected meter does not make the entry Failed; the error shows as a red line, and the
        // entry ends as Done in all three rounds.
        EXPECT_EQ(States(w), std::vector<TEntryState>{TEntryState::Done});
        EXPECT_TRUE(w.BtnNext->isEnabled());
        EXPECT_EQ(h->Count("SELECT COUNT(*) FROM AMRMST WHERE SITE='Keep'"), 1);
        if (std::string(kind) == "good") {
            EXPECT_EQ(CountOf(lines, "Number of added meters: 1."), 1);
            EXPECT_EQ(h->Count("SELECT COUNT(*) FROM AMRMST WHERE STREET='Main street' AND "
                               "CSTNAM='Fixture customer' AND RE_MTR='77000001'"),
                      1);
        } else {
            EXPECT_TRUE(HasRed(w, "Driver scan failure."));
            EXPECT_EQ(CountOf(lines, "Number of added meters: 0."), 1);
            // The one remaining row is 'Keep'; no point, meter or setup row was left by the
            // rejected meter.
            EXPECT_EQ(h->Count("SELECT COUNT(*) FROM AMRMST"), 1);
            EXPECT_EQ(h->Count("SELECT COUNT(*) FROM AMRMTR"), 0);
            EXPECT_EQ(h->Count("SELECT COUNT(*) FROM AMRMSTCNF"), 0);
        }
    }
}

TEST_F(MtrScan, AChannelWhoseDriverCannotBeLoadedFailsAndTheWizardIsFinished) {
    AddChannel("Nowhere", 0x55, "1,1", "1,Parameter");
    TDiMtrCnfWzr w(tmp.path, false, true);
    // The given answer replaces the question to the driver, which puts the channel into the grid
    // although its driver cannot be loaded. The failure then comes when the scan starts.
    w.FillGrid(true, [](std::int32_t, const std::string&) { return true; });
    ASSERT_EQ(w.Grid->rowCount(), 1);
    Scan(w);
    // Failed, in contrast to the Done of a scan that was started and then stopped or ended with an
    // error.
    EXPECT_EQ(States(w), std::vector<TEntryState>{TEntryState::Failed});
    EXPECT_TRUE(w.BtnNext->isEnabled());
    EXPECT_FALSE(w.BtnSkip->isEnabled());
    EXPECT_FALSE(w.BtnCancel->isEnabled());
}

// An empty grid must lead to an empty progress page that can be left by Cancel, with no scan to
// skip or finish.
TEST_F(MtrScan, WithNoChannelThatCanScanOnlyCancelIsLeft) {
    const std::int64_t channel = AddSimChannel("Sim 1");
    TDiMtrCnfWzr w(tmp.path, false, false);
    w.FillGrid(false, [](std::int32_t, const std::string&) { return false; });
    EXPECT_EQ(w.Grid->rowCount(), 0);
    // The id exists in the database but has no row in the grid, so the request must select
    // nothing.
    w.SelectChannels({static_cast<std::int32_t>(channel)});
    w.show();
    w.NextPage(true);
    // The log is opened while events are processed, so the page is examined after its handle has
    // become valid.
    ASSERT_TRUE(uitest::ProcessUntil([&] { return w.LogHandle() >= 0; }));
    uitest::Drain();
    EXPECT_EQ(w.Pages->currentIndex(), 1);
    EXPECT_EQ(w.Entries->topLevelItemCount(), 0);
    EXPECT_TRUE(w.BtnCancel->isEnabled());
    EXPECT_FALSE(w.BtnNext->isEnabled());
    EXPECT_FALSE(w.BtnSkip->isEnabled());
    EXPECT_FALSE(w.BtnSkipAll->isEnabled());
}

// Closing the window has to act like a stop: the running scan ends, the waiting channel is closed
// and no half-added point remains.
TEST_F(MtrScan, ClosingTheWindowMidScanStopsTheScan) {
    AddSimChannel("Sim 1", 300);
    AddSimChannel("Sim 2", 300);
    TDiMtrCnfWzr w(tmp.path, true, true);
    w.FillGrid(true);
    w.show();
    w.BtnNext->click();
    EXPECT_TRUE(w.ChBLaunch->isVisible());
    EXPECT_TRUE(w.ChBLaunch->isChecked());
    // Both conditions are needed: a point must have been added, and the scan must still be running
    // when the window is closed.
    ASSERT_TRUE(uitest::ProcessUntil([&] { return w.Scanning() && h->Count("SELECT COUNT(*) FROM AMRMST") > 0; }, 20000));
    w.reject();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.result(), QDialog::Rejected);
    // Tested right after reject() returns, so the scan has to be stopped inside that call.
    EXPECT_FALSE(w.Scanning());
    EXPECT_EQ(States(w), (std::vector<TEntryState>{TEntryState::Done, TEntryState::Done}));
    // The wizard still exists here, so the check covers the state straight after closing and does
    // not rely on its destructor.
    EXPECT_EQ(h->Count(kPointsWithCurrentMeter), h->Count("SELECT COUNT(*) FROM AMRMST"));
}
