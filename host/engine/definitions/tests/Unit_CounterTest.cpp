/*
 * Checks the unit conversion functions and the counter definition editor against a scratch
 * database. The conversion tests use plain numbers. The others build a TempDb, fill it from the
 * shipped definition files or with rows of their own, and then look at the results through the
 * tested calls or with SQL. The last test also registers a FakeNotifier to see which change
 * message closing the editor posts; that registration is global to the program, so it is withdrawn
 * at the end.
 */
#include "host/engine/definitions/Unit_Counter.h"

#include <gtest/gtest.h>
#include <SQLiteCpp/SQLiteCpp.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/definitions/Un_DbLocalIniCheck.h"
#include "host/engine/database/Un_DbLocalStruct.h"
#include "host/engine/base/Un_Messages.h"

namespace fs = std::filesystem;
using namespace engine;

namespace {

// A database in its own new folder under the system's temp directory, so that no test sees rows
// left by another. mkdtemp replaces the six X characters in place, which is why the template is a
// writable string.
struct TempDb {
    fs::path folder;
    std::unique_ptr<TDbConnection> db;
    TempDb() {
        std::string tmpl = (fs::temp_directory_path() / "cntXXXXXX").string();
        folder = ::mkdtemp(tmpl.data());
        EXPECT_TRUE(CreateDatabaseStructure(folder));
        db = std::make_unique<TDbConnection>("SeMain", "DbMain", folder);
    }
    ~TempDb() {
        // The connection must be closed before its folder is deleted, and members would otherwise
        // be destroyed only after this body has run.
        db.reset();
        fs::remove_all(folder);
    }
};

// Records just the message numbers, in the order they are posted; the two parameters are dropped.
// The mutex covers posting, while the tests read the vector directly.
struct FakeNotifier : IMainFormNotifier {
    std::mutex m;
    std::vector<std::uint32_t> posted;
    void PostMessage(std::uint32_t msg, std::intptr_t, std::intptr_t) override {
        std::lock_guard l(m);
        posted.push_back(msg);
    }
    void RemovePendingMessages(TWindowHandle, std::uint32_t) override {}
};

const fs::path kShipped = fs::path(VTR_TEST_SOURCE_DIR) / "data";

}  // namespace

