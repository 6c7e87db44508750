// The export engine's result layouts and time ranges over a fixture
// database: points with several meters, tariffs, texts and integers, points
// without readings, channels and groupings.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "framework/Un_TimeZoneYearList.h"
#include "host/engine/export/Dm_Export.h"
#include "host/engine/export/Un_ChrExpSetup.h"
#include "host/engine/export/Un_Export.h"
#include "host/engine/tests/ExportFixture.h"

using namespace engine;
using namespace exporttest;

namespace {

// Four points on two channels, with the readings spread so that each layout rule shows: p1_
// changes its meter between two readings, p2_ stands in both groupings, p3_ has no reading and p4_
// carries an integer counter. Export stores a set definition, runs it and flattens the result to
// one line of text per row, which the tests compare.
class ExportLayouts : public ExportDb {
protected:
    void SetUp() override {
        ExportDb::SetUp();
        clock_.now = Utc(2024, 3, 15, 12, 0);
        p1_ = AddPoint("S1", 1, {kEnergy, kTariff1, kTariff2, kStatus});
        p2_ = AddPoint("S2", 1, {kEnergy, kTariff1});
        p3_ = AddPoint("S3", 2, {kEnergy});  // never read
        p4_ = AddPoint("S4", 2, {kEnergy, kPulses});
        // The March readings lie one day apart, from the 10th to the 13th, so the expected rows
        // have one clear order by time.
        AddReading(MeterOf(p1_), Utc(2024, 3, 10, 10),
                   {{kEnergy, 100.5}, {kTariff1, 60}, {kTariff2, 40.5}, {kStatus, 0}}, "ok");
        AddReading(MeterOf(p2_), Utc(2024, 3, 11, 9), {{kEnergy, 50}});
        // Must come after the first reading of p1_: from here on MeterOf(p1_) gives B1, so the
        // reading of 10 March stays with MS1 and the one of 12 March goes to B1.
        AddMeter(p1_, "B1");  // the point's second meter
        AddReading(MeterOf(p1_), Utc(2024, 3, 12, 8), {{kEnergy, 110}, {kTariff1, 65}});
        AddReading(MeterOf(p4_), Utc(2024, 3, 13, 7), {{kEnergy, 5}, {kPulses, 12.6}});  // an integer counter: shown truncated
        // Stored last although it is the oldest, so a result that followed the order of insertion
        // instead of the reading time would show.
        AddReading(MeterOf(p2_), Utc(2024, 2, 1), {{kEnergy, 40}});  // before the range
        // p2_ is put in both groupings on purpose: a set that selects both must return its reading
        // twice.
        g1_ = AddGrouping("G1", {p1_, p2_});
        g2_ = AddGrouping("G2", {p2_});
    }

    // The fields' display texts of every row, joined by "|".
    std::vector<std::string> Export(TSetDefinition d, const std::vector<std::string>& fields) {
        // The range is written over whatever the case's definition holds. It runs from 1 to 14
        // March, which takes in the four March readings and leaves out the one of 1 February.
        d.dtFrom = Utc(2024, 3, 1);
        d.dtTo = Utc(2024, 3, 14, 23, 59, 59, 99);
        // The empty third argument means that no callback for the options' range is given; the
        // clock is passed in so that no result depends on the day of the test run.
        TExport runner(folder_, AddSet(d), {}, clock_);
        runner.Refresh(false);
        std::vector<std::string> lines;
        for (const auto& row : ReadRows(*runner.GetDataSet())) {
            std::string line;
            for (const auto& f : fields) {
                // The first field is told by its address, not by the line still being empty, so an
                // empty first value keeps its separator. Five fields with only SITE filled give
                // "S3||||".
                if (!line.empty() || &f != &fields.front()) line += "|";
                const auto it = row.find(f);
                // A field the row does not have adds nothing, but its separator is already there,
                // so the later values keep their places.
                if (it != row.end()) line += it->second;
            }
            lines.push_back(line);
        }
        return lines;
    }

    TFixedClock clock_;
    std::int64_t p1_ = 0, p2_ = 0, p3_ = 0, p4_ = 0, g1_ = 0, g2_ = 0;
};

using TLines = std::vector<std::string>;

}  // namespace

