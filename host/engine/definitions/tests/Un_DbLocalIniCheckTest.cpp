/*
 * Runs the definition-file synchronisation against a new SQLite database in a temporary folder and
 * reads the result back with SQL. TempDb owns the folder and the connection, writes small
 * definition files there and turns rows into text for comparison. The tests go from a full import
 * through renamed and added entries to malformed and absent files. Most of them edit copies of the
 * two text constants, so changing a constant also changes what the later search and replace calls
 * find. The return value of a sync call is checked as "something was changed".
 */
#include "host/engine/definitions/Un_DbLocalIniCheck.h"

#include <gtest/gtest.h>
#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbLocalStruct.h"

namespace fs = std::filesystem;
using namespace engine;

namespace {

struct TempDb {
    fs::path folder;
    std::unique_ptr<TDbConnection> db;
    TempDb() {
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // string and must end with them.
        std::string tmpl = (fs::temp_directory_path() / "iniXXXXXX").string();
        folder = ::mkdtemp(tmpl.data());
        // EXPECT is used because the ASSERT macros return from the enclosing function, which a
        // constructor does not allow.
        EXPECT_TRUE(CreateDatabaseStructure(folder / "db"));
        db = std::make_unique<TDbConnection>("SeMain", "DbMain", folder / "db");
    }
    ~TempDb() {
        // The connection is closed before the folder with its database files is removed.
        db.reset();
        fs::remove_all(folder);
    }
    // Writes the definition files of a fixture folder.
    fs::path Files(const std::string& mdm, const std::string& cnd, const std::string& mtp = "") {
        // Opening an ofstream truncates the file, so a second call replaces the earlier
        // definitions; leaving out the third argument empties the meter type file. Each temporary
        // stream is closed at the end of its statement, so the text is on disk before the path is
        // returned.
        const fs::path dir = folder / "defs";
        fs::create_directories(dir);
        std::ofstream(dir / "amrmdm.rof") << mdm;
        std::ofstream(dir / "amrcnd.rof") << cnd;
        std::ofstream(dir / "amrmtp.rof") << mtp;
        return dir;
    }
    // Every row of the catalogue tables, change times included.
    std::vector<std::string> Snapshot() {
        // Each row becomes one string such as "AMRUNT|13|K|...", led by its table name. The fixed
        // sort order makes two snapshots comparable with ==, and because the time columns are
        // included, a rewrite with identical values but a new time also counts as a difference.
        std::vector<std::string> rows;
        for (const char* table : {"AMRMDM", "AMRUNT", "AMRCND", "AMRMTP", "AMRTCH"}) {
            SQLite::Statement st(db->Db(), std::string("SELECT * FROM ") + table + " ORDER BY 1, 2");
            while (st.executeStep()) {
                std::string row = table;
                for (int i = 0; i < st.getColumnCount(); ++i)
                    row += "|" + (st.getColumn(i).isNull() ? std::string("NULL") : st.getColumn(i).getString());
                rows.push_back(row);
            }
        }
        return rows;
    }
    std::string Value(const std::string& sql) {
        SQLite::Statement st(db->Db(), sql);
        if (!st.executeStep()) return "<none>";
        return st.getColumn(0).isNull() ? "NULL" : st.getColumn(0).getString();
    }
};

const fs::path kShipped = fs::path(VTR_TEST_SOURCE_DIR) / "data";

// Codes after $ are hexadecimal: $000D is ID_MDM 13 and $0007 is 7. A unit line holds either MAIN
// for the base unit or scale;shift, so K has scale 1 and shift -273.15. The last section is
// [Medium_$0007], which matters to the test that appends unit lines to this text.
const std::string kMediums = R"([Mediums]
$000D=Temperature
$0007=Energy
[ValueType]
$000D=0
[Selected]
$000D=C
$0007=MWh
[Medium_$000D]
C=MAIN
K=1;-273.15
[Medium_$0007]
kWh=MAIN
MWh=1000;0
)";

