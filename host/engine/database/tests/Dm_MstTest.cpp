/*
 * Checks the meter list of TDmMst against a small real database that the fixture builds anew for
 * each test. The fixture's rows are chosen so that each filter has points to take and points to
 * leave. The tests open the list with a filter and a set of parameter names, then look at the rows
 * and columns that come back.
 */
#include "host/engine/database/Dm_Mst.h"

#include "host/engine/database/Un_DbLocalStruct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace fs = std::filesystem;
using namespace engine;

namespace {

struct MstFixture : ::testing::Test {
    fs::path dir;
    std::unique_ptr<TDbConnection> db;
    void SetUp() override {
        std::string t = (fs::temp_directory_path() / "dmmstXXXXXX").string();
        // mkdtemp writes the unique name over the X's of t itself, so t must be a writable string.
        dir = mkdtemp(t.data());
        ASSERT_TRUE(CreateDatabaseStructure(dir));
        db = std::make_unique<TDbConnection>("SeMain", "DbMain", dir);
        // 1 active ok; 2 active with meter error; 3 inactive; 4 hidden; 5 active with an open
        // meter warning; 6 no SITE; 7 active on an erroneous channel.
        db->Exec("INSERT INTO AMRCHN (ID_CHN, NAME, ST_ERROR, SYSCHANGED) VALUES (1, 'ok', 0, 'x'), (2, 'bad', 1, 'x')");
        db->Exec(
            "INSERT INTO AMRMST (ID_MST, SITE, ID_CHN, RMTVISIBLE, ACTIVE, ST_ERROR, SYSCHANGED, RE_VALF, ID_CND) "
            "VALUES (1, 's1', 1, 1, 1, 0, 'x', 2500, 8), (2, 's2', 1, 1, 1, 1, 'x', NULL, NULL), "
            "(3, 's3', 1, 1, 0, 0, 'x', NULL, NULL), (4, 's4', 1, 0, 1, 0, 'x', NULL, NULL), "
            "(5, 's5', 1, 1, 1, 0, 'x', NULL, NULL), (6, NULL, 1, 1, 1, 0, 'x', NULL, NULL), "
            "(7, 's7', 2, 1, 1, 0, 'x', NULL, NULL)");
        db->Exec("INSERT INTO AMRCND (ID_CND, ID_MDM, CODE, NAME, FLAG, SYCHANGED, UNT, SCALE, SHIFT) "
                 "VALUES (8, 1, 'AE', 'Active Energy Total', 0, 'x', 'kWh', 1000, 0)");
        // Point 5 has two open warnings and must still be listed once. The row of point 1 is
        // ended, and the last row has the number 3 under another object type, so neither may bring
        // its point into filter 4.
        db->Exec("INSERT INTO AMREVN (ID_OBJ_TYPE, ID_OBJ, KIND, DT_START, LAST_ATTEMPT, DT_END) VALUES "
                 "(1, 5, 1, 'x', 'x', NULL), (1, 5, 1, 'x', 'x', NULL), (1, 1, 1, 'x', 'x', 'y'), "
                 "(2, 3, 1, 'x', 'x', NULL)");
        db->Exec("INSERT INTO AMRMSTCNF (ID_MST, PARAMTYPE, PARAMNO, PARAMNAME, PARAMVALUE, SYSCHANGED) VALUES "
                 "(1, 0, 1, 'Primary address', '5', 'x'), (1, 0, 2, 'Owner''s \"id\"', 'o1', 'x')");
    }
    void TearDown() override {
        // The connection is closed before its files are removed.
        db.reset();
        fs::remove_all(dir);
    }
    std::vector<std::int64_t> Ids(const TRowSet& r) {
        std::vector<std::int64_t> ids;
        // The first column must hold an integer; std::get throws for a NULL or a text.
        for (const auto& row : r.rows) ids.push_back(std::get<std::int64_t>(row[0]));
        std::sort(ids.begin(), ids.end());
        return ids;
    }
};

}  // namespace

TEST_F(MstFixture, FiltersSelectTheirPoints) {
    const struct {
        // Point 6 has no SITE and is in no list. Point 4 is active but hidden, so filter 2 takes
        // it together with the inactive point 3. Filter 3 takes point 2 for its own error and
        // point 7 for that of its channel.
        int filter;
        std::vector<std::int64_t> ids;
    } cases[] = {{0, {1, 2, 3, 4, 5, 7}}, {1, {1, 2, 5, 7}}, {2, {3, 4}}, {3, {2, 7}}, {4, {5}}};
    TDmMst dm(*db);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        dm.OpenMeterList({}, c.filter);
        EXPECT_EQ(Ids(dm.QuMst()), c.ids);
    }
    EXPECT_THROW(BuildMeterListSql({}, 5), EDmError);

    // The main value is shown in the counter's display unit.
    dm.OpenMeterList({}, 0);
    const int col = dm.QuMst().ColumnIndex("RE_VALF");
    // Stored 2500 with SCALE 1000 and SHIFT 0 shows as 2.5.
    EXPECT_DOUBLE_EQ(std::get<double>(dm.QuMst().rows[0][col]), 2.5);
    EXPECT_EQ(std::get<std::string>(dm.QuMst().rows[0][dm.QuMst().ColumnIndex("UNT")]), "kWh");
}

TEST_F(MstFixture, ParameterNamesWithQuotesBecomeColumns) {
    TDmMst dm(*db);
    std::vector<std::string> names = dm.GridParamNames();
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names, (std::vector<std::string>{"Owner's \"id\"", "Primary address"}));
    // This name matches no stored parameter and is full of SQL syntax. It must pass as plain text:
    // the six rows stay and AMRMST still exists afterwards.
    names.push_back("x'); DROP TABLE AMRMST; --");
    dm.OpenMeterList(names, 0);
    const TRowSet& r = dm.QuMst();
    ASSERT_GE(r.ColumnIndex("Owner's \"id\""), 0);
    ASSERT_GE(r.ColumnIndex("Primary address"), 0);
    ASSERT_EQ(r.rows.size(), 6u);
    EXPECT_EQ(std::get<std::string>(r.rows[0][r.ColumnIndex("Owner's \"id\"")]), "o1");
    EXPECT_EQ(std::get<std::string>(r.rows[0][r.ColumnIndex("Primary address")]), "5");
    // A point without the parameter keeps its row and has NULL in that column.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(r.rows[1][r.ColumnIndex("Primary address")]));
    EXPECT_TRUE(db->Db().tableExists("AMRMST"));

    dm.WriteMeterInfo(1, "M-Bus 5");
    EXPECT_EQ(db->Db().execAndGet("SELECT MTR_INFO FROM AMRMST WHERE ID_MST=1").getString(), "M-Bus 5");
    // With both errors set, the channel's is the one shown.
    EXPECT_EQ(MeterStatusStr(true, true), "Channel error");
    EXPECT_EQ(MeterStatusStr(false, true), "Meter error");
    EXPECT_EQ(MeterStatusStr(false, false), "No error");
}
