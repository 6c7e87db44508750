/*
 * Checks the navigation tree against a temporary database whose archives hold a few day tables:
 * its captions, images and kinds, its archive months, and the frame it shows for a selected node.
 * Selections go through Select, which plays the part of the view: it drops a frame of another kind
 * and lets the tree reuse or request one. The frame factories registered in SetUp log each
 * requested kind and return a recording frame, so tests can tell a reused frame from a new one.
 * Posted messages arrive only when the event queue is drained, so message counts are read after
 * that.
 */
#include "host/ui/program/Fr_TVMain.h"

#include "host/ui/frames/Fo_Main.h"
#include "host/ui/frames/Fr_AMRMainFrame.h"
#include "host/ui/tests/UiTestSupport.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <thread>

using namespace engine;
using namespace ui;

namespace {

// A client frame that records what the tree tells it.
class TListFrame : public TAMRMainFrame,
                   public IAMRFilteredFrame,
                   public IAMRArchiveListFrame,
                   public IAMROccurrenceViewFrame {
public:
    TListFrame(QWidget* panel, TAMRObjectKind kind, int archiveId)
        : TAMRMainFrame(panel, kind), createdArchiveId(archiveId) {}
    void SetFilter(int f) override { filter = f; }
    void SetArchiveNode(int id) override { archiveId = id; }
    void SetViewKind(int v) override { viewKind = v; }
    void AMRMessage(std::uint32_t msg, std::intptr_t w, std::intptr_t l) override {
        if (msg == WM_AMR_TASKSRUNNING) tasksRunningMsgs.push_back(w);
        // The base class still gets the message, as tests also read its TasksRunning.
        TAMRMainFrame::AMRMessage(msg, w, l);
    }
    int createdArchiveId;
    // -1 means the tree has not set the value; 0 would not do, since it is a real filter and a
    // real view kind.
    int filter = -1, archiveId = -1, viewKind = -1;
    std::vector<std::intptr_t> tasksRunningMsgs;
};

// Stands in for the view that owns the tree. It counts the unread notices and consumes every
// program message; other events take the normal way.
class TOwnerWindow : public QWidget {
public:
    int unreadMsgs = 0;
    bool event(QEvent* e) override {
        if (const TAMRMessageEvent* m = AsAMRMessage(e)) {
            if (m->Msg() == WM_AMR_UNREADCOUNTSCHANGED) ++unreadMsgs;
            return true;
        }
        return QWidget::event(e);
    }
};

// SQLite creates a missing archive.db but not its folder, so the database structure has to exist
// first. One dummy column is enough, because the tests depend only on the table names.
void MakeDayTables(const std::filesystem::path& db, const std::string& schema, const std::vector<std::string>& names) {
    SQLite::Database a(db / schema / "archive.db", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    for (const auto& n : names) a.exec("CREATE TABLE IF NOT EXISTS " + n + " (X INTEGER)");
}

class Tree : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::App();
        // Month names are expected in English. This comes after App() because the Qt application
        // object sets the locale from the environment.
        std::setlocale(LC_TIME, "C");
        ASSERT_TRUE(CreateDatabaseStructure(tmp.path));
        MakeDayTables(tmp.path, "evn", {"AMREVN20240130", "AMREVN20240131", "AMREVN20240201"});
        MakeDayTables(tmp.path, "rdt", {"AMRRDH20231215", "AMRRDT20231215"});
        main = std::make_unique<TFoMain>();
        // Comes after the day tables, so their months are there from the start. Tables made later
        // show up after RefreshAll or a posted WM_AMR_ARCHIVETABLECREATED.
        main->CreateArchiveAdmins(tmp.path);
        // The count a new frame is expected to receive with WM_AMR_TASKSRUNNING.
        main->RunningTaskCount = 2;
        // Registered anew for each test, so a kind that one test unregisters is back for the next.
        for (TAMRObjectKind k : {okDatabase, okMeters, okReadings, okReadingsArchive, okOccurrences,
                                 okOccurrencesArchive, okChannels, okGroupings, okTasks, okCharts, okExportSets})
            RegisterFrameClass(k, [this](QWidget* panel, TAMRObjectKind kind, int archiveId) {
                requested.push_back(kind);
                return new TListFrame(panel, kind, archiveId);
            });
        owner = std::make_unique<TOwnerWindow>();
        tree = std::make_unique<TFrTVMain>(owner.get());
        panel = std::make_unique<QWidget>();
    }
    void TearDown() override {
        // Taken down in the reverse order of SetUp: the frame first, main last. Without a frame
        // the pointer is null and delete does nothing.
        delete frame;
        tree.reset();
        owner.reset();
        main.reset();
    }

