/*
 * Builds and runs a small modal check list of column names. Execute creates the dialog, places it
 * at the frame's lower right corner and, once Apply is clicked, passes the checked names to the
 * caller's function. The constructor decides the initial ticks by asking the grid's model which
 * names already have a column; the dialog itself never changes the grid.
 */
#include "host/ui/frames/Di_AddColSel.h"

#include "host/ui/frames/Un_DbGrid.h"
#include "host/ui/frames/Un_GridUtils.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace ui {

TDiAddColSel::TDiAddColSel(QWidget* frame, const TDbGridView& view, const std::string& commaText)
    : QDialog(frame, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint) {
    setWindowTitle("Additional customization");
    auto* layout = new QVBoxLayout(this);
    LBColumns = new QListWidget(this);
    LBColumns->setObjectName("LBColumns");
    layout->addWidget(LBColumns);
    auto* bottom = new QHBoxLayout;
    BtnApply = new QPushButton("Apply", this);
    BtnApply->setObjectName("BtnApply");
    bottom->addStretch();
    bottom->addWidget(BtnApply);
    bottom->addStretch();
    layout->addLayout(bottom);
    connect(BtnApply, &QPushButton::clicked, this, &QDialog::accept);

    std::vector<std::string> names = CommaTextToNames(commaText);
    // Sorts without regard to case. This order is also the order in which CheckedNames returns the
    // names.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) < 0;
    });
    const TDbGridModel* model = view.GridModel();
    for (const std::string& n : names) {
        auto* item = new QListWidgetItem(QString::fromStdString(n), LBColumns);
        // Leaves out the selectable and editable flags: a row can be ticked, but its text, which
        // is returned as the name, cannot be altered.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        // Without a model every name starts unchecked.
        const bool bound = model && model->ColumnByField(n) >= 0;
        item->setCheckState(bound ? Qt::Checked : Qt::Unchecked);
    }
}

std::vector<std::string> TDiAddColSel::CheckedNames() const {
    std::vector<std::string> out;
    for (int i = 0; i < LBColumns->count(); ++i)
        if (LBColumns->item(i)->checkState() == Qt::Checked) out.push_back(LBColumns->item(i)->text().toStdString());
    return out;
}

void TDiAddColSel::Execute(QWidget* frame, const TDbGridView& view, const TApply& apply, const std::string& commaText) {
    TDiAddColSel dialog(frame, view, commaText);
    // The size is needed for the placement below, before exec has shown the dialog.
    dialog.adjustSize();
    if (frame) {
        const QPoint corner = frame->mapToGlobal(QPoint(frame->width(), frame->height()));
        // Keeps 10 pixels from the corner: with the corner at x 800 and a width of 200, x becomes
        // 590. Negative results are raised to 0.
        const int x = std::max(0, corner.x() - dialog.width() - 10);
        const int y = std::max(0, corner.y() - dialog.height() - 10);
        dialog.move(x, y);
    }
    // An empty apply function is allowed; the choice is then dropped.
    if (dialog.exec() == QDialog::Accepted && apply) apply(frame, dialog.CheckedNames());
}

}  // namespace ui