TEST_F(ExportLayouts, RowsAndColumnsOfEachLayout) {
    // The two column sets mirror the two shapes of a result: with a row per counter the value
    // fields have plain names, with counters side by side they end in the counter's position,
    // starting at 0.
    const std::vector<std::string> multi = {"SITE", "RE_MTR", "NAME_LOC", "RE_VALF_CALC", "UNT"};
    const std::vector<std::string> single = {"SITE", "RE_MTR",        "RE_VALF_CALC0",
                                             "UNT0", "RE_VALF_CALC1", "UNT1"};
    // Builds a definition from the values a case varies. The defaults stand for a set with a
    // stored range that takes all readings and skips unread points, so a case names only what
    // differs from that.
    const auto set = [](std::uint8_t mode, std::vector<std::int64_t> objects,
                        std::vector<std::int32_t> counters, bool singleLine, bool onlyLast = false,
                        bool nonReaded = false, std::uint8_t range = 0) {
        TSetDefinition d;
        d.mode = mode;
        d.objects = std::move(objects);
        d.counters = std::move(counters);
        d.singleLine = singleLine;
        d.onlyLast = onlyLast;
        d.includeNonReaded = nonReaded;
        d.rangeType = range;
        return d;
    };
    // The letters in the names are the four combinations of two switches: A has neither, B has
    // singleLine, C has singleLine and current readouts, D has current readouts without
    // singleLine. The last two cases have an empty object list under a mode that selects by
    // objects.
    const struct {
        const char* name;
        TSetDefinition set;
        std::vector<std::string> fields;
        // In the order the result must have: by reading time, with the row of an unread point in
        // front. In the cases over both groupings S2 stands twice in a row because its two copies
        // share one time.
        TLines expected;
    } cases[] = {
        {"A: every reading and chosen counter the point has; a counter the reading lacks is empty",
         set(0, {}, {kEnergy, kTariff2}, false),
         multi,
         {"S1|MS1|Active Energy Total|100.50|kWh", "S1|MS1|Tariff 2|40.50|kWh",
          "S2|MS2|Active Energy Total|50.00|kWh", "S1|B1|Active Energy Total|110.00|kWh",
          "S1|B1|Tariff 2||kWh", "S4|MS4|Active Energy Total|5.00|kWh"}},
        {"A, only the last: the newest readout across both meters of a point",
         set(0, {}, {kEnergy}, false, true),
         multi,
         {"S2|MS2|Active Energy Total|50.00|kWh", "S1|B1|Active Energy Total|110.00|kWh",
          "S4|MS4|Active Energy Total|5.00|kWh"}},
        {"A, only the last with unread points: one empty row for the point never read",
         set(0, {}, {kEnergy}, false, true, true),
         multi,
         {"S3||||", "S2|MS2|Active Energy Total|50.00|kWh", "S1|B1|Active Energy Total|110.00|kWh",
          "S4|MS4|Active Energy Total|5.00|kWh"}},
        {"A over groupings: a point in two chosen groupings comes twice",
         set(3, {g1_, g2_}, {kEnergy}, false),
         {"SITE", "RE_VALF_CALC"},
         {"S1|100.50", "S2|50.00", "S2|50.00", "S1|110.00"}},
        {"B: one row per reading, several tariffs and a text side by side",
         set(1, {p1_}, {kEnergy, kTariff2, kStatus}, true),
         {"SITE", "RE_MTR", "RE_VALF_CALC0", "RE_VALF_CALC1", "RE_VALF_CALC2"},
         {"S1|MS1|100.50|40.50|ok", "S1|B1|110.00||"}},
        {"B by channel, only the last with unread points; integer values rounded",
         set(2, {2}, {kEnergy, kPulses}, true, true, true),
         single,
         {"S3|||||", "S4|MS4|5.00|kWh|12|imp"}},
        {"B, only the last without unread points: the unread point gives no row",
         set(2, {2}, {kEnergy}, true, true, false),
         {"SITE", "RE_VALF_CALC0"},
         {"S4|5.00"}},
        {"B over groupings",
         set(3, {g1_, g2_}, {kEnergy}, true),
         {"SITE", "RE_VALF_CALC0"},
         {"S1|100.50", "S2|50.00", "S2|50.00", "S1|110.00"}},
        {"C: every point with its newest readout, only the set's counters",
         set(0, {}, {kEnergy, kTariff2}, true, false, false, erCurrentReadouts),
         single,
         {"S3|||||", "S2|MS2|50.00|kWh||", "S1|B1|110.00|kWh||", "S4|MS4|5.00|kWh||"}},
        {"D: every counter of the newest readout, whatever the set names",
         set(0, {}, {kEnergy}, false, false, false, erCurrentReadouts),
         multi,
         {"S2|MS2|Active Energy Total|50.00|kWh", "S1|B1|Active Energy Total|110.00|kWh",
          "S1|B1|Tariff 1|65.00|kWh", "S4|MS4|Active Energy Total|5.00|kWh", "S4|MS4|Pulse count|12|imp"}},
        {"D over groupings",
         set(3, {g2_}, {kEnergy}, false, false, false, erCurrentReadouts),
         {"SITE", "RE_VALF_CALC"},
         {"S2|50.00"}},
        {"an object list emptied by deletions gives no rows", set(1, {}, {kEnergy}, false), multi, {}},
        {"the same for current readouts",
         set(2, {}, {kEnergy}, true, false, false, erCurrentReadouts),
         single,
         {}},
    };
    // Each case stores a further definition in the same database, so the cases also show that a
    // runner reads the lists of its own set and not those of the earlier ones.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole vectors are compared, so a wrong order, a missing row and a doubled row all fail.
        EXPECT_EQ(Export(c.set, c.fields), c.expected);
    }
}

