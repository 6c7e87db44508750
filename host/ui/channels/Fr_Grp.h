// The meter groupings list, over the main data module's shared groupings
// list: new and edit through the grouping editor, delete, reading the
// selected groupings once, the quick export set (an entry point of the export
// windows), and the meters pane of the focused grouping. Main thread only.
#pragma once

#include "host/ui/frames/Fr_AMRMainGridFrame.h"

namespace ui {

class TListRows;

class TFrGrp : public TAMRMainGridFrame {
    Q_OBJECT
public:
    TFrGrp(QWidget* dockPanel, engine::TAMRObjectKind kind);
    ~TFrGrp() override;
    void UpdateFrameActions() override;
    void DeleteSelected() override;
    void ShowDetailPane() override;

    QAction* AcInsert;
    QAction* AcEdit;
    QAction* AcReadOnce;
    QAction* AcReadOnceDefault;
    QAction* AcReadOnceWithSpec;
    QAction* AcQuickExport;

private:
    std::string Folder() const;
    void Edit();
    void ReadOnce(bool askSettings);
    void QuickExport();
    TListRows* rows_;
};

void RegisterGroupingsFrameClass();

}  // namespace ui
