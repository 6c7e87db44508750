/*
 * Calls the delete functions on a fixture of linked rows and compares the database before and
 * after. MakeFixture inserts the rows, Take turns the tables of LocalTableNames into text, and
 * Diff counts per table what went and what came, so an unexpected change in any of those tables
 * fails a case. RecordingUi answers the questions and keeps what was shown, and RecordingNotifier
 * keeps the posted messages. The later tests cover what such a comparison cannot show: message
 * texts, layout files, a script that fails halfway and archive day tables.
 */
#include "host/engine/archives/Un_DeleteUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <tuple>
#include <set>

#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbLocalConst.h"
#include "host/engine/database/Un_DbLocalStruct.h"
#include "host/engine/base/Un_Messages.h"
#include "host/engine/archives/Un_TblArchive.h"

namespace fs = std::filesystem;
using namespace engine;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "delXXXXXX").string();
        path = mkdtemp(t.data());
    }
    // Connections are declared after the TempDir in these tests, so they close before their files
    // are removed.
    ~TempDir() { fs::remove_all(path); }
};

// Holds its own single quotes, as it is pasted straight into SQL text.
constexpr const char* kT = "'2024-01-05 10:00:00.000'";

// Channels: 1 used by visible points 1, 3, 5; 2 used only by the hidden
// point 4; 3 has a receiver; 4 is an object of task 2; 5 is free.
// Points: 1 without memberships; 2 in grouping 1 and chart 10; 3 may be read
// by a mobile reader and is an object of task 1; 4 hidden; 5 in grouping 2
// and export set 11 (the untouched witness).
// Groupings: 1 used by task 3; 2 holds point 5; 3 is empty.
// Charts and export sets: 10 chart of points; 11 export set named by task 1's
// automatic export; 12 export set of groupings with a layout file.
void MakeFixture(TDbConnection& c) {
    std::vector<std::string> sql;
    for (int ch = 1; ch <= 5; ++ch) {
        sql.push_back("INSERT INTO AMRCHN (ID_CHN, NAME, SYSCHANGED) VALUES (" + std::to_string(ch) + ", 'C" +
                      std::to_string(ch) + "', " + kT + ")");
        sql.push_back("INSERT INTO AMRCHNCNF VALUES (" + std::to_string(ch) + ", 1, 'Port', 'x', " + kT + ")");
        // ID_OBJ_TYPE 2 stands for channels here and 1 for points, and both use the ids 1 to 5. A
        // delete that ignored the type would take two AMREVN rows where the cases expect one.
        sql.push_back("INSERT INTO AMREVN (ID_OBJ_TYPE, ID_OBJ, KIND, CODE, DT_START, LAST_ATTEMPT) VALUES (2, " +
                      std::to_string(ch) + ", 0, 1, " + kT + ", " + kT + ")");
    }
    sql.push_back("INSERT INTO AMRRCV (ID_CHN, NAME) VALUES (3, 'R3')");
    // Points 1, 2, 3 and 5 share channel 1, so deleting one of them must leave the channel alone.
    // Point 4 has both visibility flags at 0, which is what lets channel 2 be deleted.
    const struct {
        int id, chn, rmt, tour;
    } points[] = {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 1}, {4, 2, 0, 0}, {5, 1, 1, 0}};
    for (const auto& p : points) {
        // The same number serves as key of the point, its meter, counter, reading and the link
        // between them, so whatever hangs on point 3 is numbered 3 in each table.
        const std::string id = std::to_string(p.id);
        sql.push_back("INSERT INTO AMRMST (ID_MST, SITE, ID_CHN, RMTVISIBLE, TOURVISIBLE, SYSCHANGED) VALUES (" + id +
                      ", 'S" + id + "', " + std::to_string(p.chn) + ", " + std::to_string(p.rmt) + ", " +
                      std::to_string(p.tour) + ", " + kT + ")");
        sql.push_back("INSERT INTO AMRMSTMTP VALUES (" + id + ", " + id + ", 1, " + kT + ")");
        sql.push_back("INSERT INTO AMRMTR (ID_MTR, ID_MSTMTP, RE_MTR, SYSCHANGED) VALUES (" + id + ", " + id + ", 'M" +
                      id + "', " + kT + ")");
        sql.push_back("INSERT INTO AMRCNT (ID_CNT, ID_CND, ID_MSTMTP, CNTORD, ACTIVE, SYSCHANGED) VALUES (" + id +
                      ", 8, " + id + ", 1, 1, " + kT + ")");
        sql.push_back("INSERT INTO AMRRDH (ID_RDH, ID_MTR, RE_DT, SYSCHANGED) VALUES (" + id + ", " + id + ", " + kT +
                      ", " + kT + ")");
        sql.push_back("INSERT INTO AMRRDT VALUES (" + id + ", " + id + ", 1.5, '1.5')");
        sql.push_back("INSERT INTO AMREVN (ID_OBJ_TYPE, ID_OBJ, KIND, CODE, DT_START, LAST_ATTEMPT) VALUES (1, " + id +
                      ", 1, 2, " + kT + ", " + kT + ")");
        sql.push_back("INSERT INTO AMRTH1 VALUES (" + id + ", 1, 8, 'th', 1)");
        sql.push_back("INSERT INTO AMRTH2 VALUES (" + id + ", 1, 0, 10, 'band')");
        sql.push_back("INSERT INTO AMRMSTINF VALUES (" + id + ", 'Floor', '2', " + kT + ")");
        sql.push_back("INSERT INTO AMRMSTCNF VALUES (" + id + ", 0, 1, 'Address', '1', " + kT + ")");
        sql.push_back("INSERT INTO AMRPCH VALUES (" + id + ", 0, 8, 'pc', 1, 2, 24, 1)");
    }
    for (int g = 1; g <= 3; ++g)
        sql.push_back("INSERT INTO AMRGRP VALUES (" + std::to_string(g) + ", 'G" + std::to_string(g) + "', NULL, " + kT +
                      ")");
    // kT is a plain pointer and cannot be added to a literal, hence the explicit std::string.
    sql.push_back(std::string("INSERT INTO AMRGRPMST VALUES (1, 2, ") + kT + ")");
    sql.push_back(std::string("INSERT INTO AMRGRPMST VALUES (2, 5, ") + kT + ")");
    // The mode decides what obj refers to: mode 1 a point, mode 2 a channel, mode 3 a grouping.
    // Task 3 with object 1 therefore blocks grouping 1, not point 1 or channel 1.
    const struct {
        int id, mode, obj;
    } tasks[] = {{1, 1, 3}, {2, 2, 4}, {3, 3, 1}};
    for (const auto& t : tasks) {
        const std::string id = std::to_string(t.id);
        sql.push_back("INSERT INTO AMRTSK (ID_TSK, NAME, STATUS, ENABLED, NEXT_RUN, MODE) VALUES (" + id + ", 'T" + id +
                      "', 0, 1, " + kT + ", " + std::to_string(t.mode) + ")");
        sql.push_back("INSERT INTO AMRTSKOBJ VALUES (" + id + ", " + std::to_string(t.obj) + ")");
        sql.push_back("INSERT INTO AMRTSKCNF VALUES (" + id + ", 1, 'Name', 'v')");
    }
    // This link to export set 11 is a text value in the task's settings and not a row in
    // AMRTSKOBJ, so a search of the object table alone would miss it.
    sql.push_back("INSERT INTO AMRTSKCNF VALUES (1, 51, 'ExportSet', '11')");
    // Task 1 lists points 3 and 5. Hiding point 3 must remove one of these rows and keep the
    // other, which is why the cases expect {1, 0} for AMRTSKMST.
    sql.push_back("INSERT INTO AMRTSKMST VALUES (1, 3, 0, 0, '')");
    sql.push_back("INSERT INTO AMRTSKMST VALUES (1, 5, 0, 0, '')");
    // Mode 1 refers to points and mode 3 to groupings. Chart 10 and export set 12 both hold object
    // 2, once as point 2 and once as grouping 2, so deleting point 2 may take only the row of
    // chart 10.
    const struct {
        int id, kind, mode, obj;
    } charts[] = {{10, 0, 1, 2}, {11, 1, 1, 5}, {12, 1, 3, 2}};
    for (const auto& ch : charts) {
        const std::string id = std::to_string(ch.id);
        sql.push_back("INSERT INTO AMRCHR (ID_CHR, NAME, KIND, RMTVISIBLE, MODE) VALUES (" + id + ", 'X" + id + "', " +
                      std::to_string(ch.kind) + ", 1, " + std::to_string(ch.mode) + ")");
        sql.push_back("INSERT INTO AMRCHROBJ VALUES (" + id + ", " + std::to_string(ch.obj) + ")");
        sql.push_back("INSERT INTO AMRCHRCND VALUES (" + id + ", 8, 0)");
    }
    // All rows go in under one transaction, and the commit brings the depth back to 0, the value
    // the tests check for after each delete.
    TNestedTransaction tr(c);
    for (const auto& s : sql) c.Exec(s);
    tr.Commit();
}

