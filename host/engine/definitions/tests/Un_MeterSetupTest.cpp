/*
 * Tests how channel and meter setups are stored, loaded and changed through driver dialogs,
 * together with the current meter that depends on the stored meter type. A TempDb supplies one
 * usable site and one whose channel is absent. Dialog tests write the answer into a file below a
 * driver root shared by the process, then call the setup function and compare the rows. SQL
 * triggers force failures in the middle of an operation to show that earlier steps are undone.
 */
#include "host/engine/definitions/Un_MeterSetup.h"

#include <gtest/gtest.h>
#include <SQLiteCpp/SQLiteCpp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "framework/Un_MrapiDateTime.h"
#include "framework/Un_TimeZoneYearList.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbLocalStruct.h"
#include "host/engine/database/Un_DbTime.h"
#include "host/engine/drivers/Un_MrapiDriversManagement.h"

namespace fs = std::filesystem;
using namespace engine;

namespace {

// 0x7A is 122, the DRIVER_ID that TempDb writes into channel 1.
constexpr std::int32_t kFixtureDriver = 0x7A;

fs::path MakeTemp(const char* prefix) {
    std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    return ::mkdtemp(tmpl.data());
}

// One driver data root for the whole process: the fixture driver keeps the
// root it was initialised with.
const fs::path& DriverRoot() {
    // A function-local static is initialised once, at the first call, so the folder is made and
    // the drivers are discovered a single time however many tests ask for it.
    static const fs::path root = [] {
        const fs::path r = MakeTemp("drvroot");
        SetDriverDataFolder(r);
        // atexit takes a plain function without captures, so the path is kept in static storage.
        // The root object would not do: its destructor is registered after this handler and
        // therefore runs before it, while a char array has no destructor.
        static char removeAtExit[4096];
        std::snprintf(removeAtExit, sizeof removeAtExit, "%s", r.c_str());
        std::atexit([] {
            // The error_code overload reports a failed removal through ec, so such a failure does
            // not throw during process exit.
            std::error_code ec;
            fs::remove_all(removeAtExit, ec);
        });
        // Discovery comes after the data folder is set, because the driver keeps the root it is
        // initialised with.
        DiscoverDrivers(FIXTURE_DRIVER_DIR);
        return r;
    }();
    return root;
}

struct TempDb {
    // Declared before db, so the folder exists by the time the constructor body creates the
    // database in it.
    fs::path folder = MakeTemp("setup");
    std::unique_ptr<TDbConnection> db;
    TempDb() {
        EXPECT_TRUE(CreateDatabaseStructure(folder));
        db = std::make_unique<TDbConnection>("SeMain", "DbMain", folder);
        // Site 10 hangs on channel 1. Site 11 refers to channel 99, which has no row, for the
        // tests of a site without a usable driver.
        db->Exec("INSERT INTO AMRCHN (ID_CHN, NAME, DRIVER_ID, SYSCHANGED) VALUES (1, 'C1', 122, "
                 "'2024-01-01 00:00:00.000')");
        db->Exec("INSERT INTO AMRMST (ID_MST, SITE, ID_CHN, SYSCHANGED) VALUES (10, 'S', 1, "
                 "'2024-01-01 00:00:00.000')");
        db->Exec("INSERT INTO AMRMST (ID_MST, SITE, ID_CHN, SYSCHANGED) VALUES (11, 'T', 99, "
                 "'2024-01-01 00:00:00.000')");
    }
    ~TempDb() {
        db.reset();
        fs::remove_all(folder);
    }
    std::string Value(const std::string& sql) {
        SQLite::Statement st(db->Db(), sql);
        if (!st.executeStep()) return "<none>";
        return st.getColumn(0).isNull() ? "NULL" : st.getColumn(0).getString();
    }
    // Columns are joined by commas and each row ends with a semicolon, so two rows read
    // "1,Port,COM 1;2,Speed,9600;" and an empty result is "".
    std::string Rows(const std::string& sql) {
        SQLite::Statement st(db->Db(), sql);
        std::string out;
        while (st.executeStep()) {
            for (int i = 0; i < st.getColumnCount(); ++i)
                out += (i ? "," : "") + (st.getColumn(i).isNull() ? std::string("NULL") : st.getColumn(i).getString());
            out += ";";
        }
        return out;
    }
};

// The wait counter goes up and down, so 0 after a call means that each BeginWait had its EndWait,
// also when the call ended with an exception.
struct FakeUi : ISetupUserInterface {
    std::vector<std::string> errors;
    int waits = 0;
    void BeginWait() override { ++waits; }
    void EndWait() override { --waits; }
    void ShowError(const std::string& m) override { errors.push_back(m); }
};

// The answer is three lines: setup text, parameter names and summary. A test that wants a
// cancelled dialog removes the file instead.
void DialogAnswer(const char* file, const std::string& setup, const std::string& names, const std::string& summary) {
    std::ofstream(DriverRoot() / file) << setup << "\n" << names << "\n" << summary << "\n";
}

const char* kChannelRows = "SELECT PARAMNO, PARAMNAME, PARAMVALUE FROM AMRCHNCNF ORDER BY PARAMNO";
const char* kMeterRows = "SELECT PARAMTYPE, PARAMNO, PARAMNAME, PARAMVALUE FROM AMRMSTCNF ORDER BY 1, 2";

}  // namespace

