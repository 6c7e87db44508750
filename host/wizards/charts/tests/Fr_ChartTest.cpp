/*
 * Drives the chart frame and its window against a test database: a test inserts readouts and a
 * chart row, opens a TFrChart or TFoChart, works it through actions, editors or posted messages,
 * and compares series, axes, zoom range, exports or rows with worked-out values. Frames go through
 * Open, which loads and drains the event queue, while Post delivers a message and drains again, so
 * expectations see finished work. Dialogs and the program end are static hooks shared by the whole
 * process; a test that replaces one saves it first and puts it back. FoChartTest adds the removal
 * of leftover windows, and the preset ranges are checked as plain arithmetic without a database.
 */
#include <gtest/gtest.h>

#include <QAbstractAxis>
#include <QApplication>
#include <QClipboard>
#include <QDateEdit>
#include <QDateTimeAxis>
#include <QDir>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QListWidget>
#include <QPointer>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTimeEdit>
#include <QToolButton>
#include <QValueAxis>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "host/engine/database/Un_DbTime.h"
#include "host/engine/archives/Un_DeleteUtils.h"
#include "host/engine/settings/Un_HostTime.h"
#include "host/engine/base/Un_Messages.h"
#include "host/ui/frames/Fo_AMRDetail.h"
#include "host/ui/frames/Fo_CommonMain.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/channels/Un_ListUi.h"
#include "host/wizards/charts/Dm_Chart.h"
#include "host/wizards/charts/Fo_Chart.h"
#include "host/wizards/charts/Fr_Chart.h"
#include "host/wizards/charts/tests/ChartTestSupport.h"

using namespace wizards;
using engine::DbTextToTime;
using engine::UTCToLocalTime;

namespace {

// Expected times take the same UTC-to-local conversion as the stored texts, so the tests don't
// depend on the time zone of the machine.
double Local(const std::string& utc) { return UTCToLocalTime(DbTextToTime(utc)); }
// Gives a date-time in days, the unit of all times compared here: one hour is 1.0 / 24.
double At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return mrapi::EncodeDateTime({y, mo, d, h, mi, s, ms});
}

class FrChartTest : public ::testing::Test {
protected:
    charttest::TChartDb db;

    // The frame has no parent, so the returned pointer is its only owner. An unusable chart id
    // throws from the constructor, before anything is shown or loaded. The drain lets queued work
    // finish before the caller looks at the series.
    std::unique_ptr<TFrChart> Open(int chartId) {
        auto f = std::make_unique<TFrChart>(nullptr, db.folder, chartId);
        f->resize(900, 600);
        f->show();
        f->LoadSeries(true);
        uitest::Drain();
        return f;
    }
    static std::vector<double> Ys(const TFrChart& f, std::size_t series) {
        std::vector<double> out;
        for (const QPointF& p : f.Series()[series].series->points()) out.push_back(p.y());
        return out;
    }
    // The points hold chart units on the x axis; ChartXToTime turns them back into date-times that
    // compare with Local.
    static std::vector<double> Xs(const TFrChart& f, std::size_t series) {
        std::vector<double> out;
        for (const QPointF& p : f.Series()[series].series->points())
            out.push_back(TFrChart::ChartXToTime(p.x()));
        return out;
    }
    // The message is queued, not handled on the spot. Without the drain the expectations after it
    // would run before the handler.
    static void Post(QObject* target, std::uint32_t msg, std::intptr_t w, std::intptr_t l) {
        ui::PostAMRMessage(target, msg, w, l);
        uitest::Drain();
    }
};

TEST_F(FrChartTest, OneSeriesPerPairWithItsPointsAndOwnAxis) {
    // The pairs are counter id and raw value. Counters 1, 2 and 3 of point 1 belong to the
    // definitions 8, 64 and 65; counters 6 and 7 of point 3 belong to 8 and 4096.
    db.AddReadout(1, "2024-05-01 10:00:00.000", {{1, 1000}, {2, 3000}, {3, 5}});
    db.AddReadout(1, "2024-05-02 10:00:00.000", {{1, 1500}, {2, 3500}, {3, 6}});
    db.AddReadout(3, "2024-05-02 11:00:00.000", {{6, 9000}, {7, 0}});
    const int id = db.AddChart("Energy", 0, 1, {1, 3}, {8, 64, 4096});
    auto f = Open(id);
    // Two points times three definitions would be six pairs, but point 1 has no 4096 and point 3
    // no 64, so four series remain.
    ASSERT_EQ(f->Series().size(), 4u);
    const char* titles[] = {"Active Energy Total [kWh] (S1)", "Active Energy Total [kWh] (S3)",
                            "Day [kWh] (S1)", "Fabrication Number [] (S3)"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(f->Series()[i].series->name().toStdString(), titles[i]);
        // One axis is the shared time axis, the other the series' own value axis.
        EXPECT_EQ(f->Series()[i].series->attachedAxes().size(), 2);
        EXPECT_EQ(f->Series()[i].axis->orientation(), Qt::Vertical);
        EXPECT_EQ(f->Series()[i].axis->linePenColor(), f->Series()[i].series->color());
    }
    // Raw values of this counter are shown divided by 1000: 1000 and 1500 become 1.0 and 1.5.
    EXPECT_EQ(Ys(*f, 0), (std::vector<double>{1.0, 1.5}));
    EXPECT_EQ(Xs(*f, 0),
              (std::vector<double>{Local("2024-05-01 10:00:00.000"), Local("2024-05-02 10:00:00.000")}));
    EXPECT_EQ(Ys(*f, 1), (std::vector<double>{9.0}));
    EXPECT_EQ(Ys(*f, 2), (std::vector<double>{3.0, 3.5}));
    // The text counter: in the legend, without points.
    EXPECT_EQ(f->Series()[3].series->count(), 0);
    EXPECT_EQ(f->Chart->legend()->markers(f->Series()[3].series).size(), 1);
    EXPECT_EQ(f->Series()[0].idMst, 1);
    EXPECT_EQ(f->Series()[1].idMst, 3);
    EXPECT_FALSE(f->LeftAxis->isVisible());
    EXPECT_EQ(f->LeftMargin(), 17);  // 100 * 20 / 120
    EXPECT_EQ(f->DefaultExportName, "S1");
    // The newest time over all series counts: point 3 was read at 11:00, an hour after the last
    // readout of point 1.
    EXPECT_DOUBLE_EQ(f->LastPointTime, Local("2024-05-02 11:00:00.000"));
    EXPECT_FALSE(f->Loading);
    EXPECT_TRUE(f->AcAutoUpdate->isChecked());
    EXPECT_FALSE(f->TBItemAddChart->isVisible());
    // The whole chart shows every point.
    EXPECT_DOUBLE_EQ(f->ZoomFrom, Local("2024-05-01 10:00:00.000"));
    EXPECT_DOUBLE_EQ(f->ZoomTo, Local("2024-05-02 11:00:00.000"));
}

