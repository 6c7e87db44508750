/*
 * Builds a navigation tree from a fixed table of folders and works out what a node stands for from
 * its depth and its position among its siblings. The two Archive folders are handed to the main
 * form's archive managers through small adapter objects, which let a manager delete, insert and
 * select child nodes. When a node is shown, its kind picks the frame class and its position sets
 * the frame's filter or view kind. The ids received at registration link managers, frames and
 * tree, and stay the same until the destructor gives them back.
 */
#include "host/ui/program/Fr_TVMain.h"

#include "host/ui/common/Dm_Styles.h"
#include "host/ui/frames/Fo_Main.h"
#include "host/ui/frames/Fr_AMRMainFrame.h"

#include <QFontMetrics>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QStyle>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <algorithm>

namespace ui {

using namespace engine;

namespace {

// Keeps the image index on the item itself, because an icon cannot be turned back into its index;
// NodeImage reads it.
constexpr int kImageRole = Qt::UserRole + 1;

struct TFolder {
    const char* caption;
    int image;
    std::vector<std::pair<const char*, int>> children;
};

// The order of this table is part of the logic: GetNodeKind, ShowFrameForNode, EvnArchiveNode,
// RdtArchiveNode and GetFolderList go by position. Moving "Occurrences" from index 2, or its
// "Archive" from child 4, needs matching changes there.
const std::vector<TFolder>& Folders() {
    static const std::vector<TFolder> folders = {
        {"Meters",
         14,
         {{"Active meters", 70}, {"Inactive meters", 72}, {"Active faulty meters", 71},
          {"Active meters with warning", 12}}},
        {"Meter readings", 10, {{"Archive", 76}}},
        {"Occurrences",
         35,
         {{"Meter occurrences", 12}, {"Channel occurrences", 13}, {"System occurrences", 22},
          {"Task occurrences", 39}, {"Archive", 75}}},
        {"Channels", 15, {{"Active channels", 73}, {"Inactive channels", 74}, {"Faulty channels", 106}}},
        {"Meter groupings", 23, {}},
        {"Tasks", 36, {}},
        {"Charts", 47, {}},
        {"Export sets", 38, {}},
    };
    return folders;
}

QTreeWidgetItem* MakeItem(const char* caption, int image) {
    auto* item = new QTreeWidgetItem(QStringList{QString::fromUtf8(caption)});
    item->setData(0, kImageRole, image);
    // Without DmStyles the item has no icon, but its image index is stored all the same.
    if (DmStyles) item->setIcon(0, DmStyles->IL(image));
    return item;
}

// A top-level item has no parent, so its tree is asked instead; an item in no tree counts as 0.
// The casts are needed because Qt's index functions take non-const pointers.
int IndexInParent(const QTreeWidgetItem* node) {
    const QTreeWidgetItem* parent = node->parent();
    if (!parent) return node->treeWidget() ? node->treeWidget()->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(node)) : 0;
    return parent->indexOfChild(const_cast<QTreeWidgetItem*>(node));
}

// nullptr when there is no main form or it is of another type; callers test for this, so the tree
// also works without archive managers.
TFoReadersMain* ReadersMain() { return dynamic_cast<TFoReadersMain*>(CommonMain); }

}  // namespace

// ---- TZTreeView ----

TZTreeView::TZTreeView(QWidget* parent) : QTreeWidget(parent) {}

TZTreeView::~TZTreeView() {
    // The items still exist here: the base class destructor, which deletes them, runs after this
    // body.
    if (OnBeforeDestroy) OnBeforeDestroy();
}

void TZTreeView::NotifyCreated() {
    if (OnAfterCreate) OnAfterCreate();
}

void TZTreeView::SetNodeBold(QTreeWidgetItem* node, bool bold) {
    // Starts from the node's own font so that only the weight changes.
    QFont f = node->font(0);
    f.setBold(bold);
    node->setFont(0, f);  // emits itemChanged for the node
}

void TZTreeView::MakeNodeBold(QTreeWidgetItem* node) {
    if (!node) return;
    SetNodeBold(node, true);
    // The iterator walks depth first and does not stop at the end of the subtree. The first later
    // node at the same or a higher level marks that end: for a level 1 folder, its level 2 and 3
    // nodes are changed and the next level 1 folder breaks the loop.
    if (Recursive)
        for (QTreeWidgetItemIterator it(node); *it; ++it) {
            if (*it == node) continue;
            if (TFrTVMain::NodeLevel(*it) <= TFrTVMain::NodeLevel(node)) break;
            SetNodeBold(*it, true);
        }
}

