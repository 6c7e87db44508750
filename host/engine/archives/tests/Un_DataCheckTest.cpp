/*
 * Runs TDataCheck against real SQLite files that each test builds in a temporary folder of its
 * own. MakeDatabase fills AMR.db, and some tests then damage it through a plain SQLite connection
 * or raw file writes before the check runs. The results are read from two lists matched by index,
 * the tables and their outcomes, and from the log callback. Damage has to come after MakeDatabase
 * has returned, because its connection is closed by then. The expected totals rest on the schema
 * having 29 current tables.
 */
#include "host/engine/archives/Un_DataCheck.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbLocalStruct.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace engine;
using Outcome = TDataCheck::TTableOutcome;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "dchkXXXXXX").string();
        // mkdtemp writes the unique name over the six X characters, so it needs a writable buffer
        // and not a constant string.
        path = mkdtemp(t.data());
    }
    // The tests declare their TempDir first, so it is destroyed last, after the objects that hold
    // files in the folder.
    ~TempDir() { fs::remove_all(path); }
};

std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A database of the real schema with rows in two of its tables.
void MakeDatabase(const fs::path& folder) {
    ASSERT_TRUE(CreateDatabaseStructure(folder));
    TDbConnection conn("SeTest", "DbTest", folder);
    TNestedTransaction tr(conn);
    for (int i = 0; i < 500; ++i) {
        // SITE and SITENO share no value: row 7 gets 'S7' and 'N993'. DamageIndex relies on this,
        // as a key stored for one column cannot pass for the other.
        conn.Exec("INSERT INTO AMRMST (SITE, SITENO, SYSCHANGED) VALUES ('S" + std::to_string(i) + "', 'N" +
                  std::to_string(1000 - i) + "', '2024-01-05 10:00:00.000')");
        conn.Exec("INSERT INTO AMRMTP (ID_MTP, NAME, SYSCHANGED) VALUES (" + std::to_string(i) + ", 'T" +
                  std::to_string(i) + "', '2024-01-05 10:00:00.000')");
    }
    tr.Commit();
}

void MakeArchive(const fs::path& folder, const std::string& qualified) {
    TDbConnection conn("SeTest", "DbTest", folder);
    // The name carries its schema, as in evn.AMREVN20240105, so the connection must have that
    // archive attached for the table to land there.
    conn.Exec("CREATE TABLE " + qualified + " (ID INTEGER PRIMARY KEY, DT TEXT)");
    conn.Exec("INSERT INTO " + qualified + " VALUES (1, '2024-01-05')");
}

Outcome OutcomeOf(const TDataCheck& check, const std::string& schema, const std::string& name) {
    // Position i means the same table in both lists. An unlisted table fails the test and yields
    // NotChecked, which no caller expects.
    for (std::size_t i = 0; i < check.TableList().size(); ++i)
        if (check.TableList()[i] == TCheckTable{schema, name}) return check.Outcomes().at(i);
    ADD_FAILURE() << "no table " << schema << "." << name;
    return Outcome::NotChecked;
}

std::size_t CountOutcome(const TDataCheck& check, Outcome o) {
    return static_cast<std::size_t>(std::count(check.Outcomes().begin(), check.Outcomes().end(), o));
}

// The index's declared column no longer matches what it holds: every row is
// missing from it. The table's data is intact, so rebuilding the index heals it.
void DamageIndex(const fs::path& file) {
    SQLite::Database db(file, SQLite::OPEN_READWRITE);
    // Changing only the schema text leaves the index pages as they were. A connection opened later
    // looks for row 7 under 'N993', which the stored entries do not hold.
    db.exec("PRAGMA writable_schema=ON;"
            "UPDATE sqlite_master SET sql='CREATE INDEX I_MST_SITE ON AMRMST (SITENO COLLATE NOCASE)' "
            "WHERE name='I_MST_SITE';"
            "PRAGMA writable_schema=OFF;");
}

// Garbage over the root page of a table: the table itself is broken.
void DamageTable(const fs::path& file, const std::string& table) {
    int root = 0, pageSize = 0;
    {
        // The block closes this connection before the file is overwritten below.
        SQLite::Database db(file, SQLite::OPEN_READONLY);
        root = db.execAndGet("SELECT rootpage FROM sqlite_master WHERE name='" + table + "'").getInt();
        pageSize = db.execAndGet("PRAGMA page_size").getInt();
    }
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    // SQLite numbers pages from 1. With root 5 and 4096-byte pages the write starts at 4 * 4096 +
    // 8 = 16392 and covers 4080 bytes. The page type and cell count in the first 8 bytes survive,
    // but cell pointers become 0x5A5A = 23130, far beyond the page.
    f.seekp(static_cast<std::streamoff>(root - 1) * pageSize + 8);
    std::string junk(static_cast<std::size_t>(pageSize) - 16, '\x5A');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

}  // namespace