// Each counter name stands twice, in the [Counters] list and in the counter's own section.
// Searches in the tests include "Name=" when they mean the second one.
const std::string kCounters = R"([Counters]
$0005=Temperature Inlet
$0008=Active Energy Total
[Counter_$0005]
Name=Temperature Inlet
Code=T1
Medium=$000D
Flag=0
[Counter_$0008]
Name=Active Energy Total
Code=A+
Medium=$0007
Flag=0
)";

}  // namespace

TEST(Un_DbLocalIniCheck, ShippedFilesFillTheCatalogueAndASecondRunChangesNothing) {
    TempDb t;
    EXPECT_TRUE(SyncDefinitionFiles(*t.db, kShipped));
    EXPECT_EQ(t.Value("SELECT COUNT(*) FROM AMRMDM"), "34");
    EXPECT_EQ(t.Value("SELECT COUNT(*) FROM AMRCND"), "533");  // 464 of them generic meters' records
    EXPECT_EQ(t.Value("SELECT COUNT(*) FROM AMRMTP"), "20");
    EXPECT_EQ(t.Value("SELECT COUNT(*) FROM AMRTCH"), "7");
    EXPECT_EQ(t.Value("SELECT UNT_BASE FROM AMRMDM WHERE ID_MDM=13"), "C");
    EXPECT_EQ(t.Value("SELECT ID_VALTYPE FROM AMRMDM WHERE ID_MDM=2"), "2");
    EXPECT_EQ(t.Value("SELECT SHIFT FROM AMRUNT WHERE ID_MDM=13 AND UNT='K'"), "-273.15");
    EXPECT_EQ(t.Value("SELECT NAME FROM AMRTCH WHERE ID_TCH=7"), "Sensus");
    EXPECT_EQ(t.Value("SELECT NAME || '/' || CODE || '/' || UNT || '/' || SCALE FROM AMRCND WHERE ID_CND=1"),
              "Energy (heat)/E/kWh/1.0");
    // 0x20B1 is 8369 in decimal; the SQL text needs the decimal form.
    EXPECT_EQ(t.Value("SELECT NAME || '/' || CODE || '/' || UNT || '/' || SCALE FROM AMRCND WHERE ID_CND=" +
                      std::to_string(0x20B1)),
              "Generic Volume 2/G0B1/m3/1.0");

    // The second run must report no change and also leave the change times alone.
    const auto before = t.Snapshot();
    EXPECT_FALSE(SyncDefinitionFiles(*t.db, kShipped));
    EXPECT_EQ(t.Snapshot(), before);
}

TEST(Un_DbLocalIniCheck, OperatorSettingsSurviveARenamedCounter) {
    TempDb t;
    const fs::path dir = t.Files(kMediums, kCounters);
    SyncDefinitionFiles(*t.db, dir);
    // Medium 7 has MWh under [Selected], so a new counter starts with that unit and its scale of
    // 1000.
    EXPECT_EQ(t.Value("SELECT UNT || ' ' || SCALE FROM AMRCND WHERE ID_CND=8"), "MWh 1000.0");
    // The old change time is a marker: if the row is written again, the marker is replaced by a
    // newer time.
    t.db->Exec("UPDATE AMRCND SET CAPTION='Hall meter', UNT='kWh', SCALE=1, SHIFT=0, "
               "SYCHANGED='2000-01-01 00:00:00.000' WHERE ID_CND=8");
    // Counter 5 gets the same marker but no new definition, so it shows whether unchanged rows are
    // left out of the update.
    t.db->Exec("UPDATE AMRCND SET SYCHANGED='2000-01-01 00:00:00.000' WHERE ID_CND=5");

    std::string renamed = kCounters;
    // 24 is the length of the searched text. Only the section's Name entry changes, the [Counters]
    // list keeps the old name, and the result below shows that the section's name is the one
    // stored.
    renamed.replace(renamed.find("Name=Active Energy Total"), 24, "Name=Active Energy Import");
    t.Files(kMediums, renamed);
    EXPECT_TRUE(SyncCountersDefinition(*t.db, dir / "amrcnd.rof", dir / "amrmdm.rof"));
    // The name follows the file, while caption, unit and scale keep the operator's values although
    // the file still selects MWh.
    EXPECT_EQ(t.Value("SELECT NAME || '|' || CAPTION || '|' || UNT || '|' || SCALE FROM AMRCND WHERE ID_CND=8"),
              "Active Energy Import|Hall meter|kWh|1.0");
    EXPECT_NE(t.Value("SELECT SYCHANGED FROM AMRCND WHERE ID_CND=8"), "2000-01-01 00:00:00.000");
    EXPECT_EQ(t.Value("SELECT SYCHANGED FROM AMRCND WHERE ID_CND=5"), "2000-01-01 00:00:00.000");
}

