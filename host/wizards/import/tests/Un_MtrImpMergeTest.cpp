/*
 * Checks how rows of an import work table are merged into the points of AMRMST, using a real
 * database in a temporary directory. A test seeds points with AddPoint, writes work rows with
 * Load, calls MergeImport and compares the counts with the whole point table read back by Points.
 * The work table and the points live in the same connection and outlast a merge, so a second
 * MergeImport in a test meets the same rows again plus whatever the first one stored. The
 * callbacks serve to cancel, to make chosen rows fail and to record which points were reported as
 * merged.
 */
#include "host/wizards/import/Un_MtrImpMerge.h"

#include "host/engine/database/Un_DbLocalStruct.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;
using namespace wizards;

namespace {

struct MergeFixture : ::testing::Test {
    fs::path dir;
    std::unique_ptr<engine::TDbConnection> db;
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer and
        // not a constant string.
        std::string t = (fs::temp_directory_path() / "mtrimpXXXXXX").string();
        dir = mkdtemp(t.data());
        ASSERT_TRUE(engine::CreateDatabaseStructure(dir / "db"));
        db = std::make_unique<engine::TDbConnection>("SeTest", "DbTest", dir / "db");
        db->Open();
        // The channel that the tests refer to with channelId = 7.
        db->Exec("INSERT INTO AMRCHN (ID_CHN, NAME, SYSCHANGED) VALUES (7, 'Line', 0)");
        PrepareWorkTable(*db);
    }
    void TearDown() override {
        // The connection is closed before its files are removed.
        db.reset();
        fs::remove_all(dir);
    }
    // SITE, SITENO, STREET, ..., SITEMTR at 5, SITELCT at 9, SITERMK at 10
    static TWorkRow Row(const char* site, const char* mtr, const char* lct = "loc", const char* rmk = "rmk") {
        // Eleven cells, so index 10 (SITERMK) is the last valid one. A null site leaves cell 0 as
        // constructed, while "" stores an empty text; the merge has to treat both as having no
        // Site ID.
        TWorkRow r(11);
        if (site) r[0] = site;
        r[1] = "no";
        r[2] = "street";
        r[5] = mtr;
        r[9] = lct;
        r[10] = rmk;
        return r;
    }
    void Load(const std::vector<TWorkRow>& rows) {
        // Preparing the table again drops the rows of an earlier Load, so a test can load twice
        // and merge the second set alone.
        PrepareWorkTable(*db);
        TWorkTableWriter w(*db);
        int line = 1;
        for (const auto& r : rows) w.Append(++line, r);
        w.Commit();
    }
    void AddPoint(const char* site, const char* mtr, const char* lct, const char* rmk) {
        // Seeded points are ACTIVE = 1, whereas a point written by the merge reads back as 0. The
        // fifth field of Points therefore shows which points a merge has touched.
        SQLite::Statement st(db->Db(),
                             "INSERT INTO AMRMST (SITE, SITEMTR, SITELCT, SITERMK, ACTIVE, SYSCHANGED) "
                             "VALUES (?, ?, ?, ?, 1, '2026-01-01 00:00:00.000')");
        st.bind(1, site);
        st.bind(2, mtr);
        st.bind(3, lct);
        st.bind(4, rmk);
        st.exec();
    }
    // Every point as "SITE|SITEMTR|SITELCT|SITERMK|ACTIVE|ID_CHN", by ID_MST.
    std::vector<std::string> Points() {
        std::vector<std::string> out;
        // NULL becomes "-" and an empty text stays empty, so the two can be told apart: "S3||loc"
        // has an empty meter number, "N2||-" also has a NULL location.
        SQLite::Statement st(db->Db(),
                             "SELECT COALESCE(SITE,'-'), COALESCE(SITEMTR,'-'), COALESCE(SITELCT,'-'), "
                             "COALESCE(SITERMK,'-'), ACTIVE, COALESCE(ID_CHN,'-') FROM AMRMST ORDER BY ID_MST");
        while (st.executeStep()) {
            std::string s;
            for (int i = 0; i < 6; ++i) s += (i ? "|" : "") + st.getColumn(i).getString();
            out.push_back(s);
        }
        return out;
    }
};

}  // namespace

