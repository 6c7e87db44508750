/*
 * Runs TTablesMaintainance on a real SQLite database in a temporary directory and checks which
 * rows move to day tables, which day tables are dropped and what the main form is told. A test
 * inserts occurrences and readings, sets the clock, calls Maintain or a single archive step, then
 * counts rows on both sides. The helpers and the object under test share the fixture's connection
 * and clock, so a test moves time by assigning clock.local. Rows hold UTC text while the clock
 * speaks local time, one hour ahead, and several expected values hang on that hour.
 */
#include "host/engine/archives/Un_TblMaintainance.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <mutex>
#include <set>
#include <tuple>

#include "framework/Un_MrapiDateTime.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbLocalStruct.h"
#include "host/engine/database/Un_DbTime.h"
#include "host/engine/base/Un_Messages.h"
#include "host/engine/archives/Un_TblArchive.h"

namespace fs = std::filesystem;
using namespace engine;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "maintXXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

// Local time is UTC+1 all year.
struct FixedClock : IMaintenanceClock {
    double local = 0;
    double LocalNow() const override { return local; }
    // Times are day numbers with the time of day as a fraction, so 1.0 / 24 is one hour.
    double UtcNow() const override { return local - 1.0 / 24; }
    double LocalTimeToUtc(double l) const override { return l - 1.0 / 24; }
};

// Keeps posted messages in a list for the tests to inspect. The lock is there because the notifier
// interface allows posts from any thread.
struct RecordingNotifier : IMainFormNotifier {
    std::mutex lock;
    std::vector<std::tuple<std::uint32_t, std::intptr_t, std::intptr_t>> posted;
    void PostMessage(std::uint32_t m, std::intptr_t w, std::intptr_t l) override {
        std::lock_guard g(lock);
        posted.emplace_back(m, w, l);
    }
    void RemovePendingMessages(TWindowHandle, std::uint32_t) override {}
    // Compares the message number and wParam only, so notices that differ in lParam, such as the
    // day, add up.
    int Count(std::uint32_t m, std::intptr_t w) {
        return static_cast<int>(std::count_if(posted.begin(), posted.end(), [&](const auto& p) {
            return std::get<0>(p) == m && std::get<1>(p) == w;
        }));
    }
};

// The hour defaults to noon, so an expected time at hour 0 can only come from the code cutting the
// clock's time down to its day.
double Local(int y, int mo, int d, int h = 12) { return mrapi::EncodeDateTime({y, mo, d, h}); }

class Maintenance : public ::testing::Test {
protected:
    void SetUp() override {
        std::setlocale(LC_TIME, "C");
        ASSERT_TRUE(CreateDatabaseStructure(tmp.path));
        SetMainFormNotifier(&notifier);
        clock.local = Local(2024, 2, 15);
    }
    // The notifier is a member of this fixture but is installed through a global pointer, which
    // would dangle once the fixture is destroyed.
    void TearDown() override { SetMainFormNotifier(nullptr); }