    // What a view does on a selection: a frame of another kind goes first.
    TListFrame* Select(QTreeWidgetItem* node) {
        tree->TVMain->setCurrentItem(node);
        // "Meters" and "Inactive meters" are both okMeters, so going from one to the other keeps
        // the frame; going to "Channels" deletes it.
        if (frame && frame->ObjectKind != tree->GetNodeKind(node)) {
            delete frame;
            frame = nullptr;
        }
        tree->ShowFrameForNode(node, panel.get(), frame);
        uitest::Drain();
        // Gives null when no frame was made, which the test for an unregistered kind relies on.
        return dynamic_cast<TListFrame*>(frame);
    }
    // -1 skips a level: Node(-1) is the root, Node(2) "Occurrences" and Node(2, 4, 1) the second
    // month in its archive. An index past the last child gives null, which must not be followed by
    // a further level.
    QTreeWidgetItem* Node(int folder, int child = -1, int month = -1) {
        QTreeWidgetItem* n = tree->RootNode();
        if (folder >= 0) n = n->child(folder);
        if (child >= 0) n = n->child(child);
        if (month >= 0) n = n->child(month);
        return n;
    }

    uitest::TempDir tmp;
    std::unique_ptr<TFoMain> main;
    std::unique_ptr<TOwnerWindow> owner;
    std::unique_ptr<TFrTVMain> tree;
    std::unique_ptr<QWidget> panel;
    // Owned by the fixture: Select deletes it on a change of kind, TearDown at the end.
    TAMRMainFrame* frame = nullptr;
    // Kinds in the order the factories were called; a reused frame adds no entry.
    std::vector<TAMRObjectKind> requested;
};

}  // namespace

TEST_F(Tree, ShowsTheFoldersWithTheirCaptionsImagesAndKinds) {
    // folder and child are the arguments of Node, so the first row is the root.
    const struct {
        int folder, child;
        const char* caption;
        int image;
        TAMRObjectKind kind;
    } cases[] = {
        {-1, -1, "My Vantor database", 16, okDatabase},
        {0, -1, "Meters", 14, okMeters},
        {0, 0, "Active meters", 70, okMeters},
        {0, 1, "Inactive meters", 72, okMeters},
        {0, 2, "Active faulty meters", 71, okMeters},
        {0, 3, "Active meters with warning", 12, okMeters},
        {1, -1, "Meter readings", 10, okReadings},
        {1, 0, "Archive", 76, okReadingsArchive},
        {2, -1, "Occurrences", 35, okOccurrences},
        {2, 0, "Meter occurrences", 12, okOccurrences},
        {2, 1, "Channel occurrences", 13, okOccurrences},
        {2, 2, "System occurrences", 22, okOccurrences},
        {2, 3, "Task occurrences", 39, okOccurrences},
        {2, 4, "Archive", 75, okOccurrencesArchive},
        {3, -1, "Channels", 15, okChannels},
        {3, 0, "Active channels", 73, okChannels},
        {3, 1, "Inactive channels", 74, okChannels},
        {3, 2, "Faulty channels", 106, okChannels},
        {4, -1, "Meter groupings", 23, okGroupings},
        {5, -1, "Tasks", 36, okTasks},
        {6, -1, "Charts", 47, okCharts},
        {7, -1, "Export sets", 38, okExportSets},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        QTreeWidgetItem* n = Node(c.folder, c.child);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->text(0).toStdString(), c.caption);
        EXPECT_EQ(TFrTVMain::NodeImage(n), c.image);
        EXPECT_EQ(tree->GetNodeKind(n), c.kind);
    }
    // Catches an additional folder, which the table above would not notice.
    EXPECT_EQ(tree->RootNode()->childCount(), 8);
    EXPECT_EQ(tree->GetNodeKind(nullptr), okNone);
    EXPECT_EQ(tree->TVMain->indentation(), 19);
}

