/*
 * Exercises the grid frames on a real SQLite table of channels or events: refreshing with the
 * focus kept, detail panes, edit actions, stored layouts, export, marking and archive months. Most
 * tests build a model over the fixture's database, create a frame on the shared panel, drive it
 * through messages, actions or mouse events, and then compare the focus, the query and the
 * settings. Many effects are delayed by timers or posted events, so the tests run the event loop
 * before they check. A frame uses its model by pointer and is destroyed before it.
 */
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QtTest/QTest>
#include <filesystem>
#include <numeric>

#include "host/engine/archives/Un_TblArchive.h"
#include "host/ui/frames/Di_AddColSel.h"
#include "host/ui/common/Di_Progress.h"
#include "host/ui/frames/Fr_AMRDetailFrame.h"
#include "host/ui/frames/Fr_AMRDetailGridFrame.h"
#include "host/ui/frames/Fr_AMRMainGridFrame.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/frames/Un_GridUtils.h"
#include "host/ui/tests/ListTestSupport.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

using namespace engine;
using namespace ui;
using listtest::TChannelModel;

namespace {

// Counts loads instead of reading anything, so a test can see how often a moving focus really
// makes the pane load.
class TPnChannel : public TAMRDetailFrame {
    Q_OBJECT
public:
    using TAMRDetailFrame::TAMRDetailFrame;
    int loads = 0;
    void LoadDetail() override { ++loads; }
};

class TFrChannels : public TAMRMainGridFrame {
    Q_OBJECT
public:
    TFrChannels(QWidget* panel, TAMRObjectKind kind, TDbGridModel* model, bool withPane)
        : TAMRMainGridFrame(panel, kind, model), withPane_(withPane) {
        // The key field is set in the constructor so that it is already known when InitFrame runs.
        cxGridDBTableView->KeyFieldNames = "ID_CHN";
    }
    int deletes = 0;
    void DeleteSelected() override { ++deletes; }
    void ShowDetailPane() override {
        // The pane is made on demand and only when there is none, because this method runs again
        // each time the pane is switched back on. It has to be in place before the base version is
        // called. With withPane_ false the base runs without a pane.
        if (withPane_ && !DetailPane()) SetDetailPane(TAMRDetailFrame::Create<TPnChannel>(this));
        TAMRMainGridFrame::ShowDetailPane();
    }

private:
    bool withPane_;
};

// A pane listing channels of the same type as the focused one.
class TPnSameType : public TAMRDetailGridFrame {
    Q_OBJECT
public:
    TPnSameType(QWidget* owner, TDbGridModel* model) : TAMRDetailGridFrame(owner, model) {
        cxDetailGridDBTableView->KeyFieldNames = "ID_CHN";
    }
};

// Like TFrChannels, but its pane holds a grid of its own. The pane's model is passed through and
// stays owned by the test.
class TFrWithGridPane : public TAMRMainGridFrame {
    Q_OBJECT
public:
    TFrWithGridPane(QWidget* panel, TAMRObjectKind kind, TDbGridModel* model, TDbGridModel* paneModel)
        : TAMRMainGridFrame(panel, kind, model), paneModel_(paneModel) {
        cxGridDBTableView->KeyFieldNames = "ID_CHN";
    }
    void ShowDetailPane() override {
        if (!DetailPane()) SetDetailPane(TAMRDetailFrame::Create<TPnSameType>(this, paneModel_));
        TAMRMainGridFrame::ShowDetailPane();
    }

private:
    TDbGridModel* paneModel_;
};

class TFrEvents : public TAMRMarkedMainGridFrame {
    Q_OBJECT
public:
    using TAMRMarkedMainGridFrame::TAMRMarkedMainGridFrame;
};

// A tree folder with one month selected.
class TMonthNode : public IArchiveTreeNode {
public:
    // The node is fixed: changes to it are ignored, and its single child, index 0, is always the
    // selected one.
    void BeginUpdate() override {}
    void EndUpdate() override {}
    int ChildCount() const override { return 1; }
    std::string ChildCaption(int) const override { return "2026 March"; }
    int SelectedChild() const override { return 0; }
    void DeleteChildren() override {}
    void InsertFirstChild(const std::string&, int) override {}
    void SelectChild(int) override {}
};

struct GridFrame : listtest::TListDb {
    QWidget panel;
    void SetUp() override {
        TListDb::SetUp();
        // The base SetUp has to run first because it provides db. The 30 channels have keys 1 to
        // 30, names such as c00004, TYPE equal to the key modulo 3 and ACTIVE 1 for odd keys; the
        // expected rows and counts below rest on this.
        listtest::AddChannels(*db, 30);
        panel.resize(600, 500);
    }
    void FocusGrid(TAMRMainGridFrame* frame) { uitest::FocusGrid(panel, frame); }
    int Resets(TDbGridModel& m, int& counter) {
        // The panel is the context object, so the connection ends with the panel or the model. The
        // counter is captured by reference and must outlive the resets it counts. The returned
        // value is only the count at the time of connecting, so callers read their own variable.
        QObject::connect(&m, &QAbstractItemModel::modelReset, &panel, [&counter] { ++counter; });
        return counter;
    }
};

}  // namespace

// Key 7 starts on row 6. With keys 1 and 2 deleted it is on row 4 of 28, so finding it there shows
// that the focus followed the key and not the row number.
TEST_F(GridFrame, ABurstOfChangeNoticesGivesOneReopenHalfASecondLaterOnTheSameRow) {
    TChannelModel cm(*db);
    auto* frame = TAMRMainFrame::Create<TFrChannels>(&panel, okChannels, &cm.model, false);
    frame->LocateKey(7LL);
    ASSERT_EQ(frame->FocusedKey(), QVariant(7LL));
    int resets = 0;
    Resets(cm.model, resets);
    db->Exec("DELETE FROM AMRCHN WHERE ID_CHN IN (1, 2)");  // key 7 moves up two rows

    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 10; ++i) {
        PostAMRMessage(frame, WM_AMR_DATACHANGED, okChannels, i + 1);
        // Spaces the notices about 10 ms apart, so the burst lasts some 100 ms, well inside the
        // half second of delay.
        uitest::ProcessUntil([&] { return t.elapsed() >= (i + 1) * 10; });
    }
    const qint64 last = t.elapsed();
    // On a very slow machine the burst could stretch until a reopen falls inside it, which would
    // spoil the count; the test stops here in that case.
    ASSERT_LE(last, 300);
    ASSERT_TRUE(uitest::ProcessUntil([&] { return resets > 0; }, 3000));
    // The delay is measured from the last notice, since each one starts the wait anew. The limit
    // of 450 leaves 50 ms for timer inaccuracy.
    EXPECT_GE(t.elapsed() - last, 450);
    // Waits well past a second delay, so that a superfluous reopen would have happened before the
    // count is checked.
    uitest::ProcessUntil([&] { return t.elapsed() > last + 1200; });
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(frame->FocusedKey(), QVariant(7LL));
    EXPECT_EQ(frame->cxGridDBTableView->FocusedRow(), 4);
    EXPECT_EQ(cm.query.RecordCount(), 28);
    delete frame;
}

