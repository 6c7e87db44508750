/*
 * Edits one setting for several metering points in a modal dialog built around a single editor
 * frame. Execute creates the frame that fits the kind, loads the points into it before the dialog
 * shows, and after OK asks the frame to save. Any kind other than kThresholds opens the progress
 * check.
 */
#include "host/ui/tools/Di_ThPch.h"

#include "host/engine/database/Dm_Main.h"
#include "host/ui/common/Dm_Styles.h"
#include "host/ui/tools/Fr_MstPch.h"
#include "host/ui/tools/Fr_th.h"
#include "host/ui/common/Un_DialogBoxes.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace ui {

using namespace engine;

TDiThPch::TDiThPch(QWidget* parent) : QDialog(parent) {
    setObjectName("DiThPch");
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(MakeButtonRow(this, "OK", BtnOK, BtnCancel));
    connect(BtnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool TDiThPch::Execute(const std::vector<std::int64_t>& meteringPoints, int kind, QWidget* parent) {
    // Without the main database module there is no connection to use, so no dialog opens.
    if (!DmMain) return false;
    return Execute(DmMain->DbMain(), meteringPoints, kind, parent);
}

bool TDiThPch::Execute(TDbConnection& db, const std::vector<std::int64_t>& meteringPoints, int kind,
                       QWidget* parent) {
    TDiThPch dlg(parent);
    // The frame goes with the dialog, whatever happens on the way.
    auto* layout = static_cast<QVBoxLayout*>(dlg.layout());
    // Loading, the modal run and saving share this block: an exception from any of them is handed
    // to HandleWindowError and the result is false.
    try {
        if (kind == kThresholds) {
            dlg.setWindowTitle("Thresholds");
            dlg.FrTh = new TFrTh(&dlg);
            // Index 0 places the frame above the button row that the constructor has already
            // added.
            layout->insertWidget(0, dlg.FrTh, 1);
            dlg.resize(820, 700);
            dlg.FrTh->LoadMeters(db, meteringPoints);
        } else {
            dlg.setWindowTitle("Progress check");
            dlg.FrMstPch = new TFrMstPch(&dlg);
            layout->insertWidget(0, dlg.FrMstPch, 1);
            dlg.FrMstPch->LoadMeters(db, meteringPoints);
        }
        if (dlg.exec() == QDialog::Accepted) {
            // The thresholds frame reports its own success, while the progress check's SaveChanges
            // returns nothing and signals failure by throwing.
            if (dlg.FrTh) return dlg.FrTh->SaveChanges();
            dlg.FrMstPch->SaveChanges();
            return true;
        }
        if (dlg.FrTh) dlg.FrTh->CancelChanges();
        if (dlg.FrMstPch) dlg.FrMstPch->ClearModified();
    } catch (const std::exception& e) {
        HandleWindowError(&dlg, e);
    }
    return false;
}

}  // namespace ui
