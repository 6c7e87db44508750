/*
 * Shows the engine's selection model in a window and writes the choice back only when the dialog
 * is accepted. The constructor reads the model and StoreChoice changes it, so Cancel leaves it as
 * it was. TSelectDatabaseUi runs this window, a folder dialog and an error box over the same
 * parent, for the engine to call in the order it needs.
 */
#include "host/ui/program/Di_SelDb.h"
#include "host/ui/common/Dm_Styles.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace ui {

TDiSelDb::TDiSelDb(engine::TDiSelDbModel& model, QWidget* parent) : QDialog(parent), model_(model) {
    setObjectName("DiSelDb");
    setWindowTitle("Select database");
    auto* layout = new QVBoxLayout(this);
    RBExisting = new QRadioButton("Open an existing Vantor database", this);
    LBDatabase = new QListWidget(this);
    RBEmpty = new QRadioButton("Create a new Vantor database", this);
    layout->addWidget(RBExisting);
    layout->addWidget(LBDatabase);
    layout->addWidget(RBEmpty);
    layout->addLayout(MakeButtonRow(this, "OK", BtnOK, BtnCancel));

    for (const std::string& item : model_.Items()) LBDatabase->addItem(QString::fromStdString(item));
    // An index of -1 or one past the end of the list leaves no row preselected.
    if (model_.SelectedIndex() >= 0 && model_.SelectedIndex() < LBDatabase->count())
        LBDatabase->setCurrentRow(model_.SelectedIndex());
    RBEmpty->setEnabled(model_.CreateEnabled());
    (model_.CreateNew() ? RBEmpty : RBExisting)->setChecked(true);
    // Set by hand, because the connection that follows the radio button is made only below.
    LBDatabase->setEnabled(RBExisting->isChecked());

    connect(RBExisting, &QRadioButton::toggled, this, [this](bool on) { LBDatabase->setEnabled(on); });
    connect(LBDatabase, &QListWidget::itemDoubleClicked, this, [this] { accept(); });
    connect(BtnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // OK and a double click both end in accept(), so this one signal covers both. It is emitted
    // before exec() returns, so the model is up to date when ShowModal gives its result.
    connect(this, &QDialog::accepted, this, &TDiSelDb::StoreChoice);
    MakeFixedDialog(this);
}

void TDiSelDb::StoreChoice() {
    model_.SetCreateNew(RBEmpty->isChecked());
    // A disabled list keeps its row, so an index may be handed over even when a new database is
    // chosen.
    model_.SetSelectedIndex(LBDatabase->currentRow());
}

bool TSelectDatabaseUi::ShowModal(engine::TDiSelDbModel& model) {
    TDiSelDb dlg(model, parent_);
    return dlg.exec() == QDialog::Accepted;
}

std::optional<std::filesystem::path> TSelectDatabaseUi::BrowseForFolder(const std::filesystem::path& initial,
                                                                        bool allowCreate) {
    QFileDialog dlg(parent_, allowCreate ? "Create a new Vantor database" : "Open an existing Vantor database",
                    QString::fromStdString(initial.string()));
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setOption(QFileDialog::ShowDirsOnly, true);
    // Qt's own dialog, so that creating a folder can really be switched off.
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    dlg.setOption(QFileDialog::ReadOnly, !allowCreate);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
    return std::filesystem::path(dlg.selectedFiles().first().toStdString());
}

void TSelectDatabaseUi::ShowError(const std::string& message) {
    QMessageBox::critical(parent_, "Select database", QString::fromStdString(message), QMessageBox::Ok);
}

}  // namespace ui