using Snapshot = std::map<std::string, std::multiset<std::string>>;

Snapshot Take(TDbConnection& c) {
    Snapshot s;
    for (auto table : LocalTableNames) {
        SQLite::Statement q(c.Db(), "SELECT * FROM " + std::string(table));
        // The entry is created even when the table has no rows, so both snapshots have the same
        // keys and Diff can use at().
        auto& rows = s[std::string(table)];
        while (q.executeStep()) {
            std::string row;
            // The columns of a row are joined into one string, so a change in any column makes a
            // different entry.
            for (int i = 0; i < q.getColumnCount(); ++i) row += q.getColumn(i).getString() + "|";
            rows.insert(row);
        }
    }
    return s;
}

// Per table: rows that went and rows that came (an update is one of each).
std::map<std::string, std::pair<int, int>> Diff(const Snapshot& before, const Snapshot& after) {
    std::map<std::string, std::pair<int, int>> d;
    for (const auto& [table, rows] : before) {
        const auto& now = after.at(table);
        int gone = 0, came = 0;
        // Only the presence of a row's text is compared, not its number of copies. That is enough
        // here because the rows MakeFixture inserts into a table all differ from each other.
        for (const auto& r : rows)
            if (!now.count(r)) ++gone;
        for (const auto& r : now)
            if (!rows.count(r)) ++came;
        // Unchanged tables are left out, so an expected empty map means that nothing changed in
        // any table.
        if (gone || came) d[table] = {gone, came};
    }
    return d;
}

