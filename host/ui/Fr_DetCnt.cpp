/*
 * Shows the counters of one readout in a grid, with a panel of labels above it for the count,
 * meter, time and fabrication number. LoadDetail reopens the query in the data module for the
 * current key, and each change of the focused record leads to UpdateInfo, which fills the labels
 * and lays them out again. The frame owns the data module, whose model the grid uses, so the two
 * must be separated before the module goes.
 */
#include "host/ui/Fr_DetCnt.h"

#include "host/ui/Di_Counters.h"
#include "host/ui/Fr_ReadersMst.h"
#include "host/ui/Fr_Rdt.h"
#include "host/ui/Un_GridUtils.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>

#include <algorithm>

namespace ui {

using namespace engine;

// Captions 0 and 1 are stacked on the left, 2 and 3 from the middle on, and the values of a pair
// line up behind its wider caption. With captions 60 and 48 wide at left 4, both values start at 4
// + 60 + 4 = 68.
void LayoutReadoutLabels(QWidget* panel, QLabel* const captions[4], QLabel* const values[4]) {
    const int half = panel->width() / 2;
    const int lineHeight = panel->fontMetrics().height() + 4;
    panel->setMinimumHeight(2 * lineHeight + 6);
    for (int pair = 0; pair < 2; ++pair) {
        QLabel* a = captions[pair * 2];
        QLabel* b = captions[pair * 2 + 1];
        a->adjustSize();
        b->adjustSize();
        const int left = pair == 0 ? 4 : half;
        const int wider = std::max(a->width(), b->width());
        a->move(left, 3);
        b->move(left, 3 + lineHeight);
        values[pair * 2]->move(left + wider + 4, 3);
        values[pair * 2 + 1]->move(left + wider + 4, 3 + lineHeight);
        values[pair * 2]->adjustSize();
        values[pair * 2 + 1]->adjustSize();
    }
}

// The base is initialised before dm_, so dm still holds the module when its model is passed on.
TFrDetCnt::TFrDetCnt(QWidget* owner, std::unique_ptr<TDmDetCnt> dm)
    : TAMRDetailGridFrame(owner, dm->Model()), dm_(std::move(dm)) {
    cxDetailGridDBTableView->KeyFieldNames = "CNTORD";
    auto label = [this](const char* text) {
        auto* l = new QLabel(QString::fromUtf8(text), PnlTopDetail);
        return l;
    };
    LblCountCaption = label("Counter count:");
    LblCount = label("0");
    LblMtrCaption = label("Meter ID:");
    LblMtr = label("");
    LblDateCaption = label("Date, time:");
    LblDate = label("");
    LblCstCaption = label("Fabrication Number:");
    LblCst = label("");
    LblCst->setObjectName("LblCst");
    LblCst->installEventFilter(this);
    PnlTopDetail->setMinimumHeight(2 * (fontMetrics().height() + 4) + 6);
    connect(cxDetailGridDBTableView, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        TDbGridModel* m = dm_->Model();
        // A group row has no record behind it and so no ID_CND to open.
        if (!index.isValid() || m->IsGroupRow(index.row())) return;
        const QVariant cnd = m->FieldValue(m->RowValues(index.row()), "ID_CND");
        if (cnd.isValid() && !cnd.isNull()) ShowCountersDialog(cnd.toInt(), this);
    });
    connect(cxDetailGridDBTableView, &TDbGridView::FocusedRecordChanged, this, [this] { UpdateInfo(); });
}

TFrDetCnt::~TFrDetCnt() {
    // The layout is stored while the grid still has its model. The signals are cut next, so that
    // detaching the model can't call UpdateInfo on a frame being destroyed.
    StoreGridLayout(*cxGrid, RegistryKey());
    cxDetailGridDBTableView->disconnect(this);
    cxDetailGridDBTableView->SetGridModel(nullptr);
    dm_->Close();
}

void TFrDetCnt::LoadDetail() {
    cxDetailGridDBTableView->BeginUpdate();
    // Ends the update on every way out, exceptions included; otherwise the grid would stay locked.
    struct TEnd {
        TDbGridView* v;
        ~TEnd() { v->EndUpdate(); }
    } end{cxDetailGridDBTableView};
    dm_->Close();
    // Under a readout list the tables depend on the list's current selection, so their names are
    // set anew between Close and Open.
    if (Mode() == 1)
        if (auto* rdt = qobject_cast<TFrRdt*>(ParentListFrame()))
            dm_->SetTables(rdt->GetHeaderTableName(), rdt->GetValuesTableName());
    bool ok = false;
    const std::int64_t id = Key.toLongLong(&ok);
    try {
        // A key that is not a number converts to 0, so ok decides and -1 is passed instead.
        dm_->Open(ok ? id : -1);
    } catch (const std::exception&) {
        // A day table that is gone (moved or deleted meanwhile) shows no counters.
        dm_->Close();
    }
    FocusRecordByKey(*cxDetailGridDBTableView, QVariant());
}

void TFrDetCnt::UpdateInfo() {
    TPagedQuery& q = dm_->QuDetCnt();
    LblCount->setText(QString::number(q.Active() ? q.RecordCount() : 0));
    TDbGridModel* m = dm_->Model();
    int row = cxDetailGridDBTableView->FocusedRow();
    // Without a focused row the labels describe the first one.
    if (row < 0 && q.Active() && m->rowCount() > 0) row = 0;
    std::vector<TDbValue> r;
    // On a group row r stays empty: the texts are blanked but the count remains.
    if (row >= 0 && q.Active() && !m->IsGroupRow(row)) r = m->RowValues(row);
    const int dt = q.Active() ? q.ColumnIndex("RE_DT") : -1;
    LblDate->setText(r.empty() || dt < 0 ? QString() : DbTimeToLocalText(r[static_cast<std::size_t>(dt)]));
    LblMtr->setText(r.empty() ? QString() : m->FieldValue(r, "RE_MTR").toString());
    LblCst->setText(r.empty() ? QString() : m->FieldValue(r, "RE_CST").toString());
    LayoutLabels();
}

void TFrDetCnt::LayoutLabels() {
    QLabel* const captions[4] = {LblCountCaption, LblDateCaption, LblMtrCaption, LblCstCaption};
    QLabel* const values[4] = {LblCount, LblDate, LblMtr, LblCst};
    LayoutReadoutLabels(PnlTopDetail, captions, values);
}

void TFrDetCnt::resizeEvent(QResizeEvent* e) {
    TAMRDetailGridFrame::resizeEvent(e);
    // The right pair starts at half the panel's width, so each resize moves it.
    LayoutLabels();
}

bool TFrDetCnt::eventFilter(QObject* watched, QEvent* e) {
    if (watched == LblCst && e->type() == QEvent::MouseButtonDblClick) {
        AcEditCopy->trigger();
        // Returning true ends the handling of the double click here.
        return true;
    }
    return TAMRDetailGridFrame::eventFilter(watched, e);
}

}  // namespace ui
