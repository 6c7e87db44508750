// The export runner: its errors, the life of quick sets, its events, the
// re-entry guard and the visibility flag.
#include <gtest/gtest.h>

#include "host/engine/export/Un_Export.h"
#include "host/engine/tests/ExportFixture.h"

using namespace engine;
using namespace exporttest;

namespace {

// One point with one reading of 7 at 06:00 on the clock's own day, enough for a refresh to give
// exactly one row where the range takes it in.
class ExportRunner : public ExportDb {
protected:
    void SetUp() override {
        ExportDb::SetUp();
        clock_.now = Utc(2024, 3, 15, 12);
        point_ = AddPoint("S1", 1, {kEnergy});
        AddReading(MeterOf(point_), Utc(2024, 3, 15, 6), {{kEnergy, 7}});
    }
    // Works for the definition's table and its two list tables alike, as all three carry ID_CHR.
    std::int64_t Rows(const std::string& table, std::int32_t id) {
        return Count("SELECT COUNT(*) FROM " + table + " WHERE ID_CHR=" + std::to_string(id));
    }

    TFixedClock clock_;
    std::int64_t point_ = 0;
};

}  // namespace

TEST_F(ExportRunner, RefusesWhatIsNoExportSet) {
    // Kinds 0 and 2 are the two charts. The tests below use 1 for a permanent and 3 for a quick
    // export set.
    TSetDefinition chart;
    chart.kind = 0;
    TSetDefinition quickChart;
    quickChart.kind = 2;
    // Building this table stores the two charts, so both exist before the first runner is tried.
    const struct {
        const char* name;
        std::int32_t id;
        const char* message;
    } cases[] = {
        {"no key", -1, "Invalid table key."},
        {"a chart", AddSet(chart), "This table record doesn't contain any export data."},
        {"a quick chart", AddSet(quickChart), "This table record doesn't contain any export data."},
        {"a missing row", 4711, "This table record doesn't contain any export data."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            TExport runner(folder_, c.id, {}, clock_);
            // Reached when the constructor accepts the id; the failure is recorded and the loop
            // goes on with the next case.
            ADD_FAILURE() << "no error";
        } catch (const EExportParamError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // The quick chart counts here: being quick must not get it deleted by a runner that refused
    // it.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRCHR"), 2);  // the charts stay
}

TEST_F(ExportRunner, AFreedRunnerRemovesAQuickSetButNeverAPermanentOne) {
    TSetDefinition d;
    d.mode = 1;
    d.objects = {point_};
    d.counters = {kEnergy};
    d.kind = 3;
    const auto quick = AddSet(d);
    d.kind = 1;
    const auto permanent = AddSet(d);
    {
        TExport a(folder_, quick, {}, clock_);
        TExport b(folder_, permanent, {}, clock_);
        a.Refresh(false);
        b.Refresh(false);
        // The definition must outlast a refresh, since the same runner may be refreshed or
        // reloaded later.
        EXPECT_EQ(Rows("AMRCHR", quick), 1);
    }
    for (const char* table : {"AMRCHR", "AMRCHROBJ", "AMRCHRCND"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(Rows(table, quick), 0);
        // One object and one counter were stored, so one row is left in each of the three tables.
        EXPECT_EQ(Rows(table, permanent), 1);
    }
}

TEST_F(ExportRunner, AQuickSetWhoseLoadFailsIsRemovedToo) {
    TSetDefinition d;
    d.kind = 3;
    d.singleLine = true;
    d.counters = {kEnergy};
    const auto quick = AddSet(d);
    // The counter captions cannot be read: the load fails after KIND was read.
    db_->Exec("ALTER TABLE AMRCND RENAME TO AMRCND_AWAY");
    // A constructor that throws gives no finished object to destroy, so the removal cannot be left
    // to the runner's destructor.
    EXPECT_ANY_THROW({ TExport runner(folder_, quick, {}, clock_); });
    // The table gets its name back before the count, so that the fixture's database is whole
    // again.
    db_->Exec("ALTER TABLE AMRCND_AWAY RENAME TO AMRCND");
    EXPECT_EQ(Rows("AMRCHR", quick), 0);
}

TEST_F(ExportRunner, CurrentReadoutsReportTheOptionsRangeAndEventsFire) {
    TSetDefinition d;
    d.rangeType = erCurrentReadouts;
    d.singleLine = true;
    d.counters = {kEnergy};
    std::vector<std::string> loaded;
    std::vector<std::pair<double, double>> ranges;
    // The callback gives the number of days that current readouts report as their range: 31 days
    // back from 15 March 12:00 is 13 February 12:00, as February 2024 has 29 days.
    TExport runner(
        folder_, AddSet(d), [] { return 31; }, clock_);
    // Set after construction, so the first load is not reported; the only entry in loaded comes
    // from Reload.
    runner.OnSetupLoaded = [&](const TExpSetup& s) { loaded.push_back(s.Name); };
    runner.OnRangeChanged = [&](double from, double to) {
        ranges.emplace_back(from, to);
        runner.Refresh(false);  // ignored: a refresh is running
    };
    runner.Refresh(false);
    // One entry also proves that the nested Refresh was dropped: had it run, it would have fired
    // the event again. The assertion guards the indexing below.
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_DOUBLE_EQ(ranges[0].first, Utc(2024, 2, 13, 12));
    EXPECT_DOUBLE_EQ(ranges[0].second, Utc(2024, 3, 15, 12));
    EXPECT_DOUBLE_EQ(runner.DateFrom(), Utc(2024, 2, 13, 12));
    EXPECT_FALSE(runner.Busy());
    EXPECT_EQ(ReadRows(*runner.GetDataSet()).size(), 1u);

    db_->Exec("UPDATE AMRCHR SET NAME='Renamed'");
    runner.Reload();
    EXPECT_EQ(loaded, (std::vector<std::string>{"Renamed"}));
    // Reload refreshed as well, which adds the second range.
    EXPECT_EQ(ranges.size(), 2u);
}

TEST_F(ExportRunner, AFailedRefreshLeavesTheResultClosedAndTheRunnerFree) {
    TSetDefinition d;
    d.counters = {kEnergy};
    d.dtFrom = Utc(2024, 1, 1);
    d.dtTo = Utc(2025, 1, 1);
    TExport runner(folder_, AddSet(d), {}, clock_);
    runner.Refresh(false);
    EXPECT_TRUE(runner.GetDataSet()->Active());
    // Takes the table of readings away, so that the query fails after the refresh has begun.
    db_->Exec("ALTER TABLE AMRRDH RENAME TO AMRRDH_AWAY");
    EXPECT_ANY_THROW(runner.Refresh(false));
    // The busy mark must be cleared on the way out through an exception too, else every later
    // refresh would be ignored as a nested one.
    EXPECT_FALSE(runner.Busy());
    // The earlier result is not kept after a failure, so old rows cannot pass for new ones.
    EXPECT_FALSE(runner.GetDataSet()->Active());
    db_->Exec("ALTER TABLE AMRRDH_AWAY RENAME TO AMRRDH");
    runner.Refresh(false);
    EXPECT_EQ(ReadRows(*runner.GetDataSet()).size(), 1u);
}

TEST_F(ExportRunner, AllVisibleSaysWhetherAHiddenPointIsSelected) {
    // The last argument makes the point hidden.
    const auto hidden = AddPoint("H1", 1, {kEnergy}, false);
    TSetDefinition d;
    d.mode = 1;
    d.counters = {kEnergy};
    d.objects = {point_};
    TExport visible(folder_, AddSet(d), {}, clock_);
    d.objects = {point_, hidden};
    TExport mixed(folder_, AddSet(d), {}, clock_);
    // Until a refresh has looked at the points, the flag says true, even for a set with a hidden
    // one.
    EXPECT_TRUE(mixed.AllVisible());  // before any refresh
    visible.Refresh(false);
    mixed.Refresh(false);
    EXPECT_TRUE(visible.AllVisible());
    EXPECT_FALSE(mixed.AllVisible());
}

TEST_F(ExportRunner, TheGridSourceGivesTheVisibleFieldsAndTheirTexts) {
    TSetDefinition d;
    d.singleLine = true;
    d.counters = {kEnergy};
    d.rangeType = erToday;
    TExport runner(folder_, AddSet(d), {}, clock_);
    runner.Refresh(false);
    TExportGridSource source(*runner.GetDataSet());
    const auto columns = source.Columns();
    // Eleven fields for site, customer and reading plus value and unit of the single counter; the
    // auxiliary fields are left out.
    ASSERT_EQ(columns.size(), 13u);
    EXPECT_EQ(columns[0].caption, "Site ID");
    EXPECT_EQ(columns[12].caption, "U_Active Energy Total");
    std::vector<TGridExportRow> rows;
    for (int pass = 0; pass < 2; ++pass)  // a second walk starts from the first row again
        source.ForEachRow(false, true, [&](const TGridExportRow& r) {
            rows.push_back(r);
            // True asks the source to go on with the next row.
            return true;
        });
    // One row from each pass: the second walk neither came back empty nor went on after the end.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].cells, rows[0].cells);
    EXPECT_EQ(rows[0].cells[0], "S1");
    // With the eleven shared fields at 0 to 10, the value stands at 11 and its unit at 12.
    EXPECT_EQ(rows[0].cells[11], "7.00");
    EXPECT_EQ(rows[0].cells[12], "kWh");
}
