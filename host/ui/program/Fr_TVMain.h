// The navigation tree on the left of every view: the fixed folders, the
// month nodes that the archive managers keep under the two "Archive"
// folders, the object kind of each node and the client frame that shows it.
//
// Client frames of the later list units register their creators here by
// kind (RegisterFrameClass); the tree asks for the frame of a node's kind
// and sets its filter, view kind or archive month through the small frame
// interfaces below. Main thread only.
#pragma once

#include "host/engine/base/Un_Messages.h"
#include "host/engine/archives/Un_TblArchive.h"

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

// Frames whose rows a folder filters (metering points, channels).
class IAMRFilteredFrame {
public:
    virtual ~IAMRFilteredFrame() = default;
    virtual void SetFilter(int filter) = 0;
};

// Frames that show the current table or an archived month (readings, occurrences).
class IAMRArchiveListFrame {
public:
    virtual ~IAMRArchiveListFrame() = default;
    virtual void SetArchiveNode(int archiveNodeId) = 0;
};

// The occurrence list's view kind: 0 all, 1 meter, 2 channel, 3 system, 4 task.
class IAMROccurrenceViewFrame {
public:
    virtual ~IAMROccurrenceViewFrame() = default;
    virtual void SetViewKind(int viewKind) = 0;
};

// Makes the client frame of a kind in the dock panel; archiveNodeId is the
// tree's registration with the archive manager of the kind (-1 when none).
using TFrameCreator =
    std::function<TAMRMainFrame*(QWidget* dockPanel, engine::TAMRObjectKind kind, int archiveNodeId)>;
void RegisterFrameClass(engine::TAMRObjectKind kind, TFrameCreator creator);
void UnregisterFrameClass(engine::TAMRObjectKind kind);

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
