/*
 * Keeps the name and value pairs of one metering point in a two-column grid, which is the working
 * copy until a save. Load fills the grid from AMRMSTINF. Text typed into a cell reaches the grid
 * through the delegate, which asks ValidateName about names and sets modified_ on a real change.
 * CheckRows then has to return true before SaveChanges, which deletes the stored rows and inserts
 * the grid's rows. Because a cell editor may still hold text that is not in the grid, the check,
 * the save and IsModified all deal with the open editor first.
 */
#include "host/ui/points/Fr_MstAddInf.h"

#include "host/engine/database/Dm_ReadersMain.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbTime.h"
#include "host/engine/settings/Un_HostTime.h"
#include "host/ui/common/Dm_Styles.h"
#include "host/ui/common/Un_DialogBoxes.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <SQLiteCpp/SQLiteCpp.h>

namespace ui {

using namespace engine;

namespace {

// Refuses an invalid name at the cell: the message shows and the cell stays in editing.
class TNameDelegate : public QStyledItemDelegate {
public:
    explicit TNameDelegate(TFrMstAddInf* frame) : QStyledItemDelegate(frame), frame_(frame) {}
    // The 240-character limit acts while typing, in both columns; names and values loaded from the
    // database are not cut.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& o, const QModelIndex& i) const override {
        QWidget* w = QStyledItemDelegate::createEditor(parent, o, i);
        if (auto* e = qobject_cast<QLineEdit*>(w)) e->setMaxLength(240);
        return w;
    }
    // A refused name returns before the model is touched, so the grid keeps the old text while the
    // editor keeps the new one. Values in column 1 are taken unchecked.
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        auto* e = qobject_cast<QLineEdit*>(editor);
        const QString text = e ? e->text() : QString();
        if (index.column() == 0) {
            const QString refusal = frame_->ValidateName(index.row(), text);
            if (!refusal.isEmpty()) {
                frame_->Refuse(index, refusal);
                return;
            }
        }
        // Compared before the write, because afterwards both texts are equal. Leaving a cell
        // without changing it therefore does not mark the page as modified.
        if (model->data(index, Qt::EditRole).toString() != text) frame_->MarkModified();
        QStyledItemDelegate::setModelData(editor, model, index);
    }

private:
    TFrMstAddInf* frame_;
};

}  // namespace

TFrMstAddInf::TFrMstAddInf(QWidget* parent) : TAMRFrame(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QToolBar(this);
    AcInsert = bar->addAction("Insert record");
    AcDelete = bar->addAction("Delete record");
    bar->addSeparator();
    AcFirst = bar->addAction("First record");
    AcPrior = bar->addAction("Previous record");
    AcNext = bar->addAction("Next record");
    AcLast = bar->addAction("Last record");
    LblCount = new QLabel("# 0 ", bar);
    bar->addSeparator();
    bar->addWidget(LblCount);
    layout->addWidget(bar);
    Grid = new QTableWidget(0, 2, this);
    Grid->setObjectName("cxGridAddInf");
    Grid->setHorizontalHeaderLabels({"Type (Quick name]", "Description"});
    Grid->horizontalHeader()->setStretchLastSection(true);
    Grid->horizontalHeader()->resizeSection(0, 200);
    Grid->verticalHeader()->hide();
    Grid->setItemDelegate(new TNameDelegate(this));
    // With all triggers on, a cell opens its editor as soon as it becomes current, so moving to a
    // cell by code also starts editing there.
    Grid->setEditTriggers(QAbstractItemView::AllEditTriggers);
    if (DmStyles) {
        auto* header = Grid->horizontalHeaderItem(0);
        header->setForeground(DmStyles->cxStyleNotNullField.textColor);
    }
    layout->addWidget(Grid, 1);

    connect(AcInsert, &QAction::triggered, this, [this] {
        // The new row goes above the current one, or to the end when no row is current. Its name
        // is empty, so CheckRows refuses the page until a name is typed.
        const int row = Grid->currentRow() < 0 ? Grid->rowCount() : Grid->currentRow();
        filling_ = true;
        Grid->insertRow(row);
        Grid->setItem(row, 0, new QTableWidgetItem());
        Grid->setItem(row, 1, new QTableWidgetItem());
        filling_ = false;
        Grid->setCurrentCell(row, 0);
        modified_ = true;
        UpdateCount();
    });
    connect(AcDelete, &QAction::triggered, this, [this] {
        const int row = Grid->currentRow();
        // Only the grid row goes here; the stored row stays until SaveChanges.
        if (row < 0 || !ShowBox(this, TBoxKind::Question, "Delete record?")) return;
        Grid->removeRow(row);
        modified_ = true;
        UpdateCount();
    });
    auto go = [this](int which) {
        const int n = Grid->rowCount();
        if (n == 0) return;
        const int cur = std::max(0, Grid->currentRow());
        // The result is clamped to the grid: with 5 rows and row 4 current, "next" gives min(4, 5)
        // = 4 and stays on the last row. Without a current row, counting starts from row 0.
        const int row = which == 0 ? 0 : which == 1 ? std::max(0, cur - 1) : which == 2 ? std::min(n - 1, cur + 1) : n - 1;
        Grid->setCurrentCell(row, std::max(0, Grid->currentColumn()));
    };
    connect(AcFirst, &QAction::triggered, this, [go] { go(0); });
    connect(AcPrior, &QAction::triggered, this, [go] { go(1); });
    connect(AcNext, &QAction::triggered, this, [go] { go(2); });
    connect(AcLast, &QAction::triggered, this, [go] { go(3); });
}

