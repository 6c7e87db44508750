/*
 * Exercises the expected range of a progress check and the editor that sets such checks up,
 * against the database of the StoreDb fixture. A test puts a check into AMRPCH and, for the range,
 * readings into AMRRDH and AMRRDT, then compares what GetProgressRange or TProgressCheckEdit
 * returns or stores. Reading times are set back from the present moment, because the range widens
 * with the age of the reference reading.
 */
#include "host/engine/tasks/Un_ProgressCheck.h"

#include <gtest/gtest.h>

#include "framework/Un_TimeZoneYearList.h"
#include "host/engine/tasks/Un_ReadoutStore.h"
#include "host/engine/tests/StoreTestDb.h"

using namespace engine;
using storetest::StoreDb;

namespace {

// Gives point 2 counters of the definitions 70 and 8. AddReading's defaults rely on the meter of
// that point having the id 2 as well.
class ProgressCheck : public StoreDb {
protected:
    void SetUp() override {
        StoreDb::SetUp();
        AddPointWithCounters(2, {70, 8});
    }
    // A reading of point 2's counter definition hoursAgo before now.
    void AddReading(int idRdh, double hoursAgo, double value, int idCnd = 70, int idMtr = 2) {
        SQLite::Statement h(db->Db(), "INSERT INTO AMRRDH (ID_RDH, ID_MTR, RE_DT, SYSCHANGED) VALUES (?, ?, ?, ?)");
        h.bind(1, idRdh);
        h.bind(2, idMtr);
        // Times count in days, so 18 hours ago is now minus 0.75.
        BindTime(h, 3, mrapi::UTCNow() - hoursAgo / 24);
        BindTime(h, 4, mrapi::UTCNow());
        h.exec();
        // The counter is found through the point's meter-type assignment and the definition; for a
        // definition the point lacks the subquery would give NULL.
        SQLite::Statement v(db->Db(),
                            "INSERT INTO AMRRDT VALUES (?, (SELECT ID_CNT FROM AMRCNT WHERE ID_MSTMTP=2 AND ID_CND=?), "
                            "?, '')");
        v.bind(1, idRdh);
        v.bind(2, idCnd);
        v.bind(3, value);
        v.exec();
    }
};

TEST_F(ProgressCheck, ExpectedRangeFromTheNewestOldEnoughReading) {
    const struct {
        const char* name;
        int type;
        double value1, value2;
        double hoursAgo;  // of the reference reading of 100; period 12 h
        double minimum, maximum;
    } cases[] = {
        {"rising, 1.5 periods", 0, 2, 5, 18, 103, 107.5},
        {"falling, 2 periods", 1, 2, 5, 24, 90, 96},
        {"limits swapped", 0, 5, 2, 18, 103, 107.5},
    };
    // The cases share one database and reuse the reading ids 1 to 3, so the rows of the previous
    // case go first.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db->Exec("DELETE FROM AMRRDT");
        db->Exec("DELETE FROM AMRRDH");
        db->Exec("DELETE FROM AMRPCH");
        db->Exec("INSERT INTO AMRPCH VALUES (2, " + std::to_string(c.type) + ", 70, 'On', " +
                 std::to_string(c.value1) + ", " + std::to_string(c.value2) + ", 12, 1)");
        // At 48 h in the first case, this reading would give a minimum of 50 + 4 * 2 = 58, so a
        // wrong choice of reference shows at once.
        AddReading(1, c.hoursAgo + 30, 50);  // older
        AddReading(2, c.hoursAgo, 100);      // the reference
        AddReading(3, 6, 1000);              // too young
        double minimum = 0, maximum = 0;
        ASSERT_TRUE(GetProgressRange(*db, 2, 70, minimum, maximum));
        // The clock runs on between AddReading and the call; a second adds 5 / 43200, about
        // 0.0001, which the tolerance absorbs.
        EXPECT_NEAR(minimum, c.minimum, 1e-3);
        EXPECT_NEAR(maximum, c.maximum, 1e-3);
    }
}