TEST(Un_MeterSetup, ChannelSetupRoundTrip) {
    TempDb t;
    // A channel without stored parameters loads as an empty string, not as an error.
    EXPECT_EQ(LoadChannelSetup(1, *t.db), "");
    // A channel setup is a list of number,value pairs and the names text pairs numbers with
    // captions in the same way. Stored names are matched by number, not by position, and loading
    // returns the pairs in number order with quotes around a value containing a space.
    SaveChannelSetup(1, *t.db, "2,9600,1,\"COM 1\"", "2,Speed,1,Port");
    EXPECT_EQ(LoadChannelSetup(1, *t.db), "1,\"COM 1\",2,9600");
    EXPECT_EQ(t.Rows(kChannelRows), "1,Port,COM 1;2,Speed,9600;");

    // Without a names text the captions stay unique; long values are cut.
    const std::string longValue(300, 'x');
    // The count of 2 below also shows that a save replaces the whole setup: parameters 1 and 2
    // from the first save are gone.
    SaveChannelSetup(1, *t.db, "7,a,8," + longValue, "");
    EXPECT_EQ(t.Value("SELECT COUNT(DISTINCT PARAMNAME) FROM AMRCHNCNF WHERE ID_CHN=1"), "2");
    EXPECT_EQ(t.Value("SELECT LENGTH(PARAMVALUE) FROM AMRCHNCNF WHERE PARAMNO=8"), "240");

    // Rows that add up to more than a driver buffer holds are not loaded cut short.
    std::string big;
    // Thirty values of 200 characters stay below the 240 limit one by one, but make 6000
    // characters together before numbers and commas are added.
    for (int i = 1; i <= 30; ++i) big += (i > 1 ? "," : "") + std::to_string(i) + "," + std::string(200, 'v');
    SaveChannelSetup(1, *t.db, big, "");
    EXPECT_THROW(LoadChannelSetup(1, *t.db), ESetupStorageError);
}

TEST(Un_MeterSetup, ASaveInsideACallersTransactionLeavesTheEndToTheCaller) {
    TempDb t;
    SaveChannelSetup(1, *t.db, "1,a", "1,A");
    // The returned flag is handed back to the rollback call. The inner save must neither commit
    // nor end this transaction, otherwise "1,b" would survive the rollback.
    const bool wasActive = BeginNestedTransaction(*t.db);
    SaveChannelSetup(1, *t.db, "1,b", "1,B");
    EXPECT_TRUE(t.db->InTransaction());
    RollbackNestedTransaction(*t.db, wasActive);
    EXPECT_EQ(LoadChannelSetup(1, *t.db), "1,a");
}