TEST_F(Tree, ArchiveFoldersHoldTheMonthsOfTheDatabaseNewestFirst) {
    QTreeWidgetItem* evn = tree->EvnArchiveNode();
    // The tables of 30 January, 31 January and 1 February make two months, the later one on top.
    ASSERT_EQ(evn->childCount(), 2);
    EXPECT_EQ(evn->child(0)->text(0), "2024 February");
    EXPECT_EQ(evn->child(1)->text(0), "2024 January");
    // Two tables of the same day still make one month.
    ASSERT_EQ(tree->RdtArchiveNode()->childCount(), 1);
    EXPECT_EQ(tree->RdtArchiveNode()->child(0)->text(0), "2023 December");
    // A month has the kind of the list that shows it, not that of the archive folder it lies in.
    EXPECT_EQ(tree->GetNodeKind(evn->child(1)), okOccurrences);
    EXPECT_EQ(tree->GetNodeKind(tree->RdtArchiveNode()->child(0)), okReadings);
    EXPECT_NE(tree->EvnArchiveNodeId, -1);
    EXPECT_NE(tree->RdtArchiveNodeId, -1);
    uitest::Drain();
    // Building both archives asks for the captions once, not once per archive.
    EXPECT_EQ(owner->unreadMsgs, 1);  // the view writes the unread captions
}

TEST_F(Tree, PanelCaptionsNameTheArchiveAndTheMonth) {
    // Panel captions can differ from the tree's texts: a node shown as "Archive" becomes
    // "Occurrences archive", and the month "2024 January" becomes "Occurrences 2024 January".
    const struct {
        QTreeWidgetItem* node;
        const char* caption;
    } cases[] = {
        {Node(2, 4), "Occurrences archive"},
        {Node(1, 0), "Readings archive"},
        {Node(2), "Occurrences"},
        {Node(2, 1), "Channel occurrences"},
        {Node(2, 4, 1), "Occurrences 2024 January"},
        {Node(1), "Meter readings"},
        {Node(1, 0, 0), "Meter readings 2023 December"},
        {Node(0, 2), "Active faulty meters"},
    };
    for (const auto& c : cases) EXPECT_EQ(tree->GetNodeCaption(c.node), c.caption);
}

TEST_F(Tree, SelectingAFolderAsksForTheFrameOfItsKindAndSetsItsFilter) {
    TListFrame* f = Select(Node(0));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(requested, (std::vector<TAMRObjectKind>{okMeters}));
    // The folder itself sets filter 0 and its child n sets n + 1: "Inactive meters" at index 1
    // gives 2, "Faulty channels" at index 2 gives 3.
    EXPECT_EQ(f->filter, 0);
    EXPECT_EQ(f->tasksRunningMsgs, (std::vector<std::intptr_t>{2}));
    EXPECT_TRUE(f->TasksRunning);

    // "Inactive meters" after "Meters": the same frame, filter 2.
    EXPECT_EQ(Select(Node(0, 1)), f);
    EXPECT_EQ(f->filter, 2);
    // Still one request, so the frame was reused.
    EXPECT_EQ(requested.size(), 1u);

    TListFrame* chn = Select(Node(3, 2));
    ASSERT_NE(chn, nullptr);
    EXPECT_EQ(chn->ObjectKind, okChannels);
    EXPECT_EQ(chn->filter, 3);

    for (int folder : {4, 5, 6, 7}) {
        TListFrame* fr = Select(Node(folder));
        ASSERT_NE(fr, nullptr);
        EXPECT_EQ(fr->ObjectKind, tree->GetNodeKind(Node(folder)));
    }
    EXPECT_EQ(requested, (std::vector<TAMRObjectKind>{okMeters, okChannels, okGroupings, okTasks, okCharts,
                                                      okExportSets}));
}

TEST_F(Tree, OccurrenceFoldersShareOneListThatFollowsTheViewKindAndMonth) {
    TListFrame* f = Select(Node(2, 2));
    ASSERT_NE(f, nullptr);
    // Even a folder of current occurrences creates the list with the archive node's id, so the
    // same list can later show a month.
    EXPECT_EQ(f->createdArchiveId, tree->EvnArchiveNodeId);
    // Index plus one again: "System occurrences" is child 2.
    EXPECT_EQ(f->viewKind, 3);

    // A month: the same list, all occurrences of that month.
    EXPECT_EQ(Select(Node(2, 4, 1)), f);
    EXPECT_EQ(f->archiveId, tree->EvnArchiveNodeId);
    EXPECT_EQ(f->viewKind, 0);
    // Selecting the month also narrowed the archive node's query: the table of 31 January is in
    // it, the one of 1 February is not.
    const std::string sql = main->EvnArchiveAdmin->BuildQuery(tree->EvnArchiveNodeId);
    EXPECT_NE(sql.find("AMREVN20240131"), std::string::npos);
    EXPECT_EQ(sql.find("AMREVN20240201"), std::string::npos);

    // The archive folder itself: the list goes, the archive page comes.
    TListFrame* archive = Select(Node(2, 4));
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->ObjectKind, okOccurrencesArchive);
    // Three selections but two requests, as the month reused the list.
    EXPECT_EQ(requested, (std::vector<TAMRObjectKind>{okOccurrences, okOccurrencesArchive}));

    TListFrame* readings = Select(Node(1, 0, 0));
    ASSERT_NE(readings, nullptr);
    EXPECT_EQ(readings->ObjectKind, okReadings);
    EXPECT_EQ(readings->createdArchiveId, tree->RdtArchiveNodeId);
}