    // Each row starts on the same day in June 2023, so only DT_END can decide whether and where it
    // moves. A null dtEnd becomes SQL NULL, an occurrence that has not ended.
    void Occurrence(int id, const char* dtEnd, int type = 0) {
        const std::string end = dtEnd ? std::string("'") + dtEnd + "'" : "NULL";
        conn.Exec("INSERT INTO AMREVN (ID_EVN, ID_OBJ_TYPE, ID_OBJ, KIND, CODE, DT_START, LAST_ATTEMPT, DT_END) VALUES (" +
                  std::to_string(id) + ", " + std::to_string(type) + ", -1, 2, 0, '2023-06-01 00:00:00.000', "
                  "'2023-06-01 00:00:00.000', " + end + ")");
    }
    // A reading of point 1 with `values` counter values.
    void Reading(int id, const std::string& reDt, int values) {
        // OR IGNORE lets several readings in one test share these parent rows; only the first call
        // inserts them.
        conn.Exec("INSERT OR IGNORE INTO AMRMST (ID_MST, SITE, SYSCHANGED) VALUES (1, 'SITE1', '2024-01-01 00:00:00.000')");
        conn.Exec("INSERT OR IGNORE INTO AMRMSTMTP VALUES (1, 1, 1, '2024-01-01 00:00:00.000')");
        conn.Exec("INSERT OR IGNORE INTO AMRMTR (ID_MTR, ID_MSTMTP, RE_MTR, SYSCHANGED) VALUES (1, 1, 'M1', "
                  "'2024-01-01 00:00:00.000')");
        conn.Exec("INSERT INTO AMRRDH (ID_RDH, ID_MTR, RE_DT, SYSCHANGED) VALUES (" + std::to_string(id) + ", 1, '" +
                  reDt + "', '2024-01-01 00:00:00.000')");
        for (int v = 1; v <= values; ++v)
            conn.Exec("INSERT INTO AMRRDT VALUES (" + std::to_string(id) + ", " + std::to_string(v) + ", 1.0, '1')");
    }
    // Returns the first column of the first row, whatever that is. Some checks below pass a plain
    // column instead of COUNT(*) to read the id of the row that is left.
    int Count(const std::string& sql) { return conn.Db().execAndGet(sql).getInt(); }
    std::vector<std::string> Tables(const std::string& schema) {
        std::vector<std::string> out;
        SQLite::Statement q(conn.Db(), "SELECT name FROM " + schema + ".sqlite_master WHERE type='table' ORDER BY name");
        while (q.executeStep()) out.push_back(q.getColumn(0).getString());
        return out;
    }
    // A table's indexes with their columns and collations, a day table's
    // named without its own name in front.
    std::set<std::string> Indexes(const std::string& schema, const std::string& table) {
        std::set<std::string> out;
        // origin='c' keeps the indexes made by CREATE INDEX and leaves out those SQLite adds for
        // UNIQUE and PRIMARY KEY constraints.
        SQLite::Statement list(conn.Db(), "SELECT name, \"unique\" FROM pragma_index_list(?, ?) WHERE origin='c'");
        list.bind(1, table);
        list.bind(2, schema);
        while (list.executeStep()) {
            const std::string name = list.getColumn(0).getString();
            // rfind at position 0 is a starts-with test. For table AMREVN20240110 an index
            // AMREVN20240110_X is recorded as X, so that it can equal an index X of AMREVN.
            std::string text = name.substr(name.rfind(table + "_", 0) == 0 ? table.size() + 1 : 0) +
                               (list.getColumn(1).getInt() ? " unique" : "");
            // key=1 leaves out the columns SQLite appends to an index to find the row. Ordering by
            // seqno makes the column order part of the comparison.
            SQLite::Statement cols(conn.Db(), "SELECT name, coll FROM pragma_index_xinfo(?, ?) WHERE key=1 ORDER BY seqno");
            cols.bind(1, name);
            cols.bind(2, schema);
            while (cols.executeStep()) text += " " + cols.getColumn(0).getString() + " " + cols.getColumn(1).getString();
            out.insert(text);
        }
        return out;
    }
    // The 1 is the period in days. The lambda holds its own copy of o, so it stays valid after
    // Make returns.
    TTablesMaintainance Make(TMaintenanceOptions o = {}) {
        return TTablesMaintainance(conn, false, 1, [o] { return o; }, clock);
    }

    // Must stay declared before conn, whose initialiser reads tmp.path. Destruction runs in
    // reverse, so conn goes before the directory is deleted.
    TempDir tmp;
    TDbConnection conn{"SeScheduler", "DbScheduler", tmp.path};
    FixedClock clock;
    RecordingNotifier notifier;
};

}  // namespace