TEST_F(MergeFixture, RepeatedImportWithAndWithoutTheOption) {
    AddPoint("S1", "M1", "old", "old");
    AddPoint("S9", "M9", "old", "old");
    // In the first merge S1 is updated, S2 and S3 are added and the two rows without a site are
    // ignored: 1 + 2 + 2 = 5. S2 is added although S9 already has its meter number M9.
    Load({Row("S1", "X1"), Row("S2", "M9"), Row(nullptr, "M1"), Row("", "M1"), Row("S3", "")});

    struct Case {
        TMergeOptions options;
        int added, updated, ignored;
        std::vector<std::string> points;
    };
    TMergeOptions keep;
    keep.doNotRepeat = true;
    keep.keepLocation = true;
    keep.keepRemarks = true;
    keep.channelId = 7;
    const Case cases[] = {
        // Without the option a SITE match updates, everything else is appended.
        {{}, 2, 1, 2, {"S1|X1|loc|rmk|0|-", "S9|M9|old|old|1|-", "S2|M9|loc|rmk|0|-", "S3||loc|rmk|0|-"}},
        // With it every row is ignored: each SITE exists now, or is empty.
        {keep, 0, 0, 5, {"S1|X1|loc|rmk|0|-", "S9|M9|old|old|1|-", "S2|M9|loc|rmk|0|-", "S3||loc|rmk|0|-"}},
    };
    // The order of the cases matters: the second merge ignores S1, S2 and S3 because the first one
    // left points with those keys.
    for (const auto& c : cases) {
        const auto r = MergeImport(*db, c.options);
        EXPECT_EQ(r.added, c.added);
        EXPECT_EQ(r.updated, c.updated);
        EXPECT_EQ(r.ignored, c.ignored);
        // Ignored rows count as done too.
        EXPECT_EQ(r.done, 5);
        EXPECT_EQ(Points(), c.points);
    }
}

TEST_F(MergeFixture, OptionRenamesByMeterNumberAndKeepsLocationAndRemarks) {
    AddPoint("S1", "M1", "old", "old");
    AddPoint("S2", "", "old2", "old2");
    // N1 finds S1 by meter number M1 and renames it. N2 has an empty meter number, which must not
    // match the equally empty one of S2, so it is added like N3.
    Load({Row("N1", "M1", "new", "new"), Row("N2", "", "new", "new"), Row("N3", "M3", "new", "new")});
    TMergeOptions o;
    o.doNotRepeat = true;
    o.keepLocation = true;
    o.keepRemarks = true;
    o.channelId = 7;
    std::vector<std::int64_t> merged;
    TMergeCallbacks cb;
    cb.merged = [&](std::int64_t id) { merged.push_back(id); };
    const auto r = MergeImport(*db, o, cb);
    EXPECT_EQ(r.updated, 1);
    EXPECT_EQ(r.added, 2);
    // The renamed point keeps "old", but the added ones get NULL for location and remarks: with
    // the keep options the imported "new" is not used for them either.
    EXPECT_EQ(Points(), (std::vector<std::string>{"N1|M1|old|old|0|7", "S2||old2|old2|1|-", "N2||-|-|0|7",
                                                  "N3|M3|-|-|0|7"}));
    // The ids come in the order of the work rows; 2 is absent because S2 was not touched.
    EXPECT_EQ(merged, (std::vector<std::int64_t>{1, 3, 4}));
}

TEST_F(MergeFixture, TextIsCutToTheColumnWidthOnCharacters) {
    // The key fits by characters (16 bytes); the meter number is cut.
    Load({Row("\u00C4bcdefghijklmno", "\u20AC234567890")});
    // The Site ID has 15 characters in 16 bytes and is stored whole. The meter number has 10
    // characters and is cut to 8, which take 10 bytes as the euro sign needs three.
    const auto r = MergeImport(*db, {});
    EXPECT_EQ(r.added, 1);
    SQLite::Statement st(db->Db(), "SELECT SITE, SITEMTR FROM AMRMST");
    ASSERT_TRUE(st.executeStep());
    EXPECT_EQ(st.getColumn(0).getString(), "\u00C4bcdefghijklmno");
    EXPECT_EQ(st.getColumn(1).getString(), "\u20AC2345678");
}

TEST_F(MergeFixture, ASiteIdLongerThanItsColumnIsIgnoredAndNamedNeverCutIntoAnotherKey) {
    // The cut of both long keys is "A-1005-ZUSATZ-S", the key of this point.
    AddPoint("A-1005-ZUSATZ-S", "M1", "old", "old");
    // Taken before X1 is added, so it holds just the point that neither long key may change.
    const auto before = Points();
    // A long meter number cut to its column must not find a point either.
    AddPoint("X1", "12345678", "x", "x");
    Load({Row("A-1005-ZUSATZ-SEHR-LANG", "M2"), Row("A-1005-ZUSATZ-SUED", "M3"), Row(nullptr, "M4"),
          Row("N1", "123456789")});
    db->Exec("INSERT INTO AMRWIMP (LINENO, IGNORED) VALUES (6, 'a quote is not closed')");
    // The first pass adds N1, as its uncut "123456789" does not match the "12345678" of X1. The
    // second pass finds N1 by its Site ID, so there are three points after both.
    for (bool doNotRepeat : {true, false}) {
        SCOPED_TRACE(doNotRepeat);
        TMergeOptions o;
        o.doNotRepeat = doNotRepeat;
        const auto r = MergeImport(*db, o);
        EXPECT_EQ(r.ignored, 4);
        ASSERT_EQ(r.ignoredLines.size(), 4u);
        EXPECT_EQ(IgnoredLineText(r.ignoredLines[0]), "Line 2: Site ID longer than 15 characters");
        EXPECT_EQ(IgnoredLineText(r.ignoredLines[1]), "Line 3: Site ID longer than 15 characters");
        EXPECT_EQ(IgnoredLineText(r.ignoredLines[2]), "Line 4: no Site ID");
        EXPECT_EQ(IgnoredLineText(r.ignoredLines.back()), "Line 6: a quote is not closed");
        EXPECT_EQ(r.done, 5);
        const auto points = Points();
        ASSERT_EQ(points.size(), 3u);
        EXPECT_EQ(points[0], before[0]);
        EXPECT_EQ(points[1], "X1|12345678|x|x|1|-");
        EXPECT_EQ(points[2], "N1|12345678|loc|rmk|0|-");  // added, then updated by its Site ID
    }
}

