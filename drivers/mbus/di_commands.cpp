/*
 * Edits a comma text as a list with one row for each command. SetCommands splits the text into
 * rows, the action methods change the rows, and GetCommands joins them again. A change of the
 * current row copies that row into Edit1, and both the row and the text of Edit1 decide which
 * buttons are enabled. Edits reach the list only through Replace or Add, so text merely typed is
 * not part of the result.
 */
#include "drivers/mbus/di_commands.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <vector>

#include "framework/Un_ParamsDescription.h"

TDiCommands::TDiCommands(QWidget* parent) : QDialog(parent) {
    setObjectName("DiCommands");
    setWindowTitle("Commands");
    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName("ListBox1");
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName("Edit1");
    auto button = [this](const char* name, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        return b;
    };
    AcReplace = button("AcReplace", "Replace");
    AcAdd = button("AcAdd", "Add");
    AcDelete = button("AcDelete", "Delete");
    AcMoveUp = button("AcMoveUp", QString());
    AcMoveUp->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
    AcMoveUp->setToolTip("Move up");
    AcMoveDown = button("AcMoveDown", QString());
    AcMoveDown->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    AcMoveDown->setToolTip("Move down");
    BtnOk = button("BtnOk", "OK");
    BtnOk->setDefault(true);
    BtnCancel = button("BtnCancel", "Cancel");

    auto* side = new QVBoxLayout;
    side->addWidget(AcMoveUp);
    side->addWidget(AcMoveDown);
    side->addStretch();
    auto* edits = new QHBoxLayout;
    edits->addWidget(Edit1, 1);
    edits->addWidget(AcReplace);
    edits->addWidget(AcAdd);
    edits->addWidget(AcDelete);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BtnOk);
    buttons->addWidget(BtnCancel);
    auto* layout = new QGridLayout(this);
    layout->addWidget(ListBox1, 0, 0);
    layout->addLayout(side, 0, 1);
    layout->addLayout(edits, 1, 0, 1, 2);
    layout->addLayout(buttons, 2, 0, 1, 2);

    // The edit is filled before the buttons are updated, because their state depends on its text.
    connect(ListBox1, &QListWidget::currentRowChanged, this, [this] {
        ListBox1Click();
        ActionList1Update();
    });
    connect(Edit1, &QLineEdit::textChanged, this, [this] { ActionList1Update(); });
    connect(AcReplace, &QPushButton::clicked, this, [this] { AcReplaceExecute(); });
    connect(AcAdd, &QPushButton::clicked, this, [this] { AcAddExecute(); });
    connect(AcDelete, &QPushButton::clicked, this, [this] { AcDeleteExecute(); });
    connect(AcMoveUp, &QPushButton::clicked, this, [this] { AcMoveUpExecute(); });
    connect(AcMoveDown, &QPushButton::clicked, this, [this] { AcMoveDownExecute(); });
    connect(BtnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(440, 260);
    // Nothing has sent a signal yet, so the first state of the buttons is set by hand.
    ActionList1Update();
}

void TDiCommands::SetCommands(const std::string& commaList) {
    ListBox1->clear();
    for (const std::string& item : mrapi::ReadCommaText(commaList)) ListBox1->addItem(QString::fromStdString(item));
    Select(ListBox1->count() > 0 ? 0 : -1);
    // If the list was empty and stays empty, the current row does not change and no signal comes;
    // without these calls Edit1 would keep its old text.
    ListBox1Click();
    ActionList1Update();
}

std::string TDiCommands::GetCommands() const {
    std::vector<std::string> items;
    for (int i = 0; i < ListBox1->count(); ++i) items.push_back(ListBox1->item(i)->text().toStdString());
    return mrapi::WriteCommaText(items);
}

// Row -1 means no current row; the selection is cleared too, so no row stays highlighted.
void TDiCommands::Select(int row) {
    ListBox1->setCurrentRow(row);
    if (row < 0) ListBox1->clearSelection();
}

void TDiCommands::ListBox1Click() {
    auto* item = ListBox1->currentItem();
    Edit1->setText(item != nullptr ? item->text() : QString());
}

void TDiCommands::AcReplaceExecute() {
    if (auto* item = ListBox1->currentItem()) item->setText(Edit1->text());
}

void TDiCommands::AcAddExecute() {
    // Goes to the end whatever row is current, and a command already in the list is accepted
    // again.
    ListBox1->addItem(Edit1->text());
    Select(ListBox1->count() - 1);
}

void TDiCommands::AcDeleteExecute() {
    const int row = ListBox1->currentRow();
    if (row < 0) return;
    // takeItem hands the item over to the caller, so it must be deleted here.
    delete ListBox1->takeItem(row);
    const int count = ListBox1->count();
    // Selects the row that moved up into the gap, or the new last one: deleting row 2 of three
    // leaves two rows and selects row 1, and deleting the only row gives -1.
    Select(row < count ? row : count - 1);
    // The row number can be the same as before while its item is another one, so the edit is
    // loaded without waiting for a row change.
    ListBox1Click();
}

void TDiCommands::AcMoveUpExecute() {
    const int row = ListBox1->currentRow();
    if (row < 1) return;
    // The item is taken out before it is put back: with A, B, C and row 2, taking C leaves A, B,
    // and inserting at 1 gives A, C, B.
    ListBox1->insertItem(row - 1, ListBox1->takeItem(row));
    Select(row - 1);
}

void TDiCommands::AcMoveDownExecute() {
    const int row = ListBox1->currentRow();
    if (row < 0 || row >= ListBox1->count() - 1) return;
    // After the removal the next item has moved up to this row, so row + 1 lies just behind it: A,
    // B, C with row 0 becomes B, A, C.
    ListBox1->insertItem(row + 1, ListBox1->takeItem(row));
    Select(row + 1);
}

// An empty edit blocks Replace and Add, so the buttons cannot put an empty command into the list.
void TDiCommands::ActionList1Update() {
    const int row = ListBox1->currentRow();
    const bool selected = row >= 0;
    const bool text = !Edit1->text().isEmpty();
    AcReplace->setEnabled(selected && text);
    AcAdd->setEnabled(text);
    AcDelete->setEnabled(selected);
    AcMoveUp->setEnabled(selected && row > 0);
    AcMoveDown->setEnabled(selected && row < ListBox1->count() - 1);
}

bool ExecuteCommandsDialog(QWidget* parent, std::string& commaList) {
    TDiCommands dialog(parent);
    dialog.SetCommands(commaList);
    if (dialog.exec() != QDialog::Accepted) return false;
    commaList = dialog.GetCommands();
    return true;
}