TEST(Un_DbLocalIniCheck, AddedUnitsMediumsAndMeterTypes) {
    TempDb t;
    const fs::path dir = t.Files(kMediums, kCounters, "[Meters]\n$000A=Ten\n$0001=One\n");
    SyncDefinitionFiles(*t.db, dir);
    // The technology names do not come from the three files; the sync is expected to put this one
    // back.
    t.db->Exec("UPDATE AMRTCH SET NAME='Edited' WHERE ID_TCH=3");

    // A new unit of a known medium, two new mediums (only the first with a
    // base unit), a counter showing a unit its medium lacks, a renamed and a
    // re-spelt meter type.
    std::string mediums = kMediums;
    // The replaced lengths 11 and 10 are those of the section headers, which the new text repeats
    // so that the sections stay intact. $0011 is medium 17 and $0016 is medium 22.
    mediums.replace(mediums.find("[ValueType]"), 11, "$0011=Pressure\n$0016=El. Voltage\n[ValueType]\n$0011=0");
    mediums.replace(mediums.find("[Selected]"), 10, "[Selected]\n$0016=mV");
    // The first two lines fall into [Medium_$0007], the section the text ends with. That gives
    // medium 7 a second MAIN entry, and its stored base unit kWh must survive it.
    mediums += "F=0.555555555555556;-17.7777777777778\nC=MAIN\n[Medium_$0011]\nbar=MAIN\n[Medium_$0016]\nkV=1000\n";
    std::string counters = kCounters;
    counters.replace(counters.find("[Counter_$0005]"), 15, "$0200=Voltage\n[Counter_$0005]");
    counters += "[Counter_$0200]\nName=Voltage\nCode=U\nMedium=$0016\n";
    t.Files(mediums, counters, "[Meters]\n$000A=Renamed\n10=Ten again\n$0002=Two\n");
    EXPECT_TRUE(SyncDefinitionFiles(*t.db, dir));

    EXPECT_EQ(t.Value("SELECT SCALE FROM AMRUNT WHERE ID_MDM=7 AND UNT='F'"), "0.555555555555556");
    EXPECT_EQ(t.Value("SELECT UNT_BASE FROM AMRMDM WHERE ID_MDM=7"), "kWh");
    EXPECT_EQ(t.Value("SELECT UNT_BASE FROM AMRMDM WHERE ID_MDM=17"), "bar");
    // Medium 22 has no MAIN line, so its base unit is an empty string and not null.
    EXPECT_EQ(t.Value("SELECT UNT_BASE FROM AMRMDM WHERE ID_MDM=22"), "");
    EXPECT_EQ(t.Value("SELECT SCALE FROM AMRUNT WHERE ID_MDM=22 AND UNT='kV'"), "1000.0");
    // $0200 is counter 512. Its selected unit mV has no row in medium 22, so scale 1 and shift 0
    // are used; the absent Flag entry gives 0.
    EXPECT_EQ(t.Value("SELECT UNT || ' ' || SCALE || ' ' || SHIFT || ' ' || FLAG FROM AMRCND WHERE ID_CND=512"),
              "mV 1.0 0.0 0");
    // $000A and 10 are the same code. One row remains and it keeps its first name, so a known
    // meter type is not renamed by the file.
    EXPECT_EQ(t.Value("SELECT COUNT(*) || ' ' || MIN(NAME) FROM AMRMTP WHERE ID_MTP=10"), "1 Ten");
    EXPECT_EQ(t.Value("SELECT NAME FROM AMRMTP WHERE ID_MTP=2"), "Two");
    EXPECT_EQ(t.Value("SELECT NAME || ' ' || DESCRIPTION FROM AMRTCH WHERE ID_TCH=3"), "232 - MBUS (IEC 870) channel 3");
}