TEST_F(ExportLayouts, FieldsCarryTheirLabelsAndTheSingleLineUnitIsLabelledByTheCaption) {
    TSetDefinition d;
    d.singleLine = true;
    d.counters = {kEnergy, kTariff1};
    // No Refresh is called in this test: the fields must be known as soon as the runner is built,
    // before any query has run.
    TExport single(folder_, AddSet(d), {}, clock_);
    const TExportQuery& q = *single.GetDataSet();
    std::vector<std::string> visible;
    for (const auto& f : q.Fields())
        if (f.visible) visible.push_back(f.label);
    // Eleven fields describe the site, the customer and the reading; each counter then adds its
    // value under the caption and its unit under "U_" and the caption. Two counters make 11 + 2 *
    // 2 = 15 visible fields.
    EXPECT_EQ(visible,
              (std::vector<std::string>{"Site ID", "Site No", "Site address", "StN1", "StN2", "Customer",
                                        "Customer Address", "Meter ID on file", "Date, time", "Meter ID",
                                        "Fabrication Number", "Active Energy Total", "U_Active Energy Total",
                                        "Tariff 1", "U_Tariff 1"}));
    // The position is looked up by name, as auxiliary fields stand among the visible ones and
    // shift the index. The 1 at the end belongs to the second counter, Tariff 1.
    const auto& valType = q.Fields()[static_cast<std::size_t>(q.FieldIndex("ID_VALTYPE1"))];
    EXPECT_EQ(valType.label, "Value type1");
    EXPECT_TRUE(valType.auxiliary);
    EXPECT_EQ(valType.componentName, "QuExportID_VALTYPE1");
    // The reading time as stored is there for the code and hidden from the user; the visible
    // column is RE_DT_LOCAL, checked below.
    const auto& reDt = q.Fields()[static_cast<std::size_t>(q.FieldIndex("RE_DT"))];
    EXPECT_TRUE(reDt.auxiliary);
    EXPECT_FALSE(reDt.visible);

    // The same definition with one row per counter. The counters no longer add columns: the eleven
    // fields are followed by name, value and unit, 14 in all, however many counters the set has.
    d.singleLine = false;
    TExport multi(folder_, AddSet(d), {}, clock_);
    // The list is used again, this time for field names instead of labels, so the labels of the
    // first runner must go.
    visible.clear();
    for (const auto& f : multi.GetDataSet()->Fields())
        if (f.visible) visible.push_back(f.fieldName);
    EXPECT_EQ(visible, (std::vector<std::string>{"SITE", "SITENO", "STREET", "STREETNO1", "STREETNO2",
                                                 "CSTNAM", "CSTADD", "SITEMTR", "RE_DT_LOCAL", "RE_MTR",
                                                 "RE_CST", "NAME_LOC", "RE_VALF_CALC", "UNT"}));
}

