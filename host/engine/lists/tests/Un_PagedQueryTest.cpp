/*
 * Checks the paged query on a generated table of 1000 rows whose keys, groups and values follow
 * formulas, so the expected numbers can be worked out by hand. Each test opens its own query on
 * the fixture's connection and changes sort, filter, grouping or statement while it is open. The
 * counts of held rows and window reads show how much was read, besides the values themselves.
 */
#include "host/engine/lists/Un_PagedQuery.h"

#include "host/engine/database/Un_DbConnection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using namespace engine;

namespace {

// 1000 rows: ID 1..1000, NAME "n<ID>", GRP ID % 7 (NULL for every 100th), VAL (ID * 37) % 1000.
struct PagedFixture : ::testing::Test {
    fs::path dir;
    std::unique_ptr<TDbConnection> db;
    void SetUp() override {
        std::string t = (fs::temp_directory_path() / "pagedXXXXXX").string();
        dir = mkdtemp(t.data());
        db = std::make_unique<TDbConnection>("SeMain", "DbMain", dir);
        db->Exec("CREATE TABLE T (ID INTEGER PRIMARY KEY, NAME TEXT, GRP INTEGER, VAL INTEGER)");
        // Every 100th row breaks the modulo rule: ID 100 would be in group 2 (100 % 7) but gets
        // NULL.
        db->Exec("WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I+1 FROM N WHERE I<1000) "
                 "INSERT INTO T SELECT I, 'n' || I, CASE WHEN I % 100 = 0 THEN NULL ELSE I % 7 END, (I * 37) % 1000 "
                 "FROM N");
        // A name with both kinds of quote, which would break a statement that pasted filter values
        // into its text.
        db->Exec("UPDATE T SET NAME='O''Brien \"x\"' WHERE ID=500");
    }
    void TearDown() override {
        db.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::int64_t Id(TPagedQuery& q, std::int64_t row) { return std::get<std::int64_t>(q.Key(row)); }
};

}  // namespace

TEST_F(PagedFixture, CountsAndWindowsStayBoundedWhileEveryRowIsRead) {
    // Three windows of 50 rows allow at most 150 held rows. Reading 1000 rows in order needs 1000
    // / 50 = 20 window reads, so no window may be read twice.
    TPagedQuery q(*db, "ID", 50, 3);
    q.SetSql({"SELECT ID, NAME, GRP, VAL FROM T WHERE ID > ?1", {std::int64_t{0}}});
    q.Open();
    EXPECT_EQ(q.Columns(), (std::vector<std::string>{"ID", "NAME", "GRP", "VAL"}));
    EXPECT_EQ(q.RecordCount(), 1000);
    EXPECT_EQ(q.RowCount(), 1000);
    // Opening reads the counts only; the first window comes with the first row asked for.
    EXPECT_EQ(q.HeldRows(), 0u);
    for (std::int64_t r = 0; r < 1000; ++r) ASSERT_EQ(Id(q, r), r + 1);
    EXPECT_LE(q.PeakHeldRows(), 150u);
    EXPECT_EQ(q.WindowReads(), 20u);
    // Rows count from 0, so 1000 is the first one past the end.
    EXPECT_TRUE(q.Row(1000).empty());
    EXPECT_TRUE(q.Row(-1).empty());

    db->Exec("DELETE FROM T WHERE ID <= 10");
    q.Refresh();
    EXPECT_EQ(q.RecordCount(), 990);
    EXPECT_EQ(Id(q, 0), 11);
}

TEST_F(PagedFixture, SortFilterAndKeyLookupRunInSqlWithBoundValues) {
    TPagedQuery q(*db, "ID", 64, 2);
    q.SetSql({"SELECT * FROM T", {}});
    q.Open();
    // 37 and 1000 have no common factor, so each VAL from 0 to 999 occurs exactly once in the
    // table.
    q.SetSort({{"VAL", true}});
    // VAL 999 is ID 27 (27*37 = 999); ties are broken by the key.
    EXPECT_EQ(Id(q, 0), 27);
    EXPECT_EQ(q.FindKey(std::int64_t{27}), 0);
    EXPECT_EQ(q.FindKey(std::int64_t{4242}), -1);
    EXPECT_EQ(q.FindKey(std::monostate{}), -1);
    // ID 777 has VAL 777 * 37 % 1000 = 749, so in descending order it is at row 999 - 749 = 250,
    // well past the first window of 64 rows.
    const std::int64_t row = q.FindKey(std::int64_t{777});
    ASSERT_GE(row, 0);
    EXPECT_EQ(Id(q, row), 777);

    q.SetFilter({{"NAME", TFilterOp::Equal, std::string("O'Brien \"x\"")}});
    EXPECT_EQ(q.RecordCount(), 1);
    EXPECT_EQ(Id(q, 0), 500);
    // Both conditions must hold: the second one alone would let 990 rows through.
    q.SetFilter({{"NAME", TFilterOp::Like, std::string("n99%")}, {"GRP", TFilterOp::IsNotNull, {}}});
    EXPECT_EQ(q.RecordCount(), 11);  // 99, 990..999 except none null

    EXPECT_THROW(q.SetSort({{"VAL; DROP TABLE T", false}}), std::invalid_argument);
    EXPECT_THROW(q.SetGroupColumn("NOPE"), std::invalid_argument);
    // The refused calls leave the filter and the open query as they were.
    EXPECT_EQ(q.RecordCount(), 11);
}

TEST_F(PagedFixture, TiesRunTheWayOfTheFirstSortColumn) {
    TPagedQuery q(*db, "ID", 64, 2);
    q.SetSql({"SELECT * FROM T", {}});
    q.Open();
    // 1000 % 7 is also 6, but row 1000 has a NULL group, so 993 is the highest key of group 6.
    const struct {
        bool descending;
        std::int64_t first, second;
    } cases[] = {
        {true, 993, 986},   // newest first: of the GRP 6 rows the highest keys lead
        {false, 100, 200},  // oldest first: NULL groups, lowest keys first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.descending);
        q.SetSort({{"GRP", c.descending}});
        EXPECT_EQ(Id(q, 0), c.first);
        EXPECT_EQ(Id(q, 1), c.second);
        // FindKey has to break ties in the same direction as the row order, or it would return
        // another row here.
        EXPECT_EQ(q.FindKey(std::int64_t{c.second}), 1);
    }
}

TEST_F(PagedFixture, GroupRowsComeFromGroupByAndMembersOnlyWhenExpanded) {
    TPagedQuery q(*db, "ID", 32, 4);
    q.SetSql({"SELECT * FROM T", {}});
    q.Open();
    q.SetGroupColumn("GRP");
    // NULL, 0..6
    ASSERT_EQ(q.GroupCount(), 8);
    // NULL forms a group of its own and sorts first; its members are the 10 multiples of 100.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(q.GroupValue(0)));
    EXPECT_EQ(q.GroupSize(0), 10);
    EXPECT_EQ(q.RowCount(), 8);
    EXPECT_EQ(q.RecordCount(), 1000);
    EXPECT_TRUE(q.IsGroupRow(0));
    EXPECT_TRUE(q.Row(0).empty());
    EXPECT_EQ(q.WindowReads(), 0u);

    // 8 group rows and 10 members make 18: row 0 is the NULL group, rows 1 to 10 are its members
    // and row 11 is the next group row.
    q.SetExpanded(0, true);
    EXPECT_EQ(q.RowCount(), 18);
    EXPECT_FALSE(q.IsGroupRow(1));
    EXPECT_EQ(Id(q, 1), 100);
    EXPECT_TRUE(q.IsGroupRow(11));
    EXPECT_EQ(q.GroupOfRow(11), 1);

    // Key 14 (GRP 0) is in a collapsed group: finding it expands the group.
    const std::int64_t row = q.FindKey(std::int64_t{14});
    EXPECT_TRUE(q.Expanded(1));
    EXPECT_EQ(row, q.GroupRow(1) + 2);  // 7, 14
    EXPECT_EQ(Id(q, row), 14);

    // Refresh keeps the expanded groups.
    q.Refresh();
    EXPECT_TRUE(q.Expanded(0));
    EXPECT_TRUE(q.Expanded(1));
    EXPECT_FALSE(q.Expanded(2));

    std::vector<std::int64_t> scanned;
    q.Scan(1, [&](const std::vector<TDbValue>& r) {
        scanned.push_back(std::get<std::int64_t>(r[0]));
        // Returning false at the third member ends the scan, so exactly three are collected.
        return scanned.size() < 3;
    });
    EXPECT_EQ(scanned, (std::vector<std::int64_t>{7, 14, 21}));
    std::int64_t all = 0;
    TDbValue last;  // NULL sorts first
    bool ordered = true;
    // Members of collapsed groups are scanned too: all 1000 rows come, although only two groups
    // are expanded.
    q.ScanAll([&](const std::vector<TDbValue>& r) {
        ++all;
        // A variant compares which alternative it holds before the value, so a NULL after a number
        // would count as out of order.
        if (r[2] < last) ordered = false;
        last = r[2];
        return true;
    });
    EXPECT_EQ(all, 1000);
    EXPECT_TRUE(ordered);
}

TEST_F(PagedFixture, ColumnIndexesFollowTheStatementAsItIsOpened) {
    TPagedQuery q(*db, "ID");
    q.SetSql({"SELECT ID, NAME, VAL FROM T", {}});
    EXPECT_EQ(q.ColumnIndex("VAL"), -1);  // not open yet: no columns
    q.Open();
    const struct {
        const char* name;
        int index;
    } first[] = {{"ID", 0}, {"name", 1}, {"Val", 2}, {"VAL", 2}, {"GRP", -1}};
    // The second pass asks for names already looked up, so remembered answers are checked as well,
    // including the -1.
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& c : first) EXPECT_EQ(q.ColumnIndex(c.name), c.index) << c.name;
    // A new statement on the open query: the same names find its columns.
    q.SetSql({"SELECT VAL, GRP, ID FROM T", {}});
    // VAL was remembered as 2 and name as 1; both answers must be forgotten when the query
    // reopens.
    EXPECT_EQ(q.ColumnIndex("VAL"), 0);
    EXPECT_EQ(q.ColumnIndex("grp"), 1);
    EXPECT_EQ(q.ColumnIndex("ID"), 2);
    EXPECT_EQ(q.ColumnIndex("name"), -1);
}
