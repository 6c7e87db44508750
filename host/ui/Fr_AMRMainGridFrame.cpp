/*
 * Keeps a grid's focused row and the detail shown for it in step. A row change in the grid or a
 * reset of the model ends in FocusChanged, which calls ShowDetail only if the key differs. Between
 * the before and after refresh messages held_ suspends this, so a reload doesn't make the detail
 * follow passing states.
 */
#include "host/ui/Fr_AMRMainGridFrame.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

namespace ui {

TAMRMainGridFrame::TAMRMainGridFrame(QWidget* dockPanel, engine::TAMRObjectKind kind,
                                     QAbstractItemModel* dataSource, int keyColumn)
    : TAMRMainFrame(dockPanel, kind), keyColumn_(keyColumn) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    splitter_ = new QSplitter(Qt::Vertical, this);
    cxGridDBTableView = new QTableView(splitter_);
    cxGridDBTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    cxGridDBTableView->verticalHeader()->hide();
    layout->addWidget(splitter_);
    connect(AcEditDelete, &QAction::triggered, this, [this] {
        // With the focus elsewhere, for instance in the detail pane, the action must not delete
        // the list's row.
        if (cxGridDBTableView->hasFocus()) DeleteSelected();
    });
    SetDataSource(dataSource);
}

void TAMRMainGridFrame::SetDataSource(QAbstractItemModel* dataSource) {
    cxGridDBTableView->setModel(dataSource);
    if (!dataSource) return;
    // setModel gives the view a new selection model, so this connection has to be made again after
    // each call.
    connect(cxGridDBTableView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { FocusChanged(); });
    connect(dataSource, &QAbstractItemModel::modelReset, this, [this] {
        if (!held_) LocateKey(focusedKey_);
    });
}

void TAMRMainGridFrame::FocusChanged() {
    if (held_) return;
    const QModelIndex cur = cxGridDBTableView->currentIndex();
    QVariant key;
    if (cur.isValid()) key = cur.model()->data(cur.model()->index(cur.row(), keyColumn_));
    if (key == focusedKey_) return;
    focusedKey_ = key;
    ShowDetail(focusedKey_);
}

void TAMRMainGridFrame::LocateKey(const QVariant& key) {
    QAbstractItemModel* m = cxGridDBTableView->model();
    // An empty model leaves focusedKey_ unchanged and calls no ShowDetail.
    if (!m || m->rowCount() == 0) return;
    int row = 0;
    if (key.isValid())
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->data(m->index(r, keyColumn_)) == key) {
                row = r;
                break;
            }
    cxGridDBTableView->clearSelection();
    cxGridDBTableView->setCurrentIndex(m->index(row, keyColumn_));
    cxGridDBTableView->selectRow(row);
    // Needed when the current index stays the same but its row now holds another key; if the
    // signal has already done the work, the equal key ends it.
    FocusChanged();
}

void TAMRMainGridFrame::ShowDetailPane(QWidget* detail) {
    if (detail) splitter_->addWidget(detail);
}

void TAMRMainGridFrame::ReportRecordCount() {
    if (!RecordCountHandler) return;
    const QAbstractItemModel* m = cxGridDBTableView->model();
    RecordCountHandler(m ? m->rowCount() : 0);
}

void TAMRMainGridFrame::AMRMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    if (msg == engine::WM_AMR_BEFOREREFRESH) {
        keyBeforeRefresh_ = focusedKey_;
        held_ = true;
        cxGridDBTableView->setUpdatesEnabled(false);
    } else if (msg == engine::WM_AMR_AFTERREFRESH) {
        // Must be cleared before LocateKey, because FocusChanged does nothing while it is set.
        held_ = false;
        cxGridDBTableView->setUpdatesEnabled(true);
        LocateKey(keyBeforeRefresh_);
        ReportRecordCount();
    } else {
        TAMRMainFrame::AMRMessage(msg, wParam, lParam);
    }
}

}  // namespace ui