TEST_F(GridFrame, AFocusedRowThatWasDeletedGivesTheFirstRowAfterTheRefresh) {
    TChannelModel cm(*db);
    auto* frame = TAMRMainFrame::Create<TFrChannels>(&panel, okChannels, &cm.model, false);
    frame->LocateKey(12LL);
    // Key 1 goes together with the focused key 12, so the first row becomes key 2. Waiting for key
    // 2 therefore also proves that the list was read again.
    db->Exec("DELETE FROM AMRCHN WHERE ID_CHN IN (1, 12)");
    PostAMRMessage(frame, WM_AMR_DATACHANGED, okChannels, 12);
    ASSERT_TRUE(uitest::ProcessUntil([&] { return frame->FocusedKey() == QVariant(2LL); }, 3000));
    EXPECT_EQ(frame->cxGridDBTableView->FocusedRow(), 0);
    EXPECT_EQ(frame->cxGridDBTableView->SelectedRows(), std::vector<int>{0});
    delete frame;
}

TEST_F(GridFrame, TheSharedListBracketKeepsTheRememberedKeyOrGivesTheFirstRow) {
    TChannelModel cm(*db);
    auto* frame = TAMRMainFrame::Create<TFrChannels>(&panel, okGroupings, &cm.model, false);
    std::vector<int> counts;
    frame->SetRecordCountHandler([&](int n) { counts.push_back(n); });
    EXPECT_EQ(counts, std::vector<int>{30});
    const struct {
        long long focused;
        const char* change;
        long long expected;
    } cases[] = {
        {11, "DELETE FROM AMRCHN WHERE ID_CHN=3", 11},
        {11, "DELETE FROM AMRCHN WHERE ID_CHN=11", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        frame->LocateKey(c.focused);
        // Both messages are sent, not posted, so the key is remembered before the row is deleted
        // and the list is current again when the second call returns. No waiting is needed.
        SendAMRMessage(frame, WM_AMR_BEFOREREFRESH, 0, 0);
        db->Exec(c.change);
        SendAMRMessage(frame, WM_AMR_AFTERREFRESH, 0, 0);
        EXPECT_EQ(frame->FocusedKey(), QVariant(c.expected));
    }
    // The deletions of both cases add up: 30 less 1 less 1 gives 28, reported through the handler
    // set at the start.
    EXPECT_EQ(counts.back(), 28);
    delete frame;
}

TEST_F(GridFrame, AGroupRowEmptiesTheKeyAndThePaneShowsThatNothingIsSelected) {
    TChannelModel cm(*db);
    auto* frame = TAMRMainFrame::Create<TFrChannels>(&panel, okChannels, &cm.model, true);
    // The pane exists as soon as Create returns, because the frame shows it by default. The cast
    // is valid since ShowDetailPane of TFrChannels creates exactly this type.
    auto* pane = static_cast<TPnChannel*>(frame->DetailPane());
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->parentWidget(), frame->Splitter);
    EXPECT_EQ(pane->LblInfo->text().toStdString(), "You have not selected any records now.");
    frame->LocateKey(5LL);
    frame->LocateKey(8LL);
    EXPECT_EQ(frame->PreviousKey(), QVariant(5LL));
    // Moving quickly loads the pane once, for the row where the focus stops.
    ASSERT_TRUE(uitest::ProcessUntil([&] { return pane->loads > 0; }));
    // Runs the event loop for the full 200 ms, as the condition is never met, to catch a late load
    // for key 5.
    uitest::ProcessUntil([] { return false; }, 200);
    EXPECT_EQ(pane->loads, 1);
    EXPECT_EQ(pane->Key, QVariant(8LL));
    // The panel is never shown in this test, so isVisible would be false for every child. isHidden
    // reads the widget's own flag and works without a window.
    EXPECT_TRUE(pane->PnlInfo->isHidden());

    cm.model.SetGroupColumn(2);                        // TYPE
    FocusRecordByKey(*frame->cxGridDBTableView, 4LL);  // opens group TYPE 1
    EXPECT_EQ(frame->FocusedKey(), QVariant(4LL));
    const QVariant previous = frame->PreviousKey();
    // A group row has no key. The focused key and the pane's key become empty, but the previous
    // key stays as it was, so a visit to a group row does not overwrite it.
    frame->cxGridDBTableView->FocusRow(0);  // the group row TYPE 0
    EXPECT_FALSE(frame->FocusedKey().isValid());
    EXPECT_EQ(frame->PreviousKey(), previous);
    EXPECT_FALSE(pane->Key.isValid());
    EXPECT_FALSE(pane->PnlInfo->isHidden());
    EXPECT_TRUE(pane->PnlBottomDetail->isHidden());

    // A refresh with a group row focused ends on the first row.
    RefreshKeepingFocus(*frame->cxGridDBTableView);
    EXPECT_EQ(frame->cxGridDBTableView->FocusedRow(), 0);
    delete frame;
}

// Direction 0 means the first row, 1 the one before, 2 the one after and 3 the last. At an end the
// key itself comes back: 30 with direction 2 gives 30. An unknown key such as 999 gives the first
// row, key 1. The call also moves the focus, so it is not a mere query.
TEST_F(GridFrame, NeighbourKeysStopAtTheEndsAndAreEmptyWhileGrouped) {
    TChannelModel cm(*db);
    auto* frame = TAMRMainFrame::Create<TFrChannels>(&panel, okChannels, &cm.model, false);
    const struct {
        long long key;
        int direction;
        long long expected;
    } cases[] = {{30, 2, 30}, {30, 3, 30}, {1, 1, 1},  {1, 0, 1},  {5, 2, 6},
                 {5, 1, 4},   {5, 0, 1},   {5, 3, 30}, {999, 2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << " dir " << c.direction);
        EXPECT_EQ(frame->GetNeighbourKey(c.key, c.direction), QVariant(c.expected));
        EXPECT_EQ(frame->FocusedKey(), QVariant(c.expected));  // the list follows
    }
    cm.model.SetGroupColumn(2);
    // With grouping on, even a key that exists has no neighbour, and the answer is an invalid
    // QVariant.
    EXPECT_FALSE(frame->GetNeighbourKey(5LL, 2).isValid());
    delete frame;
}