TEST_F(Maintenance, RowsUpToTheCutoffMoveToTheDayTablesOfTheirUtcDate) {
    Occurrence(1, "2024-01-15 22:59:59.000");
    Occurrence(2, "2024-01-15 23:00:00.000");  // the cutoff itself
    Occurrence(3, "2024-01-15 23:30:00.000");
    Occurrence(4, nullptr);  // still open, however old
    Occurrence(5, "2024-01-10 08:00:00.000");
    Reading(1, "2024-01-14 10:00:00.000", 2);
    Reading(2, "2024-01-15 23:30:00.000", 1);

    auto m = Make();
    // 31 days stay, today included: 16 January to 15 February local time. Local midnight on 16
    // January is 23:00 UTC on the 15th, so 15 January is split: rows 1 and 2 move, while row 3,
    // half an hour past the cutoff, stays.
    EXPECT_EQ(TimeToDbText(m.Cutoff(31)), "2024-01-15 23:00:00.000");
    m.Maintain();
    EXPECT_EQ(m.LastMaintainance(), Local(2024, 2, 15, 0));
    EXPECT_EQ(Tables("evn"), (std::vector<std::string>{"AMREVN20240110", "AMREVN20240115"}));
    // Occurrence sets no SYSREAD, but archived rows must carry 1.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM evn.AMREVN20240115 WHERE ID_EVN IN (1,2) AND SYSREAD=1"), 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM evn.AMREVN20240110 WHERE ID_EVN=5"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMREVN"), 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMREVN WHERE ID_EVN IN (3,4)"), 2);
    EXPECT_EQ(Tables("rdt"), (std::vector<std::string>{"AMRRDH20240114", "AMRRDT20240114"}));
    // Day tables carry the indexes of their current table (opening a database relies on it).
    EXPECT_EQ(Indexes("evn", "AMREVN20240110"), Indexes("main", "AMREVN"));
    EXPECT_EQ(Indexes("rdt", "AMRRDH20240114"), Indexes("main", "AMRRDH"));
    EXPECT_EQ(Indexes("rdt", "AMRRDT20240114"), Indexes("main", "AMRRDT"));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM rdt.AMRRDT20240114 WHERE ID_RDH=1"), 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRRDT"), 1);
    // This reads an id, not a count: the reading left behind is number 2.
    EXPECT_EQ(Count("SELECT ID_RDH FROM AMRRDH"), 2);
    // Occurrences give one notice per table. Readings give one per day, although a day has two
    // tables, AMRRDH and AMRRDT.
    EXPECT_EQ(notifier.Count(WM_AMR_ARCHIVETABLECREATED, okOccurrences), 2);
    EXPECT_EQ(notifier.Count(WM_AMR_ARCHIVETABLECREATED, okReadings), 1);
    // The day travels in lParam as a whole day number; 2024-01-15 is 45306.
    EXPECT_NE(std::find(notifier.posted.begin(), notifier.posted.end(),
                        std::make_tuple(WM_AMR_ARCHIVEDAYMOVED, std::intptr_t{okOccurrencesArchive},
                                        static_cast<std::intptr_t>(mrapi::EncodeDateTime({2024, 1, 15})))),
              notifier.posted.end());

    // A second pass over the same day adds nothing; Maintain waits a day.
    m.ArchiveOccurrences({});
    m.ArchiveReadouts({});
    EXPECT_EQ(Count("SELECT COUNT(*) FROM evn.AMREVN20240115"), 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM rdt.AMRRDT20240114"), 2);
    // Still the day of the last run, so row 6 has to stay although it is far older than the
    // cutoff.
    clock.local = Local(2024, 2, 15, 23);
    Occurrence(6, "2024-01-01 00:00:00.000");
    m.Maintain();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMREVN WHERE ID_EVN=6"), 1);

    // The next day the rest of 15 January joins its table.
    clock.local = Local(2024, 2, 16, 8);
    // The cutoff is now 2024-01-16 23:00 UTC, so row 3 and reading 2 follow into the tables of 15
    // January and row 6 leaves as well. Only row 4, which has no end, remains.
    m.Maintain();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM evn.AMREVN20240115"), 3);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM rdt.AMRRDH20240115"), 1);
    EXPECT_EQ(Count("SELECT ID_EVN FROM AMREVN"), 4);
}

TEST_F(Maintenance, AnInterruptedMoveLeavesRowsInBothPlacesAndTheNextPassFinishes) {
    Occurrence(1, "2024-01-05 10:00:00.000");
    Occurrence(2, "2024-01-05 11:00:00.000");
    Reading(1, "2024-01-05 10:00:00.000", 3);
    // Aborting the DELETE imitates a crash between the copy and the delete. It pins the order of
    // the move: rows reach the day table first, so a failure in between duplicates them instead of
    // losing them.
    conn.Exec("CREATE TRIGGER Crash BEFORE DELETE ON AMREVN BEGIN SELECT RAISE(ABORT, 'crash'); END");
    conn.Exec("CREATE TRIGGER CrashRdt BEFORE DELETE ON AMRRDT BEGIN SELECT RAISE(ABORT, 'crash'); END");
    auto m = Make();
    EXPECT_THROW(m.Maintain(), std::exception);
    // A failed run is not recorded, so Maintain tries again on the same day instead of waiting out
    // the period.
    EXPECT_EQ(m.LastMaintainance(), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMREVN"), 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM evn.AMREVN20240105"), 2);
    EXPECT_EQ(conn.TransactionDepth(), 0);

    conn.Exec("DROP TRIGGER Crash");
    EXPECT_THROW(m.Maintain(), std::exception);  // readings still held
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMREVN"), 0);
    // The three values were copied but could not be deleted, so they count twice.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRRDT") + Count("SELECT COUNT(*) FROM rdt.AMRRDT20240105"), 6);

    conn.Exec("DROP TRIGGER CrashRdt");
    m.Maintain();
    // The repeated pass must recognise rows that are already in the day table: 2 occurrences and 3
    // values, not 4 and 6.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM evn.AMREVN20240105"), 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM rdt.AMRRDT20240105"), 3);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM rdt.AMRRDH20240105"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMRRDT") + Count("SELECT COUNT(*) FROM AMRRDH"), 0);
    EXPECT_EQ(m.LastMaintainance(), Local(2024, 2, 15, 0));
}

