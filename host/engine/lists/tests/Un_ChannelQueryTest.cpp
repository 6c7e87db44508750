/*
 * Runs the channel list's statement on a real database in a temporary folder. The fixture creates
 * the engine's tables there and inserts four channels, two points and three parameters before each
 * test, and Ids collects the keys that one filter lets through. One test compares these keys for
 * four filters; the other looks at the generated SQL text first and then at the values it returns.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "host/engine/lists/Un_ChannelQuery.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbLocalStruct.h"

namespace fs = std::filesystem;
using namespace engine;

namespace {

// Channels 1 active, 2 inactive with its own error, 3 inactive without error
// but with a point in error, 4 inactive and fine.
struct ChannelQuery : ::testing::Test {
    fs::path dir;
    std::unique_ptr<TDbConnection> db;
    void SetUp() override {
        std::string t = (fs::temp_directory_path() / "chnqXXXXXX").string();
        // mkdtemp replaces the X's in the buffer it is given, so t has to be a named, writable
        // string.
        dir = mkdtemp(t.data());
        ASSERT_TRUE(CreateDatabaseStructure(dir));
        db = std::make_unique<TDbConnection>("SeMain", "DbMain", dir);
        db->Exec(
            "INSERT INTO AMRCHN (ID_CHN, NAME, TYPE, ACTIVE, ST_ERROR, SYSCHANGED) VALUES "
            "(1, 'a', 0, 1, 0, 'x'), (2, 'b', 1, 0, 1, 'x'), (3, 'c', 2, 0, 0, 'x'), (4, 'd', 7, 0, 0, 'x')");
        // Channels 3 and 4 both have a point, but only channel 3's is in error: having a point
        // must not be enough for the error filter.
        db->Exec(
            "INSERT INTO AMRMST (ID_MST, ID_CHN, ST_ERROR, SYSCHANGED) VALUES (1, 3, 1, 'x'), (2, 4, 0, "
            "'x')");
        // Channel 2 gets no value for the quoted name, so that its cell can be checked for NULL.
        db->Exec(
            "INSERT INTO AMRCHNCNF (ID_CHN, PARAMNO, PARAMNAME, PARAMVALUE, SYSCHANGED) VALUES "
            "(1, 1, 'Port', '/dev/ttyS0', 'x'), (1, 2, 'Bob''s \"rate\"', '2400', 'x'), "
            "(2, 1, 'Port', '/dev/ttyS1', 'x')");
    }
    void TearDown() override {
        db.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // The sort by key fixes the order, so the result can be compared with a plain list of ids.
    std::vector<std::int64_t> Ids(int filter) {
        TPagedQuery q(*db, "ID_CHN");
        q.SetSql(BuildChannelQuery({}, filter));
        q.SetSort({{"ID_CHN"}});
        q.Open();
        std::vector<std::int64_t> out;
        q.ScanAll([&](const std::vector<TDbValue>& row) {
            out.push_back(std::get<std::int64_t>(row[0]));
            return true;
        });
        return out;
    }
};

}  // namespace

TEST_F(ChannelQuery, FiltersSelectAllActiveInactiveAndChannelsWithErrorsOfTheirOwnOrOfTheirPoints) {
    const struct {
        int filter;
        std::vector<std::int64_t> ids;
    } cases[] = {
        {kChannelFilterAll, {1, 2, 3, 4}},
        {kChannelFilterActive, {1}},
        {kChannelFilterInactive, {2, 3, 4}},
        {kChannelFilterErrors, {2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(Ids(c.filter), c.ids);
    }
}

TEST_F(ChannelQuery, ParameterNamesWithQuotesBecomeColumnsAndTypeTextsFollowTheType) {
    const std::string odd = "Bob's \"rate\"";
    const TPagedSql sql = BuildChannelQuery({"Port", odd}, kChannelFilterAll);
    // One parameter for each of the two names; the filter for all channels adds none.
    EXPECT_EQ(sql.params.size(), 2u);
    EXPECT_EQ(sql.sql.find("'Bob"), std::string::npos) << "names are bound, never string literals";
    EXPECT_NE(sql.sql.find(QuoteSqlIdentifier(odd)), std::string::npos);
    TPagedQuery q(*db, "ID_CHN");
    q.SetSql(sql);
    q.SetSort({{"ID_CHN"}});
    q.Open();
    // Stops the test here when the column is missing, as -1 must not be used as an index into a
    // row below.
    ASSERT_GE(q.ColumnIndex(odd), 0);
    const int port = q.ColumnIndex("Port"), rate = q.ColumnIndex(odd), type = q.ColumnIndex("TYPE_STR");
    EXPECT_EQ(std::get<std::string>(q.Row(0)[port]), "/dev/ttyS0");
    EXPECT_EQ(std::get<std::string>(q.Row(0)[rate]), "2400");
    EXPECT_EQ(std::get<std::string>(q.Row(1)[port]), "/dev/ttyS1");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(q.Row(1)[rate]));
    // The texts belong to types 0, 1, 2 and 7. Type 7 has no text of its own and must give an
    // empty string, not NULL, on which std::get would throw.
    const char* types[] = {"Reading", "Receiving", "None", ""};
    for (int r = 0; r < 4; ++r) EXPECT_EQ(std::get<std::string>(q.Row(r)[type]), types[r]);
}
