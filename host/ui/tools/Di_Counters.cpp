/*
 * Shows the counter definitions in a grid and writes changed captions and units straight to the
 * database. The check boxes set the filter on the engine's definitions, Reload fetches the rows
 * into the model, and the model's reset updates the count. Moving to another row refills
 * unitList_, which the unit column's delegate reads by reference when it opens an editor. An edit
 * runs from the delegate through setData to the engine, and the model's own row changes after the
 * database accepted it.
 */
#include "host/ui/tools/Di_Counters.h"

#include "host/engine/database/Dm_Main.h"
#include "host/ui/common/Dm_Styles.h"
#include "host/ui/common/Un_DialogBoxes.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <vector>

namespace ui {

using namespace engine;

namespace {

// Key for both the window placement and the grid layout; storing and restoring must use the same
// one.
constexpr const char* kClassName = "TDiCounters";

}  // namespace

// The definitions of the current filter; the caption and unit cells write
// through to the database at once.
class TCounterDefinitionsModel : public QAbstractTableModel {
public:
    // The definitions belong to the dialog. As a child object the model is deleted after the
    // dialog's members are gone, so its destructor must not touch defs_.
    TCounterDefinitionsModel(TCounterDefinitions& defs, QWidget* window, QObject* parent)
        : QAbstractTableModel(parent), defs_(defs), window_(window) {}

    // The rows are replaced between begin and end of a reset, so views drop their old indexes. The
    // current row is lost with them, and the dialog has to set it again.
    void Reload() {
        beginResetModel();
        rows_ = defs_.Rows();
        endResetModel();
    }
    const std::vector<TCounterDefinitionRow>& Rows() const { return rows_; }

    int rowCount(const QModelIndex& parent) const override {
        // A valid parent means a cell, and cells of a flat table have no children.
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : TDiCounters::colCount; }

    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
        // The order must match TColumn, which is used as the index here.
        static const char* const captions[] = {"Code", "Name", "Caption", "Medium", "Unit"};
        return section >= 0 && section < TDiCounters::colCount ? QString(captions[section]) : QVariant();
    }

    QVariant data(const QModelIndex& index, int role) const override {
        // The edit role returns the same text as the display role; editors start from it.
        if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
        const TCounterDefinitionRow& r = rows_.at(static_cast<std::size_t>(index.row()));
        switch (index.column()) {
            case TDiCounters::colCode: return QString::fromStdString(r.code);
            case TDiCounters::colName: return QString::fromStdString(r.name);
            case TDiCounters::colCaption: return QString::fromStdString(r.caption);
            case TDiCounters::colMedium: return QString::fromStdString(r.mediumName);
            case TDiCounters::colUnit: return QString::fromStdString(r.unit);
            default: return {};
        }
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        Qt::ItemFlags f = QAbstractTableModel::flags(index);
        if (index.column() == TDiCounters::colCaption || index.column() == TDiCounters::colUnit)
            f |= Qt::ItemIsEditable;
        return f;
    }

    // Returns true when a new value was stored. The database is written first and the row copy
    // second, so a refused or failed write leaves the old text in the grid.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (!index.isValid() || role != Qt::EditRole) return false;
        TCounterDefinitionRow& r = rows_.at(static_cast<std::size_t>(index.row()));
        const std::string text = value.toString().toStdString();
        try {
            if (index.column() == TDiCounters::colCaption) {
                // Unchanged text is not written; an editor opened and closed without a change
                // costs no database access.
                if (text == r.caption) return false;
                defs_.SetCaption(r.id, text);
                r.caption = text;
            } else if (index.column() == TDiCounters::colUnit) {
                // SetUnit can refuse a unit by returning false; the comparison before it keeps an
                // unchanged unit from reaching it.
                if (text == r.unit || !defs_.SetUnit(r.id, text)) return false;
                r.unit = text;
            } else {
                return false;
            }
        } catch (const std::exception& e) {
            // Caught here because the call comes from Qt's event handling, which exceptions must
            // not pass through.
            HandleWindowError(window_, e);
            return false;
        }
        emit dataChanged(index, index);
        return true;
    }

private:
    TCounterDefinitions& defs_;
    QWidget* window_;
    std::vector<TCounterDefinitionRow> rows_;
};

namespace {

// The unit cell edits with a fixed list: the units of the focused
// definition's medium.
class TUnitDelegate : public QStyledItemDelegate {
public:
    // Keeps a reference to the dialog's list and no copy, so an editor opened later sees the units
    // of the row focused by then.
    TUnitDelegate(const QStringList& units, QObject* parent) : QStyledItemDelegate(parent), units_(units) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
        auto* box = new QComboBox(parent);
        box->addItems(units_);
        // The choice is written as soon as it is made, as the list closes.
        connect(box, &QComboBox::activated, box, [this, box] {
            // createEditor is const but the signal is not, hence the cast. When the editor closes
            // it may commit again; setData then finds equal text and writes nothing.
            emit const_cast<TUnitDelegate*>(this)->commitData(box);
        });
        return box;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        auto* box = static_cast<QComboBox*>(editor);
        // A stored unit missing from the list gives index -1 and an empty box. setModelData skips
        // that index, so the stored unit survives unless the user picks another.
        box->setCurrentIndex(box->findText(index.data(Qt::EditRole).toString()));
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        auto* box = static_cast<QComboBox*>(editor);
        if (box->currentIndex() >= 0) model->setData(index, box->currentText(), Qt::EditRole);
    }

private:
    const QStringList& units_;
};

}  // namespace