TEST_F(MergeFixture, TheResultNamesTheFirstTenIgnoredLinesThenCountsTheRest) {
    TMergeResult r;
    r.added = 1;
    r.ignored = 12;
    for (int i = 0; i < 12; ++i) r.ignoredLines.push_back({i + 2, "no Site ID"});
    const std::string text = ImportResultText(r);
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "Import accomplished. 1 record(s) added, 0 record(s) updated, 12 record(s) ignored.");
    EXPECT_NE(text.find("\n\nIgnored lines:\nLine 2: no Site ID\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nLine 11: no Site ID\n... and 2 more."), std::string::npos) << text;
    EXPECT_EQ(text.find("Line 12"), std::string::npos);
    const auto log = ImportResultLogLines(r);
    ASSERT_EQ(log.size(), 14u);
    EXPECT_EQ(log.back(), "Line 13: no Site ID");
    r.ignoredLines.clear();
    EXPECT_EQ(ImportResultText(r).find('\n'), std::string::npos);
}

TEST_F(MergeFixture, CancelKeepsTheRowsMergedBeforeIt) {
    Load({Row("A", "1"), Row("B", "2"), Row("C", "3"), Row("D", "4")});
    int asked = 0;
    std::vector<std::int64_t> merged;
    TMergeCallbacks cb;
    // True from the third question on. It is asked ahead of a row, so A and B are merged and C and
    // D are not; what was merged stays stored and is reported.
    cb.cancelled = [&] { return ++asked > 2; };
    cb.merged = [&](std::int64_t id) { merged.push_back(id); };
    const auto r = MergeImport(*db, {}, cb);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.added, 2);
    EXPECT_EQ(r.done, 2);
    EXPECT_EQ(Points().size(), 2u);
    EXPECT_EQ(merged.size(), 2u);
    EXPECT_FALSE(db->InTransaction());
}

TEST_F(MergeFixture, AFailingRowIsIgnoredAndAnErrorEndingTheMergeChangesNothing) {
    AddPoint("S1", "M1", "old", "old");
    Load({Row("A", "1"), Row("S1", "2"), Row("C", "3")});
    TMergeCallbacks cb;
    // The index counts from 0, so 1 is the row of S1. An ordinary exception costs that row only,
    // and S1 keeps its old values.
    cb.beforeRow = [](int i) {
        if (i == 1) throw std::runtime_error("cannot fill");
    };
    auto r = MergeImport(*db, {}, cb);
    EXPECT_EQ(r.added, 2);
    EXPECT_EQ(r.ignored, 1);
    EXPECT_EQ(Points(), (std::vector<std::string>{"S1|M1|old|old|1|-", "A|1|loc|rmk|0|-", "C|3|loc|rmk|0|-"}));

    const auto before = Points();
    bool told = false;
    cb.merged = [&](std::int64_t) { told = true; };
    // By the third row S1 has already been updated to meter number 2, so unchanged points prove a
    // rollback. The merged callback must stay silent about rows that were taken back.
    cb.beforeRow = [](int i) {
        if (i == 2) throw EMergeAborted("disk gone");
    };
    EXPECT_THROW(MergeImport(*db, {}, cb), EMergeAborted);
    EXPECT_EQ(Points(), before);
    EXPECT_FALSE(told);
    EXPECT_FALSE(db->InTransaction());

    // A row the database refuses by a constraint is that row's failure.
    db->Exec("CREATE TRIGGER NoMore BEFORE INSERT ON AMRMST BEGIN SELECT RAISE(ABORT, 'refused'); END");
    Load({Row("Z", "9")});
    r = MergeImport(*db, {});
    EXPECT_EQ(r.ignored, 1);
    EXPECT_EQ(Points(), before);
}

TEST_F(MergeFixture, ADatabaseErrorRollsBackTheRowsMergedBeforeIt) {
    AddPoint("S1", "M1", "old", "old");
    const auto before = Points();
    // Updates work; every insert fails to compile: not a row's fault.
    db->Exec("CREATE TRIGGER Broken BEFORE INSERT ON AMRMST BEGIN SELECT no_such_function(); END");
    // The update comes first so that there is a change to roll back when the insert of S2 fails.
    Load({Row("S1", "X"), Row("S2", "Y")});
    bool told = false;
    TMergeCallbacks cb;
    cb.merged = [&](std::int64_t) { told = true; };
    EXPECT_THROW(MergeImport(*db, {}, cb), SQLite::Exception);
    EXPECT_EQ(Points(), before);
    EXPECT_FALSE(told);
    EXPECT_FALSE(db->InTransaction());
}
