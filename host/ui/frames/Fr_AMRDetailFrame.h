// The base of the detail panes docked under a list frame: the key of the
// list's focused row, loaded 100 ms after the focus stops moving, the
// information panel shown while no record is selected, the pane's height as
// a fraction of the list frame's, and the edit actions the list frame
// forwards to the pane while its grid does not have the focus.
//
// Panes are made with Create, which loads the settings once the object is
// complete (the settings key carries the pane's class name); the settings
// are saved when the pane is freed. Main thread only.
#pragma once

#include "host/ui/frames/Fr_AMRFrame.h"

#include <QVariant>

#include <cstdint>
#include <utility>

class QAction;
class QLabel;
class QSplitter;
class QTimer;

namespace ui {

class TAMRMainGridFrame;

class TAMRDetailFrame : public TAMRFrame {
    Q_OBJECT
public:
    explicit TAMRDetailFrame(QWidget* owner);
    ~TAMRDetailFrame() override;

    template <class T, class... Args>
    static T* Create(QWidget* owner, Args&&... args) {
        T* pane = new T(owner, std::forward<Args>(args)...);
        pane->AfterCreate();
        return pane;
    }

    virtual void LoadSettings();
    virtual void SaveSettings();
    virtual void LoadDetail() {}
    virtual void RefreshDetail() {}
    virtual void UpdateInfo() {}
    virtual void UpdateActions();
    virtual void ApplyStyles() {}
    virtual void SetKey(const QVariant& key);
    virtual void ScheduleRefresh(std::int64_t id);

    // Docks the pane where the splitter is.
    void AttachToSplitter(QSplitter* splitter);
    // Keeps the pane's share of the owner's height after the owner was resized
    // (once the owner's layout has run).
    void KeepProportion();
    // The pane's height and the owner's height the proportion is kept against.
    int PaneHeight() const;
    void SetPaneHeight(int height);
    int OwnerHeight() const;

    // The list frame the pane belongs to; nullptr when its owner is another widget.
    TAMRMainGridFrame* ParentListFrame() const;

    QVariant Key;
    std::int64_t ChangedId = -1;
    bool TopPanelVisible = true;

    QWidget* PnlDetail;
    QWidget* PnlTopDetail;
    QWidget* PnlBottomDetail;
    QWidget* PnlInfo;
    QLabel* LblInfo;
    QTimer* TiUpdateDetail;
    QTimer* TiRefreshDetail;

    QAction* AcEditCut;
    QAction* AcEditCopy;
    QAction* AcEditPaste;
    QAction* AcEditDelete;
    QAction* AcEditSelectAll;
    QAction* AcFileExport;
    QAction* AcFileExportData;

    // Runs once the object is complete (Create calls it).
    virtual void AfterCreate();
    // The key as it was once the pane was complete, so that a pane freed by
    // its owner's destruction still finds its own key.
    void GetRegistryKey(std::string& key) const override;

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

    std::string settingsKey_;

private:
    std::string registryKey_;
    int lastOwnerHeight_ = 0;
    int lastPaneHeight_ = 0;
    double heightFraction_ = 0.5;  // of the owner's height, from the settings
    QWidget* ownerWidget_;
};

}  // namespace ui
