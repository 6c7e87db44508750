/*
 * Checks the main and the scheduler data modules on a fresh database folder, with the shared
 * queries, counts, work tables and status updates they offer, and the texts calculated for tasks
 * and occurrences. TDmMain enters itself in the global DmMain while it lives, and a TDmScheduler
 * made without a folder takes its folder from there. The main module therefore has to exist first
 * in such a test.
 */
#include "host/engine/database/Dm_Main.h"
#include "host/engine/database/Dm_Scheduler.h"

#include "host/engine/database/Un_DbLocalStruct.h"
#include "host/engine/settings/Un_Registry.h"
#include "host/engine/settings/Unit_PlxUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace fs = std::filesystem;
using namespace engine;

namespace {

struct DmFixture : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        std::string t = (fs::temp_directory_path() / "dmmainXXXXXX").string();
        dir = mkdtemp(t.data());
        ASSERT_TRUE(CreateDatabaseStructure(dir / "db"));
    }
    void TearDown() override { fs::remove_all(dir); }
};

// A null site is bound as NULL, which makes a point that the main module does not count.
void AddMst(TDbConnection& c, const char* site, int visible, int active) {
    SQLite::Statement q(c.Db(), "INSERT INTO AMRMST (SITE, RMTVISIBLE, ACTIVE, SYSCHANGED) VALUES (?, ?, ?, ?)");
    if (site)
        q.bind(1, site);
    else
        q.bind(1);
    q.bind(2, visible);
    q.bind(3, active);
    q.bind(4, "2026-01-01 00:00:00.000");
    q.exec();
}

}  // namespace

TEST_F(DmFixture, SharedQueryStaysOpenUntilTheLastUserClosesIt) {
    TDmMain dm(dir / "db");
    EXPECT_EQ(DmMain, &dm);
    EXPECT_EQ(dm.DbMain().SessionName(), "SeMain");
    EXPECT_EQ(dm.DbMain().DatabaseName(), "DbMain");
    dm.DbMain().Exec("INSERT INTO AMRGRP (NAME, SYSCHANGED) VALUES ('g', '2026-01-01 00:00:00.000')");

    dm.OpenSharedQuery(dm.QuGrp);
    dm.OpenSharedQuery(dm.QuGrp);
    // Two users opened the query, so this close brings the count from 2 to 1 and the rows stay
    // available.
    dm.CloseSharedQuery(dm.QuGrp);
    EXPECT_TRUE(dm.QuGrp.Active());
    ASSERT_EQ(dm.QuGrp.Rows().rows.size(), 1u);
    EXPECT_EQ(std::get<std::string>(dm.QuGrp.Rows().rows[0][dm.QuGrp.Rows().ColumnIndex("name")]), "g");

    dm.DbMain().Exec("INSERT INTO AMRGRP (NAME, SYSCHANGED) VALUES ('h', '2026-01-01 00:00:00.000')");
    // Refresh reads again while one user still holds the query, and the second group appears.
    dm.QuGrp.Refresh();
    EXPECT_EQ(dm.QuGrp.Rows().rows.size(), 2u);
    dm.CloseSharedQuery(dm.QuGrp);
    EXPECT_FALSE(dm.QuGrp.Active());
    // One close too many leaves the count at 0; a count of -1 would spoil the next open.
    dm.CloseSharedQuery(dm.QuGrp);
    EXPECT_EQ(dm.QuGrp.UseCount(), 0);

    // The shared lists hold only what this program shows.
    dm.DbMain().Exec("INSERT INTO AMRCHR (NAME, KIND, RMTVISIBLE, MODE) VALUES ('c', 0, 1, 0), ('hidden', 0, 0, 0), "
                     "('e', 1, 1, 0)");
    // The hidden row belongs in neither list, and c and e differ in KIND, so each list comes down
    // to one row of the three.
    dm.OpenSharedQuery(dm.QuChr);
    dm.OpenSharedQuery(dm.QuExp);
    EXPECT_EQ(dm.QuChr.Rows().rows.size(), 1u);
    EXPECT_EQ(dm.QuExp.Rows().rows.size(), 1u);
}

