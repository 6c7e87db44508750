/*
 * Checks the threshold bands of metering points from both sides: FindThresholdBand, which picks
 * the band for a reading time, and TDmTH, which loads and saves the check and its bands. Most
 * tests write AMRTH1 (one check per point) and AMRTH2 (its bands) with plain SQL, then ask through
 * the code under test. The save test goes the other way and reads the tables back, then looks up a
 * band in what was saved.
 */
#include "host/engine/tasks/dm_th.h"

#include <gtest/gtest.h>

#include "framework/Un_MrapiDateTime.h"
#include "host/engine/tasks/Un_ReadoutStore.h"
#include "host/engine/tests/StoreTestDb.h"

using namespace engine;
using storetest::StoreDb;

namespace {

double At(int y, int mo, int d, int h, int mi) { return mrapi::EncodeDateTime({y, mo, d, h, mi, 0, 0}); }

class Thresholds : public StoreDb {
protected:
    void SetUp() override {
        StoreDb::SetUp();
        AddPointWithCounters(2, {8, 64});
    }
    // The band found for point 2's counter 8, or "-" for none.
    std::string Band(double t, std::int64_t idCnd = 8) {
        // The limits are cut to whole numbers for the text, so bands tested through this helper
        // need whole limits to compare exactly.
        double minimum = 0, maximum = 0;
        std::string name;
        if (!FindThresholdBand(*db, 2, idCnd, t, minimum, maximum, name)) return "-";
        return name + " " + std::to_string(static_cast<int>(minimum)) + ".." + std::to_string(static_cast<int>(maximum));
    }
};

TEST_F(Thresholds, DailyBandOfAReadingTime) {
    // The values are point, threshold type, counter, description and active flag; type 1 is the
    // daily check.
    db->Exec("INSERT INTO AMRTH1 VALUES (2, 1, 8, 'On', 1)");
    // Each band holds point, end position, minimum, maximum and name. A band has no stored start:
    // it begins where the one with the next smaller end stops.
    db->Exec("INSERT INTO AMRTH2 VALUES (2, 6, 0, 10, 'Night'), (2, 18, 5, 50, 'Day'), (2, 24, 1, 20, 'Evening')");
    // The end belongs to its band: 6:00 is still Night, while 6:01 is already Day. Midnight counts
    // as the start of the day and so falls in Night, not in the band ending at 24.
    const struct {
        int h, mi;
        const char* band;
    } cases[] = {{5, 59, "Night 0..10"}, {6, 0, "Night 0..10"},   {6, 1, "Day 5..50"},
                 {23, 30, "Evening 1..20"}, {0, 0, "Night 0..10"}, {13, 30, "Day 5..50"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.h) + ":" + std::to_string(c.mi));
        EXPECT_EQ(Band(At(2024, 3, 5, c.h, c.mi)), c.band);
    }
}

TEST_F(Thresholds, NoBandApplies) {
    db->Exec("INSERT INTO AMRTH2 VALUES (2, 6, 0, 10, 'Night')");
    db->Exec("INSERT INTO AMRTH1 VALUES (2, 1, 8, 'On', 1)");
    EXPECT_EQ(Band(At(2024, 3, 5, 7, 0)), "-");  // after the last band
    EXPECT_EQ(Band(At(2024, 3, 5, 5, 0), 64), "-");  // another counter
    // The band would fit 5:00, as 5 lies before its end at 6, so only the cleared flag can make
    // the lookup fail.
    db->Exec("UPDATE AMRTH1 SET ACTIVE=0");
    EXPECT_EQ(Band(At(2024, 3, 5, 5, 0)), "-");
}

TEST_F(Thresholds, StoredTypesOutsideTheRangeAreClamped) {
    // Bands ending at 6 and 12: hours for a daily check, months for a yearly one.
    db->Exec("INSERT INTO AMRTH2 VALUES (2, 6, 0, 10, 'First'), (2, 12, 5, 50, 'Second')");
    db->Exec("INSERT INTO AMRTH1 VALUES (2, 0, 8, 'On', 1)");
    // Type 0 is taken as daily: hour 10 is past 6 but within 12, which gives the second band.
    EXPECT_EQ(Band(At(2024, 3, 15, 10, 0)), "Second 5..50");
    db->Exec("UPDATE AMRTH1 SET TH_TYPE=7");
    // Type 7 is taken as yearly: the month is now the position, and March, 3, lies within the band
    // ending at 6.
    EXPECT_EQ(Band(At(2024, 3, 15, 10, 0)), "First 0..10");
}