TEST_F(ExportLayouts, TheReadingTimeIsShownInLocalTime) {
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    // Emptied after the zone has changed, so that conversions do not use what was kept under the
    // zone set before.
    mrapi::TimeZoneYearList().Clear();
    TSetDefinition d;
    d.mode = 1;
    d.objects = {p4_};
    d.counters = {kEnergy};
    d.rangeType = erCurrentReadouts;
    TExport runner(folder_, AddSet(d), {}, clock_);
    runner.Refresh(false);
    TExportQuery& q = *runner.GetDataSet();
    // Stops the test here when there is no row, since the two reads below need a current one.
    ASSERT_FALSE(q.Eof());
    // 13 March lies before the change to summer time on the last Sunday of March, so local time is
    // one hour ahead: 07:00 UTC is shown as 08:00, while RE_DT keeps 07:00.
    EXPECT_DOUBLE_EQ(std::get<double>(q.Value("RE_DT_LOCAL")), Utc(2024, 3, 13, 8));
    EXPECT_DOUBLE_EQ(std::get<double>(q.Value("RE_DT")), Utc(2024, 3, 13, 7));
}

// ---------------------------------------------------------------------------

namespace {

class ExportRanges : public ExportDb {};

// Times are doubles counted in days, where two ways to compute one moment can differ in the last
// bits. Whole milliseconds compare exactly.
std::int64_t Ms(double t) { return mrapi::DateTimeToMilliseconds(t); }

}  // namespace

