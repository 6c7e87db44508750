/*
 * Checks the chart data module against a small test database. Most tests call SetChartFilter
 * first, because the object mode, the object list and the counter list given there decide which
 * point and counter pairs or values the later Open calls return. The returned rows are compared by
 * content and by order, since the charts depend on both. The remaining tests cover the session and
 * database names, which must be unique among living modules, and the deletion of a chart, which
 * must leave either no row or every row.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "host/engine/database/Un_DbTime.h"
#include "host/engine/settings/Un_HostTime.h"
#include "host/wizards/charts/Dm_Chart.h"
#include "host/wizards/charts/tests/ChartTestSupport.h"

using namespace wizards;

namespace {

class DmChartTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so the database folder exists for
    // as long as the module that was opened on it.
    charttest::TChartDb db;
    TDmChart dm{db.folder};

    // The row order is kept, so a comparison with the result also checks the sorting of the query.
    std::vector<std::pair<int, int>> Pairs() {
        std::vector<std::pair<int, int>> out;
        for (const TMstCntRow& r : dm.OpenMstCnt()) out.emplace_back(r.ID_MST, r.ID_CND);
        return out;
    }
};

TEST_F(DmChartTest, ModulesCreatedInTheSameMillisecondGetDifferentNames) {
    const auto saved = TDmChart::LocalNow;
    // Freezing the clock forces the name clash. The digits are day, month, hour, minute, second
    // and three-digit millisecond, followed by a running number: 04 03 05 06 07 008 gives
    // 0403050607008, and the two modules append 1 and 2.
    TDmChart::LocalNow = [] { return mrapi::EncodeDateTime({2024, 3, 4, 5, 6, 7, 8}); };
    {
        TDmChart a(db.folder), b(db.folder);
        EXPECT_EQ(a.SessionName(), "SeChart04030506070081");
        EXPECT_EQ(a.DatabaseName(), "DbChart04030506070081");
        EXPECT_EQ(b.SessionName(), "SeChart04030506070082");
        EXPECT_NE(a.DatabaseName(), b.DatabaseName());
    }
    // Names are free again once their modules are gone.
    TDmChart c(db.folder);
    // The inner scope has destroyed both earlier modules, so the running number starts at 1 again
    // although the clock has not moved.
    EXPECT_EQ(c.SessionName(), "SeChart04030506070081");
    TDmChart::LocalNow = saved;
}

// Point 3 is put into group 5 and point 2 is moved to channel 2, so that selecting by point, by
// channel and by group gives different results from the same data.
TEST_F(DmChartTest, PairsByModeObjectsAndCounters) {
    db.Db().Exec("INSERT INTO AMRGRP VALUES (5, 'G', NULL, '2024-01-01 00:00:00.000')");
    db.Db().Exec("INSERT INTO AMRGRPMST VALUES (5, 3, '2024-01-01 00:00:00.000')");
    db.Db().Exec(
        "INSERT INTO AMRCHN (ID_CHN, NAME, ST_ERROR, SYSCHANGED) VALUES (2, 'C2', 0, "
        "'2024-01-01 00:00:00.000')");
    db.Db().Exec("UPDATE AMRMST SET ID_CHN = 2 WHERE ID_MST = 2");
    using P = std::vector<std::pair<int, int>>;
    // Mode 0 ignores the object list, 1 reads it as points, 2 as channels and 3 as groups. For
    // example, mode 2 with object 1 and counters 8 and 70 gives (1, 8) and (3, 8), as point 2 has
    // left channel 1.
    struct TCase {
        int mode;
        std::string objects, counters;
        P pairs;
    } cases[] = {
        {0, "", "8,64,4096", {{1, 8}, {3, 8}, {1, 64}, {3, 4096}}},
        {1, "1,3", "8,64,4096", {{1, 8}, {3, 8}, {1, 64}, {3, 4096}}},
        {1, "2", "70,71,8", {{2, 70}, {2, 71}}},
        {2, "2", "8,70", {{2, 70}}},
        {2, "1", "8,70", {{1, 8}, {3, 8}}},
        {3, "5", "8,4096", {{3, 8}, {3, 4096}}},
        // empty lists select nothing, without an error
        {0, "", "", {}},
        {1, "", "8", {}},
        {3, "", "8", {}},
        // only plain ids reach the SQL text
        {1, "1) OR (1=1", "8", {}},
        {1, "3", "8) OR (1=1", {}},
    };
    for (const TCase& c : cases) {
        // The same module is used for all cases, so each call must fully replace the filter of the
        // case before.
        dm.SetChartFilter(static_cast<std::uint8_t>(c.mode), c.objects, c.counters);
        EXPECT_EQ(Pairs(), c.pairs) << c.mode << " " << c.objects << " / " << c.counters;
    }
}

TEST_F(DmChartTest, PairFieldsCaptionWinsOverName) {
    dm.SetChartFilter(1, "1", "8,64");
    const auto rows = dm.OpenMstCnt();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].NAME_LOC, "Active Energy Total");
    // Without a caption NAME_LOC falls back to the counter's name; the next row has the caption
    // "Day", which wins while NAME keeps the original text.
    EXPECT_FALSE(rows[0].CAPTION);
    EXPECT_EQ(rows[1].NAME_LOC, "Day");
    EXPECT_EQ(rows[1].NAME, "Active Energy Tariff 1");
    EXPECT_EQ(rows[1].UNT, "kWh");
    EXPECT_EQ(rows[1].SITE, "S1");
    EXPECT_EQ(rows[1].CNTORD, 2);
    EXPECT_EQ(rows[1].ID_VALTYPE, 0);
    EXPECT_TRUE(rows[1].RMTVISIBLE);
}

TEST_F(DmChartTest, ReadingsScaledInTimeOrderWithLocalTime) {
    // The later readout is stored first, so the ascending order expected below must come from the
    // query and not from the order of insertion.
    db.AddReadout(1, "2024-05-02 10:00:00.000", {{1, 2000}, {2, 7000}});
    db.AddReadout(1, "2024-05-01 10:00:00.000", {{1, 1500}});
    db.Db().Exec("UPDATE AMRCND SET SHIFT = 500 WHERE ID_CND = 8");
    dm.SetChartFilter(1, "1", "8");
    const auto rows = dm.OpenRdt(1, 8);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_DOUBLE_EQ(*rows[0].RE_VALF, 1.0);  // (1500 - 500) / 1000
    // The shift is subtracted before the scaling: (2000 - 500) / 1000.
    EXPECT_DOUBLE_EQ(*rows[1].RE_VALF, 1.5);
    EXPECT_LT(*rows[0].RE_DT, *rows[1].RE_DT);
    EXPECT_DOUBLE_EQ(*rows[0].RE_DT_LOCAL, engine::UTCToLocalTime(*rows[0].RE_DT));
    EXPECT_TRUE(dm.RdtPrepared());
    // A point without readings gives an empty list, not an exception.
    EXPECT_TRUE(dm.OpenRdt(2, 8).empty());
    dm.UnprepareRdt();
    EXPECT_FALSE(dm.RdtPrepared());
}

TEST_F(DmChartTest, NewReadoutValuesOfTheChartsCounters) {
    // The filter below takes in two of these three values; 7000 belongs to a counter outside the
    // chart and must not come back. 2000 is scaled to 2.0, while 30 stays 30.0 because scaling
    // differs by counter.
    const int rdh = db.AddReadout(1, "2024-05-02 10:00:00.000", {{1, 2000}, {2, 7000}, {3, 30}});
    dm.SetChartFilter(1, "1", "8,65");
    const auto rows = dm.OpenLastRdt(rdh);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].ID_CND, 8);
    EXPECT_EQ(rows[0].ID_MST, 1);
    EXPECT_DOUBLE_EQ(*rows[0].RE_VALF, 2.0);
    EXPECT_EQ(rows[1].ID_CND, 65);
    EXPECT_DOUBLE_EQ(*rows[1].RE_VALF, 30.0);
    EXPECT_EQ(*rows[1].RE_DT, engine::DbTextToTime("2024-05-02 10:00:00.000"));
    EXPECT_TRUE(dm.OpenLastRdt(rdh + 1).empty());
}

TEST_F(DmChartTest, DeleteChartRemovesAllRowsOrNothing) {
    const int a = db.AddChart("A", 2, 1, {1, 2}, {8, 64});
    const int b = db.AddChart("B", 0, 1, {1}, {8});
    dm.DeleteChart(a);
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM AMRCHR WHERE ID_CHR = " + std::to_string(a)), 0);
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM AMRCHROBJ WHERE ID_CHR = " + std::to_string(a)), 0);
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM AMRCHRCND WHERE ID_CHR = " + std::to_string(a)), 0);
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM AMRCHRCND WHERE ID_CHR = " + std::to_string(b)), 1);

    // The trigger lets the delete of the chart row itself fail, so that the object and counter
    // rows can be checked for survival.
    db.Db().Exec("CREATE TRIGGER NoChrDelete BEFORE DELETE ON AMRCHR BEGIN SELECT RAISE(ABORT, 'kept'); END");
    EXPECT_THROW(dm.DeleteChart(b), std::exception);
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM AMRCHROBJ WHERE ID_CHR = " + std::to_string(b)), 1);
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM AMRCHRCND WHERE ID_CHR = " + std::to_string(b)), 1);
    // A transaction left open after the exception would hold up later work on this connection.
    EXPECT_FALSE(dm.DbChart().InTransaction());
}

}  // namespace
