/*
 * Checks how TRdtArchiveAdmin and TEvnArchiveAdmin turn archive day tables into month entries
 * under a tree node, and into SQL for the selected month. Where a test needs an archive it first
 * creates day tables in a temporary directory, then registers a FakeNode for the manager to fill,
 * then moves the selection and reads the SQL. The node is the shared state: the manager writes its
 * captions and reads back its selected child, so the selection has to be set before a query is
 * built. With nothing selected the SQL names the current table.
 */
#include "host/engine/archives/Un_TblArchive.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

namespace fs = std::filesystem;
using namespace engine;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, which
        // data() of a non-const string gives.
        std::string t = (fs::temp_directory_path() / "tarcXXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

// A tree node over a vector; selection follows its child like a real tree.
struct FakeNode : IArchiveTreeNode {
    std::vector<std::string> captions;
    std::vector<int> images;
    int selected = -1;
    int updates = 0;
    // The two calls keep a balance, so a test can require updates to be back at 0 once the node is
    // filled.
    void BeginUpdate() override { ++updates; }
    void EndUpdate() override { --updates; }
    int ChildCount() const override { return static_cast<int>(captions.size()); }
    std::string ChildCaption(int i) const override { return captions.at(static_cast<std::size_t>(i)); }
    int SelectedChild() const override { return selected; }
    void DeleteChildren() override {
        captions.clear();
        images.clear();
        // The selection goes with the children, so whoever refills the node has to select the
        // month again.
        selected = -1;
    }
    void InsertFirstChild(const std::string& c, int image) override {
        captions.insert(captions.begin(), c);
        images.insert(images.begin(), image);
        // The selected child moved down one place and the index follows it: with 1 selected, an
        // insert in front makes it 2.
        if (selected >= 0) ++selected;
    }
    void SelectChild(int i) override { selected = i; }
};

// Puts the named tables into archive.db in the schema's own directory. One dummy column is enough,
// because the SQL built over these tables is compared as text here and not run. OPEN_CREATE and IF
// NOT EXISTS let a test call this again to add days to an existing archive.
void MakeDayTables(const fs::path& db, const std::string& schema, const std::vector<std::string>& names) {
    fs::create_directories(db / schema);
    SQLite::Database a(db / schema / "archive.db", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    for (const auto& n : names) a.exec("CREATE TABLE IF NOT EXISTS " + n + " (X INTEGER)");
}

class TblArchive : public ::testing::Test {
protected:
    // Captions such as "2024 January" are compared as English text, so the time locale is fixed
    // first.
    void SetUp() override { std::setlocale(LC_TIME, "C"); }
    TempDir tmp;
};

}  // namespace

TEST_F(TblArchive, EmptyOrMissingArchiveShowsTheCurrentTable) {
    TRdtArchiveAdmin rdt(tmp.path);
    TEvnArchiveAdmin evn(tmp.path);
    FakeNode node;
    const int id = rdt.RegisterNode(&node);
    EXPECT_EQ(node.ChildCount(), 0);
    EXPECT_EQ(rdt.GetOldestMonth(), 0);
    EXPECT_NE(rdt.BuildQuery(id).find("FROM AMRRDH RDH"), std::string::npos);
    EXPECT_EQ(rdt.SelectedMonth(), -1);
    EXPECT_TRUE(rdt.ShowsCurrentTable(id));
    // An id that was never registered counts as showing the current table, yet building a query
    // for it throws.
    EXPECT_TRUE(rdt.ShowsCurrentTable(9999));
    EXPECT_THROW(rdt.BuildQuery(9999), EArchiveAdminException);
    const int id2 = evn.RegisterNode(&node);
    EXPECT_GT(id2, id);  // one counter for both managers
}

TEST_F(TblArchive, DayTablesGroupIntoMonthsNewestFirstAndAMonthUnionsItsDays) {
    MakeDayTables(tmp.path, "rdt",
                  {"AMRRDH20240130", "AMRRDH20240131", "AMRRDH20240201", "AMRRDT20240130", "AMRRDT20240131",
                   "AMRRDT20240201", "AMRRDHJUNK"});
    TRdtArchiveAdmin rdt(tmp.path);
    FakeNode node;
    const int id = rdt.RegisterNode(&node);
    EXPECT_EQ(node.captions, (std::vector<std::string>{"2024 February", "2024 January"}));
    // The image index runs with the month: 58 for January, 59 for February.
    EXPECT_EQ(node.images, (std::vector<int>{59, 58}));
    EXPECT_EQ(node.updates, 0);
    ASSERT_EQ(rdt.GetMonthList().Count(), 2);
    EXPECT_EQ(rdt.GetMonthList().GetItem(0).FileCount, 1);
    EXPECT_EQ(rdt.GetMonthList().GetItem(1).FileCount, 2);
    // Months are listed newest first but day files oldest first, so January is month 1 while its
    // days start at file 0.
    EXPECT_EQ(rdt.GetMonthList().GetItem(1).FirstFileIndex, 0);
    EXPECT_EQ(rdt.ValueFiles().size(), 3u);
    EXPECT_DOUBLE_EQ(rdt.GetOldestMonth(), 45292.0);  // 2024-01-01

    // Child 1 is January with two day tables, so the SQL must hold two parts in date order,
    // exactly one UNION and nothing of February.
    node.SelectChild(1);
    const std::string sql = rdt.BuildQuery(id);
    EXPECT_EQ(rdt.SelectedMonth(), 1);
    EXPECT_FALSE(rdt.ShowsCurrentTable(id));
    const auto first = sql.find("FROM rdt.AMRRDH20240130 RDH");
    const auto join = sql.find(" UNION ");
    const auto second = sql.find("FROM rdt.AMRRDH20240131 RDH");
    EXPECT_TRUE(first < join && join < second) << sql;
    EXPECT_EQ(sql.find(" UNION ", join + 1), std::string::npos);
    EXPECT_EQ(sql.find("20240201"), std::string::npos);
    EXPECT_EQ(rdt.SqlText(id), sql);
    EXPECT_THROW(rdt.GetMonthList().GetItem(2), std::out_of_range);
}

TEST_F(TblArchive, SelectedMonthSurvivesARescanOnlyWhileItExists) {
    MakeDayTables(tmp.path, "evn", {"AMREVN20240105", "AMREVN20240210"});
    TEvnArchiveAdmin evn(tmp.path);
    FakeNode node;
    const int id = evn.RegisterNode(&node);
    node.SelectChild(1);  // January
    MakeDayTables(tmp.path, "evn", {"AMREVN20240301"});
    evn.RefreshAll();
    ASSERT_EQ(node.captions.size(), 3u);
    // March came in front, so January moved from child 1 to child 2 and the selection had to
    // follow it.
    EXPECT_EQ(node.selected, 2);
    EXPECT_EQ(node.captions[2], "2024 January");

    {
        SQLite::Database a(tmp.path / "evn" / "archive.db", SQLite::OPEN_READWRITE);
        a.exec("DROP TABLE AMREVN20240105");
    }
    // January lost its only day table and so disappears. The selection is cleared instead of
    // passing to a neighbour, and the query falls back to the current table.
    evn.RefreshAll();
    EXPECT_EQ(node.selected, -1);
    EXPECT_TRUE(evn.ShowsCurrentTable(id));
    EXPECT_NE(evn.BuildQuery(id).find("FROM AMREVN EVN"), std::string::npos);
}

TEST_F(TblArchive, OccurrenceViewsFollowTheSystemOccurrenceSetting) {
    MakeDayTables(tmp.path, "evn", {"AMREVN20240105", "AMREVN20240106"});
    TEvnArchiveAdmin evn(tmp.path);
    FakeNode node;
    const int id = evn.RegisterNode(&node);
    bool showSystem = true;
    // Captured by reference: the loop below changes showSystem, and the same manager has to see
    // the new value at its next query.
    evn.ShowSystemOccurrences = [&] { return showSystem; };
    auto parts = [](const std::string& sql) {
        // Starts at 1 because n separators join n + 1 parts.
        std::size_t n = 1;
        for (auto p = sql.find(" UNION "); p != std::string::npos; p = sql.find(" UNION ", p + 1)) ++n;
        return n;
    };
    // The expected parts are those for one table times the number of tables. Kind 0 needs 5 with
    // system occurrences and 4 without, and the two day tables of January double that to 10 and 8.
    // Kind 5 needs one per table, hence 2.
    const struct {
        int kind;
        bool show;
        bool month;
        std::size_t parts;
        const char* contains;
    } cases[] = {
        {0, true, false, 5, "EVN.ID_OBJ_TYPE=0)"}, {0, false, false, 4, "EVN.ID_OBJ_TYPE=1)"},
        {0, true, true, 10, "evn.AMREVN20240106 EVN"}, {0, false, true, 8, "evn.AMREVN20240105 EVN"},
        {3, false, false, 1, "EVN.ID_OBJ_TYPE=-1)"}, {1, true, false, 1, "CHN.NAME AS CHNNAME"},
        {5, true, true, 2, "AMRRCV RCV ON (EVN.ID_OBJ=RCV.ID_CHN)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        showSystem = c.show;
        // Child 0 is January 2024, the only month here; -1 stands for the current table.
        node.selected = c.month ? 0 : -1;
        const std::string sql = evn.BuildEventQuery(id, c.kind);
        EXPECT_EQ(parts(sql), c.parts) << sql;
        EXPECT_NE(sql.find(c.contains), std::string::npos) << sql;
        if (!c.show) {
            EXPECT_EQ(sql.find("EVN.ID_OBJ_TYPE=0)"), std::string::npos);
        }
    }
    EXPECT_THROW(evn.BuildEventQuery(id, 6), EArchiveAdminException);
}