TDiCounters::TDiCounters(TDbConnection& db, QWidget* parent) : QDialog(parent), defs_(db) {
    setObjectName("DiCounters");
    setWindowTitle("Counters");
    setFixedSize(720, 480);
    model_ = new TCounterDefinitionsModel(defs_, this, this);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    ChBUsed = new QCheckBox("&Only active counters", this);
    cbMain = new QCheckBox("Only &main counters", this);
    ChBUsed->setChecked(true);
    cbMain->setChecked(true);
    top->addWidget(ChBUsed);
    top->addWidget(cbMain);
    top->addStretch();
    top->addWidget(new QLabel("Counter count:", this));
    LblCountValue = new QLabel("0", this);
    top->addWidget(LblCountValue);
    layout->addLayout(top);

    Grid = new QTableView(this);
    Grid->setModel(model_);
    Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    Grid->setSelectionMode(QAbstractItemView::SingleSelection);
    Grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                          QAbstractItemView::SelectedClicked);
    // The view does not take ownership of a delegate; its parent, the dialog, deletes it.
    Grid->setItemDelegateForColumn(colUnit, new TUnitDelegate(unitList_, this));
    Grid->verticalHeader()->hide();
    Grid->horizontalHeader()->setStretchLastSection(true);
    Grid->setColumnWidth(colCode, 70);
    Grid->setColumnWidth(colName, 200);
    Grid->setColumnWidth(colCaption, 160);
    Grid->setColumnWidth(colMedium, 140);
    layout->addWidget(Grid, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    BtnClose = new QPushButton("Close", this);
    BtnClose->setDefault(true);
    bottom->addWidget(BtnClose);
    layout->addLayout(bottom);

    // The clicked signal comes from the user and not from setChecked, so presetting the boxes does
    // not start a reload.
    connect(ChBUsed, &QCheckBox::clicked, this, [this] { ChBUsedClick(); });
    connect(cbMain, &QCheckBox::clicked, this, [this] { ChBUsedClick(); });
    connect(BtnClose, &QPushButton::clicked, this, &QDialog::accept);
    // The selection model is created by setModel, so this connection has to come after it.
    connect(Grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { FocusedRowChanged(); });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { UpdateCount(); });

    // The filter matches the two boxes checked above. Loading follows the connections so that the
    // count label and the unit list are filled; the stored grid layout comes after the default
    // widths and overrides them.
    defs_.SetFilter(true, true);
    Reload();
    RestoreFormPlacement(this, kClassName);
    RestoreGridLayout(Grid->horizontalHeader(), kClassName);
    MakeFixedDialog(this);
}

// The grid is still alive here, since child widgets are deleted later by the base class; its
// header can be read.
TDiCounters::~TDiCounters() {
    StoreGridLayout(Grid->horizontalHeader(), kClassName);
    StoreFormPlacement(this, kClassName);
    defs_.Close();
}

void TDiCounters::Reload() {
    try {
        model_->Reload();
    } catch (const std::exception& e) {
        HandleWindowError(this, e);
    }
    // After a reset there is no current row, so the first one is taken if the list has any.
    if (!Grid->currentIndex().isValid() && model_->rowCount({}) > 0)
        Grid->setCurrentIndex(model_->index(0, colCode));
    // Needed for an empty list: a reset clears the current row without a signal, and the units of
    // the former row would stay.
    FocusedRowChanged();
}

void TDiCounters::ChBUsedClick() {
    cbMain->setEnabled(ChBUsed->isChecked());
    // The id is remembered because row numbers change with the filter: a definition in row 4 may
    // come back in row 2. If the new filter hides it, the first row chosen by Reload stays
    // focused.
    const std::optional<std::int32_t> focused = FocusedKey();
    defs_.SetFilter(ChBUsed->isChecked(), cbMain->isChecked());
    // Painting is held back so that the brief stop on the first row is not seen.
    Grid->setUpdatesEnabled(false);
    Reload();
    if (focused) FocusRecordByKey(*focused);
    Grid->setUpdatesEnabled(true);
}

std::optional<std::int32_t> TDiCounters::FocusedKey() const {
    const QModelIndex current = Grid->currentIndex();
    if (!current.isValid()) return std::nullopt;
    return model_->Rows().at(static_cast<std::size_t>(current.row())).id;
}

// Searches the loaded rows from the top; when the id is not among them, the focus stays where it
// was.
bool TDiCounters::FocusRecordByKey(std::int32_t counterId) {
    const auto& rows = model_->Rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].id != counterId) continue;
        const QModelIndex index = model_->index(static_cast<int>(i), colCode);
        Grid->setCurrentIndex(index);
        Grid->scrollTo(index);
        return true;
    }
    return false;
}

void TDiCounters::FocusedRowChanged() {
    // Cleared first, so that having no row or failing to read the units leaves an empty list and
    // not the units of another medium.
    unitList_.clear();
    const QModelIndex current = Grid->currentIndex();
    if (!current.isValid()) return;
    try {
        for (const std::string& u :
             defs_.UnitsOfMedium(model_->Rows().at(static_cast<std::size_t>(current.row())).medium))
            unitList_ << QString::fromStdString(u);
    } catch (const std::exception& e) {
        HandleWindowError(this, e);
    }
}

void TDiCounters::UpdateCount() { LblCountValue->setText(QString::number(model_->rowCount({}))); }

void ShowCountersDialog(std::optional<std::int32_t> counterId, QWidget* parent) {
    // Without the main data module there is no connection to list from, and no window appears.
    if (!DmMain) return;
    TDiCounters dlg(DmMain->DbMain(), parent);
    // The window starts with both boxes checked; an id hidden by that filter leaves the first row
    // focused.
    if (counterId) dlg.FocusRecordByKey(*counterId);
    dlg.exec();
}

}  // namespace ui