TEST_F(Tree, AKindWithoutRegisteredFrameShowsNothing) {
    UnregisterFrameClass(okCharts);
    EXPECT_EQ(Select(Node(6)), nullptr);
    EXPECT_EQ(frame, nullptr);
}

TEST_F(Tree, ReplacedArchiveNodesStayUpToDateAndCaptionsAreAskedForAgain) {
    // Delivers the notice of the first build before the nodes are replaced.
    uitest::Drain();
    tree->UpdateArchiveNodes();
    MakeDayTables(tmp.path, "evn", {"AMREVN20240301"});
    main->EvnArchiveAdmin->RefreshAll();
    // The replaced nodes still follow the archive: March joins January and February without a
    // second UpdateArchiveNodes.
    ASSERT_EQ(tree->EvnArchiveNode()->childCount(), 3);
    EXPECT_EQ(tree->EvnArchiveNode()->child(0)->text(0), "2024 March");
    uitest::Drain();
    // One from the first build and one more for the update and the refresh together.
    EXPECT_EQ(owner->unreadMsgs, 2);
}

TEST_F(Tree, ANewArchiveTableReportedFromAnotherThreadShowsAsAMonth) {
    MakeDayTables(tmp.path, "rdt", {"AMRRDH20240405", "AMRRDT20240405"});
    // The thread only queues the message; the month is added when Drain runs on the main thread.
    // okReadings names the archive, so the occurrence months stay at two.
    std::thread([] { PostMainFormMessage(WM_AMR_ARCHIVETABLECREATED, okReadings, 0); }).join();
    uitest::Drain();
    ASSERT_EQ(tree->RdtArchiveNode()->childCount(), 2);
    EXPECT_EQ(tree->RdtArchiveNode()->child(0)->text(0), "2024 April");
    EXPECT_EQ(tree->EvnArchiveNode()->childCount(), 2);
}

TEST_F(Tree, FolderListForTheStartFolderOption) {
    // Captions and order are those of the root and its folders, but the numbers are not positions:
    // "Channels" has 15 and "Export sets", the last, has 8.
    const std::vector<std::pair<std::string, int>> expected = {
        {"My Vantor database", 5}, {"Meters", 14}, {"Meter readings", 6}, {"Occurrences", 10}, {"Channels", 15},
        {"Meter groupings", 16},   {"Tasks", 9},   {"Charts", 7},         {"Export sets", 8}};
    EXPECT_EQ(TFrTVMain::GetFolderList(), expected);
}

TEST_F(Tree, BoldFollowsIntoTheSubtreeOnlyWhenRecursive) {
    TZTreeView* tv = tree->TVMain;
    QTreeWidgetItem* occ = Node(2);
    int changes = 0;
    QObject::connect(tv, &QTreeWidget::itemChanged, [&](QTreeWidgetItem*, int) { ++changes; });
    tv->MakeNodeBold(occ);
    EXPECT_TRUE(occ->font(0).bold());
    EXPECT_FALSE(occ->child(0)->font(0).bold());
    // A single change shows that no child was touched.
    EXPECT_EQ(changes, 1);

    tv->Recursive = true;
    tv->MakeNodeBold(occ);
    // A month two levels down, so the recursion goes past the direct children.
    EXPECT_TRUE(occ->child(4)->child(0)->font(0).bold());
    EXPECT_FALSE(Node(3)->font(0).bold());  // the next sibling is not below it
    tv->MakeNodeNormal(occ);
    EXPECT_FALSE(occ->font(0).bold());
    EXPECT_FALSE(occ->child(4)->child(1)->font(0).bold());
}
