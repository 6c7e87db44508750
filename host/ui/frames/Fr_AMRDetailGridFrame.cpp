#include "host/ui/frames/Fr_AMRDetailGridFrame.h"

#include "host/engine/settings/Un_Registry.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/frames/Un_GridUtils.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QVBoxLayout>

namespace ui {

TAMRDetailGridFrame::TAMRDetailGridFrame(QWidget* owner, TDbGridModel* dataSource) : TAMRDetailFrame(owner) {
    auto* layout = new QVBoxLayout(PnlBottomDetail);
    layout->setContentsMargins(0, 0, 0, 0);
    cxGrid = new QWidget(PnlBottomDetail);
    cxGrid->setObjectName("cxGrid");
    auto* gridLayout = new QVBoxLayout(cxGrid);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    cxDetailGridDBTableView = new TDbGridView(cxGrid, "cxDetailGridDBTableView");
    cxDetailGridDBTableView->SetColumnAutoWidth(false);
    gridLayout->addWidget(cxDetailGridDBTableView);
    layout->addWidget(cxGrid);
    cxDetailGridDBTableView->SetGridModel(dataSource);
    exportSource_ = std::make_unique<TDbGridExportSource>(*cxDetailGridDBTableView);
    AcFileExport->setEnabled(true);

    connect(AcEditCopy, &QAction::triggered, this, [this] { CopySelectedRows(*cxDetailGridDBTableView); });
    connect(AcEditSelectAll, &QAction::triggered, this, [this] {
        cxDetailGridDBTableView->BeginUpdate();
        cxDetailGridDBTableView->selectAll();
        cxDetailGridDBTableView->EndUpdate();
    });
    connect(AcFileExport, &QAction::triggered, this,
            [this] { RunGridExport(this, *exportSource_, engine::RegistryRootKey + "\\Export"); });
    if (dataSource)
        connect(cxDetailGridDBTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                [this] { UpdateActions(); });
    cxDetailGridDBTableView->installEventFilter(this);
}

void TAMRDetailGridFrame::AfterCreate() {
    TAMRDetailFrame::AfterCreate();
    RestoreGridLayout(*cxGrid, RegistryKey());
}

void TAMRDetailGridFrame::RefreshDetail() {
    TDbGridModel* m = cxDetailGridDBTableView->GridModel();
    if (m && m->Query().Active()) RefreshKeepingFocus(*cxDetailGridDBTableView, ChangedId);
}

void TAMRDetailGridFrame::UpdateActions() {
    const TDbGridModel* m = cxDetailGridDBTableView->GridModel();
    AcEditCut->setEnabled(false);
    AcEditDelete->setEnabled(false);
    AcFileExport->setEnabled(m && m->Query().Active() && m->Query().RecordCount() > 0 &&
                             TEntryPoints::Instance().Has(ep::kGridExport));
    AcEditCopy->setEnabled(GetSelectedRecordCount(*cxDetailGridDBTableView) > 0);
    AcEditPaste->setEnabled(false);
    AcEditSelectAll->setEnabled(true);
    TAMRDetailFrame::UpdateActions();
}

void TAMRDetailGridFrame::ApplyStyles() { cxDetailGridDBTableView->viewport()->update(); }

}  // namespace ui