TEST_F(ProgressCheck, NoCheckApplies) {
    db->Exec("INSERT INTO AMRPCH VALUES (2, 0, 70, 'On', 2, 5, 12, 1)");
    double minimum = 0, maximum = 0;
    AddReading(1, 11, 100);
    EXPECT_FALSE(GetProgressRange(*db, 2, 70, minimum, maximum)) << "no reading 12 h old yet";
    AddReading(2, 13, 100);
    // Proves that the setup does yield a range, so that the refusals below come from the one
    // condition changed for each.
    EXPECT_TRUE(GetProgressRange(*db, 2, 70, minimum, maximum));
    EXPECT_FALSE(GetProgressRange(*db, 2, 8, minimum, maximum)) << "another counter";
    EXPECT_FALSE(GetProgressRange(*db, 1, 70, minimum, maximum)) << "a point without a check";
    db->Exec("UPDATE AMRMTR SET DT_END='2024-01-01 00:00:00.000'");
    EXPECT_FALSE(GetProgressRange(*db, 2, 70, minimum, maximum)) << "readings of an ended meter";
    // Reopens the meter; otherwise the ended meter would still explain the refusal and the ACTIVE
    // flag would go untested.
    db->Exec("UPDATE AMRMTR SET DT_END=NULL");
    db->Exec("UPDATE AMRPCH SET ACTIVE=0");
    EXPECT_FALSE(GetProgressRange(*db, 2, 70, minimum, maximum)) << "not active";
}

// Without a stored check the editor preselects the first numeric counter by caption. A stored one
// brings its limits converted from base units, 2000 and 5500 Wh, to the shown 2 and 5.5 kWh.
TEST_F(ProgressCheck, EditorDefaultsAndStoredCheck) {
    TProgressCheckEdit edit;
    edit.LoadMeters(*db, {2});
    // Numeric counters by caption: "Active Energy Total" before "Cold water".
    ASSERT_EQ(edit.Counters().size(), 2u);
    EXPECT_EQ(edit.Counters()[0].idCnd, 8);
    EXPECT_EQ(edit.counterId, 8);
    EXPECT_FALSE(edit.active);
    EXPECT_EQ(edit.type, TProgressCheckType::pcRising);
    EXPECT_EQ(edit.period, 12);
    EXPECT_EQ(edit.minimum, 0);

    db->Exec("INSERT INTO AMRPCH VALUES (2, 1, 8, 'On, Active Energy Total', 2000, 5500, 24, 1)");
    edit.LoadMeters(*db, {2});
    EXPECT_TRUE(edit.active);
    EXPECT_EQ(edit.type, TProgressCheckType::pcFalling);
    EXPECT_EQ(edit.period, 24);
    EXPECT_DOUBLE_EQ(edit.minimum, 2);  // kWh
    EXPECT_DOUBLE_EQ(edit.maximum, 5.5);
    EXPECT_EQ(edit.Unit(), "kWh");

    TProgressCheckEdit none;
    none.LoadMeters(*db, {1});
    EXPECT_TRUE(none.NoCounterAvailable());
}

// Point 3 gets the same row as point 2, replacing its old check, although it has no counter 8; the
// lack is reported in the returned text and does not stop the save. 1.5 kWh is written as 1500.
TEST_F(ProgressCheck, SaveWritesEveryPointInBaseUnitsAndWarnsOnce) {
    AddPointWithCounters(3, {65});  // lacks counter 8
    db->Exec("INSERT INTO AMRPCH VALUES (3, 0, 65, 'Off', 1, 1, 1, 0)");
    TProgressCheckEdit edit;
    edit.LoadMeters(*db, {2, 3});
    edit.active = true;
    edit.type = TProgressCheckType::pcFalling;
    edit.minimum = 1.5;
    edit.maximum = 4;
    edit.period = 96;
    EXPECT_EQ(edit.SaveChanges(), "Counter \"Active Energy Total\" is not valid for some meters");
    EXPECT_EQ(Text("SELECT group_concat(ID_MST || ':' || CH_TYPE || ':' || ID_CND || ':' || VALUE1 || ':' || VALUE2 "
                   "|| ':' || PERIOD || ':' || ACTIVE || ':' || DESCRIPTION, ' ') FROM (SELECT * FROM AMRPCH ORDER "
                   "BY ID_MST)"),
              "2:1:8:1500.0:4000.0:96:1:On, Active Energy Total 3:1:8:1500.0:4000.0:96:1:On, Active Energy Total");

    // 96 was accepted above and 97 is refused; the stored period stays 96, so the failed save
    // leaves the rows as they were.
    edit.period = 97;
    EXPECT_THROW(edit.SaveChanges(), EProgressCheckError);
    EXPECT_EQ(Int("SELECT MAX(PERIOD) FROM AMRPCH"), 96);
}

}  // namespace