// The row itself is skipped, or each name would be its own duplicate. Nothing is trimmed, so "Key"
// and "Key " are two names and a single space counts as a name.
QString TFrMstAddInf::ValidateName(int row, const QString& name) const {
    if (name.isEmpty()) return "Name cannot be empty. Correct it, please.";
    for (int r = 0; r < Grid->rowCount(); ++r) {
        if (r == row) continue;
        const QTableWidgetItem* item = Grid->item(r, 0);
        if (item && item->text() == name) return QString("Duplicate name: %1. Correct it, please.").arg(name);
    }
    return {};
}

void TFrMstAddInf::UpdateCount() { LblCount->setText("# " + QString::number(Grid->rowCount()) + " "); }

void TFrMstAddInf::Load(TDbConnection& db, std::int64_t id) {
    // Loading the same point again keeps the grid with its unsaved edits; only another id or
    // connection reads the rows anew.
    if (&db == db_ && id == id_) return;
    db_ = &db;
    id_ = id;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    filling_ = true;
    Grid->setRowCount(0);
    const TRowSet rows = ReadRows(db.Db(), "SELECT NAME, VALUE FROM AMRMSTINF WHERE ID_MST=?1 ORDER BY NAME",
                                  {TDbValue(id)});
    Grid->setRowCount(static_cast<int>(rows.rows.size()));
    for (int i = 0; i < Grid->rowCount(); ++i)
        for (int c = 0; c < 2; ++c) {
            // A value that is not text, such as NULL, shows as an empty cell.
            const auto* s = std::get_if<std::string>(&rows.rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(c)]);
            Grid->setItem(i, c, new QTableWidgetItem(s ? QString::fromStdString(*s) : QString()));
        }
    filling_ = false;
    QApplication::restoreOverrideCursor();
    UpdateCount();
    modified_ = false;
    if (Grid->rowCount() > 0) Grid->setCurrentCell(0, 0);
}

// Finds the editor through the keyboard focus, so an editor that has lost the focus counts as
// closed. The focus must lie inside the viewport, which leaves out line edits elsewhere in the
// window.
QLineEdit* TFrMstAddInf::OpenEditor() const {
    QWidget* editor = QApplication::focusWidget();
    if (!editor || !Grid->viewport()->isAncestorOf(editor)) return nullptr;
    return qobject_cast<QLineEdit*>(editor);
}

// Checks the typed text, not the model's, because the model still holds the old name while the
// editor is open. An editor in the value column gives no refusal.
QString TFrMstAddInf::EditorRefusal() const {
    const QLineEdit* editor = OpenEditor();
    if (!editor || Grid->currentColumn() != 0) return {};
    return ValidateName(Grid->currentRow(), editor->text());
}

