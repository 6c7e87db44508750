/*
 * Prepares a folder as a local SQLite database: the main file with its tables, the subfolders, one
 * archive file per archive schema and the version entry in the ini file. PrepareDatabaseStructure
 * runs these steps in that order, so a refused main file stops the work before the subfolders
 * exist, and the archives find theirs ready. The script in kTables is executed on the real file
 * and also in memory, which shows how each index should look. Existing indexes are compared with
 * that picture and rebuilt where only the collation differs. In these steps an SQLite failure
 * becomes an EDbLocalStructError naming the file.
 */
#include "host/engine/database/Un_DbLocalStruct.h"

#include "host/engine/database/Un_DbLocalConst.h"
#include "platform/Pl_IniFile.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <functional>
#include <system_error>

namespace engine {

namespace fs = std::filesystem;

namespace {

// A script must create its table first and the indexes after it, since the statements run in
// order. SplitStatements cuts at each semicolon, so none may stand inside a literal or a trigger
// body, and SchemaIndexes finds index names by the exact text "INDEX IF NOT EXISTS ". Because of
// IF NOT EXISTS, a changed column list reaches new tables only; a table already in a file keeps
// its old columns.
struct TTableText {
    // Must equal an entry of LocalTableNames exactly. A name in that list without a script here
    // would still be missing after the script has run, and PrepareMainFile would refuse the file
    // once it held rows.
    std::string_view name;
    std::string_view sql;  // statements separated by ";"
};

// In creation order. Column order, names, keys and index names are part of
// the stored format that every other unit and every old database relies on.
constexpr TTableText kTables[] = {
    {"AMRCND", R"(
CREATE TABLE IF NOT EXISTS AMRCND (
  ID_CND SMALLINT NOT NULL PRIMARY KEY,
  ID_MDM INTEGER NOT NULL,
  CODE CHARACTER(5) NOT NULL,
  NAME CHARACTER(63) NOT NULL,
  CAPTION CHARACTER(63),
  FLAG SMALLINT NOT NULL,
  SYCHANGED TIMESTAMP NOT NULL,
  UNT CHARACTER(5),
  SCALE FLOAT DEFAULT 1,
  SHIFT FLOAT DEFAULT 0);
CREATE UNIQUE INDEX IF NOT EXISTS A_CND_CODE ON AMRCND (CODE);
CREATE UNIQUE INDEX IF NOT EXISTS A_CND_NAME ON AMRCND (NAME COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS I_CND_CHANGED ON AMRCND (SYCHANGED);
CREATE INDEX IF NOT EXISTS F_CND_MDM ON AMRCND (ID_MDM))"},

    {"AMRCNT", R"(
CREATE TABLE IF NOT EXISTS AMRCNT (
  ID_CNT INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  ID_CND SMALLINT NOT NULL,
  ID_MSTMTP INTEGER NOT NULL,
  CNTORD SMALLINT NOT NULL,
  DESCRIPTION CHARACTER(127),
  DEVICENO INTEGER,
  TARIFFNO INTEGER,
  STORAGENO INTEGER,
  ACTIVE BOOLEAN NOT NULL,
  SYSCHANGED TIMESTAMP NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS A_CNT_ORD ON AMRCNT (ID_MSTMTP, CNTORD);
CREATE INDEX IF NOT EXISTS F_CNT_MSTMTP ON AMRCNT (ID_MSTMTP);
CREATE INDEX IF NOT EXISTS F_CNT_CND ON AMRCNT (ID_CND);
CREATE INDEX IF NOT EXISTS I_CNT_ACTIVE ON AMRCNT (ACTIVE);
CREATE INDEX IF NOT EXISTS I_CNT_CHANGED ON AMRCNT (SYSCHANGED))"},

    {"AMREVN", R"(
CREATE TABLE IF NOT EXISTS AMREVN (
  ID_EVN INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  ID_OBJ_TYPE SMALLINT NOT NULL,
  ID_OBJ INTEGER,
  KIND WORD,
  CODE INTEGER,
  DT_START TIMESTAMP NOT NULL,
  LAST_ATTEMPT TIMESTAMP NOT NULL,
  DT_END TIMESTAMP,
  DESCRIPTION CHARACTER(250),
  LASTING SMALLINT,
  SYSREAD BOOLEAN NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS I_EVN_OBJ ON AMREVN (ID_OBJ_TYPE, ID_OBJ);
CREATE INDEX IF NOT EXISTS I_EVN_LAST ON AMREVN (LAST_ATTEMPT);
CREATE INDEX IF NOT EXISTS I_EVN_END ON AMREVN (DT_END))"},

    {"AMRGRP", R"(
CREATE TABLE IF NOT EXISTS AMRGRP (
  ID_GRP INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  NAME CHARACTER(63) NOT NULL,
  DESCRIPTION CHARACTER(127),
  SYSCHANGED TIMESTAMP NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS A_GRP_NAME ON AMRGRP (NAME);
CREATE INDEX IF NOT EXISTS I_GRP_CHANGED ON AMRGRP (SYSCHANGED))"},

    {"AMRGRPMST", R"(
CREATE TABLE IF NOT EXISTS AMRGRPMST (
  ID_GRP INTEGER NOT NULL,
  ID_MST INTEGER NOT NULL,
  SYSCHANGED TIMESTAMP NOT NULL,
  PRIMARY KEY (ID_GRP, ID_MST));
CREATE INDEX IF NOT EXISTS F_GRMST_GRP ON AMRGRPMST (ID_GRP);
CREATE INDEX IF NOT EXISTS F_GRPMST_MST ON AMRGRPMST (ID_MST);
CREATE INDEX IF NOT EXISTS I_GRPMST_CHANGED ON AMRGRPMST (SYSCHANGED))"},

    {"AMRCHN", R"(
CREATE TABLE IF NOT EXISTS AMRCHN (
  ID_CHN INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  NAME CHARACTER(63) NOT NULL,
  DESCRIPTION CHARACTER(127),
  DRIVER_ID INTEGER,
  DRIVER CHARACTER(127),
  CHN_INFO CHARACTER(127),
  TYPE SMALLINT,
  ACTIVE BOOLEAN NOT NULL DEFAULT 0,
  ST_ERROR BOOLEAN DEFAULT 0,
  SYSCHANGED TIMESTAMP NOT NULL);
CREATE INDEX IF NOT EXISTS I_CHN_ACTIVE ON AMRCHN (ACTIVE COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS I_CHN_CHANGED ON AMRCHN (SYSCHANGED))"},

    {"AMRCHNCNF", R"(
CREATE TABLE IF NOT EXISTS AMRCHNCNF (
  ID_CHN INTEGER NOT NULL,
  PARAMNO INTEGER NOT NULL,
  PARAMNAME CHARACTER(240) NOT NULL,
  PARAMVALUE CHARACTER(240),
  SYSCHANGED TIMESTAMP NOT NULL,
  PRIMARY KEY (ID_CHN, PARAMNO));
CREATE UNIQUE INDEX IF NOT EXISTS A_CHNCNF_NAME ON AMRCHNCNF (ID_CHN, PARAMNAME);
CREATE INDEX IF NOT EXISTS I_CHNCNF_CHANGED ON AMRCHNCNF (SYSCHANGED);
CREATE INDEX IF NOT EXISTS F_CHNCNF_CHN ON AMRCHNCNF (ID_CHN))"},

    {"AMRCHR", R"(
CREATE TABLE IF NOT EXISTS AMRCHR (
  ID_CHR INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  NAME CHARACTER(63) NOT NULL,
  DESCRIPTION CHARACTER(127),
  KIND SMALLINT NOT NULL,
  RANGE_TYPE SMALLINT,
  DT_FROM TIMESTAMP,
  DT_TO TIMESTAMP,
  ONLY_LAST BOOLEAN,
  INCLUDE_NONREADED BOOLEAN,
  SINGLELINE BOOLEAN,
  RMTVISIBLE BOOLEAN NOT NULL DEFAULT 0,
  TOURVISIBLE BOOLEAN NOT NULL DEFAULT 0,
  MODE SMALLINT NOT NULL))"},

    {"AMRCHRCND", R"(
CREATE TABLE IF NOT EXISTS AMRCHRCND (
  ID_CHR INTEGER NOT NULL,
  ID_CND SMALLINT NOT NULL,
  CNDINDEX SMALLINT NOT NULL,
  PRIMARY KEY (ID_CHR, ID_CND));
CREATE INDEX IF NOT EXISTS F_CHRCND_CHR ON AMRCHRCND (ID_CHR);
CREATE INDEX IF NOT EXISTS F_CHRCND_CND ON AMRCHRCND (ID_CND);
CREATE INDEX IF NOT EXISTS F_CHRCND_CNDINDEX ON AMRCHRCND (ID_CHR, CNDINDEX))"},

    {"AMRCHROBJ", R"(
CREATE TABLE IF NOT EXISTS AMRCHROBJ (
  ID_CHR INTEGER NOT NULL,
  ID_OBJ INTEGER NOT NULL,
  PRIMARY KEY (ID_CHR, ID_OBJ)))"},

    {"AMRMDM", R"(
CREATE TABLE IF NOT EXISTS AMRMDM (
  ID_MDM INTEGER NOT NULL PRIMARY KEY,
  NAME CHARACTER(63) NOT NULL,
  ID_VALTYPE SMALLINT NOT NULL,
  UNT_BASE CHARACTER(5),
  DESCRIPTION CHARACTER(127),
  SYSCHANGED TIMESTAMP NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS A_MDM_NAME ON AMRMDM (NAME);
CREATE INDEX IF NOT EXISTS I_MDM_VALTYPE ON AMRMDM (ID_VALTYPE);
CREATE INDEX IF NOT EXISTS I_MDM_CHANGED ON AMRMDM (SYSCHANGED))"},

    {"AMRMST", R"(
CREATE TABLE IF NOT EXISTS AMRMST (
  ID_MST INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  SITE CHARACTER(15),
  SITENO CHARACTER(15),
  SITEMTR CHARACTER(8),
  SITECST CHARACTER(15),
  STREET CHARACTER(31),
  STREETNO1 CHARACTER(5),
  STREETNO2 CHARACTER(5),
  CSTNAM CHARACTER(31),
  CSTADD CHARACTER(31),
  SITELCT CHARACTER(138),
  SITERMK CHARACTER(128),
  ID_CHN INTEGER,
  RMTVISIBLE BOOLEAN NOT NULL DEFAULT 1,
  ACTIVE BOOLEAN NOT NULL DEFAULT 0,
  ST_ERROR BOOLEAN DEFAULT 0,
  MTR_INFO CHARACTER(127),
  RE_RMK CHARACTER(250),
  TOUR CHARACTER(31),
  TOURORD SMALLINT,
  TOURVISIBLE BOOLEAN NOT NULL DEFAULT 0,
  ID_TCH INTEGER,
  APP SMALLINT NOT NULL DEFAULT -1,
  SYSCHANGED TIMESTAMP NOT NULL,
  AC_DT TIMESTAMP,
  AC_VALF FLOAT,
  AC_UNT CHARACTER(5),
  AC_ADC FLOAT,
  RE_MTR CHARACTER(8),
  RE_CST CHARACTER(15),
  RE_DT TIMESTAMP,
  RE_VALF FLOAT,
  ID_CND SMALLINT,
  ID_RDH INTEGER);
CREATE INDEX IF NOT EXISTS I_MST_SITE ON AMRMST (SITE COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS I_MST_ACTIVE ON AMRMST (ACTIVE COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS I_MST_CHANGED ON AMRMST (SYSCHANGED);
CREATE INDEX IF NOT EXISTS I_MST_RMTVISIBLE ON AMRMST (RMTVISIBLE COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS I_MST_TOURVISIBLE ON AMRMST (TOURVISIBLE COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS I_MST_TOUR ON AMRMST (TOUR COLLATE NOCASE, TOURORD);
CREATE INDEX IF NOT EXISTS F_MST_CHN ON AMRMST (ID_CHN);
CREATE INDEX IF NOT EXISTS I_MST_RE_DT ON AMRMST (RE_DT);
CREATE INDEX IF NOT EXISTS I_MST_CSTNAM ON AMRMST (CSTNAM COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS F_MST_RDH ON AMRMST (ID_RDH);
CREATE INDEX IF NOT EXISTS F_MST_ID_TCH ON AMRMST (ID_TCH);
CREATE INDEX IF NOT EXISTS F_MST_CND ON AMRMST (ID_CND))"},

    {"AMRMSTCNF", R"(
CREATE TABLE IF NOT EXISTS AMRMSTCNF (
  ID_MST INTEGER NOT NULL,
  PARAMTYPE SMALLINT NOT NULL,
  PARAMNO INTEGER NOT NULL,
  PARAMNAME CHARACTER(240) NOT NULL,
  PARAMVALUE CHARACTER(240),
  SYSCHANGED TIMESTAMP NOT NULL,
  PRIMARY KEY (ID_MST, PARAMTYPE, PARAMNO));
CREATE UNIQUE INDEX IF NOT EXISTS A_MSTCNF_NAME ON AMRMSTCNF (ID_MST, PARAMTYPE, PARAMNAME);
CREATE INDEX IF NOT EXISTS I_MSTCNF_CHANGED ON AMRMSTCNF (SYSCHANGED);
CREATE INDEX IF NOT EXISTS F_MSTCNF_MST ON AMRMSTCNF (ID_MST))"},

    {"AMRMSTINF", R"(
CREATE TABLE IF NOT EXISTS AMRMSTINF (
  ID_MST INTEGER NOT NULL,
  NAME CHARACTER(240) NOT NULL,
  VALUE CHARACTER(240),
  SYSCHANGED TIMESTAMP NOT NULL,
  PRIMARY KEY (ID_MST, NAME));
CREATE UNIQUE INDEX IF NOT EXISTS A_MSTINF_NAME ON AMRMSTINF (ID_MST, NAME);
CREATE INDEX IF NOT EXISTS I_MSTINF_CHANGED ON AMRMSTINF (SYSCHANGED);
CREATE INDEX IF NOT EXISTS F_MSTINF_MST ON AMRMSTINF (ID_MST))"},

    {"AMRMSTMTP", R"(
CREATE TABLE IF NOT EXISTS AMRMSTMTP (
  ID_MSTMTP INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  ID_MST INTEGER NOT NULL,
  ID_MTP INTEGER NOT NULL,
  SYSCHANGED TIMESTAMP NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS A_MSTMTP_MST_MTP ON AMRMSTMTP (ID_MST, ID_MTP);
CREATE INDEX IF NOT EXISTS I_MSTMTP_CHANGED ON AMRMSTMTP (SYSCHANGED);
CREATE INDEX IF NOT EXISTS F_MSTMTP_MTP ON AMRMSTMTP (ID_MTP);
CREATE INDEX IF NOT EXISTS F_MSTMTP_MST ON AMRMSTMTP (ID_MST))"},

    {"AMRMTP", R"(
CREATE TABLE IF NOT EXISTS AMRMTP (
  ID_MTP INTEGER NOT NULL PRIMARY KEY,
  NAME CHARACTER(63) NOT NULL,
  DESCRIPTION CHARACTER(127),
  SYSCHANGED TIMESTAMP NOT NULL);
CREATE INDEX IF NOT EXISTS A_MTP_NAME ON AMRMTP (NAME);
CREATE INDEX IF NOT EXISTS I_MTP_CHANGED ON AMRMTP (SYSCHANGED))"},

    {"AMRMTR", R"(
CREATE TABLE IF NOT EXISTS AMRMTR (
  ID_MTR INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  ID_MSTMTP INTEGER,
  RE_MTR CHARACTER(8) NOT NULL,
  RE_CST CHARACTER(15),
  DT_END TIMESTAMP,
  SYSCHANGED TIMESTAMP NOT NULL);
CREATE INDEX IF NOT EXISTS I_MTR_RE_MTR ON AMRMTR (ID_MSTMTP, RE_MTR, RE_CST);
CREATE INDEX IF NOT EXISTS I_MTR_CHANGED ON AMRMTR (SYSCHANGED);
CREATE INDEX IF NOT EXISTS I_MTR_DT_END ON AMRMTR (ID_MSTMTP, DT_END);
CREATE INDEX IF NOT EXISTS F_MTR_MSTMTP ON AMRMTR (ID_MSTMTP))"},

    {"AMRPCH", R"(
CREATE TABLE IF NOT EXISTS AMRPCH (
  ID_MST INTEGER NOT NULL PRIMARY KEY,
  CH_TYPE SMALLINT NOT NULL,
  ID_CND SMALLINT NOT NULL,
  DESCRIPTION CHARACTER(127),
  VALUE1 FLOAT NOT NULL,
  VALUE2 FLOAT NOT NULL,
  PERIOD SMALLINT NOT NULL,
  ACTIVE BOOLEAN NOT NULL);
CREATE INDEX IF NOT EXISTS F_PCH_MST ON AMRPCH (ID_MST);
CREATE INDEX IF NOT EXISTS F_PCH_CND ON AMRPCH (ID_CND))"},

    {"AMRRCV", R"(
CREATE TABLE IF NOT EXISTS AMRRCV (
  ID_CHN INTEGER NOT NULL PRIMARY KEY,
  NAME CHARACTER(63) NOT NULL,
  DESCRIPTION CHARACTER(127),
  AUTOSTART BOOLEAN NOT NULL DEFAULT 0,
  ENABLED BOOLEAN NOT NULL DEFAULT 0,
  LAST_RECEIVE TIMESTAMP,
  LOG_FILENAME CHARACTER(250),
  GENERATE_EVENTS BOOLEAN NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS I_RCV_ENABLED ON AMRRCV (ENABLED))"},

    {"AMRRDH", R"(
CREATE TABLE IF NOT EXISTS AMRRDH (
  ID_RDH INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  ID_MTR INTEGER NOT NULL,
  RE_DT TIMESTAMP NOT NULL,
  SYSREAD BOOLEAN NOT NULL DEFAULT 0,
  SYSCHANGED TIMESTAMP NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS A_RDH_DT ON AMRRDH (ID_MTR, RE_DT);
CREATE INDEX IF NOT EXISTS I_RDH_CHANGED ON AMRRDH (SYSCHANGED);
CREATE INDEX IF NOT EXISTS I_RDH_READ ON AMRRDH (SYSREAD);
CREATE INDEX IF NOT EXISTS F_RDH_MTR ON AMRRDH (ID_MTR))"},

    {"AMRRDT", R"(
CREATE TABLE IF NOT EXISTS AMRRDT (
  ID_RDH INTEGER NOT NULL,
  ID_CNT INTEGER NOT NULL,
  RE_VALF FLOAT,
  RE_VALS CHARACTER(240) NOT NULL,
  PRIMARY KEY (ID_RDH, ID_CNT));
CREATE INDEX IF NOT EXISTS F_RDT_CNT ON AMRRDT (ID_CNT);
CREATE INDEX IF NOT EXISTS F_RDT_RDH ON AMRRDT (ID_RDH))"},

    {"AMRTCH", R"(
CREATE TABLE IF NOT EXISTS AMRTCH (
  ID_TCH INTEGER NOT NULL PRIMARY KEY,
  NAME CHARACTER(63) NOT NULL,
  DESCRIPTION CHARACTER(127),
  SYSCHANGED TIMESTAMP NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS I_TCH_NAME ON AMRTCH (NAME);
CREATE INDEX IF NOT EXISTS I_TCH_CHANGED ON AMRTCH (SYSCHANGED))"},

    {"AMRTH1", R"(
CREATE TABLE IF NOT EXISTS AMRTH1 (
  ID_MST INTEGER NOT NULL PRIMARY KEY,
  TH_TYPE INTEGER NOT NULL,
  ID_CND SMALLINT NOT NULL,
  DESCRIPTION CHARACTER(127),
  ACTIVE BOOLEAN NOT NULL);
CREATE INDEX IF NOT EXISTS F_TH1_CND ON AMRTH1 (ID_CND);
CREATE INDEX IF NOT EXISTS I_TH1_ACTIVE ON AMRTH1 (ACTIVE);
CREATE INDEX IF NOT EXISTS I_TH1_TYPE ON AMRTH1 (TH_TYPE);
CREATE INDEX IF NOT EXISTS F_TH1_MST ON AMRTH1 (ID_MST))"},

    {"AMRTH2", R"(
CREATE TABLE IF NOT EXISTS AMRTH2 (
  ID_MST INTEGER NOT NULL,
  VALUEX INTEGER NOT NULL,
  VALUE1 FLOAT,
  VALUE2 FLOAT,
  NAME CHARACTER(63),
  PRIMARY KEY (ID_MST, VALUEX));
CREATE INDEX IF NOT EXISTS F_TH2_MST ON AMRTH2 (ID_MST))"},

    {"AMRTSK", R"(
CREATE TABLE IF NOT EXISTS AMRTSK (
  ID_TSK INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  NAME CHARACTER(63) NOT NULL,
  DESCRIPTION CHARACTER(127),
  KIND SMALLINT,
  READOUT_TYPE SMALLINT DEFAULT 0,
  VAL_TYPE1 SMALLINT DEFAULT 1,
  VAL_TYPE2 SMALLINT DEFAULT 0,
  VAL_TYPE3 SMALLINT DEFAULT 0,
  STATUS WORD NOT NULL,
  ENABLED BOOLEAN NOT NULL,
  NEXT_RUN TIMESTAMP NOT NULL,
  LAST_RUN TIMESTAMP,
  MODE SMALLINT NOT NULL);
CREATE INDEX IF NOT EXISTS I_TSK_ENABLED ON AMRTSK (ENABLED);
CREATE INDEX IF NOT EXISTS I_TSK_NEXT ON AMRTSK (NEXT_RUN);
CREATE INDEX IF NOT EXISTS I_TSK_KIND ON AMRTSK (KIND))"},

    {"AMRTSKCNF", R"(
CREATE TABLE IF NOT EXISTS AMRTSKCNF (
  ID_TSK SMALLINT NOT NULL,
  PARAMNO SMALLINT NOT NULL,
  PARAMNAME CHARACTER(240) NOT NULL,
  PARAMVALUE CHARACTER(240),
  PRIMARY KEY (ID_TSK, PARAMNO));
CREATE UNIQUE INDEX IF NOT EXISTS A_TSKCNF_NAME ON AMRTSKCNF (ID_TSK, PARAMNAME);
CREATE INDEX IF NOT EXISTS F_TSKCNF_TSK ON AMRTSKCNF (ID_TSK))"},

    {"AMRTSKMST", R"(
CREATE TABLE IF NOT EXISTS AMRTSKMST (
  ID_TSK INTEGER NOT NULL,
  ID_MST INTEGER NOT NULL,
  STATUS SMALLINT,
  RDT_STATUS SMALLINT,
  RDT_STATUS_DESCRIPTION CHARACTER(63),
  PRIMARY KEY (ID_TSK, ID_MST));
CREATE INDEX IF NOT EXISTS F_TSKMST_TSK ON AMRTSKMST (ID_TSK);
CREATE INDEX IF NOT EXISTS F_TSKMST_MST ON AMRTSKMST (ID_MST))"},

    {"AMRTSKOBJ", R"(
CREATE TABLE IF NOT EXISTS AMRTSKOBJ (
  ID_TSK INTEGER NOT NULL,
  ID_OBJ INTEGER NOT NULL,
  PRIMARY KEY (ID_TSK, ID_OBJ));
CREATE INDEX IF NOT EXISTS F_TSKOBJ_TSK ON AMRTSKOBJ (ID_TSK))"},

    {"AMRUNT", R"(
CREATE TABLE IF NOT EXISTS AMRUNT (
  ID_MDM INTEGER NOT NULL,
  UNT CHARACTER(5) NOT NULL,
  SCALE FLOAT NOT NULL,
  SHIFT FLOAT NOT NULL,
  SYSCHANGED TIMESTAMP NOT NULL,
  PRIMARY KEY (ID_MDM, UNT));
CREATE INDEX IF NOT EXISTS I_UNT_SCALE ON AMRUNT (ID_MDM, SCALE, SHIFT);
CREATE INDEX IF NOT EXISTS I_UNT_CHANGED ON AMRUNT (SYSCHANGED);
CREATE INDEX IF NOT EXISTS F_UNT_MDM ON AMRUNT (ID_MDM))"},
};

// The columns from SITE to TOURORD have the declared types of the same columns in AMRMST, so keep
// the two in step. As a TEMP table it vanishes with its connection and has to be made again on the
// next one. It stands outside kTables, so it plays no part in the check for missing tables.
constexpr std::string_view kWorkImportSql = R"(
CREATE TEMP TABLE IF NOT EXISTS AMRWIMP (
  ID_WRK INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  SITE CHARACTER(15),
  SITENO CHARACTER(15),
  SITEMTR CHARACTER(8),
  SITECST CHARACTER(15),
  STREET CHARACTER(31),
  STREETNO1 CHARACTER(5),
  STREETNO2 CHARACTER(5),
  CSTNAM CHARACTER(31),
  CSTADD CHARACTER(31),
  SITELCT CHARACTER(138),
  SITERMK CHARACTER(128),
  AC_DT TIMESTAMP,
  AC_VALF FLOAT,
  AC_UNT CHARACTER(5),
  AC_ADC FLOAT,
  TOUR CHARACTER(31),
  TOURORD SMALLINT,
  LINENO INTEGER,
  IGNORED TEXT))";

// Cuts at semicolons without any SQL parsing. Leading white space goes, trailing white space
// stays, and blank pieces are dropped: "A;\n B;\n" gives "A" and "B".
std::vector<std::string> SplitStatements(std::string_view sql) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < sql.size()) {
        std::size_t end = sql.find(';', start);
        // The last statement of a script has no closing semicolon, so the end of the text closes
        // it.
        if (end == std::string_view::npos) end = sql.size();
        std::string_view part = sql.substr(start, end - start);
        const auto first = part.find_first_not_of(" \r\n\t");
        if (first != std::string_view::npos) out.emplace_back(part.substr(first));
        // After the last piece this is one past the size, which ends the loop.
        start = end + 1;
    }
    return out;
}

}  // namespace

// The name is compared exactly, so a lower-case name counts as unknown and throws. The result
// holds the CREATE TABLE statement first and then its indexes, to be run in that order.
std::vector<std::string> TableScript(std::string_view table) {
    for (const auto& t : kTables)
        if (t.name == table) return SplitStatements(t.sql);
    throw EDbLocalStructError("Unknown table " + std::string(table));
}

std::vector<std::string> WorkImportTableScript() {
    // Gives a single statement, as the text holds no semicolon.
    return SplitStatements(kWorkImportSql);
}

void CreateDatabaseSubfolders(const fs::path& folder) {
    // create_directories accepts a folder that is already there, so this can run on every start. A
    // real failure leaves here as std::filesystem::filesystem_error, not as EDbLocalStructError.
    for (auto sub : kDatabaseSubfolders) fs::create_directories(folder / sub);
}

namespace {

// Joins action, file and cause, for example "Cannot open the database data/AMR.db: file is not a
// database".
std::string CauseText(const fs::path& file, const char* what, const std::exception& e) {
    return std::string(what) + " " + file.string() + ": " + e.what();
}

// A file of a database folder that SQLite is to open: a folder or a device
// in its place is refused before SQLite sees it.
void RequireFileOrNothing(const fs::path& file, const char* what) {
    // With an error code, status reports a failed query through its result and does not throw.
    std::error_code ec;
    const fs::file_status st = fs::status(file, ec);
    // A missing file passes, because the caller may be about to create it. status follows links,
    // so a link to a regular file passes as well.
    if (!fs::exists(st) || fs::is_regular_file(st)) return;
    throw EDbLocalStructError(std::string(what) + " " + file.string() + " is no file" +
                              (fs::is_directory(st) ? " but a folder" : ""));
}

// SQLite takes a file of zero bytes for an empty database, so such a file is treated like a
// missing one.
bool IsEmptyOrMissing(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    // A failed size query also counts as missing. The open that follows then reports the real
    // cause if the file cannot be used.
    return ec || size == 0;
}

// Lists which of the fixed tables the file has, in the order sqlite_master returns them.
std::vector<std::string> LocalTablesIn(SQLite::Database& db) {
    std::vector<std::string> out;
    SQLite::Statement q(db, "SELECT name FROM sqlite_master WHERE type='table'");
    while (q.executeStep()) {
        std::string name = q.getColumn(0).getString();
        // Leaves out tables that are not ours, such as sqlite_sequence, which SQLite adds by
        // itself for AUTOINCREMENT keys. Counting them would make a file without any local table
        // look partly built.
        if (IsLocalTableName(name)) out.push_back(std::move(name));
    }
    return out;
}

// Names only from LocalTableNames reach this text.
bool AnyTableHoldsRows(SQLite::Database& db, const std::vector<std::string>& tables) {
    // LIMIT 1 stops at the first row, so a large table costs no more than a small one. An empty
    // list of tables gives false.
    for (const auto& t : tables)
        if (SQLite::Statement(db, "SELECT 1 FROM \"" + t + "\" LIMIT 1").executeStep()) return true;
    return false;
}

// An index as its pragmas describe it.
struct TIndexShape {
    bool unique = false;
    // Parallel to collations: entry i of both describes the same key column, in key order, so
    // comparing the vectors also compares the column order.
    std::vector<std::string> columns;
    std::vector<std::string> collations;
};

TIndexShape ReadIndexShape(SQLite::Database& db, const std::string& index, const std::string& table) {
    TIndexShape shape;
    SQLite::Statement list(db, "SELECT \"unique\" FROM pragma_index_list(?) WHERE name=?");
    list.bind(1, table);
    list.bind(2, index);
    if (list.executeStep()) shape.unique = list.getColumn(0).getInt() != 0;
    // index_xinfo also lists the rowid or key columns that SQLite appends to each index entry.
    // key=1 keeps only the declared columns, and seqno gives their order.
    SQLite::Statement cols(db, "SELECT name, coll FROM pragma_index_xinfo(?) WHERE key=1 ORDER BY seqno");
    cols.bind(1, index);
    while (cols.executeStep()) {
        shape.columns.push_back(cols.getColumn(0).getString());
        shape.collations.push_back(cols.getColumn(1).getString());
    }
    return shape;
}

struct TSchemaIndex {
    std::string name;
    std::string table;
    // Kept whole, so that a rebuilt index of the main file gets exactly the script's text.
    std::string statement;  // the script's CREATE INDEX
    TIndexShape shape;
    bool collated = false;  // a column with a collation of its own
};

// Every index of the script with its shape, read from the script run on an
// empty database in memory.
const std::vector<TSchemaIndex>& SchemaIndexes() {
    // Built once, on the first call, and shared from then on. C++ makes this initialisation
    // thread-safe, and if it throws, the next call tries again.
    static const std::vector<TSchemaIndex> indexes = [] {
        std::vector<TSchemaIndex> out;
        SQLite::Database memory(":memory:", SQLite::OPEN_READWRITE);
        for (const auto& t : kTables)
            for (const auto& statement : SplitStatements(t.sql)) {
                // Table statements are run too, although only indexes are collected, because an
                // index can only be made on an existing table.
                memory.exec(statement);
                constexpr std::string_view kMarker = "INDEX IF NOT EXISTS ";
                // In "CREATE UNIQUE INDEX IF NOT EXISTS A_GRP_NAME ON AMRGRP (NAME)" the
                // 20-character marker is found at 14, so the name starts at 34 and runs to the
                // next space: A_GRP_NAME. A CREATE TABLE statement lacks the marker and is
                // skipped.
                const auto at = statement.find(kMarker);
                if (at == std::string::npos) continue;
                const auto start = at + kMarker.size();
                TSchemaIndex index{statement.substr(start, statement.find(' ', start) - start), std::string(t.name),
                                   statement, {}, statement.find(" COLLATE ") != std::string::npos};
                // Asking SQLite for the shape gives the script's index and a stored one the same
                // form, so they can be compared without parsing SQL.
                index.shape = ReadIndexShape(memory, index.name, index.table);
                out.push_back(std::move(index));
            }
        return out;
    }();
    return indexes;
}

// Without the quotes SQLite would reject a name that is no plain identifier, such as one starting
// with a digit.
std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// The statements that make anew, as the script has them, the indexes of the
// file that earlier versions of the schema made with another collation on
// the same columns, so that plain comparisons use them; an index that
// differs otherwise is left to the database check. SchemaName gives the
// script's name of a stored index ("" for none). Our tables declare no
// collation, so an index whose text names none compares plainly: only an
// index whose text and script disagree on that is looked at closely.
std::vector<std::string> RebuildsOfOtherCollation(
    SQLite::Database& db, const std::function<std::string(const std::string& index, const std::string& table)>& schemaName) {
    // The statements are only collected here and are run by the callers after this query has
    // ended. SQLite refuses to drop an index while a SELECT is still pending on the connection.
    std::vector<std::string> statements;
    // The indexes that SQLite makes by itself for primary keys have no SQL text and cannot be
    // dropped, so they are left out.
    SQLite::Statement list(db, "SELECT name, tbl_name, sql FROM sqlite_master WHERE type='index' AND sql IS NOT NULL");
    while (list.executeStep()) {
        const std::string name = list.getColumn(0).getString();
        const std::string table = list.getColumn(1).getString();
        // The stored name may differ from the script's name, as it does in the archives. The
        // callback bridges the two, and an empty answer skips the index.
        const std::string wanted = schemaName(name, table);
        if (wanted.empty()) continue;
        const auto want = std::find_if(SchemaIndexes().begin(), SchemaIndexes().end(),
                                       [&](const TSchemaIndex& i) { return i.name == wanted; });
        // Skips an index the script does not know, and one that bears the script's own name but
        // sits on another table. An archive index has a longer name than the script's, so its
        // different table is accepted.
        if (want == SchemaIndexes().end() || (name == want->name && table != want->table)) continue;
        const bool collated = list.getColumn(2).getString().find(" COLLATE ") != std::string::npos;
        if (collated == want->collated && !collated) continue;
        const TIndexShape have = ReadIndexShape(db, name, table);
        // Only a difference in collation alone goes on. Other uniqueness, other columns or another
        // column order leave the index untouched, and equal collations mean there is nothing to
        // do.
        if (have.unique != want->shape.unique || have.columns != want->shape.columns ||
            have.collations == want->shape.collations)
            continue;
        // Writes the column list for an index whose name or table is not the script's. BINARY is
        // SQLite's default and is left out, so the shape of I_MST_TOUR gives "TOUR COLLATE NOCASE,
        // TOURORD".
        std::string columns;
        for (std::size_t i = 0; i < want->shape.columns.size(); ++i)
            columns += (i ? ", " : "") + want->shape.columns[i] +
                       (want->shape.collations[i] == "BINARY" ? "" : " COLLATE " + want->shape.collations[i]);
        // The drop must come before the create, since the new index takes the same name. Both have
        // to run in one transaction, or a break between them would lose the index.
        statements.push_back("DROP INDEX " + Quoted(name));
        // An index with the script's name and table gets the script's own statement. For an index
        // T1_I_MST_TOUR on a table T1 the statement is composed: CREATE INDEX "T1_I_MST_TOUR" ON
        // "T1" (TOUR COLLATE NOCASE, TOURORD).
        statements.push_back(name == want->name && table == want->table
                                 ? want->statement
                                 : std::string(want->shape.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") +
                                       Quoted(name) + " ON " + Quoted(table) + " (" + columns + ")");
    }
    return statements;
}

// The local tables' indexes, inside the caller's transaction.
void RebuildIndexesOfOtherCollation(SQLite::Database& db) {
    const auto statements =
        RebuildsOfOtherCollation(db, [](const std::string& index, const std::string& table) {
            // In the main file a stored index has the script's name, so it is passed through
            // unchanged. Indexes on tables that are not ours answer "" and stay as they are.
            return IsLocalTableName(table) ? index : std::string();
        });
    for (const auto& statement : statements) db.exec(statement);
}

// The archive's day tables name their indexes "<day table>_<index of the
// current table>" and have its shape; made anew in one transaction.
void RebuildDayIndexesOfOtherCollation(SQLite::Database& archive) {
    const auto statements =
        RebuildsOfOtherCollation(archive, [](const std::string& index, const std::string& table) {
            // Removes the table name and the underscore: T1_I_EVN_END on table T1 gives I_EVN_END.
            // The size must exceed the prefix, so a bare "T1_" has no script name and is skipped.
            return index.size() > table.size() + 1 && index.compare(0, table.size() + 1, table + "_") == 0
                       ? index.substr(table.size() + 1)
                       : std::string();
        });
    // Returns before a transaction begins, so a start with nothing to rebuild takes no write lock
    // on the archive.
    if (statements.empty()) return;
    // If a statement throws, the transaction is rolled back when tr is destroyed, and the old
    // indexes are kept.
    SQLite::Transaction tr(archive, SQLite::TransactionBehavior::IMMEDIATE);
    for (const auto& statement : statements) archive.exec(statement);
    tr.commit();
}

// Looks at what the file holds before changing it, then does all schema work in one transaction.
// The result describes the file as it was found: Created without any local table, Completed with
// some of them but no rows, Opened with all of them.
TDatabaseFolderState PrepareMainFile(const fs::path& folder) {
    const fs::path file = folder / kDatabaseFileName;
    RequireFileOrNothing(file, "The database");
    // Has to be asked before the open, which may itself create the file.
    const bool fresh = IsEmptyOrMissing(file);
    try {
        // OPEN_CREATE is given only for a missing or empty file, so a database that held data a
        // moment ago is not silently replaced by a new one. The 5000 is the time in milliseconds
        // to wait for a lock held by another connection.
        SQLite::Database db(file, SQLite::OPEN_READWRITE | (fresh ? SQLite::OPEN_CREATE : 0), 5000);
        const std::vector<std::string> present = LocalTablesIn(db);
        // Filled in the order of LocalTableNames, which is also the order in the error text.
        // Adding a table to that list makes older databases with data count as incomplete here, so
        // such a change needs a way to upgrade them first.
        std::vector<std::string> missing;
        for (auto name : LocalTableNames)
            if (std::find(present.begin(), present.end(), name) == present.end()) missing.emplace_back(name);
        // Missing tables are added only while no present table holds a row. A file with one row in
        // AMRCNT and no AMRUNT is refused, whereas the same file without rows is completed. This
        // comes before the first write, so a refused file keeps its contents.
        if (!present.empty() && !missing.empty() && AnyTableHoldsRows(db, present)) {
            std::string list;
            for (const auto& m : missing) list += (list.empty() ? "" : ", ") + m;
            throw EDbLocalStructError("The database " + file.string() + " is incomplete: it holds data but lacks " +
                                      (missing.size() == 1 ? "the table " : "the tables ") + list +
                                      ". It was left as it is.");
        }
        // SQLite cannot switch to WAL inside a transaction, so this precedes it. The mode is
        // stored in the file and holds for later connections too.
        db.exec("PRAGMA journal_mode=WAL");
        // One transaction for the whole script: a start that is cut short
        // leaves no half-made database behind. It also proves the file writable.
        SQLite::Transaction tr(db, SQLite::TransactionBehavior::IMMEDIATE);
        // The whole script runs even if a single table is missing. IF NOT EXISTS passes over what
        // is already there.
        if (!missing.empty())
            for (const auto& t : kTables)
                for (const auto& statement : SplitStatements(t.sql)) db.exec(statement);
        // Needed after the script as well, because IF NOT EXISTS keeps an old index of the same
        // name whatever its collation.
        RebuildIndexesOfOtherCollation(db);
        tr.commit();
        // missing still holds what was found before the script ran, so a file that only had
        // indexes rebuilt also counts as Opened.
        if (missing.empty()) return TDatabaseFolderState::Opened;
        return present.empty() ? TDatabaseFolderState::Created : TDatabaseFolderState::Completed;
    } catch (const SQLite::Exception& e) {
        throw EDbLocalStructError(CauseText(file, "Cannot open the database", e));
    }
}

// The archive files are made here too, so that every connection can attach
// them without creating files of its own.
void PrepareArchiveFile(const fs::path& folder, std::string_view schema) {
    // The folder named by schema must exist by now, since SQLite creates files but no folders.
    const fs::path file = folder / schema / kArchiveFileName;
    RequireFileOrNothing(file, "The archive file");
    try {
        // Creates the file whenever it is absent, unlike the main file, because an archive without
        // day tables is a valid one.
        SQLite::Database archive(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 5000);
        archive.exec("PRAGMA journal_mode=WAL");
        // SQLite reads a file only when a statement needs it. This query forces the read, so that
        // a file which is no database fails here, under its own name, and not later when a
        // connection attaches it.
        SQLite::Statement(archive, "SELECT count(*) FROM sqlite_master").executeStep();
        RebuildDayIndexesOfOtherCollation(archive);
    } catch (const SQLite::Exception& e) {
        throw EDbLocalStructError(CauseText(file, "Cannot open the archive file", e));
    }
}

}  // namespace

TDatabaseFolderState PrepareDatabaseStructure(const fs::path& folder) {
    // Comes first because SQLite cannot make the main file in a folder that does not exist.
    fs::create_directories(folder);
    // If this throws, no subfolder, archive or version entry has been made.
    const TDatabaseFolderState state = PrepareMainFile(folder);
    CreateDatabaseSubfolders(folder);
    for (auto schema : {kEventArchiveSchema, kReadoutArchiveSchema}) PrepareArchiveFile(folder, schema);
    // Written last, after the files have been prepared. A new or completed database gets the entry
    // without a look at the old one. An opened database gets it only if the stored number is not
    // 1, and a missing entry reads as 0 and so counts as different.
    if (state != TDatabaseFolderState::Opened ||
        platform::TIniFile::Load(folder / kDatabaseConfigFileName).ReadInteger("Database", "Version", 0) != 1)
        WriteDatabaseVersion(folder);
    return state;
}

// Reduces the outcome to true or false: the folder state and the error text are dropped, so a
// caller that needs either uses PrepareDatabaseStructure. Only EDbLocalStructError becomes false;
// a filesystem_error from making the folders still reaches the caller.
bool CreateDatabaseStructure(const fs::path& folder) {
    try {
        PrepareDatabaseStructure(folder);
    } catch (const EDbLocalStructError&) {
        return false;
    }
    return true;
}

void WriteDatabaseVersion(const fs::path& folder) {
    const fs::path cfg = folder / kDatabaseConfigFileName;
    // Loaded before it is saved, so the version is set on top of what was read and not in an empty
    // file.
    platform::TIniFile ini = platform::TIniFile::Load(cfg);
    ini.WriteInteger("Database", "Version", 1);
    ini.Save(cfg);
}

// A probe that changes no tables and reports trouble as false, so false can mean either that the
// table is absent or that the file could not be read.
bool FolderHasTable(const fs::path& folder, std::string_view table) {
    std::error_code ec;
    const fs::path file = folder / kDatabaseFileName;
    // Answers for a missing file or a folder in its place without an exception and without opening
    // SQLite.
    if (!fs::is_regular_file(file, ec)) return false;
    try {
        SQLite::Database db(file, SQLite::OPEN_READONLY, 5000);
        SQLite::Statement q(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?");
        // bind copies the text, which matters because this temporary string is gone before
        // executeStep runs.
        q.bind(1, std::string(table));
        return q.executeStep();
    } catch (const SQLite::Exception&) {
        return false;
    }
}

bool IsDatabaseFolder(const fs::path& folder) {
    // One table can stand for the whole set because PrepareMainFile creates them in a single
    // transaction. The test now asks for AMRCNT, and reordering LocalTableNames would change which
    // table decides.
    return FolderHasTable(folder, LocalTableNames[0]);
}

}  // namespace engine
