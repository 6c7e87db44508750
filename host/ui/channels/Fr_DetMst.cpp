/*
 * Fills the meters pane below a list frame from its own data module and opens the meter editor on
 * a double click. The base frame supplies Key, LoadDetail reads the meters for it, and UpdateInfo
 * shows their count.
 */
#include "host/ui/channels/Fr_DetMst.h"

#include <QHBoxLayout>
#include <QLabel>

#include "host/engine/database/Dm_Main.h"
#include "host/ui/frames/Fo_AMRDetail.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/frames/Un_GridUtils.h"
#include "host/ui/channels/Un_ListUi.h"

namespace ui {

// Also returns false when the registered function yields no editor. The view may be null; the
// editor then gets no record list to walk.
bool OpenMeterEditor(const QVariant& key, const std::string& databaseFolder, TDbGridView* view) {
    const auto open = TEntryPoints::Instance().Get<TFoAMRDetail*(const QVariant&, const std::string&)>(
        ep::kShowMeterEditor);
    if (!open) return false;
    TFoAMRDetail* editor = open(key, databaseFolder);
    if (!editor) return false;
    if (view) editor->TakeRecordList(view);
    editor->DetachParentFrame();
    return true;
}

TFrDetMst::TFrDetMst(QWidget* owner, int mode)
    : TFrDetMst(owner, new TDmDetMst(engine::DmMain->DbMain(), mode)) {}

// The data module is created before this constructor runs because the base needs the address of
// its data source. Parenting it to the frame hands over ownership.
TFrDetMst::TFrDetMst(QWidget* owner, TDmDetMst* dm) : TAMRDetailGridFrame(owner, &dm->DSDetMst), dm_(dm) {
    dm_->setParent(this);
    cxDetailGridDBTableView->KeyFieldNames = "ID_MST";
    auto* top = new QHBoxLayout(PnlTopDetail);
    top->setContentsMargins(4, 2, 4, 2);
    top->setSpacing(4);
    LblCountDescr = new QLabel("Meter count:", PnlTopDetail);
    LblCount = new QLabel("0", PnlTopDetail);
    LblCount->setObjectName("LblCount");
    top->addWidget(LblCountDescr);
    top->addWidget(LblCount);
    top->addStretch(1);
    connect(cxDetailGridDBTableView, &QAbstractItemView::doubleClicked, this, [this] { DblClick(); });
}

// The data module is still alive here, as Qt deletes child objects only after this body has run.
TFrDetMst::~TFrDetMst() {
    StoreGridLayout(*cxGrid, RegistryKey());
    dm_->QuDetMst.Close();
}

void TFrDetMst::LoadDetail() {
    cxDetailGridDBTableView->BeginUpdate();
    dm_->Load(KeyToId(Key));
    cxDetailGridDBTableView->EndUpdate();
}

void TFrDetMst::UpdateInfo() {
    const auto& q = dm_->QuDetMst;
    LblCount->setText(QString::number(q.Active() ? q.RecordCount() : 0));
}

void TFrDetMst::DblClick() {
    TDbGridView* view = cxDetailGridDBTableView;
    const int row = view->FocusedRow();
    // Without a focused row, or on a group row, there is no meter key to open.
    if (row < 0 || dm_->DSDetMst.IsGroupRow(row)) return;
    const std::string folder = engine::DmMain ? engine::DmMain->DbMain().Directory().string() : std::string();
    OpenMeterEditor(dm_->DSDetMst.Key(row), folder, view);
}

}  // namespace ui