void TZTreeView::MakeNodeNormal(QTreeWidgetItem* node) {
    if (!node) return;
    SetNodeBold(node, false);
    if (Recursive)
        for (QTreeWidgetItemIterator it(node); *it; ++it) {
            if (*it == node) continue;
            if (TFrTVMain::NodeLevel(*it) <= TFrTVMain::NodeLevel(node)) break;
            SetNodeBold(*it, false);
        }
}

// ---- the archive folder as the managers see it ----

class TFrTVMain::TArchiveNode : public IArchiveTreeNode {
public:
    // Neither pointer is owned; both must stay valid for as long as a manager may call this
    // adapter.
    TArchiveNode(TZTreeView* tree, QTreeWidgetItem* node) : tree_(tree), node_(node) {}
    // Blocks the tree's own signals, so that rebuilding the children or moving the selection does
    // not reach listeners as a user's choice. The model's signals still get to the view, which
    // stays current. EndUpdate must follow, or the tree stays silent and unpainted.
    void BeginUpdate() override {
        blocker_ = std::make_unique<QSignalBlocker>(tree_);
        tree_->setUpdatesEnabled(false);
    }
    void EndUpdate() override {
        tree_->setUpdatesEnabled(true);
        // Dropping the blocker restores the signal state found by BeginUpdate instead of simply
        // switching signals on.
        blocker_.reset();
    }
    int ChildCount() const override { return node_->childCount(); }
    std::string ChildCaption(int index) const override {
        const QTreeWidgetItem* c = node_->child(index);
        return c ? c->text(0).toStdString() : std::string();
    }
    // Only a direct child counts: -1 when the current node is the folder itself, lies elsewhere or
    // is missing.
    int SelectedChild() const override {
        QTreeWidgetItem* cur = tree_->currentItem();
        return cur && cur->parent() == node_ ? node_->indexOfChild(cur) : -1;
    }
    void DeleteChildren() override {
        // The list is detached first, since an item that still has a parent removes itself from
        // the parent's list when deleted.
        for (QTreeWidgetItem* c : node_->takeChildren()) delete c;
    }
    // Each new node goes on top, so inserting A and then B leaves B first.
    void InsertFirstChild(const std::string& caption, int imageIndex) override {
        node_->insertChild(0, MakeItem(caption.c_str(), imageIndex));
    }
    void SelectChild(int index) override {
        // An index out of range yields nullptr and leaves the selection as it was.
        if (QTreeWidgetItem* c = node_->child(index)) tree_->setCurrentItem(c);
    }

private:
    TZTreeView* tree_;
    QTreeWidgetItem* node_;
    std::unique_ptr<QSignalBlocker> blocker_;
};

// ---- TFrTVMain ----

TFrTVMain::TFrTVMain(QWidget* owner) : QFrame(owner), owner_(owner) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    TVMain = new TZTreeView(this);
    TVMain->setHeaderHidden(true);
    TVMain->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TVMain->setIndentation(19);
    TVMain->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(TVMain);
    BuildFolders();
    TVMain->NotifyCreated();

    // The adapters look up their folders by position, so BuildFolders must have run before this.
    evnNode_ = std::make_unique<TArchiveNode>(TVMain, EvnArchiveNode());
    rdtNode_ = std::make_unique<TArchiveNode>(TVMain, RdtArchiveNode());
    if (TFoReadersMain* main = ReadersMain()) {
        // The id stays -1 when there is no manager, which the destructor and UpdateArchiveNodes
        // take as "not registered".
        if (main->EvnArchiveAdmin) EvnArchiveNodeId = main->EvnArchiveAdmin->RegisterNode(evnNode_.get());
        if (main->RdtArchiveAdmin) RdtArchiveNodeId = main->RdtArchiveAdmin->RegisterNode(rdtNode_.get());
    }
    if (owner_ && owner_->isWindow()) PostAMRMessage(owner_, WM_AMR_UNREADCOUNTSCHANGED, 0, 0);
}