// A counter whose values are themselves dates needs a date-time axis on the vertical side as well.
// Its y values are then stored in the chart's time unit, which is why ChartXToTime is applied to y
// below.
TEST_F(FrChartTest, DateCountersGetADateTimeValueAxis) {
    const std::string t = "'2024-01-05 10:00:00.000'";
    db.Db().Exec("INSERT INTO AMRMDM VALUES (6, 'Date', 4, NULL, NULL, " + t + ")");
    db.Db().Exec("INSERT INTO AMRCND VALUES (90, 6, 'DT', 'Billing date', NULL, 0, " + t + ", NULL, 1, 0)");
    db.AddPoint(4, {90});  // AMRCNT 8
    const double billing = At(2024, 4, 1, 6);
    db.AddReadout(4, "2024-05-01 10:00:00.000", {{8, billing}});
    auto f = Open(db.AddChart("Dates", 0, 1, {4}, {90}));
    ASSERT_EQ(f->Series().size(), 1u);
    EXPECT_TRUE(qobject_cast<QDateTimeAxis*>(f->Series()[0].axis));
    EXPECT_DOUBLE_EQ(TFrChart::ChartXToTime(f->Series()[0].series->at(0).y()), billing);
    // The export gives the date-time back in days, not in the unit of the axis.
    EXPECT_NEAR(*f->BuildExportTable().rows[0].ys[0], billing, 1e-3);
}

// The margin is a percentage that grows ever more slowly, so that many axes can't push the plot
// out. The expected values agree with 100 * m / (100 + m), rounded, where m is 4 plus 4 per value
// axis: one axis gives 800 / 108 = 7, two give 1200 / 112 = 11, three give 1600 / 116 = 14.
TEST_F(FrChartTest, LeftMarginGrowsWithTheAxes) {
    const int one = db.AddChart("1", 0, 1, {1}, {8});
    const int two = db.AddChart("2", 0, 1, {1}, {8, 64});
    const int three = db.AddChart("3", 0, 1, {1}, {8, 64, 65});
    EXPECT_EQ(Open(one)->LeftMargin(), 7);
    EXPECT_EQ(Open(two)->LeftMargin(), 11);
    EXPECT_EQ(Open(three)->LeftMargin(), 14);
}

