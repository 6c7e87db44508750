/*
 * Lets the user edit the units of mediums, with the whole state kept in editor_ and the controls
 * as a view of it. A control's handler passes the input to the editor and then calls Mirror, which
 * redraws the lists, fields and buttons from what the editor now holds. Since redrawing fires the
 * same signals as the user does, mirroring_ tells the two apart and stops the handlers from
 * feeding the editor its own values. A new control needs both halves: a handler that writes to the
 * editor and a line in Mirror that reads it back.
 */
#include "host/ui/tools/Di_Units.h"

#include "host/engine/database/Dm_Main.h"
#include "host/engine/logs/Un_ExceptionUtils.h"
#include "host/ui/common/Dm_Styles.h"
#include "host/ui/common/Un_DialogBoxes.h"

#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace ui {

using namespace engine;

namespace {

// The box rounds what it is given to six decimals, so 0.0000004 shows as 0.
QDoubleSpinBox* CalcEdit(QWidget* parent) {
    auto* e = new QDoubleSpinBox(parent);
    e->setDecimals(6);
    e->setRange(-1e12, 1e12);
    e->setButtonSymbols(QAbstractSpinBox::NoButtons);
    e->setMinimumWidth(110);
    return e;
}

}  // namespace

TDiUnits::TDiUnits(TDbConnection& db, QWidget* parent) : QDialog(parent), editor_(db) {
    setObjectName("DiUnits");
    setWindowTitle("Mediums and units");

    GBMediums = new QGroupBox("&Mediums", this);
    auto* ml = new QVBoxLayout(GBMediums);
    LBMediums = new QListWidget(GBMediums);
    LBMediums->setMinimumWidth(260);
    ml->addWidget(LBMediums);

    GBUnits = new QGroupBox("&Units", this);
    auto* ul = new QGridLayout(GBUnits);
    ul->addWidget(new QLabel("Base unit", GBUnits), 0, 0);
    LaBaseUnit = new QLabel(GBUnits);
    QFont bold = LaBaseUnit->font();
    bold.setBold(true);
    LaBaseUnit->setFont(bold);
    ul->addWidget(LaBaseUnit, 0, 1);
    LBUnits = new QListWidget(GBUnits);
    LBUnits->setMinimumWidth(120);
    ul->addWidget(LBUnits, 1, 0, 1, 2);
    BtnDelete = new QPushButton("&Delete", GBUnits);
    ul->addWidget(BtnDelete, 2, 0, 1, 2);

    GBEdit = new QGroupBox("Edit unit", this);
    auto* el = new QGridLayout(GBEdit);
    auto* unitLabel = new QLabel("&Unit", GBEdit);
    EdUnit = new QLineEdit(GBEdit);
    EdUnit->setMaxLength(static_cast<int>(kMaxUnitLength));
    EdUnit->setMaximumWidth(70);
    unitLabel->setBuddy(EdUnit);
    EdBaseUnit = new QLineEdit(GBEdit);
    EdBaseUnit->setReadOnly(true);
    EdBaseUnit->setMaximumWidth(70);
    CEMultiple = CalcEdit(GBEdit);
    CEShift = CalcEdit(GBEdit);
    el->addWidget(unitLabel, 0, 1);
    el->addWidget(new QLabel("This", GBEdit), 1, 0);
    el->addWidget(EdUnit, 1, 1);
    el->addWidget(new QLabel("=", GBEdit), 1, 2);
    el->addWidget(EdBaseUnit, 1, 3);
    el->addWidget(new QLabel("*", GBEdit), 1, 4);
    el->addWidget(CEMultiple, 1, 5);
    el->addWidget(new QLabel("+", GBEdit), 1, 6);
    el->addWidget(CEShift, 1, 7);
    el->addLayout(MakeButtonRow(GBEdit, "Apply", BtnOK, BtnCancel), 2, 0, 1, 8);

    BtnClose = new QPushButton("&Close", this);
    // Takes Close out of the buttons that Enter can trigger in a dialog, so finishing an entry
    // with Enter does not close the window through it.
    BtnClose->setAutoDefault(false);

    auto* layout = new QGridLayout(this);
    layout->addWidget(GBMediums, 0, 0);
    layout->addWidget(GBUnits, 0, 1);
    layout->addWidget(GBEdit, 1, 0, 1, 2);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(BtnClose);
    layout->addLayout(bottom, 2, 0, 1, 2);

    // The row is -1 when the list has no current item, and item(-1) would be null, hence the test
    // before the access.
    connect(LBMediums, &QListWidget::currentRowChanged, this, [this](int row) {
        if (mirroring_ || row < 0) return;
        // The item carries the medium's index in editor_.Mediums(), stored there by Mirror.
        editor_.SelectMedium(LBMediums->item(row)->data(Qt::UserRole).toInt());
        Mirror();
    });
    // The row can serve as the unit's index because Mirror adds the units in the editor's order.
    connect(LBUnits, &QListWidget::currentRowChanged, this, [this](int row) {
        if (mirroring_ || row < 0) return;
        editor_.SelectUnit(row);
        Mirror();
    });
    // textEdited fires for typing but not for setText, so this handler needs no mirroring_ test.
    // The two valueChanged handlers below do, as setValue fires that signal as well.
    connect(EdUnit, &QLineEdit::textEdited, this, [this](const QString& text) {
        editor_.SetEditUnit(text.toStdString());
        Mirror();
    });
    connect(CEMultiple, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        if (mirroring_) return;
        editor_.SetFactor(v);
        Mirror();
    });
    connect(CEShift, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        if (mirroring_) return;
        editor_.SetOffset(v);
        Mirror();
    });
    connect(BtnOK, &QPushButton::clicked, this, [this] { AcOkExecute(); });
    connect(BtnCancel, &QPushButton::clicked, this, [this] { AcCancelExecute(); });
    connect(BtnDelete, &QPushButton::clicked, this, [this] { AcDeleteExecute(); });
    connect(BtnClose, &QPushButton::clicked, this, &QDialog::accept);

    // Load comes after the connections and may throw; the exception then leaves the constructor
    // and the window never shows.
    editor_.Load();
    Mirror();
    adjustSize();
    MakeFixedDialog(this);
}

