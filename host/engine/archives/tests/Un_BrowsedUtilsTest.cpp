/*
 * Marks occurrences and readings as read or unread in a real database and checks the unread
 * counts, the reported changes and the refresh callbacks. Each test gets a fresh folder with the
 * same few rows, so the expected numbers follow from the fixture. The registry is global and is
 * cleared after each test.
 */
#include "host/engine/archives/Un_BrowsedUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "host/engine/base/Un_Collections.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbLocalStruct.h"
#include "host/engine/settings/Un_Registry.h"

namespace fs = std::filesystem;
using namespace engine;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "brwXXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

TIntegerList Keys(std::initializer_list<int> ids) {
    TIntegerList l;
    for (int id : ids) l.Add(id);
    return l;
}

class Browsed : public ::testing::Test {
protected:
    void SetUp() override {
        // The connection member is constructed before this runs, but its first statement comes
        // only after the structure exists.
        ASSERT_TRUE(CreateDatabaseStructure(tmp.path));
        // Occurrences 1-3 unread (1 a system occurrence), 4 read; readings 1-2 unread.
        for (int id = 1; id <= 4; ++id)
            conn.Exec("INSERT INTO AMREVN (ID_EVN, ID_OBJ_TYPE, ID_OBJ, DT_START, LAST_ATTEMPT, SYSREAD) VALUES (" +
                      std::to_string(id) + ", " + (id == 1 ? "0" : "1") + ", 1, 'x', 'x', " + (id == 4 ? "1" : "0") +
                      ")");
        for (int id = 1; id <= 2; ++id)
            conn.Exec("INSERT INTO AMRRDH (ID_RDH, ID_MTR, RE_DT, SYSCHANGED) VALUES (" + std::to_string(id) + ", " +
                      std::to_string(id) + ", 'x', 'x')");
    }
    // Without the reset, a hidden-occurrences setting would carry over into the counts of later
    // tests.
    void TearDown() override { AppRegistry.reset(); }
    // Declared before conn, which needs its path and is destroyed first, so the folder is removed
    // only after the connection is gone.
    TempDir tmp;
    TDbConnection conn{"SeMain", "DbMain", tmp.path};
};

}  // namespace

TEST_F(Browsed, MarkingReportsOnlyRealChangesAndRefreshesThen) {
    int refreshed = 0;
    auto refresh = [&] { ++refreshed; };
    // Row 4 is already read, so only row 2 changes; one real change is enough for true and a
    // single refresh.
    EXPECT_TRUE(MarkKeysBrowsed(conn, "AMREVN", "ID_EVN", Keys({2, 4}), true, refresh));
    EXPECT_EQ(refreshed, 1);
    EXPECT_FALSE(MarkKeysBrowsed(conn, "AMREVN", "ID_EVN", Keys({2, 4}), true, refresh));  // already read
    EXPECT_FALSE(MarkSelectedRowsBrowsed(conn, "AMREVN", "ID_EVN", Keys({}), true, refresh));
    EXPECT_EQ(refreshed, 1);
    // Rows 1 and 3 are left.
    EXPECT_EQ(CountUnbrowsed(conn, "AMREVN"), 2);

    EXPECT_TRUE(MarkSelectedRowsBrowsed(conn, "AMREVN", "ID_EVN", Keys({4}), false, refresh));
    EXPECT_EQ(CountUnbrowsed(conn, "AMREVN"), 3);
    EXPECT_TRUE(MarkAllRowsBrowsed(conn, "AMRRDH", true, refresh));
    EXPECT_FALSE(MarkAllRowsBrowsed(conn, "AMRRDH", true, refresh));
    EXPECT_EQ(CountUnbrowsed(conn, "AMRRDH"), 0);
    // One refresh each for marking row 2, setting row 4 back and marking all readings; calls
    // without a change add none.
    EXPECT_EQ(refreshed, 3);
}

TEST_F(Browsed, SystemOccurrencesAreNotCountedWhenHidden) {
    AppRegistry = std::make_unique<TRovRegCurrentUser>(tmp.path / "user.ini");
    // The setting is not stored yet, and the system occurrence still counts.
    EXPECT_EQ(CountUnbrowsed(conn, "AMREVN"), 3);
    AppRegistry->WriteBool("Options\\General", "Show system occurrences", false);
    // Row 1 has object type 0 and drops out, which leaves rows 2 and 3.
    EXPECT_EQ(CountUnbrowsed(conn, "AMREVN"), 2);
    EXPECT_EQ(CountUnbrowsed(conn, "AMRRDH"), 2);  // readings never look at the setting
}

TEST_F(Browsed, ForeignTableOrColumnNamesAreRefused) {
    // The archive table name has seven digits where a day table has eight, and even a correct
    // table name is refused with the main prefix.
    for (const char* t : {"AMRMST", "AMREVN; DROP TABLE AMRMST", "evn.AMREVN2024011", "main.AMRRDH"}) {
        SCOPED_TRACE(t);
        EXPECT_THROW(MarkAllRowsBrowsed(conn, t, true), std::invalid_argument);
    }
    EXPECT_THROW(MarkKeysBrowsed(conn, "AMREVN", "1=1) OR (ID_EVN", Keys({1}), true), std::invalid_argument);
    // The refused calls must not have marked a row.
    EXPECT_EQ(CountUnbrowsed(conn, "AMREVN"), 3);
}
