// The client frame of a view: its object kind, its place in the main form's
// FrameList (so the hub reaches it by kind), its mergeable menu groups and
// actions, and its record-count report.
//
// A frame is created into a view's dock panel with Create, which runs the
// descendant's InitFrame once the object is complete. Notifications arrive
// as TAMRMessageEvent and are handled in AMRMessage; descendants handle
// their own messages and pass the rest to the base. Main thread only.
#pragma once

#include "host/engine/base/Un_Messages.h"
#include "host/ui/frames/Fr_AMRFrame.h"

#include <QList>

#include <functional>
#include <utility>

class QAction;

namespace ui {

class TAMRMainFrame : public TAMRFrame {
    Q_OBJECT
public:
    TAMRMainFrame(QWidget* dockPanel, engine::TAMRObjectKind kind);
    ~TAMRMainFrame() override;

    // Makes a frame of class T in the panel and runs its InitFrame.
    template <class T, class... Args>
    static T* Create(QWidget* dockPanel, engine::TAMRObjectKind kind, Args&&... args) {
        T* frame = new T(dockPanel, kind, std::forward<Args>(args)...);
        frame->InitFrame();
        return frame;
    }

    engine::TAMRObjectKind ObjectKind;
    bool TasksRunning = false;

    using TRecordCountHandler = std::function<void(int count)>;
    // Stores the handler and reports the count at once.
    void SetRecordCountHandler(TRecordCountHandler handler);

    virtual void UpdateFrameActions() {}
    virtual void ReportRecordCount();
    virtual void InitFrame() {}
    virtual void ApplyStyles() {}
    // Asks every open frame of this kind to reload.
    virtual void RefreshAll();
    virtual void UpdateActions() {}

    // Actions, all disabled at creation.
    QAction* AcEditCut;
    QAction* AcEditCopy;
    QAction* AcEditPaste;
    QAction* AcEditDelete;
    QAction* AcEditSelectAll;
    QAction* AcFileExport;
    QAction* AcViewPreview;
    QAction* AcViewDetail;
    QAction* AcEditFind;

    // The groups a view links into its own menus and toolbars; a nullptr
    // entry stands for a separator.
    QList<QAction*> TBGroupItemFileMenu;
    QList<QAction*> TBGroupItemViewMenu;
    QList<QAction*> TBGroupItemEditMenu;
    QList<QAction*> TBGroupItemEditToolbar;
    QList<QAction*> TBGroupItem;
    QList<QAction*> TBGroupItemPopup;

protected:
    bool event(QEvent* e) override;
    virtual void AMRMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam);

    TRecordCountHandler RecordCountHandler;
};

}  // namespace ui
