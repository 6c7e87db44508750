#include "host/engine/database/Un_DbLocalStruct.h"

#include "host/engine/database/Un_DbLocalConst.h"
#include "platform/Pl_IniFile.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace engine;

namespace {

// Owns a unique folder for one test. It is declared first in the tests that use it, so it is
// destroyed last, after the database connections declared below it have closed their files.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer and not
        // a literal. The result points into t, and path copies it before t goes out of scope.
        std::string t = (fs::temp_directory_path() / "dbstructXXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

// The expected layout, written down independently of the creation script.
// Column: "NAME TYPE", then "!" for NOT NULL and "#n" for key part n.
// Index: "NAME", then "u" for unique, then its columns; "~" marks NOCASE.
struct TExpected {
    // One table's entry. The columns are compared in order, so they must stand in the order of the
    // table definition; the indexes are compared as a set and may stand in any order.
    const char* table;
    std::vector<const char*> columns;
    std::vector<const char*> indexes;
};

// Built once on the first call and then shared. A change to the schema has to be repeated here by
// hand, since nothing in the list is taken from the script under test. Names are compared letter
// for letter, which includes SYCHANGED in AMRCND, where other tables have SYSCHANGED.
const std::vector<TExpected>& Expected() {
    static const std::vector<TExpected> e = {
        {"AMRMDM",
         {"ID_MDM INTEGER !#1", "NAME CHARACTER(63) !", "ID_VALTYPE SMALLINT !", "UNT_BASE CHARACTER(5)",
          "DESCRIPTION CHARACTER(127)", "SYSCHANGED TIMESTAMP !"},
         {"A_MDM_NAME u NAME", "I_MDM_VALTYPE ID_VALTYPE", "I_MDM_CHANGED SYSCHANGED"}},
        {"AMRUNT",
         {"ID_MDM INTEGER !#1", "UNT CHARACTER(5) !#2", "SCALE FLOAT !", "SHIFT FLOAT !", "SYSCHANGED TIMESTAMP !"},
         {"I_UNT_SCALE ID_MDM SCALE SHIFT", "I_UNT_CHANGED SYSCHANGED", "F_UNT_MDM ID_MDM"}},
        {"AMRCND",
         {"ID_CND SMALLINT !#1", "ID_MDM INTEGER !", "CODE CHARACTER(5) !", "NAME CHARACTER(63) !",
          "CAPTION CHARACTER(63)", "FLAG SMALLINT !", "SYCHANGED TIMESTAMP !", "UNT CHARACTER(5)", "SCALE FLOAT",
          "SHIFT FLOAT"},
         {"A_CND_CODE u CODE", "A_CND_NAME u NAME~", "I_CND_CHANGED SYCHANGED", "F_CND_MDM ID_MDM"}},
        {"AMRMTP",
         {"ID_MTP INTEGER !#1", "NAME CHARACTER(63) !", "DESCRIPTION CHARACTER(127)", "SYSCHANGED TIMESTAMP !"},
         {"A_MTP_NAME NAME", "I_MTP_CHANGED SYSCHANGED"}},
        {"AMRTCH",
         {"ID_TCH INTEGER !#1", "NAME CHARACTER(63) !", "DESCRIPTION CHARACTER(127)", "SYSCHANGED TIMESTAMP !"},
         {"I_TCH_NAME u NAME", "I_TCH_CHANGED SYSCHANGED"}},
        {"AMRMST",
         {"ID_MST INTEGER !#1", "SITE CHARACTER(15)", "SITENO CHARACTER(15)", "SITEMTR CHARACTER(8)",
          "SITECST CHARACTER(15)", "STREET CHARACTER(31)", "STREETNO1 CHARACTER(5)", "STREETNO2 CHARACTER(5)",
          "CSTNAM CHARACTER(31)", "CSTADD CHARACTER(31)", "SITELCT CHARACTER(138)", "SITERMK CHARACTER(128)",
          "ID_CHN INTEGER", "RMTVISIBLE BOOLEAN !", "ACTIVE BOOLEAN !", "ST_ERROR BOOLEAN", "MTR_INFO CHARACTER(127)",
          "RE_RMK CHARACTER(250)", "TOUR CHARACTER(31)", "TOURORD SMALLINT", "TOURVISIBLE BOOLEAN !",
          "ID_TCH INTEGER", "APP SMALLINT !", "SYSCHANGED TIMESTAMP !", "AC_DT TIMESTAMP", "AC_VALF FLOAT",
          "AC_UNT CHARACTER(5)", "AC_ADC FLOAT", "RE_MTR CHARACTER(8)", "RE_CST CHARACTER(15)", "RE_DT TIMESTAMP",
          "RE_VALF FLOAT", "ID_CND SMALLINT", "ID_RDH INTEGER"},
         {"I_MST_SITE SITE~", "I_MST_ACTIVE ACTIVE~", "I_MST_CHANGED SYSCHANGED", "I_MST_RMTVISIBLE RMTVISIBLE~",
          "I_MST_TOURVISIBLE TOURVISIBLE~", "I_MST_TOUR TOUR~ TOURORD", "F_MST_CHN ID_CHN", "I_MST_RE_DT RE_DT",
          "I_MST_CSTNAM CSTNAM~", "F_MST_RDH ID_RDH", "F_MST_ID_TCH ID_TCH", "F_MST_CND ID_CND"}},
        {"AMRMSTCNF",
         {"ID_MST INTEGER !#1", "PARAMTYPE SMALLINT !#2", "PARAMNO INTEGER !#3", "PARAMNAME CHARACTER(240) !",
          "PARAMVALUE CHARACTER(240)", "SYSCHANGED TIMESTAMP !"},
         {"A_MSTCNF_NAME u ID_MST PARAMTYPE PARAMNAME", "I_MSTCNF_CHANGED SYSCHANGED", "F_MSTCNF_MST ID_MST"}},
        {"AMRMSTINF",
         {"ID_MST INTEGER !#1", "NAME CHARACTER(240) !#2", "VALUE CHARACTER(240)", "SYSCHANGED TIMESTAMP !"},
         {"A_MSTINF_NAME u ID_MST NAME", "I_MSTINF_CHANGED SYSCHANGED", "F_MSTINF_MST ID_MST"}},
        {"AMRMSTMTP",
         {"ID_MSTMTP INTEGER !#1", "ID_MST INTEGER !", "ID_MTP INTEGER !", "SYSCHANGED TIMESTAMP !"},
         {"A_MSTMTP_MST_MTP u ID_MST ID_MTP", "I_MSTMTP_CHANGED SYSCHANGED", "F_MSTMTP_MTP ID_MTP",
          "F_MSTMTP_MST ID_MST"}},
        {"AMRMTR",
         {"ID_MTR INTEGER !#1", "ID_MSTMTP INTEGER", "RE_MTR CHARACTER(8) !", "RE_CST CHARACTER(15)",
          "DT_END TIMESTAMP", "SYSCHANGED TIMESTAMP !"},
         {"I_MTR_RE_MTR ID_MSTMTP RE_MTR RE_CST", "I_MTR_CHANGED SYSCHANGED", "I_MTR_DT_END ID_MSTMTP DT_END",
          "F_MTR_MSTMTP ID_MSTMTP"}},
        {"AMRCNT",
         {"ID_CNT INTEGER !#1", "ID_CND SMALLINT !", "ID_MSTMTP INTEGER !", "CNTORD SMALLINT !",
          "DESCRIPTION CHARACTER(127)", "DEVICENO INTEGER", "TARIFFNO INTEGER", "STORAGENO INTEGER",
          "ACTIVE BOOLEAN !", "SYSCHANGED TIMESTAMP !"},
         {"A_CNT_ORD u ID_MSTMTP CNTORD", "F_CNT_MSTMTP ID_MSTMTP", "F_CNT_CND ID_CND", "I_CNT_ACTIVE ACTIVE",
          "I_CNT_CHANGED SYSCHANGED"}},
        {"AMRRDH",
         {"ID_RDH INTEGER !#1", "ID_MTR INTEGER !", "RE_DT TIMESTAMP !", "SYSREAD BOOLEAN !",
          "SYSCHANGED TIMESTAMP !"},
         {"A_RDH_DT u ID_MTR RE_DT", "I_RDH_CHANGED SYSCHANGED", "I_RDH_READ SYSREAD", "F_RDH_MTR ID_MTR"}},
        {"AMRRDT",
         {"ID_RDH INTEGER !#1", "ID_CNT INTEGER !#2", "RE_VALF FLOAT", "RE_VALS CHARACTER(240) !"},
         {"F_RDT_CNT ID_CNT", "F_RDT_RDH ID_RDH"}},
        {"AMREVN",
         {"ID_EVN INTEGER !#1", "ID_OBJ_TYPE SMALLINT !", "ID_OBJ INTEGER", "KIND WORD", "CODE INTEGER",
          "DT_START TIMESTAMP !", "LAST_ATTEMPT TIMESTAMP !", "DT_END TIMESTAMP", "DESCRIPTION CHARACTER(250)",
          "LASTING SMALLINT", "SYSREAD BOOLEAN !"},
         {"I_EVN_OBJ ID_OBJ_TYPE ID_OBJ", "I_EVN_LAST LAST_ATTEMPT", "I_EVN_END DT_END"}},
        {"AMRCHN",
         {"ID_CHN INTEGER !#1", "NAME CHARACTER(63) !", "DESCRIPTION CHARACTER(127)", "DRIVER_ID INTEGER",
          "DRIVER CHARACTER(127)", "CHN_INFO CHARACTER(127)", "TYPE SMALLINT", "ACTIVE BOOLEAN !",
          "ST_ERROR BOOLEAN", "SYSCHANGED TIMESTAMP !"},
         {"I_CHN_ACTIVE ACTIVE~", "I_CHN_CHANGED SYSCHANGED"}},
        {"AMRCHNCNF",
         {"ID_CHN INTEGER !#1", "PARAMNO INTEGER !#2", "PARAMNAME CHARACTER(240) !", "PARAMVALUE CHARACTER(240)",
          "SYSCHANGED TIMESTAMP !"},
         {"A_CHNCNF_NAME u ID_CHN PARAMNAME", "I_CHNCNF_CHANGED SYSCHANGED", "F_CHNCNF_CHN ID_CHN"}},
        {"AMRRCV",
         {"ID_CHN INTEGER !#1", "NAME CHARACTER(63) !", "DESCRIPTION CHARACTER(127)", "AUTOSTART BOOLEAN !",
          "ENABLED BOOLEAN !", "LAST_RECEIVE TIMESTAMP", "LOG_FILENAME CHARACTER(250)", "GENERATE_EVENTS BOOLEAN !"},
         {"I_RCV_ENABLED ENABLED"}},
        {"AMRGRP",
         {"ID_GRP INTEGER !#1", "NAME CHARACTER(63) !", "DESCRIPTION CHARACTER(127)", "SYSCHANGED TIMESTAMP !"},
         {"A_GRP_NAME u NAME", "I_GRP_CHANGED SYSCHANGED"}},
        {"AMRGRPMST",
         {"ID_GRP INTEGER !#1", "ID_MST INTEGER !#2", "SYSCHANGED TIMESTAMP !"},
         {"F_GRMST_GRP ID_GRP", "F_GRPMST_MST ID_MST", "I_GRPMST_CHANGED SYSCHANGED"}},
        {"AMRCHR",
         {"ID_CHR INTEGER !#1", "NAME CHARACTER(63) !", "DESCRIPTION CHARACTER(127)", "KIND SMALLINT !",
          "RANGE_TYPE SMALLINT", "DT_FROM TIMESTAMP", "DT_TO TIMESTAMP", "ONLY_LAST BOOLEAN",
          "INCLUDE_NONREADED BOOLEAN", "SINGLELINE BOOLEAN", "RMTVISIBLE BOOLEAN !", "TOURVISIBLE BOOLEAN !",
          "MODE SMALLINT !"},
         {}},
        {"AMRCHRCND",
         {"ID_CHR INTEGER !#1", "ID_CND SMALLINT !#2", "CNDINDEX SMALLINT !"},
         {"F_CHRCND_CHR ID_CHR", "F_CHRCND_CND ID_CND", "F_CHRCND_CNDINDEX ID_CHR CNDINDEX"}},
        {"AMRCHROBJ", {"ID_CHR INTEGER !#1", "ID_OBJ INTEGER !#2"}, {}},
        {"AMRTSK",
         {"ID_TSK INTEGER !#1", "NAME CHARACTER(63) !", "DESCRIPTION CHARACTER(127)", "KIND SMALLINT",
          "READOUT_TYPE SMALLINT", "VAL_TYPE1 SMALLINT", "VAL_TYPE2 SMALLINT", "VAL_TYPE3 SMALLINT", "STATUS WORD !",
          "ENABLED BOOLEAN !", "NEXT_RUN TIMESTAMP !", "LAST_RUN TIMESTAMP", "MODE SMALLINT !"},
         {"I_TSK_ENABLED ENABLED", "I_TSK_NEXT NEXT_RUN", "I_TSK_KIND KIND"}},
        {"AMRTSKCNF",
         {"ID_TSK SMALLINT !#1", "PARAMNO SMALLINT !#2", "PARAMNAME CHARACTER(240) !", "PARAMVALUE CHARACTER(240)"},
         {"A_TSKCNF_NAME u ID_TSK PARAMNAME", "F_TSKCNF_TSK ID_TSK"}},
        {"AMRTSKMST",
         {"ID_TSK INTEGER !#1", "ID_MST INTEGER !#2", "STATUS SMALLINT", "RDT_STATUS SMALLINT",
          "RDT_STATUS_DESCRIPTION CHARACTER(63)"},
         {"F_TSKMST_TSK ID_TSK", "F_TSKMST_MST ID_MST"}},
        {"AMRTSKOBJ", {"ID_TSK INTEGER !#1", "ID_OBJ INTEGER !#2"}, {"F_TSKOBJ_TSK ID_TSK"}},
        {"AMRTH1",
         {"ID_MST INTEGER !#1", "TH_TYPE INTEGER !", "ID_CND SMALLINT !", "DESCRIPTION CHARACTER(127)",
          "ACTIVE BOOLEAN !"},
         {"F_TH1_CND ID_CND", "I_TH1_ACTIVE ACTIVE", "I_TH1_TYPE TH_TYPE", "F_TH1_MST ID_MST"}},
        {"AMRTH2",
         {"ID_MST INTEGER !#1", "VALUEX INTEGER !#2", "VALUE1 FLOAT", "VALUE2 FLOAT", "NAME CHARACTER(63)"},
         {"F_TH2_MST ID_MST"}},
        {"AMRPCH",
         {"ID_MST INTEGER !#1", "CH_TYPE SMALLINT !", "ID_CND SMALLINT !", "DESCRIPTION CHARACTER(127)",
          "VALUE1 FLOAT !", "VALUE2 FLOAT !", "PERIOD SMALLINT !", "ACTIVE BOOLEAN !"},
         {"F_PCH_MST ID_MST", "F_PCH_CND ID_CND"}},
    };
    return e;
}

// Splits at any run of whitespace, so extra spaces yield no empty words.
std::vector<std::string> Words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> w;
    for (std::string x; in >> x;) w.push_back(x);
    return w;
}

// The actual layout in the notation of TExpected.
std::vector<std::string> ActualColumns(SQLite::Database& db, const std::string& table) {
    // Rows arrive in table order, one for each column. A NOT NULL column that is second in the
    // primary key, such as UNT in AMRUNT, becomes "UNT CHARACTER(5) !#2"; a nullable column
    // outside the key gets no mark and no trailing space.
    std::vector<std::string> out;
    SQLite::Statement q(db, "SELECT name, type, \"notnull\", pk FROM pragma_table_info(?)");
    q.bind(1, table);
    while (q.executeStep()) {
        std::string c = q.getColumn(0).getString() + " " + q.getColumn(1).getString();
        std::string mark;
        if (q.getColumn(2).getInt()) mark += "!";
        // pk is 0 for a column outside the primary key and otherwise its position in the key,
        // counted from 1.
        if (q.getColumn(3).getInt()) mark += "#" + std::to_string(q.getColumn(3).getInt());
        if (!mark.empty()) c += " " + mark;
        out.push_back(c);
    }
    return out;
}

// Returns a set because the order in which SQLite lists indexes says nothing about the schema. For
// A_CND_NAME the text is "A_CND_NAME u NAME~": unique, on one column, with NOCASE.
std::set<std::string> ActualIndexes(SQLite::Database& db, const std::string& table) {
    std::set<std::string> out;
    // Origin 'c' keeps indexes made by CREATE INDEX and leaves out those SQLite makes itself for
    // PRIMARY KEY and UNIQUE constraints, which have no entry in Expected.
    SQLite::Statement list(db, "SELECT name, \"unique\" FROM pragma_index_list(?) WHERE origin='c'");
    list.bind(1, table);
    while (list.executeStep()) {
        const std::string name = list.getColumn(0).getString();
        std::string text = name + (list.getColumn(1).getInt() ? " u" : "");
        SQLite::Statement cols(db, "SELECT name, coll FROM pragma_index_xinfo(?) WHERE key=1 ORDER BY seqno");
        cols.bind(1, name);
        while (cols.executeStep())
            text += " " + cols.getColumn(0).getString() + (cols.getColumn(1).getString() == "NOCASE" ? "~" : "");
        out.insert(text);
    }
    return out;
}

// Reads the bytes unchanged, without newline translation. A file that can't be opened gives an
// empty string.
std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

// Compares the complete schema in both directions: the set of table names first, then the columns
// and indexes table by table. An extra table, column or index fails just as a missing one does.
TEST(DbLocalStruct, NewFolderGetsExactlyTheTablesColumnsAndIndexes) {
    TempDir dir;
    // Neither "new" nor "db" exists yet, so the call has to create the parent folder too.
    const fs::path folder = dir.path / "new" / "db";
    ASSERT_TRUE(CreateDatabaseStructure(folder));

    // Opens read-only by default, so a missing AMR.db throws here and is not created by the test
    // itself.
    SQLite::Database db(folder / "AMR.db");
    std::set<std::string> tables;
    // The sqlite_ filter removes internal tables such as sqlite_sequence, which SQLite adds for
    // AUTOINCREMENT keys.
    SQLite::Statement q(db, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'");
    while (q.executeStep()) tables.insert(q.getColumn(0).getString());
    // Both sides are sets, so the order of LocalTableNames is free.
    EXPECT_EQ(tables, std::set<std::string>(LocalTableNames.begin(), LocalTableNames.end()));
    // The loop below visits just the tables in Expected, so a forgotten entry would go unchecked.
    // A new table needs an entry there and a higher number here.
    ASSERT_EQ(Expected().size(), 29u);

    for (const auto& e : Expected()) {
        // Adds the table name to failures inside the loop. The checks use EXPECT, so one wrong
        // table doesn't hide the ones after it.
        SCOPED_TRACE(e.table);
        std::vector<std::string> want;
        for (auto c : e.columns) want.push_back(c);
        // Spacing of the notation: "NAME TYPE" or "NAME TYPE MARKS".
        for (auto& w : want) {
            // An entry must have at least a name and a type, as words[0] and words[1] are read
            // unchecked. The type must contain no space, because its second word would be taken
            // for the marks.
            auto words = Words(w);
            w = words[0] + " " + words[1] + (words.size() > 2 ? " " + words[2] : "");
        }
        // Vector comparison, so a column in the wrong position fails even if its definition is
        // right.
        EXPECT_EQ(ActualColumns(db, e.table), want);
        std::set<std::string> wantIdx;
        for (auto i : e.indexes) wantIdx.insert(i);
        EXPECT_EQ(ActualIndexes(db, e.table), wantIdx);
    }

    for (auto sub : {"log", "rdt", "evn", "pictures", "expset"}) EXPECT_TRUE(fs::is_directory(folder / sub)) << sub;
    EXPECT_TRUE(fs::exists(folder / "evn" / "archive.db"));
    EXPECT_TRUE(fs::exists(folder / "rdt" / "archive.db"));
    // The fallback 0 differs from the expected 1, so a missing file, section or key can't pass as
    // the right version.
    EXPECT_EQ(platform::TIniFile::Load(folder / "AMR.CFG").ReadInteger("Database", "Version", 0), 1);
}

// Inserts rows that leave out columns on purpose and reads back what the schema filled in, then
// checks key numbering and the unique name index of AMRCND.
TEST(DbLocalStruct, DefaultsAndAutoIncrementKeys) {
    TempDir dir;
    ASSERT_TRUE(CreateDatabaseStructure(dir.path));
    SQLite::Database db(dir.path / "AMR.db", SQLite::OPEN_READWRITE);
    // RMTVISIBLE, ACTIVE, TOURVISIBLE and APP are NOT NULL and not given here. Without a default
    // for each of them the insert itself would throw.
    db.exec("INSERT INTO AMRMST (SITE, SYSCHANGED) VALUES ('A', '2026-01-01 00:00:00.000')");
    SQLite::Statement q(db, "SELECT RMTVISIBLE, ACTIVE, ST_ERROR, TOURVISIBLE, APP FROM AMRMST");
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getInt(), 1);
    EXPECT_EQ(q.getColumn(1).getInt(), 0);
    EXPECT_EQ(q.getColumn(2).getInt(), 0);
    EXPECT_EQ(q.getColumn(3).getInt(), 0);
    EXPECT_EQ(q.getColumn(4).getInt(), -1);

    // Ids are never reused, even after the newest row is deleted.
    db.exec("INSERT INTO AMRGRP (NAME, SYSCHANGED) VALUES ('g1', '2026-01-01 00:00:00.000')");
    // Leaves the table empty. A plain rowid key would start again at 1 for the next row, whereas
    // AUTOINCREMENT remembers that g1 had 1 and gives g2 the id 2.
    db.exec("DELETE FROM AMRGRP");
    db.exec("INSERT INTO AMRGRP (NAME, SYSCHANGED) VALUES ('g2', '2026-01-01 00:00:00.000')");
    EXPECT_EQ(db.getLastInsertRowid(), 2);

    // SCALE and SHIFT are left out to get their defaults. The second insert further down has
    // another ID_CND and another CODE, so the name, equal except for case, is the one value that
    // can clash.
    db.exec("INSERT INTO AMRCND (ID_CND, ID_MDM, CODE, NAME, FLAG, SYCHANGED) "
            "VALUES (8, 1, 'AE', 'Active Energy Total', 0, '2026-01-01 00:00:00.000')");
    // Joining with NULL gives NULL, so one missing default would spoil the whole text. The
    // decimals show that the values are stored as reals: FLOAT columns have REAL affinity, so 1
    // reads back as 1.0.
    EXPECT_EQ(db.execAndGet("SELECT SCALE || '/' || SHIFT FROM AMRCND").getString(), "1.0/0.0");
    // The name index is case-insensitive and unique.
    EXPECT_THROW(db.exec("INSERT INTO AMRCND (ID_CND, ID_MDM, CODE, NAME, FLAG, SYCHANGED) "
                         "VALUES (9, 1, 'AE2', 'ACTIVE ENERGY TOTAL', 0, '2026-01-01 00:00:00.000')"),
                 SQLite::Exception);
}

// Runs creation four times on one folder: to make it, to restore a dropped table, to show that a
// row survives, and to show that the schema text stays the same. The ini file is changed after the
// first run and read at the end, so it has to survive the other three.
TEST(DbLocalStruct, RunningAgainChangesNothingAndCompletesAnEmptyHalfMadeDatabase) {
    TempDir dir;
    ASSERT_TRUE(CreateDatabaseStructure(dir.path));
    std::string schemaBefore;
    {
        SQLite::Database db(dir.path / "AMR.db", SQLite::OPEN_READWRITE);
        // Dropping the table also drops its indexes, so the next run has to restore both. The
        // inner block closes this connection before that run.
        db.exec("DROP TABLE AMRUNT");
    }
    platform::TIniFile cfg = platform::TIniFile::Load(dir.path / "AMR.CFG");
    // A setting that creation doesn't own. Writing the version again must not replace the whole
    // file, or this value would be lost.
    cfg.Write("Archive", "Days", "7");
    cfg.Save(dir.path / "AMR.CFG");

    ASSERT_TRUE(CreateDatabaseStructure(dir.path));
    SQLite::Database db(dir.path / "AMR.db", SQLite::OPEN_READWRITE);
    // Inserted after the repair and before the next run. The connection stays open from here on,
    // so the later calls work beside a second, idle connection.
    db.exec("INSERT INTO AMRGRP (NAME, SYSCHANGED) VALUES ('kept', '2026-01-01 00:00:00.000')");
    ASSERT_TRUE(CreateDatabaseStructure(dir.path));
    EXPECT_EQ(db.execAndGet("SELECT NAME FROM AMRGRP").getString(), "kept");
    EXPECT_TRUE(db.tableExists("AMRUNT"));
    // Sorted by name, so the text doesn't depend on the order of creation. Indexes that SQLite
    // makes for constraints have no sql text and are skipped.
    auto sql = [&] {
        std::string s;
        SQLite::Statement q(db, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY name");
        while (q.executeStep()) s += q.getColumn(0).getString() + ";";
        return s;
    };
    const std::string once = sql();
    ASSERT_TRUE(CreateDatabaseStructure(dir.path));
    EXPECT_EQ(sql(), once);
    cfg = platform::TIniFile::Load(dir.path / "AMR.CFG");
    EXPECT_EQ(cfg.ReadString("Archive", "Days", ""), "7");
    EXPECT_EQ(cfg.ReadInteger("Database", "Version", 0), 1);
}

// Indexes the earlier schema made COLLATE NOCASE on numbers and times.
const char* const kEarlierNoCaseIndexes[] = {
    "I_CND_CHANGED", "F_CND_MDM",    "I_EVN_OBJ",    "I_EVN_LAST",   "I_EVN_END",    "I_CHN_CHANGED", "F_CHNCNF_CHN",
    "I_MST_CHANGED", "I_MST_TOUR",   "F_MST_CHN",    "I_MST_RE_DT",  "F_MST_RDH",    "F_MST_ID_TCH",  "F_MST_CND",
    "F_MSTCNF_MST",  "F_MSTINF_MST", "F_MSTMTP_MST", "F_MTR_MSTMTP", "F_PCH_MST",    "F_PCH_CND",     "A_RDH_DT",
    "F_RDH_MTR",     "F_TH1_MST",    "F_TH2_MST"};

// Makes the index anew with every column COLLATE NOCASE, as the earlier schema had it.
void MakeNoCase(SQLite::Database& db, const std::string& index) {
    // The LIKE yields 1 or 0 and tells from the stored statement whether the index was unique,
    // which must be known before the index is dropped.
    SQLite::Statement info(db, "SELECT tbl_name, sql LIKE 'CREATE UNIQUE%' FROM sqlite_master WHERE name=?");
    info.bind(1, index);
    // In a helper, ASSERT leaves the helper and not the test. The caller goes on with the next
    // index, and the message names the one that wasn't found.
    ASSERT_TRUE(info.executeStep()) << index;
    std::string columns;
    SQLite::Statement cols(db, "SELECT name FROM pragma_index_xinfo(?) WHERE key=1 ORDER BY seqno");
    cols.bind(1, index);
    while (cols.executeStep()) columns += (columns.empty() ? "" : ", ") + cols.getColumn(0).getString() + " COLLATE NOCASE";
    // Table name and uniqueness are copied out before the reset below, after which the row can no
    // longer be read.
    const std::string table = info.getColumn(0).getString();
    const bool unique = info.getColumn(1).getInt() != 0;
    // info has been stepped once and still counts as a running read. SQLite refuses DROP INDEX
    // while a statement on the connection is active, so it has to be reset first. cols has run to
    // its end and doesn't block.
    info.reset();
    db.exec("DROP INDEX " + index);
    // For A_RDH_DT this gives CREATE UNIQUE INDEX A_RDH_DT ON AMRRDH (ID_MTR COLLATE NOCASE, RE_DT
    // COLLATE NOCASE).
    db.exec(std::string(unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + index + " ON " + table + " (" + columns + ")");
}

// Gives one "name: sql" entry per object, sorted by name and ended by a newline. The upgrade test
// relies on this form when it finds and replaces a single entry.
std::string SchemaSql(SQLite::Database& db) {
    std::string s;
    SQLite::Statement q(db, "SELECT name, sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY name");
    while (q.executeStep()) s += q.getColumn(0).getString() + ": " + q.getColumn(1).getString() + "\n";
    return s;
}

// Makes two equal folders and turns one back to the earlier index definitions, in AMR.db and in
// both archive files. After PrepareDatabaseStructure its schema text must match the fresh folder's
// except for one index that was altered on purpose. Rows and unique rules must survive, and a
// second run must change nothing.
TEST(DbLocalStruct, AnEarlierSchemasNoCaseIndexesAreMadeAnewOnceWithTheirRows) {
    TempDir dir;
    const fs::path fresh = dir.path / "fresh", earlier = dir.path / "earlier";
    ASSERT_TRUE(CreateDatabaseStructure(fresh));
    ASSERT_TRUE(CreateDatabaseStructure(earlier));
    {
        SQLite::Database db(earlier / "AMR.db", SQLite::OPEN_READWRITE);
        // The three rows are distinct as pairs of ID_MTR and RE_DT, though each value alone
        // repeats. The unique index A_RDH_DT can therefore be rebuilt over them, and the checks
        // below count and repeat these pairs.
        db.exec("INSERT INTO AMRRDH (ID_MTR, RE_DT, SYSCHANGED) VALUES (1, '2026-01-01 00:00:00.000', ''), "
                "(1, '2026-01-02 00:00:00.000', ''), (2, '2026-01-01 00:00:00.000', '')");
        for (const char* index : kEarlierNoCaseIndexes) MakeNoCase(db, index);
        // An index that differs in more than its collation is the database check's to find.
        db.exec("DROP INDEX F_MST_CND; CREATE INDEX F_MST_CND ON AMRMST (ID_TCH COLLATE NOCASE)");
    }
    {
        // Day tables of the archive files as the earlier schema made them.
        SQLite::Database rdt(earlier / "rdt" / "archive.db", SQLite::OPEN_READWRITE);
        // The index names carry the table name as a prefix, because index names must be unique
        // within a database file. I_RDH_READ has no NOCASE, so it covers the case of an index that
        // is already right.
        rdt.exec("CREATE TABLE AMRRDH20260101 (ID_RDH INTEGER NOT NULL PRIMARY KEY, ID_MTR INTEGER NOT NULL, "
                 "RE_DT TIMESTAMP NOT NULL, SYSREAD BOOLEAN NOT NULL DEFAULT 0, SYSCHANGED TIMESTAMP NOT NULL);"
                 "CREATE UNIQUE INDEX AMRRDH20260101_A_RDH_DT ON AMRRDH20260101 (ID_MTR COLLATE NOCASE, "
                 "RE_DT COLLATE NOCASE);"
                 "CREATE INDEX AMRRDH20260101_I_RDH_READ ON AMRRDH20260101 (SYSREAD);"
                 "CREATE INDEX AMRRDH20260101_F_RDH_MTR ON AMRRDH20260101 (ID_MTR COLLATE NOCASE);"
                 "INSERT INTO AMRRDH20260101 VALUES (7, 1, '2026-01-01 00:00:00.000', 0, '')");
        SQLite::Database evn(earlier / "evn" / "archive.db", SQLite::OPEN_READWRITE);
        // A shortened table with just the key and the columns its two indexes use.
        evn.exec("CREATE TABLE AMREVN20260101 (ID_EVN INTEGER NOT NULL PRIMARY KEY, ID_OBJ_TYPE SMALLINT NOT NULL, "
                 "ID_OBJ INTEGER, DT_END TIMESTAMP);"
                 "CREATE INDEX AMREVN20260101_I_EVN_OBJ ON AMREVN20260101 (ID_OBJ_TYPE COLLATE NOCASE, "
                 "ID_OBJ COLLATE NOCASE);"
                 "CREATE INDEX AMREVN20260101_I_EVN_END ON AMREVN20260101 (DT_END COLLATE NOCASE)");
    }
    // One call has to deal with AMR.db and both archive files. The connections used for the setup
    // were closed at the end of their blocks.
    EXPECT_EQ(PrepareDatabaseStructure(earlier), TDatabaseFolderState::Opened);

    SQLite::Database db(earlier / "AMR.db", SQLite::OPEN_READWRITE);
    SQLite::Database want(fresh / "AMR.db", SQLite::OPEN_READONLY);
    // The index was moved from ID_CND to ID_TCH above, so it differs in its column as well as its
    // collation. It has to stay exactly as it is, NOCASE included.
    const std::string left = "F_MST_CND: CREATE INDEX F_MST_CND ON AMRMST (ID_TCH COLLATE NOCASE)\n";
    std::string wantSql = SchemaSql(want);
    // The search text includes the colon and space, so it meets the start of the entry and not the
    // index name inside the statement.
    const auto at = wantSql.find("F_MST_CND: ");
    ASSERT_NE(at, std::string::npos);
    // The length runs from the start of the entry through its newline, hence the + 1. The
    // replacement brings its own newline, so the entries after it stay intact.
    wantSql.replace(at, wantSql.find('\n', at) + 1 - at, left);
    // Compares the stored statements letter for letter, so a rebuilt index must have the same
    // wording as one in a new database. Its new place in sqlite_master doesn't matter, since the
    // text is sorted by name.
    EXPECT_EQ(SchemaSql(db), wantSql);
    // INDEXED BY makes the statement fail if that index can't be used, so the count really goes
    // through the rebuilt index. Two of the three rows have ID_MTR 1.
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM AMRRDH INDEXED BY A_RDH_DT WHERE ID_MTR=1").getInt(), 2);
    // Repeats the third row's pair. It is refused only if the index was made anew as unique.
    EXPECT_THROW(db.exec("INSERT INTO AMRRDH (ID_MTR, RE_DT, SYSCHANGED) VALUES (2, '2026-01-01 00:00:00.000', '')"),
                 SQLite::Exception);
    // Returns the single row "ok" when, among other things, the index entries agree with the table
    // rows.
    EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");

    SQLite::Database rdt(earlier / "rdt" / "archive.db", SQLite::OPEN_READWRITE);
    SQLite::Database evn(earlier / "evn" / "archive.db", SQLite::OPEN_READONLY);
    // The missing "~" shows that NOCASE is gone, while "u", the prefixed names and the column
    // order are kept.
    EXPECT_EQ(ActualIndexes(rdt, "AMRRDH20260101"),
              (std::set<std::string>{"AMRRDH20260101_A_RDH_DT u ID_MTR RE_DT", "AMRRDH20260101_I_RDH_READ SYSREAD",
                                     "AMRRDH20260101_F_RDH_MTR ID_MTR"}));
    EXPECT_EQ(ActualIndexes(evn, "AMREVN20260101"),
              (std::set<std::string>{"AMREVN20260101_I_EVN_OBJ ID_OBJ_TYPE ID_OBJ", "AMREVN20260101_I_EVN_END DT_END"}));
    EXPECT_EQ(rdt.execAndGet("SELECT ID_RDH FROM AMRRDH20260101 WHERE ID_MTR=1").getInt(), 7);
    // The id 8 is new, so the pair already held by row 7 is what causes the refusal.
    EXPECT_THROW(rdt.exec("INSERT INTO AMRRDH20260101 VALUES (8, 1, '2026-01-01 00:00:00.000', 0, '')"),
                 SQLite::Exception);

    const std::string once = SchemaSql(db) + SchemaSql(rdt) + SchemaSql(evn);
    // The three connections stay open during this second run. Any index dropped and made again
    // with other wording would show in the joined text.
    EXPECT_EQ(PrepareDatabaseStructure(earlier), TDatabaseFolderState::Opened);
    EXPECT_EQ(SchemaSql(db) + SchemaSql(rdt) + SchemaSql(evn), once);
}

// Takes one folder through the stages missing, empty, ini file only, text file as AMR.db, SQLite
// file with another table, and finally a complete database. The stages build on each other, so
// their order matters.
TEST(DbLocalStruct, RecognisesFoldersThatAreNoDatabase) {
    TempDir dir;
    EXPECT_FALSE(IsDatabaseFolder(dir.path / "missing"));
    EXPECT_FALSE(IsDatabaseFolder(dir.path));

    // Only the ini file: no database, and checking creates nothing.
    WriteDatabaseVersion(dir.path);
    EXPECT_FALSE(IsDatabaseFolder(dir.path));
    // SQLite makes a new file if it is opened with the create flag, so a check that opened it that
    // way would leave an AMR.db behind.
    EXPECT_FALSE(fs::exists(dir.path / "AMR.db"));

    // A foreign file under the database's name.
    std::ofstream(dir.path / "AMR.db") << "this is not a database file at all, just some text\n";
    // The temporary stream above is destroyed at the end of its statement, so the text is already
    // on disk when the folder is checked.
    EXPECT_FALSE(IsDatabaseFolder(dir.path));
    EXPECT_EQ(ReadFile(dir.path / "AMR.db"), "this is not a database file at all, just some text\n");
    // A file that isn't SQLite is reported by the return value and not by an exception.
    EXPECT_FALSE(CreateDatabaseStructure(dir.path));

    // An SQLite file with other tables only.
    fs::remove(dir.path / "AMR.db");
    { SQLite::Database(dir.path / "AMR.db", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE).exec("CREATE TABLE X (A)"); }
    // A valid SQLite file is not enough; the folder counts as a database by the tables found in
    // it.
    EXPECT_FALSE(IsDatabaseFolder(dir.path));
    EXPECT_FALSE(FolderHasTable(dir.path, "AMRCHN"));

    // Unlike the text file, an SQLite file that holds just the table X is accepted and completed.
    ASSERT_TRUE(CreateDatabaseStructure(dir.path));
    EXPECT_TRUE(IsDatabaseFolder(dir.path));
    EXPECT_TRUE(FolderHasTable(dir.path, "AMRCHN"));
}

TEST(DbLocalStruct, TableScriptRejectsUnknownNames) {
    EXPECT_FALSE(TableScript("AMRMST").empty());
    // The argument starts with a known table name and is still refused, so a matching beginning
    // does not suffice.
    EXPECT_THROW(TableScript("AMRMST; DROP TABLE AMRCNT"), EDbLocalStructError);
}
