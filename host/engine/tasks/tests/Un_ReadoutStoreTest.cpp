/*
 * Exercises the storing of meter readouts, the threshold and progress checks on their values, the
 * upkeep of occurrences and the text form of stored values. Most tests build a readout with
 * MakeReadout, pass it to the store on the fixture's connection, then read the tables back and
 * look at the posted notifications. Storing converts the readout's buffer to base units in place,
 * so a test that stores the same reading twice builds it anew, and the threshold cases check the
 * buffer after it was stored. The store also remembers meters between calls, which several tests
 * try to catch out with rollbacks, closed meters and exchanges.
 */
#include "host/engine/tasks/Un_ReadoutStore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "framework/Un_EventList.h"
#include "framework/Un_MrapiDateTime.h"
#include "framework/Un_MrapiTexts.h"
#include "framework/Un_TimeZoneYearList.h"
#include "host/engine/tests/StoreTestDb.h"

using namespace engine;
using storetest::StoreDb;

namespace {

// A fixed time keeps the expected texts constant. One unit is a day, so kReadingTime - 1 is
// 2024-03-04 10:15.
const double kReadingTime = mrapi::EncodeDateTime({2024, 3, 5, 10, 15, 0, 0});

// One counter slot of a readout. A text takes the place of value; to set notRead in a braced list,
// text must be given too, as nullptr.
struct TSlot {
    std::int32_t counterType;
    std::int32_t position;
    std::uint8_t valueType;
    std::int32_t medium;
    const char* unit;
    double value;
    const char* text = nullptr;
    std::uint8_t notRead = 0;
};

std::unique_ptr<TMrapiMeterReadout> MakeReadout(const std::vector<TSlot>& slots, double time = kReadingTime,
                                                const char* meterId = "12345678", const char* fab = "FAB-1") {
    auto r = std::make_unique<TMrapiMeterReadout>();
    // Zeroing the whole record makes count start at 0 for the loop below and leaves no field
    // undefined.
    std::memset(r.get(), 0, sizeof(TMrapiMeterReadout));
    mrapi::WriteShortString(r->meterId, meterId);
    mrapi::WriteShortString(r->fabricationNumber, fab);
    r->readingTime = time;
    for (const TSlot& s : slots) {
        TMrapiCounter& c = r->counters[r->count++];
        c.info.counterType = s.counterType;
        c.info.position = s.position;
        c.info.valueType = s.valueType;
        c.info.medium = s.medium;
        // Three different digits, so that a mix-up of device, tariff and storage shows in the
        // columns read back.
        c.info.device = 1;
        c.info.tariff = 2;
        c.info.storage = 3;
        c.info.notRead = s.notRead;
        mrapi::WriteShortString(c.info.description, "slot " + std::to_string(s.position));
        mrapi::WriteShortString(c.unit, s.unit);
        if (s.text)
            mrapi::WriteCounterText(c, s.text);
        else
            c.value.number = s.value;
    }
    return r;
}

// Slot 3 (position 2) not read, a text of type 12, and positions 6 and 7
// seen for the first time.
std::unique_ptr<TMrapiMeterReadout> MixedReadout() {
    // Positions start at 0 and CNTORD at 1, so position 7 ends up as CNTORD 8. The gap at
    // positions 4 and 5 would expose a store that numbered counters by their place in the list
    // instead.
    return MakeReadout({{8, 0, 0, 1, "kWh", 12.5},
                        {64, 1, 0, 1, "kWh", 3.25},
                        {65, 2, 0, 1, "Wh", 99, nullptr, 1},
                        {4096, 3, 12, 3, "", 0, "ABC-12"},
                        {67, 6, 0, 1, "Wh", 7},
                        {66, 7, 1, 1, "Wh", 42}});
}

class ReadoutStore : public StoreDb {
protected:
    void SetUp() override {
        StoreDb::SetUp();
        // The cache is kept outside the fixture and would carry meters of an earlier test's
        // database into this one.
        ResetReadoutStoreCache();
    }
    std::int64_t Rows(const char* table) { return Int(std::string("SELECT COUNT(*) FROM ") + table); }
};

// Follows one mixed readout through the tables it touches: meter, header, counters, values and the
// last-readout columns of the point.
TEST_F(ReadoutStore, StoresHeaderCountersValuesAndLastReadout) {
    auto r = MixedReadout();
    std::int64_t idRdh = 0;
    ASSERT_TRUE(StoreMeterReadout(*db, *r, 1, &idRdh));

    // The point had no meter: one was made of its meter type with the readout's ids.
    EXPECT_EQ(Int("SELECT ID_MTP FROM AMRMSTMTP WHERE ID_MST=1"), 810);
    EXPECT_EQ(Text("SELECT RE_MTR || '/' || RE_CST FROM AMRMTR WHERE DT_END IS NULL"), "12345678/FAB-1");
    const std::int64_t idMtr = Int("SELECT ID_MTR FROM AMRMTR");

    ASSERT_EQ(Rows("AMRRDH"), 1);
    EXPECT_EQ(Int("SELECT ID_RDH FROM AMRRDH"), idRdh);
    EXPECT_EQ(Int("SELECT ID_MTR FROM AMRRDH"), idMtr);
    EXPECT_EQ(Text("SELECT RE_DT FROM AMRRDH"), "2024-03-05 10:15:00.000");

    // Counter rows: the not-read slot has its counter too (but no value); CNTORD 8 starts inactive.
    EXPECT_EQ(Text("SELECT group_concat(CNTORD || ':' || ID_CND || ':' || ACTIVE, ' ') FROM "
                   "(SELECT * FROM AMRCNT ORDER BY CNTORD)"),
              "1:8:1 2:64:1 3:65:1 4:4096:1 7:67:1 8:66:0");
    EXPECT_EQ(Int("SELECT COUNT(*) FROM AMRRDT RDT JOIN AMRCNT CNT ON RDT.ID_CNT=CNT.ID_CNT WHERE CNTORD=3"), 0);
    // Joined without separators: the description "slot 7", then device 1, tariff 2 and storage 3.
    EXPECT_EQ(Text("SELECT DESCRIPTION || DEVICENO || TARIFFNO || STORAGENO FROM AMRCNT WHERE CNTORD=8"), "slot 7123");

    // Values in base units, each on its own counter; the text keeps its text.
    EXPECT_EQ(Rows("AMRRDT"), 5);
    // 12.5 kWh times 1000 is 12500 Wh. The text slot has no number, so RE_VALF stays NULL and the
    // text is found in RE_VALS alone.
    const struct {
        int order;
        const char* valf;
        const char* vals;
    } values[] = {{1, "12500.0", "12500"}, {2, "3250.0", "3250"}, {4, "<null>", "ABC-12"}, {8, "42.0", "42"}};
    for (const auto& v : values) {
        SCOPED_TRACE(v.order);
        const std::string where = " FROM AMRRDT RDT JOIN AMRCNT CNT ON RDT.ID_CNT=CNT.ID_CNT WHERE CNTORD=" +
                                  std::to_string(v.order);
        EXPECT_EQ(Text("SELECT RE_VALF" + where), v.valf);
        EXPECT_EQ(Text("SELECT RE_VALS" + where), v.vals);
    }

    // The caller's buffer now holds base units.
    EXPECT_DOUBLE_EQ(r->counters[0].value.number, 12500);
    EXPECT_EQ(mrapi::ReadShortString(r->counters[0].unit), "Wh");
    EXPECT_EQ(mrapi::ReadCounterText(r->counters[3]), "ABC-12");

    // The last-readout columns show the counter of the first slot, definition 8, in base units,
    // and point to the header just written.
    EXPECT_EQ(Text("SELECT RE_MTR || '|' || RE_CST || '|' || RE_DT || '|' || RE_VALF || '|' || ID_CND || '|' || "
                   "ID_RDH || '|' || APP FROM AMRMST WHERE ID_MST=1"),
              "12345678|FAB-1|2024-03-05 10:15:00.000|12500.0|8|" + std::to_string(idRdh) + "|1");
    EXPECT_TRUE(notifier.Has(okMeters, 1));
    EXPECT_TRUE(notifier.Has(okReadings, idRdh));
}

// A readout is a duplicate when the same meter already has a header with the same reading time.
// The result is then false and no rows are added, but the caller's buffer is converted all the
// same, so later steps can count on base units.
TEST_F(ReadoutStore, SameReadoutTwiceIsSkippedButConverted) {
    auto first = MixedReadout();
    ASSERT_TRUE(StoreMeterReadout(*db, *first, 1));
    // Drops the notifications of the first store, so that the empty list below speaks for the
    // second one.
    notifier.posted.clear();

    auto again = MixedReadout();
    // Starts at -1 so that the 0 below is seen to come from the store.
    std::int64_t idRdh = -1;
    EXPECT_FALSE(StoreMeterReadout(*db, *again, 1, &idRdh));
    EXPECT_EQ(idRdh, 0);
    EXPECT_EQ(Rows("AMRRDH"), 1);
    EXPECT_EQ(Rows("AMRRDT"), 5);
    EXPECT_EQ(Rows("AMRCNT"), 6);
    EXPECT_DOUBLE_EQ(again->counters[0].value.number, 12500);
    EXPECT_TRUE(notifier.posted.empty());

    // A later reading of the same meter is stored, and the last-readout
    // columns follow every stored readout, an older one too.
    auto later = MakeReadout({{8, 0, 0, 1, "kWh", 13}}, kReadingTime + 1);
    ASSERT_TRUE(StoreMeterReadout(*db, *later, 1));
    auto older = MakeReadout({{8, 0, 0, 1, "kWh", 11}}, kReadingTime - 1);
    ASSERT_TRUE(StoreMeterReadout(*db, *older, 1));
    EXPECT_EQ(Rows("AMRRDH"), 3);
    EXPECT_EQ(Rows("AMRMTR"), 1);
    EXPECT_EQ(Text("SELECT RE_DT || ' ' || RE_VALF FROM AMRMST WHERE ID_MST=1"), "2024-03-04 10:15:00.000 11000.0");
}

// An empty readout returns true, unlike a duplicate, yet neither a header nor the point's
// last-readout columns are written.
TEST_F(ReadoutStore, ReadoutWithoutCountersWritesNoHeader) {
    auto r = MakeReadout({});
    EXPECT_TRUE(StoreMeterReadout(*db, *r, 1));
    EXPECT_EQ(Rows("AMRRDH"), 0);
    EXPECT_EQ(Text("SELECT RE_MTR FROM AMRMST WHERE ID_MST=1"), "<null>");
}

TEST_F(ReadoutStore, FailureInTheLastStepLeavesNoneOfTheReadoutsRows) {
    // Makes the update of the point's row fail. The store has inserted meter, counters, header and
    // values by then, so this tests the rollback of the whole set.
    db->Exec("CREATE TRIGGER refuse BEFORE UPDATE ON AMRMST BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto r = MixedReadout();
    EXPECT_THROW(StoreMeterReadout(*db, *r, 1), SQLite::Exception);
    EXPECT_FALSE(db->InTransaction());
    for (const char* table : {"AMRRDH", "AMRRDT", "AMRCNT", "AMRMTR", "AMRMSTMTP"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(Rows(table), 0);
    }
    EXPECT_TRUE(notifier.posted.empty());

    // The retry runs without a cache reset, so nothing remembered from the failed store may get in
    // its way.
    db->Exec("DROP TRIGGER refuse");
    auto retry = MixedReadout();
    EXPECT_TRUE(StoreMeterReadout(*db, *retry, 1));
    EXPECT_EQ(Rows("AMRRDT"), 5);
}

TEST_F(ReadoutStore, CallersTransactionOwnsTheCommitAndTheCacheSurvivesItsRollback) {
    {
        // Never committed, so leaving the block rolls back what the store did inside it.
        TNestedTransaction outer(*db);
        auto r = MixedReadout();
        ASSERT_TRUE(StoreMeterReadout(*db, *r, 1));
        // The store has returned successfully, but its own transaction was nested and must not
        // commit the caller's.
        EXPECT_TRUE(db->InTransaction());
        // rolled back here: the meter record made inside is gone too
    }
    EXPECT_EQ(Rows("AMRRDH"), 0);
    EXPECT_EQ(Rows("AMRMTR"), 0);

    // The cached meter no longer exists; the next store must not use it.
    auto r = MixedReadout();
    ASSERT_TRUE(StoreMeterReadout(*db, *r, 1));
    EXPECT_EQ(Rows("AMRMTR"), 1);
    EXPECT_EQ(Int("SELECT ID_MTR FROM AMRRDH"), Int("SELECT ID_MTR FROM AMRMTR"));
}

TEST_F(ReadoutStore, MeterClosedByAnotherSessionIsNotUsedFromTheCache) {
    auto r = MakeReadout({{8, 0, 0, 1, "kWh", 1}});
    ASSERT_TRUE(StoreMeterReadout(*db, *r, 1));
    {
        // A second connection to the same database closes the meter, so the store gets no word of
        // it and has to notice by itself that its cached meter has ended.
        TDbConnection editor("SeEditor", "DbEditor", db->Directory());
        editor.Exec("UPDATE AMRMTR SET DT_END='2024-03-05 11:00:00.000'");
    }
    // The point has no open meter left, so the store makes a new one with this number. The later
    // time alone would not show which meter was used; the different number does.
    auto next = MakeReadout({{8, 0, 0, 1, "kWh", 2}}, kReadingTime + 1, "87654321");
    ASSERT_TRUE(StoreMeterReadout(*db, *next, 1));
    EXPECT_EQ(Rows("AMRMTR"), 2);
    EXPECT_EQ(Text("SELECT RE_MTR FROM AMRMTR M JOIN AMRRDH H ON H.ID_MTR=M.ID_MTR ORDER BY ID_RDH DESC"), "87654321");
}

TEST_F(ReadoutStore, MeterExchangeClosesTheOldMeterAndNextStoreUsesTheNewOne) {
    auto r = MakeReadout({{8, 0, 0, 1, "kWh", 1}});
    ASSERT_TRUE(StoreMeterReadout(*db, *r, 1));

    auto exchanged = MakeReadout({{8, 0, 0, 1, "kWh", 0.5}}, kReadingTime + 1, "99999999", "FAB-2");
    // The exchange ends the open meter and opens one with the ids of this readout.
    WriteServiceRec(*db, 1, *exchanged);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM AMRMTR WHERE DT_END IS NOT NULL"), 1);
    EXPECT_EQ(Text("SELECT RE_MTR || '/' || RE_CST FROM AMRMTR WHERE DT_END IS NULL"), "99999999/FAB-2");

    // True here means the reading was not a duplicate, so the exchange itself had stored no header
    // for it. The store must also drop the old meter from its cache, or the reading would go to
    // the closed one.
    ASSERT_TRUE(StoreMeterReadout(*db, *exchanged, 1));
    EXPECT_EQ(Text("SELECT RE_MTR FROM AMRMTR M JOIN AMRRDH H ON H.ID_MTR=M.ID_MTR ORDER BY ID_RDH DESC"), "99999999");
    // Both meters share the point's meter-type assignment and its counters.
    EXPECT_EQ(Rows("AMRMSTMTP"), 1);
    EXPECT_EQ(Rows("AMRCNT"), 1);
}

TEST_F(ReadoutStore, MeterExchangeWithoutMeterTypeChangesNothing) {
    // Stored first so that there is an open meter which a half-done exchange could leave closed.
    auto r = MakeReadout({{8, 0, 0, 1, "kWh", 1}});
    ASSERT_TRUE(StoreMeterReadout(*db, *r, 1));
    // Takes away the point's configured meter type. The assignment made by the first store is
    // still there but does not help the exchange.
    db->Exec("DELETE FROM AMRMSTCNF");
    try {
        WriteServiceRec(*db, 1, *r);
        FAIL() << "no error";
    } catch (const EMeterSetupInvalid& e) {
        EXPECT_STREQ(e.what(), "Invalid Meter Type in WriteServiceRec");
    }
    EXPECT_EQ(Int("SELECT COUNT(*) FROM AMRMTR WHERE DT_END IS NULL"), 1);
    EXPECT_FALSE(db->InTransaction());
}

TEST_F(ReadoutStore, ThresholdMessagesShowTheCountersUnit) {
    // One daily band all day: 1 .. 10 kWh, stored in Wh.
    db->Exec("INSERT INTO AMRTH1 VALUES (1, 1, 8, 'On, Active Energy Total', 1)");
    // The band ends at position 24 of a daily period, so it holds whatever the time of day of the
    // readings below.
    db->Exec("INSERT INTO AMRTH2 VALUES (1, 24, 1000, 10000, 'All day')");
    const std::string name = mrapi::CounterTypeName(8);
    // The limits themselves are allowed: 1 and 10 kWh raise nothing. Amounts are compared in Wh
    // but shown in the counter's unit, so the stored 10000 appears as 10.00 kWh.
    const struct {
        double kwh;
        const char* message;
    } cases[] = {
        {0.5, "Lower threshold exceeded. Counter name: %s, current value: 0.50 kWh, limit value: 1.00 kWh."},
        {1, nullptr},
        {10, nullptr},
        {12.5, "Upper threshold exceeded. Counter name: %s, current value: 12.50 kWh, limit value: 10.00 kWh."},
    };
    // Moves on by 0.01 day, about 14 minutes, per case; with an unchanged time the second store
    // would be taken for a duplicate and return false.
    double t = kReadingTime;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kwh);
        // A second counter of another definition is never checked.
        auto r = MakeReadout({{8, 0, 0, 1, "kWh", c.kwh}, {64, 1, 0, 1, "kWh", 1e9}}, t += 0.01);
        ASSERT_TRUE(StoreMeterReadout(*db, *r, 1));
        std::vector<TMrapiEvent> occ;
        // Runs on the buffer the store has converted: 0.5 kWh is 500 by now, below the minimum of
        // 1000.
        CheckThresholds(*db, *r, occ, 1);
        if (!c.message) {
            EXPECT_TRUE(occ.empty());
            continue;
        }
        ASSERT_EQ(occ.size(), 1u);
        char expected[300];
        std::snprintf(expected, sizeof expected, c.message, name.c_str());
        EXPECT_EQ(mrapi::ReadShortString(occ[0].message), expected);
        EXPECT_EQ(occ[0].origin, 1);
        EXPECT_EQ(occ[0].type, 1);
        EXPECT_EQ(occ[0].code, kOccThreshold);
        EXPECT_DOUBLE_EQ(occ[0].time, t);
    }

    // A slot that was not read holds no value to check.
    auto notRead = MakeReadout({{8, 0, 0, 1, "kWh", 0, nullptr, 1}}, t + 0.01);
    std::vector<TMrapiEvent> occ;
    // The value 0 is below the minimum, so the notRead flag is what keeps this slot from raising a
    // message.
    CheckThresholds(*db, *notRead, occ, 1);
    EXPECT_TRUE(occ.empty());
}

TEST_F(ReadoutStore, ProgressMessagesUseTheRangeOfNow) {
    // Rising by 2 .. 5 m3 per 12 h; 100 m3 read 18 h ago: expected 103 .. 107.5.
    AddPointWithCounters(2, {70});
    // Taken once for the reference and the readouts. The check's range still follows the real
    // clock, but 5 m3 in 12 h is about 0.0001 m3 a second, too little to change the two decimals
    // of the messages.
    const double now = mrapi::UTCNow();
    {
        SQLite::Statement st(db->Db(), "INSERT INTO AMRRDH (ID_RDH, ID_MTR, RE_DT, SYSCHANGED) VALUES (50, 2, ?, ?)");
        BindTime(st, 1, now - 18.0 / 24);
        BindTime(st, 2, now);
        st.exec();
    }
    db->Exec("INSERT INTO AMRRDT VALUES (50, (SELECT ID_CNT FROM AMRCNT WHERE ID_MSTMTP=2), 100, '100')");
    // A period of 12 h against a reference 18 h old makes 1.5 periods: 100 + 3 = 103 and 100 + 7.5
    // = 107.5.
    db->Exec("INSERT INTO AMRPCH VALUES (2, 0, 70, 'On, Cold water', 2, 5, 12, 1)");
    const struct {
        double m3;
        const char* message;
    } cases[] = {
        {102, "Lower limit of progress check exceeded. Counter name: %s, current value: 102.00 m3, minimal "
              "progress value: 103.00 m3."},
        {105, nullptr},
        {110, "Upper limit of progress check exceeded. Counter name: %s, current value: 110.00 m3, maximal "
              "progress value: 107.50 m3."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m3);
        auto r = MakeReadout({{70, 0, 0, 2, "m3", c.m3}}, now);
        std::vector<TMrapiEvent> occ;
        // The readout was not stored before; m3 is already the base unit here, so the value can be
        // compared as it stands.
        CheckProgress(*db, *r, occ, 2);
        if (!c.message) {
            EXPECT_TRUE(occ.empty());
            continue;
        }
        ASSERT_EQ(occ.size(), 1u);
        char expected[300];
        std::snprintf(expected, sizeof expected, c.message, mrapi::CounterTypeName(70).c_str());
        EXPECT_EQ(mrapi::ReadShortString(occ[0].message), expected);
        EXPECT_EQ(occ[0].code, kOccProgressCheck);
    }
}

// Starts with three open occurrences, two of the point (origin 1) and one of the channel (origin
// 2), and with the channel marked as faulty, so a test sees which are closed, refreshed or left
// alone.
class MeterOccurrences : public ReadoutStore {
protected:
    void SetUp() override {
        ReadoutStore::SetUp();
        now = mrapi::UTCNow();
        AddOpen(1, 1, 5, now - 5.5 / 24, "old threshold");  // not reported again
        AddOpen(2, 1, 2, now - 1.0 / 24, "meter error");    // reported again
        AddOpen(3, 2, 3, now - 2.0 / 24, "channel error");  // not reported again
        db->Exec("UPDATE AMRCHN SET ST_ERROR=1");
    }
    void AddOpen(int id, int origin, int code, double start, const char* text) {
        // DT_END is left out, and a NULL there is what marks an occurrence as open.
        SQLite::Statement st(db->Db(),
                             "INSERT INTO AMREVN (ID_EVN, ID_OBJ_TYPE, ID_OBJ, KIND, CODE, DT_START, LAST_ATTEMPT, "
                             "DESCRIPTION) VALUES (?, ?, 1, 0, ?, ?, ?, ?)");
        st.bind(1, id);
        st.bind(2, origin);
        st.bind(3, code);
        BindTime(st, 4, start);
        BindTime(st, 5, start);
        st.bind(6, text);
        st.exec();
    }
    // The first event has the origin and code of the open row 2 and so continues it. The second
    // matches no open row and must create one.
    std::vector<TMrapiEvent> Reported() {
        return {mrapi::MakeEvent(1, 0, 2, "meter error again", now - 0.001),
                mrapi::MakeEvent(1, 1, 7, "new warning", now - 0.002)};
    }
    double now = 0;
};

// Compares the reported events with the open rows: a match is refreshed, an open row without a
// match is closed, and an event without a match becomes a new row.
TEST_F(MeterOccurrences, RefreshesReportedRowsClosesOthersAndOpensNewOnes) {
    auto occ = Reported();
    TOccurrenceCounters counters;
    UpdateMeterOccurrences(*db, occ, 1, 1, counters, 0);
    // The call takes the events over and leaves the list empty, so the caller can go on collecting
    // in it.
    EXPECT_TRUE(occ.empty());
    EXPECT_EQ(counters.errors, 1);
    EXPECT_EQ(counters.warnings, 1);
    EXPECT_EQ(counters.infos, 0);

    // LASTING counts whole hours: the 5.5 hours since the start give 5.
    EXPECT_EQ(Int("SELECT LASTING FROM AMREVN WHERE ID_EVN=1"), 5);
    EXPECT_NE(Text("SELECT DT_END FROM AMREVN WHERE ID_EVN=1"), "<null>");
    EXPECT_EQ(Text("SELECT DT_END FROM AMREVN WHERE ID_EVN=2"), "<null>");
    EXPECT_EQ(Text("SELECT DESCRIPTION FROM AMREVN WHERE ID_EVN=2"), "meter error again");
    EXPECT_EQ(Text("SELECT LAST_ATTEMPT FROM AMREVN WHERE ID_EVN=2"), TimeToDbText(now - 0.001));
    EXPECT_EQ(Int("SELECT LASTING FROM AMREVN WHERE ID_EVN=3"), 2);
    // The digits are origin 1, object 1, kind 1 and code 7.
    EXPECT_EQ(Text("SELECT ID_OBJ_TYPE || ID_OBJ || KIND || CODE || ' ' || DESCRIPTION || ' ' || "
                   "ifnull(DT_END, 'open') FROM AMREVN WHERE ID_EVN>3"),
              "1117 new warning open");

    // The point is marked because an error was reported for it. No channel event was reported, so
    // the channel's mark from SetUp is cleared.
    EXPECT_EQ(Int("SELECT ST_ERROR FROM AMRMST WHERE ID_MST=1"), 1);
    EXPECT_EQ(Int("SELECT ST_ERROR FROM AMRCHN WHERE ID_CHN=1"), 0);
    EXPECT_TRUE(notifier.Has(okOccurrences, -1));
    EXPECT_TRUE(notifier.Has(okChannels, 1));
    EXPECT_TRUE(notifier.Has(okMeters, 1));
}

// With channel state 1 the open channel row and the channel's error mark stay as they were,
// whatever was reported. The channel event still counts: with the meter error that makes two
// errors.
TEST_F(MeterOccurrences, ChannelStateOneLeavesTheChannelAlone) {
    auto occ = Reported();
    occ.push_back(mrapi::MakeEvent(2, 0, 9, "channel error", now));
    TOccurrenceCounters counters;
    UpdateMeterOccurrences(*db, occ, 1, 1, counters, 1);
    EXPECT_EQ(counters.errors, 2);
    EXPECT_EQ(Int("SELECT ST_ERROR FROM AMRCHN WHERE ID_CHN=1"), 1);
    EXPECT_EQ(Text("SELECT DT_END FROM AMREVN WHERE ID_EVN=3"), "<null>");
    EXPECT_EQ(Text("SELECT DESCRIPTION FROM AMREVN WHERE ID_EVN=3"), "channel error");
    EXPECT_FALSE(notifier.Has(okChannels, 1));
    // The point's rows are handled as always.
    EXPECT_NE(Text("SELECT DT_END FROM AMREVN WHERE ID_EVN=1"), "<null>");
}

// The per-readout lookups go through the indexes of a database made by the
// schema; a scan of AMRRDH or AMREVN would make every readout slower the more
// a database holds.
TEST_F(ReadoutStore, PerReadoutLookupsUseTheSchemasIndexes) {
    // SQLite only plans the statement here, so the parameters can stay unbound. Column 3 holds the
    // readable text of a step.
    const auto plan = [&](const char* sql) {
        std::string steps;
        SQLite::Statement st(db->Db(), std::string("EXPLAIN QUERY PLAN ") + sql);
        while (st.executeStep()) steps += st.getColumn(3).getString() + "\n";
        return steps;
    };
    const std::string duplicate = plan(kSqlReadoutExists);
    // Both columns must be in the index condition; with ID_MTR alone, the search would still walk
    // through the meter's whole history.
    EXPECT_NE(duplicate.find("INDEX A_RDH_DT (ID_MTR=? AND RE_DT=?)"), std::string::npos) << duplicate;
    const std::string open = plan(kSqlOpenOccurrences);
    EXPECT_NE(open.find("INDEX I_EVN_OBJ (ID_OBJ_TYPE=? AND ID_OBJ=?)"), std::string::npos) << open;
    // SQLite writes SEARCH for an indexed lookup and SCAN for a walk through a table or index, so
    // the word must not appear in either plan.
    for (const std::string& steps : {duplicate, open}) EXPECT_EQ(steps.find("SCAN"), std::string::npos) << steps;
}

// These occurrences report a moment, not a state: start and end are equal and LASTING is 0, so no
// later update has to close them.
TEST_F(ReadoutStore, WritersAppendClosedInfoOccurrences) {
    const std::string longText(300, 'x');
    WriteSystemOccurrence(*db, 11, "Database path");
    WriteTaskOccurrence(*db, 7, 12, longText);
    WriteReceiverOccurrence(*db, 3, 13, "received");
    // In order: origin, object, kind, code, LASTING, text length and whether end equals start. The
    // system has no object and gets -1, and the text of 300 characters is cut to 250.
    EXPECT_EQ(Text("SELECT group_concat(ID_OBJ_TYPE || ':' || ID_OBJ || ':' || KIND || ':' || CODE || ':' || "
                   "LASTING || ':' || length(DESCRIPTION) || ':' || (DT_END = DT_START), ' ') FROM "
                   "(SELECT * FROM AMREVN ORDER BY ID_EVN)"),
              "0:-1:2:11:0:13:1 3:7:2:12:0:250:1 4:3:2:13:0:8:1");
    EXPECT_TRUE(notifier.Has(okOccurrences, Int("SELECT MAX(ID_EVN) FROM AMREVN")));
}

// Floats (type 0) are rounded to two decimals and lose trailing zeros, and a result of minus zero
// loses its sign. Integers (type 1) are cut toward zero, so -42.9 gives -42, and 1e15 is written
// without an exponent. Type 3 is true for 1 but false for -1.
TEST(ValueToStorageText, ByValueType) {
    // Single-digit hour, minute and second show the padding: the hour is written without a leading
    // zero, the minutes and seconds with one.
    const double dt = mrapi::EncodeDateTime({2024, 3, 5, 7, 8, 9, 120});
    // 0.125 is exact in binary, so it is a true half and goes up to 0.13, whereas the double
    // nearest to -1.005 lies just short of the half and becomes -1.
    const struct {
        std::uint8_t type;
        double value;
        const char* text;
        const char* expected;
    } cases[] = {
        {0, 12500, "", "12500"},
        {0, 3.14159, "", "3.14"},
        {0, 2.5, "", "2.5"},
        {0, 0.125, "", "0.13"},
        {0, 0.995, "", "0.99"},  // 0.99499999... in binary
        {0, 9.999, "", "10"},
        {0, -1.005, "", "-1"},
        {0, -0.001, "", "0"},
        {0x80, 1.5, "", "1.5"},  // the top bit is not part of the type
        {1, 42.9, "", "42"},
        {1, -42.9, "", "-42"},
        {1, 1e15, "", "1000000000000000"},
        {2, 0, "abc", "abc"},
        {3, 1, "", "True"},
        {3, 0, "", "False"},
        {3, -1, "", "False"},
        {4, dt, "", "2024-03-05 7:08:09:120"},
        {5, dt, "", "7:08:09:120"},
        {6, dt, "", "2024-03-05"},
        {7, dt, "", "03-05"},
        {8, dt, "", "2024-03"},
        {9, dt, "", "7:08"},
        {12, 0, "ABC-12", "ABC-12"},
    };
    for (const auto& c : cases) {
        // Names type and value in a failure message, since many cases differ in just one of the
        // two.
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.value));
        EXPECT_EQ(ValueToStorageText(c.type, c.text, c.value), c.expected);
    }
}

}  // namespace