TEST_F(GridFrame, EditActionsFollowTheSelectionAndGroupRowsDoNotCount) {
    TChannelModel cm(*db);
    auto* frame = TAMRMainFrame::Create<TFrChannels>(&panel, okChannels, &cm.model, false);
    FocusGrid(frame);
    // The action states depend on which grid has the focus, so the grid gets it first and the
    // states are then worked out anew.
    frame->UpdateActions();
    EXPECT_TRUE(frame->AcEditDelete->isEnabled());  // the first row is selected
    EXPECT_FALSE(frame->AcEditPaste->isEnabled());
    EXPECT_FALSE(frame->AcViewPreview->isEnabled());
    EXPECT_FALSE(frame->AcFileExport->isEnabled());  // no export dialog registered

    cm.model.SetGroupColumn(2);
    TDbGridView* v = frame->cxGridDBTableView;
    // After grouping, the three groups are collapsed and rows 0 and 1 are both group rows.
    // Selecting them gives a record count of 0. UpdateActions is not called here, so the actions
    // have to follow the selection by themselves.
    v->FocusRow(0);
    v->selectionModel()->select(cm.model.index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    v->selectionModel()->select(cm.model.index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(GetSelectedRecordCount(*v), 0);
    for (QAction* a : {frame->AcEditCut, frame->AcEditCopy, frame->AcEditDelete}) EXPECT_FALSE(a->isEnabled());
    EXPECT_TRUE(frame->AcEditSelectAll->isEnabled());

    // Opening group 0 puts its members below it, so row 1 is now the record with key 3, the first
    // multiple of 3. It alone counts as selected.
    cm.model.SetGroupExpanded(0, true);
    v->selectionModel()->select(cm.model.index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(GetSelectedRecordCount(*v), 1);
    for (QAction* a : {frame->AcEditCut, frame->AcEditCopy, frame->AcEditDelete}) EXPECT_TRUE(a->isEnabled());
    frame->AcEditDelete->trigger();
    EXPECT_EQ(frame->deletes, 1);
    std::vector<std::int64_t> keys;
    frame->GetSelectedKeys(keys);
    EXPECT_EQ(keys, std::vector<std::int64_t>{3});  // TYPE 0: 3, 6, ...

    std::string exportKey;
    int exported = 0;
    // The lambda takes locals by reference while the registry of entry points is shared, so the
    // entry is removed before the test ends. The row callback returns true each time, which keeps
    // the export going to the last row.
    TEntryPoints::Instance().Register<TGridExportEntry>(
        ep::kGridExport, [&](QWidget* owner, const IGridExportSource& grid, const std::string& key) {
            EXPECT_EQ(owner, frame);
            exportKey = key;
            grid.ForEachRow(false, true, [&](const TGridExportRow&) { return ++exported > 0; });
        });
    // Registering the dialog does not enable the action by itself; the states have to be updated
    // again.
    frame->UpdateActions();
    EXPECT_TRUE(frame->AcFileExport->isEnabled());
    frame->AcFileExport->trigger();
    EXPECT_EQ(exportKey, RegistryRootKey + "\\Export");
    EXPECT_EQ(exported, 3 + 30);  // three groups and every member
    TEntryPoints::Instance().Unregister(ep::kGridExport);
    delete frame;
}

// Twelve names are needed to get field numbers of two digits, and the last name carries both kinds
// of quotes. The test stores columns, layout, sort and filter with one frame, then loads them into
// a second one as a new start of the program would.
TEST_F(GridFrame, LayoutsAndTwelveAdditionalColumnsSurviveARestart) {
    std::vector<std::string> names;
    for (int i = 0; i < 11; ++i) names.push_back("Param " + std::to_string(i));
    names.push_back("Owner's \"id\"");
    for (std::size_t i = 0; i < names.size(); ++i)
        db->Exec("INSERT INTO AMRCHNCNF (ID_CHN, PARAMNO, PARAMNAME, PARAMVALUE, SYSCHANGED) VALUES (2, " +
                 std::to_string(i) + ", '" +
                 [&] {
                     std::string q;
                     // Doubles each single quote, as an SQL text literal requires: Owner's becomes
                     // Owner''s.
                     for (char c : names[i]) q += c == '\'' ? std::string("''") : std::string(1, c);
                     return q;
                 }() +
                 "', 'v" + std::to_string(i) + "', 'x')");
    std::string key;
    {
        TChannelModel cm(*db);
        auto* frame = TAMRMainFrame::Create<TFrChannels>(&panel, okChannels, &cm.model, false);
        key = frame->RegistryKey();
        ApplyExtraColumns(names, *frame->cxGridDBTableView, listtest::ChannelSql);
        SaveExtraColumns(names, key);
        TDbGridView* v = frame->cxGridDBTableView;
        // Four channel columns and twelve additional ones make 16. The last has index 15 and name
        // number 11, as the numbering starts at 0.
        ASSERT_EQ(cm.model.columnCount(), 16);
        EXPECT_EQ(cm.model.Columns()[15].name, "cxGridDBTableViewMyColumn11");
        const int row = cm.model.FindKey(2LL);
        EXPECT_EQ(cm.model.DisplayText(row, 15).toStdString(), "v11");
        v->SetColumnVisible(3, false);             // Active hidden
        v->horizontalHeader()->moveSection(1, 0);  // Name first
        // Sections are given by logical index here, so 1 still means Name although it was just
        // moved to the front. Names are padded with zeros, so descending text order puts key 30
        // first.
        v->horizontalHeader()->setSortIndicator(1, Qt::DescendingOrder);
        EXPECT_EQ(cm.model.Key(0), QVariant(30LL));
        cm.model.Reset([&] {
            cm.query.SetFilter({{"ACTIVE", TFilterOp::Equal, std::int64_t{1}},
                                {"NAME", TFilterOp::NotEqual, std::string("x'\"y")}});
        });
        // Deleting the frame writes the layout, so it has to come before the settings file is
        // copied and while the model still exists.
        delete frame;  // stores the layout
    }
    // The next start reads a copy of the settings file.
    std::filesystem::copy_file(dir.path / "settings.ini", dir.path / "restart.ini");
    // Replaces the registry object with one on the copied file, so the values below come from what
    // was written to disk.
    AppRegistry = std::make_unique<TRovRegCurrentUser>(dir.path / "restart.ini");
    const std::vector<std::string> stored = ReadExtraColumns(key);
    // Sorting the field names as text would put Field10 before Field2 and mix up the columns.
    EXPECT_EQ(stored, names);  // Field10 and Field11 after Field9

    TChannelModel cm(*db);
    // Built with new instead of Create because Create would run InitFrame at once. The additional
    // columns have to be in the model before InitFrame restores the layout, or their stored
    // settings would find no columns.
    auto* frame = new TFrChannels(&panel, okChannels, &cm.model, false);
    LoadExtraColumns(*frame->cxGridDBTableView, key, listtest::ChannelSql);
    frame->InitFrame();
    TDbGridView* v = frame->cxGridDBTableView;
    ASSERT_EQ(cm.model.columnCount(), 16);
    EXPECT_EQ(ExtraColumnNames(*v), names);
    EXPECT_FALSE(cm.model.Columns()[3].visible);
    EXPECT_EQ(v->horizontalHeader()->logicalIndex(0), 1);
    ASSERT_EQ(cm.query.Filter().size(), 2u);
    EXPECT_EQ(std::get<std::string>(cm.query.Filter()[1].value), "x'\"y");
    // The filter on ACTIVE leaves the 15 odd keys, and no name equals the second filter's text. In
    // descending name order 29 is first.
    EXPECT_EQ(cm.query.RecordCount(), 15);
    EXPECT_EQ(cm.model.Key(0), QVariant(29LL));  // active only, NAME descending
    EXPECT_EQ(v->FocusedRow(), 0);
    EXPECT_EQ(v->SelectedRows(), std::vector<int>{0});
    delete frame;

    // Choosing no names removes the columns and the stored choice.
    TChannelModel again(*db);
    TFrChannels other(&panel, okChannels, &again.model, false);
    // An empty list of names is a valid choice: the grid is left with its four own columns, and
    // saving it clears the stored list so that nothing is read back.
    ApplyExtraColumns({}, *other.cxGridDBTableView, listtest::ChannelSql);
    SaveExtraColumns({}, key);
    EXPECT_EQ(again.model.columnCount(), 4);
    EXPECT_TRUE(ReadExtraColumns(key).empty());
}

TEST_F(GridFrame, AHeaderClickSortsInSqlAndKeepsTheFocusedRow) {
    TChannelModel cm(*db);
    auto* frame = TAMRMainFrame::Create<TFrChannels>(&panel, okChannels, &cm.model, false);
    // The header only has usable section positions once the panel is shown and its events are
    // handled; the click below is aimed by them.
    panel.show();
    uitest::Drain();
    frame->LocateKey(9LL);
    QHeaderView* h = frame->cxGridDBTableView->horizontalHeader();
    const QPoint name(h->sectionViewportPosition(1) + 5, h->height() / 2);
    // The first click sorts ascending and the second turns the order round. Both land 5 pixels
    // inside the Name section, away from its border with the next one.
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, name);
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, name);  // descending
    ASSERT_EQ(cm.query.Sort().size(), 1u);
    EXPECT_EQ(cm.query.Sort()[0].column, "NAME");
    EXPECT_TRUE(cm.query.Sort()[0].descending);
    EXPECT_EQ(cm.model.Key(0), QVariant(30LL));
    EXPECT_EQ(frame->FocusedKey(), QVariant(9LL));
    // In descending order of 30 rows key 30 is on row 0, so key 9 is on row 30 - 9 = 21.
    EXPECT_EQ(frame->cxGridDBTableView->FocusedRow(), 21);
    delete frame;
}

TEST_F(GridFrame, TheHeaderMenuOffersOnlyTheCustomizableColumns) {
    TChannelModel cm(*db);
    auto columns = listtest::ChannelColumns();
    // Id is withheld from the menu altogether, while Type is merely hidden and must still be
    // offered. The columns are changed before the frame is created, so it starts with them.
    columns[0] = NotOffered(columns[0]);
    columns[2] = HiddenColumn(columns[2]);
    cm.model.SetColumns(columns);
    auto* frame = TAMRMainFrame::Create<TFrChannels>(&panel, okChannels, &cm.model, false);
    panel.show();
    uitest::Drain();
    QHeaderView* h = frame->cxGridDBTableView->horizontalHeader();
    // The names of the open header menu's entries and of its "Columns" submenu.
    const auto menuAt = [&](int column) {
        QStringList entries, offered;
        // The open menu runs its own event loop and holds up the emit below. The timer is
        // therefore set first: it fires inside that loop, reads the entries and closes the menu,
        // after which the emit returns. The lambda may use the locals by reference for the same
        // reason.
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            for (QAction* a : menu->actions()) {
                entries << a->text();
                if (a->menu() && a->text() == "C&olumns")
                    for (QAction* item : a->menu()->actions()) offered << item->text();
            }
            menu->close();
        });
        emit h->customContextMenuRequested(QPoint(h->sectionViewportPosition(column) + 3, 3));
        return std::pair{entries, offered};
    };
    const auto [entries, offered] = menuAt(1);
    EXPECT_EQ(offered, QStringList({"Name", "Type", "Active"}));  // the hidden "Type" can be shown again
    EXPECT_TRUE(entries.contains("&Hide this column"));
    delete frame;
}

