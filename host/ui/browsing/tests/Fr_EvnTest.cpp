/*
 * Exercises the occurrence list against a real SQLite database with four current rows and an
 * attached archive of three rows in two day tables. A stub tree node decides the source: with no
 * child selected the list reads the current table, with child 0 selected it reads the January 2024
 * tables. Tests pick a view kind, act through the frame, and then check both the grid model and
 * the tables behind it. Dialog answers and editor entry points are replaced by callbacks. Each
 * test deletes its frame at the end, before TearDown releases the database and the archive manager
 * that the frame was given.
 */
#include "host/ui/browsing/Fr_Evn.h"

#include "host/engine/database/Un_DbTime.h"
#include "host/engine/archives/Un_TblArchive.h"
#include "host/ui/common/Dm_Styles.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/tests/ListTestSupport.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QAction>
#include <QItemSelectionModel>
#include <QtTest/QTest>

#include <algorithm>

using namespace engine;
using namespace ui;

namespace {

// Stands for a tree folder with a single month, whose caption matches the month of the two day
// tables made in SetUp. Tests set selected before creating the frame: -1 leaves the list on the
// current table, 0 puts it on the archive month.
class TMonthNode : public IArchiveTreeNode {
public:
    int selected = -1;
    void BeginUpdate() override {}
    void EndUpdate() override {}
    int ChildCount() const override { return 1; }
    std::string ChildCaption(int) const override { return "2024 January"; }
    int SelectedChild() const override { return selected; }
    void DeleteChildren() override {}
    void InsertFirstChild(const std::string&, int) override {}
    void SelectChild(int i) override { selected = i; }
};

struct EvnList : ::testing::Test {
    uitest::TApp app;
    uitest::TempDir dir;
    std::unique_ptr<TDbConnection> db;
    std::unique_ptr<TFoMain> main;
    std::unique_ptr<TEvnArchiveAdmin> archive;
    TMonthNode month;
    int node = -1;
    QWidget panel;