TEST_F(DmFixture, MeterCountsMaxIdAndWorkTables) {
    TDmMain dm(dir / "db");
    // MAX over an empty table is NULL in SQL; the module gives 0 for it.
    EXPECT_EQ(dm.GetMaxId("AMRTSK", "ID_TSK"), 0);
    AddMst(dm.DbMain(), "a", 1, 1);
    AddMst(dm.DbMain(), "b", 1, 0);
    AddMst(dm.DbMain(), "c", 0, 1);
    AddMst(dm.DbMain(), nullptr, 1, 1);
    // Three of the four points have a SITE. Of these, a is visible and active (count 1), while b
    // is inactive and c is hidden (count 2).
    EXPECT_EQ(dm.GetMeterCount(0), 3);
    EXPECT_EQ(dm.GetMeterCount(1), 1);
    EXPECT_EQ(dm.GetMeterCount(2), 2);
    EXPECT_THROW(dm.GetMeterCount(3), EDmError);
    EXPECT_EQ(dm.GetMaxId("AMRMST", "ID_MST"), 4);
    // Table and column names cannot be bound as parameters, so they have to be checked before they
    // enter the statement. The second call would be valid SQL, which shows that the refusal comes
    // from the name check and not from SQLite.
    EXPECT_THROW(dm.GetMaxId("AMRMST", "ID_MST) FROM AMRMST; --"), EDmError);
    EXPECT_THROW(dm.GetMaxId("sqlite_master", "rowid"), EDmError);

    TDmScheduler sched;  // on the main module's folder
    EXPECT_EQ(sched.DbScheduler().Directory(), dir / "db");
    EXPECT_EQ(sched.DbScheduler().SessionName(), "SeScheduler");
    // The scheduler's count includes the point without a SITE, unlike the main module's 3.
    EXPECT_EQ(sched.GetMeterCount(), 4);
    EXPECT_EQ(sched.GetMaxId("AMRMST", "ID_MST"), 4);

    // Creating twice and dropping twice must both pass, so callers need not know whether the work
    // tables exist.
    dm.CreateWorkTables();
    dm.CreateWorkTables();
    dm.DbMain().Exec("INSERT INTO AMRWIMP (SITE, TOURORD) VALUES ('x', 1)");
    EXPECT_EQ(dm.DbMain().LastInsertId(), 1);
    EXPECT_FALSE(dm.DbMain().Db().tableExists("AMRWIMP"));  // only in the connection's temp schema
    dm.DropWorkTables();
    dm.DropWorkTables();
    EXPECT_THROW(dm.DbMain().Exec("SELECT * FROM AMRWIMP"), SQLite::Exception);
}

TEST_F(DmFixture, SchedulerStateUpdatesReachMetersWithoutAState) {
    TDmScheduler sched(dir / "db");
    sched.DbScheduler().Exec("INSERT INTO AMRTSKMST (ID_TSK, ID_MST, STATUS, RDT_STATUS) VALUES (1, 10, 0, NULL), "
                             "(1, 11, 0, 4), (2, 10, 0, NULL)");
    // Row (1, 10) starts with a NULL RDT_STATUS. A comparison such as RDT_STATUS <> 4 is not true
    // for NULL, so an update relying on it alone would pass this row over.
    sched.UpdateMetersRdtStatus(1, 4);
    sched.UpdateMeterRdtStatus(1, 11, 5);
    sched.UpdateMetersStatus(1, 2);
    sched.UpdateMeterStatus(1, 10, 3);
    const TRowSet r =
        ReadRows(sched.DbScheduler().Db(), "SELECT STATUS, RDT_STATUS FROM AMRTSKMST ORDER BY ID_TSK, ID_MST");
    // Traced by meter, 10 gets 4 and then status 2 and 3, while 11 gets 5 and then status 2. Task
    // 2 has meter 10 as well and must stay untouched.
    ASSERT_EQ(r.rows.size(), 3u);
    EXPECT_EQ(std::get<std::int64_t>(r.rows[0][0]), 3);
    EXPECT_EQ(std::get<std::int64_t>(r.rows[0][1]), 4);
    EXPECT_EQ(std::get<std::int64_t>(r.rows[1][0]), 2);
    EXPECT_EQ(std::get<std::int64_t>(r.rows[1][1]), 5);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(r.rows[2][1]));
}

TEST_F(DmFixture, DestructionRemembersTheFolderInTheSettings) {
    // The variable is set before the registry object is made, so that its settings file goes into
    // the test's folder. The registry must also still exist when TDmMain is destroyed, because the
    // destructor writes ActualDb.
    setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);
    AppRegistry = std::make_unique<TRovRegCurrentUser>();
    { TDmMain dm(dir / "db"); }
    EXPECT_EQ(DmMain, nullptr);
    EXPECT_EQ(AppRegistry->ReadString("", "ActualDb", ""), (dir / "db").string());
    AppRegistry.reset();
}

TEST(DmTexts, CalculatedColumns) {
    EXPECT_EQ(TaskValTypeStr(1, 0, 0), "Current");
    // Zero parts are left out, and the rest are joined in the order of the arguments.
    EXPECT_EQ(TaskValTypeStr(1, 2, 3), "Current then Latest buff. then All buff.");
    EXPECT_EQ(TaskValTypeStr(2, 0, 3), "Latest buff. then All buff.");
    EXPECT_EQ(TaskStatusStr(true, 1), "Want Run");
    EXPECT_EQ(TaskStatusStr(false, 2), "Disabled");
    // (3 - 1) * 100 / 3 in whole numbers is 66. A task with no meters gives 0 and must not divide
    // by zero.
    EXPECT_EQ(TaskDoneMetersPercent(3, 1), 66);
    EXPECT_EQ(TaskDoneMetersPercent(0, 0), 0);
    EXPECT_EQ(TaskRunTimeStr(0), "Never");
    EXPECT_EQ(TaskKindStr(1), "Reading on demand");

    TOccurrenceRow row;
    row.idObjType = 0x80 | 3;  // only the low 7 bits index the texts
    row.kind = 1;
    row.code = 1;
    const TOccurrenceCalcFields f = FillOccurrenceCalcFields(row);
    EXPECT_EQ(f.idObjTypeStr, "Task");
    EXPECT_EQ(f.kindStr, "Warning");
    EXPECT_EQ(f.codeStr, "Task stop");
    // The row has no end time set, so there is no local end time either.
    EXPECT_FALSE(f.dtEndLocal.has_value());
    row.idObjType = 0;
    row.code = 2;
    EXPECT_EQ(FillOccurrenceCalcFields(row).codeStr, "Changing database");
}