TEST(Unit_Counter, ConversionCases) {
    // Each row satisfies base = display * scale + shift. For Fahrenheit, 212 * 5/9 - 160/9 = 900/9
    // = 100; for the negative case, -1000 * 0.001 - 5 = -6.
    const struct {
        const char* name;
        double scale, shift, display, base;
    } cases[] = {
        {"kilo", 1000, 0, 2.5, 2500},
        {"kelvin into celsius", 1, -273.15, 20, -253.15},
        {"celsius shifted up", 1, 273.15, 20, 293.15},
        {"fahrenheit into celsius", 5.0 / 9.0, -160.0 / 9.0, 212, 100},
        {"negative value, negative shift", 0.001, -5, -1000, -6},
        {"milli", 0.001, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The four functions take their arguments in different orders: two start with the value
        // and two end with it. All parameters are numbers, so a mix-up compiles without complaint.
        EXPECT_NEAR(ToBaseUnitValue(c.display, c.scale, c.shift), c.base, 1e-9);
        EXPECT_NEAR(ToBaseUnit(c.scale, c.shift, c.display), c.base, 1e-9);
        EXPECT_NEAR(FromBaseUnit(c.scale, c.shift, c.base), c.display, 1e-9);
        EXPECT_NEAR(FieldFromBaseUnit(c.base, c.scale, c.shift), c.display, 1e-9);
    }
}

TEST(Unit_Counter, NullFieldsAndZeroScale) {
    // A null scale or a null shift makes the conversion return the value as it is: shift 5 with a
    // null scale leaves 7 at 7, not 2.
    EXPECT_EQ(ToBaseUnit(std::nullopt, 0.0, 7), 7);
    EXPECT_EQ(ToBaseUnit(1000.0, std::nullopt, 7), 7);
    EXPECT_EQ(FromBaseUnit(std::nullopt, 5.0, 7), 7);
    EXPECT_EQ(FieldFromBaseUnit(42.0, std::nullopt, 0.0), 42);
    // Here the value itself is null, and it reads as 0.
    EXPECT_EQ(FieldFromBaseUnit(std::nullopt, 1000.0, 0.0), 0);
    // A unit of scale 0 would give an infinite reading.
    EXPECT_THROW(FromBaseUnit(0.0, 1.0, 7), ECounterUnitError);
    EXPECT_THROW(FieldFromBaseUnit(7.0, 0.0, 0.0), ECounterUnitError);
}

// Every unit that the shipped mediums define converts there and back.
TEST(Unit_Counter, EveryShippedUnitRoundTrips) {
    TempDb t;
    SyncDefinitionFiles(*t.db, kShipped);
    SQLite::Statement st(t.db->Db(), "SELECT ID_MDM, UNT, SCALE, SHIFT FROM AMRUNT");
    int units = 0;
    while (st.executeStep()) {
        ++units;
        const double scale = st.getColumn(2).getDouble(), shift = st.getColumn(3).getDouble();
        SCOPED_TRACE(st.getColumn(1).getString() + " of medium " + std::to_string(st.getColumn(0).getInt()));
        for (double v : {-273.15, -1.5, 0.0, 2.5, 1234567.891}) {
            const double back = FromBaseUnit(scale, shift, ToBaseUnitValue(v, scale, shift));
            // The tolerance grows with the value, because a double has relative precision: about
            // 0.0012 for 1234567.891, but 1e-9 for values up to 1.
            EXPECT_NEAR(back, v, 1e-9 * std::max(1.0, std::fabs(v)));
        }
    }
    // Without this an empty table would pass, as the loop would check nothing.
    EXPECT_GT(units, 40);
}

TEST(Unit_Counter, MediumAndFlagNames) {
    EXPECT_EQ(MediumCodeName(0), "Unknown");
    EXPECT_EQ(MediumCodeName(13), "Temperature");
    EXPECT_EQ(MediumCodeName(30), "Apparent energy");
    EXPECT_EQ(MediumCodeName(31), "Unknown (New?)");
    EXPECT_EQ(MediumCodeName(-1), "Unknown (New?)");
    EXPECT_EQ(CounterFlagText(0), "Used");
    EXPECT_EQ(CounterFlagText(100), "Not used");
    EXPECT_EQ(CounterFlagText(1), "Undefined");
}

namespace {

// A metering point with an ended meter (its counters must not count) and a
// current meter with counters 1..3, the second inactive.
void AddPointWithCounters(TDbConnection& db) {
    db.Exec("INSERT INTO AMRMST (ID_MST, SITE, SYSCHANGED) VALUES (5, 'S', '2024-01-01 00:00:00.000')");
    db.Exec("INSERT INTO AMRMSTMTP (ID_MSTMTP, ID_MST, ID_MTP, SYSCHANGED) VALUES (1, 5, 3, '2024-01-01 00:00:00.000')");
    db.Exec("INSERT INTO AMRMSTMTP (ID_MSTMTP, ID_MST, ID_MTP, SYSCHANGED) VALUES (2, 5, 4, '2024-01-01 00:00:00.000')");
    db.Exec("INSERT INTO AMRMTR (ID_MSTMTP, RE_MTR, DT_END, SYSCHANGED) VALUES (2, 'OLD', '2024-01-02 00:00:00.000', "
            "'2024-01-01 00:00:00.000')");
    db.Exec("INSERT INTO AMRMTR (ID_MSTMTP, RE_MTR, SYSCHANGED) VALUES (1, 'CUR', '2024-01-01 00:00:00.000')");
    // Inserted in the order 3, 1, 2, so that a result in counter order can't come from insertion
    // order alone.
    for (auto [ord, cnd, active] : {std::tuple{3, 65, 1}, {1, 8, 1}, {2, 64, 0}})
        db.Exec("INSERT INTO AMRCNT (ID_CND, ID_MSTMTP, CNTORD, ACTIVE, SYSCHANGED) VALUES (" + std::to_string(cnd) +
                ", 1, " + std::to_string(ord) + ", " + std::to_string(active) + ", '2024-01-01 00:00:00.000')");
    db.Exec("INSERT INTO AMRCNT (ID_CND, ID_MSTMTP, CNTORD, ACTIVE, SYSCHANGED) VALUES (3, 2, 1, 1, "
            "'2024-01-01 00:00:00.000')");
}

}  // namespace

TEST(Unit_Counter, CountersSetupOfTheCurrentMeter) {
    TempDb t;
    AddPointWithCounters(*t.db);
    // Pairs of a position and an active flag. Positions count from 0 while CNTORD counts from 1,
    // so the inactive counter 2 appears as "1,False". The ended meter adds no pair.
    EXPECT_EQ(BuildCountersSetup(5, *t.db), "0,True,1,False,2,True");
    EXPECT_EQ(BuildCountersSetup(6, *t.db), "");
}

TEST(Unit_Counter, DefinitionsFilterAndEdits) {
    TempDb t;
    SyncDefinitionFiles(*t.db, kShipped);
    AddPointWithCounters(*t.db);
    FakeNotifier notifier;
    SetMainFormNotifier(&notifier);

    TCounterDefinitions defs(*t.db);
    auto ids = [&] {
        std::vector<int> v;
        for (const auto& r : defs.Rows()) v.push_back(r.id);
        return v;
    };
    // Definition 8 is counter 1 of the current meter and 3 is counter 1 of the ended one, so this
    // filter counts ended meters too, unlike BuildCountersSetup.
    EXPECT_EQ(ids(), (std::vector<int>{3, 8}));  // first counters only
    defs.SetFilter(true, false);
    // Now counters of every order are included, and also the inactive one, 64.
    EXPECT_EQ(ids(), (std::vector<int>{3, 8, 64, 65}));
    defs.SetFilter(false, true);
    EXPECT_FALSE(defs.MainFilterEnabled());
    EXPECT_GT(ids().size(), 60u);

    // One copy is kept so that begin and end belong to the same vector.
    const auto rows = defs.Rows();
    const auto row8 = *std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.id == 8; });
    EXPECT_EQ(row8.unit, "kWh");
    EXPECT_EQ(row8.flagText, "Used");
    EXPECT_EQ(defs.UnitsOfMedium(row8.medium), (std::vector<std::string>{"MWh", "Wh", "kWh"}));

    EXPECT_TRUE(defs.SetUnit(8, "MWh"));
    EXPECT_FALSE(defs.SetUnit(8, "m3"));  // not a unit of the medium: nothing changes
    defs.SetCaption(8, "Main's energy");
    SQLite::Statement st(t.db->Db(), "SELECT UNT, SCALE, SHIFT, CAPTION FROM AMRCND WHERE ID_CND=8");
    ASSERT_TRUE(st.executeStep());
    EXPECT_EQ(st.getColumn(0).getString(), "MWh");
    // Choosing a unit also stores its conversion with the definition: 1 MWh is 1000 of the base
    // unit.
    EXPECT_EQ(st.getColumn(1).getDouble(), 1000);
    EXPECT_EQ(st.getColumn(2).getDouble(), 0);
    EXPECT_EQ(st.getColumn(3).getString(), "Main's energy");

    defs.Close();
    // Both a unit and a caption were edited, yet one message is posted: the unit change takes
    // precedence over the name change.
    EXPECT_EQ(notifier.posted, (std::vector<std::uint32_t>{WM_AMR_COUNTERUNITSCHANGED}));
    notifier.posted.clear();
    defs.SetCaption(8, "Again");
    defs.Close();
    EXPECT_EQ(notifier.posted, (std::vector<std::uint32_t>{WM_AMR_COUNTERNAMESCHANGED}));
    SetMainFormNotifier(nullptr);
}