TEST_F(GridFrame, AutoWidthSharesTheWidthButNeverCutsACaptionOrATextOnScreen) {
    const QString longName = "Channel of the north";
    db->Exec("UPDATE AMRCHN SET NAME='" + longName.toStdString() + "' WHERE ID_CHN=1");
    TChannelModel cm(*db);
    auto* frame = TAMRMainFrame::Create<TFrChannels>(&panel, okChannels, &cm.model, false);
    TDbGridView* view = frame->cxGridDBTableView;
    ASSERT_TRUE(view->ColumnAutoWidth());
    // Captions are measured in the header's font and cell texts further down in the view's own
    // font, as the two can differ.
    const QFontMetrics fm(view->horizontalHeader()->font());
    const auto shownWidths = [&] {
        std::vector<int> w;
        for (int c : view->VisibleColumns()) w.push_back(view->columnWidth(c));
        return w;
    };
    panel.resize(900, 400);
    panel.show();
    uitest::Drain();
    // Wide: the columns fill the view by their shares, without scrolling.
    std::vector<int> wide = shownWidths();
    // The tolerance of 2 pixels allows for rounding when the width is divided among the columns.
    EXPECT_NEAR(std::accumulate(wide.begin(), wide.end(), 0), view->viewport()->width(), 2);
    EXPECT_NEAR(wide[0], wide[1], 2);  // equal defined widths
    EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
    // Narrow: every caption stays whole and the view scrolls.
    panel.resize(160, 400);
    uitest::Drain();
    const auto narrow = shownWidths();
    const auto shown = view->VisibleColumns();
    for (std::size_t i = 0; i < shown.size(); ++i)
        EXPECT_GT(narrow[i], fm.horizontalAdvance(cm.model.Columns()[shown[i]].caption)) << i;
    EXPECT_GT(view->columnWidth(cm.model.ColumnByName("cxColName")),
              view->fontMetrics().horizontalAdvance(longName));
    EXPECT_TRUE(view->horizontalScrollBar()->isVisible());
    delete frame;
}

