// The navigation tree on the left of every view: the fixed folders, the
// month nodes that the archive managers keep under the two "Archive"
// folders, the object kind of each node and the client frame that shows it.
//
// The tree opens the client frame of a node's kind from the frame classes
// the list units register (frames/Un_FrameClasses.h) and sets its filter,
// view kind or archive month through their frame interfaces. Main thread only.
#pragma once

#include "host/engine/base/Un_Messages.h"
#include "host/engine/archives/Un_TblArchive.h"
#include "host/ui/frames/Un_FrameClasses.h"

#include <QFrame>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ui {

class TAMRMainFrame;

// A tree control whose bold state may follow into the subtree, with hooks
// after its creation and before its destruction.
class TZTreeView : public QTreeWidget {
    Q_OBJECT
public:
    explicit TZTreeView(QWidget* parent = nullptr);
    ~TZTreeView() override;

    bool Recursive = false;
    std::function<void()> OnAfterCreate;
    std::function<void()> OnBeforeDestroy;
    // Runs OnAfterCreate; the owner calls it once the control is set up.
    void NotifyCreated();

    void MakeNodeBold(QTreeWidgetItem* node);
    void MakeNodeNormal(QTreeWidgetItem* node);

private:
    void SetNodeBold(QTreeWidgetItem* node, bool bold);
};

class TFrTVMain : public QFrame {
    Q_OBJECT
public:
    // Owner is the view; the tree registers its archive folders with the
    // main form's archive managers.
    explicit TFrTVMain(QWidget* owner);
    ~TFrTVMain() override;

    TZTreeView* TVMain;
    int EvnArchiveNodeId = -1;
    int RdtArchiveNodeId = -1;

    QTreeWidgetItem* RootNode() const;
    // The occurrences and readings "Archive" folders.
    QTreeWidgetItem* EvnArchiveNode() const;
    QTreeWidgetItem* RdtArchiveNode() const;

    engine::TAMRObjectKind GetNodeKind(const QTreeWidgetItem* node) const;
    std::string GetNodeCaption(const QTreeWidgetItem* node) const;
    // Creates the frame of the node's kind when frame is nullptr, applies the
    // node's filter, view kind or archive month, and tells the frame how many
    // tasks run.
    void ShowFrameForNode(QTreeWidgetItem* node, QWidget* dockPanel, TAMRMainFrame*& frame);
    // Hands the managers the current archive nodes and asks for new captions.
    void UpdateArchiveNodes();
    // The level 0 and 1 folders with their kinds as positive numbers.
    static std::vector<std::pair<std::string, int>> GetFolderList();

    static int NodeLevel(const QTreeWidgetItem* node);
    static int NodeImage(const QTreeWidgetItem* node);

    // Wide enough for the longest caption in bold, the unread counts of the
    // readings and occurrences folders included (5 digits at least): the
    // folder list's width until the user changes it.
    int DefaultWidth() const;
    QSize sizeHint() const override;

private:
    class TArchiveNode;
    void BuildFolders();

    QWidget* owner_;
    std::unique_ptr<TArchiveNode> evnNode_;
    std::unique_ptr<TArchiveNode> rdtNode_;
};

}  // namespace ui