struct RecordingNotifier : IMainFormNotifier {
    std::mutex lock;
    std::vector<std::tuple<std::uint32_t, std::intptr_t, std::intptr_t>> posted;
    void PostMessage(std::uint32_t m, std::intptr_t w, std::intptr_t l) override {
        std::lock_guard g(lock);
        posted.emplace_back(m, w, l);
    }
    void RemovePendingMessages(TWindowHandle, std::uint32_t) override {}
};

struct RecordingUi : IDeleteUi {
    // Without further setup each question is answered with No. Tests that want a Yes must set this
    // before the call.
    bool answer = false;
    std::vector<std::string> asked, errors, infos;
    std::vector<std::int32_t> pictures;
    std::vector<std::pair<int, std::int32_t>> closed;
    bool Confirm(const std::string& t) override {
        asked.push_back(t);
        return answer;
    }
    void ShowError(const std::string& t) override { errors.push_back(t); }
    void ShowInformation(const std::string& t) override { infos.push_back(t); }
    bool CloseObjectWindow(int kind, std::int32_t id) override {
        closed.emplace_back(kind, id);
        // Reports the window as closed, so a delete is not held up by it.
        return true;
    }
    void DeletePictures(std::int32_t id) override { pictures.push_back(id); }
};

// A point's own rows across the tables that hang on it.
std::map<std::string, std::pair<int, int>> PointRows(int evn) {
    // One row goes from each of twelve tables and none comes, which tells a full removal from
    // hiding. Hiding would show AMRMST as {1, 1} and leave the other eleven alone. Only the number
    // of occurrences is left to the caller.
    return {{"AMRMST", {1, 0}},    {"AMRMSTMTP", {1, 0}}, {"AMRMTR", {1, 0}},    {"AMRCNT", {1, 0}},
            {"AMRRDH", {1, 0}},    {"AMRRDT", {1, 0}},    {"AMREVN", {evn, 0}},  {"AMRTH1", {1, 0}},
            {"AMRTH2", {1, 0}},    {"AMRMSTINF", {1, 0}}, {"AMRMSTCNF", {1, 0}}, {"AMRPCH", {1, 0}}};
}

