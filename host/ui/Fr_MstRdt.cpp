/*
 * Shows the counters of one readout in a grid, under a panel with the count and the focused row's
 * time, meter and fabrication number. Load binds the frame to a database and opens a readout,
 * Refresh reads it again, and Close stores the grid layout before closing the data. All of them
 * depend on dm_, which is empty until the first Load, and on id_, the readout last opened.
 */
#include "host/ui/Fr_MstRdt.h"

#include "host/ui/Fr_DetCnt.h"
#include "host/ui/Fr_ReadersMst.h"
#include "host/ui/Un_GridUtils.h"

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
    auto label = [this](const char* text) { return new QLabel(QString::fromUtf8(text), top_); };
    LblCountCaption = label("Counter count:");
    LblCount = label("0");
    LblMtrCaption = label("Meter ID:");
    LblMtr = label("");
    LblDateCaption = label("Date, time:");
    LblDate = label("");
    LblCstCaption = label("Fabrication Number:");
    LblCst = label("");
    // Room for two lines of labels: a font height of 16 gives 2 * (16 + 4) + 6 = 46 pixels.
    top_->setMinimumHeight(2 * (fontMetrics().height() + 4) + 6);
    layout->addWidget(top_);
    gridHost_ = new QWidget(this);
    gridHost_->setObjectName("cxGrid");
    auto* gl = new QVBoxLayout(gridHost_);
    gl->setContentsMargins(0, 0, 0, 0);
    view_ = new TDbGridView(gridHost_, "cxGridDBTableView");
    view_->KeyFieldNames = "CNTORD";
    gl->addWidget(view_);
    layout->addWidget(gridHost_, 1);
    connect(view_, &TDbGridView::FocusedRecordChanged, this, [this] { UpdateLabels(); });
}

TFrMstRdt::~TFrMstRdt() { Close(); }

int TFrMstRdt::CounterCount() const {
    return dm_ && dm_->QuDetCnt().Active() ? static_cast<int>(dm_->QuDetCnt().RecordCount()) : 0;
}

void TFrMstRdt::Load(TDbConnection& db, std::int64_t idRdh) {
    if (&db != db_) {
        Close();
        // The view must let go of the old model before the next line destroys the data module that
        // owns it.
        view_->SetGridModel(nullptr);
        dm_ = std::make_unique<TDmDetCnt>(db, 0);
        db_ = &db;
        view_->SetGridModel(dm_->Model());
        id_ = -5;
    }
    // Loading the readout that is already open keeps the rows, focus and layout as they are.
    if (idRdh == id_ && dm_->QuDetCnt().Active()) return;
    id_ = idRdh;
    view_->BeginUpdate();
    dm_->Open(idRdh);
    view_->EndUpdate();
    RestoreGridLayout(*gridHost_, key_);
    UpdateLabels();
}

void TFrMstRdt::Refresh(std::int64_t idRdh) {
    // Nothing to refresh before the first Load.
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
    // The layout is stored only while data is open, so a second Close, such as the destructor's,
    // does not write it again.
    if (!dm_ || !dm_->QuDetCnt().Active()) return;
    StoreGridLayout(*gridHost_, key_);
    dm_->Close();
}

void TFrMstRdt::UpdateLabels() {
    LblCount->setText(QString::number(CounterCount()));
    std::vector<TDbValue> r;
    if (dm_ && dm_->QuDetCnt().Active()) {
        TDbGridModel* m = dm_->Model();
        int row = view_->FocusedRow();
        // Without a focused row the first one supplies the labels. A group header has no values,
        // so r stays empty and the labels are cleared.
        if (row < 0 && m->rowCount() > 0) row = 0;
        if (row >= 0 && !m->IsGroupRow(row)) r = m->RowValues(row);
    }
    if (r.empty()) {
        LblDate->clear();
        LblMtr->clear();
        LblCst->clear();
    } else {
        TDbGridModel* m = dm_->Model();
        const int dt = dm_->QuDetCnt().ColumnIndex("RE_DT");
        LblDate->setText(dt < 0 ? QString() : DbTimeToLocalText(r[static_cast<std::size_t>(dt)]));
        LblMtr->setText(m->FieldValue(r, "RE_MTR").toString());
        LblCst->setText(m->FieldValue(r, "RE_CST").toString());
    }
    QLabel* const captions[4] = {LblCountCaption, LblDateCaption, LblMtrCaption, LblCstCaption};
    QLabel* const values[4] = {LblCount, LblDate, LblMtr, LblCst};
    LayoutReadoutLabels(top_, captions, values);
}

void TFrMstRdt::resizeEvent(QResizeEvent* e) {
    TAMRFrame::resizeEvent(e);
    // The label positions depend on the panel's width, and UpdateLabels ends by laying them out.
    UpdateLabels();
}

}  // namespace ui