// Redraws the controls from editor_. The flag is set on entry and cleared on the last line, so an
// early return added in between would leave the handlers for the lists and the number boxes dead.
void TDiUnits::Mirror() {
    mirroring_ = true;
    const auto& mediums = editor_.Mediums();
    // The first call finds 0 rows against, say, 5 mediums and fills the list. Later calls find 5
    // and 5, keep the items and just set the selection. A medium whose caption alone changes would
    // not trigger a rebuild.
    if (LBMediums->count() != static_cast<int>(mediums.size())) {
        LBMediums->clear();
        for (std::size_t i = 0; i < mediums.size(); ++i) {
            auto* item = new QListWidgetItem(QString::fromStdString(mediums[i].caption), LBMediums);
            item->setData(Qt::UserRole, static_cast<int>(i));
        }
    }
    LBMediums->setCurrentRow(editor_.SelectedMedium());

    // Units are rebuilt on each call, since applying or deleting can change them. Clearing the
    // list also changes its current row, which the handler ignores while mirroring_ is set.
    LBUnits->clear();
    for (const TUnitEntry& u : editor_.Units()) LBUnits->addItem(QString::fromStdString(u.unit));
    LBUnits->setCurrentRow(editor_.SelectedUnit());
    LaBaseUnit->setText(QString::fromStdString(editor_.BaseUnitCaption()));

    const bool edit = editor_.EditEnabled();
    BtnDelete->setEnabled(edit);
    GBEdit->setEnabled(edit);
    // Written only on a difference: setText moves the cursor to the end, which would disturb
    // someone typing in the middle of the unit.
    if (EdUnit->text().toStdString() != editor_.EditUnit()) EdUnit->setText(QString::fromStdString(editor_.EditUnit()));
    const int medium = editor_.SelectedMedium();
    // A negative index means that no medium is selected; the field is then blank.
    EdBaseUnit->setText(medium >= 0 ? QString::fromStdString(mediums[static_cast<std::size_t>(medium)].baseUnit)
                                    : QString());
    // If the box rounds the factor or the offset here, the editor still keeps its exact value,
    // because the handlers do not write back during Mirror.
    CEMultiple->setValue(editor_.Factor());
    CEShift->setValue(editor_.Offset());
    BtnOK->setEnabled(editor_.ApplyEnabled());
    BtnOK->setText(QString::fromStdString(editor_.ApplyCaption()));
    mirroring_ = false;
}

void TDiUnits::AcOkExecute() {
    // The method is public and can be called without the button, so the button's disabled state is
    // not enough.
    if (!editor_.ApplyEnabled()) return;
    // A factor of 0 could not be converted back from the base unit.
    if (editor_.Factor() == 0 || !std::isfinite(editor_.Factor())) {
        ShowBox(this, TBoxKind::Error, "The factor of a unit must not be 0.");
        CEMultiple->setFocus();
        // Returns without Mirror; nothing has been applied and the editor still holds the user's
        // input.
        return;
    }
    // EUnitsError is caught first and its text shown as a plain message; other exceptions go to
    // HandleWindowError.
    try {
        editor_.Apply();
    } catch (const EUnitsError& e) {
        ShowBox(this, TBoxKind::Error, QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
        HandleWindowError(this, e);
    }
    // Also runs after a failed Apply, so the controls show what the editor holds then.
    Mirror();
}

void TDiUnits::AcDeleteExecute() {
    try {
        // The editor supplies the question and calls back for the answer, which is the return
        // value of the message box.
        editor_.Delete([this](const std::string& question) {
            return ShowBox(this, TBoxKind::Question, QString::fromStdString(question));
        });
    } catch (const EUnitsError& e) {
        ShowBox(this, TBoxKind::Error, QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
        HandleWindowError(this, e);
    }
    Mirror();
}

void TDiUnits::AcCancelExecute() {
    // Text put into the field by setText does not reach the editor through textEdited, so the
    // field's text is handed over before cancelling.
    editor_.SetEditUnit(EdUnit->text().toStdString());
    editor_.Cancel();
    Mirror();
}

void ShowUnitsDialog(QWidget* parent) {
    // Without the main database module there is no connection, and the call does nothing.
    if (!DmMain) return;
    try {
        TDiUnits dlg(DmMain->DbMain(), parent);
        dlg.exec();
    } catch (const std::exception& e) {
        // The window just does not open; the error goes to the error log only.
        if (ExceptionHandling) ExceptionHandling->HandleException(e);
    }
}

}  // namespace ui
