/*
 * Fills and places the labels over a readout's counters for the panels that derive from it. The
 * labels must be created before the other two methods use them, and the layout measures the texts
 * that are set when it runs.
 */
#include "host/ui/points/Un_ReadoutLabels.h"

#include "host/engine/lists/Un_PagedQuery.h"
#include "host/ui/points/Fr_ReadersMst.h"
#include "host/ui/frames/Un_DbGrid.h"

#include <QLabel>

#include <algorithm>

namespace ui {

using namespace engine;

void TReadoutLabels::CreateReadoutLabels(QWidget* panel) {
    auto label = [panel](const char* text) { return new QLabel(QString::fromUtf8(text), panel); };
    LblCountCaption = label("Counter count:");
    LblCount = label("0");
    LblMtrCaption = label("Meter ID:");
    LblMtr = label("");
    LblDateCaption = label("Date, time:");
    LblDate = label("");
    LblCstCaption = label("Fabrication Number:");
    LblCst = label("");
}

// The count is that of the whole query, while the other three values come from one row. On a group
// row, or in an empty list, r stays empty and those three are blanked, so no earlier readout
// lingers.
void TReadoutLabels::ShowReadout(const TPagedQuery* query, const TDbGridModel* model, int focusedRow) {
    const bool open = query && query->Active();
    LblCount->setText(QString::number(open ? query->RecordCount() : 0));
    int row = focusedRow;
    if (row < 0 && open && model->rowCount() > 0) row = 0;
    std::vector<TDbValue> r;
    if (row >= 0 && open && !model->IsGroupRow(row)) r = model->RowValues(row);
    const int dt = open ? query->ColumnIndex("RE_DT") : -1;
    LblDate->setText(r.empty() || dt < 0 ? QString() : DbTimeToLocalText(r[static_cast<std::size_t>(dt)]));
    LblMtr->setText(r.empty() ? QString() : model->FieldValue(r, "RE_MTR").toString());
    LblCst->setText(r.empty() ? QString() : model->FieldValue(r, "RE_CST").toString());
}

// Places the labels by hand. In a panel 400 pixels wide the left pair starts at 4 and the right at
// 200; if the wider caption of the left pair takes 90, both its values start at 98.
void TReadoutLabels::LayoutReadoutLabels(QWidget* panel) {
    QLabel* const captions[4] = {LblCountCaption, LblDateCaption, LblMtrCaption, LblCstCaption};
    QLabel* const values[4] = {LblCount, LblDate, LblMtr, LblCst};
    const int half = panel->width() / 2;
    const int lineHeight = panel->fontMetrics().height() + 4;
    panel->setMinimumHeight(2 * lineHeight + 6);
    for (int pair = 0; pair < 2; ++pair) {
        QLabel* a = captions[pair * 2];
        QLabel* b = captions[pair * 2 + 1];
        // Captions are sized before their widths are compared; otherwise the value column would be
        // placed by stale widths.
        a->adjustSize();
        b->adjustSize();
        const int left = pair == 0 ? 4 : half;
        const int wider = std::max(a->width(), b->width());
        a->move(left, 3);
        b->move(left, 3 + lineHeight);
        values[pair * 2]->move(left + wider + 4, 3);
        values[pair * 2 + 1]->move(left + wider + 4, 3 + lineHeight);
        // A label outside a Qt layout does not grow with its text, so longer values need this
        // again.
        values[pair * 2]->adjustSize();
        values[pair * 2 + 1]->adjustSize();
    }
}

}  // namespace ui