template <class M>
M Plus(M a, const M& b) {
    // A table missing from a starts at {0, 0} through operator[]. Adding AMRGRPMST {1, 0} to
    // PointRows(1) thus gives a new entry, while a table present in both gets the sums.
    for (const auto& [k, v] : b) a[k] = {a[k].first + v.first, a[k].second + v.second};
    return a;
}

}  // namespace

// Each case is one call with the answer the user gives, the expected return value, the exact
// changes and the number of questions. Because the changes must match in full, a case also proves
// that the rows of the other objects, such as point 5, are left alone.
TEST(DeleteUtils, EachDeleteRemovesExactlyWhatHangsOnItsObjects) {
    using Changes = std::map<std::string, std::pair<int, int>>;
    const struct {
        const char* name;
        bool answer;
        // In DeleteMeters the flags after the connection are first silent, then hide. Silent asks
        // nothing and takes a dependency as a refusal: point 2 gives false, no change and no
        // question, although the prepared answer is Yes.
        std::function<bool(TDbConnection&, IDeleteUi&)> run;
        // False does not mean that nothing was deleted. For groupings 2 and 3 answered with No,
        // the empty grouping 3 goes and the result is false because grouping 2 stays. Export sets
        // 11 and 12 behave alike, with 12 gone and 11 kept.
        bool result;
        // Points 1 and 3 passed with true are updated and not removed, so AMRMST shows {2, 2} and
        // their meters and readings stay. The flags in the call decide this and not the table:
        // point 1 has TOURVISIBLE 0 and is still hidden. Only point 3 belongs to a task, hence a
        // single row from each of the two task tables.
        Changes changes;
        // A channel with visible points or a receiver is refused outright, so the count is 0 even
        // when not silent. A channel used only by a task leaves the choice to the user and counts
        // 1. Channels 4 and 5 deleted together still give one question, not one for each.
        std::size_t asked;
    } cases[] = {
        {"point without memberships", false,
         [](TDbConnection& c, IDeleteUi& ui) { return DeleteMeters({1}, {false}, c, false, false, ui); }, true,
         PointRows(1), 0},
        {"point in a grouping and a chart, No", false,
         [](TDbConnection& c, IDeleteUi& ui) { return DeleteMeters({2}, {false}, c, false, false, ui); }, false, {}, 1},
        {"point in a grouping and a chart, silent", true,
         [](TDbConnection& c, IDeleteUi& ui) { return DeleteMeters({2}, {false}, c, true, false, ui); }, false, {}, 0},
        {"point in a grouping and a chart, Yes", true,
         [](TDbConnection& c, IDeleteUi& ui) { return DeleteMeters({2}, {false}, c, false, false, ui); }, true,
         Plus(PointRows(1), Changes{{"AMRGRPMST", {1, 0}}, {"AMRCHROBJ", {1, 0}}}), 1},
        {"two points a mobile reader may read are hidden", true,
         [](TDbConnection& c, IDeleteUi& ui) { return DeleteMeters({1, 3}, {true, true}, c, false, false, ui); },
         true, Changes{{"AMRMST", {2, 2}}, {"AMRTSKMST", {1, 0}}, {"AMRTSKOBJ", {1, 0}}}, 1},
        {"hide mode, Yes", true,
         [](TDbConnection& c, IDeleteUi& ui) { return DeleteMeters({3}, {true}, c, false, true, ui); }, true,
         Changes{{"AMRMST", {1, 1}}, {"AMRTSKMST", {1, 0}}, {"AMRTSKOBJ", {1, 0}}}, 1},
        {"hide mode, No", false,
         [](TDbConnection& c, IDeleteUi& ui) { return DeleteMeters({3}, {true}, c, false, true, ui); }, false, {}, 1},
        {"channel of a hidden point only", false,
         [](TDbConnection& c, IDeleteUi& ui) { return DeleteChannels({2}, c, false, ui); }, true,
         Changes{{"AMRCHN", {1, 0}}, {"AMRCHNCNF", {1, 0}}, {"AMREVN", {1, 0}}}, 0},
        {"channel with a receiver is refused after Yes", true,
         [](TDbConnection& c, IDeleteUi& ui) { return DeleteChannels({3}, c, false, ui); }, false, {}, 0},
        {"channel of visible points is refused", true,
         [](TDbConnection& c, IDeleteUi& ui) { return DeleteChannels({1}, c, false, ui); }, false, {}, 0},
        {"channel of a task, silent", true,
         [](TDbConnection& c, IDeleteUi& ui) { return DeleteChannels({4}, c, true, ui); }, false, {}, 0},
        {"channel of a task, Yes; the free one goes too", true,
         [](TDbConnection& c, IDeleteUi& ui) { return DeleteChannels({4, 5}, c, false, ui); }, true,
         Changes{{"AMRCHN", {2, 0}}, {"AMRCHNCNF", {2, 0}}, {"AMREVN", {2, 0}}, {"AMRTSKOBJ", {1, 0}}}, 1},
        {"grouping of a task, silent", true,
         [](TDbConnection& c, IDeleteUi& ui) { return DeleteGroupings({1}, c, true, ui); }, false, {}, 0},
        {"grouping of a task, Yes", true,
         [](TDbConnection& c, IDeleteUi& ui) { return DeleteGroupings({1}, c, false, ui); }, true,
         Changes{{"AMRGRP", {1, 0}}, {"AMRGRPMST", {1, 0}}, {"AMRTSKOBJ", {1, 0}}}, 1},
        {"grouping of an export set, No; the empty one goes", false,
         [](TDbConnection& c, IDeleteUi& ui) { return DeleteGroupings({2, 3}, c, false, ui); }, false,
         Changes{{"AMRGRP", {1, 0}}}, 1},
        {"export set named by a task survives", false,
         [](TDbConnection& c, IDeleteUi& ui) { return DeleteExportSets({11, 12}, c, ui); }, false,
         Changes{{"AMRCHR", {1, 0}}, {"AMRCHROBJ", {1, 0}}, {"AMRCHRCND", {1, 0}}}, 0},
        {"chart", false, [](TDbConnection& c, IDeleteUi& ui) { return DeleteCharts({10}, c, ui); }, true,
         Changes{{"AMRCHR", {1, 0}}, {"AMRCHROBJ", {1, 0}}, {"AMRCHRCND", {1, 0}}}, 0},
        {"task rows", false, [](TDbConnection& c, IDeleteUi&) { return DeleteTaskRows(2, c); }, true,
         Changes{{"AMRTSK", {1, 0}}, {"AMRTSKOBJ", {1, 0}}, {"AMRTSKCNF", {1, 0}}}, 0},
        {"occurrences", false, [](TDbConnection& c, IDeleteUi&) { return DeleteOccurrences({1, 2}, c); }, true,
         Changes{{"AMREVN", {2, 0}}}, 0},
        {"no occurrences", false, [](TDbConnection& c, IDeleteUi&) { return DeleteOccurrences({}, c); }, true, {}, 0},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // A new database for each case, so no case sees what an earlier one deleted.
        TempDir tmp;
        ASSERT_TRUE(CreateDatabaseStructure(tmp.path));
        TDbConnection conn("SeMain", "DbMain", tmp.path);
        MakeFixture(conn);
        const Snapshot before = Take(conn);
        RecordingUi ui;
        ui.answer = tc.answer;
        EXPECT_EQ(tc.run(conn, ui), tc.result);
        EXPECT_EQ(Diff(before, Take(conn)), tc.changes);
        EXPECT_EQ(ui.asked.size(), tc.asked);
        // Refused and cancelled deletes must not leave a transaction open either, or later work on
        // this connection would run inside it.
        EXPECT_EQ(conn.TransactionDepth(), 0);
    }
}