// Takes the widest node, each measured in bold with its indentation. With an indentation of 19 and
// a 16 pixel icon, a level 2 node needs 3 * 19 + 16 + 8 = 81 pixels plus its text.
int TFrTVMain::DefaultWidth() const {
    QFont bold = TVMain->font();
    bold.setBold(true);
    const QFontMetrics fm(bold);
    const int icon = TVMain->iconSize().isValid() ? TVMain->iconSize().width()
                                                  : TVMain->style()->pixelMetric(QStyle::PM_SmallIconSize);
    int widest = 0;
    for (QTreeWidgetItemIterator it(TVMain); *it; ++it) {
        QString text = (*it)->text(0);
        const engine::TAMRObjectKind kind = GetNodeKind(*it);
        static const QRegularExpression count(R"( \(\d+\)$)");
        // Room for a count is added only where the text does not already end in one; "Archive
        // (12)" is measured as it stands.
        if ((kind == engine::okReadings || kind == engine::okOccurrences) && !count.match(text).hasMatch())
            text += " (99999)";
        const int depth = NodeLevel(*it) + 1;
        widest = std::max(widest, depth * TVMain->indentation() + icon + 8 + fm.horizontalAdvance(text));
    }
    // The scroll bar's width is always included, so captions still fit when it appears.
    return widest + 2 * TVMain->frameWidth() + TVMain->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 8;
}

QSize TFrTVMain::sizeHint() const {
    return QSize(DefaultWidth(), QFrame::sizeHint().height());
}

TFrTVMain::~TFrTVMain() {
    // Must happen in this body: the managers were given raw pointers to the adapters, which are
    // destroyed as members right after it, and the tree goes later still with the base class.
    if (TFoReadersMain* main = ReadersMain()) {
        if (main->EvnArchiveAdmin && EvnArchiveNodeId != -1) main->EvnArchiveAdmin->UnregisterNode(EvnArchiveNodeId);
        if (main->RdtArchiveAdmin && RdtArchiveNodeId != -1) main->RdtArchiveAdmin->UnregisterNode(RdtArchiveNodeId);
    }
    EvnArchiveNodeId = -1;
    RdtArchiveNodeId = -1;
}

void TFrTVMain::BuildFolders() {
    QTreeWidgetItem* root = MakeItem("My Vantor database", 16);
    TVMain->addTopLevelItem(root);
    for (const TFolder& f : Folders()) {
        QTreeWidgetItem* folder = MakeItem(f.caption, f.image);
        root->addChild(folder);
        for (const auto& [caption, image] : f.children) folder->addChild(MakeItem(caption, image));
    }
    root->setExpanded(true);
}

QTreeWidgetItem* TFrTVMain::RootNode() const { return TVMain->topLevelItem(0); }

// Folder 2, child 4 in Folders(). Like RdtArchiveNode, it follows the positions without null
// checks and so needs the built tree.
QTreeWidgetItem* TFrTVMain::EvnArchiveNode() const { return RootNode()->child(2)->child(4); }

QTreeWidgetItem* TFrTVMain::RdtArchiveNode() const { return RootNode()->child(1)->child(0); }

// The root is level 0, the folders 1, their fixed children 2 and the nodes inserted by the
// managers 3. The node must not be null.
int TFrTVMain::NodeLevel(const QTreeWidgetItem* node) {
    int level = 0;
    for (const QTreeWidgetItem* p = node->parent(); p; p = p->parent()) ++level;
    return level;
}

int TFrTVMain::NodeImage(const QTreeWidgetItem* node) { return node ? node->data(0, kImageRole).toInt() : -1; }

TAMRObjectKind TFrTVMain::GetNodeKind(const QTreeWidgetItem* node) const {
    if (!node) return okNone;
    const int level = NodeLevel(node);
    if (level == 0) return okDatabase;
    if (level == 1) {
        static const TAMRObjectKind kinds[] = {okMeters, okReadings, okOccurrences, okChannels,
                                               okGroupings, okTasks, okCharts, okExportSets};
        const int i = IndexInParent(node);
        // A folder beyond the eight known ones gets okNone instead of reading past the array.
        return i >= 0 && i < 8 ? kinds[i] : okNone;
    }
    if (level == 2) {
        const int child = IndexInParent(node);
        switch (IndexInParent(node->parent())) {
            case 0: return okMeters;
            case 1: return child == 0 ? okReadingsArchive : okReadings;
            case 2: return child == 4 ? okOccurrencesArchive : okOccurrences;
            case 3: return okChannels;
            default: return okNone;
        }
    }
    // For a level 3 node the grandparent is the level 1 folder. A child of "Archive" under "Meter
    // readings" is therefore okReadings, while "Archive" itself is okReadingsArchive.
    switch (IndexInParent(node->parent()->parent())) {
        case 1: return okReadings;
        case 2: return okOccurrences;
        default: return okNone;
    }
}