TEST_F(FrChartTest, BadIdsAndKindsAreRefused) {
    // Kind 1 is an export set. It lives in the same table as the charts, so its id exists and only
    // the kind tells that it can't be drawn.
    const int exportSet = db.AddChart("E", 1, 0, {}, {8});
    struct TCase {
        int id;
        const char* text;
    } cases[] = {{-1, "Invalid table key."},
                 {exportSet, "This table record doesn't contain any chart data."},
                 {exportSet + 100, "Invalid table key."}};
    for (const TCase& c : cases) {
        try {
            TFrChart f(nullptr, db.folder, c.id);
            // Reached only when the constructor accepted the id.
            ADD_FAILURE() << c.id;
        } catch (const EChartParamError& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

TEST_F(FrChartTest, NewReadingsReachTheSeriesOfTheirOwnCounter) {
    db.AddReadout(1, "2024-05-01 10:00:00.000", {{1, 1000}, {2, 3000}, {3, 5}});
    db.AddReadout(3, "2024-05-01 10:00:00.000", {{6, 4000}, {7, 0}});
    const int id = db.AddChart("Energy", 0, 1, {1, 3}, {8, 64, 65, 4096});
    auto f = Open(id);
    // (1,8) (3,8) (1,64) (3,4096) (1,65)
    ASSERT_EQ(f->Series().size(), 5u);
    // The checks below address series by index, so the order is pinned first. It doesn't follow
    // the definition ids: 65 comes after 4096.
    ASSERT_EQ(f->Series()[2].idCnd, 64);
    ASSERT_EQ(f->Series()[3].idCnd, 4096);

    // Without the middle counter 64: its series stays as it was.
    const int rdh = db.AddReadout(1, "2024-05-02 10:00:00.000", {{1, 2000}, {3, 7}});
    Post(f.get(), engine::WM_AMR_DATACHANGED, engine::okReadings, rdh);
    EXPECT_EQ(Ys(*f, 0), (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(Ys(*f, 1), (std::vector<double>{4.0}));
    EXPECT_EQ(Ys(*f, 2), (std::vector<double>{3.0}));
    EXPECT_EQ(Ys(*f, 4), (std::vector<double>{5.0, 7.0}));
    EXPECT_DOUBLE_EQ(f->LastPointTime, Local("2024-05-02 10:00:00.000"));

    // A text value adds nothing; the point's other value reaches its series.
    const int rdh3 = db.AddReadout(3, "2024-05-03 10:00:00.000", {{7, 0}, {6, 5000}});
    Post(f.get(), engine::WM_AMR_DATACHANGED, engine::okReadings, rdh3);
    EXPECT_EQ(Ys(*f, 1), (std::vector<double>{4.0, 5.0}));
    EXPECT_EQ(f->Series()[3].series->count(), 0);
    EXPECT_EQ(Ys(*f, 0), (std::vector<double>{1.0, 2.0}));

    // Switched off, and while loading: ignored.
    f->AcAutoUpdate->setChecked(false);
    const int rdh4 = db.AddReadout(1, "2024-05-04 10:00:00.000", {{1, 3000}});
    Post(f.get(), engine::WM_AMR_DATACHANGED, engine::okReadings, rdh4);
    EXPECT_EQ(f->Series()[0].series->count(), 2);
    // setChecked emits toggled but not triggered, so nothing is refreshed here and the count is
    // still 2 below. Calling trigger() on this action would reload the series.
    f->AcAutoUpdate->setChecked(true);
    f->Loading = true;
    // Called directly, with the flag set by hand, to reach the state in which a reading arrives in
    // the middle of a load.
    f->OnNewReading(rdh4);
    EXPECT_EQ(f->Series()[0].series->count(), 2);
    f->Loading = false;
    // -1: everything reloaded.
    Post(f.get(), engine::WM_AMR_DATACHANGED, engine::okReadings, -1);
    // The 3.0 is the reading ignored twice above. Skipping a message loses nothing, because a
    // reload takes all values from the database.
    EXPECT_EQ(Ys(*f, 0), (std::vector<double>{1.0, 2.0, 3.0}));
}

// As long as the number of pairs stays the same, a refresh fills the existing series objects
// again, so colours and scheme survive. A different number needs new series and axes.
TEST_F(FrChartTest, RefreshKeepsTheSeriesAndADifferentCountRebuilds) {
    db.AddReadout(1, "2024-05-01 10:00:00.000", {{1, 1000}, {2, 3000}});
    const int id = db.AddChart("Energy", 0, 1, {1}, {8, 64});
    auto f = Open(id);
    f->ApplyScheme(TChartScheme::BlackAndWhite);
    // Kept to compare the object itself: a rebuilt series with the same points would pass every
    // other check.
    QLineSeries* first = f->Series()[0].series;
    db.AddReadout(1, "2024-05-02 10:00:00.000", {{1, 2000}, {2, 4000}});
    f->AcRefresh->trigger();
    ASSERT_EQ(f->Series().size(), 2u);
    EXPECT_EQ(f->Series()[0].series, first);
    EXPECT_EQ(Ys(*f, 0), (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(first->color(), QColor(Qt::black));
    EXPECT_EQ(f->Scheme(), TChartScheme::BlackAndWhite);

    // Adds a third definition directly in the database, so the frame learns of it only through
    // Reload, where the count goes from 2 to 3.
    db.Db().Exec("INSERT INTO AMRCHRCND VALUES (" + std::to_string(id) + ", 65, 2)");
    f->Reload();
    ASSERT_EQ(f->Series().size(), 3u);
    EXPECT_EQ(f->LeftMargin(), 14);
    // Axes of the former series must leave the chart too. With the two old ones left behind, the
    // count would be 5. LeftAxis belongs to no series and is left out.
    int axes = 0;
    for (QAbstractAxis* a : f->Chart->axes(Qt::Vertical))
        if (a != f->LeftAxis) ++axes;
    EXPECT_EQ(axes, 3);

    // A rename that arrives while the series are being built waits for the end.
    db.Db().Exec("UPDATE AMRCND SET CAPTION = 'Total' WHERE ID_CND = 8");
    f->Loading = true;
    Post(f.get(), engine::WM_AMR_COUNTERNAMESCHANGED, 0, 0);
    EXPECT_EQ(f->Series()[0].series->name(), "Active Energy Total [kWh] (S1)");
    // Loading is still set here, so the refresh has to run in spite of the flag, and the waiting
    // rename shows up once it is through.
    f->AcRefresh->trigger();
    uitest::Drain();
    EXPECT_EQ(f->Series()[0].series->name(), "Total [kWh] (S1)");
}

// Year, month, week and day presets cover the whole calendar period that contains the newest
// point, not the time leading up to it: 10 February 2024 gives 1 to 29 February. Hour and minute
// presets reach back from the newest point and end exactly there. Weeks run from Monday to Sunday.
TEST(ChartPresetTest, Ranges) {
    // The end of a day is 23:59:59 plus 99 milliseconds, as a fraction of the day. It is not the
    // last millisecond, and the time editor shows the same value.
    const double eod = (86399 + 0.099) / 86400.0;
    struct TCase {
        TZoomPreset preset;
        double last, from, to;
    } cases[] = {
        {TZoomPreset::LastYear, At(2024, 12, 31, 18, 30), At(2024, 1, 1), At(2024, 12, 31) + eod},
        {TZoomPreset::LastMonth, At(2024, 2, 10, 8), At(2024, 2, 1), At(2024, 2, 29) + eod},
        {TZoomPreset::LastMonth, At(2023, 12, 31, 23, 59, 59), At(2023, 12, 1), At(2023, 12, 31) + eod},
        // 10 March 2024 is a Sunday; 4 March a Monday.
        {TZoomPreset::LastWeek, At(2024, 3, 10, 22), At(2024, 3, 4), At(2024, 3, 10) + eod},
        {TZoomPreset::LastWeek, At(2024, 3, 4, 0, 0, 1), At(2024, 3, 4), At(2024, 3, 10) + eod},
        {TZoomPreset::LastDay, At(2024, 3, 10, 22), At(2024, 3, 10), At(2024, 3, 10) + eod},
        {TZoomPreset::LastHour, At(2024, 3, 10, 22), At(2024, 3, 10, 21), At(2024, 3, 10, 22)},
        {TZoomPreset::Last30Mins, At(2024, 3, 10, 22), At(2024, 3, 10, 21, 30), At(2024, 3, 10, 22)},
        {TZoomPreset::Last10Mins, At(2024, 3, 10, 22), At(2024, 3, 10, 21, 50), At(2024, 3, 10, 22)},
        {TZoomPreset::Last5Mins, At(2024, 3, 10, 22), At(2024, 3, 10, 21, 55), At(2024, 3, 10, 22)},
        {TZoomPreset::LastMinute, At(2024, 3, 10, 22), At(2024, 3, 10, 21, 59), At(2024, 3, 10, 22)},
        // No points: from the date-time 0, 30 December 1899 (a Saturday).
        {TZoomPreset::LastYear, 0, At(1899, 1, 1), At(1899, 12, 31) + eod},
        {TZoomPreset::LastWeek, 0, At(1899, 12, 25), At(1899, 12, 31) + eod},
    };
    for (const TCase& c : cases) {
        // No expected bound is -1, so a preset that leaves an output unset is noticed.
        double from = -1, to = -1;
        PresetRange(c.preset, c.last, from, to);
        EXPECT_NEAR(from, c.from, 1e-9) << static_cast<int>(c.preset) << " " << c.last;
        EXPECT_NEAR(to, c.to, 1e-9) << static_cast<int>(c.preset) << " " << c.last;
    }
}

// While a preset is active, the range is derived from LastPointTime and the editors are locked. An
// empty ZoomPreset means a custom range and unlocks them.
TEST_F(FrChartTest, PresetsFollowTheNewestPointAndNameTheMenu) {
    db.AddReadout(1, "2024-12-30 10:00:00.000", {{1, 1000}});
    const int id = db.AddChart("Energy", 0, 1, {1}, {8});
    auto f = Open(id);
    f->AcLastHour->trigger();
    EXPECT_EQ(f->ZoomPreset, TZoomPreset::LastHour);
    EXPECT_EQ(f->TBZoomWholeChart->text(), "Show last available hour");
    EXPECT_FALSE(f->EdDate1->isEnabled());
    const double first = Local("2024-12-30 10:00:00.000");
    // The tolerance of 1e-8 days is just under one millisecond, enough for the rounding between
    // date-times and axis values.
    EXPECT_NEAR(f->ZoomFrom, first - 1.0 / 24, 1e-8);
    EXPECT_NEAR(f->ZoomTo, first, 1e-8);
    // A new reading moves the range along.
    const int rdh = db.AddReadout(1, "2024-12-31 20:00:00.000", {{1, 2000}});
    Post(f.get(), engine::WM_AMR_DATACHANGED, engine::okReadings, rdh);
    const double last = Local("2024-12-31 20:00:00.000");
    EXPECT_NEAR(f->ZoomTo, last, 1e-8);
    f->AcLastYear->trigger();
    double from = 0, to = 0;
    // The expected range is computed, not written out, because the local time of this reading may
    // already lie in 2025: 20:00 UTC on 31 December is past midnight at UTC+5.
    PresetRange(TZoomPreset::LastYear, last, from, to);
    EXPECT_NEAR(f->ZoomFrom, from, 1e-8);
    EXPECT_NEAR(f->ZoomTo, to, 1e-8);
    EXPECT_EQ(f->EdTime2->time(), QTime(23, 59, 59, 99));
    // Reloading re-applies the chosen preset.
    f->LoadSeries(true);
    EXPECT_NEAR(f->ZoomTo, to, 1e-8);
    f->AcCustom->trigger();
    EXPECT_FALSE(f->ZoomPreset);
    EXPECT_TRUE(f->EdDate1->isEnabled());
    EXPECT_EQ(f->TBZoomWholeChart->text(), "Customize");
}

TEST_F(FrChartTest, RangeEditorsSnapBackAndAcceptEqualEnds) {
    // No readouts are needed: the range can be set freely on a chart without points.
    const int id = db.AddChart("Energy", 0, 1, {1}, {8});
    auto f = Open(id);
    // Ends given in the wrong order are exchanged, not refused.
    f->SetTimeRange(At(2024, 3, 10, 12), At(2024, 3, 5, 8));  // swapped
    EXPECT_DOUBLE_EQ(f->ZoomFrom, At(2024, 3, 5, 8));
    EXPECT_DOUBLE_EQ(f->ZoomTo, At(2024, 3, 10, 12));
    f->AcCustom->trigger();

    // Each change of an editor is checked against the other end at once. 11 March 08:00 lies after
    // 10 March 12:00, so the editor jumps back to 5 March and the range stays as it was.
    f->EdDate1->setDate(QDate(2024, 3, 11));  // after the end
    EXPECT_EQ(f->EdDate1->date(), QDate(2024, 3, 5));
    EXPECT_DOUBLE_EQ(f->ZoomFrom, At(2024, 3, 5, 8));
    // The same from the other side: 4 March 12:00 lies before the start, 5 March 08:00.
    f->EdDate2->setDate(QDate(2024, 3, 4));  // before the start
    EXPECT_EQ(f->EdDate2->date(), QDate(2024, 3, 10));
    EXPECT_DOUBLE_EQ(f->ZoomTo, At(2024, 3, 10, 12));

    // The date editor changes only the day; 08:00 still comes from the time editor.
    f->EdDate1->setDate(QDate(2024, 3, 7));
    EXPECT_NEAR(f->ZoomFrom, At(2024, 3, 7, 8), 1e-8);
    f->EdTime2->setTime(QTime(6, 0));
    EXPECT_NEAR(f->ZoomTo, At(2024, 3, 10, 6), 1e-8);
    // The same instant from both sides.
    f->EdTime1->setTime(QTime(6, 0));
    f->EdDate1->setDate(QDate(2024, 3, 10));
    EXPECT_NEAR(f->ZoomFrom, At(2024, 3, 10, 6), 1e-8);
    EXPECT_NEAR(f->ZoomTo, At(2024, 3, 10, 6), 1e-8);
    // Moves the end away and back, since setting 06:00 again would change nothing and so emit no
    // signal. This way the end also arrives at the start's instant and must be accepted.
    f->EdTime2->setTime(QTime(7, 0));
    f->EdTime2->setTime(QTime(6, 0));
    EXPECT_NEAR(f->ZoomTo, At(2024, 3, 10, 6), 1e-8);
    EXPECT_EQ(f->EdTime2->time(), QTime(6, 0));
    EXPECT_FALSE(f->ZoomPreset);
}

TEST_F(FrChartTest, ExportDataMergesTimesInOrder) {
    // Point 1 at t1 and t3, point 2 at t2 and t3 (given out of order).
    db.AddReadout(2, "2024-05-03 10:00:00.000", {{4, 3.25}});
    db.AddReadout(1, "2024-05-03 10:00:00.000", {{1, 3000}});
    db.AddReadout(1, "2024-05-01 10:00:00.000", {{1, 1234.5678}});
    db.AddReadout(2, "2024-05-02 10:00:00.000", {{4, 2.0}});
    const int id = db.AddChart("Mixed", 0, 1, {1, 2}, {8, 70});
    auto f = Open(id);
    ASSERT_EQ(f->Series().size(), 2u);
    // The table has one row per distinct time, in ascending order, and one value per series. Four
    // values at three times give three rows; where a series has no reading at that time, its place
    // is empty, not zero.
    const TChartExportTable t = f->BuildExportTable();
    EXPECT_EQ(t.captions, (std::vector<std::string>{"Reading time", "Active Energy Total [kWh] (S1)",
                                                    "Cold water [m3] (S2)"}));
    ASSERT_EQ(t.rows.size(), 3u);
    using Y = std::vector<std::optional<double>>;
    EXPECT_DOUBLE_EQ(t.rows[0].time, Local("2024-05-01 10:00:00.000"));
    // 1234.5678 divided by 1000 is 1.2345678, exported with three decimals as 1.235.
    EXPECT_EQ(t.rows[0].ys, (Y{1.235, std::nullopt}));
    EXPECT_DOUBLE_EQ(t.rows[1].time, Local("2024-05-02 10:00:00.000"));
    EXPECT_EQ(t.rows[1].ys, (Y{std::nullopt, 2.0}));
    EXPECT_DOUBLE_EQ(t.rows[2].time, Local("2024-05-03 10:00:00.000"));
    EXPECT_EQ(t.rows[2].ys, (Y{3.0, 3.25}));
    f->AcValues->trigger();
    EXPECT_TRUE(f->ChartGrid->isVisible());
    EXPECT_EQ(f->ChartGrid->columnCount(), 4);
    // The grid is laid out the other way round from the export table: a row per series, so two
    // rows where the export has three.
    EXPECT_EQ(f->ChartGrid->rowCount(), 2);
    EXPECT_EQ(f->ChartGrid->item(1, 3)->text(), "3.25");

    // The dialog: default name, remembered type, file written by the core writers.
    TFrChart::ExportFilterIndex = 7;
    // Records name and type index as the dialog receives them. The remembered index was set to 7,
    // but there are only four types, so the first call must offer 1.
    std::vector<std::pair<QString, int>> offered;
    // The name has no extension; it follows from the chosen type: 4 writes out.xml, 1 writes
    // out.txt.
    const std::filesystem::path file = db.dir.path / "out";
    int choose = 4;
    // The replacement captures local variables by reference, so it must be taken out again before
    // they go out of scope.
    const auto saved = TFrChart::ExecSaveDialog;
    TFrChart::ExecSaveDialog = [&](QWidget*, QString& name, const QStringList& filters, int& index) {
        offered.emplace_back(name, index);
        EXPECT_EQ(filters.size(), 4);
        name = QString::fromStdString(file.string());
        index = choose;
        return true;
    };
    f->ExportData();
    choose = 1;
    // A second frame shows that the type is remembered for all charts and not per frame: it must
    // be offered the 4 chosen in the first one.
    auto other = Open(id);
    other->ExportData();
    TFrChart::ExecSaveDialog = saved;
    ASSERT_EQ(offered.size(), 2u);
    // The first choice proposes the chart's name in the documents folder.
    EXPECT_EQ(offered[0],
              std::make_pair(QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath("S1"),
                             1));
    EXPECT_EQ(offered[1].second, 4);  // in another chart window too
    EXPECT_EQ(TFrChart::ExportFilterIndex, 1);
    ASSERT_TRUE(std::filesystem::exists(db.dir.path / "out.xml"));
    std::ifstream in(db.dir.path / "out.txt");
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    // The smaller time must come first in the file as well: 1.235 is of 1 May, 3.25 of 3 May.
    const auto a = s.find("1.235"), c = s.find("3.25");
    EXPECT_NE(a, std::string::npos);
    EXPECT_NE(c, std::string::npos);
    EXPECT_LT(a, c);
    EXPECT_NE(s.find("Cold water [m3] (S2)"), std::string::npos);
    // One line of captions and three rows make at least four line ends.
    EXPECT_GE(std::count(s.begin(), s.end(), '\n'), 4) << s;
}

TEST_F(FrChartTest, ExportFailureIsShownAndChangesNothing) {
    db.AddReadout(1, "2024-05-01 10:00:00.000", {{1, 1000}});
    auto f = Open(db.AddChart("E", 0, 1, {1}, {8}));
    const auto saved = TFrChart::ExecSaveDialog;
    TFrChart::ExecSaveDialog = [&](QWidget*, QString& name, const QStringList&, int& index) {
        // A folder that cannot be made: its parent is a file.
        { std::ofstream(db.dir.path / "afile") << "not a folder"; }
        // A path below an ordinary file can't be created whatever rights the user has, so the
        // export fails on any machine.
        name = QString::fromStdString((db.dir.path / "afile" / "missing" / "x.txt").string());
        index = 1;
        return true;
    };
    f->ExportData();
    TFrChart::ExecSaveDialog = saved;
    // The failure must end in one error box, not in an exception that leaves ExportData.
    ASSERT_EQ(db.boxes.size(), 1u);
    EXPECT_EQ(db.boxes[0].kind, ui::TBoxKind::Error);
    EXPECT_EQ(f->Series()[0].series->count(), 1);
}

TEST_F(FrChartTest, BlackAndWhiteMarksCycleAndAxesCarryTheTitles) {
    // No points are listed, and the 0 before the list makes the chart take all of them. Six
    // definitions give seven series, as 8 exists at two points.
    const int id = db.AddChart("All", 0, 0, {}, {8, 64, 65, 70, 71, 4096});
    auto f = Open(id);
    ASSERT_EQ(f->Series().size(), 7u);
    f->AcSchemeBW->trigger();
    // There are six shapes, handed out by index, so the seventh series starts over with the
    // rectangle.
    const TMarkShape shapes[] = {TMarkShape::Rectangle, TMarkShape::Triangle,     TMarkShape::Cross,
                                 TMarkShape::Star,      TMarkShape::DownTriangle, TMarkShape::DiagCross,
                                 TMarkShape::Rectangle};
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(f->Series()[i].mark, shapes[i]) << i;
        EXPECT_EQ(f->Series()[i].series->color(), QColor(Qt::black));
        // Without colours an axis can't be matched to its line, so it carries the name of the
        // series. The colour schemes clear the title again.
        EXPECT_EQ(f->Series()[i].axis->titleText(), f->Series()[i].series->name());
    }
    EXPECT_EQ(f->Chart->backgroundBrush().color(), QColor(Qt::white));
    f->AcSchemeOscTeal->trigger();
    EXPECT_EQ(f->Chart->backgroundBrush().color(), QColor(0, 128, 128));
    EXPECT_EQ(f->Chart->legend()->labelColor(), QColor(Qt::white));
    EXPECT_TRUE(f->Series()[0].axis->titleText().isEmpty());
    EXPECT_NE(f->Series()[0].series->color(), f->Series()[1].series->color());
    f->AcSchemeColor->trigger();
    EXPECT_EQ(f->Chart->backgroundBrush().style(), Qt::LinearGradientPattern);
    EXPECT_EQ(f->Series()[0].axis->linePenColor(), f->Series()[0].series->color());
}

TEST_F(FrChartTest, SeriesListAndLegendSwitchSeries) {
    const int id = db.AddChart("E", 0, 1, {1}, {8, 64, 65});
    auto f = Open(id);
    f->AcSeries->trigger();
    ASSERT_EQ(f->ChartListBox->count(), 3);
    f->AcUnselAllSeries->trigger();
    for (const auto& s : f->Series()) EXPECT_FALSE(s.series->isVisible());
    // Only the middle series is checked when the selection is inverted, so the outer two must come
    // on and the middle one go off.
    f->ChartListBox->item(1)->setCheckState(Qt::Checked);
    f->AcInvSelSeries->trigger();
    EXPECT_TRUE(f->Series()[0].series->isVisible());
    EXPECT_FALSE(f->Series()[1].series->isVisible());
    EXPECT_TRUE(f->Series()[2].series->isVisible());
    // A hidden series keeps its legend entry.
    EXPECT_TRUE(f->Chart->legend()->markers(f->Series()[1].series).first()->isVisible());
    // Calling the signal stands in for a mouse click. Qt Charts hides a marker together with its
    // series, so it has to be shown again, or there would be nothing left to click to bring the
    // series back.
    f->Chart->legend()->markers(f->Series()[1].series).first()->clicked();
    EXPECT_TRUE(f->Series()[1].series->isVisible());
    f->AcLegend->trigger();
    EXPECT_FALSE(f->Chart->legend()->isVisible());
}

TEST_F(FrChartTest, UndoZoomRestoresTheRangeBeforeTheLastZoom) {
    db.AddReadout(1, "2024-05-01 10:00:00.000", {{1, 1000}});
    db.AddReadout(1, "2024-05-05 10:00:00.000", {{1, 5000}});
    auto f = Open(db.AddChart("E", 0, 1, {1}, {8}));
    const double from = f->ZoomFrom, to = f->ZoomTo;
    // The zoom below goes straight to the chart, so the range to return to has to be stored
    // beforehand.
    f->PushZoom();
    f->Chart->zoomIn(QRectF(f->Chart->plotArea().center(), QSizeF(40, 40)));
    // ZoomFrom follows the axis even when the chart itself changes the range.
    EXPECT_GT(f->ZoomFrom, from);
    f->AcUndoZoom->trigger();
    EXPECT_NEAR(f->ZoomFrom, from, 1e-8);
    EXPECT_NEAR(f->ZoomTo, to, 1e-8);
    f->AcBMP->trigger();
    EXPECT_FALSE(QApplication::clipboard()->image().isNull());
}

class FoChartTest : public FrChartTest {
protected:
    // Runs before the base class releases the database, so the windows still have it while they
    // go. They are collected first because deleting one changes the list of top-level widgets. A
    // QPointer turns null if its window has gone along with another, and deleting null does
    // nothing.
    ~FoChartTest() override {
        std::vector<QPointer<TFoChart>> windows;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* c = qobject_cast<TFoChart*>(w)) windows.emplace_back(c);
        for (const auto& w : windows) delete w.data();
    }
};

TEST_F(FoChartTest, OneWindowPerChartCaptionAndReload) {
    db.AddReadout(1, "2024-05-01 10:00:00.000", {{1, 1000}});
    const int id = db.AddChart("Energy", 0, 1, {1}, {8});
    using TShow = void(const std::string&, int);
    const auto show = ui::TEntryPoints::Instance().Get<TShow>(ui::ep::kShowChart);
    ASSERT_TRUE(show);
    show(db.folder.string(), id);
    TFoChart* w = TFoChart::Find(id);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle(), "Chart [Energy]");
    EXPECT_EQ(w->objectName(), QString("FoChart%1").arg(id));
    EXPECT_EQ(w->Tag, id);
    EXPECT_EQ(w->Frame->Series().size(), 1u);
    db.AddReadout(1, "2024-05-02 10:00:00.000", {{1, 2000}});
    // A second call for the same id brings back the open window and reloads it, which picks up the
    // reading added just before.
    EXPECT_EQ(TFoChart::ShowChart(db.folder, id), w);  // no second window, series rebuilt
    int windows = 0;
    for (QWidget* t : QApplication::topLevelWidgets())
        if (qobject_cast<TFoChart*>(t)) ++windows;
    EXPECT_EQ(windows, 1);
    EXPECT_EQ(w->Frame->Series()[0].series->count(), 2);
    // A bad id gives null here, while the frame's constructor throws.
    EXPECT_EQ(TFoChart::ShowChart(db.folder, -5), nullptr);

    // Messages: set-up changes of this chart only; readings to the frame.
    db.Db().Exec("UPDATE AMRCHR SET NAME = 'Renamed' WHERE ID_CHR = " + std::to_string(id));
    // The last parameter is the chart id: a message for another chart must not make this window
    // read its name again.
    Post(w, engine::WM_AMR_SETUPCHANGED, engine::okCharts, id + 1);
    EXPECT_EQ(w->windowTitle(), "Chart [Energy]");
    Post(w, engine::WM_AMR_SETUPCHANGED, engine::okCharts, id);
    EXPECT_EQ(w->windowTitle(), "Chart [Renamed]");
    const int rdh = db.AddReadout(1, "2024-05-03 10:00:00.000", {{1, 3000}});
    Post(w, engine::WM_AMR_DATACHANGED, engine::okReadings, rdh);
    EXPECT_EQ(w->Frame->Series()[0].series->count(), 3);
    db.Db().Exec("UPDATE AMRCND SET CAPTION = 'Total' WHERE ID_CND = 8");
    Post(w, engine::WM_AMR_COUNTERNAMESCHANGED, 0, 0);
    EXPECT_EQ(w->Frame->Series()[0].series->name(), "Total [kWh] (S1)");

    w->close();
    uitest::Drain();
    EXPECT_EQ(TFoChart::Find(id), nullptr);
    // Closing the window leaves an ordinary chart in the database; only temporary ones are
    // deleted.
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM AMRCHR WHERE ID_CHR = " + std::to_string(id)), 1);
}

TEST_F(FoChartTest, TimeAxisTicksFollowThePlotWidthOnceTheWindowIsLaidOut) {
    db.AddReadout(1, "2024-05-01 10:00:00.000", {{1, 1000}});
    db.AddReadout(1, "2024-05-01 10:00:12.000", {{1, 1010}});
    const int id = db.AddChart("Energy", 0, 1, {1}, {8});
    TFoChart* w = TFoChart::ShowChart(db.folder, id);
    ASSERT_TRUE(w);
    // The window shows at the size it was made with: no resize after the first layout.
    const auto ticksFit = [&] {
        const int ticks = w->Frame->BottomAxis->tickCount();
        const int width = static_cast<int>(w->Frame->Chart->plotArea().width());
        return width > 0 && ticks == std::clamp(width / 100, 2, 10);
    };
    EXPECT_TRUE(uitest::ProcessUntil(ticksFit));
    // Rules out a count that is stuck at the minimum from before the layout.
    EXPECT_GE(w->Frame->BottomAxis->tickCount(), 5);
    w->resize(420, w->height());
    EXPECT_TRUE(uitest::ProcessUntil(ticksFit));
    EXPECT_LE(w->Frame->BottomAxis->tickCount(), 3);
    w->close();
    uitest::Drain();
}

TEST_F(FoChartTest, TemporaryChartIsDeletedUnlessAdded) {
    // Kind 2 marks a temporary chart: auto update starts switched off, the button for adding is
    // shown, and the row goes when the chart is closed. Adding it changes the kind to 0, and from
    // then on it stays.
    const int temp = db.AddChart("Chart_1", 2, 1, {1}, {8});
    const int kept = db.AddChart("Chart_2", 2, 1, {1}, {8});
    TFoChart* a = TFoChart::ShowChart(db.folder, temp);
    TFoChart* b = TFoChart::ShowChart(db.folder, kept);
    EXPECT_FALSE(a->Frame->AcAutoUpdate->isChecked());
    EXPECT_TRUE(a->Frame->TBItemAddChart->isVisible());
    const auto saved = TFrChart::ExecInputName;
    QString asked;
    TFrChart::ExecInputName = [&](QWidget*, const QString& caption, const QString& prompt,
                                  const QString& text) -> std::optional<QString> {
        asked = caption + "|" + prompt + "|" + text;
        return QString("Kept chart");
    };
    b->Frame->AcAddChart->trigger();
    TFrChart::ExecInputName = saved;
    EXPECT_EQ(asked, "Input chart name|Chart name|Chart_2");
    EXPECT_EQ(b->windowTitle(), "Chart [Kept chart]");
    EXPECT_FALSE(b->Frame->TBItemAddChart->isVisible());
    EXPECT_EQ(db.Text("SELECT NAME || '/' || KIND FROM AMRCHR WHERE ID_CHR = " + std::to_string(kept)),
              "Kept chart/0");
    // Other windows learn of the added chart through this message.
    EXPECT_NE(std::find(db.notifier.posted.begin(), db.notifier.posted.end(), engine::WM_AMR_DATACHANGED),
              db.notifier.posted.end());
    a->close();
    b->close();
    uitest::Drain();
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM AMRCHR WHERE ID_CHR = " + std::to_string(temp)), 0);
    // The rows that tie counter definitions to the chart must go with it, or they would be left
    // without an owner.
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM AMRCHRCND WHERE ID_CHR = " + std::to_string(temp)), 0);
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM AMRCHR WHERE ID_CHR = " + std::to_string(kept)), 1);
}

TEST_F(FrChartTest, FrameEntryOfTheMeterEditor) {
    db.AddReadout(1, "2024-05-01 10:00:00.000", {{1, 1000}, {2, 2000}, {3, 3}});
    const int id = db.AddChart("Chart_3", 2, 1, {1}, {8, 64, 65});
    using TFrame = QWidget*(QWidget*, const std::string&, int);
    const auto create = ui::TEntryPoints::Instance().Get<TFrame>(ui::ep::kCreateChartFrame);
    ASSERT_TRUE(create);
    QWidget page;
    // The entry point returns a frame that is already loaded, so LoadSeries isn't called here.
    QWidget* w = create(&page, db.folder.string(), id);
    auto* f = qobject_cast<TFrChart*>(w);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->parent(), &page);
    EXPECT_EQ(f->Series().size(), 3u);
    EXPECT_FALSE(f->Loading);
    // As the editor forwards them: readings count once auto shift is on.
    const int rdh = db.AddReadout(1, "2024-05-02 10:00:00.000", {{1, 1500}, {3, 4}});
    Post(f, engine::WM_AMR_DATACHANGED, engine::okReadings, rdh);
    EXPECT_EQ(f->Series()[0].series->count(), 1);
    // trigger() checks the action and reloads, which brings in the reading ignored just before.
    // The second readout has no value for counter 2, so the second series still has one point.
    f->AcAutoUpdate->trigger();  // on: refreshes
    EXPECT_EQ(f->Series()[0].series->count(), 2);
    EXPECT_EQ(f->Series()[1].series->count(), 1);
    // Deleting the frame is enough to remove the temporary chart; no window has to be closed. This
    // also takes the frame out of page before page is destroyed.
    delete w;
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM AMRCHR WHERE ID_CHR = " + std::to_string(id)), 0);
    EXPECT_THROW(create(&page, db.folder.string(), -1), EChartParamError);
}

TEST_F(FoChartTest, DeletedChartsCloseTheirWindowAndTheLastWindowEndsTheProgram) {
    // The main form keeps track of the open chart windows. Opening a database is overridden to do
    // nothing, as the test brings its own.
    struct TMain : ui::TFoCommonMain {
        void OpenDatabase(const std::string&) override {}
    } main;
    int ended = 0;
    const auto saved = ui::TFoAMRDetail::CloseProgram;
    // Replaced by a counter, since really ending the program would stop the test run.
    ui::TFoAMRDetail::CloseProgram = [&] { ++ended; };
    const int a = db.AddChart("A", 0, 1, {1}, {8});
    const int b = db.AddChart("B", 0, 1, {1}, {8});
    TFoChart::ShowChart(db.folder, a);
    TFoChart::ShowChart(db.folder, b);
    EXPECT_EQ(main.FormsOfClass(ui::TAMRFormClass::Chart).size(), 2u);
    ui::TListDeleteUi deleteUi(nullptr);
    EXPECT_TRUE(engine::DeleteCharts({a}, db.Db(), deleteUi));
    // The window of the deleted chart closes while the queue is drained. The window of b is still
    // open, so the program must not end yet.
    uitest::Drain();
    EXPECT_EQ(TFoChart::Find(a), nullptr);
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM AMRCHR WHERE ID_CHR = " + std::to_string(a)), 0);
    EXPECT_EQ(ended, 0);
    TFoChart::Find(b)->close();
    uitest::Drain();
    EXPECT_EQ(ended, 1);
    ui::TFoAMRDetail::CloseProgram = saved;
}

// VTR_CHART_SCREENSHOT=<file.png>: a three-series chart saved for a look.
TEST_F(FoChartTest, Screenshot) {
    // Skipped unless the variable names a target file; nothing is compared.
    const char* file = std::getenv("VTR_CHART_SCREENSHOT");
    if (!file) GTEST_SKIP() << "no VTR_CHART_SCREENSHOT";
    const char* times[] = {"2024-05-01 06:00:00.000", "2024-05-01 12:00:00.000", "2024-05-01 18:00:00.000",
                           "2024-05-02 06:00:00.000", "2024-05-02 12:00:00.000", "2024-05-02 18:00:00.000",
                           "2024-05-03 06:00:00.000", "2024-05-03 12:00:00.000"};
    int i = 0;
    for (const char* t : times) {
        // Steady growth with a small ripple, a straight line and a saw-tooth keep the three curves
        // apart. For i = 4 the values are 2440, 1280 and 50.
        db.AddReadout(1, t,
                      {{1, 1000.0 + 350 * i + 40 * (i % 3)}, {2, 800.0 + 120 * i}, {3, 50.0 + 30 * (i % 4)}});
        ++i;
    }
    const int id = db.AddChart("Energy of S1", 0, 1, {1}, {8, 64, 65});
    TFoChart* w = TFoChart::ShowChart(db.folder, id);
    w->resize(1100, 700);
    // The condition is never met, so events are handled for the full time limit and the window is
    // laid out and painted before it is grabbed.
    uitest::ProcessUntil([] { return false; }, 800);
    w->grab().save(QString::fromUtf8(file));
}

}  // namespace