// The steps share one database and build on each other. Point 2 must survive the first call,
// answered with No, because the last step deletes it for good.
TEST(DeleteUtils, MessagesNameTheDependenciesFound) {
    TempDir tmp;
    ASSERT_TRUE(CreateDatabaseStructure(tmp.path));
    TDbConnection conn("SeMain", "DbMain", tmp.path);
    MakeFixture(conn);
    RecordingUi ui;
    EXPECT_FALSE(DeleteMeters({2}, {false}, conn, false, false, ui));
    // An assertion, since the next check reads the first element.
    ASSERT_EQ(ui.asked.size(), 1u);
    EXPECT_EQ(ui.asked[0],
              "Some of selected meters you want to delete are a member of:\r\n- meter grouping\r\n- chart\r\n"
              "Are you sure you want to delete them?");

    ui.answer = true;
    EXPECT_FALSE(DeleteChannels({3}, conn, false, ui));
    EXPECT_EQ(ui.errors, (std::vector<std::string>{
                             "Some channel cannot be deleted because, it is used in some meter or some receiver."}));

    EXPECT_TRUE(DeleteMeters({1, 3}, {true, true}, conn, false, false, ui));
    EXPECT_EQ(ui.infos, (std::vector<std::string>{
                            "Some of deleted meters can be read by another reader therefore wasn't deleted completely."}));
    EXPECT_TRUE(ui.pictures.empty());  // hidden points keep their pictures

    // Installed only now, so the list holds the messages of this one delete and not those of the
    // steps before. The test expects occurrences to be announced before readings.
    RecordingNotifier notifier;
    SetMainFormNotifier(&notifier);
    EXPECT_TRUE(DeleteMeters({2}, {false}, conn, false, false, ui));
    // The notifier is a local object handed over by pointer, so it has to be withdrawn before the
    // test ends.
    SetMainFormNotifier(nullptr);
    EXPECT_EQ(ui.pictures, (std::vector<std::int32_t>{2}));
    EXPECT_EQ(notifier.posted, (std::vector<std::tuple<std::uint32_t, std::intptr_t, std::intptr_t>>{
                                   {WM_AMR_DATACHANGED, okOccurrences, -1}, {WM_AMR_DATACHANGED, okReadings, -1}}));
}