TEST(ThresholdPositions, PositionsAndCaptions) {
    using enum TThresholdType;
    EXPECT_EQ(GetPosition(ttDaily, At(2024, 3, 5, 14, 0)), 14);
    EXPECT_EQ(GetPosition(ttWeekly, At(2024, 3, 4, 12, 0)), 1);  // a Monday
    EXPECT_EQ(GetPosition(ttWeekly, At(2024, 3, 10, 12, 0)), 7);
    // Day 0 is 30 December 1899, so this date has a negative day number; the weekday must still
    // come out as Monday, 1, and not as zero or less.
    EXPECT_EQ(GetPosition(ttWeekly, At(1899, 12, 25, 12, 0)), 1);  // before day 0
    EXPECT_EQ(GetPosition(ttMonthly, At(2024, 3, 31, 23, 0)), 31);
    EXPECT_EQ(GetPosition(ttYearly, At(2024, 12, 31, 23, 0)), 12);

    EXPECT_EQ(PositionCaption(ttDaily, 6), "06:00");
    EXPECT_EQ(PositionCaption(ttDaily, 24), "24:00");
    // Positions beyond the range show the caption of the nearest valid one: hour 30 reads as
    // 24:00, weekday 9 as Sunday and month 0 as January.
    EXPECT_EQ(PositionCaption(ttDaily, 30), "24:00");
    EXPECT_EQ(PositionCaption(ttWeekly, 1), "Monday");
    EXPECT_EQ(PositionCaption(ttWeekly, 9), "Sunday");
    EXPECT_EQ(PositionCaption(ttMonthly, 15), "15");
    EXPECT_EQ(PositionCaption(ttYearly, 0), "January");
    EXPECT_STREQ(ThresholdTypeInfo(ttYearly).caption, "Yearly thresholds given in months");
}

TEST_F(Thresholds, LoadShowsTheStoredCheckAndItsBandsOnlyForTheStoredType) {
    db->Exec("INSERT INTO AMRTH1 VALUES (2, 2, 64, 'On, Day', 1)");
    db->Exec("INSERT INTO AMRTH2 VALUES (2, 3, 1000, 2000, 'Early week'), (2, 7, 0, 5000, 'Rest')");
    TDmTH dm;
    dm.LoadThresholds(*db, {2});
    EXPECT_TRUE(dm.Active());
    EXPECT_EQ(dm.Type(), TThresholdType::ttWeekly);
    EXPECT_EQ(dm.CounterId(), 64);
    EXPECT_EQ(dm.GetCounterCaption(), "Day");  // the caption before the name
    ASSERT_EQ(dm.Counters().size(), 2u);

    auto bands = dm.GetBandsQuery();
    ASSERT_TRUE(bands);
    ASSERT_EQ(bands->size(), 2u);
    EXPECT_EQ((*bands)[0].endPosition, 3);
    EXPECT_EQ((*bands)[0].name, "Early week");
    EXPECT_DOUBLE_EQ(*(*bands)[0].minimum, 1000);

    // The stored bands end at weekdays, which mean nothing as days of a month, so another type
    // gives no bands at all rather than an empty list. Going back to the stored type brings them
    // out again.
    dm.SetType(TThresholdType::ttMonthly);
    EXPECT_FALSE(dm.GetBandsQuery());
    dm.SetType(TThresholdType::ttWeekly);
    EXPECT_TRUE(dm.GetBandsQuery());

    dm.SetCounter(70);  // not a counter of the point
    EXPECT_EQ(dm.GetCounterCaption(), "Not specified");

    TDmTH fresh;
    fresh.LoadThresholds(*db, {1});  // no header, no meter
    EXPECT_FALSE(fresh.Active());
    EXPECT_EQ(fresh.Type(), TThresholdType::ttDaily);
    EXPECT_EQ(fresh.CounterId(), -1);
    EXPECT_FALSE(fresh.GetBandsQuery());
}

