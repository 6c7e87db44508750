// The channel scanning wizard with the simulation driver: the driver list,
// the channels a search adds once, the summary and the log.
#include "host/wizards/scan/Di_ChnCnfWzr.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>

#include "framework/Mrapi.h"
#include "host/engine/definitions/Un_MeterSetup.h"
#include "host/engine/drivers/Un_MrapiFunctions.h"
#include "host/ui/common/co_ScrollAfLineViewer.h"
#include "host/wizards/scan/tests/ScanTestSupport.h"
#include "platform/Pl_Utf.h"

using namespace wizards;
using namespace scantest;

namespace {

// Each test gets its own fixture object, and so its own TScanFixture state with the folder and the
// database handle h used below.
struct ChnScan : ::testing::Test, TScanFixture {
    // Selects the simulation driver's row alone.
    static void SelectSimulation(TDiChnCnfWzr& w) {
        // Cleared first so that the simulation row ends up as the sole selection. Column 2 holds
        // the driver id as text, and the simulation driver is number 2.
        w.Grid->clearSelection();
        for (int r = 0; r < w.Grid->rowCount(); ++r)
            if (w.Grid->item(r, 2)->text() == "2") w.Grid->selectRow(r);
    }
};

}  // namespace

// Runs the same search twice on one database: the first run must add both simulated channels, the
// second must recognise them and leave the table as it was.
TEST_F(ChnScan, ListsTheSearchingDriversAndAddsTheFoundChannelsOnce) {
    TDiChnCnfWzr w(tmp.path);
    w.show();
    EXPECT_EQ(w.windowTitle(), "Channel scanning wizard");
    EXPECT_EQ(w.Grid->horizontalHeaderItem(0)->text(), "Driver name");
    EXPECT_EQ(w.Grid->horizontalHeaderItem(1)->text(), "Driver description");
    EXPECT_TRUE(w.Grid->isColumnHidden(2));
    ASSERT_GT(w.Grid->rowCount(), 0);
    // The hidden id column must be strictly ascending, which also rules out a driver listed twice.
    for (int r = 1; r < w.Grid->rowCount(); ++r)
        EXPECT_LT(w.Grid->item(r - 1, 2)->text().toInt(), w.Grid->item(r, 2)->text().toInt());
    EXPECT_TRUE(w.BtnNext->isEnabled());
    EXPECT_FALSE(w.BtnPrevious->isEnabled());
    EXPECT_FALSE(w.ChBLaunch->isVisible());
    // Next depends on the selection: with no row selected there is nothing to scan and the button
    // goes dead.
    w.Grid->clearSelection();
    EXPECT_FALSE(w.BtnNext->isEnabled());
    SelectSimulation(w);
    ASSERT_TRUE(w.BtnNext->isEnabled());
    Picture(&w, "chnscan_drivers");

    ASSERT_TRUE(ScanToEnd(w));
    // After the last entry the Next button turns into Finish, and the buttons that could interrupt
    // a scan are disabled.
    EXPECT_EQ(w.BtnNext->text(), "&Finish");
    EXPECT_TRUE(w.BtnNext->isEnabled());
    EXPECT_FALSE(w.BtnCancel->isEnabled());
    EXPECT_FALSE(w.BtnSkip->isEnabled());
    EXPECT_FALSE(w.BtnSkipAll->isEnabled());
    EXPECT_TRUE(w.ChBLaunch->isVisible());
    EXPECT_TRUE(w.ChBLaunch->isChecked());
    EXPECT_EQ(w.ChBLaunch->text(), "Launch meter scanning wizard");
    EXPECT_EQ(States(w), std::vector<TEntryState>{TEntryState::Done});
    Picture(&w, "chnscan_progress");
    w.LogPages->setCurrentIndex(1);
    Picture(&w, "chnscan_details");
    // The details page shows the trace lines; "Clear log" empties the view only.
    const int traced = static_cast<int>(LogLines(w, engine::lsDetail).size());
    // Compared before clearing, as the view has to show one line for each detail line in the log.
    EXPECT_EQ(w.DetailView->LineCount(), traced);
    EXPECT_FALSE(w.DetailView->OnGetText(0).text.isEmpty());
    w.AcClearDetail->trigger();
    // A cleared view still reports one line, an empty one, so the count is 1 and not 0.
    EXPECT_EQ(w.DetailView->LineCount(), 1);
    EXPECT_TRUE(w.DetailView->OnGetText(0).text.isEmpty());

    // Read from the log after the view was cleared, so the summary checks do not depend on what
    // the view shows.
    const auto lines = Lines(w);
    EXPECT_EQ(CountOf(lines, "  Channel has been added"), 2);
    EXPECT_EQ(CountOf(lines, "Number of detected channels: 2."), 1);
    EXPECT_EQ(CountOf(lines, "Number of added channels: 2."), 1);
    EXPECT_EQ(CountOf(lines, "Number of channels already existing in database: 0."), 1);
    // The summary closes with a rule of 54 dashes.
    EXPECT_EQ(lines.back(), std::string(54, '-'));
    EXPECT_GT(traced, 0);
    EXPECT_TRUE(LogLines(w, engine::lsBasic).empty());
    EXPECT_TRUE(std::filesystem::exists(tmp.path / "log"));

    // Every row as the driver reported it, its TYPE by the active-mode answer.
    SQLite::Statement q(h->Db().Db(), "SELECT ID_CHN, NAME, DRIVER_ID, DRIVER, CHN_INFO, TYPE, ACTIVE, "
                                      "DESCRIPTION FROM AMRCHN ORDER BY ID_CHN");
    int rows = 0;
    while (q.executeStep()) {
        ++rows;
        const int id = q.getColumn(0).getInt();
        // The reported title is stored twice, as the channel's name and as its CHN_INFO.
        EXPECT_EQ(q.getColumn(1).getString(), q.getColumn(4).getString());
        EXPECT_EQ(q.getColumn(2).getInt(), 2);
        EXPECT_EQ(q.getColumn(3).getString(), w.Entries->topLevelItem(0)->text(0).toStdString());
        EXPECT_EQ(q.getColumn(6).getInt(), 1);
        EXPECT_TRUE(q.getColumn(7).isNull());
        const std::string setup = engine::LoadChannelSetup(id, h->Db());
        const std::u16string wide = platform::Utf8ToUtf16(setup);
        // The driver is asked again with the stored setup: a yes to the active mode query must
        // have given TYPE 0, a no TYPE 1. This also shows that the setup survives the round trip
        // through the database.
        EXPECT_EQ(q.getColumn(5).getInt(), engine::MrapiGetChannelInfo(2, 0, wide.c_str(), cqActiveMode) ? 0 : 1);
        // More than one named parameter row, so the parameter names were saved along with the
        // values.
        EXPECT_GT(h->Count("SELECT COUNT(*) FROM AMRCHNCNF WHERE PARAMNAME<>'' AND ID_CHN=" + std::to_string(id)), 1);
    }
    EXPECT_EQ(rows, 2);

    // A second search finds the same titles: nothing is added.
    TDiChnCnfWzr again(tmp.path);
    again.show();
    SelectSimulation(again);
    ASSERT_TRUE(ScanToEnd(again));
    const auto second = Lines(again);
    EXPECT_EQ(CountOf(second, "  Channel is already in the database"), 2);
    EXPECT_EQ(CountOf(second, "Number of added channels: 0."), 1);
    EXPECT_EQ(CountOf(second, "Number of channels already existing in database: 2."), 1);
    // The log lines alone would not prove it, so the table is counted too: still the two rows of
    // the first search.
    EXPECT_EQ(h->Count("SELECT COUNT(*) FROM AMRCHN"), 2);
}

// Titles are compared by exact case, so "Line A" in the table does not hide "line a".
TEST_F(ChnScan, ATitleThatDiffersOnlyInLetterCaseIsANewChannel) {
    const std::int64_t first = InsertFoundChannel(h->Db(), 2, "Sim", "0,1", "0,Version", "Line A", false);
    EXPECT_TRUE(ChannelExists(h->Db(), "Line A"));
    EXPECT_FALSE(ChannelExists(h->Db(), "line a"));
    // The last argument is the active mode answer: true here must produce the TYPE 0 that the next
    // query looks for.
    const std::int64_t second = InsertFoundChannel(h->Db(), 2, "Sim", "0,1", "0,Version", "line a", true);
    EXPECT_GT(second, first);
    EXPECT_EQ(h->Count("SELECT COUNT(*) FROM AMRCHN WHERE TYPE=0 AND CHN_INFO='line a' AND ID_CHN=" +
                       std::to_string(second)),
              1);
    // The names text "0,Version" must give exactly one parameter row called Version for the second
    // channel.
    EXPECT_EQ(h->Count("SELECT COUNT(*) FROM AMRCHNCNF WHERE PARAMNAME='Version' AND ID_CHN=" +
                       std::to_string(second)),
              1);
}