std::string TFrTVMain::GetNodeCaption(const QTreeWidgetItem* node) const {
    if (!node) return {};
    const std::string text = node->text(0).toStdString();
    const int level = NodeLevel(node);
    // The level 1 readings and occurrences folders get fixed captions, so a count in the node's
    // text does not show up in them. A level 3 node gets its folder's name in front: "May" under
    // the occurrences archive becomes "Occurrences May".
    switch (GetNodeKind(node)) {
        case okOccurrencesArchive: return "Occurrences archive";
        case okReadingsArchive: return "Readings archive";
        case okOccurrences:
            if (level == 2) return text;
            if (level == 3) return "Occurrences " + text;
            return "Occurrences";
        case okReadings: return level == 3 ? "Meter readings " + text : "Meter readings";
        default: return text;
    }
}

void TFrTVMain::ShowFrameForNode(QTreeWidgetItem* node, QWidget* dockPanel, TAMRMainFrame*& frame) {
    const TAMRObjectKind kind = GetNodeKind(node);
    const int level = node ? NodeLevel(node) : -1;
    const int child = node && level == 2 ? IndexInParent(node) : -1;
    // An existing frame is kept without comparing its kind to the node's, so the caller must pass
    // nullptr when another kind of frame is needed.
    auto create = [&](int archiveNodeId) {
        if (!frame) frame = CreateFrameOfClass(kind, dockPanel, archiveNodeId);
    };
    switch (kind) {
        case okReceivers:
        case okOccurrencesArchive:
        case okReadingsArchive:
        case okGroupings:
        case okTasks:
        case okExportSets:
        case okCharts:
        case okDatabase: create(-1); break;
        case okChannels:
        case okMeters:
            create(-1);
            // 0 stands for the whole folder and child + 1 for a fixed child: "Channels" sets 0,
            // "Inactive channels" (child 1) sets 2.
            if (auto* f = dynamic_cast<IAMRFilteredFrame*>(frame)) f->SetFilter(level == 2 ? child + 1 : 0);
            break;
        case okOccurrences:
        case okReadings: {
            const int archiveId = kind == okOccurrences ? EvnArchiveNodeId : RdtArchiveNodeId;
            // A new frame receives the archive id on creation; a reused one has to be told through
            // its interface.
            if (frame) {
                if (auto* f = dynamic_cast<IAMRArchiveListFrame*>(frame)) f->SetArchiveNode(archiveId);
            } else {
                create(archiveId);
            }
            // "System occurrences" (child 2) gives view kind 3; the folder itself and the level 3
            // nodes give 0.
            if (kind == okOccurrences)
                if (auto* f = dynamic_cast<IAMROccurrenceViewFrame*>(frame))
                    f->SetViewKind(level == 2 && child >= 0 && child <= 3 ? child + 1 : 0);
            break;
        }
        default: break;
    }
    // Reached for new and reused frames alike, and also for a null node if a frame was passed in.
    if (frame) PostAMRMessage(frame, WM_AMR_TASKSRUNNING, MainForm ? MainForm->RunningTaskCount : 0, 0);
}

// Only the adapters behind the ids are exchanged; the ids themselves stay, so those already given
// to frames keep their value.
void TFrTVMain::UpdateArchiveNodes() {
    evnNode_ = std::make_unique<TArchiveNode>(TVMain, EvnArchiveNode());
    rdtNode_ = std::make_unique<TArchiveNode>(TVMain, RdtArchiveNode());
    if (TFoReadersMain* main = ReadersMain()) {
        if (main->EvnArchiveAdmin && EvnArchiveNodeId != -1)
            main->EvnArchiveAdmin->ReplaceNode(EvnArchiveNodeId, evnNode_.get());
        if (main->RdtArchiveAdmin && RdtArchiveNodeId != -1)
            main->RdtArchiveAdmin->ReplaceNode(RdtArchiveNodeId, rdtNode_.get());
    }
    if (owner_ && owner_->isWindow()) PostAMRMessage(owner_, WM_AMR_UNREADCOUNTSCHANGED, 0, 0);
}

std::vector<std::pair<std::string, int>> TFrTVMain::GetFolderList() {
    std::vector<std::pair<std::string, int>> list = {{"My Vantor database", 5}};
    // Paired with Folders() by index, so it needs one number per folder in the same order:
    // "Meters" gets 14, "Export sets" 8.
    static const int kinds[] = {14, 6, 10, 15, 16, 9, 7, 8};
    for (std::size_t i = 0; i < Folders().size(); ++i) list.emplace_back(Folders()[i].caption, kinds[i]);
    return list;
}

}  // namespace ui