TEST(DeleteUtils, ExportSetLayoutFilesGoOnlyWithTheirSets) {
    TempDir tmp;
    ASSERT_TRUE(CreateDatabaseStructure(tmp.path));
    TDbConnection conn("SeMain", "DbMain", tmp.path);
    MakeFixture(conn);
    // A stream does not create folders, so expset must already exist in the database folder at
    // this point.
    for (int id : {11, 12}) std::ofstream(tmp.path / "expset" / ("setting" + std::to_string(id) + ".exs")) << "x";
    RecordingUi ui;
    EXPECT_FALSE(DeleteExportSets({11, 12}, conn, ui));
    EXPECT_TRUE(fs::exists(tmp.path / "expset" / "setting11.exs"));
    EXPECT_FALSE(fs::exists(tmp.path / "expset" / "setting12.exs"));
    // Only the set that is really deleted has its window closed. Set 11 is named by task 1, so
    // neither its file nor its window is touched.
    EXPECT_EQ(ui.closed, (std::vector<std::pair<int, std::int32_t>>{{-8, 12}}));
}

// RAISE(ABORT) undoes just the statement that hit the trigger and leaves the surrounding
// transaction open. The rows already deleted from other tables come back only because DeleteMeters
// rolls back. Point 1 has no memberships, so no question stops the call before it reaches the
// trigger. The error comes out as false and not as an exception.
TEST(DeleteUtils, AFailingScriptChangesNothingAndPicturesStay) {
    TempDir tmp;
    ASSERT_TRUE(CreateDatabaseStructure(tmp.path));
    TDbConnection conn("SeMain", "DbMain", tmp.path);
    MakeFixture(conn);
    // The last statement of the script fails: the earlier ones must not stay.
    conn.Exec("CREATE TRIGGER NoDelete BEFORE DELETE ON AMRMST BEGIN SELECT RAISE(ABORT, 'kept'); END");
    const Snapshot before = Take(conn);
    RecordingUi ui;
    EXPECT_FALSE(DeleteMeters({1}, {false}, conn, false, false, ui));
    EXPECT_EQ(Diff(before, Take(conn)), (std::map<std::string, std::pair<int, int>>{}));
    EXPECT_TRUE(ui.pictures.empty());
    EXPECT_EQ(conn.TransactionDepth(), 0);
}

