// The "Task export setup" form: whether a task exports at the end of each
// run, which export set (AMRCHR rows of KIND 1 that are visible), in which
// file format and with which column delimiter, and whether each export gets
// a generated name in a folder or overwrites one fixed file. OK stores the
// task's export parameters (48..52, 66, 67) in one transaction on the
// form's connection; Cancel writes nothing. Paths are kept as UTF-8.
// Main thread only.
#pragma once

#include "host/engine/tasks/Un_TaskSetup.h"

#include <QDialog>

#include <stdexcept>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace engine {
class TDbConnection;
}

namespace wizards {

// The task's AMRTSK row is missing.
class EDiTskExpWzrException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The longest path the form stores.
inline constexpr int kMaxExportPathLength = 240;

class TDiTskExpWzr : public QDialog {
    Q_OBJECT
public:
    // Shows the form modally on the main data module; the task id after OK
    // (the setup stored), else -1. Throws EDiTskExpWzrException when the
    // task's row is gone, and the database's errors of the save.
    static int EditTaskExport(int taskId);

    TDiTskExpWzr(engine::TDbConnection& db, QWidget* parent = nullptr);

    // Loads the task's setup (or the defaults) and shows it; throws
    // EDiTskExpWzrException when the task's row is gone.
    void Prepare(int taskId);
    // Stores the setup from the controls, in one transaction.
    void Save();

    const engine::TExportSetup& Setup() const { return setup_; }

    // Export type names: "HTML", "XML", "Microsoft Excel", "Text".
    static QString ExportTypeName(int type);

    QLabel* LbNote;
    QCheckBox* ChBEnabled;
    QGroupBox *GBExportOptions, *GBFileName;
    QLabel *LbExportSet, *LbExportFormat, *LbFormatName;
    QComboBox* CBPlan;
    QPushButton* BtnExpSetup;
    QRadioButton *RBAuto, *RBManual;
    QLabel *LbPath, *LbAutoNote, *LbExample, *LbFileName, *LbManualNote;
    QLineEdit *EdDir, *EdFileName;
    QToolButton *EdDirButton, *EdFileNameButton;
    QWidget* PnlNoExportSet;
    QPushButton *BtnOk, *BtnCancel;

    void CBPlanChange();
    void BtnExpSetupClick();
    void BtnOkClick();
    void RBAutoClick();
    void RBManualClick();
    void ChBEnabledClick();
    void EdDirButtonClick();
    void EdFileNameButtonClick();
    void AcCheckBtnsExecute();

private:
    void SetDefaultExportSetup();
    void ShowExportSetup();
    QString ActivePath() const;

    engine::TDbConnection& db_;
    int taskId_ = -1;
    engine::TExportSetup setup_;
};

// Registers EditTaskExport in the entry-point registry.
void RegisterEditTaskExport();

}  // namespace wizards