// A file that changed shape stops the synchronisation with an error that names
// it, and nothing of the run stays, not even the mediums synchronised first.
TEST(Un_DbLocalIniCheck, AFileThatChangedShapeLeavesTheDatabaseAsItWas) {
    // Each case swaps one piece of valid text for a bad one and names a fragment the error must
    // contain. The value type case includes the next section header because "$000D=0" alone would
    // say less about which entry is meant. In the duplicate name case both counters are called
    // Active Energy Total, and the error names $0008, the second of them.
    const struct {
        const char* name;
        std::string from, to;
        const char* message;
    } cases[] = {
        {"counter code not a number", "$0008=Active", "8x=Active", "section [Counters]: '8x'"},
        {"medium of a counter missing", "Medium=$0007", "Unit=$0007", "[Counter_$0008 Medium]"},
        {"scale with a comma", "MWh=1000;0", "MWh=1,5;0", "[Medium_$0007], unit MWh: '1,5'"},
        {"shift not a number", "K=1;-273.15", "K=1;minus", "unit K: 'minus'"},
        {"scale of zero", "MWh=1000;0", "MWh=0;0", "scale of 0"},
        {"value type not a number", "$000D=0\n[Selected]", "$000D=float\n[Selected]", "[ValueType $000D]"},
        {"counter name taken by another code", "Name=Temperature Inlet", "Name=Active Energy Total",
         "section [Counters], entry $0008 cannot be stored"},
        {"a unit name of 3 MB with a bad scale", "MWh=1000;0", std::string(3'000'000, 'U') + "=1,5;0",
         "unit UUUUUUUUUU"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDb t;
        // Runs before the snapshot, so whatever it stores belongs to the state that the failed
        // sync has to leave behind.
        SyncTechnologyTable(*t.db);
        const auto before = t.Snapshot();
        std::string mediums = kMediums, counters = kCounters;
        // The mediums text is searched first and the counters text is the fallback, so a case need
        // not say which file it damages.
        std::string& text = mediums.find(c.from) != std::string::npos ? mediums : counters;
        // Stops a case whose search text no longer occurs; replace would throw out_of_range for
        // npos.
        ASSERT_NE(text.find(c.from), std::string::npos);
        text.replace(text.find(c.from), c.from.size(), c.to);
        const fs::path dir = t.Files(mediums, counters, "[Meters]\n$0001=One\n");
        try {
            SyncDefinitionFiles(*t.db, dir);
            ADD_FAILURE() << "no error";
        } catch (const EDbLocalIniCheckError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.message), std::string::npos) << what.substr(0, 500);
            // The limit matters for the unit name of 3,000,000 characters: the message has to
            // shorten it and still identify the unit.
            EXPECT_LT(what.size(), 500u);
        }
        EXPECT_FALSE(t.db->InTransaction());
        EXPECT_EQ(t.Snapshot(), before);
    }
}

TEST(Un_DbLocalIniCheck, MissingFilesChangeNothing) {
    TempDb t;
    // An absent file is reported as "nothing changed" and not as an error, unlike a malformed one.
    EXPECT_FALSE(SyncMediumsDefinition(*t.db, t.folder / "none.rof"));
    EXPECT_FALSE(SyncCountersDefinition(*t.db, t.folder / "none.rof", t.folder / "none2.rof"));
    EXPECT_FALSE(SyncMeterTypesDefinition(*t.db, t.folder / "none.rof"));
    EXPECT_EQ(t.Value("SELECT COUNT(*) FROM AMRMDM"), "0");
}