TEST_F(ExportRanges, EachRangeCodeUnderAFixedClock) {
    TFixedClock clock;
    // One module serves all cases. It must ask the clock on each call, because the loop changes
    // clock.now after the module was built.
    TDmExport dm(folder_, clock);
    // Start values for the two bounds that no range code yields, so bounds left untouched can be
    // told from computed ones.
    const double passedFrom = Utc(2000, 1, 1), passedTo = Utc(2000, 1, 2);
    // The weeks run from Monday to Sunday: for Sunday 17 March the range still starts on the 11th,
    // and for half past midnight on Monday the 11th it starts that same day. Day, week, month and
    // year ranges end at 23:59:59 plus 99 milliseconds; the hour ranges end at the current moment.
    const struct {
        const char* name;
        std::uint8_t code;
        double now;
        double from;
        double to;
    } cases[] = {
        {"today", erToday, Utc(2024, 3, 15, 12), Utc(2024, 3, 15), Utc(2024, 3, 15, 23, 59, 59, 99)},
        {"this week on a Sunday", erThisWeek, Utc(2024, 3, 17, 10), Utc(2024, 3, 11),
         Utc(2024, 3, 17, 23, 59, 59, 99)},
        {"this week on a Monday", erThisWeek, Utc(2024, 3, 11, 0, 30), Utc(2024, 3, 11),
         Utc(2024, 3, 17, 23, 59, 59, 99)},
        {"this month in a leap February", erThisMonth, Utc(2024, 2, 10, 8), Utc(2024, 2, 1),
         Utc(2024, 2, 29, 23, 59, 59, 99)},
        {"this month in a plain February", erThisMonth, Utc(2023, 2, 10, 8), Utc(2023, 2, 1),
         Utc(2023, 2, 28, 23, 59, 59, 99)},
        {"this month in December", erThisMonth, Utc(2023, 12, 31, 23), Utc(2023, 12, 1),
         Utc(2023, 12, 31, 23, 59, 59, 99)},
        {"this year", erThisYear, Utc(2024, 6, 1), Utc(2024, 1, 1), Utc(2024, 12, 31, 23, 59, 59, 99)},
        {"last hour", erLastHour, Utc(2024, 3, 15, 12), Utc(2024, 3, 15, 11), Utc(2024, 3, 15, 12)},
        {"last 6 hours", erLast6Hours, Utc(2024, 3, 15, 12), Utc(2024, 3, 15, 6), Utc(2024, 3, 15, 12)},
        {"last 12 hours", erLast12Hours, Utc(2024, 3, 15, 12), Utc(2024, 3, 15, 0), Utc(2024, 3, 15, 12)},
        {"last 24 hours", erLast24Hours, Utc(2024, 3, 15, 12), Utc(2024, 3, 14, 12), Utc(2024, 3, 15, 12)},
        {"the user's range", erUser, Utc(2024, 3, 15, 12), Utc(2023, 5, 6, 7), Utc(2023, 8, 9, 10)},
        {"a code without a range keeps what was passed", 42, Utc(2024, 3, 15, 12), passedFrom, passedTo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TExpSetup setup;
        setup.RangeType = c.code;
        // The user's dates are filled in for every code, so a range that wrongly took them over
        // would not match its case.
        setup.DateFrom = Utc(2023, 5, 6, 7);
        setup.DateTo = Utc(2023, 8, 9, 10);
        clock.now = c.now;
        // Both bounds go in and come out through the same variables; they are set anew for each
        // case, so nothing is left from the case before.
        double from = passedFrom, to = passedTo;
        dm.SetDateRange(setup, from, to);
        EXPECT_EQ(Ms(from), Ms(c.from));
        EXPECT_EQ(Ms(to), Ms(c.to));
    }
}

TEST_F(ExportRanges, BoundsAreInclusiveAndConvertedFromLocalTime) {
    // Central European time: local = UTC + 1 in winter.
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    mrapi::TimeZoneYearList().Clear();
    const auto point = AddPoint("E1", 1, {kEnergy});
    // Readings are stored in UTC, while the bounds are meant in local time. The first moment of 15
    // January is stored as 23:00 on the 14th, so bounds that were not converted would lose it.
    const auto local = [](double t) { return mrapi::LocalTimeToUTC(t); };
    AddReading(MeterOf(point), local(Utc(2024, 1, 15, 0, 0, 0, 0)), {{kEnergy, 1}});  // first moment of today
    AddReading(MeterOf(point), local(Utc(2024, 1, 15, 23, 59, 59, 99)),
               {{kEnergy, 2}});  // last moment of today
    AddReading(MeterOf(point), local(Utc(2024, 1, 15, 23, 59, 59, 500)),
               {{kEnergy, 3}});  // after the end of day
    AddReading(MeterOf(point), local(Utc(2024, 1, 14, 23, 59, 59, 0)), {{kEnergy, 4}});   // yesterday
    AddReading(MeterOf(point), local(Utc(2023, 12, 31, 23, 59, 59, 0)), {{kEnergy, 5}});  // last year's end
    TFixedClock clock;
    clock.now = Utc(2024, 1, 15, 12);
    // Runs a set over all points with the given range and returns the values in row order, each
    // followed by a blank, so one string shows both which readings were taken and in which order.
    const auto values = [&](std::uint8_t range, bool singleLine) {
        TSetDefinition d;
        d.rangeType = range;
        d.singleLine = singleLine;
        d.counters = {kEnergy};
        TExport runner(folder_, AddSet(d), {}, clock);
        runner.Refresh(false);
        std::string s;
        // The value field is named by the layout: RE_VALF_CALC with a row per counter,
        // RE_VALF_CALC0 for the first counter of a single line.
        for (const auto& row : ReadRows(*runner.GetDataSet()))
            s += row.count("RE_VALF_CALC") ? row.at("RE_VALF_CALC") + " " : row.at("RE_VALF_CALC0") + " ";
        return s;
    };
    EXPECT_EQ(values(erToday, false), "1.00 2.00 ");
    EXPECT_EQ(values(erToday, true), "1.00 2.00 ");
    // The value 4 comes first because yesterday precedes today; 5 belongs to the last second of
    // the year before and stays out.
    EXPECT_EQ(values(erThisYear, false), "4.00 1.00 2.00 3.00 ");
    // From the other side of the new year the same reading is the only one taken, which shows that
    // the year's upper bound is converted too.
    clock.now = Utc(2023, 12, 31, 12);
    EXPECT_EQ(values(erThisYear, false), "5.00 ");
}

TEST_F(ExportRanges, TwoModulesOfOneMillisecondGetTheirOwnNamesAndWorkTables) {
    TFixedClock clock;
    clock.now = Utc(2024, 3, 5, 14, 7, 9, 42);
    TDmExport a(folder_, clock);
    TDmExport b(folder_, clock);
    // The name carries day, month, hour, minute, second and three digits of milliseconds, here 05
    // 03 14 07 09 042, then a number that tells modules of the same millisecond apart.
    EXPECT_EQ(a.SessionName(), "SeExport05031407090421");
    EXPECT_EQ(b.SessionName(), "SeExport05031407090422");
    EXPECT_EQ(b.DatabaseName(), "DbExport05031407090422");
    EXPECT_EQ(a.ValueTable(), "AMRWEXPSINGLE0503140709042");
    // The table name has no such number, so both modules use the same one. They stay apart because
    // each creates the table through its own connection.
    EXPECT_EQ(a.ValueTable(), b.ValueTable());
    a.CreateValueTable();
    b.CreateValueTable();
    a.DbExport().Exec("INSERT INTO " + a.ValueTable() +
                      " (ID_RDH, ID_CND, ID_VALTYPE, RE_VALS) VALUES (1, 1, 0, '')");
    // The row written by the first module must not be seen by the second.
    SQLite::Statement q(b.DbExport().Db(), "SELECT COUNT(*) FROM " + b.ValueTable());
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getInt(), 0);
}