    // The order matters: the archive file is written and closed before the connection is opened on
    // the folder, and AppRegistry is set before the main form is made. The node is registered
    // last, once its manager exists.
    void SetUp() override {
        ASSERT_TRUE(CreateDatabaseStructure(dir.path));
        std::filesystem::create_directories(dir.path / "evn");
        {
            SQLite::Database a(dir.path / "evn" / "archive.db", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            a.exec(std::string("CREATE TABLE AMREVN20240105 ") + uitest::kEvnColumns);
            a.exec(std::string("CREATE TABLE AMREVN20240106 ") + uitest::kEvnColumns);
            // The archived rows all have ID_OBJ_TYPE 0, two on 5 January and one on 6 January, so
            // a list of system occurrences for the month must join both tables to reach 3.
            a.exec("INSERT INTO AMREVN20240105 (ID_EVN, ID_OBJ_TYPE, KIND, CODE, DT_START, LAST_ATTEMPT, DT_END) VALUES "
                   "(101, 0, 2, 0, '2024-01-05 01:00:00.000', '2024-01-05 01:00:00.000', '2024-01-05 01:00:00.000'),"
                   "(102, 0, 2, 1, '2024-01-05 02:00:00.000', '2024-01-05 02:00:00.000', '2024-01-05 02:00:00.000')");
            a.exec("INSERT INTO AMREVN20240106 (ID_EVN, ID_OBJ_TYPE, KIND, CODE, DT_START, LAST_ATTEMPT, DT_END) VALUES "
                   "(103, 0, 2, 0, '2024-01-06 03:00:00.000', '2024-01-06 03:00:00.000', '2024-01-06 03:00:00.000')");
        }
        db = std::make_unique<TDbConnection>("SeMain", "DbMain", dir.path);
        AppRegistry = std::make_unique<TRovRegCurrentUser>(dir.path / "settings.ini");
        main = std::make_unique<TFoMain>();
        // The owners have different ids (channel 7, meter 5, task 3), so an occurrence matched to
        // the wrong kind of owner shows up in the results.
        db->Exec("INSERT INTO AMRCHN (ID_CHN, NAME, TYPE, ACTIVE, SYSCHANGED) VALUES (7, 'chn7', 0, 1, 'x')");
        db->Exec("INSERT INTO AMRMST (ID_MST, SITE, ID_CHN, SYSCHANGED) VALUES (5, 'site5', 7, 'x')");
        db->Exec("INSERT INTO AMRTSK (ID_TSK, NAME, STATUS, ENABLED, NEXT_RUN, MODE) VALUES (3, 'task3', 0, 1, 'x', 0)");
        // One row for each origin type: 1 belongs to the meter, 2 to the channel, 0 to the system
        // and 3 to the task. Only the meter row is unread.
        const char* ins = "INSERT INTO AMREVN (ID_EVN, ID_OBJ_TYPE, ID_OBJ, KIND, CODE, DT_START, LAST_ATTEMPT, SYSREAD) "
                          "VALUES ";
        db->Exec(std::string(ins) +
                 "(1, 1, 5, 0, 1, '2024-02-01 00:00:00.000', '2024-02-01 00:00:00.000', 0),"
                 "(2, 2, 7, 1, 1, '2024-02-01 01:00:00.000', '2024-02-01 01:00:00.000', 1),"
                 "(3, 0, 0, 2, 0, '2024-02-01 02:00:00.000', '2024-02-01 02:00:00.000', 1),"
                 "(4, 3, 3, 2, 0, '2024-02-01 03:00:00.000', '2024-02-01 03:00:00.000', 1)");
        archive = std::make_unique<TEvnArchiveAdmin>(dir.path);
        archive->ShowSystemOccurrences = [] { return true; };
        node = archive->RegisterNode(&month);
        panel.resize(800, 400);
    }
    // Takes things down in reverse order of SetUp, after pending work has run while its objects
    // still exist. AppRegistry and the dialog callbacks are global, so they are reset by hand or
    // they would leak into the next test.
    void TearDown() override {
        uitest::Drain();
        archive->UnregisterNode(node);
        archive.reset();
        main.reset();
        AppRegistry.reset();
        db.reset();
        ResetDialogBoxes();
    }
    TFrEvn* Frame() { return TAMRMainFrame::Create<TFrEvn>(&panel, okOccurrences, node, archive.get(), db.get()); }
    static std::vector<std::string> Columns(TFrEvn* f) {
        std::vector<std::string> out;
        for (const auto& c : f->DmEvn->DSEvn.Columns()) out.push_back(c.name);
        return out;
    }
    static bool Has(const std::vector<std::string>& v, const std::string& s) {
        return std::find(v.begin(), v.end(), s) != v.end();
    }
    // The name is joined into the statement because SQLite cannot bind a table name; a prefix such
    // as evn. reaches the attached archive.
    int Count(const std::string& table) {
        SQLite::Statement q(db->Db(), "SELECT COUNT(*) FROM " + table);
        q.executeStep();
        return q.getColumn(0).getInt();
    }
    // Needs at least one row, since the range ends at rowCount() - 1. The Rows flag widens the
    // first-column range to whole rows, and Select adds to what is already selected.
    static void SelectAll(TFrEvn* f) {
        auto* v = f->cxGridDBTableView;
        v->selectionModel()->select(QItemSelection(v->model()->index(0, 0),
                                                   v->model()->index(v->model()->rowCount() - 1, 0)),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
};

TEST_F(EvnList, MeterAndChannelOccurrencesKeepLayoutsOfTheirOwnAndSwapColumns) {
    TFrEvn* f = Frame();
    f->SetViewKind(1);
    const std::string base = f->RegistryKey();
    // The suffix is 12 characters long, the backslash plus the 11 of MeterEvents; the channel
    // suffix below has 14 in the same way.
    EXPECT_EQ(base.substr(base.size() - 12), "\\MeterEvents");
    std::vector<std::string> cols = Columns(f);
    EXPECT_TRUE(Has(cols, "cxGridDBTableViewSITE"));
    EXPECT_TRUE(Has(cols, "cxGridDBTableViewCHNNAME"));
    EXPECT_FALSE(Has(cols, "cxGridDBTableViewDRIVER"));
    EXPECT_FALSE(Has(cols, "cxGridDBTableViewID_EVN"));  // not offered
    EXPECT_EQ(f->DmEvn->DSEvn.rowCount(), 1);
    const int siteNo = f->DmEvn->DSEvn.ColumnByName("cxGridDBTableViewSITENO");
    ASSERT_GE(siteNo, 0);
    EXPECT_FALSE(f->DmEvn->DSEvn.Columns()[siteNo].visible);
    // The view and the model each keep their own visibility flag, so both are changed, as they
    // must agree when the layout is stored.
    f->cxGridDBTableView->setColumnHidden(siteNo, false);
    f->DmEvn->DSEvn.SetColumnVisible(siteNo, true);

    f->SetViewKind(2);
    EXPECT_EQ(f->RegistryKey().substr(f->RegistryKey().size() - 14), "\\ChannelEvents");
    cols = Columns(f);
    EXPECT_FALSE(Has(cols, "cxGridDBTableViewSITE"));
    EXPECT_TRUE(Has(cols, "cxGridDBTableViewDRIVER"));
    EXPECT_TRUE(Has(cols, "cxGridDBTableViewNAME"));
    EXPECT_EQ(f->DmEvn->DSEvn.rowCount(), 1);

    f->SetViewKind(1);  // restored from the meter layout stored on the way out
    // Looked up again because the columns were swapped twice since siteNo was found, and an old
    // index need not point to the same column.
    const int again = f->DmEvn->DSEvn.ColumnByName("cxGridDBTableViewSITENO");
    EXPECT_FALSE(f->cxGridDBTableView->isColumnHidden(again));
    delete f;
}

TEST_F(EvnList, AllAndSystemShareOneLayoutAndTheOptionReloadsOnlyThem) {
    TFrEvn* f = Frame();
    f->SetViewKind(0);
    const std::string key = f->RegistryKey();
    const std::vector<std::string> all = Columns(f);
    EXPECT_EQ(f->DmEvn->DSEvn.rowCount(), 4);
    // View kinds are not origin types: kind 3 shows the rows with ID_OBJ_TYPE 0 and leaves out the
    // task row of type 3.
    f->SetViewKind(3);
    EXPECT_EQ(f->RegistryKey(), key);
    EXPECT_EQ(Columns(f), all);
    EXPECT_EQ(f->DmEvn->DSEvn.rowCount(), 1);

    archive->ShowSystemOccurrences = [] { return false; };
    // The new answer of the callback reaches the list through this posted message, which is
    // delivered by processEvents.
    PostAMRMessage(f, WM_AMR_SYSTEMOCCURRENCESOPTION, 0, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(f->DmEvn->DSEvn.rowCount(), 0);
    f->SetViewKind(1);
    archive->ShowSystemOccurrences = [] { return true; };
    PostAMRMessage(f, WM_AMR_SYSTEMOCCURRENCESOPTION, 0, 0);
    QCoreApplication::processEvents();
    // The meter view shows its one row whatever the option says, as the option concerns system
    // rows.
    EXPECT_EQ(f->DmEvn->DSEvn.rowCount(), 1);
    delete f;
}

TEST_F(EvnList, DeletingArchiveRowsOfTwoDaysIsOneTransaction) {
    month.selected = 0;
    TFrEvn* f = Frame();
    f->SetArchiveNode(node);
    f->SetViewKind(3);
    ASSERT_FALSE(f->ShowsCurrentTable());
    ASSERT_EQ(f->DmEvn->DSEvn.rowCount(), 3);
    int asked = 0;
    DialogBoxes().Show = [&](QWidget*, TBoxKind kind, const QString& text) {
        ++asked;
        EXPECT_EQ(kind, TBoxKind::Question);
        EXPECT_EQ(text, "Delete selected occurrence(s)?");
        // The first question is answered No and later ones Yes, so one handler serves all three
        // attempts.
        return asked > 1;
    };
    SelectAll(f);
    f->DeleteSelected();  // answered No
    EXPECT_EQ(Count("evn.AMREVN20240105") + Count("evn.AMREVN20240106"), 3);

    // A failure on the second of three deletes leaves all three rows.
    db->Exec("CREATE TRIGGER evn.T_STOP BEFORE DELETE ON AMREVN20240105 WHEN OLD.ID_EVN=102 "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    SelectAll(f);
    // RAISE(ABORT) undoes just the failing statement and leaves an open transaction open. The
    // frame has to roll back itself, or deletes made before row 102 would stay and InTransaction
    // would still be true.
    EXPECT_THROW(f->DeleteSelected(), std::exception);
    EXPECT_EQ(Count("evn.AMREVN20240105"), 2);
    EXPECT_EQ(Count("evn.AMREVN20240106"), 1);
    EXPECT_FALSE(db->InTransaction());

    db->Exec("DROP TRIGGER evn.T_STOP");
    SelectAll(f);
    f->DeleteSelected();
    EXPECT_EQ(Count("evn.AMREVN20240105") + Count("evn.AMREVN20240106"), 0);
    // The current table lives in the main schema under a similar name and must keep its four rows.
    EXPECT_EQ(Count("AMREVN"), 4);
    delete f;
}

TEST_F(EvnList, AListOpenedOnAnArchiveMonthOffersNoMarkingAndFollowsItsDeletes) {
    month.selected = 0;
    TFrEvn* f = Frame();  // as the tree makes it for a month node
    int reported = -1;
    // Set before the first SetViewKind, so that the first load is reported too.
    f->SetRecordCountHandler([&](int n) { reported = n; });
    f->SetViewKind(0);
    ASSERT_FALSE(f->ShowsCurrentTable());
    for (QAction* a : {f->AcMarkAsBrowsed, f->AcMarkAsNonbrowsed, f->AcMarkAllAsBrowsed})
        EXPECT_FALSE(a->isVisible()) << a->text().toStdString();
    ASSERT_EQ(f->DmEvn->DSEvn.rowCount(), 3);
    EXPECT_EQ(reported, 3);

    DialogBoxes().Show = [](QWidget*, TBoxKind, const QString&) { return true; };
    auto* v = f->cxGridDBTableView;
    v->selectionModel()->select(v->model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    f->DeleteSelected();
    EXPECT_EQ(Count("evn.AMREVN20240105") + Count("evn.AMREVN20240106"), 2);
    // The list reloads after the delete and passes the new count to the handler, without a message
    // from outside.
    EXPECT_EQ(f->DmEvn->DSEvn.rowCount(), 2);
    EXPECT_EQ(reported, 2);
    delete f;
}

TEST_F(EvnList, DeletingCurrentRowsRemovesOnlyTheSelected) {
    TFrEvn* f = Frame();
    f->SetViewKind(0);
    DialogBoxes().Show = [](QWidget*, TBoxKind, const QString&) { return true; };
    auto* v = f->cxGridDBTableView;
    // Starts from nothing, so a row selected by the load itself cannot join the delete.
    v->selectionModel()->clearSelection();
    v->selectionModel()->select(v->model()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    v->selectionModel()->select(v->model()->index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Keys are read before the delete, because afterwards the same row numbers belong to other
    // rows or to none.
    const QVariant k1 = f->DmEvn->DSEvn.Key(1), k3 = f->DmEvn->DSEvn.Key(3);
    f->DeleteSelected();
    EXPECT_EQ(Count("AMREVN"), 2);
    SQLite::Statement q(db->Db(), "SELECT COUNT(*) FROM AMREVN WHERE ID_EVN IN (?1, ?2)");
    q.bind(1, static_cast<std::int64_t>(k1.toLongLong()));
    q.bind(2, static_cast<std::int64_t>(k3.toLongLong()));
    q.executeStep();
    EXPECT_EQ(q.getColumn(0).getInt(), 0);
    delete f;
}

TEST_F(EvnList, ADoubleClickOpensTheMeterOrChannelEditorOnly) {
    std::vector<std::pair<std::string, int>> opened;
    using TShowEditor = TFoAMRDetail*(const QVariant&, const std::string&);
    // The entry points are one instance for the whole process. The callbacks hold a reference to
    // opened, so they are unregistered before it goes out of scope.
    TEntryPoints::Instance().Register<TShowEditor>(
        ep::kShowMeterEditor, [&](const QVariant& key, const std::string&) -> TFoAMRDetail* {
            opened.emplace_back("meter", key.toInt());
            return nullptr;
        });
    TEntryPoints::Instance().Register<TShowEditor>(
        ep::kShowChannelEditor, [&](const QVariant& key, const std::string&) -> TFoAMRDetail* {
            opened.emplace_back("channel", key.toInt());
            return nullptr;
        });
    TFrEvn* f = Frame();
    f->SetViewKind(0);
    const TDbGridModel& m = f->DmEvn->DSEvn;
    // Each of the four rows is tried, yet two editors open: the system and task rows have none to
    // offer.
    for (int row = 0; row < m.rowCount(); ++row) f->OpenOwner(row);
    ASSERT_EQ(opened.size(), 2u);
    // Sorting frees the check from the row order of the grid. The numbers are the owners' ids from
    // ID_OBJ, not the occurrence ids 1 and 2.
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened[0], std::make_pair(std::string("channel"), 7));
    EXPECT_EQ(opened[1], std::make_pair(std::string("meter"), 5));
    TEntryPoints::Instance().Unregister(ep::kShowMeterEditor);
    TEntryPoints::Instance().Unregister(ep::kShowChannelEditor);
    delete f;
}

TEST_F(EvnList, RowsTakeTheStyleOfTheirOriginTypeAndReadState) {
    // Created before the frame and destroyed after it, so the styles exist for as long as rows ask
    // for them.
    TDmStyles styles;
    TFrEvn* f = Frame();
    f->SetViewKind(0);
    const TDbGridModel& m = f->DmEvn->DSEvn;
    int styled = 0;
    for (int row = 0; row < m.rowCount(); ++row) {
        const std::vector<TDbValue> v = m.RowValues(row);
        const TcxStyle* expected = GetOccurrenceStyle(m.FieldValue(v, "ID_OBJ_TYPE").toInt(),
                                                      m.FieldValue(v, "KIND").toInt(),
                                                      m.FieldValue(v, "SYSREAD").toInt() != 0);
        EXPECT_EQ(m.RowStyle(m, row), expected) << row;
        if (expected) ++styled;
    }
    // Without this the loop would also pass if every style, expected and actual, were null.
    EXPECT_GT(styled, 0);
    // The unread meter error and the read channel warning differ.
    TDbGridModel& model = f->DmEvn->DSEvn;
    // Found by ID_EVN, so the comparison does not depend on how the grid sorts its rows.
    const int meter = model.FindKey(QVariant(qlonglong{1})), channel = model.FindKey(QVariant(qlonglong{2}));
    ASSERT_GE(meter, 0);
    ASSERT_GE(channel, 0);
    EXPECT_NE(m.RowStyle(m, meter), m.RowStyle(m, channel));
    delete f;
}

}  // namespace