TEST(Un_MeterSetup, ASetupOfTheWrongShapeIsRefusedAndNothingChanges) {
    // Channel setups come in pairs and meter setups in triples of group, number and value.
    // "0,2,7,1,3" is therefore one full triple followed by one that lacks its value.
    const struct {
        const char* name;
        bool meter;
        const char* setup;
        const char* message;
    } cases[] = {
        {"channel parameter without value", false, "1,a,2", "parameter 2 has no value"},
        {"channel ParamID not a number", false, "x1,a", "'x1' is not a parameter number"},
        {"meter triple cut short", true, "0,2,7,1,3", "last parameter is incomplete"},
        {"meter group not a number", true, "g,3,7", "'g' is not a parameter number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDb t;
        SaveChannelSetup(1, *t.db, "1,old", "1,Old");
        SaveMeterSetup(10, *t.db, "0,2,7", "0,2,Type");
        // Both tables are compared, so a refused save that touches the other kind of setup would
        // show as well.
        const std::string before = t.Rows(kChannelRows) + t.Rows(kMeterRows);
        try {
            if (c.meter)
                SaveMeterSetup(10, *t.db, c.setup, "");
            else
                SaveChannelSetup(1, *t.db, c.setup, "");
            ADD_FAILURE();
        } catch (const ESetupStorageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_EQ(t.Rows(kChannelRows) + t.Rows(kMeterRows), before);
    }
}

TEST(Un_MeterSetup, MeterSetupNeverStoresTheProfilePeriod) {
    TempDb t;
    // The triple 0,5,12 is the profile period. It is dropped together with its caption, while the
    // triples around it are kept.
    SaveMeterSetup(10, *t.db, "0,2,7,0,5,12,1,3,x", "0,2,\"Meter type\",0,5,Profile,1,3,Other");
    EXPECT_EQ(t.Rows(kMeterRows), "0,2,Meter type,7;1,3,Other,x;");
    EXPECT_EQ(LoadMeterSetup(10, *t.db), "0,2,7,1,3,x");
    EXPECT_EQ(LoadMeterSetupNames(10, *t.db), "0,2,\"Meter type\",1,3,Other");
    // The meter type is the value of group 0, number 2. Site 11 has no such row and yields -1, so
    // 0 is not the "unknown" value here, unlike for the driver ID.
    EXPECT_EQ(GetMeterTypeParam(10, *t.db), 7);
    EXPECT_EQ(GetMeterTypeParam(11, *t.db), -1);
    EXPECT_EQ(GetMeterDriverId(10, *t.db), 122);
    EXPECT_EQ(GetMeterDriverId(11, *t.db), 0);  // its channel does not exist
}

TEST(Un_MeterSetup, AChangedMeterTypeEndsTheCurrentMeterInTheSameTransaction) {
    TempDb t;
    SaveMeterSetup(10, *t.db, "0,2,7", "");
    CreateCurrentMeter(*t.db, 7, 10, "F1", "M1");
    EXPECT_EQ(GetCurrentMeterId(10, *t.db), "M1");

    SaveMeterSetup(10, *t.db, "0,2,7,1,1,y", "");  // same type: the meter stays
    EXPECT_EQ(GetCurrentMeterId(10, *t.db), "M1");

    // The meter cannot be ended: the whole save is undone.
    t.db->Exec("CREATE TRIGGER NoEnd BEFORE UPDATE ON AMRMTR BEGIN SELECT RAISE(ABORT, 'meter locked'); END");
    // The database error passes through unchanged. Type 7 still being stored shows that the new
    // setup rows were rolled back with the failed meter update.
    EXPECT_THROW(SaveMeterSetup(10, *t.db, "0,2,8", ""), SQLite::Exception);
    EXPECT_EQ(GetMeterTypeParam(10, *t.db), 7);
    EXPECT_EQ(GetCurrentMeterId(10, *t.db), "M1");
    // The trigger has to go before the next save, which really ends the meter.
    t.db->Exec("DROP TRIGGER NoEnd");

    SaveMeterSetup(10, *t.db, "0,2,8", "");
    // Ending a meter does not open another one: the site has no current meter, and the old row is
    // closed rather than deleted.
    EXPECT_EQ(GetCurrentMeterId(10, *t.db), "");
    EXPECT_NE(t.Value("SELECT DT_END FROM AMRMTR WHERE RE_MTR='M1'"), "NULL");
}

TEST(Un_MeterSetup, AReplacedMeterClosesTheOldRowAndOpensANewOneAtOnce) {
    TempDb t;
    CreateCurrentMeter(*t.db, 7, 10, "F1", "M1");
    ReplaceCurrentMeter(*t.db, 7, 10, "F2", "M2");
    // The third column is 1 for an open row and 0 for a closed one. Both rows carry ID_MSTMTP 1,
    // so a replacement of the same type reuses the existing link between site and type.
    EXPECT_EQ(t.Rows("SELECT RE_MTR, RE_CST, DT_END IS NULL, ID_MSTMTP FROM AMRMTR ORDER BY ID_MTR"),
              "M1,F1,0,1;M2,F2,1,1;");
    EXPECT_EQ(t.Value("SELECT DT_END = SYSCHANGED FROM AMRMTR WHERE RE_MTR='M1'"), "1");

    // A new meter of another type gets its own type link.
    ReplaceCurrentMeter(*t.db, 9, 10, "F3", "M3");
    // The link for type 7 remains beside the new one, since the closed meters still refer to it.
    EXPECT_EQ(t.Rows("SELECT ID_MTP FROM AMRMSTMTP WHERE ID_MST=10 ORDER BY ID_MTP"), "7;9;");
    EXPECT_EQ(GetCurrentMeterId(10, *t.db), "M3");

    // When the new meter cannot be recorded the old one stays current.
    t.db->Exec("CREATE TRIGGER NoNew BEFORE INSERT ON AMRMTR BEGIN SELECT RAISE(ABORT, 'no new meter'); END");
    // Only the insert is blocked, so closing M3 alone would succeed; M3 must be current again
    // afterwards, with exactly one open row and no transaction left open.
    EXPECT_THROW(ReplaceCurrentMeter(*t.db, 9, 10, "F4", "M4"), SQLite::Exception);
    EXPECT_EQ(GetCurrentMeterId(10, *t.db), "M3");
    EXPECT_EQ(t.Value("SELECT COUNT(*) FROM AMRMTR WHERE DT_END IS NULL"), "1");
    EXPECT_FALSE(t.db->InTransaction());
}

TEST(Un_MeterSetup, ProfilePeriodOfTheTwoProfileMeterTypes) {
    TempDb t;
    const fs::path ixt = t.folder / "vtr_all.ixt";
    SaveMeterSetup(10, *t.db, "0,2,811,1,1,a", "");
    CreateCurrentMeter(*t.db, 811, 10, "F", "M");

    // With a period in the file, loading appends the triple 0,5,10 to the stored setup. It exists
    // only in the loaded text.
    std::ofstream(ixt) << "[SpecialSettings]\nBrennickElectrometerProfilePeriod=10\n";
    EXPECT_EQ(LoadMeterSetup(10, *t.db, ixt), "0,2,811,1,1,a,0,5,10");
    fs::remove(ixt);
    EXPECT_EQ(LoadMeterSetup(10, *t.db, ixt), "0,2,811,1,1,a,0,5,33");  // no readings

    // Five quarter-hour readings ending three days ago at 10:00, with a
    // reading off the quarter in between that does not count.
    const double newest = std::floor(mrapi::UTCNow()) - 3 + 10.0 / 24;
    for (double minutes : {0.0, 7.5, 15.0, 30.0, 45.0, 60.0}) {
        // The fixed ID_MTR 1 relies on the meter created above being the first one in a new
        // database.
        SQLite::Statement st(t.db->Db(), "INSERT INTO AMRRDH (ID_MTR, RE_DT, SYSCHANGED) VALUES (1, ?, ?)");
        BindTime(st, 1, newest - minutes / 1440);
        BindTime(st, 2, newest);
        st.exec();
    }
    const std::string loaded = LoadMeterSetup(10, *t.db, ixt);
    // The newest reading is between about 2.58 and 3.58 days old, depending on the time of day the
    // test runs, so both 3 and 4 are accepted.
    EXPECT_TRUE(loaded == "0,2,811,1,1,a,0,5,3" || loaded == "0,2,811,1,1,a,0,5,4") << loaded;

    // Type 800 gets no period triple, although the same meter readings are still there.
    SaveMeterSetup(10, *t.db, "0,2,800", "");
    EXPECT_EQ(LoadMeterSetup(10, *t.db, ixt), "0,2,800");
}

TEST(Un_MeterSetup, DeleteSetupRowsOnlyTouchesSetupTables) {
    TempDb t;
    SaveChannelSetup(1, *t.db, "1,a", "1,A");
    // The table name is passed as text, so the function itself has to refuse one that does not
    // hold setup rows.
    EXPECT_THROW(DeleteSetupRows(*t.db, "AMRCHN", "ID_CHN", 1), ESetupStorageError);
    DeleteSetupRows(*t.db, "AMRCHNCNF", "ID_CHN", 1);
    EXPECT_EQ(LoadChannelSetup(1, *t.db), "");
}

TEST(Un_MeterSetup, SetupChannelStoresWhatTheDriverDialogReturns) {
    // Called for its side effect: the fixture driver must be discovered before a setup function
    // looks it up.
    DriverRoot();
    TempDb t;
    t.db->Exec("UPDATE AMRCHN SET DRIVER_ID=" + std::to_string(kFixtureDriver));
    FakeUi ui;
    // The driver root outlives a single test, so an answer left by another one is removed to get a
    // cancelled dialog.
    fs::remove(DriverRoot() / "next-channel.txt");
    EXPECT_FALSE(SetupChannel(*t.db, 1, ui));  // cancelled
    EXPECT_EQ(t.Rows(kChannelRows), "");

    DialogAnswer("next-channel.txt", "1,active,2,x", "1,Mode,2,Other", "Serial 9600");
    EXPECT_TRUE(SetupChannel(*t.db, 1, ui));
    EXPECT_EQ(t.Rows(kChannelRows), "1,Mode,active;2,Other,x;");
    EXPECT_EQ(t.Rows("SELECT CHN_INFO, TYPE FROM AMRCHN"), "Serial 9600,0;");
    EXPECT_EQ(ui.waits, 0);

    // A setup the driver rejects raises its error; the stored setup stays.
    DialogAnswer("next-channel.txt", "1,rejected", "1,Mode", "Bad");
    try {
        SetupChannel(*t.db, 1, ui);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Setup is invalid");
    }
    // Neither the parameter rows nor the channel's summary may come from the rejected answer,
    // although the dialog itself had returned one.
    EXPECT_EQ(t.Rows(kChannelRows), "1,Mode,active;2,Other,x;");
    EXPECT_EQ(t.Rows("SELECT CHN_INFO, TYPE FROM AMRCHN"), "Serial 9600,0;");
    EXPECT_EQ(ui.waits, 0);
}

TEST(Un_MeterSetup, SetupMeterStoresTheSetupAndEndsAMeterOfAnotherType) {
    DriverRoot();
    TempDb t;
    t.db->Exec("UPDATE AMRCHN SET DRIVER_ID=" + std::to_string(kFixtureDriver));
    FakeUi ui;
    // Site 11 has no channel, so the user is shown a message and the call returns false instead of
    // throwing.
    EXPECT_FALSE(SetupMeter(*t.db, 11, ui));
    EXPECT_EQ(ui.errors, (std::vector<std::string>{kSelectValidChannel}));

    SaveMeterSetup(10, *t.db, "0,2,7", "0,2,Type");
    CreateCurrentMeter(*t.db, 7, 10, "F1", "M1");
    DialogAnswer("next-meter.txt", "0,2,rejected", "0,2,Type", "x");
    // The rejected setup also carries a different type value, but type 7 stays stored.
    EXPECT_THROW(SetupMeter(*t.db, 10, ui), std::runtime_error);
    EXPECT_EQ(GetMeterTypeParam(10, *t.db), 7);

    DialogAnswer("next-meter.txt", "0,2,8,0,5,40", "0,2,Type,0,5,Days", "Meter 8");
    EXPECT_TRUE(SetupMeter(*t.db, 10, ui));
    // The profile triple 0,5,40 from the dialog is dropped here too, so only the type is stored;
    // its change from 7 to 8 ends meter M1.
    EXPECT_EQ(t.Rows(kMeterRows), "0,2,Type,8;");
    EXPECT_EQ(t.Value("SELECT MTR_INFO FROM AMRMST WHERE ID_MST=10"), "Meter 8");
    EXPECT_EQ(GetCurrentMeterId(10, *t.db), "");
}