TEST_F(GridFrame, ADraggedBorderWidensItsColumnAndTheOthersGiveWay) {
    TChannelModel cm(*db);
    auto* frame = TAMRMainFrame::Create<TFrChannels>(&panel, okChannels, &cm.model, false);
    TDbGridView* view = frame->cxGridDBTableView;
    panel.resize(900, 400);
    panel.show();
    uitest::Drain();
    QHeaderView* h = view->horizontalHeader();
    const std::vector<int> shown = view->VisibleColumns();
    const int first = view->columnWidth(shown[0]), second = view->columnWidth(shown[1]);
    // The last pixel of the first section, where the header takes a press as a grip on the border
    // and not as a click to sort.
    const int x = h->sectionViewportPosition(shown[0]) + h->sectionSize(shown[0]) - 1;
    QTest::mousePress(h->viewport(), Qt::LeftButton, {}, QPoint(x, 5));
    // Moves in ten steps of 10 pixels, so the header sees a real drag of 100 pixels and not one
    // jump.
    for (int i = 1; i <= 10; ++i) QTest::mouseMove(h->viewport(), QPoint(x + 10 * i, 5));
    QTest::mouseRelease(h->viewport(), Qt::LeftButton, {}, QPoint(x + 100, 5));
    uitest::Drain();
    EXPECT_GT(view->columnWidth(shown[0]), first);
    EXPECT_LT(view->columnWidth(shown[1]), second);
    int total = 0;
    for (int c : shown) total += view->columnWidth(c);
    // The columns still fill the view: what the first one gained was taken from the others.
    EXPECT_NEAR(total, view->viewport()->width(), 2);
    delete frame;
}

TEST_F(GridFrame, PreviewAndDetailFollowTheFrameSettings) {
    const std::string section = RegistrySection(RegistryRootKey + "\\TFrChannels");
    AppRegistry->WriteBool(section, "Preview", true);
    AppRegistry->WriteBool(section, "Detail", false);
    TChannelModel cm(*db);
    // Created by hand because PreviewField has to be set before InitFrame applies the stored
    // settings. The frame could have a pane, but the stored Detail value of false keeps it from
    // being made.
    auto* frame = new TFrChannels(&panel, okChannels, &cm.model, true);
    frame->cxGridDBTableView->PreviewField = "NAME";
    frame->InitFrame();
    EXPECT_TRUE(frame->AcViewPreview->isChecked());
    EXPECT_FALSE(frame->AcViewPreview->isEnabled());  // the base never enables it
    EXPECT_TRUE(frame->cxGridDBTableView->PreviewShown());
    EXPECT_FALSE(frame->AcViewDetail->isChecked());
    EXPECT_EQ(frame->DetailPane(), nullptr);
    const int tall = frame->cxGridDBTableView->verticalHeader()->defaultSectionSize();
    panel.show();
    uitest::Drain();
    // Saves a picture only when the environment variable names a folder; no check depends on it.
    if (const char* out = std::getenv("VTR_GRAB_DIR")) panel.grab().save(QString(out) + "/list_preview.png");
    // A disabled action ignores trigger, so the test enables it first. The trigger then flips the
    // check mark, and rows without a preview line become lower.
    frame->AcViewPreview->setEnabled(true);
    frame->AcViewPreview->trigger();
    EXPECT_FALSE(frame->cxGridDBTableView->PreviewVisible());
    EXPECT_LT(frame->cxGridDBTableView->verticalHeader()->defaultSectionSize(), tall);
    frame->AcViewDetail->setEnabled(true);
    frame->AcViewDetail->trigger();
    EXPECT_NE(frame->DetailPane(), nullptr);
    delete frame;
    // The frame writes its settings when it is destroyed. Each default passed here is the opposite
    // of the expected value, so a missing entry would fail the test.
    EXPECT_FALSE(AppRegistry->ReadBool(section, "Preview", true));
    EXPECT_TRUE(AppRegistry->ReadBool(section, "Detail", false));
}

TEST_F(GridFrame, LayoutFilesKeepTheAutoWidthInViewSettings) {
    TChannelModel cm(*db);
    TFrChannels frame(&panel, okChannels, &cm.model, false);
    TDbGridView* v = frame.cxGridDBTableView;
    const auto file = dir.path / "expset" / "setting1.exs";
    // Creates the folder but not the file, so the restore below meets a missing file.
    std::filesystem::create_directories(file.parent_path());
    RestoreGridLayoutFromFile(*frame.cxGrid, file);  // missing: the default layout
    EXPECT_TRUE(v->ColumnAutoWidth());
    v->SetColumnAutoWidth(false);
    v->SetColumnVisible(2, false);
    StoreGridLayoutToFile(*frame.cxGrid, file);
    const auto ini = platform::TIniFile::Load(file);
    EXPECT_EQ(ini.ReadString("ViewSettings", "ColumnAutoWidth", ""), "0");

    TChannelModel cm2(*db);
    auto cols = listtest::ChannelColumns();
    // Adds a fifth column, at index 4, that the stored file knows nothing about.
    cols.push_back(MakeColumn("cxColNew", "NAME", "New column"));
    cm2.model.SetColumns(cols);
    TFrChannels restored(&panel, okChannels, &cm2.model, false);
    RestoreGridLayoutFromFile(*restored.cxGrid, file);
    EXPECT_FALSE(restored.cxGridDBTableView->ColumnAutoWidth());
    EXPECT_FALSE(cm2.model.Columns()[2].visible);
    EXPECT_FALSE(cm2.model.Columns()[4].visible);  // not in the file: hidden
}