TEST_F(Thresholds, SaveWritesEveryPointAndWarnsOnceForAMissingCounter) {
    AddPointWithCounters(3, {8});
    AddPointWithCounters(4, {65});  // lacks counter 8
    // Saving must replace this band. It shares end 24 with a new one, so the group_concat check
    // below would show it if it stayed.
    db->Exec("INSERT INTO AMRTH2 VALUES (3, 24, 0, 1, 'stale')");
    TDmTH dm;
    // None of the three points has a check in AMRTH1, so the type stays at its daily default,
    // which is saved as 1.
    dm.LoadThresholds(*db, {2, 3, 4});
    dm.SetActive(true);
    dm.SetCounter(8);
    const std::string warning =
        dm.SaveChanges({{12, "", "kWh", 1, 10}, {24, "Afternoon", "Wh", 500, 900}, {20, "Odd", "furlong", 3, 4}});
    EXPECT_EQ(warning, "Counter \"Active Energy Total\" is not valid for some meters");
    for (int p : {2, 3, 4}) {
        SCOPED_TRACE(p);
        const std::string id = std::to_string(p);
        // The three numbers are joined without a gap: type 1, counter 8 and active 1 read as 181.
        // Point 4 gets the same row although it lacks the counter; the warning does not keep it
        // from being saved.
        EXPECT_EQ(Text("SELECT TH_TYPE || ID_CND || ACTIVE || ' ' || DESCRIPTION FROM AMRTH1 WHERE ID_MST=" + id),
                  "181 On, Active Energy Total");
        // Limits in base units; an unknown unit keeps the numbers; a blank name.
        EXPECT_EQ(Text("SELECT group_concat(VALUEX || ':' || NAME || ':' || VALUE1 || ':' || VALUE2, ' ') FROM "
                       "(SELECT * FROM AMRTH2 WHERE ID_MST=" + id + " ORDER BY VALUEX)"),
                  "12: :1000.0:10000.0 20:Odd:3.0:4.0 24:Afternoon:500.0:900.0");
    }

    // The check the store then finds: a reading at 11:00 uses the first band.
    double minimum = 0, maximum = 0;
    std::string name;
    ASSERT_TRUE(FindThresholdBand(*db, 3, 8, At(2024, 3, 5, 11, 0), minimum, maximum, name));
    EXPECT_DOUBLE_EQ(maximum, 10000);

    dm.SetActive(false);
    EXPECT_EQ(dm.SaveChanges({}), "Counter \"Active Energy Total\" is not valid for some meters");
    EXPECT_EQ(Text("SELECT DESCRIPTION FROM AMRTH1 WHERE ID_MST=2"), "Off");
}

TEST_F(Thresholds, FailedBandLeavesTheStoredThresholdsAsTheyWere) {
    db->Exec("INSERT INTO AMRTH1 VALUES (2, 1, 8, 'On, Active Energy Total', 1)");
    db->Exec("INSERT INTO AMRTH2 VALUES (2, 24, 1, 2, 'Kept')");
    TDmTH dm;
    dm.LoadThresholds(*db, {2});
    // The type differs from the stored 1, so the check on TH_TYPE below shows that the header is
    // restored along with the bands.
    dm.SetType(TThresholdType::ttMonthly);
    try {
        // Two bands with the same end cannot both be stored.
        dm.SaveChanges({{10, "A", "Wh", 1, 2}, {10, "B", "Wh", 1, 2}});
        FAIL() << "no error";
    } catch (const EThresholdError& e) {
        // rfind with position 0 matches only at the start, so the database's own error text may
        // follow the prefix.
        EXPECT_EQ(std::string(e.what()).rfind("Cannot save band B. ", 0), 0u) << e.what();
    }
    EXPECT_FALSE(db->InTransaction());
    EXPECT_EQ(Int("SELECT TH_TYPE FROM AMRTH1 WHERE ID_MST=2"), 1);
    EXPECT_EQ(Text("SELECT group_concat(NAME) FROM AMRTH2 WHERE ID_MST=2"), "Kept");
}

}  // namespace