namespace {
// A tree node kept in memory, with the captions in display order and new ones put in front. A
// selected value of -1 means that no month is chosen, which DeleteReadings takes as the current
// tables. The tests set it directly, as a click in the tree would.
struct SelectedNode : IArchiveTreeNode {
    std::vector<std::string> captions;
    int selected = -1;
    void BeginUpdate() override {}
    void EndUpdate() override {}
    int ChildCount() const override { return static_cast<int>(captions.size()); }
    std::string ChildCaption(int i) const override { return captions.at(static_cast<std::size_t>(i)); }
    int SelectedChild() const override { return selected; }
    void DeleteChildren() override { captions.clear(); }
    void InsertFirstChild(const std::string& c, int) override { captions.insert(captions.begin(), c); }
    void SelectChild(int i) override { selected = i; }
};
}  // namespace

TEST(DeleteUtils, ReadingsOfAnArchivedMonthGoFromTheirDayTablesOnly) {
    TempDir tmp;
    ASSERT_TRUE(CreateDatabaseStructure(tmp.path));
    TDbConnection conn("SeMain", "DbMain", tmp.path);
    MakeFixture(conn);
    for (const char* day : {"20240105", "20240106"}) {
        const std::string d = day;
        conn.Exec("CREATE TABLE rdt.AMRRDH" + d + " (ID_RDH INTEGER NOT NULL PRIMARY KEY, ID_MTR INTEGER, RE_DT TEXT)");
        conn.Exec("CREATE TABLE rdt.AMRRDT" + d + " (ID_RDH INTEGER, ID_CNT INTEGER, RE_VALF FLOAT, RE_VALS TEXT)");
        conn.Exec("INSERT INTO rdt.AMRRDH" + d + " VALUES (1, 1, '')");  // same id in both days
        conn.Exec("INSERT INTO rdt.AMRRDT" + d + " VALUES (1, 1, 1, '1')");
    }
    // Take below uses this connection again, so it has to open anew on demand.
    conn.Close();
    TRdtArchiveAdmin admin(tmp.path);
    SelectedNode node;
    // The day tables exist before the node is registered, so January 2024 can appear as child 0.
    // DeleteReadings gets the id to find out which month is selected in this node.
    const int id = admin.RegisterNode(&node);
    const Snapshot before = Take(conn);

    // 2024-01-05 10:00 UTC, shown from the January node.
    node.selected = 0;
    // The time counts days from 1899-12-30, so 45296 is 2024-01-05 and 10.0 / 24 adds ten hours.
    // The date picks the day table, which matters because reading 1 exists on both days and also
    // in the current table.
    EXPECT_TRUE(DeleteReadings({{1, 45296.0 + 10.0 / 24}}, admin, id, conn));
    // Take reads the current tables only, so the empty difference shows that the current reading 1
    // was not deleted in place of the archived one.
    EXPECT_EQ(Diff(before, Take(conn)), (std::map<std::string, std::pair<int, int>>{}));
    EXPECT_EQ(conn.Db().execAndGet("SELECT COUNT(*) FROM rdt.AMRRDH20240105").getInt(), 0);
    EXPECT_EQ(conn.Db().execAndGet("SELECT COUNT(*) FROM rdt.AMRRDT20240105").getInt(), 0);
    EXPECT_EQ(conn.Db().execAndGet("SELECT COUNT(*) FROM rdt.AMRRDH20240106").getInt(), 1);

    // From the current table.
    node.selected = -1;
    // Without a selected month the ids are enough, and the times can stay 0. Each of the two
    // readings has one value row, so both tables lose two.
    EXPECT_TRUE(DeleteReadings({{1, 0}, {2, 0}}, admin, id, conn));
    EXPECT_EQ(Diff(before, Take(conn)),
              (std::map<std::string, std::pair<int, int>>{{"AMRRDH", {2, 0}}, {"AMRRDT", {2, 0}}}));
    // An empty list counts as success, not as an error.
    EXPECT_TRUE(DeleteReadings({}, admin, id, conn));
}
