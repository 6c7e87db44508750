/*
 * Fills a counter grid and the labels above it from a data module that the pane owns. LoadDetail
 * reopens the data for the current key, and a change of the focused row leads to UpdateInfo, which
 * rewrites the labels. Grid and data module share one model, so the view must let go of it before
 * the module goes.
 */
#include "host/ui/points/Fr_DetCnt.h"

#include "host/ui/tools/Di_Counters.h"
#include "host/ui/points/Fr_ReadersMst.h"
#include "host/ui/points/Fr_Rdt.h"
#include "host/ui/frames/Un_GridUtils.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>

namespace ui {

using namespace engine;

// The base is built before dm_, so dm->Model() is read while the pointer still holds the module;
// the move comes after.
TFrDetCnt::TFrDetCnt(QWidget* owner, std::unique_ptr<TDmDetCnt> dm)
    : TAMRDetailGridFrame(owner, dm->Model()), dm_(std::move(dm)) {
    cxDetailGridDBTableView->KeyFieldNames = "CNTORD";
    CreateReadoutLabels(PnlTopDetail);
    LblCst->setObjectName("LblCst");
    LblCst->installEventFilter(this);
    // Room for two text lines: a font height of 16 gives 2 * (16 + 4) + 6 = 46 pixels.
    PnlTopDetail->setMinimumHeight(2 * (fontMetrics().height() + 4) + 6);
    connect(cxDetailGridDBTableView, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        TDbGridModel* m = dm_->Model();
        if (!index.isValid() || m->IsGroupRow(index.row())) return;
        const QVariant cnd = m->FieldValue(m->RowValues(index.row()), "ID_CND");
        if (cnd.isValid() && !cnd.isNull()) ShowCountersDialog(cnd.toInt(), this);
    });
    connect(cxDetailGridDBTableView, &TDbGridView::FocusedRecordChanged, this, [this] { UpdateInfo(); });
}

TFrDetCnt::~TFrDetCnt() {
    // The layout is stored while the view still has its model; disconnecting before the detach
    // keeps it from calling UpdateInfo.
    StoreGridLayout(*cxGrid, RegistryKey());
    cxDetailGridDBTableView->disconnect(this);
    cxDetailGridDBTableView->SetGridModel(nullptr);
    dm_->Close();
}

void TFrDetCnt::LoadDetail() {
    cxDetailGridDBTableView->Update([&] {
        dm_->Close();
        if (Mode() == 1)
            if (auto* rdt = qobject_cast<TFrRdt*>(ParentListFrame()))
                dm_->SetTables(rdt->GetHeaderTableName(), rdt->GetValuesTableName());
        bool ok = false;
        const std::int64_t id = Key.toLongLong(&ok);
        try {
            // A key that is not a number opens as id -1.
            dm_->Open(ok ? id : -1);
        } catch (const std::exception&) {
            // A day table that is gone (moved or deleted meanwhile) shows no counters.
            dm_->Close();
        }
        FocusRecordByKey(*cxDetailGridDBTableView, QVariant());
    });
}

void TFrDetCnt::UpdateInfo() {
    ShowReadout(&dm_->QuDetCnt(), dm_->Model(), cxDetailGridDBTableView->FocusedRow());
    LayoutReadoutLabels(PnlTopDetail);
}

void TFrDetCnt::resizeEvent(QResizeEvent* e) {
    TAMRDetailGridFrame::resizeEvent(e);
    LayoutReadoutLabels(PnlTopDetail);
}

bool TFrDetCnt::eventFilter(QObject* watched, QEvent* e) {
    if (watched == LblCst && e->type() == QEvent::MouseButtonDblClick) {
        AcEditCopy->trigger();
        return true;
    }
    return TAMRDetailGridFrame::eventFilter(watched, e);
}

}  // namespace ui
