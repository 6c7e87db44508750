// A detail pane showing a grid of rows that belong to the list's focused
// record (a meter's readings, a task's meters, ...): the pane's grid view on
// its own paged model, its layout under the pane's settings key, and its own
// Copy, Select all and Export. Descendants add the columns, the key field
// names and the statement, and store the layout when they are freed.
// Main thread only.
#pragma once

#include "host/ui/frames/Fr_AMRDetailFrame.h"
#include "host/ui/frames/Un_DbGrid.h"

#include <memory>

namespace ui {

class TAMRDetailGridFrame : public TAMRDetailFrame {
    Q_OBJECT
public:
    TAMRDetailGridFrame(QWidget* owner, TDbGridModel* dataSource);

    QWidget* cxGrid;
    TDbGridView* cxDetailGridDBTableView;

    void RefreshDetail() override;
    void UpdateActions() override;
    void ApplyStyles() override;
    const engine::IGridExportSource& ExportSource() const { return *exportSource_; }
    void AfterCreate() override;

private:
    std::unique_ptr<TDbGridExportSource> exportSource_;
};

}  // namespace ui