TEST_F(Maintenance, DayTablesOlderThanTheArchiveWindowAreDropped) {
    auto m = Make();
    // Cutoff 2024-01-15 23:00 UTC; 365 days before its date is 2023-01-15.
    m.ArchiveOccurrences({});  // creates nothing, drops nothing
    EXPECT_EQ(notifier.Count(WM_AMR_ARCHIVETABLESDROPPED, okOccurrences), 0);
    for (const char* t : {"evn.AMREVN20230115", "evn.AMREVN20230116", "rdt.AMRRDH20230115", "rdt.AMRRDT20230115",
                          "rdt.AMRRDH20230116"})
        conn.Exec(std::string("CREATE TABLE ") + t + " (X INTEGER)");
    // The edge of the window belongs to the dropped part: tables of 2023-01-15 go, those of
    // 2023-01-16 stay.
    m.ArchiveOccurrences({});
    m.ArchiveReadouts({});
    EXPECT_EQ(Tables("evn"), (std::vector<std::string>{"AMREVN20230116"}));
    EXPECT_EQ(Tables("rdt"), (std::vector<std::string>{"AMRRDH20230116"}));
    EXPECT_EQ(notifier.Count(WM_AMR_ARCHIVETABLESDROPPED, okOccurrences), 1);
    // One notice for the pass, although both AMRRDH20230115 and AMRRDT20230115 were dropped.
    EXPECT_EQ(notifier.Count(WM_AMR_ARCHIVETABLESDROPPED, okReadings), 1);
}

TEST_F(Maintenance, MissedDaysCatchUpAndAMonthQueriesAllItsDays) {
    // The program did not run from 2 to 6 January; it starts again on 15 February.
    for (int d = 2; d <= 6; ++d) {
        char when[32];
        std::snprintf(when, sizeof when, "2024-01-%02d 09:00:00.000", d);
        Occurrence(d, when);
        Reading(d, when, 1);
    }
    Occurrence(20, "2024-02-10 09:00:00.000");
    auto m = Make();
    m.Maintain();
    EXPECT_EQ(Tables("evn").size(), 5u);
    // Five days with two tables each, AMRRDH and AMRRDT.
    EXPECT_EQ(Tables("rdt").size(), 10u);
    conn.Close();

    // From here the archive managers read what the maintenance wrote, so the two sides have to
    // agree on directories and table names.
    TEvnArchiveAdmin evn(tmp.path);
    TRdtArchiveAdmin rdt(tmp.path);
    struct Node : IArchiveTreeNode {
        std::vector<std::string> c;
        int sel = -1;
        void BeginUpdate() override {}
        void EndUpdate() override {}
        int ChildCount() const override { return static_cast<int>(c.size()); }
        std::string ChildCaption(int i) const override { return c.at(static_cast<std::size_t>(i)); }
        int SelectedChild() const override { return sel; }
        void DeleteChildren() override { c.clear(); }
        void InsertFirstChild(const std::string& s, int) override { c.insert(c.begin(), s); }
        void SelectChild(int i) override { sel = i; }
    } evnNode, rdtNode;
    const int evnId = evn.RegisterNode(&evnNode), rdtId = rdt.RegisterNode(&rdtNode);
    ASSERT_EQ(evnNode.c, (std::vector<std::string>{"2024 January"}));
    evnNode.sel = rdtNode.sel = 0;

    auto rows = [&](const std::string& sql) {
        // Wrapping the built SQL in a COUNT makes SQLite parse and run it, so a wrong table or
        // column name fails here too.
        SQLite::Statement q(conn.Db(), "SELECT COUNT(*) FROM (" + sql + ")");
        q.executeStep();
        return q.getColumn(0).getInt();
    };
    EXPECT_EQ(rows(evn.BuildEventQuery(evnId, 3)), 5);
    EXPECT_EQ(rows(evn.BuildEventQuery(evnId, 0)), 5);
    EXPECT_EQ(rows(rdt.BuildQuery(rdtId)), 5);
    evnNode.sel = -1;
    // Occurrence 20 of 10 February is later than the cutoff and so is the one row still in the
    // current table.
    EXPECT_EQ(rows(evn.BuildEventQuery(evnId, 3)), 1);  // the current table
}

TEST_F(Maintenance, PeriodKeepsPositiveValuesAndSpacesTheRuns) {
    auto m = Make();
    // Zero and negative periods are ignored without an error, which leaves the 1 that Make passed.
    m.SetPeriod(0);
    m.SetPeriod(-3);
    EXPECT_EQ(m.Period(), 1);
    m.SetPeriod(2);
    {
        // Maintain refuses to run inside a caller's transaction. The block ends outer before the
        // next Maintain, which would otherwise throw as well.
        TNestedTransaction outer(conn);
        EXPECT_THROW(m.Maintain(), std::logic_error);
    }
    m.Maintain();
    // Already past the cutoff, so only the period holds this row back: after the run on the 15th a
    // period of 2 skips the 16th and runs on the 17th.
    Occurrence(1, "2024-01-10 08:00:00.000");
    clock.local = Local(2024, 2, 16);
    m.Maintain();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMREVN"), 1);
    clock.local = Local(2024, 2, 17);
    m.Maintain();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM AMREVN"), 0);
}
