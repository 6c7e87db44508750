// The database selection window ("Select database"): open a recently used
// or another existing database folder, or create a new database. The
// window edits the engine's selection model; TSelectDatabaseUi runs it,
// the folder-selection dialog and the error box for the engine's loop.
// Main thread only.
#pragma once

#include "host/engine/settings/Un_SelDb.h"

#include <QDialog>

#include <filesystem>
#include <functional>
#include <optional>

class QListWidget;
class QPushButton;
class QRadioButton;

namespace ui {

class TDiSelDb : public QDialog {
    Q_OBJECT
public:
    TDiSelDb(engine::TDiSelDbModel& model, QWidget* parent = nullptr);

    QRadioButton* RBExisting;
    QListWidget* LBDatabase;
    QRadioButton* RBEmpty;
    QPushButton* BtnOK;
    QPushButton* BtnCancel;

    // Hands the choice to the model (called on OK).
    void StoreChoice();

private:
    engine::TDiSelDbModel& model_;
};

class TSelectDatabaseUi : public engine::ISelectDatabaseUi {
public:
    explicit TSelectDatabaseUi(QWidget* parent = nullptr) : parent_(parent) {}
    bool ShowModal(engine::TDiSelDbModel& model) override;
    std::optional<std::filesystem::path> BrowseForFolder(const std::filesystem::path& initial,
                                                         bool allowCreate) override;
    void ShowError(const std::string& message) override;

private:
    QWidget* parent_;
};

}  // namespace ui