// A callback gets each row with its level, and cells hold only the visible columns. The first
// argument limits the rows to the selection, the second also goes through the members of collapsed
// groups, and a false result from the callback ends the run.
TEST_F(GridFrame, TheExportSourceStreamsTheGridAsShown) {
    TChannelModel cm(*db);
    TFrChannels frame(&panel, okChannels, &cm.model, false);
    TDbGridView* v = frame.cxGridDBTableView;
    v->SetColumnVisible(3, false);
    const IGridExportSource& source = frame.ExportSource();
    const auto cols = source.Columns();
    ASSERT_EQ(cols.size(), 3u);
    EXPECT_EQ(cols[1].caption, "Name");
    EXPECT_TRUE(cols[0].numeric);

    cm.model.SetGroupColumn(2);
    // The row of group 1 is asked from the query, because group rows shift as soon as a group
    // above them is opened.
    cm.model.SetGroupExpanded(static_cast<int>(cm.query.GroupRow(1)), true);
    auto collect = [&](bool selected, bool expand) {
        std::vector<std::string> out;
        source.ForEachRow(selected, expand, [&](const TGridExportRow& r) {
            out.push_back((r.groupRow ? "G" : "D") + std::to_string(r.level) + ":" + r.cells.front());
            return true;
        });
        return out;
    };
    const auto shown = collect(false, false);
    // Three group rows and the ten members of the open group 1. The members take indexes 2 to 11,
    // so group 2 follows at index 12.
    ASSERT_EQ(shown.size(), 3u + 10u);
    EXPECT_EQ(shown[0], "G0:Type : 0 (10)");
    EXPECT_EQ(shown[1], "G0:Type : 1 (10)");
    EXPECT_EQ(shown[2], "D1:1");
    EXPECT_EQ(shown[12], "G0:Type : 2 (10)");
    EXPECT_EQ(collect(false, true).size(), 33u);

    // Selected: a data row of group 1 and the collapsed group 2.
    v->clearSelection();
    // Row 3 is the second member of group 1, key 4, after two group rows and key 1. Row 12 is the
    // collapsed group 2.
    v->selectionModel()->select(cm.model.index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    v->selectionModel()->select(cm.model.index(12, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The header of group 1 comes out although only its member is selected, so that the record
    // keeps its place. With expansion the ten members of group 2 are added: 3 + 10 = 13.
    EXPECT_EQ(collect(true, false), (std::vector<std::string>{"G0:Type : 1 (10)", "D1:4", "G0:Type : 2 (10)"}));
    EXPECT_EQ(collect(true, true).size(), 13u);

    int calls = 0;
    // The fifth call returns false and must be the last one.
    source.ForEachRow(false, true, [&](const TGridExportRow&) { return ++calls < 5; });
    EXPECT_EQ(calls, 5);
}

// Five unread events are used. Key 2 is left after one second and must stay unread, key 3 is held
// until it is marked, and the same list is then switched to an archive month.
TEST_F(GridFrame, MarkingFollowsTwoSecondsOfFocusAndNotInArchiveMonths) {
    for (int i = 1; i <= 5; ++i)
        db->Exec("INSERT INTO AMREVN (ID_EVN, ID_OBJ_TYPE, DT_START, LAST_ATTEMPT, DESCRIPTION, SYSREAD) VALUES (" +
                 std::to_string(i) + ", 1, 'x', 'x', 'e" + std::to_string(i) + "', 0)");
    TPagedQuery q(*db, "ID_EVN");
    TDbGridModel model(q);
    model.SetColumns({MakeColumn("cxColId", "ID_EVN", "Id"), MakeColumn("cxColText", "DESCRIPTION", "Text")});
    // The SQL is set and the query opened inside Reset, so that views are told about the new rows
    // as one model reset.
    model.Reset([&] {
        q.SetSql({"SELECT ID_EVN, DESCRIPTION, SYSREAD FROM AMREVN", {}});
        q.Open();
    });
    TEvnArchiveAdmin archive(dir.path);
    // The node -1 stands for the current table, the only case in which marking works.
    auto* frame = TAMRMainFrame::Create<TFrEvents>(&panel, okOccurrences, &model, "ID_EVN", &archive, -1, db.get());
    // Reads the flag straight from the table, so the checks see what was really stored and not
    // what the grid shows.
    auto read = [&](int id) {
        SQLite::Statement s(db->Db(), "SELECT SYSREAD FROM AMREVN WHERE ID_EVN=?");
        s.bind(1, id);
        s.executeStep();
        return s.getColumn(0).getInt() != 0;
    };
    frame->LocateKey(2LL);
    QElapsedTimer t;
    t.start();
    uitest::ProcessUntil([&] { return t.elapsed() >= 1000; }, 1500);
    frame->LocateKey(3LL);
    t.restart();
    uitest::ProcessUntil([&] { return t.elapsed() >= 1300; }, 2000);
    // By now 2.3 seconds have passed since key 2 got the focus, but only 1.3 since key 3 did. A
    // timer that was not restarted by the move would already have marked a row.
    EXPECT_FALSE(read(2));
    EXPECT_FALSE(read(3));
    ASSERT_TRUE(uitest::ProcessUntil([&] { return read(3); }, 3000));
    // Measured from the move to key 3, with 100 ms of tolerance below the two seconds.
    EXPECT_GE(t.elapsed(), 1900);
    EXPECT_FALSE(read(2));

    // An archive month: no marking actions, no automatic marking.
    TMonthNode month;
    const int node = archive.RegisterNode(&month);
    frame->SetArchiveNode(node);
    EXPECT_FALSE(frame->ShowsCurrentTable());
    for (QAction* a : {frame->AcMarkAsBrowsed, frame->AcMarkAsNonbrowsed, frame->AcMarkAllAsBrowsed})
        EXPECT_FALSE(a->isVisible());
    frame->LocateKey(4LL);
    // TiMark must not even be started, so no waiting is needed to see that key 4 stays unread.
    EXPECT_FALSE(frame->TiMark->isActive());
    archive.UnregisterNode(node);
    delete frame;
}

TEST_F(GridFrame, AnArchiveMonthReloadsOnlyWhenADayOfItsMonthMoved) {
    std::filesystem::create_directories(dir.path / "evn");
    {
        SQLite::Database a(dir.path / "evn" / "archive.db", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        a.exec("CREATE TABLE AMREVN20260301 (X INTEGER)");
    }
    TEvnArchiveAdmin archive(dir.path);
    TMonthNode month;
    const int node = archive.RegisterNode(&month);
    // Building the query makes the archive take up the node's selected month; the next check needs
    // this.
    archive.BuildQuery(node);  // the month's statement
    ASSERT_EQ(archive.SelectedMonth(), 0);
    TPagedQuery q(*db, "ID_EVN");
    TDbGridModel model(q);
    model.SetColumns({MakeColumn("cxColId", "ID_EVN", "Id")});
    model.Reset([&] {
        q.SetSql({"SELECT ID_EVN, SYSREAD FROM AMREVN", {}});
        q.Open();
    });
    auto* frame = TAMRMainFrame::Create<TFrEvents>(&panel, okOccurrences, &model, "ID_EVN", &archive, node, db.get());
    EXPECT_FALSE(frame->ShowsCurrentTable());
    int resets = 0;
    Resets(model, resets);
    QElapsedTimer t;
    // A case expecting 0 is proved only by waiting, and 1400 ms is well beyond the half second a
    // reopen takes to start. Since each case waits that long, a late reset cannot be counted in
    // the next one. The day numbers are 28 apart, which leads from 4 March to 1 April and out of
    // the node's month.
    const struct {
        std::uint32_t msg;
        std::intptr_t day;
        int resets;
    } cases[] = {
        {WM_AMR_DATACHANGED, -1, 0},         // months are not refreshed by change notices
        {WM_AMR_ARCHIVEDAYMOVED, 46113, 0},  // 1 April 2026
        {WM_AMR_ARCHIVEDAYMOVED, 46085, 1},  // 4 March 2026
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.day);
        resets = 0;
        PostAMRMessage(frame, c.msg, okOccurrences, c.day);
        t.start();
        uitest::ProcessUntil([&] { return t.elapsed() > 1400; }, 2000);
        EXPECT_EQ(resets, c.resets);
    }
    EXPECT_EQ(TDiProgress::ProgressWindow, nullptr);
    delete frame;
    // The archive was given the address of month, and month is destroyed before archive, so the
    // node is removed while it is still alive.
    archive.UnregisterNode(node);
}

TEST_F(GridFrame, APaneKeepsItsShareOfTheHeightAndComesBackAtIt) {
    TChannelModel cm(*db);
    panel.resize(400, 600);
    panel.show();
    auto* frame = TAMRMainFrame::Create<TFrChannels>(&panel, okChannels, &cm.model, true);
    uitest::Drain();
    TAMRDetailFrame* pane = frame->DetailPane();
    ASSERT_NE(pane, nullptr);
    pane->SetPaneHeight(frame->height() / 2);
    uitest::Drain();
    // The share is measured and not taken as one half, because the splitter may not grant exactly
    // the height asked for. The cast avoids integer division.
    const double before = static_cast<double>(pane->PaneHeight()) / frame->height();
    panel.resize(400, 900);
    uitest::Drain();
    EXPECT_NEAR(static_cast<double>(pane->PaneHeight()) / frame->height(), before, 0.03)
        << pane->PaneHeight() << " of " << frame->height() << " was " << before;
    frame->AcViewDetail->setEnabled(true);  // descendants enable it
    frame->AcViewDetail->trigger();         // unchecked: the pane goes and saves its height
    EXPECT_EQ(frame->DetailPane(), nullptr);
    // The pane's key is built from the frame's key as for nested frames: the outer key, an
    // underscore and the class name. The height is stored there as a share of the frame, not in
    // pixels.
    const std::string paneKey = RegistrySection(frame->RegistryKey() + "_\\TPnChannel");
    EXPECT_NEAR(AppRegistry->ReadFloat(paneKey, "Height", 0), before, 0.03);
    // Changing the stored share while the pane is gone shows that it is read again when the pane
    // comes back. The old pane pointer is no longer used; DetailPane is asked anew.
    AppRegistry->WriteFloat(paneKey, "Height", 0.25);
    frame->AcViewDetail->trigger();
    uitest::Drain();
    ASSERT_NE(frame->DetailPane(), nullptr);
    EXPECT_NEAR(static_cast<double>(frame->DetailPane()->PaneHeight()) / frame->height(), 0.25, 0.03);
    delete frame;
}

TEST_F(GridFrame, ALargeListKeepsOnlyAFewWindowsOfRows) {
    db->Exec("DELETE FROM AMRCHN");
    listtest::AddChannels(*db, 20000);
    // 200 rows to a window and six windows give the limit of 1200 held rows that is checked below.
    TChannelModel cm(*db, 200, 6);
    panel.resize(700, 400);
    auto* frame = TAMRMainFrame::Create<TFrChannels>(&panel, okChannels, &cm.model, false);
    panel.show();
    uitest::Drain();
    TDbGridView* v = frame->cxGridDBTableView;
    // Steps of 1500 rows make 14 stops in 14 different windows. Keeping them all would hold 2800
    // rows, so older windows have to be dropped to stay within the limit.
    for (int row = 0; row < 20000; row += 1500) {
        v->FocusRow(row);
        uitest::Drain();
    }
    FocusRecordByKey(*v, 20000LL);
    // Sorting descending by name turns the last row into the first. The focus has to follow key
    // 20000 there without the list reading all rows into memory.
    v->horizontalHeader()->setSortIndicator(1, Qt::DescendingOrder);
    uitest::Drain();
    EXPECT_EQ(frame->FocusedKey(), QVariant(20000LL));
    EXPECT_EQ(v->FocusedRow(), 0);
    // The peak is checked as well as the current number, since a short excess during the sort
    // would not show in the latter.
    EXPECT_LE(cm.query.PeakHeldRows(), 1200u);
    EXPECT_LE(cm.query.HeldRows(), 1200u);
    if (const char* out = std::getenv("VTR_GRAB_DIR")) v->window()->grab().save(QString(out) + "/list_frame.png");
    delete frame;
}

TEST_F(GridFrame, EditActionsGoToTheGridPaneWhileTheListGridHasNoFocus) {
    TChannelModel cm(*db);
    TChannelModel paneRows(*db);
    // The pane lists the ten channels of TYPE 1, with keys 1, 4, 7 and so on up to 28.
    paneRows.model.Reset([&] { paneRows.query.SetFilter({{"TYPE", TFilterOp::Equal, std::int64_t{1}}}); });
    auto* frame = TAMRMainFrame::Create<TFrWithGridPane>(&panel, okChannels, &cm.model, &paneRows.model);
    auto* pane = static_cast<TPnSameType*>(frame->DetailPane());
    ASSERT_NE(pane, nullptr);
    FocusGrid(frame);
    pane->cxDetailGridDBTableView->setFocus();
    // The focus change may need events to be handled, and the checks on the actions mean nothing
    // until the pane's grid really has it.
    ASSERT_TRUE(uitest::ProcessUntil([&] { return pane->cxDetailGridDBTableView->hasFocus(); }));
    FocusRecordByKey(*pane->cxDetailGridDBTableView, 4LL);
    // Called on the pane, yet the states checked are those of the frame's actions: the pane fills
    // in for the list. It allows copying and selecting all, but no cutting, deleting or pasting.
    pane->UpdateActions();
    EXPECT_FALSE(frame->GridFocused());
    EXPECT_TRUE(frame->AcEditCopy->isEnabled());
    EXPECT_FALSE(frame->AcEditCut->isEnabled());
    EXPECT_FALSE(frame->AcEditDelete->isEnabled());
    EXPECT_FALSE(frame->AcEditPaste->isEnabled());
    EXPECT_TRUE(frame->AcEditSelectAll->isEnabled());
    frame->AcEditCopy->trigger();
    // Cells are separated by tabs and the row ends with a line feed. Key 4 has TYPE 1, the
    // remainder of 4 / 3, and ACTIVE 0.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "4\tc00004\t1\t0\n");
    frame->AcEditSelectAll->trigger();
    EXPECT_EQ(GetSelectedRecordCount(*pane->cxDetailGridDBTableView), 10);

    // A members notice reaches the pane, which reloads 100 ms later keeping its row.
    FocusRecordByKey(*pane->cxDetailGridDBTableView, 7LL);
    int resets = 0;
    Resets(paneRows.model, resets);
    db->Exec("DELETE FROM AMRCHN WHERE ID_CHN=1");
    PostAMRMessage(frame, WM_AMR_MEMBERSCHANGED, okChannels, 1);
    ASSERT_TRUE(uitest::ProcessUntil([&] { return resets > 0; }));
    EXPECT_EQ(paneRows.query.RecordCount(), 9);
    // With key 1 deleted, key 7 moves from row 2 to row 1, so the check goes by key and not by row
    // number.
    EXPECT_EQ(paneRows.model.Key(pane->cxDetailGridDBTableView->FocusedRow()), QVariant(7LL));
    if (const char* out = std::getenv("VTR_GRAB_DIR")) {
        cm.model.SetGroupColumn(2);
        FocusRecordByKey(*frame->cxGridDBTableView, 5LL);
        uitest::Drain();
        panel.grab().save(QString(out) + "/list_with_pane.png");
    }
    delete frame;
}

TEST_F(GridFrame, AdditionalCustomizationOffersTheNamesSortedAndAppliesTheCheckedOnes) {
    TChannelModel cm(*db);
    TFrChannels frame(&panel, okChannels, &cm.model, false);
    ApplyExtraColumns({"beta"}, *frame.cxGridDBTableView, listtest::ChannelSql);
    // The offered names travel as one text, so a name with a comma and quotes has to be quoted to
    // stay a single entry. Given unsorted, they appear as Alpha, beta, gamma.
    TDiAddColSel dialog(&frame, *frame.cxGridDBTableView, NamesToCommaText({"gamma", "beta", "Alpha, \"quoted\""}));
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Additional customization");
    ASSERT_EQ(dialog.LBColumns->count(), 3);
    EXPECT_EQ(dialog.LBColumns->item(0)->text().toStdString(), "Alpha, \"quoted\"");
    EXPECT_EQ(dialog.LBColumns->item(1)->checkState(), Qt::Checked);  // beta is shown
    EXPECT_EQ(dialog.LBColumns->item(2)->checkState(), Qt::Unchecked);
    dialog.LBColumns->item(0)->setCheckState(Qt::Checked);
    // The names come back in list order, not in the order in which they were checked.
    EXPECT_EQ(dialog.CheckedNames(), (std::vector<std::string>{"Alpha, \"quoted\"", "beta"}));
    EXPECT_EQ(dialog.BtnApply->text().toStdString(), "Apply");
    EXPECT_EQ(CommaTextToNames(NamesToCommaText({"a b", "c", "", "d\"e"})),
              (std::vector<std::string>{"a b", "c", "", "d\"e"}));
    // Blank names are dropped, and X counts as a repeat of x because case is ignored; the first
    // spelling is kept.
    EXPECT_EQ(AddExtraQueryFields({"x", " ", "X", "y"}), (std::vector<std::string>{"x", "y"}));
}

TEST_F(GridFrame, ARowReadMeetingADamagedFileMarksTheFolderAndTheGridShowsNoRows) {
    listtest::TChannelModel m(*db);
    auto columns = listtest::ChannelColumns();
    TDbGridColumn broken = MakeColumn("cxColBroken", "", "Broken");
    // The exception comes from a calculated column, so the test needs no damaged file to get the
    // error SQLite gives for one.
    broken.calc = [](const TDbGridModel&, const std::vector<engine::TDbValue>&) -> QVariant {
        throw SQLite::Exception("database disk image is malformed", SQLITE_CORRUPT);
    };
    columns.push_back(broken);
    m.model.SetColumns(columns);
    ASSERT_EQ(m.model.rowCount(), 30);
    // Asked for while painting: no exception, an empty cell, the folder marked.
    EXPECT_NO_THROW(EXPECT_FALSE(m.model.data(m.model.index(0, 4)).isValid()));
    EXPECT_TRUE(engine::DatabaseDamaged(dir.path));
    // The rows may not vanish while a view is in the middle of asking for them, so the query is
    // closed only when the event loop runs again.
    EXPECT_EQ(m.model.rowCount(), 30);  // not while the view asks
    uitest::Drain();
    EXPECT_FALSE(m.query.Active());
    EXPECT_EQ(m.model.rowCount(), 0);
    // A change that meets the damage leaves the list empty too, and ends there.
    EXPECT_NO_THROW(m.model.Reset([&] {
        // The query is open when the exception comes, so Reset has to close it again besides
        // keeping the exception in. The error code is a different one and gets the same treatment.
        m.query.Open();
        throw SQLite::Exception("file is not a database", SQLITE_NOTADB);
    }));
    EXPECT_FALSE(m.query.Active());
    // The damage mark is held by folder and not by the model, so it would outlast this test's
    // model if it were not cleared.
    engine::ClearDatabaseDamage(dir.path);
}

#include "Fr_AMRMainGridFrameTest.moc"
