/*
 * Sizes the columns of a table or tree view to their contents and hands out the width left over.
 * FitColumnsToContents attaches a TColumnFitter to the view, which fits once at once and again
 * after changes to the model or the viewport. Changes only schedule a fit through Later, so a
 * burst of them costs one pass. Once the user drags a border, user_ stays set and Fit does nothing
 * more.
 */
#include "host/ui/common/Un_ColumnFit.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

namespace ui {

namespace {

QHeaderView* HeaderOf(QAbstractItemView* view) {
    if (auto* table = qobject_cast<QTableView*>(view)) return table->horizontalHeader();
    if (auto* tree = qobject_cast<QTreeView*>(view)) return tree->header();
    // Other kinds of view have no header to size; both public functions test for this null.
    return nullptr;
}

class TColumnFitter : public QObject {
public:
    // The view is the QObject parent and so deletes the fitter with itself.
    TColumnFitter(QAbstractItemView* view, int spare) : QObject(view), view_(view), spare_(spare) {
        header_ = HeaderOf(view);
        header_->setStretchLastSection(false);
        // Interactive mode lets the user drag borders and keeps the header from overriding the
        // widths set in Fit.
        header_->setSectionResizeMode(QHeaderView::Interactive);
        view->viewport()->installEventFilter(this);
        connect(header_, &QHeaderView::sectionResized, this, [this] {
            // A border dragged by the user: the widths are the user's now.
            if (!fitting_ && (QApplication::mouseButtons() & Qt::LeftButton)) user_ = true;
        });
        // Only the model present now is watched, so the view must have its model before the fitter
        // is made.
        if (QAbstractItemModel* m = view->model()) {
            connect(m, &QAbstractItemModel::modelReset, this, [this] { Later(); });
            connect(m, &QAbstractItemModel::layoutChanged, this, [this] { Later(); });
            connect(m, &QAbstractItemModel::rowsInserted, this, [this] { Later(); });
            connect(m, &QAbstractItemModel::dataChanged, this, [this] { Later(); });
            connect(m, &QAbstractItemModel::headerDataChanged, this, [this] { Later(); });
        }
        Fit();
    }

    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == view_->viewport() && (e->type() == QEvent::Resize || e->type() == QEvent::Show)) Later();
        return QObject::eventFilter(watched, e);
    }

private:
    void Later() {
        if (pending_) return;
        pending_ = true;
        // The zero timer fires from the event loop, after the current change is finished. With
        // this as context, it is dropped if the fitter dies first.
        QTimer::singleShot(0, this, [this] {
            pending_ = false;
            Fit();
        });
    }

    void Fit() {
        if (user_ || !view_->model()) return;
        // resizeSection emits sectionResized too; the flag keeps these changes from passing for a
        // user's drag while the left button happens to be down.
        fitting_ = true;
        const int count = header_->count();
        int total = 0;
        for (int c = 0; c < count; ++c) {
            if (header_->isSectionHidden(c)) continue;
            const int width = std::max(header_->sectionSizeHint(c), view_->sizeHintForColumn(c));
            header_->resizeSection(c, width);
            total += width;
        }
        int spare = view_->viewport()->width() - total;
        if (spare > 0 && spare_ >= 0 && spare_ < count && !header_->isSectionHidden(spare_)) {
            header_->resizeSection(spare_, header_->sectionSize(spare_) + spare);
        } else if (spare > 0 && spare_ < 0) {
            // Shared by all shown columns, in shown order.
            const int shown = count - header_->hiddenSectionCount();
            for (int v = 0, left = shown; v < count && left > 0; ++v) {
                const int c = header_->logicalIndex(v);
                if (header_->isSectionHidden(c)) continue;
                // Dividing by the columns still left spreads the rounding: 10 pixels over three
                // columns give 10/3 = 3, then 7/2 = 3, then 4/1 = 4, with nothing lost.
                const int part = spare / left--;
                header_->resizeSection(c, header_->sectionSize(c) + part);
                spare -= part;
            }
        }
        fitting_ = false;
    }

    QAbstractItemView* view_;
    QHeaderView* header_;
    int spare_;
    bool fitting_ = false;
    bool user_ = false;
    bool pending_ = false;
};

}  // namespace

int ContentsWidth(QAbstractItemView* view) {
    QHeaderView* header = view ? HeaderOf(view) : nullptr;
    if (!header) return 0;
    // The scroll bar is counted even when it is hidden, so rows added later do not cut the last
    // column.
    int total = 2 * view->frameWidth() + view->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 2;
    if (auto* table = qobject_cast<QTableView*>(view); table && table->verticalHeader()->isVisible())
        total += table->verticalHeader()->width();
    for (int c = 0; c < header->count(); ++c)
        if (!header->isSectionHidden(c)) total += std::max(header->sectionSizeHint(c), view->sizeHintForColumn(c));
    return total;
}

void FitColumnsToContents(QAbstractItemView* view, int spareColumn) {
    if (!view || !HeaderOf(view)) return;
    new TColumnFitter(view, spareColumn);
}

}  // namespace ui