TEST(DataCheck, DamagedIndexIsFoundAndRepaired) {
    TempDir tmp;
    MakeDatabase(tmp.path);
    DamageIndex(tmp.path / "AMR.db");
    TDataCheck check(tmp.path, false, false);
    std::vector<std::string> log;
    int started = 0, finished = 0;
    check.OnLog = [&](const std::string& l) { log.push_back(l); };
    check.OnCheckStepStartup = [&](TDataCheck&) { ++started; };
    check.OnCheckStepFinish = [&](TDataCheck&) { ++finished; };

    EXPECT_TRUE(check.Execute());
    EXPECT_EQ(check.TableList().size(), 29u);
    EXPECT_EQ(OutcomeOf(check, "main", "AMRMST"), Outcome::Repaired);
    EXPECT_EQ(CountOutcome(check, Outcome::Clean), 28u);
    // The step callbacks fire once per table, for the repaired one as well as the 28 clean ones.
    EXPECT_EQ(started, 29);
    EXPECT_EQ(finished, 29);
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.front().find("I_MST_SITE"), std::string::npos) << log.front();

    // A separate connection judges the repair, independent of what the check reports about itself.
    SQLite::Database db(tmp.path / "AMR.db", SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM AMRMST WHERE SITE='S7'").getInt(), 1);
}

// One table that cannot be repaired turns the result of Execute to false but does not end the run:
// AMRMST is still repaired and nothing stays NotChecked.
TEST(DataCheck, BrokenTableFailsAndTheOthersAreStillChecked) {
    TempDir tmp;
    MakeDatabase(tmp.path);
    DamageIndex(tmp.path / "AMR.db");
    DamageTable(tmp.path / "AMR.db", "AMRMTP");
    TDataCheck check(tmp.path, false, false);
    std::vector<std::string> log;
    check.OnLog = [&](const std::string& l) { log.push_back(l); };
    EXPECT_FALSE(check.Execute());
    EXPECT_EQ(OutcomeOf(check, "main", "AMRMTP"), Outcome::Failed);
    EXPECT_EQ(OutcomeOf(check, "main", "AMRMST"), Outcome::Repaired);
    EXPECT_EQ(CountOutcome(check, Outcome::NotChecked), 0u);
    EXPECT_NE(std::find_if(log.begin(), log.end(),
                           [](const std::string& l) { return l.find("AMRMTP") != std::string::npos; }),
              log.end());
}

TEST(DataCheck, CleanTablesAreNotWrittenWithoutOptimize) {
    TempDir tmp;
    MakeDatabase(tmp.path);
    const std::string before = ReadFile(tmp.path / "AMR.db");
    // No archive day tables: only the current tables are listed.
    TDataCheck check(tmp.path, true, false);
    EXPECT_TRUE(check.Execute());
    EXPECT_EQ(check.TableList().size(), 29u);
    EXPECT_EQ(CountOutcome(check, Outcome::Clean), 29u);
    // Comparing the bytes also catches a rewrite that would leave the rows equal.
    EXPECT_EQ(ReadFile(tmp.path / "AMR.db"), before);
}

TEST(DataCheck, ArchivesFollowTheCurrentTablesWhenIncluded) {
    TempDir tmp;
    MakeDatabase(tmp.path);
    MakeArchive(tmp.path, "evn.AMREVN20240105");
    MakeArchive(tmp.path, "rdt.AMRRDH20240105");
    EXPECT_EQ(TDataCheck(tmp.path, false, false).TableList().size(), 29u);
    TDataCheck check(tmp.path, true, false);
    // An assertion, because the two lines below index up to 30.
    ASSERT_EQ(check.TableList().size(), 31u);
    EXPECT_EQ(check.TableList()[29], (TCheckTable{"evn", "AMREVN20240105"}));
    EXPECT_EQ(check.TableList()[30], (TCheckTable{"rdt", "AMRRDH20240105"}));
    EXPECT_TRUE(check.Execute());
}

TEST(DataCheck, OptimizeCompactsTheFile) {
    TempDir tmp;
    MakeDatabase(tmp.path);
    {
        TDbConnection conn("SeTest", "DbTest", tmp.path);
        conn.Exec("DELETE FROM AMRMST");
    }
    // SQLite by default keeps pages freed by DELETE inside the file, so the size drops only once
    // the optimizing run has rebuilt it.
    const auto before = fs::file_size(tmp.path / "AMR.db");
    EXPECT_TRUE(TDataCheck::CheckDatabase(tmp.path, false, true));
    EXPECT_LT(fs::file_size(tmp.path / "AMR.db"), before);
}

TEST(DataCheck, DatabaseThatCannotBeOpenedThrows) {
    TempDir tmp;
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the constructor reads it. Without the SQLite header it is no database, and the constructor
    // throws before any Execute.
    std::ofstream(tmp.path / "AMR.db") << std::string(8192, 'x');
    EXPECT_THROW(TDataCheck(tmp.path, true, false), std::exception);
}
