/*
 * Runs the data check against small SQLite databases built in a temp folder, some of them damaged
 * on purpose. The helpers first write AMR.db and, where needed, archive files, then harm an index
 * or a table; a TDataCheck over the folder is executed and its table list, outcomes and log are
 * compared with what the damage should give. Each helper closes its connection before it returns,
 * so the check opens files that nobody else holds. Outcomes are compared by position, in the order
 * of TableList.
 */
#include "host/engine/Un_DataCheck.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace engine;
using Outcome = TDataCheck::TTableOutcome;

namespace {

// Gives each test its own folder and deletes it on leaving the test, also when an ASSERT returns
// early.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "dchkXXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

// Binary mode keeps the bytes as they are, so two results can be compared to show whether the file
// changed at all.
std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Two current tables with indexes and rows.
void MakeDatabase(const fs::path& folder) {
    SQLite::Database db(folder / "AMR.db", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // AMRMST is created before AMRCNT, yet the tests expect AMRCNT first, so the list can't simply
    // follow creation order. AUTOINCREMENT also makes SQLite add its own sqlite_sequence table,
    // which must not appear in the list.
    db.exec(
        "CREATE TABLE AMRMST (ID_MST INTEGER PRIMARY KEY AUTOINCREMENT, SITE TEXT, SITENO TEXT);"
        "CREATE INDEX I_MST_SITE ON AMRMST(SITE);"
        "CREATE TABLE AMRCNT (ID_CNT INTEGER PRIMARY KEY, NAME TEXT);"
        "CREATE INDEX F_CNT_NAME ON AMRCNT(NAME);");
    // One transaction for the 1000 inserts; otherwise each would be committed to disk on its own.
    SQLite::Transaction tr(db);
    for (int i = 0; i < 500; ++i) {
        // SITE and SITENO differ in every row: i = 0 gives S0 and N1000, i = 499 gives S499 and
        // N501. DamageIndex relies on this.
        db.exec("INSERT INTO AMRMST (SITE, SITENO) VALUES ('S" + std::to_string(i) + "', 'N" +
                std::to_string(1000 - i) + "')");
        db.exec("INSERT INTO AMRCNT (ID_CNT, NAME) VALUES (" + std::to_string(i) + ", 'C" + std::to_string(i) + "')");
    }
    tr.commit();
}

void MakeArchive(const fs::path& file, const std::string& table) {
    // SQLite creates a missing file but not a missing folder.
    fs::create_directories(file.parent_path());
    SQLite::Database db(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE " + table + " (ID INTEGER PRIMARY KEY, DT TEXT); CREATE INDEX I_" + table + " ON " + table +
            "(DT); INSERT INTO " + table + " VALUES (1, '2024-01-05')");
}

// The index's declared column no longer matches what it holds: every row is
// missing from it. The table's data is intact, so rebuilding the index heals it.
void DamageIndex(const fs::path& file) {
    SQLite::Database db(file, SQLite::OPEN_READWRITE);
    // SQLite refuses to update sqlite_master unless writable_schema is on. Only the declaration
    // changes: the index pages still hold the SITE values, while a connection opened later expects
    // SITENO values in them.
    db.exec("PRAGMA writable_schema=ON;"
            "UPDATE sqlite_master SET sql='CREATE INDEX I_MST_SITE ON AMRMST(SITENO)' WHERE name='I_MST_SITE';"
            "PRAGMA writable_schema=OFF;");
}

// Garbage over the root page of a table: the table itself is broken.
void DamageTable(const fs::path& file, const std::string& table) {
    int root = 0, pageSize = 0;
    {
        // The inner block closes the connection before the file is changed behind SQLite's back.
        SQLite::Database db(file, SQLite::OPEN_READONLY);
        root = db.execAndGet("SELECT rootpage FROM sqlite_master WHERE name='" + table + "'").getInt();
        pageSize = db.execAndGet("PRAGMA page_size").getInt();
    }
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    // Pages count from 1, so root page 4 with 4096-byte pages starts at 12288 and writing starts
    // at 12296. The junk is then 4080 bytes long, which leaves the first and last 8 bytes of the
    // page alone and can't spill into the next page.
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
    // Fixes the order first, as the outcomes below carry no table names: Clean belongs to AMRCNT
    // and Repaired to AMRMST.
    ASSERT_EQ(check.TableList(), (std::vector<TCheckTable>{{"main", "AMRCNT"}, {"main", "AMRMST"}}));
    EXPECT_EQ(check.Outcomes(), (std::vector<Outcome>{Outcome::Clean, Outcome::Repaired}));
    EXPECT_EQ(started, 2);
    EXPECT_EQ(finished, 2);
    // Must be fatal, because log.front() on an empty vector is undefined.
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.front().find("I_MST_SITE"), std::string::npos) << log.front();

    // A new connection confirms the repair independently of what the check reported, and the count
    // shows that no row was lost.
    SQLite::Database db(tmp.path / "AMR.db", SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM AMRMST").getInt(), 500);
}

TEST(DataCheck, BrokenTableFailsAndTheOthersAreStillChecked) {
    TempDir tmp;
    MakeDatabase(tmp.path);
    DamageIndex(tmp.path / "AMR.db");
    DamageTable(tmp.path / "AMR.db", "AMRCNT");
    TDataCheck check(tmp.path, false, false);
    std::vector<std::string> log;
    check.OnLog = [&](const std::string& l) { log.push_back(l); };
    EXPECT_FALSE(check.Execute());
    // The broken table comes first in the list, so Repaired in second place proves that the check
    // went on after the failure.
    EXPECT_EQ(check.Outcomes(), (std::vector<Outcome>{Outcome::Failed, Outcome::Repaired}));
    EXPECT_FALSE(log.empty());
}

TEST(DataCheck, CleanTablesAreNotWrittenWithoutOptimize) {
    TempDir tmp;
    MakeDatabase(tmp.path);
    const std::string before = ReadFile(tmp.path / "AMR.db");
    TDataCheck check(tmp.path, true, false);
    EXPECT_TRUE(check.Execute());
    EXPECT_EQ(check.Outcomes(), (std::vector<Outcome>{Outcome::Clean, Outcome::Clean}));
    // Comparing all bytes would reveal even a changed counter in the file header.
    EXPECT_EQ(ReadFile(tmp.path / "AMR.db"), before);
    // No archive folders: only the current tables, and none was created.
    EXPECT_EQ(check.TableList().size(), 2u);
    EXPECT_FALSE(fs::exists(tmp.path / "evn"));
}

TEST(DataCheck, ArchivesFollowTheCurrentTablesWhenIncluded) {
    TempDir tmp;
    MakeDatabase(tmp.path);
    MakeArchive(tmp.path / "evn" / "archive.db", "AMREVN20240105");
    MakeArchive(tmp.path / "rdt" / "archive.db", "AMRRDH20240105");
    // The archives already exist here, so a count of 2 shows that the second argument alone keeps
    // them out.
    EXPECT_EQ(TDataCheck(tmp.path, false, false).TableList().size(), 2u);
    TDataCheck check(tmp.path, true, false);
    EXPECT_EQ(check.TableList(),
              (std::vector<TCheckTable>{{"main", "AMRCNT"}, {"main", "AMRMST"}, {"evn", "AMREVN20240105"},
                                        {"rdt", "AMRRDH20240105"}}));
    EXPECT_TRUE(check.Execute());
}

TEST(DataCheck, OptimizeCompactsTheFile) {
    TempDir tmp;
    MakeDatabase(tmp.path);
    {
        SQLite::Database db(tmp.path / "AMR.db", SQLite::OPEN_READWRITE);
        // Deleted rows leave free pages inside the file, which doesn't shrink by itself. The size
        // is therefore taken after the delete, and any drop comes from the optimize step.
        db.exec("DELETE FROM AMRMST");
    }
    const auto before = fs::file_size(tmp.path / "AMR.db");
    EXPECT_TRUE(TDataCheck::CheckDatabase(tmp.path, false, true));
    EXPECT_LT(fs::file_size(tmp.path / "AMR.db"), before);
}

TEST(DataCheck, MissingDatabaseThrows) {
    TempDir tmp;
    // The constructor itself throws, before Execute is ever called.
    EXPECT_THROW(TDataCheck(tmp.path, true, false), std::exception);
}