bool TFrMstAddInf::CommitEdit() {
    // An open cell editor commits when it loses the focus; a refused name stays in it.
    QLineEdit* editor = OpenEditor();
    if (!editor) return true;
    if (!EditorRefusal().isEmpty()) return false;
    // Going through the delegate also sets modified_. Moving the focus to the grid then closes the
    // editor; if that commits again, the text is already equal and nothing more is marked.
    Grid->itemDelegate()->setModelData(editor, Grid->model(), Grid->currentIndex());
    Grid->setFocus();
    return true;
}

void TFrMstAddInf::Refuse(const QModelIndex& index, const QString& refusal) {
    // The box takes the focus from the cell editor, which commits once more.
    if (refusing_) return;
    refusing_ = true;
    QApplication::beep();
    ShowBox(this, TBoxKind::Error, refusal);
    refusing_ = false;
    // Waits for the event loop, because the delegate may still be in the middle of closing the
    // editor that is to be opened again. The timer is tied to the frame and dies with it.
    QTimer::singleShot(0, this, [this, index] {
        Grid->setCurrentIndex(index);
        if (Grid->isVisible()) Grid->edit(index);
    });
}

// Looks at the open editor first, then at the rows from top to bottom, and stops at the first
// refusal. With the names A, Key, B, Key it reports row 1, since ValidateName already finds its
// twin in row 3.
bool TFrMstAddInf::CheckRows() {
    QModelIndex where = Grid->currentIndex();
    QString refusal = EditorRefusal();
    if (refusal.isEmpty()) {
        CommitEdit();
        for (int r = 0; r < Grid->rowCount() && refusal.isEmpty(); ++r) {
            const QTableWidgetItem* name = Grid->item(r, 0);
            refusal = ValidateName(r, name ? name->text() : QString());
            where = Grid->model()->index(r, 0);
        }
    }
    if (refusal.isEmpty()) return true;
    // The nearest tab widget above is switched to this page first, because Refuse reopens the cell
    // only when the grid is visible.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* pages = qobject_cast<QTabWidget*>(w)) {
            pages->setCurrentWidget(this);
            break;
        }
    Refuse(where, refusal);
    return false;
}

// Asking also commits the open editor. CommitEdit has to stay on the left: it may set modified_,
// which is read after it.
bool TFrMstAddInf::IsModified() { return !CommitEdit() || modified_; }

// Rows are deleted under id_, the id they were loaded with, and inserted under the id passed in,
// which may differ. An unmodified page writes nothing and keeps id_ as it is.
void TFrMstAddInf::SaveChanges(std::int64_t id) {
    // The result is not looked at: a refused name stays out of the grid, and the row would be
    // stored with its previous name. CheckRows beforehand rules that out.
    CommitEdit();
    if (!modified_ || !db_) return;
    const bool wasActive = BeginNestedTransaction(*db_);
    try {
        SQLite::Statement del(db_->Db(), "DELETE FROM AMRMSTINF WHERE ID_MST=?1");
        del.bind(1, static_cast<std::int64_t>(id_));
        del.exec();
        SQLite::Statement ins(db_->Db(), "INSERT INTO AMRMSTINF (ID_MST, NAME, VALUE, SYSCHANGED) VALUES (?1, ?2, ?3, ?4)");
        for (int r = 0; r < Grid->rowCount(); ++r) {
            const QTableWidgetItem* name = Grid->item(r, 0);
            const QTableWidgetItem* value = Grid->item(r, 1);
            // One statement serves all rows; SQLite needs the reset before new values can be bound
            // to it.
            ins.reset();
            ins.clearBindings();
            ins.bind(1, static_cast<std::int64_t>(id));
            ins.bind(2, name ? name->text().toStdString() : std::string());
            ins.bind(3, value ? value->text().toStdString() : std::string());
            BindTime(ins, 4, UTCNow());
            ins.exec();
        }
        modified_ = false;
        CommitNestedTransaction(*db_, wasActive);
    } catch (...) {
        RollbackNestedTransaction(*db_, wasActive);
        // The commit itself may fail after modified_ was cleared, so it is set again and a later
        // save still writes the rows. The exception goes on to the caller.
        modified_ = true;
        throw;
    }
    // Reached only after a successful commit, so a later Load of the new id finds the page up to
    // date.
    id_ = id;
}

}  // namespace ui
