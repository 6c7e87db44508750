/*
 * Shows the counter values of one readout in a grid, with labels above that follow the focused
 * row. Load creates the data module once per connection and opens the readout; Refresh switches to
 * another readout or rereads the same one. Load restores the grid layout and Close stores it.
 */
#include "host/ui/points/Fr_MstRdt.h"

#include "host/ui/frames/Un_GridUtils.h"

#include <QLabel>
#include <QVBoxLayout>

namespace ui {

using namespace engine;

TFrMstRdt::TFrMstRdt(QWidget* parent, std::string registryKey)
    : TAMRFrame(parent), key_(std::move(registryKey) + "\\TFrMstRdt") {
    StoredRegistryKey = key_;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    top_ = new QWidget(this);
    top_->setObjectName("PnlTop");
    CreateReadoutLabels(top_);
    // Room for two text lines: a font height of 16 gives 2 * (16 + 4) + 6 = 46 pixels.
    top_->setMinimumHeight(2 * (fontMetrics().height() + 4) + 6);
    layout->addWidget(top_);
    const TPageGrid grid = AddPageGrid(this, layout, "CNTORD");
    gridHost_ = grid.host;
    view_ = grid.view;
    connect(view_, &TDbGridView::FocusedRecordChanged, this, [this] { UpdateLabels(); });
}

TFrMstRdt::~TFrMstRdt() { Close(); }

int TFrMstRdt::CounterCount() const {
    return dm_ && dm_->QuDetCnt().Active() ? static_cast<int>(dm_->QuDetCnt().RecordCount()) : 0;
}

void TFrMstRdt::Load(TDbConnection& db, std::int64_t idRdh) {
    if (&db != db_) {
        // Layout stored and view detached first, because the model belongs to the module replaced
        // next.
        Close();
        view_->SetGridModel(nullptr);
        dm_ = std::make_unique<TDmDetCnt>(db, 0);
        db_ = &db;
        view_->SetGridModel(dm_->Model());
        id_ = -5;
    }
    if (idRdh == id_ && dm_->QuDetCnt().Active()) return;
    id_ = idRdh;
    view_->BeginUpdate();
    dm_->Open(idRdh);
    view_->EndUpdate();
    RestoreGridLayout(*gridHost_, key_);
    UpdateLabels();
}

// Does nothing before the first Load, which creates the module.
void TFrMstRdt::Refresh(std::int64_t idRdh) {
    if (!dm_) return;
    if (idRdh != id_ || !dm_->QuDetCnt().Active()) {
        id_ = idRdh;
        dm_->Open(idRdh);
    } else {
        RefreshKeepingFocus(*view_);
    }
    UpdateLabels();
}

void TFrMstRdt::Close() {
    if (!dm_ || !dm_->QuDetCnt().Active()) return;
    StoreGridLayout(*gridHost_, key_);
    dm_->Close();
}

void TFrMstRdt::UpdateLabels() {
    if (dm_)
        ShowReadout(&dm_->QuDetCnt(), dm_->Model(), view_->FocusedRow());
    else
        ShowReadout(nullptr, nullptr, -1);
    LayoutReadoutLabels(top_);
}

// The labels are placed by code, so a new width needs a new placement.
void TFrMstRdt::resizeEvent(QResizeEvent* e) {
    TAMRFrame::resizeEvent(e);
    UpdateLabels();
}

}  // namespace ui
